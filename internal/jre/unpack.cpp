// Unpacking a Java archive into its runtime folder, with its top folder
// stripped, its file modes and links kept, and nothing written outside it.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "jre/jre_internal.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/strings.h"

namespace jre::detail {

namespace {

// libarchive is opened when an archive is first unpacked, not linked: it
// brings libxml2 and ICU along, which every start would otherwise load.
struct ArchiveLib {
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_support_filter_all) support_filter_all = nullptr;
  decltype(&::archive_read_support_format_all) support_format_all = nullptr;
  decltype(&::archive_read_open_filename) open_filename = nullptr;
  decltype(&::archive_read_next_header) next_header = nullptr;
  decltype(&::archive_read_data_block) data_block = nullptr;
  decltype(&::archive_read_data_skip) data_skip = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_entry_pathname) entry_pathname = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&::archive_entry_symlink) entry_symlink = nullptr;
  decltype(&::archive_entry_perm) entry_perm = nullptr;
};

util::Result<const ArchiveLib*> Lib() {
  static std::once_flag once;
  static ArchiveLib lib;
  static std::string failure;
  std::call_once(once, [] {
    void* h = ::dlopen(VELMORA_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = ::dlerror();
      failure = fmt::format("无法加载解压库 {}: {}", VELMORA_LIBARCHIVE_SONAME, why ? why : "未知错误");
      return;
    }
    // The library stays loaded for the life of the process.
    bool all = true;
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
    get(lib.open_filename, "archive_read_open_filename");
    get(lib.next_header, "archive_read_next_header");
    get(lib.data_block, "archive_read_data_block");
    get(lib.data_skip, "archive_read_data_skip");
    get(lib.error_string, "archive_error_string");
    get(lib.entry_pathname, "archive_entry_pathname");
    get(lib.entry_filetype, "archive_entry_filetype");
    get(lib.entry_hardlink, "archive_entry_hardlink");
    get(lib.entry_symlink, "archive_entry_symlink");
    get(lib.entry_perm, "archive_entry_perm");
  });
  if (!failure.empty()) return util::Error(failure);
  return &lib;
}

struct ArchiveCloser {
  const ArchiveLib* lib;
  void operator()(archive* a) const { lib->read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

util::Result<ArchivePtr> OpenArchive(const ArchiveLib& L, const fs::path& p) {
  ArchivePtr a(L.read_new(), ArchiveCloser{&L});
  if (!a) return util::Error("libarchive: out of memory");
  L.support_filter_all(a.get());
  L.support_format_all(a.get());
  if (L.open_filename(a.get(), p.c_str(), 64 * 1024) != ARCHIVE_OK) {
    const char* why = L.error_string(a.get());
    return util::Error(fmt::format("打开压缩包失败: {}", why ? why : p.string()));
  }
  return a;
}

std::string ErrText(const ArchiveLib& L, archive* a) {
  const char* s = L.error_string(a);
  return s ? s : "未知错误";
}

std::string DropDotSlash(std::string name) {
  while (util::StartsWith(name, "./")) name.erase(0, 2);
  return name;
}

// The common top folder ("jdk-21.0.5+11/"), or "" when the entries do not
// all lie under one.
std::string CommonPrefix(const std::vector<std::pair<std::string, bool>>& entries) {
  if (entries.empty()) return {};
  const std::string& first = entries.front().first;
  auto slash = first.find('/');
  if (slash == std::string::npos) return {};
  std::string prefix = first.substr(0, slash + 1);
  std::string bare = prefix.substr(0, prefix.size() - 1);
  for (auto& [name, isDir] : entries) {
    if (util::StartsWith(name, prefix)) continue;
    if (isDir && name == bare) continue;  // the top folder's own entry written without its slash
    return {};
  }
  return prefix;
}

// A link target that stays inside the unpacked tree when followed from the
// link's folder (`depth` folders below the target): relative, ".." only at its
// start and no more of them than the link has folders above it.
bool SafeLinkTarget(std::string_view link, int depth) {
  if (link.empty() || link.front() == '/') return false;
  int ups = 0;
  bool named = false;
  for (auto& part : util::Split(link, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (named) return false;
      if (++ups > depth) return false;
      continue;
    }
    if (part.find('\\') != std::string::npos) return false;
    named = true;
  }
  return true;
}

enum class DirResult { Ok, ThroughLink, Failed };

// Creates the folders of rel's parent under target one by one, refusing to
// pass through a symbolic link.
DirResult MakeParents(const fs::path& target, const std::vector<std::string>& parts, std::string& err) {
  fs::path cur = target;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    cur /= parts[i];
    struct stat st{};
    if (::lstat(cur.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return DirResult::ThroughLink;
      if (!S_ISDIR(st.st_mode)) {
        err = fmt::format("{}: 不是文件夹", cur.string());
        return DirResult::Failed;
      }
      continue;
    }
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
      err = fmt::format("{}: {}", cur.string(), util::ErrnoText(errno));
      return DirResult::Failed;
    }
  }
  return DirResult::Ok;
}

// Removes whatever non-folder sits at p (a repeated entry, an older link).
bool ClearSpot(const fs::path& p, std::string& err) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return true;
  if (S_ISDIR(st.st_mode)) {
    err = fmt::format("{}: 已有同名文件夹", p.string());
    return false;
  }
  if (::unlink(p.c_str()) != 0) {
    err = fmt::format("{}: {}", p.string(), util::ErrnoText(errno));
    return false;
  }
  return true;
}

