// Digests and random bytes from the system's CNG (BCrypt) providers.
#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

#include "util/digest.h"

namespace util {

namespace {

bool ok(NTSTATUS s) { return s >= 0; }

// One provider per kind, opened on first use and kept: a provider handle may
// make hash objects on any thread at once.
BCRYPT_ALG_HANDLE providerOf(DigestKind kind) {
  struct Providers {
    BCRYPT_ALG_HANDLE h[4] = {};
    Providers() {
      const wchar_t* ids[4] = {BCRYPT_MD5_ALGORITHM, BCRYPT_SHA1_ALGORITHM, BCRYPT_SHA256_ALGORITHM,
                               BCRYPT_SHA512_ALGORITHM};
      for (int i = 0; i < 4; ++i)
        if (!ok(BCryptOpenAlgorithmProvider(&h[i], ids[i], nullptr, 0))) h[i] = nullptr;
    }
  };
  static Providers all;
  BCRYPT_ALG_HANDLE h = all.h[static_cast<int>(kind)];
  // Every supported Windows has these four; without one no digest is possible.
  if (!h) std::abort();
  return h;
}

DWORD lengthOf(DigestKind kind) {
  switch (kind) {
    case DigestKind::MD5: return 16;
    case DigestKind::SHA1: return 20;
    case DigestKind::SHA256: return 32;
    case DigestKind::SHA512: return 64;
  }
  return 20;
}

}  // namespace

struct DigestState::Impl {
  DigestKind kind;
  BCRYPT_HASH_HANDLE hash = nullptr;

  void open() {
    // The system allocates the hash object itself (no object buffer given).
    if (!ok(BCryptCreateHash(providerOf(kind), &hash, nullptr, 0, nullptr, 0, 0))) std::abort();
  }
  void close() {
    if (hash) BCryptDestroyHash(hash);
    hash = nullptr;
  }
};

DigestState::DigestState(DigestKind kind) : impl_(new Impl{kind}) { impl_->open(); }

DigestState::~DigestState() {
  impl_->close();
  delete impl_;
}

void DigestState::Update(const void* p, size_t n) {
  auto* b = static_cast<unsigned char*>(const_cast<void*>(p));
  while (n > 0) {
    ULONG step = n > 0x40000000 ? 0x40000000UL : static_cast<ULONG>(n);
    BCryptHashData(impl_->hash, b, step, 0);
    b += step;
    n -= step;
  }
}

void DigestState::Reset() {
  impl_->close();
  impl_->open();
}

std::string DigestState::FinalHex() {
  unsigned char md[64];
  DWORD len = lengthOf(impl_->kind);
  if (!ok(BCryptFinishHash(impl_->hash, md, len, 0))) std::abort();
  // A finished hash object takes no more data: start a fresh one.
  Reset();
  return HexLower(md, len);
}

void RandomBytes(void* p, size_t n) {
  auto* b = static_cast<unsigned char*>(p);
  while (n > 0) {
    ULONG step = n > 0x40000000 ? 0x40000000UL : static_cast<ULONG>(n);
    // A failing system random source leaves no safe way on: keys and nonces
    // made from anything else could repeat.
    if (!ok(BCryptGenRandom(nullptr, b, step, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) std::abort();
    b += step;
    n -= step;
  }
}

}  // namespace util
