/*
 * Opens a path through a raw descriptor first, then wraps it in a stdio stream.
 */
#include "api/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/sys.h"

namespace api {

std::FILE* openStdio(const std::string& path, bool write) {
  int fd = util::sys::Open(util::U8Path(path), write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, write ? "wb" : "rb");
  if (!f) {
    // close can overwrite errno, which callers read.
    int err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
}

}  // namespace api