util::Status WriteFileEntry(const ArchiveLib& L, archive* a, const fs::path& dst, mode_t mode) {
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return util::Error(fmt::format("{}: {}", dst.string(), util::ErrnoText(errno)));
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t written = 0;
  for (;;) {
    int r = L.data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return util::Error(fmt::format("{}: {}", dst.string(), ErrText(L, a)));
    if (offset > written) {
      // A sparse hole: extend the file.
      if (::lseek(out.fd, offset, SEEK_SET) < 0) return util::Error(fmt::format("{}: {}", dst.string(), util::ErrnoText(errno)));
      written = offset;
    }
    const char* p = static_cast<const char*>(buf);
    size_t left = size;
    while (left > 0) {
      ssize_t n = ::write(out.fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return util::Error(fmt::format("{}: {}", dst.string(), util::ErrnoText(errno)));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    written += static_cast<la_int64_t>(size);
  }
  if (::ftruncate(out.fd, written) != 0) return util::Error(fmt::format("{}: {}", dst.string(), util::ErrnoText(errno)));
  if (::fchmod(out.fd, mode & 0777) != 0) return util::Error(fmt::format("{}: {}", dst.string(), util::ErrnoText(errno)));
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return util::Error(fmt::format("{}: {}", dst.string(), util::ErrnoText(errno)));
  }
  out.fd = -1;
  return {};
}

}  // namespace

util::Result<UnpackStats> UnpackStrip(const fs::path& archivePath, const fs::path& target) {
  auto lib = Lib();
  if (!lib) return lib.error();
  const ArchiveLib& L = **lib;
  // First pass: the entry names, for the common top folder.
  std::vector<std::pair<std::string, bool>> names;
  {
    auto a = OpenArchive(L, archivePath);
    if (!a) return a.error();
    archive_entry* e = nullptr;
    for (;;) {
      int r = L.next_header(a->get(), &e);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return util::Error(ErrText(L, a->get()));
      const char* n = L.entry_pathname(e);
      names.emplace_back(DropDotSlash(n ? n : ""), L.entry_filetype(e) == AE_IFDIR);
      if (L.data_skip(a->get()) < ARCHIVE_WARN) return util::Error(ErrText(L, a->get()));
    }
  }
  const std::string prefix = CommonPrefix(names);
  auto strip = [&](const char* raw) -> std::string {
    std::string n = DropDotSlash(raw ? raw : "");
    if (!prefix.empty() && util::StartsWith(n, prefix)) n.erase(0, prefix.size());
    return n;
  };

  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return util::Error(fmt::format("{}: {}", target.string(), ec.message()));
  UnpackStats st;
  auto a = OpenArchive(L, archivePath);
  if (!a) return a.error();
  archive_entry* e = nullptr;
  for (;;) {
    int r = L.next_header(a->get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return util::Error(ErrText(L, a->get()));
    std::string name = strip(L.entry_pathname(e));
    auto type = L.entry_filetype(e);
    if (name.empty() || util::EndsWith(name, "/") || type == AE_IFDIR) continue;

    auto refuse = [&](const char* why) {
      util::Logf("[jre] 跳过压缩包条目 {}: {}", name, why);
      ++st.refused;
    };
    if (!util::IsSafeRelative(name) || name.find('\\') != std::string::npos) {
      refuse("路径不在目标文件夹内");
      continue;
    }
    fs::path dst = target / name;
    if (!util::LiesUnder(target, dst)) {
      refuse("路径不在目标文件夹内");
      continue;
    }
    std::vector<std::string> parts = util::Split(name, '/');
    std::string err;
    switch (MakeParents(target, parts, err)) {
      case DirResult::ThroughLink:
        refuse("路径经过符号链接");
        continue;
      case DirResult::Failed:
        return util::Error(err);
      case DirResult::Ok:
        break;
    }

    const char* hard = L.entry_hardlink(e);
    if (hard && *hard) {
      std::string src = strip(hard);
      if (!util::IsSafeRelative(src)) {
        refuse("硬链接指向目标文件夹之外");
        continue;
      }
      struct stat sst{};
      fs::path srcPath = target / src;
      if (::lstat(srcPath.c_str(), &sst) != 0 || !S_ISREG(sst.st_mode)) {
        refuse("硬链接的源文件不存在");
        continue;
      }
      if (!ClearSpot(dst, err)) return util::Error(err);
      if (::link(srcPath.c_str(), dst.c_str()) != 0)
        return util::Error(fmt::format("{}: {}", dst.string(), util::ErrnoText(errno)));
      ++st.links;
      continue;
    }

    if (type == AE_IFLNK) {
      const char* to = L.entry_symlink(e);
      std::string link = to ? to : "";
      if (!SafeLinkTarget(link, static_cast<int>(parts.size()) - 1)) {
        refuse("符号链接指向目标文件夹之外");
        continue;
      }
      if (!ClearSpot(dst, err)) return util::Error(err);
      if (::symlink(link.c_str(), dst.c_str()) != 0)
        return util::Error(fmt::format("{}: {}", dst.string(), util::ErrnoText(errno)));
      ++st.links;
      continue;
    }

    if (type != AE_IFREG) {
      refuse("不是普通文件");
      continue;
    }
    if (!ClearSpot(dst, err)) return util::Error(err);
    if (auto w = WriteFileEntry(L, a->get(), dst, L.entry_perm(e)); !w) return w.error();
    ++st.files;
  }
  return st;
}

util::Result<cfg::JavaRuntime> Finish(const fs::path& dir) {
  std::string exe = JavaExe(dir);
  if (exe.empty()) return util::Error("解压后找不到 bin/java，压缩包结构异常");
  auto rt = Inspect(dir.string(), exe);
  if (!rt) return util::Error("安装后无法读取 Java 版本");
  rt->source = "velmora";
  rt->detected = cfg::Time::Now();
  return *rt;
}

}  // namespace jre::detail
