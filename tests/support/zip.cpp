/*
 * Builds zip archives with libzip; ZipBytes() has WriteZip() fill a temporary file and reads it
 * back.
 */
#include "support/zip.h"

#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testsupport {

bool WriteZip(const std::filesystem::path& path, const ZipEntries& entries) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& [name, data] : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it as late as zip_close(), so
    // entries must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      // The archive takes over a source when the add succeeds; after a failure it still has to be
      // freed here.
      zip_source_free(src);
      zip_discard(z);
      return false;
    }
  }
  if (zip_close(z) != 0) {
    // A failed zip_close() leaves the archive allocated.
    zip_discard(z);
    return false;
  }
  return true;
}

std::string ZipBytes(const ZipEntries& entries) {
  std::string path = (std::filesystem::temp_directory_path() / "velmora-zip-XXXXXX").string();
  int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  ::close(fd);
  std::string out;
  if (WriteZip(path, entries)) {
    std::ifstream in(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return out;
}

}  // namespace testsupport
