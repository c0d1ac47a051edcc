// Resource files inside an instance folder: mods, packs and world saves.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>
#include <zip.h>

#include "inst/inst.h"
#include "inst/inst_private.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/sys.h"

namespace inst {

namespace fs = std::filesystem;
using util::Error;
using util::Result;
using util::Status;

namespace {

struct Kind {
  std::string_view kind;
  std::string_view folder;
  std::string_view ext;
};

// The order matters: it is the order in which a file name is looked for.
constexpr std::array<Kind, 4> kKinds{{
    {"mod", "mods", ".jar"},
    {"resourcepack", "resourcepacks", ".zip"},
    {"shaderpack", "shaderpacks", ".zip"},
    {"datapack", "datapacks", ".zip"},
}};

constexpr std::string_view kDisabled = ".disabled";
constexpr size_t kFabricCap = 64 * 1024;
constexpr size_t kTomlCap = 128 * 1024;

bool isDir(const fs::path& p) {
  util::sys::StatInfo st;
  return util::sys::Stat(p, &st) == 0 && st.isDir;
}

fs::path trashDir() { return util::U8Path(cfg::P().Data) / "backup" / "trash"; }

Error renameError(const fs::path& from, const fs::path& to, int err) {
  return Error(fmt::format("rename {} {}: {}", util::U8String(from), util::U8String(to), util::ErrnoText(err)));
}

// A refused toggle in the player's words; the system's own text goes to the
// log, where it helps, and not into the page, where it would be English.
Error toggleError(const fs::path& from, const fs::path& to, int err, bool enabling) {
  util::Logf("[inst] rename {} {}: {}", util::U8String(from), util::U8String(to), util::ErrnoText(err));
  std::string fromName = util::U8String(from.filename()), toName = util::U8String(to.filename());
  const char* act = enabling ? "启用" : "停用";
  switch (err) {
    case EEXIST:
    case ENOTEMPTY:
      return Error(fmt::format("已有同名文件 {}，无法{} {}", toName, act, fromName));
    case ENOENT:
      return Error(fmt::format("找不到资源文件 {}", fromName));
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case EROFS:
      return Error(fmt::format("无法{} {}：文件正被占用或没有写入权限", act, fromName));
    default:
      return Error(fmt::format("无法{} {}：重命名失败", act, fromName));
  }
}

// A copy of the file at src under a temporary name beside target (the form
// util::TempNameFor gives, so an interrupted copy is swept at start).
Result<fs::path> stageCopy(const std::string& src, const fs::path& target) {
  fs::path staged = util::TempNameFor(target);
  std::error_code ec;
  fs::copy_file(util::U8Path(src), staged, fs::copy_options::none, ec);
  if (ec) {
    util::sys::Unlink(staged);
    return Error(fmt::format("copy {}: {}", src, ec.message()));
  }
  return staged;
}

// Names of the entries of a folder in byte order; errno of a failed open.
std::vector<std::string> readNames(const fs::path& dir, int* err = nullptr) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (err) *err = ec.value();
    return names;
  }
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(util::U8String(it->path().filename()));
  }
  std::sort(names.begin(), names.end());
  if (err) *err = 0;
  return names;
}

// --- mod metadata out of a jar -----------------------------------------------

// Reads at most cap bytes of one entry; false when it is missing or will not open.
bool readEntry(zip_t* z, const char* name, size_t cap, std::string& out) {
  zip_int64_t idx = zip_name_locate(z, name, 0);
  if (idx < 0) return false;
  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(idx), 0);
  if (!f) return false;
  out.assign(cap, '\0');
  size_t got = 0;
  while (got < cap) {
    zip_int64_t n = zip_fread(f, out.data() + got, cap - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  zip_fclose(f);
  out.resize(got);
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The first capture of (?m)^\s*<key>\s*=\s*"([^"]+)" in text. The pattern has
// no real choice points (every repetition is followed by a character it cannot
// take), so a scan from each line start finds the same leftmost match without
// a backtracking engine whose depth grows with the input.
std::string firstCapture(std::string_view text, std::string_view key) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t i = start;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (text.substr(i, key.size()) == key) {
      i += key.size();
      while (i < text.size() && isSpace(text[i])) ++i;
      if (i < text.size() && text[i] == '=') {
        ++i;
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i < text.size() && text[i] == '"') {
          size_t close = text.find('"', i + 1);
          // No closing quote anywhere after this point: no later start can match either.
          if (close == std::string_view::npos) return "";
          if (close > i + 1) return std::string(text.substr(i + 1, close - i - 1));
        }
      }
    }
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return "";
}

