#pragma once
// The socket calls of the API server that differ between the systems: BSD
// sockets on Linux, Winsock on Windows (where a socket is a SOCKET, an
// unsigned 64-bit handle, and errors come from WSAGetLastError). socket_t
// and INVALID_SOCKET are the HTTP library's names for the system's socket.
#include <httplib.h>

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace api::sock {

// Options of the listening socket (its accepted connections inherit the
// ones that carry over): no delay on small writes, the address kept from
// other programs, and the socket kept from child processes.
void ListenOptions(socket_t s);

// A fresh TCP socket over IPv4 that children never inherit;
// INVALID_SOCKET on failure (ErrorText tells why).
socket_t NewTCP();

// Keeps an accepted socket from the programs started later (a game, a
// browser, a dialog).
void KeepFromChildren(socket_t s);

// Waits up to ms milliseconds until the socket can be read (or written, with
// write): above 0 when ready, 0 on time-out, -1 when the socket failed or was
// closed under it.
int Wait(socket_t s, bool write, int ms);

// recv and send, retried on interruption; a send never raises SIGPIPE.
ssize_t Recv(socket_t s, char* buf, std::size_t size);
ssize_t Send(socket_t s, const char* buf, std::size_t size);

// Shuts both directions and closes.
void Close(socket_t s);

// The system's message for the last failed socket call of this thread.
std::string ErrorText();

}  // namespace api::sock
