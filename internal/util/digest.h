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

std::string Digest(DigestKind kind, std::string_view data);
// The file is read in blocks; the error names the file.
Result<std::string> FileDigest(DigestKind kind, const std::string& path);

}  // namespace util
