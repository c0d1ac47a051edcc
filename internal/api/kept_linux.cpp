/*
 * Copies a text once into an anonymous memory file and maps it read-only, so view() and sendfile
 * read the same pages. If any step fails, Make keeps the string and leaves fd_ at -1, which sends
 * SendNow through the plain socket path. Nothing changes after Make returns, so replies can share
 * one object.
 */
#include "api/kept.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace api {

std::shared_ptr<const KeptBytes> KeptBytes::Make(std::string text) {
  std::shared_ptr<KeptBytes> k(new KeptBytes());
  // mmap refuses a length of zero, so an empty text takes the string path.
  int fd = text.empty() ? -1 : ::memfd_create("velmora-kept", MFD_CLOEXEC);
  bool written = fd >= 0;
  for (size_t at = 0; written && at < text.size();) {
    ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else at += static_cast<size_t>(n);
  }
  void* map = written ? ::mmap(nullptr, text.size(), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (map == MAP_FAILED) {
    if (fd >= 0) ::close(fd);
    k->text_ = std::move(text);
    k->view_ = k->text_;
    return k;
  }
  k->fd_ = fd;
  k->map_ = map;
  k->view_ = std::string_view(static_cast<const char*>(map), text.size());
  return k;
}

KeptBytes::~KeptBytes() {
  if (map_) ::munmap(map_, view_.size());
  if (fd_ >= 0) ::close(fd_);
}

ssize_t KeptBytes::SendNow(socket_t s, std::size_t offset, std::size_t size, bool& wouldWait) const {
  if (fd_ < 0) return sock::SendNow(s, view_.data() + offset, size, wouldWait);
  // sendfile has no MSG_NOSIGNAL: a peer that has gone would raise SIGPIPE,
  // which ends the program. The serving thread keeps it blocked, and one
  // that came is taken back.
  static thread_local bool pipeBlocked = false;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  if (!pipeBlocked) {
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    pipeBlocked = true;
  }
  // A local offset leaves the file's own position alone, so replies do not disturb each other.
  off_t at = static_cast<off_t>(offset);
  ssize_t n;
  do {
    n = ::sendfile(s, fd_, &at, size);
  } while (n < 0 && errno == EINTR);
  // Saved first, because sigtimedwait sets errno to EAGAIN when nothing is pending.
  const int err = errno;
  if (n < 0 && err == EPIPE) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
    }
  }
  wouldWait = n < 0 && (err == EAGAIN || err == EWOULDBLOCK);
  return n;
}

}  // namespace api
