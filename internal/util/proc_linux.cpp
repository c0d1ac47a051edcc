#include "util/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "util/fs.h"
#include "util/strings.h"

extern char** environ;

namespace util {

std::optional<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (auto& dir : Split(p, ':')) {
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    struct stat st{};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return std::nullopt;
}

void RaiseOpenFileLimit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

void KeepNewFilesPrivate() { ::umask(077); }

namespace {
void makePrivate(const std::string& path, int depth, const std::vector<std::string>* skip) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  if ((st.st_mode & 077) != 0) (void)::chmod(path.c_str(), st.st_mode & 07700);
  if (!S_ISDIR(st.st_mode) || depth <= 0) return;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (skip && std::find(skip->begin(), skip->end(), name) != skip->end()) continue;
    makePrivate(it->path().string(), depth - 1, nullptr);
  }
}
}  // namespace

void MakeTreePrivate(const std::string& folder, int depth, const std::vector<std::string>& skip) {
  makePrivate(folder, depth, &skip);
}

Result<std::string> ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error(ec.message());
  return p.string();
}

Result<Child> Spawn(const SpawnOptions& opts) {
  if (opts.argv.empty()) return Error("没有要启动的程序");
  auto prog = LookPath(opts.argv[0]);
  if (!prog) return Error(fmt::format("exec: \"{}\": executable file not found in $PATH", opts.argv[0]));

  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    std::string key(kv.substr(0, eq));
    if (opts.setEnv.count(key)) continue;
    bool drop = false;
    for (auto& u : opts.unsetEnv)
      if (u == key) drop = true;
    if (!drop) envStore.emplace_back(kv);
  }
  for (auto& [k, v] : opts.setEnv) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStore = opts.argv;
  std::vector<char*> argv;
  for (auto& s : argStore) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (opts.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  int outPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
  auto cleanup = [&] {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  };
  if (opts.captureOutput) {
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
      cleanup();
      return Error(ErrnoText(errno));
    }
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
  } else if (opts.quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (opts.stdinPipe) {
    if (::pipe2(inPipe, O_CLOEXEC) != 0) {
      if (outPipe[0] >= 0) ::close(outPipe[0]), ::close(outPipe[1]);
      cleanup();
      return Error(ErrnoText(errno));
    }
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  // Descriptors opened by libraries without close-on-exec (sockets of the
  // HTTP server, for one) must not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, prog->c_str(), &fa, &attr, argv.data(), envp.data());
  cleanup();
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  if (inPipe[0] >= 0) ::close(inPipe[0]);
  if (rc != 0) {
    if (outPipe[0] >= 0) ::close(outPipe[0]);
    if (inPipe[1] >= 0) ::close(inPipe[1]);
    return Error(fmt::format("fork/exec {}: {}", *prog, ErrnoText(rc)));
  }
  Child c;
  c.pid = pid;
  c.outFd = outPipe[0];
  c.inFd = inPipe[1];
  return c;
}

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Result<RunResult> Run(const SpawnOptions& opts, int timeoutMs) {
  SpawnOptions o = opts;
  o.captureOutput = true;
  auto c = Spawn(o);
  if (!c) return c.error();
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[8192];
  bool timedOut = false;
  for (;;) {
    int wait = -1;
    if (timeoutMs > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        timedOut = true;
        break;
      }
      wait = static_cast<int>(left);
    }
    pollfd p{c->outFd, POLLIN, 0};
    int pr = ::poll(&p, 1, wait);
    if (pr < 0 && errno == EINTR) continue;
    if (pr == 0) continue;
    ssize_t n = ::read(c->outFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.output.append(buf, static_cast<size_t>(n));
  }
  ::close(c->outFd);
  if (timedOut) {
    ::kill(c->pid, SIGKILL);
    Wait(c->pid);
    return Error(fmt::format("{}: 超时", opts.argv[0]));
  }
  r.exitCode = Wait(c->pid);
  return r;
}

}  // namespace util
