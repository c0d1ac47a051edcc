#include "util/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "util/fs.h"
#include "util/sys.h"

namespace util {

std::string HexLower(const unsigned char* p, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kHex[p[i] >> 4]);
    out.push_back(kHex[p[i] & 15]);
  }
  return out;
}

std::string Digest(DigestKind kind, std::string_view data) {
  DigestState d(kind);
  d.Update(data.data(), data.size());
  return d.FinalHex();
}

Result<std::string> FileDigest(DigestKind kind, const std::string& path) {
  int fd = sys::Open(U8Path(path), O_RDONLY);
  if (fd < 0) return Error(fmt::format("open {}: {}", path, ErrnoText(errno)));
  DigestState d(kind);
  constexpr size_t kBuf = size_t{1} << 16;
  std::unique_ptr<char[]> buf(new char[kBuf]);
  for (;;) {
    auto n = ::read(fd, buf.get(), static_cast<unsigned>(kBuf));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Error(fmt::format("read {}: {}", path, ErrnoText(e)));
    }
    if (n == 0) break;
    d.Update(buf.get(), static_cast<size_t>(n));
  }
  ::close(fd);
  return d.FinalHex();
}

}  // namespace util
