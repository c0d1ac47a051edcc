// The instance store: records, folders, ids and the folder-size cache.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "inst/inst.h"
#include "inst/inst_json.h"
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

// The per-instance locks: one recursive mutex per id while anyone holds or
// waits for it (std::map keeps its nodes in place, so the mutex stays put
// while the entry lives).
struct lockEntry {
  std::recursive_mutex mu;
  int users = 0;
};
std::mutex gLocksMu;
std::map<std::string, lockEntry, std::less<>>& instanceLocks() {
  static auto* m = new std::map<std::string, lockEntry, std::less<>>;
  return *m;
}

}  // namespace

InstanceLock::InstanceLock(std::string_view id) : id_(id) {
  lockEntry* e;
  {
    std::lock_guard lk(gLocksMu);
    e = &instanceLocks()[id_];
    e->users++;
  }
  e->mu.lock();
  entry_ = e;
}

InstanceLock::~InstanceLock() {
  auto* e = static_cast<lockEntry*>(entry_);
  e->mu.unlock();
  std::lock_guard lk(gLocksMu);
  if (--e->users == 0) instanceLocks().erase(id_);
}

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
  util::RemoveAll(dir, ec);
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

// The bytes of a record file. A record is a few hundred bytes and the list
// reads a thousand of them on the first screen: one read into a small
// buffer, where a general reader asks for the size and starts every file
// with a large buffer. A read that leaves the buffer short is the end of a
// regular file.
std::optional<std::string> readRecord(const fs::path& p) {
  int fd = util::sys::Open(p, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string data(4096, '\0');
  size_t have = 0;
  for (;;) {
    auto n = ::read(fd, data.data() + have, static_cast<unsigned>(data.size() - have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    have += static_cast<size_t>(n);
    if (n == 0 || have < data.size()) break;
    data.resize(data.size() * 2);
  }
  ::close(fd);
  data.resize(have);
  return data;
}

// The key of a record object that does not decode, and what is wrong with it.
std::string badField(const util::json& j) {
  const util::ojson keys = MetaJSON(Meta{});
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    const std::string& key = it.key();
    const util::json* v = util::Find(j, key);
    if (!v) continue;
    Meta probe;
    if (DecodeMeta(util::json{{key, *v}}, probe)) continue;
    if (key == "created" || key == "lastPlayed") return fmt::format("{} 不是有效的时间", key);
    return fmt::format("字段 {} 的类型不对", key);
  }
  return "有字段无法读取";
}

// Reads a record as the launcher writes it (one flat object of the record's
// own keys, each once, each of its own type) straight into a Meta, without
// a tree. Anything else (another spelling of a key, a null, a number of
// another kind, a time that does not read) stops it, and the general
// decoding, which knows every leniency and names every damage, reads the
// file instead.
class plainRecord : public nlohmann::json_sax<util::json> {
 public:
  explicit plainRecord(Meta& m) : m_(m) {}

  bool null() override { return false; }
  bool boolean(bool v) override {
    if (field_ != kPinned) return false;
    m_.pinned = v;
    return true;
  }
  bool number_integer(number_integer_t v) override { return integer(v); }
  bool number_unsigned(number_unsigned_t v) override {
    return v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()) &&
           integer(static_cast<std::int64_t>(v));
  }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& v) override {
    if (field_ == kCreated || field_ == kLastPlayed) {
      auto t = cfg::Time::ParseRFC3339(v);
      if (!t) return false;
      (field_ == kCreated ? m_.created : m_.lastPlayed) = *t;
      return true;
    }
    std::string* to = text(field_);
    if (!to) return false;
    *to = std::move(v);
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return depth_++ == 0; }
  bool key(string_t& k) override {
    for (int i = 0; i < static_cast<int>(std::size(kKeys)); ++i) {
      if (k != kKeys[i]) continue;
      if (seen_ & (1u << i)) return false;
      seen_ |= 1u << i;
      field_ = i;
      return true;
    }
    return false;
  }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The keys in the record's order.
  static constexpr std::string_view kKeys[] = {
      "id",       "name",     "gameVersion", "loader",  "loaderVersion", "edition",   "bedrockFamily",
      "icon",     "pinned",   "javaMode",    "javaPath", "memoryMB",     "jvmArgs",   "width",
      "height",   "extraArgs", "accountID",  "created", "lastPlayed",    "playSeconds", "totalSize"};
  static constexpr int kPinned = 8, kCreated = 17, kLastPlayed = 18;

  std::string* text(int f) {
    switch (f) {
      case 0: return &m_.id;
      case 1: return &m_.name;
      case 2: return &m_.gameVersion;
      case 3: return &m_.loader;
      case 4: return &m_.loaderVersion;
      case 5: return &m_.edition;
      case 6: return &m_.bedrockFamily;
      case 7: return &m_.icon;
      case 9: return &m_.javaMode;
      case 10: return &m_.javaPath;
      case 12: return &m_.jvmArgs;
      case 15: return &m_.extraArgs;
      case 16: return &m_.accountID;
      default: return nullptr;
    }
  }
  bool integer(std::int64_t v) {
    auto small = [v](int& to) {
      if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
      to = static_cast<int>(v);
      return true;
    };
    switch (field_) {
      case 11: return small(m_.memoryMB);
      case 13: return small(m_.width);
      case 14: return small(m_.height);
      case 19: return m_.playSeconds = v, true;
      case 20: return m_.totalSize = v, true;
      default: return false;
    }
  }

  Meta& m_;
  int depth_ = 0;
  int field_ = -1;
  std::uint32_t seen_ = 0;
};

