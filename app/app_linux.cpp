// The entry point's dealings with the desktop: the fatal-error box, the
// browser, the stray app.exe, and the widget child process.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "util/desktop.h"
#include "util/log.h"
#include "util/proc.h"
#include "util/strings.h"

namespace app {

namespace {
LazyLog* exitLog = nullptr;
}  // namespace

void setLogForExit(LazyLog* log) { exitLog = log; }

void exitNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (exitLog) exitLog->Close();
  ::_exit(code);
}

void fatal(const std::string& message) {
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  util::LogLine(message);
  // The message goes to the dialog as one argument (and in VELMORA_ERR);
  // --no-markup keeps it plain text.
  if (util::HaveDisplay() && util::LookPath("zenity")) {
    auto r = util::Run({.argv = {"zenity", "--error", "--no-markup", "--title=柚岚启动器", "--text=" + message},
                        .setEnv = {{"VELMORA_ERR", message}}});
    (void)r;
  }
  exitNow(1);
}

void cleanupLegacyAppExeIn(const std::string& dir, const std::string& exeName) {
  if (util::EqualFold(exeName, "app.exe")) return;
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(dir) / "app.exe", ec);
}

void cleanupLegacyAppExe() {
  auto exe = util::ExecutablePath();
  if (!exe) return;
  std::filesystem::path p(*exe);
  cleanupLegacyAppExeIn(p.parent_path().string(), p.filename().string());
}

void openBrowser(const std::string& address) {
  const char* browsers[] = {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
                            "microsoft-edge", "microsoft-edge-stable"};
  for (const char* b : browsers) {
    auto path = util::LookPath(b);
    if (!path) continue;
    if (util::StartDetached({.argv = {*path, "--app=" + address, "--window-size=1240,820"}, .quiet = true}).ok())
      return;
  }
  (void)util::StartDetached({.argv = {"xdg-open", address}, .quiet = true});
}

int portFromBase(std::string_view base) {
  auto pos = base.rfind(':');
  if (pos == std::string_view::npos) return 0;
  std::string digits(base.substr(pos + 1));
  if (digits.empty()) return 0;
  int v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    if (v > 1 << 30) return 0;
  }
  return v;
}

// ---- widget child ----

namespace {
std::mutex floatMu;
pid_t floatPid = -1;
bool floatRunning = false;
int floatPort = 0;
bool floatTopPref = true, floatMovablePref = true;

std::mutex trayMu;
std::function<void(bool)> trayFloatHook;
}  // namespace

void setTrayFloatHook(std::function<void(bool)> fn) {
  std::lock_guard lk(trayMu);
  trayFloatHook = std::move(fn);
}

void setTrayFloat(bool on) {
  std::function<void(bool)> fn;
  {
    std::lock_guard lk(trayMu);
    fn = trayFloatHook;
  }
  if (fn) fn(on);
}

void setFloatState(int port, bool top, bool movable) {
  std::lock_guard lk(floatMu);
  floatPort = port;
  floatTopPref = top;
  floatMovablePref = movable;
}

void setFloatPrefs(bool top, bool movable) {
  bool running;
  {
    std::lock_guard lk(floatMu);
    floatTopPref = top;
    floatMovablePref = movable;
    running = floatRunning;
  }
  if (running) applyFloat(true);
}

void stopFloat() {
  pid_t pid;
  {
    std::lock_guard lk(floatMu);
    pid = floatPid;
    floatPid = -1;
    floatRunning = false;
  }
  if (pid > 0) ::kill(pid, SIGKILL);
}

void startFloat(int port) {
  stopFloat();
  if (port <= 0) return;
  auto exe = util::ExecutablePath();
  if (!exe) return;
  bool top, movable;
  {
    std::lock_guard lk(floatMu);
    top = floatTopPref;
    movable = floatMovablePref;
  }
  auto child = util::Spawn({.argv = {*exe, "--float", "--port", std::to_string(port),
                                     fmt::format("--float-top={}", top), fmt::format("--float-movable={}", movable),
                                     fmt::format("--float-parent={}", ::getpid())},
                            .quiet = true});
  if (!child) {
    util::LogLine("启动悬浮窗失败: " + child.error().text());
    return;
  }
  pid_t pid = child->pid;
  {
    std::lock_guard lk(floatMu);
    floatPid = pid;
    floatRunning = true;
  }
  std::thread([pid] {
    util::Wait(pid);
    bool was = false;
    {
      std::lock_guard lk(floatMu);
      if (floatPid == pid) {
        floatPid = -1;
        floatRunning = false;
        was = true;
      }
    }
    if (was) setTrayFloat(false);
  }).detach();
}

bool floatIsOn() {
  std::lock_guard lk(floatMu);
  return floatRunning;
}

void applyFloat(bool on) {
  if (on) {
    int port;
    {
      std::lock_guard lk(floatMu);
      port = floatPort;
    }
    startFloat(port);
    setTrayFloat(floatIsOn());
  } else {
    stopFloat();
    setTrayFloat(false);
  }
}

}  // namespace app
