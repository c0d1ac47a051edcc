// Linux: the game's Java started through util::Spawn in a session of its
// own, its wait status read as Go's exit errors are, and its environment.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "gpu/gpu.h"
#include "mc/game_process.h"
#include "mc/launch.h"
#include "util/child.h"
#include "util/proc.h"
#include "util/strings.h"

namespace mc::detail {

namespace {

std::string lowerSignalName(int sig) {
  const char* s = ::strsignal(sig);
  return util::ToLower(s ? s : fmt::format("signal {}", sig));
}

// The exit error of a wait status; none for exit code 0.
std::optional<util::Error> exitError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return util::Error(fmt::format("exit status {}", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return util::Error("signal: " + lowerSignalName(WTERMSIG(status)));
  return util::Error(fmt::format("wait status {}", status));
}

class PosixGame : public GameChild {
 public:
  explicit PosixGame(pid_t pid) : child_(pid) {}
  std::optional<util::Error> Wait() override { return exitError(child_.Wait()); }
  void Kill() override { child_.Kill(); }

 private:
  util::WatchedChild child_;
};

}  // namespace

util::Result<StartedGame> startGame(const std::string& java, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env, const std::string& cwd) {
  util::SpawnOptions so;
  so.argv.push_back(java);
  for (const auto& a : args) so.argv.push_back(a);
  so.setEnv = env;
  so.cwd = cwd;
  so.captureOutput = true;
  // The game keeps running when the launcher or its terminal goes away.
  so.newSession = true;
  auto child = util::Spawn(so);
  if (!child) return child.error();
  StartedGame out;
  out.child = std::make_shared<PosixGame>(child->pid);
  out.pid = child->pid;
  out.outFd = child->outFd;
  return out;
}

std::map<std::string, std::string> launchEnv(const std::string& javaPath, bool discreteGPU) {
  std::map<std::string, std::string> env;
  // Passed on with the launcher's own value where it has one; Linux games do
  // not read it, but tools started from a game may.
  if (const char* appdata = std::getenv("APPDATA")) env["APPDATA"] = appdata;
  env["JAVA_TOOL_OPTIONS"] = "";
  for (auto& [k, v] : gpu::LaunchEnv(javaPath, discreteGPU)) env[k] = v;
  // Java reads file names in the character set of the locale: under C or
  // POSIX (a service, a bare session) it cannot open a class path through a
  // folder named in Chinese. The game then gets a UTF-8 character type; the
  // rest of the locale stays as it is.
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
  };
  std::string all = set("LC_ALL"), ctype = all.empty() ? set("LC_CTYPE") : all;
  if (ctype.empty()) ctype = set("LANG");
  std::string lower = util::ToLower(ctype);
  if (lower.find("utf-8") == std::string::npos && lower.find("utf8") == std::string::npos) {
    env["LC_CTYPE"] = "C.UTF-8";
    if (!all.empty()) env["LC_ALL"] = "C.UTF-8";
  }
  return env;
}

}  // namespace mc::detail