struct ModMeta {
  std::string id, version, title;
};

struct ZipCloser {
  zip_t* z;
  ~ZipCloser() {
    if (z) zip_discard(z);
  }
};

ModMeta readModMeta(const fs::path& path) {
  ModMeta out;
  int err = 0;
  zip_t* z = zip_open(util::U8String(path).c_str(), ZIP_RDONLY, &err);
  if (!z) return out;
  ZipCloser closer{z};
  std::string data;
  if (readEntry(z, "fabric.mod.json", kFabricCap, data)) {
    auto j = util::ParseJSON(data);
    if (j && (j->is_object() || j->is_null())) {
      ModMeta m;
      try {
        util::Get(*j, "id", m.id);
        util::Get(*j, "version", m.version);
        util::Get(*j, "name", m.title);
        return m;
      } catch (const util::JsonTypeError&) {
        // Not a usable description: the TOML files may still tell.
      }
    }
  }
  for (const char* toml : {"META-INF/mods.toml", "META-INF/neoforge.mods.toml"}) {
    if (!readEntry(z, toml, kTomlCap, data)) continue;
    out.id = firstCapture(data, "modId");
    out.version = firstCapture(data, "version");
    out.title = firstCapture(data, "displayName");
    return out;
  }
  return out;
}

// --- names ----------------------------------------------------------------------

std::string trimRight(std::string s, std::string_view chars) {
  auto e = s.find_last_not_of(chars);
  s.erase(e == std::string::npos ? 0 : e + 1);
  return s;
}

// A file name that can only ever name one file inside the kind's folder.
std::string safeFileName(std::string_view name) {
  std::string s = util::ReplaceAll(util::Trim(name), "\\", "/");
  s = trimRight(std::move(s), "/");
  if (auto slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);
  for (char& c : s)
    if (c == '\0' || std::string_view(":*?\"<>|").find(c) != std::string_view::npos) c = '_';
  s = trimRight(std::move(s), " .");
  if (s.empty() || s == "." || s == "..") return "resource";
  std::string base = s, ext;
  if (auto dot = s.rfind('.'); dot != std::string::npos) {
    std::string e = s.substr(dot);
    if (e.size() <= 12 && e.find_first_of(" \t") == std::string::npos) {
      ext = e;
      base = s.substr(0, dot);
    }
  }
  base = trimRight(std::move(base), " .");
  if (base.empty()) base = "resource";
  return util::CutCodePoints(base, 100) + ext;
}

const Kind* kindFolder(std::string_view kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return &k;
  return &kKinds[0];
}

Result<fs::path> findResource(std::string_view id, std::string_view file) {
  if (!util::IsPlainName(file)) return Error("非法文件名");
  if (auto st = CheckID(id); !st) return st.error();
  fs::path dir = util::U8Path(Dir(id));
  // A planted link that leads out of its folder counts as missing: nothing
  // outside the instance is ever renamed or moved from here.
  Error missing(fmt::format("找不到资源文件 {}", file));
  for (const auto& k : kKinds) {
    fs::path folder = dir / util::U8Path(k.folder);
    fs::path p = folder / util::U8Path(file);
    if (!util::LExists(p)) continue;
    if (!util::ResolveInside(folder, p)) return missing;
    return p;
  }
  fs::path save = dir / "saves" / util::U8Path(file);
  if (isDir(save) && util::ResolveInside(dir / "saves", save)) return save;
  return missing;
}

