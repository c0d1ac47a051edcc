#pragma once
// A started child that one thread waits for while others may kill it. The
// wait sees the end before it reaps, and a kill after the end does nothing:
// a kill never reaches a pid the system has already handed to another
// process.
#include <sys/types.h>

#include <mutex>

namespace util {

class WatchedChild {
 public:
  // group: the child leads a process group of its own (a new session; on
  // Windows a job object), and a kill ends the whole group, so helpers it
  // started go with it.
  explicit WatchedChild(pid_t pid, bool group = false) : pid_(pid), group_(group) {}
  WatchedChild(const WatchedChild&) = delete;
  WatchedChild& operator=(const WatchedChild&) = delete;

  pid_t pid() const { return pid_; }

  // Blocks until the child has ended, then reaps it; the raw wait status
  // (WIFEXITED / WIFSIGNALED apply) on Linux, the exit code on Windows
  // (winproc::kKilledExitCode after a Kill). Called once, by the watcher.
  int Wait();

  // SIGKILL at once (TerminateProcess, for a group the child's job object,
  // on Windows); nothing once the child has ended.
  void Kill();

 private:
  const pid_t pid_;
  const bool group_;
  std::mutex mu_;
  bool ended_ = false;
};

}  // namespace util
