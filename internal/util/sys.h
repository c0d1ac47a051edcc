#pragma once
// The few file-system calls the packages make below std::filesystem (whole
// descriptors for streamed writes, fsync before a rename, a stat that sees
// links), with paths given as std::filesystem::path or as UTF-8 text. On
// Windows every one goes through the UTF-16 entry point of the C runtime or
// the system (the narrow ones speak the ANSI code page, which cannot name
// "C:\Users\张三"); descriptors are binary and never inherited by children.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace util {

namespace fs = std::filesystem;

// A path from UTF-8 text, and its UTF-8 text back: std::filesystem's own
// conversions from and to std::string use the ANSI code page on Windows.
fs::path U8Path(std::string_view utf8);
std::string U8String(const fs::path& p);
// U8String with '/' between the parts on every system.
std::string U8Generic(const fs::path& p);

namespace sys {

// What Stat and LStat report (only these fields are read).
struct StatInfo {
  std::int64_t size = 0;
  std::int64_t mtimeSec = 0;
  std::int64_t mtimeNsec = 0;
  std::uint64_t inode = 0;  // 0 where the system has none to report
  unsigned mode = 0;        // permission bits
  bool isDir = false;
  bool isRegular = false;
  bool isLink = false;
};

// open(2): O_CLOEXEC added on Linux, O_BINARY | O_NOINHERIT on Windows.
int Open(const fs::path& p, int flags, unsigned mode = 0644);
// 0 or -1 with errno set, as the POSIX calls.
int Stat(const fs::path& p, StatInfo* out);
int LStat(const fs::path& p, StatInfo* out);
int Fstat(int fd, StatInfo* out);
int Unlink(const fs::path& p);
// rename(2): replaces an existing file at to.
int Rename(const fs::path& from, const fs::path& to);
int Mkdir(const fs::path& p, unsigned mode);
int Rmdir(const fs::path& p);
int Chmod(const fs::path& p, unsigned mode);
// fsync(2): the file's data on disk.
int Sync(int fd);
// This process's id.
int Pid();
// The processors this process may run on (at least 1).
int UsableCores();

}  // namespace sys
}  // namespace util