// Why the bytes of record file <id>.json cannot be used as a record; the
// decoded record in m when they can.
std::optional<std::string> damageOf(std::string_view id, const std::string& data, Meta& m) {
  if (util::Trim(data).empty()) return std::string("记录文件是空的");
  {
    Meta plain;
    plainRecord pick(plain);
    if (util::json::sax_parse(data, &pick) && !plain.id.empty() && plain.id == id) {
      m = std::move(plain);
      return std::nullopt;
    }
  }
  auto j = util::ParseJSON(data);
  if (!j) return std::string("记录文件不完整，不是有效的 JSON，可能是写入时被中断");
  if (!j->is_object()) return std::string("记录文件里不是一个实例记录");
  if (!DecodeMeta(*j, m)) return badField(*j);
  // Every action turns the stored id into paths: it must be the file's own
  // name, which passed the same test as an id from a request.
  if (m.id.empty()) return std::string("记录里没有 id");
  if (m.id != id) return fmt::format("记录里的 id 是 \"{}\"，与文件名不符", m.id);
  return std::nullopt;
}

std::string damagedText(std::string_view id, const std::string& reason) {
  return fmt::format("实例 {} 的记录已损坏（{}），请在实例列表里重建或删除它", id, reason);
}

Result<Meta> getMeta(std::string_view id) {
  std::string notFound = fmt::format("实例 {} 不存在", id);
  if (!IsSafeDirName(id)) return Error(notFound);
  auto data = readRecord(metaPath(id));
  if (!data) return Error(notFound);
  Meta m;
  if (auto why = damageOf(id, *data, m)) return Error(damagedText(id, *why));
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

namespace {

// Damages already written to the log: file name, size and modification time.
std::mutex gLoggedMu;
std::set<std::string>& loggedDamage() {
  static auto* s = new std::set<std::string>;
  return *s;
}

void logDamage(const fs::path& file, const DamagedRecord& d) {
  util::sys::StatInfo st;
  if (util::sys::Stat(file, &st) != 0) return;
  std::string key = fmt::format("{}|{}|{}.{}", d.id, st.size, st.mtimeSec, st.mtimeNsec);
  {
    std::lock_guard lk(gLoggedMu);
    if (!loggedDamage().insert(key).second) return;
  }
  util::Logf("[inst] 实例记录已损坏: {}（{}），实例文件夹 {}{}", util::U8String(file), d.reason, d.folder,
             d.folderExists ? "" : "（不存在）");
}

// Every record file: the sound ones decoded into ok, the damaged ones into bad.
void scanRecords(std::vector<Meta>* ok, std::vector<DamagedRecord>* bad) {
  // Both folders once: each asks for the current folders, a copy of them.
  const fs::path records = instancesDir(), versions = VersionsDir();
  std::error_code ec;
  fs::directory_iterator it(records, ec);
  if (ec) return;
  std::vector<std::string> names;
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    if (it->is_directory(tec)) continue;
    std::string name = util::U8String(it->path().filename());
    if (util::EndsWith(name, ".json")) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  if (ok) ok->reserve(names.size());
  for (const auto& name : names) {
    std::string id = name.substr(0, name.size() - 5);
    // A file name that could not be an id is no instance of ours.
    if (!IsSafeDirName(id)) continue;
    fs::path file = records / util::U8Path(name);
    auto data = detail::readRecord(file);
    if (!data) continue;  // gone meanwhile, or unreadable like a folder
    Meta m;
    if (auto why = detail::damageOf(id, *data, m)) {
      DamagedRecord d;
      d.id = id;
      d.folder = Dir(id);
      d.folderExists = util::LExists(util::U8Path(d.folder));
      d.reason = *why;
      logDamage(file, d);
      if (bad) bad->push_back(std::move(d));
      continue;
    }
    if (!ok) continue;
    m.totalSize = detail::dirSizeCached(util::U8String(versions / util::U8Path(m.id)));  // Dir(m.id)
    ok->push_back(std::move(m));
  }
}

}  // namespace

std::vector<DamagedRecord> ListDamaged() {
  std::vector<DamagedRecord> out;
  scanRecords(nullptr, &out);
  return out;
}

std::optional<std::string> Damage(std::string_view id) {
  if (!IsSafeDirName(id)) return std::nullopt;
  auto data = detail::readRecord(detail::metaPath(id));
  if (!data) return std::nullopt;
  Meta m;
  return detail::damageOf(id, *data, m);
}

Meta Salvage(std::string_view id) {
  Meta m;
  if (auto data = detail::readRecord(detail::metaPath(id)); data && IsSafeDirName(id)) {
    if (auto j = util::ParseJSON(*data); j && j->is_object()) {
      DecodeMetaLoose(*j, m);
    } else {
      // A file cut short: the record is written one key to a line, so the
      // complete lines before the cut still make an object.
      std::vector<std::string> lines = util::Split(util::ReplaceAll(*data, "\r\n", "\n"), '\n');
      for (size_t keep = lines.size(); keep-- > 1;) {
        std::string text;
        for (size_t i = 0; i < keep; ++i) text += lines[i] + "\n";
        text = util::Trim(text);
        if (!text.empty() && text.back() == ',') text.pop_back();
        auto part = util::ParseJSON(text + "}");
        if (part && part->is_object()) {
          DecodeMetaLoose(*part, m);
          break;
        }
      }
    }
  }
  m.id = std::string(id);
  m.totalSize = 0;
  return m;
}

Status SetDamagedAside(std::string_view id) {
  if (auto st = CheckID(id); !st) return st;
  InstanceLock held(id);
  fs::path from = detail::metaPath(id);
  fs::path to = from;
  to += ".damaged-" + detail::trashStamp();
  if (util::sys::Rename(from, to) != 0) return detail::fsError("rename", from, errno);
  gGeneration.fetch_add(1);
  return {};
}

std::vector<Meta> List() {
  std::vector<Meta> found;
  scanRecords(&found, nullptr);
  // Sorted by place, then each record moved once: a record is some
  // hundred bytes, and a sort moves each of a thousand many times.
  std::vector<Meta*> order;
  order.reserve(found.size());
  for (auto& m : found) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(), [](const Meta* a, const Meta* b) {
    if (a->pinned != b->pinned) return a->pinned;
    return b->lastPlayed < a->lastPlayed;
  });
  std::vector<Meta> out;
  out.reserve(found.size());
  for (Meta* m : order) out.push_back(std::move(*m));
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
  InstanceLock held(meta.id);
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

Result<Meta> Update(std::string_view id, const std::function<void(Meta&)>& change) {
  InstanceLock held(id);
  auto m = detail::getMeta(id);
  if (!m) return m;
  change(*m);
  m->id = std::string(id);
  if (auto st = Save(*m); !st) return st.error();
  m->totalSize = detail::dirSizeCached(Dir(id));
  return m;
}

Status Delete(std::string_view id) {
  if (auto st = CheckID(id); !st) return st;
  InstanceLock held(id);
  std::string gameVersion;
  if (auto m = detail::getMeta(id)) gameVersion = m->gameVersion;
  fs::path dir = util::U8Path(Dir(id));
  std::error_code ec;
  util::RemoveAll(dir, ec);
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

std::string UniqueID(std::string_view name, const std::function<bool(const std::string&)>& reserved) {
  std::string base = SafeID(name);
  auto isFree = [&reserved](const std::string& c) {
    return !util::LExists(detail::metaPath(c)) && !util::LExists(VersionsDir() / c) && !(reserved && reserved(c));
  };
  if (isFree(base)) return base;
  for (int n = 2; n < 200; ++n) {
    std::string c = fmt::format("{}-{}", base, n);
    if (isFree(c)) return c;
  }
  return fmt::format("{}-{}", base, static_cast<long long>(std::time(nullptr)));
}

}  // namespace inst
