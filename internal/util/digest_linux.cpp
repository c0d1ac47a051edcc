// Digests and random bytes from OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>

#include "util/digest.h"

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

struct DigestState::Impl {
  const EVP_MD* md;
  EVP_MD_CTX* ctx;
};

DigestState::DigestState(DigestKind kind) : impl_(new Impl{mdOf(kind), EVP_MD_CTX_new()}) {
  // Without a context (memory exhausted) nothing could be digested at all.
  if (!impl_->ctx) std::abort();
  EVP_DigestInit_ex(impl_->ctx, impl_->md, nullptr);
}

DigestState::~DigestState() {
  EVP_MD_CTX_free(impl_->ctx);
  delete impl_;
}

void DigestState::Update(const void* p, size_t n) {
  if (n) EVP_DigestUpdate(impl_->ctx, p, n);
}

void DigestState::Reset() { EVP_DigestInit_ex(impl_->ctx, impl_->md, nullptr); }

std::string DigestState::FinalHex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, md, &len);
  Reset();
  return HexLower(md, len);
}

void RandomBytes(void* p, size_t n) {
  auto* b = static_cast<unsigned char*>(p);
  while (n > 0) {
    int step = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    // A failing system random source leaves no safe way on: keys and nonces
    // made from anything else could repeat.
    if (RAND_bytes(b, step) != 1) std::abort();
    b += step;
    n -= static_cast<size_t>(step);
  }
}

}  // namespace util
