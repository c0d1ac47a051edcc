// Linux: libarchive opened when an archive is first unpacked, not linked: it
// brings libxml2 and ICU along, which every start would otherwise load.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <type_traits>

#include <fmt/format.h>

#include "jre/archive_lib.h"

namespace jre::detail {

namespace {

// Filled by LoadArchiveLib with the rest and read only by openPath. It sits outside ArchiveLib
// because the table offers callers open_path, whose path type suits both systems, instead of the
// raw opener.
decltype(&::archive_read_open_filename) gOpenFilename = nullptr;

int openPath(const ArchiveLib&, archive* a, const std::filesystem::path& p) {
  // The last argument is the block size libarchive reads the file with, 64 KiB.
  return gOpenFilename(a, p.c_str(), 64 * 1024);
}

}  // namespace

// The first call does the loading and later calls get its outcome, a failure included: call_once
// counts the lambda's early return as done, so a failed load is not tried again in this process.
util::Result<const ArchiveLib*> LoadArchiveLib() {
  static std::once_flag once;
  static ArchiveLib lib;
  static std::string failure;
  std::call_once(once, [] {
    // RTLD_NOW resolves the library's symbols here, so an unusable library fails now with a
    // message instead of halfway through an archive. RTLD_LOCAL keeps its symbols out of the
    // lookups of libraries loaded later.
    void* h = ::dlopen(VELMORA_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = ::dlerror();
      failure = fmt::format("无法加载解压库 {}: {}", VELMORA_LIBARCHIVE_SONAME, why ? why : "未知错误");
      return;
    }
    // The library stays loaded for the life of the process.
    bool all = true;
    // Takes the pointer type from the field it fills, so each dlsym result is cast to the
    // signature the header declares. Only the first missing name goes into the error.
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
      if (!fn && all) {
        all = false;
        failure = fmt::format("解压库 {} 缺少 {}", VELMORA_LIBARCHIVE_SONAME, name);
      }
    };
    get(lib.read_new, "archive_read_new");
    get(lib.read_free, "archive_read_free");
    get(lib.support_filter_all, "archive_read_support_filter_all");
    get(lib.support_format_all, "archive_read_support_format_all");
    get(gOpenFilename, "archive_read_open_filename");
    get(lib.next_header, "archive_read_next_header");
    get(lib.data_block, "archive_read_data_block");
    get(lib.data_skip, "archive_read_data_skip");
    get(lib.error_string, "archive_error_string");
    get(lib.entry_pathname, "archive_entry_pathname");
    get(lib.entry_filetype, "archive_entry_filetype");
    get(lib.entry_hardlink, "archive_entry_hardlink");
    get(lib.entry_symlink, "archive_entry_symlink");
    get(lib.entry_perm, "archive_entry_perm");
    lib.open_path = openPath;
  });
  // An empty failure text is what marks success, so each failing path above has to set it.
  if (!failure.empty()) return util::Error(failure);
  return &lib;
}

int CreateEntryFile(const std::filesystem::path& dst) {
  // O_NOFOLLOW makes the open fail when dst itself is a symbolic link. The file stays private to
  // its owner (0600) until FinishEntryFile sets the entry's mode.
  return ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int FinishEntryFile(int fd, long long size, unsigned mode) {
  // Sets the exact length even when the last bytes written end before it, as with a sparse entry
  // that closes with a hole; the gap reads as zeros.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return -1;
  // The mask keeps the permission bits and drops setuid, setgid and sticky, so 04755 becomes 0755.
  // Unlike the mode given to open, fchmod is not narrowed by the umask.
  return ::fchmod(fd, mode & 0777);
}

int MakeHardLink(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::link(from.c_str(), to.c_str());
}

int MakeSymlink(const std::string& target, const std::filesystem::path& at) {
  // The target is stored as text and not looked up, so a link can be made before the file it names
  // exists.
  return ::symlink(target.c_str(), at.c_str());
}

}  // namespace jre::detail
