#pragma once
// The entry point's own pieces (flags, log, single-instance guard, browser,
// fatal box, widget child), split from main.cpp so tests can reach them.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr const char* kVersion = "1.0.64";
inline constexpr const char* kBuildStamp = "20261107-2205";

// ---- command line ----
struct Flags {
  int port = 0;
  bool nowebview = false;
  bool headless = false;
  bool floatMode = false;  // -float
  bool floatTop = true;
  bool floatMovable = true;
  int floatParent = 0;
};

struct ParseResult {
  Flags flags;
  int exitCode = -1;   // -1: go on; 0 or 2: end with this code
  std::string output;  // what to print on standard error before ending
};

// Parses the arguments after the program name, with the usual flag rules.
ParseResult ParseFlags(const std::vector<std::string>& args, const std::string& program);
std::string Usage(const std::string& program);

// ---- log ----
// The writer behind the process-wide logger: opens logs/launcher.log of the
// data directory in force on the first write after each close.
class LazyLog {
 public:
  explicit LazyLog(std::function<std::string()> dataDir);
  // Writes one whole line; a line that cannot be written is dropped.
  void Write(std::string_view line);
  // Closes the file so the next line opens it again.
  int Close();
  void Flush();

 private:
  std::mutex mu_;
  int fd_ = -1;
  std::function<std::string()> dataDir_;
};

// ---- single instance ----
// True: this copy may run (and now holds the guard). False: another copy runs
// and has been woken.
bool ensureSingleInstance();
void wakeExisting();
// What a wake from a second start does in the running copy (show the window).
void setWakeHandler(std::function<void()> fn);
// The folder of the lock file and the wake socket (tests point it elsewhere
// through XDG_RUNTIME_DIR). Windows keeps the guard, a named mutex, in the
// logon session's own object namespace and has no such folder: "".
std::string singleInstanceDir();

// ---- the rest of the entry point ----
// Keeps the process alive through what the system would otherwise end it
// for (a write to a closed socket on Linux); nothing where there is none.
void ignoreBrokenPipe();
// Called while the process has one thread: the window's toolkit and its
// web view are told not to set up OpenGL when they start (on Linux, where
// GTK and the web view would load the GL driver before the first paint, for
// a page drawn without it); nothing on Windows. toolkitStarted takes the
// hints back once the toolkit and the web view's processes have read them
// (they read them from the environment they start with), so the programs
// started later do not inherit them.
void hintToolkit();
void toolkitStarted();
// The main thread of the headless and browser modes: sleeps for ever.
[[noreturn]] void waitForever();
[[noreturn]] void fatal(const std::string& message);
void cleanupLegacyAppExe();
// Deletes app.exe in dir unless exeName is that file (any case).
void cleanupLegacyAppExeIn(const std::string& dir, const std::string& exeName);
void openBrowser(const std::string& address);
// The browsers openBrowser tries in app mode, in its order of preference:
// the full paths of those present on this machine.
std::vector<std::string> browserCandidates();
int portFromBase(std::string_view base);
// Flushes the log and ends the process at once.
[[noreturn]] void exitNow(int code);
void setLogForExit(LazyLog* log);

// ---- widget child ----
void setFloatState(int port, bool top, bool movable);
void setFloatPrefs(bool top, bool movable);
void startFloat(int port);
void stopFloat();
// Ends the widget child process pid at once (stopFloat, outside its lock).
void killChild(pid_t pid);
void applyFloat(bool on);
bool floatIsOn();
// The tray's widget check mark (set by the tray when it runs).
void setTrayFloatHook(std::function<void(bool)> fn);
void setTrayFloat(bool on);

}  // namespace app
