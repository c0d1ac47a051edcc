#pragma once
// File helpers shared by every package.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/result.h"

namespace util {

namespace fs = std::filesystem;

Result<std::string> ReadFile(const fs::path& p);

// Writes data under a temporary name unique to this write in the same folder,
// flushes it, and renames it over p, so readers see the old or the new file,
// never half of one, and two writers never share a temporary file.
Status WriteFileAtomic(const fs::path& p, std::string_view data, unsigned mode = 0644);

// A temporary name beside p, unique to this call in the process:
// "<p>.tmp-<pid>-<n>-<hex>". Every temporary file a write leaves behind on a
// crash has this form, so the start-up can find the launcher's own.
fs::path TempNameFor(const fs::path& p);

// Whether a file name has the form TempNameFor gives.
bool IsTempName(std::string_view name);

// Writes in place (create or truncate).
Status WriteFile(const fs::path& p, std::string_view data, unsigned mode = 0644);

// A bare file or folder name: not empty, not "." or "..", no '/', '\\' or NUL.
// Every name check of the packages is this one, plus the characters a caller
// refuses on top (extra: e.g. ":" or the characters other systems forbid).
bool IsPlainName(std::string_view name, std::string_view extra = {});

// Whether the running system gives the name a meaning of its own, so that it
// would not name a plain file in its folder: never on Linux; on Windows a
// ':' (a drive, or a hidden stream of another file), a device name ("CON",
// "nul.txt", "COM1"...), or a trailing '.' or ' ' (dropped by the system, so
// "a." would be "a"). IsPlainName and IsSafeRelative refuse such names.
bool SystemRefusesName(std::string_view name);

// Whether anything stands at p, a link counted as itself (lstat): a dangling
// link still takes the name.
bool LExists(const fs::path& p);

// A relative path whose parts are all plain names (no "..", not absolute).
bool IsSafeRelative(std::string_view rel);

// base/rel, refused unless rel is a safe relative path; the result lies under base.
Result<fs::path> JoinUnder(const fs::path& base, std::string_view rel);

// Whether target is base itself or lies inside it (lexically, after normalising).
bool LiesUnder(const fs::path& base, const fs::path& target);

// target with every link resolved, when it exists and lies inside base
// (itself resolved, so a linked folder of the user's still counts); nothing
// when it is missing or a link leads out. What is served, renamed or moved
// from a folder of the launcher passes this test first.
std::optional<fs::path> ResolveInside(const fs::path& base, const fs::path& target);

// Removes p and everything under it, as fs::remove_all(p, ec) does: the
// number of entries removed, or -1 (as uintmax_t) with ec set; a missing p
// is 0 entries and no error. A link, or on Windows a junction, is removed
// itself, never what it leads to. On Windows each entry is tried once, and
// a folder whose last entries are still held open by another program is
// tried again for a moment before it counts as an error: the standard
// library's walk there tries such an entry again and again, without end,
// for as long as the other program keeps it open.
std::uintmax_t RemoveAll(const fs::path& p, std::error_code& ec);

// rename(2) that never replaces an existing target (errno EEXIST then).
int RenameNoReplace(const fs::path& from, const fs::path& to);

// Moves a file or folder into dir (made when missing) under the trash name
// "<YYYYMMDD-HHMMSS>_<name>", or "<stamp>-<n>_<name>" when that is taken, so
// nothing in the trash is ever overwritten.
Status MoveToTrash(const fs::path& src, const fs::path& dir);

// Moves a file to to (replacing a file there): a rename, or across file
// systems a copy under a temporary name beside to, renamed into place, and
// the source removed.
Status MoveReplacing(const fs::path& from, const fs::path& to);

// Whether p is an existing file (not a folder) of exactly size bytes: the
// cheap test for carried files that are rewritten only when they differ.
bool HasSize(const fs::path& p, std::int64_t size);

// A path cleaned lexically: redundant separators and "." removed, ".." taking
// out the element before it (dropped at the root, kept at the front of a
// relative path); no trailing '/'; "." for an empty result.
std::string CleanPath(std::string_view p);

// Puts a carried file into folder: name must be plain ("文件名不合法"
// otherwise); nothing is written when a file of exactly its size lies there
// already, else it is written whole under a temporary name and renamed into
// place (a program still running from the old file keeps it), with mode
// applied whatever the umask.
Status PlaceFile(const fs::path& folder, std::string_view name, std::string_view data, unsigned mode);

// A readable text of the last OS error for errno e.
std::string ErrnoText(int e);
// The cause of a failed file operation as the player reads it, in Chinese
// ("没有权限", "文件或文件夹不存在", "磁盘已满" ...); ErrnoText keeps the
// system's own words for the log.
std::string ErrnoCause(int e);

}  // namespace util