Result<std::string> writeResource(std::string_view id, std::string_view kind, std::string_view name,
                                  const std::string* data, const std::string* src) {
  if (auto st = CheckID(id); !st) return st.error();
  fs::path folder = util::U8Path(Dir(id)) / util::U8Path(kindFolder(kind)->folder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return detail::fsError("mkdir", folder, ec);
  std::string fname = safeFileName(name);
  fs::path target = folder / util::U8Path(fname);
  fs::path staged;
  if (src) {
    auto c = stageCopy(*src, target);
    if (!c) return c.error();
    staged = *c;
  }
  // A file of the same name is never overwritten: it goes to the trash.
  if (util::LExists(target)) {
    if (auto st = util::MoveToTrash(target, trashDir() / util::U8Path(id)); !st) {
      if (!staged.empty()) util::sys::Unlink(staged);
      return st.error();
    }
  }
  Status st;
  if (!staged.empty()) {
    if (util::sys::Rename(staged, target) != 0) {
      st = renameError(staged, target, errno);
      util::sys::Unlink(staged);
    }
  } else {
    st = util::WriteFileAtomic(target, *data);
  }
  invalidateSize(Dir(id));
  if (!st) return st.error();
  return fname;
}

}  // namespace

std::vector<Resource> ListResources(std::string_view id) {
  std::vector<Resource> out;
  if (!IsSafeDirName(id)) return out;
  fs::path dir = util::U8Path(Dir(id));
  for (const auto& k : kKinds) {
    fs::path folder = dir / util::U8Path(k.folder);
    for (const auto& fname : readNames(folder)) {
      fs::path p = folder / util::U8Path(fname);
      if (isDir(p)) continue;
      Resource r;
      std::string base = fname;
      if (util::EndsWith(util::ToLower(fname), kDisabled)) {
        r.enabled = false;
        base = fname.substr(0, fname.size() - kDisabled.size());
      }
      if (!util::EndsWith(util::ToLower(base), k.ext)) continue;
      util::sys::StatInfo st;
      if (util::sys::Stat(p, &st) != 0 && util::sys::LStat(p, &st) != 0) continue;
      r.file = fname;
      r.name = util::EndsWith(base, k.ext) ? base.substr(0, base.size() - k.ext.size()) : base;
      r.kind = std::string(k.kind);
      r.size = st.size;
      r.modTime = st.mtimeSec;
      if (k.kind == "mod") {
        auto m = readModMeta(p);
        r.modID = std::move(m.id);
        r.version = std::move(m.version);
        r.title = std::move(m.title);
      }
      out.push_back(std::move(r));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Resource& a, const Resource& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return util::ToLower(a.name) < util::ToLower(b.name);
  });
  fs::path saves = dir / "saves";
  for (const auto& fname : readNames(saves)) {
    fs::path p = saves / util::U8Path(fname);
    util::sys::StatInfo st;
    if (util::sys::Stat(p, &st) != 0 || !st.isDir) continue;
    if (!util::LExists(p / "level.dat")) continue;
    Resource r;
    r.file = fname;
    r.name = fname;
    r.kind = "save";
    r.enabled = true;
    r.size = detail::dirSize(p);
    r.modTime = st.mtimeSec;
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::string> ToggleResource(std::string_view id, std::string_view file) {
  auto found = findResource(id, file);
  if (!found) return found.error();
  const fs::path& p = *found;
  if (isDir(p)) return Error("存档是目录，不支持启用/停用");
  std::string s = util::U8String(p);
  bool enabling = util::EndsWith(util::ToLower(s), kDisabled);
  fs::path to = enabling ? util::U8Path(s.substr(0, s.size() - kDisabled.size()))
                         : util::U8Path(s + std::string(kDisabled));
  // Turning a.jar.disabled on beside an existing a.jar must not destroy a.jar.
  if (util::RenameNoReplace(p, to) != 0) return toggleError(p, to, errno, enabling);
  invalidateSize(Dir(id));
  return util::U8String(to.filename());
}

Status DeleteResource(std::string_view id, std::string_view file) {
  auto found = findResource(id, file);
  if (!found) return found.error();
  if (auto st = util::MoveToTrash(*found, trashDir() / std::string(id)); !st) return st;
  invalidateSize(Dir(id));
  return {};
}

Result<std::string> ReplaceResource(std::string_view id, std::string_view file, const std::string& src,
                                    bool keepName) {
  auto found = findResource(id, file);
  if (!found) return found.error();
  if (isDir(*found)) return Error("存档是目录，不支持替换");
  fs::path target = *found;
  if (!keepName) {
    std::string srcName = util::U8String(util::U8Path(src).filename());
    if (!util::IsPlainName(srcName)) return Error("非法文件名");
    target = found->parent_path() / util::U8Path(srcName);
  }
  // The new bytes land beside the target first, so a failed copy changes
  // nothing; then every file the new one displaces goes to the trash.
  auto staged = stageCopy(src, target);
  if (!staged) return staged.error();
  fs::path trash = trashDir() / util::U8Path(id);
  Status st;
  if (target != *found && util::LExists(target)) st = util::MoveToTrash(target, trash);
  if (st) st = util::MoveToTrash(*found, trash);
  if (st && util::sys::Rename(*staged, target) != 0) st = renameError(*staged, target, errno);
  if (!st) {
    util::sys::Unlink(*staged);
    invalidateSize(Dir(id));
    return st.error();
  }
  invalidateSize(Dir(id));
  return util::U8String(target.filename());
}

Result<std::string> WriteResource(std::string_view id, std::string_view kind, std::string_view name,
                                  std::string_view data) {
  std::string bytes(data);
  return writeResource(id, kind, name, &bytes, nullptr);
}

Result<std::string> WriteResourceFile(std::string_view id, std::string_view kind, std::string_view name,
                                      const std::string& src) {
  return writeResource(id, kind, name, nullptr, &src);
}

std::string SafeFileName(std::string_view name) { return safeFileName(name); }

std::string_view KindFolder(std::string_view kind) { return kindFolder(kind)->folder; }

namespace {

// The entries of an instance's mods folder; none when it has no such folder.
Result<std::vector<std::string>> modsEntries(std::string_view id) {
  if (auto st = CheckID(id); !st) return st.error();
  fs::path mods = util::U8Path(Dir(id)) / "mods";
  int err = 0;
  auto names = readNames(mods, &err);
  if (err == ENOENT) return std::vector<std::string>{};
  if (err != 0) return detail::fsError("open", mods, err);
  return names;
}

}  // namespace

ModsOutcome DisableMods(std::string_view id) {
  ModsOutcome out;
  auto names = modsEntries(id);
  if (!names) {
    out.error = names.error();
    return out;
  }
  fs::path mods = util::U8Path(Dir(id)) / "mods";
  for (const auto& name : *names) {
    fs::path p = mods / util::U8Path(name);
    if (isDir(p) || !util::EndsWith(util::ToLower(name), ".jar")) continue;
    fs::path to = mods / util::U8Path(name + std::string(kDisabled));
    // An older disabled copy of the same name goes to the trash: disabling
    // never replaces a file.
    int rc = util::RenameNoReplace(p, to);
    if (rc != 0 && errno == EEXIST) {
      if (auto st = util::MoveToTrash(to, trashDir() / util::U8Path(id)); !st) {
        out.error = st.error();
        break;
      }
      rc = util::RenameNoReplace(p, to);
    }
    if (rc != 0) {
      out.error = renameError(p, to, errno);
      break;
    }
    ++out.count;
  }
  if (out.count > 0) invalidateSize(Dir(id));
  return out;
}

ModsOutcome ClearMods(std::string_view id) {
  ModsOutcome out;
  auto names = modsEntries(id);
  if (!names) {
    out.error = names.error();
    return out;
  }
  fs::path mods = util::U8Path(Dir(id)) / "mods";
  std::string base = fmt::format("{}-mods-{}", id, detail::trashStamp());
  fs::path dest;
  for (const auto& name : *names) {
    fs::path p = mods / util::U8Path(name);
    if (isDir(p)) continue;
    if (dest.empty()) {
      std::error_code ec;
      fs::create_directories(trashDir(), ec);
      if (ec) {
        out.error = detail::fsError("mkdir", trashDir(), ec);
        return out;
      }
      // A folder of its own, also when a clear of the same second made one.
      for (int attempt = 1;; ++attempt) {
        fs::path d = trashDir() / util::U8Path(attempt == 1 ? base : fmt::format("{}-{}", base, attempt));
        if (util::sys::Mkdir(d, 0755) == 0) {
          dest = d;
          break;
        }
        if (errno != EEXIST || attempt >= 1000) {
          out.error = detail::fsError("mkdir", d, errno);
          return out;
        }
      }
    }
    fs::path to = dest / util::U8Path(name);
    if (util::sys::Rename(p, to) != 0) {
      out.error = renameError(p, to, errno);
      break;
    }
    ++out.count;
  }
  if (out.count > 0) invalidateSize(Dir(id));
  return out;
}

}  // namespace inst
