#include "util/proc.h"

#include <thread>

namespace util {

Status StartDetached(const SpawnOptions& opts) {
  auto c = Spawn(opts);
  if (!c) return c.error();
  pid_t pid = c->pid;
  std::thread([pid] { Wait(pid); }).detach();
  return {};
}

}  // namespace util
