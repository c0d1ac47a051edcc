#include "util/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "util/digest.h"
#include "util/strings.h"
#include "util/sys.h"

namespace util {

std::string ErrnoText(int e) { return std::strerror(e); }

std::string ErrnoCause(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return "没有权限";
    case ENOENT:
      return "文件或文件夹不存在";
    case ENOTDIR:
      return "路径中有一段不是文件夹";
    case EISDIR:
      return "这是一个文件夹";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "磁盘已满";
    case EROFS:
      return "磁盘是只读的";
    case EEXIST:
      return "已经存在";
    case ENAMETOOLONG:
      return "路径太长";
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
      return "文件正被其他程序占用";
    case EXDEV:
      return "不能跨磁盘直接移动";
    case EMFILE:
    case ENFILE:
      return "同时打开的文件太多";
    case EIO:
      return "磁盘读写出错";
    default:
      return fmt::format("系统错误 {}", e);
  }
}

fs::path U8Path(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string U8String(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string U8Generic(const fs::path& p) {
  std::u8string s = p.generic_u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

bool HasSize(const fs::path& p, std::int64_t size) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return false;
  auto n = fs::file_size(p, ec);
  return !ec && static_cast<std::int64_t>(n) == size;
}

Status PlaceFile(const fs::path& folder, std::string_view name, std::string_view data, unsigned mode) {
  if (!IsPlainName(name)) return Error("文件名不合法");
  fs::path path = folder / U8Path(name);
  if (HasSize(path, static_cast<std::int64_t>(data.size()))) return {};
  if (auto st = WriteFileAtomic(path, data, mode); !st) return st;
  sys::Chmod(path, mode);
  return {};
}

namespace {

// One read or write call moves at most 1 GiB: the C runtime of Windows
// counts in unsigned int, and no file here is read in larger pieces anyway.
unsigned ioSize(size_t n) { return n > (size_t{1} << 30) ? 1u << 30 : static_cast<unsigned>(n); }

}  // namespace

Result<std::string> ReadFile(const fs::path& p) {
  int fd = sys::Open(p, O_RDONLY);
  if (fd < 0) return Error(fmt::format("open {}: {}", U8String(p), ErrnoText(errno)));
  // The size is only a hint (files under /proc say 0, files may grow): read
  // in blocks until the end.
  sys::StatInfo st;
  size_t hint = sys::Fstat(fd, &st) == 0 && st.size > 0 ? static_cast<size_t>(st.size) : 0;
  std::string data;
  data.resize(hint + 1 > 64 * 1024 ? hint + 1 : 64 * 1024);
  size_t have = 0;
  for (;;) {
    if (have == data.size()) data.resize(data.size() * 2);
    auto n = ::read(fd, data.data() + have, ioSize(data.size() - have));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Error(fmt::format("read {}: {}", U8String(p), ErrnoText(e)));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(have);
  return data;
}

static Status writeAll(int fd, std::string_view data, const fs::path& p) {
  const char* b = data.data();
  size_t left = data.size();
  while (left > 0) {
    auto n = ::write(fd, b, ioSize(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(fmt::format("write {}: {}", U8String(p), ErrnoText(errno)));
    }
    b += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

Status WriteFile(const fs::path& p, std::string_view data, unsigned mode) {
  int fd = sys::Open(p, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return Error(fmt::format("open {}: {}", U8String(p), ErrnoText(errno)));
  auto st = writeAll(fd, data, p);
  if (::close(fd) != 0 && st.ok()) return Error(fmt::format("close {}: {}", U8String(p), ErrnoText(errno)));
  return st;
}

fs::path TempNameFor(const fs::path& p) {
  static std::atomic<unsigned long> counter{0};
  // The random part keeps the names of two processes apart that were given
  // the same id one after the other (a crash, then a new start). Seeded from
  // the system's source: std::random_device may be a fixed sequence on some
  // C runtimes.
  thread_local std::mt19937_64 rng{[] {
    std::uint64_t seed = 0;
    RandomBytes(&seed, sizeof seed);
    return seed;
  }()};
  fs::path tmp = p;
  tmp += fmt::format(".tmp-{}-{}-{:x}", sys::Pid(), counter.fetch_add(1), rng() & 0xffffff);
  return tmp;
}

bool IsTempName(std::string_view name) {
  auto at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = name.substr(at + 5);
  // <pid>-<n>-<hex>
  int dashes = 0;
  bool digitBefore = false;
  for (char c : rest) {
    if (c == '-') {
      if (!digitBefore) return false;
      ++dashes;
      digitBefore = false;
    } else if (std::isxdigit(static_cast<unsigned char>(c)) && (dashes == 2 || std::isdigit(static_cast<unsigned char>(c)))) {
      digitBefore = true;
    } else {
      return false;
    }
  }
  return dashes == 2 && digitBefore;
}

Status WriteFileAtomic(const fs::path& p, std::string_view data, unsigned mode) {
  fs::path tmp = TempNameFor(p);
  int fd = sys::Open(tmp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) return Error(fmt::format("open {}: {}", U8String(tmp), ErrnoText(errno)));
  auto st = writeAll(fd, data, tmp);
  if (st.ok() && sys::Sync(fd) != 0) st = Error(fmt::format("sync {}: {}", U8String(tmp), ErrnoText(errno)));
  if (::close(fd) != 0 && st.ok()) st = Error(fmt::format("close {}: {}", U8String(tmp), ErrnoText(errno)));
  if (st.ok() && sys::Rename(tmp, p) != 0)
    st = Error(fmt::format("rename {} {}: {}", U8String(tmp), U8String(p), ErrnoText(errno)));
  if (!st.ok()) sys::Unlink(tmp);
  return st;
}

bool IsPlainName(std::string_view name, std::string_view extra) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0' || extra.find(c) != std::string_view::npos) return false;
  return !SystemRefusesName(name);
}

bool LExists(const fs::path& p) {
  sys::StatInfo st;
  return sys::LStat(p, &st) == 0;
}

bool IsSafeRelative(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.front() == '\\') return false;
  if (rel.size() >= 2 && rel[1] == ':') return false;  // drive letters
  size_t start = 0;
  while (start <= rel.size()) {
    size_t pos = rel.find_first_of("/\\", start);
    std::string_view part = rel.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    if (SystemRefusesName(part)) return false;
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return true;
}

bool LiesUnder(const fs::path& base, const fs::path& target) {
  auto b = base.lexically_normal();
  auto t = target.lexically_normal();
  auto rel = t.lexically_relative(b);
  if (rel.empty()) return false;
  if (rel == ".") return true;
  auto first = *rel.begin();
  return first != ".." && !rel.is_absolute();
}

std::optional<fs::path> ResolveInside(const fs::path& base, const fs::path& target) {
  std::error_code ec;
  fs::path b = fs::canonical(base, ec);
  if (ec) return std::nullopt;
  fs::path t = fs::canonical(target, ec);
  if (ec || !LiesUnder(b, t)) return std::nullopt;
  return t;
}

Status MoveToTrash(const fs::path& src, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", U8String(dir), ec.message()));
  std::string stamp = NowLocal("%Y%m%d-%H%M%S");
  std::string name = U8String(src.filename());
  int err = EEXIST;
  for (int attempt = 1; attempt < 1000; ++attempt) {
    fs::path dst =
        dir / U8Path(attempt == 1 ? fmt::format("{}_{}", stamp, name) : fmt::format("{}-{}_{}", stamp, attempt, name));
    if (RenameNoReplace(src, dst) == 0) return {};
    err = errno;
    if (err != EEXIST) return Error(fmt::format("rename {} {}: {}", U8String(src), U8String(dst), ErrnoText(err)));
  }
  return Error(fmt::format("rename {} {}: {}", U8String(src), U8String(dir / U8Path(name)), ErrnoText(err)));
}

Status MoveReplacing(const fs::path& from, const fs::path& to) {
  if (sys::Rename(from, to) == 0) return {};
  if (errno != EXDEV) return Error(fmt::format("rename {} {}: {}", U8String(from), U8String(to), ErrnoText(errno)));
  fs::path tmp = TempNameFor(to);
  std::error_code ec;
  fs::copy_file(from, tmp, fs::copy_options::none, ec);
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) {
    sys::Unlink(tmp);
    return Error(fmt::format("copy {} {}: {}", U8String(from), U8String(to), ec.message()));
  }
  sys::Unlink(from);
  return {};
}

Result<fs::path> JoinUnder(const fs::path& base, std::string_view rel) {
  if (!IsSafeRelative(rel)) return Error(fmt::format("不安全的路径: {}", rel));
  fs::path out = base / U8Path(rel);
  if (!LiesUnder(base, out)) return Error(fmt::format("不安全的路径: {}", rel));
  return out;
}

}  // namespace util
