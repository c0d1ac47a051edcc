// One guarded copy per user session: an exclusive lock on a file in the
// user's runtime folder; a second start sends one wake message on a Unix
// socket beside it, which the running copy accepts only from the same user.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "util/log.h"

namespace app {

namespace {

constexpr const char* kGuardName = "VelMoraLauncher_SingleInstance_v1";
constexpr const char* kWakeMessage = "VelMoraLauncherWake";

std::mutex wakeMu;
std::function<void()> wakeHandler;
int guardFd = -1;  // kept open for the life of the process

std::string lockPath() { return singleInstanceDir() + "/" + kGuardName + ".lock"; }
std::string socketPath() { return singleInstanceDir() + "/" + kGuardName + ".sock"; }

bool fillAddr(sockaddr_un& addr, const std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

void serveWake(int lfd) {
  for (;;) {
    int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    bool sameUser = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    char buf[64] = {0};
    ssize_t n = sameUser ? ::read(c, buf, sizeof buf - 1) : -1;
    ::close(c);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == kWakeMessage) {
      std::function<void()> fn;
      {
        std::lock_guard lk(wakeMu);
        fn = wakeHandler;
      }
      if (fn) fn();
    }
  }
}

void listenForWake() {
  std::string path = socketPath();
  sockaddr_un addr{};
  if (!fillAddr(addr, path)) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ::unlink(path.c_str());  // a stale socket of a copy that died; we hold the lock now
  mode_t old = ::umask(0077);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return;
  }
  std::thread(serveWake, fd).detach();
}

}  // namespace

std::string singleInstanceDir() {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  if (rt && *rt) {
    struct stat st{};
    if (::stat(rt, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return rt;
  }
  // A private folder of the user's own when the session has no runtime folder.
  std::string dir = "/tmp/velmora-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st{};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
    ::chmod(dir.c_str(), 0700);
    return dir;
  }
  return {};
}

void setWakeHandler(std::function<void()> fn) {
  std::lock_guard lk(wakeMu);
  wakeHandler = std::move(fn);
}

bool ensureSingleInstance() {
  if (singleInstanceDir().empty()) return true;  // no guard can be had: run as the first copy
  int fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    guardFd = fd;
    listenForWake();
    return true;
  }
  ::close(fd);
  if (errno != EWOULDBLOCK) return true;
  wakeExisting();
  return false;
}

void wakeExisting() {
  sockaddr_un addr{};
  if (!fillAddr(addr, socketPath())) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ssize_t n = ::write(fd, kWakeMessage, std::strlen(kWakeMessage));
    (void)n;
  }
  ::close(fd);
}

}  // namespace app
