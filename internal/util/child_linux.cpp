#include "util/child.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace util {

int WatchedChild::Wait() {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard l(mu_);
    ended_ = true;
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void WatchedChild::Kill() {
  std::lock_guard l(mu_);
  if (ended_) return;
  if (group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

}  // namespace util
