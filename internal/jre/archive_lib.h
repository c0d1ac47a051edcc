#pragma once
// libarchive as the unpacker reaches it, and the few file calls of an
// unpacked entry that differ between systems.
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>

#include "util/result.h"

namespace jre::detail {

struct ArchiveLib {
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_support_filter_all) support_filter_all = nullptr;
  decltype(&::archive_read_support_format_all) support_format_all = nullptr;
  decltype(&::archive_read_next_header) next_header = nullptr;
  decltype(&::archive_read_data_block) data_block = nullptr;
  decltype(&::archive_read_data_skip) data_skip = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  // The entry's names: as the C locale has them on Linux, UTF-8 on Windows
  // (there valid until the same accessor's next call on the thread).
  decltype(&::archive_entry_pathname) entry_pathname = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&::archive_entry_symlink) entry_symlink = nullptr;
  decltype(&::archive_entry_perm) entry_perm = nullptr;
  // Opens the archive file by its path (UTF-16 on Windows); ARCHIVE_OK or not.
  int (*open_path)(const ArchiveLib& lib, archive* a, const std::filesystem::path& p) = nullptr;
};

// The library, loaded on first use on Linux, linked in on Windows; the error
// names what could not be loaded.
util::Result<const ArchiveLib*> LoadArchiveLib();

// A new file for an entry's bytes, never through a link where the system
// has them: a descriptor, or -1 with errno set.
int CreateEntryFile(const std::filesystem::path& dst);
// Gives an unpacked file its size and mode; 0, or -1 with errno set.
int FinishEntryFile(int fd, long long size, unsigned mode);
// A hard link and a symbolic link; 0, or -1 with errno set.
int MakeHardLink(const std::filesystem::path& from, const std::filesystem::path& to);
int MakeSymlink(const std::string& target, const std::filesystem::path& at);

}  // namespace jre::detail
