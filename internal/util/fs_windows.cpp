#include <windows.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>

#include "util/fs.h"

namespace util {

bool SystemRefusesName(std::string_view name) {
  if (name.empty()) return false;
  if (name.find(':') != std::string_view::npos) return true;
  if (name.back() == '.' || name.back() == ' ') return name != "." && name != "..";
  // The device names hold for any extension and any letter case.
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (auto& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : kDevices)
    if (stem == d) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

namespace {

bool gone(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

// A file that another program holds open with delete sharing stays listed
// in its folder, marked for deletion, until that program lets it go: the
// folder is asked again for this long before it counts as not empty.
constexpr int kFolderTries = 20;
constexpr DWORD kFolderWait = 25;  // ms

// Removes path (attrs: its attributes); n counts what went, ec keeps the
// first failure. The walk goes on past a failure, as far as it can; false
// when path is still there.
bool removeTree(const std::wstring& path, DWORD attrs, std::uintmax_t& n, std::error_code& ec) {
  const bool folder = attrs & FILE_ATTRIBUTE_DIRECTORY;
  // A junction or a link to a folder is a folder entry of its own: what it
  // leads to belongs to somebody else and is never walked.
  if (folder && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    bool emptied = true;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      if (gone(e)) return true;
      if (!ec) ec = std::error_code(static_cast<int>(e), std::system_category());
      return false;
    }
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      if (!removeTree(path + L"\\" + name, fd.dwFileAttributes, n, ec)) emptied = false;
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    // An entry that stays keeps the folder: its error is the one to tell.
    if (!emptied) return false;
  }
  // A read-only entry is removed as on Linux, where only the folder's own
  // permissions count.
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY});
  for (int i = 0;; i++) {
    if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) {
      n++;
      return true;
    }
    DWORD e = GetLastError();
    if (gone(e)) return true;
    if (!folder || e != ERROR_DIR_NOT_EMPTY || i + 1 >= kFolderTries) {
      if (!ec) ec = std::error_code(static_cast<int>(e), std::system_category());
      return false;
    }
    Sleep(kFolderWait);
  }
}

}  // namespace

std::uintmax_t RemoveAll(const fs::path& p, std::error_code& ec) {
  ec.clear();
  DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    if (gone(e)) return 0;
    ec = std::error_code(static_cast<int>(e), std::system_category());
    return static_cast<std::uintmax_t>(-1);
  }
  std::uintmax_t n = 0;
  removeTree(p.wstring(), attrs, n, ec);
  return ec ? static_cast<std::uintmax_t>(-1) : n;
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses an existing target
// by itself, for files and folders alike, so no check-then-rename race.
int RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    default:
      errno = EIO;
  }
  return -1;
}

}  // namespace util
