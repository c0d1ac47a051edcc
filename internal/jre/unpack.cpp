// Unpacking a Java archive into its runtime folder, with its top folder
// stripped, its file modes and links kept, and nothing written outside it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "jre/archive_lib.h"
#include "jre/jre_internal.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/sys.h"

namespace jre::detail {

namespace {

// Lets unique_ptr free the handle through the loaded library's own function. lib is a plain
// pointer, so the ArchiveLib must outlive each ArchivePtr.
struct ArchiveCloser {
  const ArchiveLib* lib;
  void operator()(archive* a) const { lib->read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// Closes the descriptor on the early error returns of WriteFileEntry. Code that closes it by hand
// must set fd to -1 afterwards.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The archive comes back placed before its first header. It is read forward only, which is why
// UnpackStrip opens it once per pass.
util::Result<ArchivePtr> OpenArchive(const ArchiveLib& L, const fs::path& p) {
  ArchivePtr a(L.read_new(), ArchiveCloser{&L});
  if (!a) return util::Error("libarchive: out of memory");
  L.support_filter_all(a.get());
  L.support_format_all(a.get());
  if (L.open_path(L, a.get(), p) != ARCHIVE_OK) {
    // The text belongs to the archive handle, so it is copied into the message before the handle
    // is freed on return.
    const char* why = L.error_string(a.get());
    return util::Error(fmt::format("打开压缩包失败: {}", why ? why : util::U8String(p)));
  }
  return a;
}

std::string ErrText(const ArchiveLib& L, archive* a) {
  const char* s = L.error_string(a);
  return s ? s : "未知错误";
}

// Some archives write ./jdk-21/bin/java for jdk-21/bin/java. Both must look alike before the
// common folder is searched for or stripped.
std::string DropDotSlash(std::string name) {
  while (util::StartsWith(name, "./")) name.erase(0, 2);
  return name;
}

// The common top folder ("jdk-21.0.5+11/"), or "" when the entries do not
// all lie under one.
std::string CommonPrefix(const std::vector<std::pair<std::string, bool>>& entries) {
  if (entries.empty()) return {};
  const std::string& first = entries.front().first;
  // The first entry proposes the folder and the rest must agree: jdk-21/bin/java proposes jdk-21/.
  // A first name without a slash means nothing is stripped.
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
      // A name before ".." could itself be a link to another folder, and then counting steps would
      // not tell where the path ends.
      if (named) return false;
      // For lib/server/x the depth is 2, so ../libjsig.so uses one step and passes. For bin/java
      // the depth is 1, so ../../x is refused at its second step.
      if (++ups > depth) return false;
      continue;
    }
    // Windows takes a backslash as a separator, which would hide further steps inside a single
    // part.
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
  // Stops before the last part, which is the entry itself. For bin/java only bin is made.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    cur /= util::U8Path(parts[i]);
    util::sys::StatInfo st;
    // LStat looks at the link itself and not at what it points to. An earlier entry of the same
    // archive may have made a link here, and a file written through it could land elsewhere.
    if (util::sys::LStat(cur, &st) == 0) {
      if (st.isLink) return DirResult::ThroughLink;
      if (!st.isDir) {
        err = fmt::format("{}: 不是文件夹", util::U8String(cur));
        return DirResult::Failed;
      }
      continue;
    }
    if (util::sys::Mkdir(cur, 0755) != 0 && errno != EEXIST) {
      err = fmt::format("{}: {}", util::U8String(cur), util::ErrnoText(errno));
      return DirResult::Failed;
    }
  }
  return DirResult::Ok;
}

// Removes whatever non-folder sits at p (a repeated entry, an older link).
bool ClearSpot(const fs::path& p, std::string& err) {
  util::sys::StatInfo st;
  if (util::sys::LStat(p, &st) != 0) return true;
  if (st.isDir) {
    err = fmt::format("{}: 已有同名文件夹", util::U8String(p));
    return false;
  }
  // Removing the old entry first means that the new file neither writes through an older link nor
  // changes another name of the same hard-linked file.
  if (util::sys::Unlink(p) != 0) {
    err = fmt::format("{}: {}", util::U8String(p), util::ErrnoText(errno));
    return false;
  }
  return true;
}

// Copies the current entry's data blocks into a new file. The archive must stand right after this
// entry's header, and on an error the partial file is left to the caller.
util::Status WriteFileEntry(const ArchiveLib& L, archive* a, const fs::path& dst, unsigned mode) {
  const std::string shown = util::U8String(dst);
  Fd out(CreateEntryFile(dst));
  if (out.fd < 0) return util::Error(fmt::format("{}: {}", shown, util::ErrnoText(errno)));
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t written = 0;
  for (;;) {
    int r = L.data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // libarchive's codes get lower as they get worse, so OK and a warning pass while a failed or
    // fatal read ends the copy.
    if (r < ARCHIVE_WARN) return util::Error(fmt::format("{}: {}", shown, ErrText(L, a)));
    if (offset > written) {
      // A sparse hole: extend the file.
      if (::lseek(out.fd, offset, SEEK_SET) < 0) return util::Error(fmt::format("{}: {}", shown, util::ErrnoText(errno)));
      written = offset;
    }
    const char* p = static_cast<const char*>(buf);
    size_t left = size;
    // write may take fewer bytes than asked, so the rest is offered again; an interrupted call is
    // simply repeated.
    while (left > 0) {
      auto n = ::write(out.fd, p, static_cast<unsigned>(left));
      if (n < 0) {
        if (errno == EINTR) continue;
        return util::Error(fmt::format("{}: {}", shown, util::ErrnoText(errno)));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    written += static_cast<la_int64_t>(size);
  }
  // written includes the holes, so it is the file's full length and not the number of bytes
  // copied.
  if (FinishEntryFile(out.fd, written, mode) != 0) return util::Error(fmt::format("{}: {}", shown, util::ErrnoText(errno)));
  // Closed by hand because a late write error may show only here, and the destructor could not
  // report it. fd becomes -1 either way, since the number may soon belong to another open file.
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return util::Error(fmt::format("{}: {}", shown, util::ErrnoText(errno)));
  }
  out.fd = -1;
  return {};
}

}  // namespace

// On an error the files already written stay in target; InstallZip removes the folder then. A
// refused entry is only counted and does not fail the unpacking.
util::Result<UnpackStats> UnpackStrip(const fs::path& archivePath, const fs::path& target) {
  auto lib = LoadArchiveLib();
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
  // Also used for hard link sources, which an archive names from its own top: jdk-21/lib/a becomes
  // lib/a, the place where that file was unpacked.
  auto strip = [&](const char* raw) -> std::string {
    std::string n = DropDotSlash(raw ? raw : "");
    if (!prefix.empty() && util::StartsWith(n, prefix)) n.erase(0, prefix.size());
    return n;
  };

  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return util::Error(fmt::format("{}: {}", util::U8String(target), ec.message()));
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
    // Folder entries are passed over because MakeParents makes a folder when a file needs it, so
    // an empty folder is not created. The top folder's own entry has an empty name after
    // stripping.
    if (name.empty() || util::EndsWith(name, "/") || type == AE_IFDIR) continue;

    // The entry's data may be left unread; the next call of next_header passes over it.
    auto refuse = [&](const char* why) {
      util::Logf("[jre] 跳过压缩包条目 {}: {}", name, why);
      ++st.refused;
    };
    if (!util::IsSafeRelative(name) || name.find('\\') != std::string::npos) {
      refuse("路径不在目标文件夹内");
      continue;
    }
    fs::path dst = target / util::U8Path(name);
    if (!util::LiesUnder(target, dst)) {
      refuse("路径不在目标文件夹内");
      continue;
    }
    // A regular file the system will not let be written, where that is
    // skipped rather than fatal.
    const bool skippable = type == AE_IFREG && SkipsBlockedFiles();
    auto block = [&](const std::string& why) {
      util::Logf("[jre] 无法写入压缩包条目 {}: {}", name, why);
      ++st.blocked;
    };
    std::vector<std::string> parts = util::Split(name, '/');
    std::string err;
    // A continue inside this switch belongs to the loop and goes on to the next archive entry.
    switch (MakeParents(target, parts, err)) {
      case DirResult::ThroughLink:
        refuse("路径经过符号链接");
        continue;
      case DirResult::Failed:
        if (skippable) {
          block(err);
          continue;
        }
        return util::Error(err);
      case DirResult::Ok:
        break;
    }

    // Tested before the type, because a tar hard link can be reported as a regular file and would
    // otherwise be written out as one without its contents.
    const char* hard = L.entry_hardlink(e);
    if (hard && *hard) {
      std::string src = strip(hard);
      if (!util::IsSafeRelative(src)) {
        refuse("硬链接指向目标文件夹之外");
        continue;
      }
      util::sys::StatInfo sst;
      fs::path srcPath = target / util::U8Path(src);
      // The source must already have been unpacked, so it has to come earlier in the archive.
      // LStat also turns away a source that is itself a symbolic link.
      if (util::sys::LStat(srcPath, &sst) != 0 || !sst.isRegular) {
        refuse("硬链接的源文件不存在");
        continue;
      }
      if (!ClearSpot(dst, err)) return util::Error(err);
      if (MakeHardLink(srcPath, dst) != 0)
        return util::Error(fmt::format("{}: {}", util::U8String(dst), util::ErrnoText(errno)));
      ++st.links;
      continue;
    }

    if (type == AE_IFLNK) {
      const char* to = L.entry_symlink(e);
      std::string link = to ? to : "";
      // The last part is the link's own name: lib/server/x has three parts and a depth of 2. The
      // target is not stripped, since it is relative to the link's folder.
      if (!SafeLinkTarget(link, static_cast<int>(parts.size()) - 1)) {
        refuse("符号链接指向目标文件夹之外");
        continue;
      }
      if (!ClearSpot(dst, err)) return util::Error(err);
      if (MakeSymlink(link, dst) != 0)
        return util::Error(fmt::format("{}: {}", util::U8String(dst), util::ErrnoText(errno)));
      ++st.links;
      continue;
    }

    // What is left are devices, pipes and the like, which a runtime folder has no use for.
    if (type != AE_IFREG) {
      refuse("不是普通文件");
      continue;
    }
    if (!ClearSpot(dst, err)) {
      if (skippable) {
        block(err);
        continue;
      }
      return util::Error(err);
    }
    if (auto w = WriteFileEntry(L, a->get(), dst, L.entry_perm(e)); !w) {
      if (!skippable) return w.error();
      (void)util::sys::Unlink(dst);  // no half-written file left behind
      block(w.error().text());
      continue;
    }
    ++st.files;
  }
  return st;
}

// Inspect leaves source and detected to its caller, and they are filled in here. An executable
// that gives no version counts as a failed install, after which InstallZip removes the folder.
util::Result<cfg::JavaRuntime> Finish(const fs::path& dir) {
  std::string exe = JavaExe(dir);
  if (exe.empty()) return util::Error(MissingJavaText());
  auto rt = Inspect(util::U8String(dir), exe);
  if (!rt) return util::Error("安装后无法读取 Java 版本");
  rt->source = "velmora";
  rt->detected = cfg::Time::Now();
  return *rt;
}

}  // namespace jre::detail
