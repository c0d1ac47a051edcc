#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/sys.h"

namespace util::sys {

namespace {

// FILETIME (100 ns since 1601) to seconds and nanoseconds since 1970.
void fileTime(const FILETIME& ft, StatInfo* out) {
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  const std::uint64_t since1601 = t.QuadPart;
  const std::uint64_t epoch = 116444736000000000ULL;
  const std::uint64_t ticks = since1601 > epoch ? since1601 - epoch : 0;
  out->mtimeSec = static_cast<std::int64_t>(ticks / 10000000ULL);
  out->mtimeNsec = static_cast<std::int64_t>((ticks % 10000000ULL) * 100);
}

void fromAttributes(const WIN32_FILE_ATTRIBUTE_DATA& a, StatInfo* out) {
  out->size = (static_cast<std::int64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  fileTime(a.ftLastWriteTime, out);
  out->isLink = (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  out->isDir = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out->isRegular = !out->isDir && !out->isLink;
  out->mode = (a.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  if (out->isDir) out->mode |= 0111;
}

// An open file's information, with the attributes to go by.
void fromHandleInfo(const BY_HANDLE_FILE_INFORMATION& info, DWORD attributes, StatInfo* out) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  a.dwFileAttributes = attributes;
  a.ftLastWriteTime = info.ftLastWriteTime;
  a.nFileSizeHigh = info.nFileSizeHigh;
  a.nFileSizeLow = info.nFileSizeLow;
  fromAttributes(a, out);
  out->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

void setErrnoFromLast() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    default:
      errno = EIO;
  }
}

// The target's attributes, links followed (the file behind a reparse point).
int statFollow(const fs::path& p, StatInfo* out) {
  HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setErrnoFromLast();
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) {
    setErrnoFromLast();
    return -1;
  }
  // The file behind the link: not a link itself.
  fromHandleInfo(info, info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT), out);
  return 0;
}

}  // namespace

// CreateFileW rather than _wopen: the file is shared for deletion too, so a
// reader holding it open never stops a writer from renaming a new version
// over it or a clean-up from deleting it (as on Linux). The handle is not
// inheritable; the descriptor is binary.
int Open(const fs::path& p, int flags, unsigned mode) {
  DWORD access = 0;
  switch (flags & (_O_RDONLY | _O_WRONLY | _O_RDWR)) {
    case _O_WRONLY: access = GENERIC_WRITE; break;
    case _O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ;
  }
  DWORD disposition = OPEN_EXISTING;
  if ((flags & _O_CREAT) && (flags & _O_EXCL)) disposition = CREATE_NEW;
  else if ((flags & _O_CREAT) && (flags & _O_TRUNC)) disposition = CREATE_ALWAYS;
  else if (flags & _O_CREAT) disposition = OPEN_ALWAYS;
  else if (flags & _O_TRUNC) disposition = TRUNCATE_EXISTING;
  DWORD attrs = (flags & _O_CREAT) && !(mode & 0200) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setErrnoFromLast();
    return -1;
  }
  int crt = 0;
  if (access == GENERIC_READ) crt |= _O_RDONLY;
  if (flags & _O_APPEND) crt |= _O_APPEND;
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), crt | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

int Stat(const fs::path& p, StatInfo* out) { return statFollow(p, out); }

int LStat(const fs::path& p, StatInfo* out) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) {
    setErrnoFromLast();
    return -1;
  }
  fromAttributes(a, out);
  return 0;
}

int Fstat(int fd, StatInfo* out) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    setErrnoFromLast();
    return -1;
  }
  fromHandleInfo(info, info.dwFileAttributes, out);
  return 0;
}

int Unlink(const fs::path& p) {
  if (DeleteFileW(p.c_str())) return 0;
  setErrnoFromLast();
  return -1;
}

// A file renamed over another with POSIX semantics (Windows 10 1607 and
// later, on NTFS): the name is replaced even while a reader holds the old
// file open, as rename(2) does. False when the system or file system cannot.
// FileRenameInfoEx of the system's headers; mingw-w64 hides it behind a
// version test no _WIN32_WINNT value can pass.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool posixReplace(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  std::wstring target = fs::absolute(to, ec).native();
  if (ec) return false;
  HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, target.c_str(), bytes + sizeof(wchar_t));
  BOOL ok = SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buf.size()));
  CloseHandle(h);
  return ok != FALSE;
}

int Rename(const fs::path& from, const fs::path& to) {
  // Replacing is for files only: the system refuses the flag for a folder.
  DWORD a = GetFileAttributesW(from.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) && posixReplace(from, to)) return 0;
  DWORD flags = MOVEFILE_WRITE_THROUGH;
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) flags |= MOVEFILE_REPLACE_EXISTING;
  // A virus scanner or the search indexer may hold either file for a
  // moment: a sharing refusal is tried again for about a second.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return 0;
    DWORD e = GetLastError();
    if (attempt >= 20 || (e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION && e != ERROR_ACCESS_DENIED)) break;
    Sleep(50);
  }
  setErrnoFromLast();
  return -1;
}

int Mkdir(const fs::path& p, unsigned) {
  if (CreateDirectoryW(p.c_str(), nullptr)) return 0;
  setErrnoFromLast();
  return -1;
}

int Rmdir(const fs::path& p) {
  if (RemoveDirectoryW(p.c_str())) return 0;
  setErrnoFromLast();
  return -1;
}

int Chmod(const fs::path& p, unsigned mode) {
  return ::_wchmod(p.c_str(), (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
}

int Sync(int fd) { return ::_commit(fd); }

int Pid() { return static_cast<int>(GetCurrentProcessId()); }

int UsableCores() {
  DWORD_PTR mine = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) || mine == 0) return 1;
  int n = 0;
  for (; mine != 0; mine &= mine - 1) ++n;
  return n;
}

}  // namespace util::sys
