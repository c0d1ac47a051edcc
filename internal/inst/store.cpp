// The instance store: records, folders, ids and the folder-size cache.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "inst/inst.h"
#include "inst/inst_json.h"
#include "inst/inst_private.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sys.h"

namespace inst {

namespace fs = std::filesystem;
using util::Error;
using util::Result;
using util::Status;

namespace {

// What no folder name of an instance may hold: besides the separators, the
// characters other systems refuse in a file name.
constexpr std::string_view kBadChars = "\\/:*?\"<>|";

fs::path instancesDir() { return util::U8Path(cfg::P().Data) / "instances"; }

// One entry of the folder-size cache.
struct sizeEntry {
  std::int64_t size = 0;
  std::chrono::steady_clock::time_point at;
  std::int64_t modSec = 0, modNsec = 0;
};

std::mutex gSizeMu;
std::atomic<std::uint64_t> gGeneration{0};
std::map<std::string, sizeEntry>& sizeCache() {
  static std::map<std::string, sizeEntry> m;
  return m;
}

constexpr auto kSizeTTL = std::chrono::seconds(300);

// Removes versions/<gameVersion> when no remaining record is made from it or
// is named after it.
void cleanupVersionDir(std::string_view id, std::string_view gameVersion) {
  std::string gv = util::Trim(gameVersion);
  // The same test the layout work prunes with: "." or ".." or a path would
  // turn this clean-up into the removal of the whole game directory or worse.
  if (gv.empty() || gv == id || !IsSafeDirName(gv)) return;
  for (const auto& m : List())
    if (m.gameVersion == gv || m.id == gv) return;
  RemoveVersionDirUnlessUsed(gv);
}

// The marks of VersionUse: game version -> holding thread -> count. The same
// lock covers a removal, so no mark is taken while its folder goes.
std::mutex gUseMu;
std::map<std::string, std::map<std::thread::id, int>>& versionUses() {
  static auto* m = new std::map<std::string, std::map<std::thread::id, int>>;
  return *m;
}

}  // namespace

VersionUse::VersionUse(std::string_view gameVersion) : game_(util::Trim(gameVersion)) {
  std::lock_guard lk(gUseMu);
  versionUses()[game_][std::this_thread::get_id()]++;
}

VersionUse::~VersionUse() {
  std::lock_guard lk(gUseMu);
  auto& uses = versionUses();
  auto it = uses.find(game_);
  if (it == uses.end()) return;
  auto th = it->second.find(std::this_thread::get_id());
  if (th != it->second.end() && --th->second <= 0) it->second.erase(th);
  if (it->second.empty()) uses.erase(it);
}

bool RemoveVersionDirUnlessUsed(std::string_view gameVersion) {
  std::string gv(gameVersion);
  if (!IsSafeDirName(gv)) return false;
  std::lock_guard lk(gUseMu);
  if (auto it = versionUses().find(gv); it != versionUses().end())
    for (const auto& [thread, count] : it->second)
      if (thread != std::this_thread::get_id() && count > 0) return false;
  fs::path dir = VersionsDir() / gv;
  if (!util::LExists(dir)) return false;
  std::error_code ec;
  fs::remove_all(dir, ec);
  return !ec;
}

bool IsSafeDirName(std::string_view name) { return util::IsPlainName(name, kBadChars); }

Status CheckID(std::string_view id) {
  if (!IsSafeDirName(id)) return Error(fmt::format("实例名不合法: {}", id));
  return {};
}

fs::path VersionsDir() { return util::U8Path(cfg::P().MC) / "versions"; }
fs::path VersionJSONPath(std::string_view id) { return VersionsDir() / util::U8Path(id) / util::U8Path(std::string(id) + ".json"); }
fs::path VersionJarPath(std::string_view id) { return VersionsDir() / util::U8Path(id) / util::U8Path(std::string(id) + ".jar"); }

std::vector<fs::path> VersionDirs() {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(VersionsDir(), ec);
  if (ec) return out;
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code dec;
    if (it->is_directory(dec)) out.push_back(it->path());
  }
  return out;
}

