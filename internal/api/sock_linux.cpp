#include "api/sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace api::sock {

namespace {
void setCloexec(int s) {
  int fl = ::fcntl(s, F_GETFD);
  if (fl >= 0 && !(fl & FD_CLOEXEC)) ::fcntl(s, F_SETFD, fl | FD_CLOEXEC);
}
// The kernel's state number of a closed connection waiting out its last
// packets: such an entry no longer has an owner.
constexpr int kTimeWait = 6;

// One end of a TCP connection as the kernel's tables name it: the address
// in the 16-byte form (an IPv4 address at the end of ::ffff:0:0/96 when the
// table is IPv6's) and the port in host order.
struct End {
  unsigned char addr[16] = {};
  uint16_t port = 0;
};

End endOf(const sockaddr_in& sa, bool mapped) {
  End e;
  if (mapped) {
    e.addr[10] = e.addr[11] = 0xff;
    std::memcpy(e.addr + 12, &sa.sin_addr, 4);
  } else {
    std::memcpy(e.addr, &sa.sin_addr, 4);
  }
  e.port = ntohs(sa.sin_port);
  return e;
}

enum class Found { Yes, No, Unanswered };

// Asks the kernel (sock_diag) for the owner of the TCP socket whose own end
// is peer and whose other end is local, in the table of family.
Found diagOwner(int family, const End& peer, const End& local, uid_t& uid) {
  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return Found::Unanswered;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{nl};
  // The answer is the kernel's and comes at once; the wait only guards the
  // accepting thread against a kernel that never answers.
  timeval tv{1, 0};
  ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg{};
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = static_cast<uint8_t>(family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = htons(peer.port);
  msg.req.id.idiag_dport = htons(local.port);
  size_t len = family == AF_INET ? 4 : 16;
  std::memcpy(msg.req.id.idiag_src, peer.addr, len);
  std::memcpy(msg.req.id.idiag_dst, local.addr, len);
  msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return Found::Unanswered;
  alignas(nlmsghdr) char buf[8192];
  ssize_t n;
  do {
    n = ::recv(nl, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Found::Unanswered;
  auto* h = reinterpret_cast<nlmsghdr*>(buf);
  for (auto left = static_cast<unsigned>(n); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      auto* err = static_cast<nlmsgerr*>(NLMSG_DATA(h));
      return err->error == -ENOENT ? Found::No : Found::Unanswered;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
    if (m->idiag_state == kTimeWait) return Found::No;
    uid = m->idiag_uid;
    return Found::Yes;
  }
  return Found::Unanswered;
}

// The same lookup in /proc/net/tcp or tcp6, for a kernel without sock_diag:
// each line names the local and the remote end in hexadecimal (the address
// as the machine's 32-bit words) and, in its eighth column, the owner.
Found procOwner(const char* table, bool v6, const End& peer, const End& local, uid_t& uid) {
  std::ifstream in(table);
  if (!in) return Found::Unanswered;
  auto parse = [v6](const std::string& text, End& e) {
    auto colon = text.find(':');
    size_t words = v6 ? 4 : 1;
    if (colon != words * 8) return false;
    for (size_t i = 0; i < words; ++i) {
      uint32_t w = static_cast<uint32_t>(std::stoul(text.substr(i * 8, 8), nullptr, 16));
      std::memcpy(e.addr + i * 4, &w, 4);
    }
    e.port = static_cast<uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
    return true;
  };
  size_t len = v6 ? 16 : 4;
  auto same = [len](const End& a, const End& b) { return a.port == b.port && std::memcmp(a.addr, b.addr, len) == 0; };
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream cols(line);
    std::string slot, own, other, state, queues, timer, retransmits;
    unsigned long owner = 0;
    if (!(cols >> slot >> own >> other >> state >> queues >> timer >> retransmits >> owner)) continue;
    End a, b;
    try {
      if (!parse(own, a) || !parse(other, b)) continue;
      if (!same(a, peer) || !same(b, local)) continue;
      if (std::stoi(state, nullptr, 16) == kTimeWait) continue;
    } catch (const std::exception&) {
      continue;
    }
    uid = static_cast<uid_t>(owner);
    return Found::Yes;
  }
  return Found::No;
}

}  // namespace

bool PeerIsOwnUser(socket_t accepted) {
  sockaddr_storage ps{}, ls{};
  socklen_t pl = sizeof ps, ll = sizeof ls;
  if (::getpeername(accepted, reinterpret_cast<sockaddr*>(&ps), &pl) != 0 ||
      ::getsockname(accepted, reinterpret_cast<sockaddr*>(&ls), &ll) != 0 || ps.ss_family != AF_INET ||
      ls.ss_family != AF_INET)
    return false;
  const auto& peer = reinterpret_cast<const sockaddr_in&>(ps);
  const auto& local = reinterpret_cast<const sockaddr_in&>(ls);
  // The peer's socket is IPv4's, or an IPv6 socket reaching 127.0.0.1
  // through its mapped address.
  uid_t uid = 0;
  Found f = diagOwner(AF_INET, endOf(peer, false), endOf(local, false), uid);
  if (f == Found::No) f = diagOwner(AF_INET6, endOf(peer, true), endOf(local, true), uid);
  if (f == Found::Unanswered) {
    f = procOwner("/proc/net/tcp", false, endOf(peer, false), endOf(local, false), uid);
    if (f != Found::Yes) f = procOwner("/proc/net/tcp6", true, endOf(peer, true), endOf(local, true), uid);
  }
  return f == Found::Yes && uid == ::geteuid();
}

namespace {

// epoll with one-shot registrations: each readiness goes to one of the
// threads in epoll_wait (the kernel wakes one waiter per event), and the
// socket stays quiet until it is armed again. The stop is an eventfd that
// stays readable, registered without one-shot, so every waiter sees it.
class EpollPoller : public Poller {
 public:
  EpollPoller(int ep, int stop) : ep_(ep), stop_(stop) {}
  ~EpollPoller() override {
    ::close(ep_);
    ::close(stop_);
  }
  bool Arm(socket_t s, std::uint64_t key) override {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = key;
    if (::epoll_ctl(ep_, EPOLL_CTL_MOD, s, &ev) == 0) return true;
    return errno == ENOENT && ::epoll_ctl(ep_, EPOLL_CTL_ADD, s, &ev) == 0;
  }
  void Remove(socket_t s) override { (void)::epoll_ctl(ep_, EPOLL_CTL_DEL, s, nullptr); }
  int Next(std::uint64_t& key, int ms) override {
    epoll_event ev{};
    int n = ::epoll_wait(ep_, &ev, 1, ms);
    if (n < 0 && errno == EINTR) return 0;
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (ev.data.u64 == kStopKey) return -1;
    key = ev.data.u64;
    return 1;
  }
  void Stop() override {
    std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
  }
  static constexpr std::uint64_t kStopKey = ~std::uint64_t{0};

 private:
  int ep_, stop_;
};

}  // namespace

std::unique_ptr<Poller> NewPoller() {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return nullptr;
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = EpollPoller::kStopKey;
  if (stop < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, stop, &ev) != 0) {
    if (stop >= 0) ::close(stop);
    ::close(ep);
    return nullptr;
  }
  return std::make_unique<EpollPoller>(ep, stop);
}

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
void Accepted(socket_t s) {
  setCloexec(s);
  int fl = ::fcntl(s, F_GETFL);
  if (fl >= 0 && !(fl & O_NONBLOCK)) ::fcntl(s, F_SETFL, fl | O_NONBLOCK);
}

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

ssize_t SendNow(socket_t s, const char* buf, std::size_t size, bool& wouldWait, bool more) {
  ssize_t n;
  do {
    n = ::send(s, buf, size, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
  } while (n < 0 && errno == EINTR);
  wouldWait = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  return n;
}

void Close(socket_t s) {
  ::shutdown(s, SHUT_RDWR);
  ::close(s);
}

std::string ErrorText() { return std::strerror(errno); }

}  // namespace api::sock
