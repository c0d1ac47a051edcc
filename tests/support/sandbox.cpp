/*
 * Gives tests a throwaway home and runs the launcher executable as a child process. A Sandbox
 * points the process's environment at folders under its TempDir and puts the old values back when
 * it ends. LauncherProcess merges the caller's variables into that environment, then forks and
 * execs a copy of the launcher with its output sent to a file. Waiting is by polling: waitBase()
 * reads the launcher's log, wait() asks for the exit status, and reaped_ records that the child
 * has been collected, whichever method did it.
 */
#include "support/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

TempDir::TempDir() {
  // mkdtemp() replaces the X characters in place, so it needs a writable buffer; afterwards tmpl
  // holds the real folder name.
  std::string tmpl = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The names env() sets must all be listed here, or the destructor could not restore them.
static const char* kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                              "APPDATA"};

Sandbox::Sandbox() {
  for (const char* v : kVars) {
    // An unset variable is kept apart from an empty one, since restoring it takes unsetenv() and
    // not an empty value.
    if (const char* old = std::getenv(v)) saved_[v] = old;
    else unset_.push_back(v);
  }
  for (auto& [k, v] : env()) {
    fs::create_directories(v);
    ::setenv(k.c_str(), v.c_str(), 1);
  }
  fs::permissions(runtimeDir(), fs::perms::owner_all);
  ::unsetenv("APPDATA");
}

Sandbox::~Sandbox() {
  // This body runs before dir_ is destroyed, so the environment leaves the temporary folder before
  // the folder is removed.
  for (auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  for (auto& k : unset_) ::unsetenv(k.c_str());
}

std::map<std::string, std::string> Sandbox::env() const {
  return {{"HOME", home().string()},
          {"XDG_DATA_HOME", roaming().string()},
          {"XDG_CONFIG_HOME", (home() / ".config").string()},
          {"XDG_CACHE_HOME", (home() / ".cache").string()},
          {"XDG_RUNTIME_DIR", runtimeDir().string()}};
}

std::string ReadAll(const fs::path& p) {
  // A file that cannot be opened reads as "", which lets waitBase() poll for a log that does not
  // exist yet.
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& p, const std::string& data) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

fs::path RefusingEndpoints() { return fs::path(VELMORA_TEST_DATA) / "refusing-endpoints.json"; }

fs::path CopyLauncher(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  fs::path dst = dir / name;
  fs::copy_file(VELMORA_EXE_PATH, dst, fs::copy_options::overwrite_existing);
  fs::permissions(dst, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
#ifdef VELMORA_GUI_PATH
  for (const fs::path module : {VELMORA_GUI_PATH, VELMORA_WIDGET_PATH})
    fs::copy_file(module, dir / module.filename(), fs::copy_options::overwrite_existing);
#endif
  return dst;
}

LauncherProcess::LauncherProcess(const fs::path& exeDir, std::vector<std::string> args,
                                 std::map<std::string, std::string> env) {
  exe_ = fs::exists(exeDir / "velmora-launcher") ? exeDir / "velmora-launcher" : CopyLauncher(exeDir);
  // Shared by all launchers of the test binary, so a second one in the same folder does not
  // truncate the first one's output.
  static int seq = 0;
  outFile_ = exeDir / ("launcher-output-" + std::to_string(++seq) + ".txt");
  // A launcher given no map of the outside services gets one that refuses
  // them all: it probes the mirrors as it starts, and a test must not reach
  // the internet however its machine is connected.
  if (!env.count("VELMORA_ENDPOINTS") && !std::getenv("VELMORA_ENDPOINTS"))
    env["VELMORA_ENDPOINTS"] = RefusingEndpoints().string();
  // Built before the fork and kept as strings, because argv and envp hold pointers into them.
  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    std::string key = kv.substr(0, kv.find('='));
    // Inherited variables that env also names are dropped, so the child gets one entry for such a
    // key.
    if (!env.count(key)) envStore.push_back(kv);
  }
  for (auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<std::string> argStore;
  argStore.push_back(exe_.string());
  for (auto& a : args) argStore.push_back(a);

  pid_ = ::fork();
  if (pid_ == 0) {
    int fd = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    std::vector<char*> argv, envp;
    for (auto& s : argStore) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

LauncherProcess::~LauncherProcess() { kill(); }

void LauncherProcess::kill() {
  // A collected pid may be reused by the system, so no signal is sent once reaped_ is set.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    reaped_ = true;
  }
}

std::string LauncherProcess::output() const { return ReadAll(outFile_); }

std::string LauncherProcess::waitBase(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string marker = "已启动: ";
  while (std::chrono::steady_clock::now() < deadline) {
    std::string log = ReadAll(logPath());
    auto pos = log.rfind(marker);
    if (pos != std::string::npos) {
      // A last line without its newline may be half written; it is left for the next poll.
      auto end = log.find('\n', pos);
      if (end != std::string::npos) return log.substr(pos + marker.size(), end - pos - marker.size());
    }
    if (!reaped_) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        // Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return "";
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

int LauncherProcess::wait(int timeoutMs) {
  if (reaped_) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace testsupport