std::string Dir(std::string_view id) { return util::U8String(VersionsDir() / util::U8Path(id)); }

namespace detail {

fs::path metaPath(std::string_view id) { return instancesDir() / util::U8Path(std::string(id) + ".json"); }

Error fsError(std::string_view op, const fs::path& p, int err) {
  return Error(fmt::format("{} {}: {}", op, util::U8String(p), util::ErrnoText(err)));
}

Error fsError(std::string_view op, const fs::path& p, const std::error_code& ec) {
  return Error(fmt::format("{} {}: {}", op, util::U8String(p), ec.message()));
}

std::string trashStamp() { return util::NowLocal("%Y%m%d-%H%M%S"); }

Result<Meta> getMeta(std::string_view id) {
  std::string notFound = fmt::format("实例 {} 不存在", id);
  if (!IsSafeDirName(id)) return Error(notFound);
  auto data = util::ReadFile(metaPath(id));
  if (!data) return Error(notFound);
  auto j = util::ParseJSON(*data);
  if (!j) return j.error();
  Meta m;
  if (auto st = DecodeMeta(*j, m); !st) return st.error();
  // Every action turns the stored id into paths: it must be the file's own
  // name, which passed the same test as an id from a request.
  if (m.id != id) return Error(fmt::format("实例记录已损坏：{} 的 id 是 \"{}\"", id, m.id));
  m.totalSize = 0;
  return m;
}

std::int64_t dirSize(const fs::path& dir) {
  std::int64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) {
      // An entry that vanished or cannot be read: skip it and go on.
      ec.clear();
      continue;
    }
    util::sys::StatInfo st;
    if (util::sys::LStat(it->path(), &st) != 0) continue;
    if (!st.isDir) total += st.size;
  }
  return total;
}

std::int64_t dirSizeCached(const std::string& path) {
  util::sys::StatInfo st;
  if (util::sys::Stat(util::U8Path(path), &st) != 0) return 0;
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lk(gSizeMu);
    auto it = sizeCache().find(path);
    if (it != sizeCache().end() && now - it->second.at < kSizeTTL && it->second.modSec == st.mtimeSec &&
        it->second.modNsec == st.mtimeNsec)
      return it->second.size;
  }
  std::int64_t size = dirSize(util::U8Path(path));
  std::lock_guard lk(gSizeMu);
  sizeCache()[path] = sizeEntry{size, now, st.mtimeSec, st.mtimeNsec};
  return size;
}

}  // namespace detail

void invalidateSize(const std::string& path) {
  {
    std::lock_guard lk(gSizeMu);
    sizeCache().erase(path);
  }
  gGeneration.fetch_add(1);
}

std::uint64_t Generation() { return gGeneration.load(); }

std::vector<Meta> List() {
  std::vector<Meta> out;
  std::error_code ec;
  fs::directory_iterator it(instancesDir(), ec);
  if (ec) return out;
  std::vector<std::string> names;
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    if (it->is_directory(tec)) continue;
    std::string name = util::U8String(it->path().filename());
    if (util::EndsWith(name, ".json")) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto data = util::ReadFile(instancesDir() / util::U8Path(name));
    if (!data) continue;
    auto j = util::ParseJSON(*data);
    if (!j) continue;
    Meta m;
    if (!DecodeMeta(*j, m)) continue;
    // A record whose id could not stand as a folder name (edited by hand) is
    // left out like an id-less one: every user of the list turns ids into paths.
    if (!IsSafeDirName(m.id)) continue;
    m.totalSize = detail::dirSizeCached(Dir(m.id));
    out.push_back(std::move(m));
  }
  std::stable_sort(out.begin(), out.end(), [](const Meta& a, const Meta& b) {
    if (a.pinned != b.pinned) return a.pinned;
    return b.lastPlayed < a.lastPlayed;
  });
  return out;
}

Result<Meta> Get(std::string_view id) {
  auto m = detail::getMeta(id);
  if (!m) return m;
  m->totalSize = detail::dirSizeCached(Dir(id));
  return m;
}

