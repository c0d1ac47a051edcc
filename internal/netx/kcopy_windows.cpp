// Windows copies whole files in the kernel (CopyFileExW), never a stretch of
// one descriptor onto the end of another: the join goes through its buffer.
#include <cerrno>

#include "netx/kcopy.h"

namespace netx::detail {

int64_t KernelCopy(int, int, size_t) {
  errno = ENOSYS;
  return -1;
}

}  // namespace netx::detail
