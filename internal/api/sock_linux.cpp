#include "api/sock.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace api::sock {

namespace {
void setCloexec(int s) {
  int fl = ::fcntl(s, F_GETFD);
  if (fl >= 0 && !(fl & FD_CLOEXEC)) ::fcntl(s, F_SETFD, fl | FD_CLOEXEC);
}
}  // namespace

void ListenOptions(socket_t s) {
  int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // A reply goes out as two writes (headers, then body). With Nagle's
  // algorithm the body waits for the client's delayed acknowledgement of the
  // headers, about 40 ms on every request of a kept-alive connection.
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  setCloexec(s);
}

socket_t NewTCP() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// The library accepts connections without close-on-exec.
void KeepFromChildren(socket_t s) { setCloexec(s); }

int Wait(socket_t s, bool write, int ms) {
  const short events = write ? POLLOUT : POLLIN;
  pollfd p{s, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) && !(p.revents & events)) return -1;
  return r;
}

ssize_t Recv(socket_t s, char* buf, std::size_t size) {
  ssize_t n;
  do {
    n = ::recv(s, buf, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t Send(socket_t s, const char* buf, std::size_t size) {
  ssize_t n;
  do {
    n = ::send(s, buf, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void Close(socket_t s) {
  ::shutdown(s, SHUT_RDWR);
  ::close(s);
}

std::string ErrorText() { return std::strerror(errno); }

}  // namespace api::sock
