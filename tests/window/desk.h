#pragma once
// What the window tests share: a sandboxed user with a private X server,
// and a few helpers around the real launcher.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/app.h"
#include "support/sandbox.h"
#include "xsession.h"

namespace wintest {

using testsupport::LauncherProcess;
using testsupport::Sandbox;
using testsupport::WriteAll;

inline const std::string kTitle = std::string("柚岚启动器 v") + app::kVersion;
inline const std::string kDialogTitle = "柚岚启动器";
inline constexpr int kAppear = 30000;  // the first web view start can be slow on a loaded machine

// One sandboxed user with a private X server.
class Desk {
 public:
  explicit Desk(bool withWM, std::string busAddress = "") : x_(withWM), bus_(std::move(busAddress)) {}

  bool ok() const { return x_.ok(); }
  const std::string& display() const { return x_.display(); }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    auto e = sandbox_.env();
    e["DISPLAY"] = x_.display();
    e["GDK_BACKEND"] = "x11";
    e["WAYLAND_DISPLAY"] = "";
    e["NO_AT_BRIDGE"] = "1";
    // A private session bus, or none: the tray icon never reaches the real
    // desktop.
    e["DBUS_SESSION_BUS_ADDRESS"] = bus_.empty() ? "unix:path=" + (sandbox_.root() / "no-bus").string() : bus_;
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  std::unique_ptr<LauncherProcess> launch(const std::string& folder, std::map<std::string, std::string> extra = {}) {
    return std::make_unique<LauncherProcess>(sandbox_.root() / folder, std::vector<std::string>{}, env(extra));
  }

  const Sandbox& sandbox() const { return sandbox_; }

 private:
  Sandbox sandbox_;
  xtest::XServer x_;
  std::string bus_;
};

inline bool stillRuns(LauncherProcess& p) { return p.wait(300) == -1; }

// Writes config.json of the running launcher with the given closeAction
// (read at each close, so it may change while the window is open).
inline void setCloseAction(LauncherProcess& p, const std::string& content) { WriteAll(p.dataDir() / "config.json", content); }

#define SKIP_WITHOUT_X(withWM)                                                                  \
  if (!xtest::XServer::Available(withWM))                                                      \
  GTEST_SKIP() << ((withWM) ? "Xvfb or jwm is not installed (scripts/deps installs them for tests)" \
                            : "Xvfb is not installed (scripts/deps installs it for tests)")

}  // namespace wintest
