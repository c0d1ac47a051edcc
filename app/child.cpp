// The entry point's pieces that every system shares: the stray app.exe, the
// port of the base address, and the widget child process with the tray's
// check mark.
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "util/log.h"
#include "util/proc.h"
#include "util/strings.h"
#include "util/sys.h"

namespace app {

void cleanupLegacyAppExeIn(const std::string& dir, const std::string& exeName) {
  if (util::EqualFold(exeName, "app.exe")) return;
  std::error_code ec;
  std::filesystem::remove(util::U8Path(dir) / "app.exe", ec);
}

void cleanupLegacyAppExe() {
  auto exe = util::ExecutablePath();
  if (!exe) return;
  std::filesystem::path p = util::U8Path(*exe);
  cleanupLegacyAppExeIn(util::U8String(p.parent_path()), util::U8String(p.filename()));
}

// Reads the digits after the last colon: "host:8080" gives 8080. With no colon, nothing after it,
// or any other character there, as in "host:8080/", the result is 0, which startFloat treats as no
// port.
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
    // Copied out so the hook runs without trayMu held; a hook that called setTrayFloatHook would
    // otherwise block on it.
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
  // Outside the block above because applyFloat locks floatMu again and std::mutex is not
  // recursive. The widget gets its settings as arguments, so new ones need a new process.
  if (running) applyFloat(true);
}

void stopFloat() {
  pid_t pid;
  {
    std::lock_guard lk(floatMu);
    pid = floatPid;
    // Cleared before the kill, so the waiting thread in startFloat no longer finds its own pid
    // here and leaves the tray's check mark alone.
    floatPid = -1;
    floatRunning = false;
  }
  if (pid > 0) killChild(pid);
}

void startFloat(int port) {
  // Comes before the port check, so a port of 0 still ends a running widget.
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
  // The bools are joined with "=" because ParseFlags takes a separate word as the value of integer
  // flags only.
  auto child = util::Spawn({.argv = {*exe, "--float", "--port", std::to_string(port),
                                     fmt::format("--float-top={}", top), fmt::format("--float-movable={}", movable),
                                     fmt::format("--float-parent={}", util::sys::Pid())},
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
  // Reaps the child and, if it ended by itself, clears the state and the check mark. Started after
  // floatPid is set, or a child that ended at once could go unnoticed and stay recorded as
  // running.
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
    // startFloat does not report failure, so the mark follows the recorded state, not the request.
    setTrayFloat(floatIsOn());
  } else {
    stopFloat();
    setTrayFloat(false);
  }
}

}  // namespace app
