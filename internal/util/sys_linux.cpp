#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/sys.h"

#include <algorithm>

namespace util::sys {

namespace {

void fill(const struct stat& st, StatInfo* out) {
  out->size = static_cast<std::int64_t>(st.st_size);
  out->mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  out->mtimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  out->inode = static_cast<std::uint64_t>(st.st_ino);
  out->mode = static_cast<unsigned>(st.st_mode & 07777);
  out->isDir = S_ISDIR(st.st_mode);
  out->isRegular = S_ISREG(st.st_mode);
  out->isLink = S_ISLNK(st.st_mode);
}

}  // namespace

int Open(const fs::path& p, int flags, unsigned mode) { return ::open(p.c_str(), flags | O_CLOEXEC, mode); }

int Stat(const fs::path& p, StatInfo* out) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  fill(st, out);
  return 0;
}

int LStat(const fs::path& p, StatInfo* out) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return -1;
  fill(st, out);
  return 0;
}

int Fstat(int fd, StatInfo* out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  fill(st, out);
  return 0;
}

int Unlink(const fs::path& p) { return ::unlink(p.c_str()); }
int Rename(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()); }
int Mkdir(const fs::path& p, unsigned mode) { return ::mkdir(p.c_str(), mode); }
int Rmdir(const fs::path& p) { return ::rmdir(p.c_str()); }
int Chmod(const fs::path& p, unsigned mode) { return ::chmod(p.c_str(), mode); }
int Sync(int fd) { return ::fsync(fd); }
int Pid() { return static_cast<int>(::getpid()); }

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace util::sys
