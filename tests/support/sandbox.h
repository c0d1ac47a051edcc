#pragma once
// Test fixtures shared by every test binary.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh temporary folder, removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Points HOME, XDG_* and the roaming folder at a temporary folder for the
// life of the object, so no test touches the real user's files.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  const fs::path& root() const { return dir_.path(); }
  fs::path home() const { return root() / "home"; }
  fs::path roaming() const { return root() / "home/.local/share"; }  // XDG_DATA_HOME
  fs::path runtimeDir() const { return root() / "run"; }
  // The environment a child launcher should get (HOME, XDG_*).
  std::map<std::string, std::string> env() const;

 private:
  TempDir dir_;
  std::map<std::string, std::string> saved_;
  std::vector<std::string> unset_;
};

std::string ReadAll(const fs::path& p);
void WriteAll(const fs::path& p, const std::string& data);

// The real launcher executable copied into a folder of its own (the default
// game and data folders sit beside the executable), started with arguments.
class LauncherProcess {
 public:
  // exeDir: where the copy goes; env: added to this process's environment.
  LauncherProcess(const fs::path& exeDir, std::vector<std::string> args,
                  std::map<std::string, std::string> env = {});
  ~LauncherProcess();  // kills the process when it still runs

  pid_t pid() const { return pid_; }
  const fs::path& exe() const { return exe_; }
  fs::path dataDir() const { return exe_.parent_path() / "VELMORA"; }
  fs::path logPath() const { return dataDir() / "logs/launcher.log"; }

  // Waits for the "已启动: <base>" log line; returns the base address or "".
  std::string waitBase(int timeoutMs = 15000);
  // Waits for the process to end; its exit code, or -1 on time-out.
  int wait(int timeoutMs = 15000);
  std::string output() const;  // what it printed on stdout and stderr
  void kill();

 private:
  fs::path exe_;
  fs::path outFile_;
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

// A VELMORA_ENDPOINTS file that sends every outside service's address to a
// port of 127.0.0.1 where nothing listens. LauncherProcess starts a launcher
// with it unless the test names a map of its own.
fs::path RefusingEndpoints();

// Copies the launcher executable to dir and returns the copy's path.
fs::path CopyLauncher(const fs::path& dir, const std::string& name = "velmora-launcher");

}  // namespace testsupport
