// Secrets at rest on Linux: AES-256-GCM with a random per-user key kept in a
// 0600 file of the user's roaming folder, outside the data directory, so that
// a copied data directory does not carry the key with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "cfg/cfg_internal.h"
#include "util/strings.h"
#include "util/fs.h"

namespace cfg::detail {

using util::Error;

namespace {

constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

std::optional<std::string> readKeyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  // One byte more than a key, so a longer file is noticed.
  char buf[kKeyLen + 1];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != kKeyLen) return std::nullopt;
  return std::string(buf, kKeyLen);
}

util::Status writeAll(int fd, const std::string& data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(fmt::format("write {}: {}", path, util::ErrnoText(errno)));
    off += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

// A value Windows protected (a configuration copied over) is protected too:
// it cannot be opened here and reads as empty instead of passing as a token.
bool IsProtected(std::string_view v) {
  return v.starts_with(kLinuxProtectedPrefix) || v.starts_with(kWindowsProtectedPrefix);
}

util::Result<std::string> SecretKey(bool create) {
  std::string path = SecretKeyPath();
  if (auto k = readKeyFile(path)) return *k;
  if (!create) return Error(fmt::format("没有可用的密钥文件: {}", path));

  auto st = MkdirAll(RoamingDir(), 0755);
  if (!st) return st.error();
  std::string key(kKeyLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(kKeyLen)) != 1)
    return Error("生成密钥失败");
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return Error(fmt::format("open {}: {}", tmp, util::ErrnoText(errno)));
  auto w = writeAll(fd, key, tmp);
  if (w && ::fsync(fd) != 0) w = Error(fmt::format("sync {}: {}", tmp, util::ErrnoText(errno)));
  ::close(fd);
  if (!w) {
    ::unlink(tmp.c_str());
    return w.error();
  }
  // link() never replaces a key another writer made a moment ago; a key file
  // that exists but is unusable (wrong size) is replaced.
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    if (e == EEXIST) {
      if (auto k = readKeyFile(path)) {
        ::unlink(tmp.c_str());
        return *k;
      }
      if (::rename(tmp.c_str(), path.c_str()) == 0) return key;
      e = errno;
    }
    ::unlink(tmp.c_str());
    return Error(fmt::format("create {}: {}", path, util::ErrnoText(e)));
  }
  ::unlink(tmp.c_str());
  return key;
}

util::Result<std::string> Protect(std::string_view clear, const std::string& key) {
  if (key.size() != kKeyLen) return Error("密钥长度不对");
  unsigned char nonce[kNonceLen];
  if (RAND_bytes(nonce, kNonceLen) != 1) return Error("生成随机数失败");
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Error("加密失败");
  std::string out(kNonceLen + clear.size() + kTagLen, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::copy(nonce, nonce + kNonceLen, o);
  int len = 0, fin = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o + kNonceLen, &len, reinterpret_cast<const unsigned char*>(clear.data()),
                        static_cast<int>(clear.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + kNonceLen + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, o + kNonceLen + clear.size()) != 1)
    return Error("加密失败");
  return std::string(kProtectedPrefix) + util::Base64Encode(out);
}

util::Result<std::string> Unprotect(std::string_view stored, const std::string& key) {
  if (!stored.starts_with(kLinuxProtectedPrefix)) return Error("不是受保护的值");
  if (key.size() != kKeyLen) return Error("密钥长度不对");
  auto raw = util::Base64Decode(stored.substr(kProtectedPrefix.size()));
  if (!raw || raw->size() < kNonceLen + kTagLen) return Error("受保护的值已损坏");
  const auto* r = reinterpret_cast<const unsigned char*>(raw->data());
  size_t ctLen = raw->size() - kNonceLen - kTagLen;
  std::string clear(ctLen, '\0');
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Error("解密失败");
  int len = 0, fin = 0;
  unsigned char tag[kTagLen];
  std::copy(r + kNonceLen + ctLen, r + raw->size(), tag);
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), r) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()), &len, r + kNonceLen,
                        static_cast<int>(ctLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()) + len, &fin) != 1)
    return Error("解密失败");
  return clear;
}


}  // namespace cfg::detail
