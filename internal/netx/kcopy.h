#pragma once
// The system's in-kernel copy between two descriptors, used when the ranges
// of a segmented download are joined and nothing needs to see the bytes.
#include <cstddef>
#include <cstdint>

namespace netx::detail {

// Copies up to n bytes from in's position to out's; the bytes copied (0 at
// the end of in), or -1 with errno set. errno ENOSYS, EXDEV, EINVAL or
// EOPNOTSUPP before the first byte means "no such copy here": the caller
// copies through a buffer instead.
int64_t KernelCopy(int in, int out, size_t n);

}  // namespace netx::detail
