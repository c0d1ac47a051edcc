// On Windows the child's process handle, kept by Spawn until the wait reaps
// it, is what the wait and the kill use: the id cannot be handed to another
// process while the handle is open. A group kill ends the job object Spawn
// put a new-session child in (the child and all it started), then the child.
#include "util/child.h"

#include "util/winproc.h"

namespace util {

int WatchedChild::Wait() {
  winproc::WaitEnd(pid_);
  {
    std::lock_guard l(mu_);
    ended_ = true;
  }
  return winproc::Reap(pid_);
}

void WatchedChild::Kill() {
  std::lock_guard l(mu_);
  if (ended_) return;
  winproc::Terminate(pid_, group_);
}

}  // namespace util