Status Save(const Meta& meta) {
  if (auto st = CheckID(meta.id); !st) return st;
  fs::path dir = instancesDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return detail::fsError("mkdir", dir, ec);
  Meta copy = meta;
  copy.totalSize = 0;
  std::string data = util::Pretty(MetaJSON(copy));
  if (auto st = util::WriteFileAtomic(detail::metaPath(meta.id), data); !st) return st;
  invalidateSize(Dir(meta.id));
  return {};
}

Status Delete(std::string_view id) {
  if (auto st = CheckID(id); !st) return st;
  std::string gameVersion;
  if (auto m = detail::getMeta(id)) gameVersion = m->gameVersion;
  fs::path dir = util::U8Path(Dir(id));
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return detail::fsError("remove", dir, ec);
  fs::remove(detail::metaPath(id), ec);
  invalidateSize(util::U8String(dir));
  cleanupVersionDir(id, gameVersion);
  gGeneration.fetch_add(1);
  return {};
}

bool Exists(std::string_view id) {
  if (!IsSafeDirName(id)) return false;
  util::sys::StatInfo st;
  return util::sys::Stat(detail::metaPath(id), &st) == 0;
}

namespace {

// A code point Java can take in a class-path folder: no control character
// (C0, DEL, C1) and nothing outside the Basic Multilingual Plane (emoji,
// CJK extension characters such as U+20BB7), whose class-path entries Java
// fails to decode. A byte of broken UTF-8 counts as unusable too.
bool usableInID(util::CodePoint cp) {
  if (cp.value == 0xFFFD && cp.length == 1) return false;
  if (cp.value < 0x20 || (cp.value >= 0x7F && cp.value <= 0x9F)) return false;
  return cp.value <= 0xFFFF;
}

// A format character (Unicode category Cf) of the Basic Multilingual Plane:
// invisible marks such as the zero-width space and the direction overrides
// (U+202E shows "exe.txt" as "txt.exe"). In an id they make two folders that
// look alike, or a name that reads backwards. The planes above are already
// out of ids.
bool formatChar(char32_t c) {
  static constexpr struct {
    char32_t from, to;
  } kCf[] = {{0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F},
             {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x202A, 0x202E},
             {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}};
  for (const auto& r : kCf)
    if (c >= r.from && c <= r.to) return true;
  return false;
}

}  // namespace

bool LaunchableID(std::string_view id) {
  for (size_t i = 0; i < id.size();) {
    util::CodePoint cp = util::DecodeUTF8(id, i);
    if (!usableInID(cp)) return false;
    i += cp.length;
  }
  return true;
}

bool Gone(std::string_view id) {
  if (!IsSafeDirName(id)) return false;
  util::sys::StatInfo st;
  return util::sys::LStat(detail::metaPath(id), &st) != 0 && errno == ENOENT;
}

std::string SafeID(std::string_view name) {
  std::string kept;
  for (size_t i = 0; i < name.size();) {
    util::CodePoint cp = util::DecodeUTF8(name, i);
    if (usableInID(cp) && !formatChar(cp.value)) kept.append(name.substr(i, cp.length));
    i += cp.length;
  }
  std::string s = util::TrimUnicode(kept);
  for (char& c : s)
    if (kBadChars.find(c) != std::string_view::npos) c = '-';
  // Trimmed again after the cut: a blank at the 40th place would end the
  // folder name, which Windows drops and players cannot see.
  s = util::TrimUnicode(util::CutCodePoints(s, 40));
  // "." and ".." name the folder itself or its parent, never an instance.
  if (s.empty() || s == "." || s == "..") return "instance";
  return s;
}

std::string UniqueID(std::string_view name) {
  std::string base = SafeID(name);
  auto isFree = [](const std::string& c) {
    return !util::LExists(detail::metaPath(c)) && !util::LExists(VersionsDir() / c);
  };
  if (isFree(base)) return base;
  for (int n = 2; n < 200; ++n) {
    std::string c = fmt::format("{}-{}", base, n);
    if (isFree(c)) return c;
  }
  return fmt::format("{}-{}", base, static_cast<long long>(std::time(nullptr)));
}

}  // namespace inst
