#pragma once
// The socket calls of the API server that differ between the systems: BSD
// sockets on Linux, Winsock on Windows (where a socket is a SOCKET, an
// unsigned 64-bit handle, and errors come from WSAGetLastError). socket_t
// and INVALID_SOCKET are the HTTP library's names for the system's socket.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Readies an accepted socket: kept from the programs started later (a
// game, a browser, a dialog), and on Linux made non-blocking, since every
// read and send on it comes after a poll with its own bound anyway and a
// file's pages are sent with sendfile(2), which has no flag for that.
void Accepted(socket_t s);

// Waits up to ms milliseconds until the socket can be read (or written, with
// write): above 0 when ready, 0 on time-out, -1 when the socket failed or was
// closed under it.
int Wait(socket_t s, bool write, int ms);

// recv and send, retried on interruption; a send never raises SIGPIPE.
ssize_t Recv(socket_t s, char* buf, std::size_t size);
ssize_t Send(socket_t s, const char* buf, std::size_t size);
// A send that does not wait: what the socket takes now, or -1 with wouldWait
// set when it takes nothing yet (and clear when the socket failed). With
// more, the system may hold the bytes for what is sent next (Linux only).
ssize_t SendNow(socket_t s, const char* buf, std::size_t size, bool& wouldWait, bool more = false);

// Connections waited on by any number of threads at once. An armed socket
// that can be read (or has failed, or was closed by its peer) is handed to
// exactly one waiting thread, with the key it was armed with, and not again
// until it is armed anew: the thread that takes it reads and serves it
// alone, and no other thread has to be woken to pass it on.
class Poller {
 public:
  virtual ~Poller() = default;
  // Arms s for one hand-over; the first Arm of a socket adds it. False when
  // the system refuses it.
  virtual bool Arm(socket_t s, std::uint64_t key) = 0;
  // Forgets s; called before it is closed.
  virtual void Remove(socket_t s) = 0;
  // Waits up to ms milliseconds for an armed socket: 1 with its key in key,
  // 0 on time-out, -1 once stopped.
  virtual int Next(std::uint64_t& key, int ms) = 0;
  // Ends every wait, the ones under way and all later ones.
  virtual void Stop() = 0;
};
// nullptr when the system has nothing left to make one of.
std::unique_ptr<Poller> NewPoller();

// Whether the program at the other end of an accepted loopback connection
// runs as the same user as this process: the connection's peer is looked up
// in the system's table of connections (its owner on Linux, its owning
// process's account on Windows). False when it belongs to another user or
// cannot be found.
bool PeerIsOwnUser(socket_t accepted);

// Shuts both directions and closes.
void Close(socket_t s);

// The system's message for the last failed socket call of this thread.
std::string ErrorText();

}  // namespace api::sock
