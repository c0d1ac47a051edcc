// Winsock: WSAPoll for the waits, closesocket, and handles that child
// processes never inherit (the API socket must not stay open in a game or a
// server started while the launcher runs).
#include "api/sock.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <climits>
#include <mutex>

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

}  // namespace

void ListenOptions(socket_t s) {
  BOOL yes = TRUE;
  // No other program may bind the same port while the launcher listens
  // (SO_REUSEADDR would let one take it over on Windows).
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  // A reply goes out as two writes (headers, then body); with Nagle's
  // algorithm the body waits for the client's delayed acknowledgement.
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  KeepFromChildren(s);
}

socket_t NewTCP() {
  startup();
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT | WSA_FLAG_OVERLAPPED);
}

void KeepFromChildren(socket_t s) {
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

void Close(socket_t s) {
  ::shutdown(s, SD_BOTH);
  ::closesocket(s);
}

std::string ErrorText() { return util::WinErrorText(static_cast<unsigned long>(::WSAGetLastError())); }

}  // namespace api::sock
