// Winsock: WSAPoll for the waits, closesocket, and handles that child
// processes never inherit (the API socket must not stay open in a game or a
// server started while the launcher runs).
#include "api/sock.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <mutex>
#include <vector>

#include "util/wide.h"

namespace api::sock {

namespace {

// Winsock is started once for the process and stays up until it ends.
void startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    (void)::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

int chunk(std::size_t size) { return static_cast<int>(size > INT_MAX ? INT_MAX : size); }

// The process that owns the TCP connection from peer to local, from the
// system's table of IPv4 connections (0 when none is listed).
DWORD owningProcess(const sockaddr_in& peer, const sockaddr_in& local) {
  std::vector<unsigned char> buf;
  ULONG size = 0;
  DWORD r = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the two calls: asked again with its new size.
  for (int attempt = 0; attempt < 4 && r == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buf.resize(size > 0 ? size : sizeof(MIB_TCPTABLE_OWNER_PID));
    size = static_cast<ULONG>(buf.size());
    r = ::GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  }
  if (r != NO_ERROR) return 0;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (row.dwLocalAddr == peer.sin_addr.s_addr && static_cast<u_short>(row.dwLocalPort) == peer.sin_port &&
        row.dwRemoteAddr == local.sin_addr.s_addr && static_cast<u_short>(row.dwRemotePort) == local.sin_port &&
        row.dwState != MIB_TCP_STATE_TIME_WAIT)
      return row.dwOwningPid;
  }
  return 0;
}

// The account a process's token names, as a copy of its SID; empty when the
// process cannot be opened (another user's, or the system's).
std::vector<unsigned char> tokenUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> out;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size > 0) {
    std::vector<unsigned char> info(size);
    if (::GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
      PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
      if (::IsValidSid(sid)) {
        DWORD len = ::GetLengthSid(sid);
        out.resize(len);
        if (!::CopySid(len, out.data(), sid)) out.clear();
      }
    }
  }
  ::CloseHandle(token);
  return out;
}

// Under Wine the table names owners for Wine's own processes only: a
// program of the Unix side (a browser there, a tool) has none. Its owner is
// then the Unix user of the connection in the kernel's table, read through
// Wine's drive of the Unix root, compared with the Unix user this process
// runs as. On Windows itself a live connection always has its owner.
bool underWine() {
  HMODULE nt = ::GetModuleHandleW(L"ntdll.dll");
  return nt && ::GetProcAddress(nt, "wine_get_version") != nullptr;
}

// The Unix user owning the connection from peer to local in the kernel's
// IPv4 table (or IPv6's, through the mapped address), or -1.
long unixOwner(const sockaddr_in& peer, const sockaddr_in& local) {
  auto find = [&](const char* table, bool v6) -> long {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    // The address as the kernel prints it: the machine's 32-bit words in
    // hexadecimal, an IPv4 address as the last word of ::ffff:0:0/96.
    auto text = [v6](const sockaddr_in& sa) {
      char buf[64];
      unsigned addr = sa.sin_addr.s_addr;
      if (v6)
        std::snprintf(buf, sizeof buf, "0000000000000000FFFF0000%08X:%04X", addr, ntohs(sa.sin_port));
      else
        std::snprintf(buf, sizeof buf, "%08X:%04X", addr, ntohs(sa.sin_port));
      return std::string(buf);
    };
    const std::string own = text(peer), other = text(local);
    while (std::getline(in, line)) {
      std::istringstream cols(line);
      std::string slot, a, b, state, queues, timer, retransmits;
      long uid = -1;
      if (!(cols >> slot >> a >> b >> state >> queues >> timer >> retransmits >> uid)) continue;
      if (a == own && b == other && state != "06") return uid;
    }
    return -1;
  };
  long uid = find("Z:\\proc\\net\\tcp", false);
  return uid >= 0 ? uid : find("Z:\\proc\\net\\tcp6", true);
}

