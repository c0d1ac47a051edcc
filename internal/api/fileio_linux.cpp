/*
 * Positioned reads through pread, repeated when a signal interrupts before any byte arrives.
 */
#include "api/fileio.h"

#include <unistd.h>

#include <cerrno>

namespace api {

ssize_t readAt(int fd, char* buf, std::size_t size, std::uint64_t offset) {
  ssize_t n;
  do {
    n = ::pread(fd, buf, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace api
