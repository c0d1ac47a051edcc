#pragma once
// File helpers shared by every package.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

namespace fs = std::filesystem;

Result<std::string> ReadFile(const fs::path& p);

// Writes data under a temporary name unique to this write in the same folder,
// flushes it, and renames it over p, so readers see the old or the new file,
// never half of one, and two writers never share a temporary file.
Status WriteFileAtomic(const fs::path& p, std::string_view data, unsigned mode = 0644);

// Writes in place (create or truncate).
Status WriteFile(const fs::path& p, std::string_view data, unsigned mode = 0644);

// A bare file or folder name: not empty, not "." or "..", no '/', '\\' or NUL.
bool IsPlainName(std::string_view name);

// A relative path whose parts are all plain names (no "..", not absolute).
bool IsSafeRelative(std::string_view rel);

// base/rel, refused unless rel is a safe relative path; the result lies under base.
Result<fs::path> JoinUnder(const fs::path& base, std::string_view rel);

// Whether target is base itself or lies inside it (lexically, after normalising).
bool LiesUnder(const fs::path& base, const fs::path& target);

// Whether p is an existing file (not a folder) of exactly size bytes: the
// cheap test for carried files that are rewritten only when they differ.
bool HasSize(const fs::path& p, std::int64_t size);

// A readable text of the last OS error for errno e.
std::string ErrnoText(int e);

}  // namespace util
