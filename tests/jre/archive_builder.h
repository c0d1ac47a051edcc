#pragma once
// Builds small .tar.gz archives for the unpacking and install tests.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace jretest {

struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink } kind = File;
  std::string name;
  std::string data;  // file contents, or the link's target
  unsigned mode = 0644;
};

inline Entry F(std::string name, std::string data, unsigned mode = 0644) {
  return {Entry::File, std::move(name), std::move(data), mode};
}
inline Entry D(std::string name) { return {Entry::Dir, std::move(name), "", 0755}; }
inline Entry L(std::string name, std::string target) { return {Entry::Symlink, std::move(name), std::move(target), 0777}; }
inline Entry H(std::string name, std::string target) { return {Entry::Hardlink, std::move(name), std::move(target), 0644}; }

inline void BuildTarGz(const std::filesystem::path& out, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  for (auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(en, AE_IFDIR);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.data.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.data.c_str());
        break;
    }
    archive_entry_set_perm(en, e.mode);
    archive_write_header(a, en);
    if (e.kind == Entry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

inline std::string Sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

// A minimal Java home under `top`: a release file and a bin/java script that
// answers -version.
inline std::vector<Entry> JdkEntries(const std::string& top, const std::string& version) {
  return {
      D(top + "/"),
      D(top + "/bin/"),
      F(top + "/bin/java", "#!/bin/sh\necho 'openjdk version \"" + version + "\"' >&2\n", 0755),
      F(top + "/release", "IMPLEMENTOR=\"Eclipse Adoptium\"\nJAVA_VERSION=\"" + version + "\"\nOS_ARCH=\"x86_64\"\n"),
      F(top + "/lib/libjvm.so", std::string(4096, 'j')),
  };
}

}  // namespace jretest
