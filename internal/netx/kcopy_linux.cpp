#include <unistd.h>

#include "netx/kcopy.h"

namespace netx::detail {

int64_t KernelCopy(int in, int out, size_t n) { return ::copy_file_range(in, nullptr, out, nullptr, n, 0); }

}  // namespace netx::detail
