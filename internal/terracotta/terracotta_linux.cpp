// Linux: no tool travels with the program (Terracotta is a Windows program),
// so carried is empty and Start stops before it writes anything. Starting a
// process stays real, so a tool given to a Manager runs like the Windows one:
// an argument vector, the tool's folder as working folder, the standard
// streams on /dev/null, and a session (and process group) of its own.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>

#include "terracotta/platform.h"
#include "util/proc.h"

namespace terracotta::platform {

namespace {

class linuxProcess final : public Process {
 public:
  explicit linuxProcess(pid_t pid) : pid_(pid) {}

  void wait() override {
    // Wait without reaping first, so kill never signals a reused pid.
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
  }

  void kill() override {
    std::lock_guard l(mu_);
    if (ended_) return;
    // The whole group, so helpers the tool started go with it.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }

 private:
  const pid_t pid_;
  std::mutex mu_;
  bool ended_ = false;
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
