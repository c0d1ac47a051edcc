// Linux side of the dedicated servers: the java child in a session of its
// own (so it outlives the launcher and its terminal, as a server should),
// its output straight into the console log, a named pipe in the server
// folder on its standard input (opened for reading and writing by the
// server, so a launcher that ends leaves it readable and the next run can
// open it again), the taking back of a server a former run started, the
// start stamp from /proc, the hand-start script start.sh, and the port test.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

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

constexpr const char* kConsoleName = ".velmora-console";

// Writes all of data to fd; a reader that has gone gives EPIPE instead of
// raising SIGPIPE in the launcher.
Status writeAll(int fd, std::string_view data) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  int err = 0;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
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

class linuxProcess final : public Process {
 public:
  linuxProcess(pid_t pid, int inFd, std::string console)
      : child_(pid), inFd_(inFd), stamp_(startStamp(pid)), console_(std::move(console)) {}
  ~linuxProcess() override {
    if (inFd_ >= 0) ::close(inFd_);
  }

  int pid() const override { return child_.pid(); }
  RunInfo info() const override { return {child_.pid(), stamp_, console_}; }

  Status write(std::string_view data) override {
    std::lock_guard l(writeMu_);
    return writeAll(inFd_, data);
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
  const std::string stamp_, console_;
  std::mutex writeMu_;
};

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// A server a former run of the launcher started: not our child, so it is
// watched through a process descriptor (which also keeps a kill from ever
// reaching a process that was later given the same id), or, on kernels
// without one, by its start stamp.
class attachedProcess final : public Process {
 public:
  attachedProcess(RunInfo info, int pidfd, int inFd) : info_(std::move(info)), pidfd_(pidfd), inFd_(inFd) {}
  ~attachedProcess() override {
    if (inFd_ >= 0) ::close(inFd_);
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  int pid() const override { return info_.pid; }
  RunInfo info() const override { return info_; }

  Status write(std::string_view data) override {
    std::lock_guard l(writeMu_);
    return writeAll(inFd_, data);
  }

  int wait() override {
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    } else {
      while (startStamp(info_.pid) == info_.stamp) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return -1;
  }

  void kill() override {
#ifdef SYS_pidfd_send_signal
    if (pidfd_ >= 0) {
      ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
      return;
    }
#endif
    if (startStamp(info_.pid) == info_.stamp) ::kill(info_.pid, SIGKILL);
  }

 private:
  const RunInfo info_;
  const int pidfd_;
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
  // The console input: a named pipe the server opens for reading and
  // writing, and the launcher for writing.
  const std::string console = (std::filesystem::path(dir) / kConsoleName).string();
  ::unlink(console.c_str());
  int in[2] = {-1, -1};
  if (::mkfifo(console.c_str(), 0600) != 0 || (in[0] = ::open(console.c_str(), O_RDWR | O_CLOEXEC)) < 0 ||
      (in[1] = ::open(console.c_str(), O_WRONLY | O_CLOEXEC)) < 0) {
    int e = errno;
    ::close(logFd);
    if (in[0] >= 0) ::close(in[0]);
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
  return std::shared_ptr<Process>(std::make_shared<linuxProcess>(pid, in[1], console));
}

Result<std::shared_ptr<Process>> attach(const RunInfo& info) {
  if (info.pid <= 0 || info.stamp.empty() || startStamp(info.pid) != info.stamp)
    return Error("服务端进程已经结束");
  int pidfd = pidfdOpen(info.pid);
  // The stamp again, now that the descriptor pins the process.
  if (startStamp(info.pid) != info.stamp) {
    if (pidfd >= 0) ::close(pidfd);
    return Error("服务端进程已经结束");
  }
  // Without a reader (the server gone) the open fails at once with ENXIO.
  int fd = ::open(info.console.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    int e = fd < 0 ? errno : EINVAL;
    if (fd >= 0) ::close(fd);
    if (pidfd >= 0) ::close(pidfd);
    return Error("服务端控制台接不上：" + util::ErrnoText(e));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::shared_ptr<Process>(std::make_shared<attachedProcess>(info, pidfd, fd));
}

std::string startStamp(int pid) {
  if (pid <= 0) return "";
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return "";
  // The command name may hold blanks and parentheses: the fields that
  // follow begin after its last ')'. Then: state (3rd field) ... start time
  // (22nd).
  auto close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return "";
  std::ifstream b("/proc/sys/kernel/random/boot_id");
  std::string boot;
  std::getline(b, boot);
  return boot + "/" + fields[19];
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
