#pragma once
// The system's part of a game start: the Java process with its output pipe,
// its wait and its kill, and the environment it gets.
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace mc::detail {

// A started game process that one thread waits for while others may kill it.
class GameChild {
 public:
  virtual ~GameChild() = default;
  // Blocks until the process has ended; its exit error ("exit status N"),
  // none for exit code 0. Called once, by the waiter.
  virtual std::optional<util::Error> Wait() = 0;
  // Ends the process at once, without a grace period; nothing once it has
  // ended.
  virtual void Kill() = 0;
};

struct StartedGame {
  std::shared_ptr<GameChild> child;
  pid_t pid = -1;
  int outFd = -1;  // read end of one pipe for stdout and stderr (read/close)
};

// Starts java with args in cwd, with the launcher's environment plus env,
// no standard input and no window of its own.
util::Result<StartedGame> startGame(const std::string& java, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env, const std::string& cwd);

}  // namespace mc::detail
