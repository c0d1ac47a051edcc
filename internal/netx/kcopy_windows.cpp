// Windows has no general in-kernel copy of a stretch of one open file onto
// the end of another (CopyFileExW copies whole files, block cloning needs
// ReFS): the join goes through its buffer.
#include <cerrno>

#include "netx/kcopy.h"

namespace netx::detail {

int64_t KernelCopy(int, int, size_t) {
  errno = ENOSYS;
  return -1;
}

}  // namespace netx::detail
