#pragma once
// Shared by the multiplayer tool tests: a sandboxed data directory, the
// stand-in tool (fake/fake_tool.cpp) as the manager's payload, and readers
// of what the stand-in recorded.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfg.h"
#include "support/wait.h"
#include "support/redirect.h"
#include "support/sandbox.h"
#include "terracotta/terracotta.h"
#include "util/strings.h"

namespace tctest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const char* const kFakeVars[] = {"FAKE_TC_LAUNCHES",     "FAKE_TC_REQUESTS",   "FAKE_TC_BAD_PORTS",
                                        "FAKE_TC_NO_PORT",      "FAKE_TC_STATE_STATUS", "FAKE_TC_STATE_BODY",
                                        "FAKE_TC_REFUSE",       "FAKE_TC_PANIC",      "FAKE_TC_LIFETIME_MS"};

// One start of the stand-in: its pid, working folder and arguments.
struct Launch {
  int pid = 0;
  std::string cwd;
  std::vector<std::string> args;
};

inline std::vector<std::string> lines(const fs::path& p) {
  std::vector<std::string> out;
  if (!fs::exists(p)) return out;
  for (auto& l : util::Split(testsupport::ReadAll(p), '\n'))
    if (!l.empty()) out.push_back(l);
  return out;
}

// Whether the process still exists (a reaped one does not).
inline bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Polls cond every 20 ms until it holds or limit passes.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
  return testsupport::WaitUntil(cond, limit);
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::NoProxy();
    data = tmp / "game/VELMORA";
    cfg::OverridePaths((tmp / "game/.minecraft").string(), data.string());
    ASSERT_TRUE(cfg::EnsureDirs().ok());
    for (const char* v : kFakeVars) ::unsetenv(v);
    ::setenv("FAKE_TC_LAUNCHES", (tmp / "launches.txt").c_str(), 1);
    ::setenv("FAKE_TC_REQUESTS", (tmp / "requests.txt").c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : kFakeVars) ::unsetenv(v);
  }

  static std::string fakeBytes() { return testsupport::ReadAll(FAKE_TOOL_PATH); }
  static terracotta::Payload fakePayload() {
    terracotta::Payload p;
    p.files.push_back(terracotta::File::Owned(std::string(terracotta::kExe), fakeBytes(), 0755));
    p.files.push_back(terracotta::File::Owned(std::string(terracotta::kRuntime), "runtime library bytes", 0644));
    return p;
  }
  static std::unique_ptr<terracotta::Manager> manager(terracotta::Options o = {}) {
    return std::make_unique<terracotta::Manager>(fakePayload(), o);
  }

  std::vector<Launch> launches() const {
    std::vector<Launch> out;
    for (auto& l : lines(tmp / "launches.txt")) {
      auto parts = util::Split(l, '\t');
      Launch x;
      x.pid = std::atoi(parts.at(0).c_str());
      x.cwd = parts.at(1);
      x.args.assign(parts.begin() + 2, parts.end());
      out.push_back(x);
    }
    return out;
  }
  // The request targets the stand-in received, in order.
  std::vector<std::string> requests() const { return lines(tmp / "requests.txt"); }
  bool received(const std::string& target) const {
    for (auto& r : requests())
      if (r == target) return true;
    return false;
  }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  fs::path data;
};

}  // namespace tctest
