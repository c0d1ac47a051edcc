// Unpacking a Java archive into its runtime folder, with its top folder
// stripped, its file modes and links kept, and nothing written outside it.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "jre/jre_internal.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/strings.h"

namespace jre::detail {

namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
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

util::Result<ArchivePtr> OpenArchive(const fs::path& p) {
  ArchivePtr a(archive_read_new());
  if (!a) return util::Error("libarchive: out of memory");
  archive_read_support_filter_all(a.get());
  archive_read_support_format_all(a.get());
  if (archive_read_open_filename(a.get(), p.c_str(), 64 * 1024) != ARCHIVE_OK)
    return util::Error(fmt::format("打开压缩包失败: {}", archive_error_string(a.get()) ? archive_error_string(a.get()) : p.string()));
  return a;
}

std::string ErrText(archive* a) {
  const char* s = archive_error_string(a);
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

util::Status WriteFileEntry(archive* a, const fs::path& dst, mode_t mode) {
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return util::Error(fmt::format("{}: {}", dst.string(), util::ErrnoText(errno)));
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t written = 0;
  for (;;) {
    int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return util::Error(fmt::format("{}: {}", dst.string(), ErrText(a)));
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
  // First pass: the entry names, for the common top folder.
  std::vector<std::pair<std::string, bool>> names;
  {
    auto a = OpenArchive(archivePath);
    if (!a) return a.error();
    archive_entry* e = nullptr;
    for (;;) {
      int r = archive_read_next_header(a->get(), &e);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return util::Error(ErrText(a->get()));
      const char* n = archive_entry_pathname(e);
      names.emplace_back(DropDotSlash(n ? n : ""), archive_entry_filetype(e) == AE_IFDIR);
      if (archive_read_data_skip(a->get()) < ARCHIVE_WARN) return util::Error(ErrText(a->get()));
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
  auto a = OpenArchive(archivePath);
  if (!a) return a.error();
  archive_entry* e = nullptr;
  for (;;) {
    int r = archive_read_next_header(a->get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return util::Error(ErrText(a->get()));
    std::string name = strip(archive_entry_pathname(e));
    auto type = archive_entry_filetype(e);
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

    const char* hard = archive_entry_hardlink(e);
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
      const char* to = archive_entry_symlink(e);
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
    if (auto w = WriteFileEntry(a->get(), dst, archive_entry_perm(e)); !w) return w.error();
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