// The Unix user this process runs as (its effective one), or -1.
long unixSelf() {
  std::ifstream in("Z:\\proc\\self\\status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 4, "Uid:") != 0) continue;
    std::istringstream cols(line.substr(4));
    long real = -1, effective = -1;
    cols >> real >> effective;
    return effective;
  }
  return -1;
}

}  // namespace

bool PeerIsOwnUser(socket_t accepted) {
  sockaddr_storage ps{}, ls{};
  int pl = sizeof ps, ll = sizeof ls;
  if (::getpeername(accepted, reinterpret_cast<sockaddr*>(&ps), &pl) != 0 ||
      ::getsockname(accepted, reinterpret_cast<sockaddr*>(&ls), &ll) != 0 || ps.ss_family != AF_INET ||
      ls.ss_family != AF_INET)
    return false;
  const auto& peer = reinterpret_cast<const sockaddr_in&>(ps);
  const auto& local = reinterpret_cast<const sockaddr_in&>(ls);
  static const bool wine = underWine();
  if (wine) {
    // Under Wine every program is a Unix process and the kernel's table
    // names the Unix user of each connection; Windows' table would cost
    // Wine a walk over every process's open files (seconds a connection on
    // a busy machine). The kernel prints its table a page at a time while
    // connections come and go, so one read can miss a live row: a row not
    // found is looked for again (a row found with another owner is refused
    // at once), and then in Windows' table.
    static const long self = unixSelf();
    long owner = -1;
    for (int attempt = 0; attempt < 3 && owner < 0; ++attempt) owner = unixOwner(peer, local);
    if (owner >= 0) return self >= 0 && owner == self;
  }
  DWORD pid = owningProcess(peer, local);
  if (pid == 0) return false;
  if (pid == ::GetCurrentProcessId()) return true;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  std::vector<unsigned char> theirs = tokenUser(process);
  ::CloseHandle(process);
  static const std::vector<unsigned char> ours = tokenUser(::GetCurrentProcess());
  return !theirs.empty() && !ours.empty() && ::EqualSid(theirs.data(), const_cast<unsigned char*>(ours.data()));
}

