// Linux: no tool travels with the program (Terracotta is a Windows program),
// so carried is empty and Start stops before it writes anything. Starting a
// process stays real, so a tool given to a Manager runs like the Windows one:
// an argument vector, the tool's folder as working folder, the standard
// streams on /dev/null, and a session (and process group) of its own.
#include "terracotta/platform.h"
#include "util/child.h"
#include "util/proc.h"

namespace terracotta::platform {

namespace {

class linuxProcess final : public Process {
 public:
  // The tool leads a process group of its own: a kill takes the helpers it
  // started with it.
  explicit linuxProcess(pid_t pid) : child_(pid, true) {}

  void wait() override { child_.Wait(); }
  void kill() override { child_.Kill(); }

 private:
  util::WatchedChild child_;
};

}  // namespace

const std::vector<File>& carried() {
  static const std::vector<File> none;
  return none;
}

util::Result<std::shared_ptr<Process>> spawn(const std::string& exe, const std::vector<std::string>& args,
                                             const std::string& dir) {
  util::SpawnOptions o;
  o.argv.push_back(exe);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir;
  o.quiet = true;       // stdout and stderr to /dev/null (stdin is /dev/null anyway)
  o.newSession = true;  // its own session and process group
  auto c = util::Spawn(o);
  if (!c) return c.error();
  return std::shared_ptr<Process>(std::make_shared<linuxProcess>(c->pid));
}

}  // namespace terracotta::platform
