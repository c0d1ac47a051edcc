// Linux side of the dedicated servers: the java child in a session of its
// own (so it outlives the launcher and its terminal, as a server should),
// its output straight into the console log, a pipe on its standard input,
// the hand-start script start.sh, and the port test.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "server/platform.h"
#include "util/child.h"
#include "util/fs.h"
#include "util/proc.h"

extern char** environ;

namespace server::platform {

using util::Error;
using util::Result;
using util::Status;

namespace {

class linuxProcess final : public Process {
 public:
  linuxProcess(pid_t pid, int inFd) : child_(pid), inFd_(inFd) {}
  ~linuxProcess() override {
    if (inFd_ >= 0) ::close(inFd_);
  }

  int pid() const override { return child_.pid(); }

  Status write(std::string_view data) override {
    std::lock_guard l(writeMu_);
    // A server that has just ended closes its end of the pipe: the write then
    // fails with EPIPE instead of raising SIGPIPE in the launcher.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    int err = 0;
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(inFd_, data.data() + off, data.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        break;
      }
      off += static_cast<size_t>(n);
    }
    if (err == EPIPE) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (err) return Error("write |1: " + util::ErrnoText(err));
    return {};
  }

  int wait() override {
    int st = child_.Wait();
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : st;
  }

  void kill() override { child_.Kill(); }

 private:
  util::WatchedChild child_;
  const int inFd_;
  std::mutex writeMu_;
};

// A word for sh: bare when it holds only safe characters, else in single
// quotes.
std::string shellWord(const std::string& w) {
  bool bare = !w.empty();
  for (char c : w)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-./=:+,@%", c))) bare = false;
  if (bare) return w;
  std::string out = "'";
  for (char c : w) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

Result<std::shared_ptr<Process>> spawn(const std::string& java, const std::vector<std::string>& args,
                                       const std::string& dir, const std::string& logPath) {
  int logFd = ::open(logPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (logFd < 0) return Error("open " + logPath + ": " + util::ErrnoText(errno));
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(logFd);
    return Error("pipe: " + util::ErrnoText(e));
  }
  auto fail = [&](const std::string& why) -> Result<std::shared_ptr<Process>> {
    ::close(logFd);
    ::close(in[0]);
    ::close(in[1]);
    return Error("启动失败：" + why);
  };
  auto prog = util::LookPath(java);
  if (!prog) return fail("exec: \"" + java + "\": executable file not found in $PATH");

  std::vector<std::string> argStore;
  argStore.push_back(java);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStore) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, logFd, 1);
  posix_spawn_file_actions_adddup2(&fa, logFd, 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, prog->c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(util::ErrnoText(rc));
  // The child holds its own copies; the log is the child's from here on.
  ::close(logFd);
  ::close(in[0]);
  return std::shared_ptr<Process>(std::make_shared<linuxProcess>(pid, in[1]));
}

void writeStartScript(const std::string& dir, const std::string& java, const std::vector<std::string>& args) {
  std::string line = "exec " + shellWord(java);
  for (const auto& a : args) line += " " + shellWord(a);
  std::string text = "#!/bin/sh\n# 柚岚服务端\ncd \"$(dirname \"$0\")\" || exit 1\n" + line + "\n";
  auto path = std::filesystem::path(dir) / "start.sh";
  if (util::WriteFile(path, text, 0755)) ::chmod(path.c_str(), 0755);
}

bool canListen(int port) {
  // Every local address: IPv6 with IPv4 mapped in where the system has it,
  // else IPv4 alone. SO_REUSEADDR as for a real listener, so a port that only
  // lingers in TIME_WAIT counts as free.
  int one = 1, zero = 0;
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
  }
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

}  // namespace server::platform