namespace {

int waitAny(const std::vector<socket_t>& socks, std::vector<bool>& ready, int ms) {
  std::vector<WSAPOLLFD> p(socks.size());
  for (size_t i = 0; i < socks.size(); ++i) {
    p[i].fd = socks[i];
    p[i].events = POLLRDNORM;
  }
  int r = ::WSAPoll(p.data(), static_cast<ULONG>(p.size()), ms);
  ready.assign(socks.size(), false);
  if (r == SOCKET_ERROR) return -1;
  for (size_t i = 0; i < socks.size(); ++i) ready[i] = p[i].revents != 0;
  return r;
}

socket_t newWaker() {
  startup();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  u_long nonBlocking = 1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

void wake(socket_t waker) {
  char c = 1;
  (void)::send(waker, &c, 1, 0);
}

void drain(socket_t waker) {
  char buf[64];
  while (::recv(waker, buf, sizeof buf, 0) > 0) {
  }
}

// WSAPoll lets one thread wait on a set of sockets, so the waiting threads
// take turns: one leads and polls every armed socket (and a waker, for a
// socket armed or removed meanwhile); what it finds ready is disarmed and
// queued, it takes the first itself and hands the lead to the next thread.
class LeaderPoller : public Poller {
 public:
  explicit LeaderPoller(SOCKET waker) : waker_(waker) {}
  ~LeaderPoller() override { ::closesocket(waker_); }
  bool Arm(socket_t s, std::uint64_t key) override {
    std::lock_guard<std::mutex> l(mu_);
    armed_[s] = key;
    if (leading_) wake(waker_);
    return true;
  }
  void Remove(socket_t s) override {
    std::lock_guard<std::mutex> l(mu_);
    armed_.erase(s);
    if (leading_) wake(waker_);
  }
  int Next(std::uint64_t& key, int ms) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      if (stopped_) return -1;
      if (!ready_.empty()) {
        key = ready_.front();
        ready_.pop_front();
        // Another thread may lead, or take what else is ready.
        cv_.notify_one();
        return 1;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return 0;
      if (leading_) {
        cv_.wait_until(l, deadline);
        continue;
      }
      leading_ = true;
      socks_.assign(1, waker_);
      keys_.assign(1, 0);
      for (const auto& [s, k] : armed_) {
        socks_.push_back(s);
        keys_.push_back(k);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      l.unlock();
      int r = waitAny(socks_, found_, static_cast<int>(left) + 1);
      l.lock();
      leading_ = false;
      if (r > 0) {
        if (found_[0]) drain(waker_);
        for (size_t i = 1; i < socks_.size(); ++i) {
          if (!found_[i]) continue;
          auto it = armed_.find(socks_[i]);
          // Armed again with another key, or removed, while the poll ran.
          if (it == armed_.end() || it->second != keys_[i]) continue;
          armed_.erase(it);
          ready_.push_back(keys_[i]);
        }
      } else if (r < 0) {
        // A socket closed under the poll: the next poll has a fresh list.
        drain(waker_);
      }
      cv_.notify_one();
    }
  }
  void Stop() override {
    std::lock_guard<std::mutex> l(mu_);
    stopped_ = true;
    cv_.notify_all();
    wake(waker_);
  }

 private:
  SOCKET waker_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<SOCKET, std::uint64_t> armed_;
  std::deque<std::uint64_t> ready_;
  bool leading_ = false, stopped_ = false;
  // The leader's lists, used by one thread at a time.
  std::vector<socket_t> socks_;
  std::vector<std::uint64_t> keys_;
  std::vector<bool> found_;
};

}  // namespace

std::unique_ptr<Poller> NewPoller() {
  SOCKET w = newWaker();
  if (w == INVALID_SOCKET) return nullptr;
  return std::make_unique<LeaderPoller>(w);
}

void ListenOptions(socket_t s) {
  BOOL yes = TRUE;
  // No other program may bind the same port while the launcher listens
  // (SO_REUSEADDR would let one take it over on Windows).
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  // A reply goes out as two writes (headers, then body); with Nagle's
  // algorithm the body waits for the client's delayed acknowledgement.
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

socket_t NewTCP() {
  startup();
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT | WSA_FLAG_OVERLAPPED);
}

void Accepted(socket_t s) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

int Wait(socket_t s, bool write, int ms) {
  const short events = write ? POLLOUT : POLLIN;
  WSAPOLLFD p{};
  p.fd = s;
  p.events = events;
  int r = ::WSAPoll(&p, 1, ms);
  if (r == SOCKET_ERROR) return -1;
  if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) && !(p.revents & events)) return -1;
  return r;
}

ssize_t Recv(socket_t s, char* buf, std::size_t size) {
  int n;
  do {
    n = ::recv(s, buf, chunk(size), 0);
  } while (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR);
  return n;
}

ssize_t Send(socket_t s, const char* buf, std::size_t size) {
  int n;
  do {
    n = ::send(s, buf, chunk(size), 0);
  } while (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR);
  return n;
}

// Winsock has no per-call flag that keeps a blocking socket from waiting:
// the socket is asked first.
ssize_t SendNow(socket_t s, const char* buf, std::size_t size, bool& wouldWait, bool) {
  wouldWait = false;
  const int r = Wait(s, true, 0);
  if (r == 0) wouldWait = true;
  if (r <= 0) return -1;
  return Send(s, buf, size);
}

void Close(socket_t s) {
  ::shutdown(s, SD_BOTH);
  ::closesocket(s);
}

std::string ErrorText() { return util::WinErrorText(static_cast<unsigned long>(::WSAGetLastError())); }

}  // namespace api::sock
