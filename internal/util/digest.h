#pragma once
// Hex digests of bytes and of files, the way every check and cache key in the
// launcher writes them: lower-case hex, no separators.
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

enum class DigestKind { MD5, SHA1, SHA256, SHA512 };

// Lower-case hex of raw bytes.
std::string HexLower(const unsigned char* p, size_t n);

// A running digest fed in pieces (the system's own: OpenSSL on Linux, BCrypt
// on Windows).
class DigestState {
 public:
  explicit DigestState(DigestKind kind);
  ~DigestState();
  DigestState(const DigestState&) = delete;
  DigestState& operator=(const DigestState&) = delete;
  void Update(const void* p, size_t n);
  // Starts again from no bytes.
  void Reset();
  // Lower-case hex of what was fed; the state starts again afterwards.
  std::string FinalHex();

 private:
  struct Impl;
  Impl* impl_;
};

// Fills p with n bytes from the system's random source.
void RandomBytes(void* p, size_t n);

std::string Digest(DigestKind kind, std::string_view data);
// The file is read in blocks; the error names the file.
Result<std::string> FileDigest(DigestKind kind, const std::string& path);

}  // namespace util
