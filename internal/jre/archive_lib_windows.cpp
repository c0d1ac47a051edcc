// Windows: libarchive is linked into the executable, paths reach it as
// UTF-16, entry names are read in UTF-16 and handed on as UTF-8, and file
// modes other than the read-only bit do not exist.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "jre/archive_lib.h"
#include "util/sys.h"
#include "util/wide.h"

namespace jre::detail {

namespace {

int openPath(const ArchiveLib&, archive* a, const std::filesystem::path& p) {
  return ::archive_read_open_filename_w(a, p.c_str(), 64 * 1024);
}

// Each accessor's copy lives in a plain thread-local array: a thread_local
// object with a destructor (a std::string) is unsafe under mingw-w64, whose
// emulated TLS can free and hand out its storage before the destructor runs
// at the thread's end. No archive of ours names a path anywhere near the
// size; a longer one answers null, as a name that cannot be shown does.
template <int Slot>
const char* narrowed(const wchar_t* w) {
  constexpr size_t kMax = 32 * 1024;
  thread_local char buf[kMax];
  std::string s = util::Narrow(w);
  if (s.size() >= kMax) return nullptr;
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return buf;
}

// libarchive keeps a zip's names in UTF-16 here: its narrow accessors (the
// ANSI code page's and even the UTF-8 one) answer null for any name outside
// the code page, which would drop Chinese file names and let names they
// cannot show pass unchecked. Each accessor's answer stays valid until its next call on the same thread.
const char* entryPathname(archive_entry* e) {
  const wchar_t* w = ::archive_entry_pathname_w(e);
  return w ? narrowed<0>(w) : nullptr;
}

const char* entryHardlink(archive_entry* e) {
  const wchar_t* w = ::archive_entry_hardlink_w(e);
  return w ? narrowed<1>(w) : nullptr;
}

const char* entrySymlink(archive_entry* e) {
  const wchar_t* w = ::archive_entry_symlink_w(e);
  return w ? narrowed<2>(w) : nullptr;
}

int errnoOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    default: return EIO;
  }
}

}  // namespace

util::Result<const ArchiveLib*> LoadArchiveLib() {
  static const ArchiveLib lib = [] {
    ArchiveLib l;
    l.read_new = ::archive_read_new;
    l.read_free = ::archive_read_free;
    l.support_filter_all = ::archive_read_support_filter_all;
    l.support_format_all = ::archive_read_support_format_all;
    l.next_header = ::archive_read_next_header;
    l.data_block = ::archive_read_data_block;
    l.data_skip = ::archive_read_data_skip;
    l.error_string = ::archive_error_string;
    l.entry_pathname = entryPathname;
    l.entry_filetype = ::archive_entry_filetype;
    l.entry_hardlink = entryHardlink;
    l.entry_symlink = entrySymlink;
    l.entry_perm = ::archive_entry_perm;
    l.open_path = openPath;
    return l;
  }();
  return &lib;
}

int CreateEntryFile(const std::filesystem::path& dst) {
  return util::sys::Open(dst, O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

int FinishEntryFile(int fd, long long size, unsigned mode) {
  if (::_chsize_s(fd, size) != 0) return -1;
  (void)mode;  // executables are told by their name here, not by a mode bit
  return 0;
}

int MakeHardLink(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return 0;
  errno = errnoOf(::GetLastError());
  return -1;
}

int MakeSymlink(const std::string& target, const std::filesystem::path& at) {
  std::error_code ec;
  std::filesystem::create_symlink(util::U8Path(target), at, ec);
  if (!ec) return 0;
  errno = ec.value() == ERROR_PRIVILEGE_NOT_HELD ? EPERM : EIO;
  return -1;
}

}  // namespace jre::detail
