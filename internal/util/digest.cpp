#include "util/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "util/fs.h"

namespace util {

namespace {

const EVP_MD* mdOf(DigestKind kind) {
  switch (kind) {
    case DigestKind::MD5: return EVP_md5();
    case DigestKind::SHA1: return EVP_sha1();
    case DigestKind::SHA256: return EVP_sha256();
    case DigestKind::SHA512: return EVP_sha512();
  }
  return EVP_sha1();
}

}  // namespace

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
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, mdOf(kind), nullptr);
  return HexLower(md, n);
}

Result<std::string> FileDigest(DigestKind kind, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(fmt::format("open {}: {}", path, ErrnoText(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), mdOf(kind), nullptr);
  constexpr size_t kBuf = size_t{1} << 16;
  std::unique_ptr<char[]> buf(new char[kBuf]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kBuf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Error(fmt::format("read {}: {}", path, ErrnoText(e)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return HexLower(md, len);
}

}  // namespace util
