// The C runtime has no pread: ReadFile on the descriptor's system handle
// with the offset in an OVERLAPPED record reads there, whatever the file
// position of other readers.
#include "api/fileio.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>

namespace api {

ssize_t readAt(int fd, char* buf, std::size_t size, std::uint64_t offset) {
  auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(h, buf, want, &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(got);
}

}  // namespace api
