/*
 * Settles which folders the launcher uses, loads, repairs and saves config.json inside them, and
 * maps game version ids to a Java major. The folder triple is computed once by InitPaths and
 * cached behind gPathsMu; ConfigPath, EnsureDirs, Save and RemoveStaleTemps read it on every call,
 * so OverridePaths redirects all of them. Load decodes the file over a default record, turns
 * secrets back to clear text and then repairs the values, while Save works on a JSON copy,
 * protects the secrets there and replaces the file by a rename under gSaveMu. The Java functions
 * share no state: they try one naming scheme after another until one fits.
 */
#include "cfg/cfg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "cfg/cfg_internal.h"
#include "cfg/cfg_json.h"
#include "util/desktop.h"
#include "util/digest.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/log.h"
#include "util/proc.h"
#include "util/strings.h"
#include "util/sys.h"

namespace cfg {

namespace fs = std::filesystem;
using util::Error;
using util::Status;

namespace detail {

// Creates missing parents by recursion, then the folder itself. An existing folder is success
// whatever its mode; an existing non-folder is an error. Folders already made stay when a deeper
// one fails.
Status MkdirAll(const std::string& dir, unsigned mode) {
  if (dir.empty()) return Error("无法创建文件夹：路径是空的");
  util::sys::StatInfo st;
  if (util::sys::Stat(util::U8Path(dir), &st) == 0) {
    if (st.isDir) return {};
    return Error(fmt::format("无法创建文件夹（同名的文件已经存在）：{}", dir));
  }
  std::string clean = CleanPath(dir);
  std::string parent = DirOf(clean);
  // The recursion ends at ".", "/" or a path that is its own parent; without the last test a root
  // of another form would recurse forever.
  if (parent != clean && parent != "." && parent != "/") {
    auto st2 = MkdirAll(parent, mode);
    if (!st2) return st2;
  }
  if (util::sys::Mkdir(util::U8Path(dir), mode) != 0) {
    // errno is copied at once, because the Stat and the logging below may overwrite it.
    int e = errno;
    // Another thread or process may have created the folder since the first Stat; that counts as
    // success.
    if (e == EEXIST && util::sys::Stat(util::U8Path(dir), &st) == 0 && st.isDir) return {};
    util::Logf("创建文件夹失败 mkdir {}: {}", dir, util::ErrnoText(e));
    return Error(fmt::format("无法创建文件夹（{}）：{}", util::ErrnoCause(e), dir));
  }
  return {};
}

std::string RoamingBase() { return util::RoamingBase(); }

std::string RoamingDir() { return util::U8String(util::U8Path(RoamingBase()) / "VelMoraLauncher"); }
std::string DirsPointerPath() { return util::U8String(util::U8Path(RoamingDir()) / "velmora-dirs.json"); }
std::string SecretKeyPath() { return util::U8String(util::U8Path(RoamingDir()) / "secret.key"); }
// Goes through InitPaths, which locks gPathsMu, so it must not be called with that mutex held. The
// pointer file and key paths depend on RoamingBase alone, which lets InitPaths read the pointer
// file while it holds the lock.
std::string ConfigPath() { return util::U8String(util::U8Path(InitPaths().Data) / "config.json"); }

// Creates and opens a new file named prefix, six random characters, suffix. The caller owns the
// returned descriptor and the file; *path holds the last name tried, also on failure, and a
// negative result leaves the reason in errno.
int CreateUnique(const std::string& dir, std::string_view prefix, std::string_view suffix, std::string* path) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char r[6];
    util::RandomBytes(r, sizeof r);
    std::string name(prefix);
    for (unsigned char c : r) name += kChars[c % 62];
    name += suffix;
    *path = util::U8String(util::U8Path(dir) / util::U8Path(name));
    // O_EXCL makes the open fail on an existing name, so no other file is opened or cut short.
    // Only EEXIST is worth another name; any other error returns at once.
    int fd = util::sys::Open(util::U8Path(*path), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Tests by really creating, closing and deleting a file rather than by reading permission bits. As
// a side effect the folder is created if it was missing, and a probe that cannot be deleted counts
// as not writable.
bool DirWritable(const std::string& dir) {
  if (!MkdirAll(dir, 0755)) return false;
  std::string probe;
  int fd = CreateUnique(dir, ".velmora-w-", "", &probe);
  if (fd < 0) return false;
  bool ok = ::close(fd) == 0;
  if (util::sys::Unlink(util::U8Path(probe)) != 0) ok = false;
  return ok;
}

static Paths tripleIn(const std::string& base) {
  return {base, util::U8String(util::U8Path(base) / ".minecraft"), util::U8String(util::U8Path(base) / "VELMORA")};
}

// Prefers the folder of the executable, with symbolic links resolved, so that the data sits beside
// the real program. An unknown, unresolvable or unwritable location falls back to RoamingBase.
Paths DefaultPathsFor(const std::optional<std::string>& exe) {
  if (exe && !exe->empty()) {
    std::error_code ec;
    fs::path real = fs::canonical(util::U8Path(*exe), ec);
    if (!ec) {
      std::string dir = util::U8String(real.parent_path());
      if (DirWritable(dir)) return tripleIn(dir);
    }
  }
  return tripleIn(RoamingBase());
}

// A missing, unparsable or undecodable pointer file all read as nullopt, so a damaged one leaves
// the default folders in force instead of stopping the start.
std::optional<DirsSettings> ReadDirsPointer() {
  auto text = util::ReadFile(util::U8Path(DirsPointerPath()));
  if (!text) return std::nullopt;
  auto j = util::ParseFolded(*text);
  if (!j) return std::nullopt;
  DirsSettings d;
  if (!DecodeOver(*j, d)) return std::nullopt;
  return d;
}

// The two values apply independently: an empty one keeps the default. GameRoot is derived from mc
// here, as in OverridePaths, so the two never disagree.
void ApplyDirsOverride(Paths& p) {
  auto d = ReadDirsPointer();
  if (!d) return;
  if (!d->mc.empty()) {
    p.MC = d->mc;
    p.GameRoot = DirOf(d->mc);
  }
  if (!d->data.empty()) p.Data = d->data;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The folder triple

namespace {
// Guards the three variables below. It is not recursive: code holding it must not call exePath or
// InitPaths.
std::mutex gPathsMu;
bool gPathsDone = false;
Paths gPaths;
// The outer optional says whether a test has set a value; the inner one is that value, where
// nullopt stands for an executable path that cannot be found.
std::optional<std::optional<std::string>> gExeForTest;

std::optional<std::string> exePath() {
  {
    std::lock_guard lock(gPathsMu);
    if (gExeForTest) return *gExeForTest;
  }
  auto exe = util::ExecutablePath();
  return exe ? std::optional<std::string>(*exe) : std::nullopt;
}
}  // namespace

void detail::SetExePathForTest(std::optional<std::optional<std::string>> exe) {
  std::lock_guard lock(gPathsMu);
  gExeForTest = std::move(exe);
}

Paths InitPaths() {
  {
    // Every route asks for the folders: once they are known, no look at
    // the executable's path.
    std::lock_guard lock(gPathsMu);
    if (gPathsDone) return gPaths;
  }
  // Called between the two locked sections because exePath takes gPathsMu itself.
  auto exe = exePath();
  std::lock_guard lock(gPathsMu);
  // Checked again, since another thread may have computed the triple or OverridePaths may have set
  // one while the lock was free. The result is stored only here, so a set triple is not
  // overwritten by the defaults.
  if (!gPathsDone) {
    Paths p = detail::DefaultPathsFor(exe);
    detail::ApplyDirsOverride(p);
    gPaths = p;
    gPathsDone = true;
  }
  return gPaths;
}

void detail::ResetPathsForTest() {
  std::lock_guard lock(gPathsMu);
  gPathsDone = false;
  gPaths = {};
}

Paths DefaultPaths() { return detail::DefaultPathsFor(exePath()); }

// Changes only the triple in memory: it creates no folder, and a later start finds the choice only
// if WriteDirsPointer has stored it.
void OverridePaths(const std::string& mc, const std::string& data) {
  Paths p{detail::DirOf(mc), mc, data};
  std::lock_guard lock(gPathsMu);
  gPaths = std::move(p);
  gPathsDone = true;
}

Status EnsureDirs() {
  Paths p = P();
  fs::path mc = util::U8Path(p.MC), data = util::U8Path(p.Data);
  const fs::path dirs[] = {mc,
                           data,
                           data / "instances",
                           data / "runtime",
                           data / "cache",
                           data / "cache" / "icons",
                           data / "cache" / "resources",
                           data / "logs",
                           data / "backup",
                           mc / "versions",
                           mc / "assets",
                           mc / "libraries"};
  // MkdirAll accepts folders that exist, so this can run before each save. A failure part way
  // leaves the folders already made in place.
  for (const auto& d : dirs) {
    auto st = detail::MkdirAll(util::U8String(d), 0755);
    if (!st) return st;
  }
  return {};
}

Status WriteDirsPointer(const std::string& mc, const std::string& data) {
  std::string path = detail::DirsPointerPath();
  if (util::Trim(mc).empty() && util::Trim(data).empty()) {
    // A pointer file that is already gone is the wanted state, so ENOENT is not an error.
    if (util::sys::Unlink(util::U8Path(path)) != 0 && errno != ENOENT)
      return Error(fmt::format("remove {}: {}", path, util::ErrnoText(errno)));
    return {};
  }
  // EnsureDirs covers only the game and data folders, so the pointer file's own folder is made
  // here.
  auto st = detail::MkdirAll(detail::RoamingDir(), 0755);
  if (!st) return st;
  util::ojson j;
  j["mc"] = mc;
  j["data"] = data;
  // A temporary name unique to this write, renamed over the pointer file.
  return util::WriteFileAtomic(util::U8Path(path), util::Pretty(j), 0644);
}

// ---------------------------------------------------------------------------
// Configuration

Config Default() { return Config{}; }

int detail::ClampRange(int v, int lo, int hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// Brings each checked field into the range or word set the rest can rely on. The order matters:
// later steps read values that earlier ones have settled.
void Repair(Config& c) {
  using detail::ClampRange;
  if (c.game.memoryMB <= 0) c.game.memoryMB = 4096;
  if (c.network.downloadThread <= 0) c.network.downloadThread = 8;
  if (c.appearance.mode != "light" && c.appearance.mode != "dark") c.appearance.mode = "dark";
  if (c.appearance.accent.empty()) c.appearance.accent = "#f2a8ad";
  auto& bg = c.appearance.background;
  if (bg.kind.empty()) bg.kind = "gradient";
  if (bg.kind != "api" && bg.kind != "local" && bg.kind != "gradient" && bg.kind != "wallpaper") bg.kind = "gradient";
  bg.dim = ClampRange(bg.dim, 0, 80);
  bg.blur = ClampRange(bg.blur, 0, 24);
  // Zero or less means unset and becomes 88 before the clamp; the clamp alone would make it 20. So
  // 0 gives 88, 5 gives 20 and 150 gives 100.
  if (bg.panel <= 0) bg.panel = 88;
  bg.panel = ClampRange(bg.panel, 20, 100);
  bg.panelBlur = ClampRange(bg.panelBlur, 0, 40);
  if (bg.apiMinutes < 0) bg.apiMinutes = 0;
  if (c.java.downloadSource.empty()) c.java.downloadSource = "tuna";
  // An unknown or empty closeAction is derived from the older boolean; the next statement then
  // rewrites the boolean from closeAction. Swapping the two would lose the boolean before it is
  // used.
  if (c.closeAction != "ask" && c.closeAction != "tray" && c.closeAction != "exit")
    c.closeAction = c.closeToTray ? "tray" : "ask";
  c.closeToTray = c.closeAction == "tray";
  // Runs after the mode check, so an unknown mode, which has just become "dark", also follows a
  // "light" theme.
  if (c.theme == "light" && c.appearance.mode == "dark") c.appearance.mode = "light";
  if (!c.instanceRoot.empty() && c.dirs.mc.empty()) c.dirs.mc = c.instanceRoot;
  c.network.proxy = NormalizeProxy(c.network.proxy);
}

namespace {

// Accepts host:port only, with a port from 1 to 65535. Splitting at the last colon lets
// "[::1]:8080" give the host "[::1]" and port 8080, while an IPv6 address without brackets fails
// on its colons. The limit of five port characters also keeps n small enough not to overflow.
bool hostPort(std::string_view s) {
  auto colon = s.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= s.size() || s.size() - colon - 1 > 5) return false;
  std::string_view host = s.substr(0, colon), port = s.substr(colon + 1);
  long n = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + (ch - '0');
  }
  if (n < 1 || n > 65535) return false;
  // The first character outside the hex, colon and dot set must be the closing bracket at the very
  // end; more than two characters rules out "[]".
  if (host.front() == '[') return host.size() > 2 && host.back() == ']' && host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
  for (char ch : host) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-';
    if (!ok) return false;
  }
  return host.front() != '.' && host.front() != '-';
}

}  // namespace

// Applying it twice changes nothing, because a value containing "://" is returned as it is. Only
// the rewritten form is trimmed.
std::string NormalizeProxy(std::string_view proxy) {
  std::string p = util::Trim(proxy);
  if (!p.empty() && p.find("://") == std::string::npos && hostPort(p)) return "http://" + p;
  return std::string(proxy);
}

bool ProxyUsable(std::string_view proxy) {
  std::string p = util::Trim(proxy);
  if (p.empty()) return true;
  auto sep = p.find("://");
  if (sep == std::string::npos) return false;
  std::string scheme = util::ToLower(p.substr(0, sep));
  if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks4a" && scheme != "socks5" &&
      scheme != "socks5h")
    return false;
  std::string rest = p.substr(sep + 3);
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (auto slash = rest.find('/'); slash != std::string::npos) rest = rest.substr(0, slash);
  if (rest.empty()) return false;
  // The port is optional: a rest without a colon passes, and so does a bracketed address such as
  // "[::1]", whose colons belong to the host.
  return rest.find(':') == std::string::npos || hostPort(rest) || (rest.front() == '[' && rest.back() == ']');
}

namespace {

// Lets one Save at a time write its temporary file and rename it.
std::mutex gSaveMu;

// Missing is kept apart from Unreadable because Load writes fresh defaults only when there is no
// file to lose.
enum class ReadOutcome { Ok, Missing, Unreadable };

// On Unreadable, out may hold the part read so far and must not be used; why is set only then.
ReadOutcome readConfigFile(const std::string& path, std::string& out, std::string& why) {
  int fd = util::sys::Open(util::U8Path(path), O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::Missing;
    why = fmt::format("open {}: {}", path, util::ErrnoText(errno));
    return ReadOutcome::Unreadable;
  }
  char buf[65536];
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is built before the close, which could change errno.
      why = fmt::format("read {}: {}", path, util::ErrnoText(errno));
      ::close(fd);
      return ReadOutcome::Unreadable;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::Ok;
}

// Renames the damaged file out of the way so that no later save replaces it;
// the new name, or the reason it stayed.
util::Result<std::string> keepAside(const std::string& path) {
  std::string target = path + ".bad";
  std::error_code ec;
  // symlink_status looks at the link itself, so even a dangling link counts as a taken name. Names
  // are tried as ".bad", then with the time stamp, then with "-2", "-3" and so on, so an earlier
  // kept copy is not replaced.
  if (fs::exists(fs::symlink_status(util::U8Path(target), ec))) {
    std::string stamp = util::NowLocal("%Y%m%d-%H%M%S");
    target = path + ".bad-" + stamp;
    for (int n = 2; fs::exists(fs::symlink_status(util::U8Path(target), ec)); n++)
      target = fmt::format("{}.bad-{}-{}", path, stamp, n);
  }
  if (util::sys::Rename(util::U8Path(path), util::U8Path(target)) != 0)
    return Error(fmt::format("rename {} {}: {}", path, target, util::ErrnoText(errno)));
  return target;
}

std::string asideNote(const util::Result<std::string>& aside) {
  if (aside) return fmt::format("（原文件已另存为 {}）", *aside);
  return fmt::format("（原文件未能另存: {}）", aside.error().text());
}

// Turns protected values back into clear ones; a value that cannot be turned
// back reads as empty.
void unprotectSecrets(Config& c) {
  // Fetched at the first protected value and then reused, a failed fetch included, so a
  // configuration without protected values never asks for the key.
  std::optional<util::Result<std::string>> key;
  auto one = [&](std::string& v) {
    if (detail::IsProtected(v)) {
      if (!key) key = detail::SecretKey(false);
      std::string clear;
      if (*key) {
        auto r = detail::Unprotect(v, **key);
        if (r) clear = *r;
      }
      v = clear;
    }
    // Runs for values that were already clear too, so they are masked in the log as well.
    util::RegisterSecret(v);
  };
  for (auto& a : c.accounts) {
    one(a.accessToken);
    one(a.refreshToken);
  }
  one(c.translate.apiKey);
}

}  // namespace

namespace {

// The player's words for a full disk, before the system's.

// config-XXXXXX.tmp, the form Save's temporary files have.
bool isConfigTemp(std::string_view n) {
  // 7 characters of "config-", 6 random ones and 4 of ".tmp" make 17. This must match the prefix,
  // suffix and random length that Save gets from CreateUnique, or leftovers are no longer
  // recognised.
  if (n.size() != 17 || !util::StartsWith(n, "config-") || !util::EndsWith(n, ".tmp")) return false;
  return std::all_of(n.begin() + 7, n.begin() + 13, [](unsigned char c) { return std::isalnum(c); });
}

// Deletes matching regular files older than before, going down at most depth levels. Errors on
// single entries are passed over, and an unreadable folder just ends its own listing.
int sweepTemps(const fs::path& dir, std::time_t before, int depth, const std::vector<std::string>& skip) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = util::U8String(it->path().filename());
    util::sys::StatInfo st;
    if (util::sys::LStat(it->path(), &st) != 0) continue;
    if (st.isDir) {
      // skip applies to the top level only, as the recursive call passes an empty list: "runtime"
      // directly in the data folder is left out, a deeper folder of that name is not.
      if (depth > 0 && std::find(skip.begin(), skip.end(), name) == skip.end())
        removed += sweepTemps(it->path(), before, depth - 1, {});
      continue;
    }
    // A file written at or after before may belong to a save still in progress, so it stays.
    if (!st.isRegular || st.mtimeSec >= before) continue;
    if ((util::IsTempName(name) || isConfigTemp(name)) && util::sys::Unlink(it->path()) == 0) ++removed;
  }
  return removed;
}

}  // namespace

int RemoveStaleTemps(std::time_t before) {
  Paths p = P();
  int removed = sweepTemps(util::U8Path(p.Data), before, 3, {"runtime", "backup"});
  removed += sweepTemps(util::U8Path(p.MC) / "versions", before, 2, {});
  removed += sweepTemps(util::U8Path(detail::RoamingDir()), before, 0, {});
  return removed;
}

Loaded Load() {
  std::string path = detail::ConfigPath();
  std::string text, why;
  switch (readConfigFile(path, text, why)) {
    case ReadOutcome::Missing: {
      Config d = Default();
      (void)d.Save();
      return {d, std::nullopt};
    }
    case ReadOutcome::Unreadable: {
      // The defaults run; the file is kept aside so the next save cannot
      // replace what it holds.
      auto aside = keepAside(path);
      util::Logf("配置文件无法读取: {}{}", why, asideNote(aside));
      return {Default(), std::nullopt};
    }
    case ReadOutcome::Ok:
      break;
  }
  // Decoding goes over a full default record, so keys absent from the file keep their defaults.
  Config c = Default();
  std::optional<Error> err;
  // A repeated key (in any letter case) reads as if it were written once.
  auto parsed = util::ParseFolded(text);
  if (!parsed) {
    err = parsed.error();
  } else {
    auto st = DecodeOver(*parsed, c);
    if (!st) err = st.error();
  }
  if (err) {
    auto aside = keepAside(path);
    // Returns a fresh default record, not c, which a failed decode may have filled in part.
    return {Default(), Error(err->text() + asideNote(aside))};
  }
  unprotectSecrets(c);
  Repair(c);
  return {c, std::nullopt};
}

namespace {

// A save that failed at the system: the log keeps the call, the file and the
// system's words; the player reads the cause in Chinese and the folder
// (never the temporary file's name).
Error saveFailure(const char* call, const std::string& file, const std::string& dir, int e) {
  util::Logf("写入配置文件失败 {} {}: {}", call, file, util::ErrnoText(e));
  return Error(fmt::format("{}，无法写入配置文件（数据文件夹 {}）", util::ErrnoCause(e), dir));
}

}  // namespace

Status Config::Save() const {
  // The temporary file below needs the data folder to exist.
  auto st = EnsureDirs();
  if (!st) return st;
  std::string text;
  try {
    auto j = ToJSON(*this);
    // Secrets are stored protected; protected ones stay as they are.
    bool any = !translate.apiKey.empty();
    // Without any secret the key is not asked for, so an unavailable key blocks saving only when
    // there is something to protect.
    for (const auto& a : accounts) any = any || !a.accessToken.empty() || !a.refreshToken.empty();
    if (any) {
      auto key = detail::SecretKey(true);
      if (!key) return Error("保护密钥不可用: " + key.error().text());
      // Replaces one value in the JSON copy; the record itself stays clear. A failure ends the
      // save before any file is touched, so a secret is not written in clear as a fallback.
      auto protect = [&](util::ojson& holder, const char* name) -> Status {
        std::string v = holder[name].get<std::string>();
        if (v.empty() || detail::IsProtected(v)) return {};
        auto p = detail::Protect(v, *key);
        if (!p) return p.error();
        holder[name] = *p;
        return {};
      };
      for (auto& a : j["accounts"]) {
        if (auto s = protect(a, "accessToken"); !s) return s;
        if (auto s = protect(a, "refreshToken"); !s) return s;
      }
      if (auto s = protect(j["translate"], "apiKey"); !s) return s;
    }
    text = util::Pretty(j);
  } catch (const std::exception& e) {
    return Error(e.what());
  }

  std::lock_guard lock(gSaveMu);
  std::string dir = P().Data;
  std::string tmpl;
  int fd = detail::CreateUnique(dir, "config-", ".tmp", &tmpl);
  if (fd < 0) return saveFailure("open", tmpl, dir, errno);
  const char* b = text.data();
  size_t left = text.size();
  while (left > 0) {
    // A write may take fewer bytes than asked for, so the loop moves on by n until nothing is
    // left; a single call is capped at 1 GiB.
    auto n = ::write(fd, b, left > (1u << 30) ? 1u << 30 : static_cast<unsigned>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      util::sys::Unlink(util::U8Path(tmpl));
      return saveFailure("write", tmpl, dir, e);
    }
    b += n;
    left -= static_cast<size_t>(n);
  }
  int synced = util::sys::Sync(fd);
  // Saved before the close can overwrite it. A close error is reported only when the sync went
  // well, so the first cause wins.
  int syncErr = errno;
  if (::close(fd) != 0 && synced == 0) {
    synced = -1;
    syncErr = errno;
  }
  if (synced != 0) {
    util::sys::Unlink(util::U8Path(tmpl));
    return saveFailure("close", tmpl, dir, syncErr);
  }
  std::string target = util::U8String(util::U8Path(dir) / "config.json");
  // The temporary file lies in the same folder, so the rename stays on one file system, and
  // config.json keeps its old content until the new one is fully written and synced.
  if (util::sys::Rename(util::U8Path(tmpl), util::U8Path(target)) != 0) {
    int e = errno;
    util::sys::Unlink(util::U8Path(tmpl));
    return saveFailure("rename", tmpl + " " + target, dir, e);
  }
  return {};
}

// ---------------------------------------------------------------------------
// Java major of a game version

std::optional<detail::MCVersion> detail::ParseMCVersion(std::string_view s) {
  long long nums[3] = {0, 0, 0};
  int stored = 0;
  long long cur = 0;
  bool digits = false;
  for (char ch : s) {
    if (ch >= '0' && ch <= '9') {
      if (cur < 1000000000) cur = cur * 10 + (ch - '0');
      digits = true;
    } else if (ch == '.') {
      if (!digits) return std::nullopt;
      nums[stored++] = cur;
      cur = 0;
      digits = false;
      if (stored == 3) break;
    } else {
      break;
    }
  }
  // Stores the last number, which no dot follows; after a trailing dot there are no digits to
  // store.
  if (digits && stored < 3) nums[stored++] = cur;
  if (stored == 0) return std::nullopt;
  return MCVersion{static_cast<int>(nums[0]), static_cast<int>(nums[1]), static_cast<int>(nums[2])};
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The Java that the newest release line needs: the answer for a name that
// carries no version at all, which is most likely newer than this table.
constexpr int kNewestJava = 25;

// "YYwWW..." (weekly snapshots and the April ones built on them) by year and week.
std::optional<int> weeklyJava(std::string_view id) {
  // Only the first five characters count, so any suffix passes: "20w14infinite" is year 20, week
  // 14, and gives 8.
  if (id.size() < 5 || !isDigit(id[0]) || !isDigit(id[1]) || id[2] != 'w' || !isDigit(id[3]) || !isDigit(id[4]))
    return std::nullopt;
  const int year = (id[0] - '0') * 10 + (id[1] - '0');
  const int week = (id[3] - '0') * 10 + (id[4] - '0');
  if (year < 21 || (year == 21 && week < 19)) return 8;
  if (year == 21) return 16;  // 21w19a to 21w44a; 1.18-pre2 moved to 17
  // The borders are compared as year, then week: "24w13a" gives 17 and "24w14a" gives 21.
  if (year < 24 || (year == 24 && week < 14)) return 17;
  if (year < 26) return 21;
  return 25;
}

// A release id with its pre-release or candidate suffix ("1.17-pre1").
std::optional<int> releaseJava(std::string_view id) {
  auto v = detail::ParseMCVersion(id);
  if (!v) return std::nullopt;
  if (v->major >= 26) return 25;  // the year-numbered releases from 26.1
  // Any other major is left for embeddedJava to try, as the leading number need not be a game
  // version.
  if (v->major != 1) return std::nullopt;
  if (v->minor <= 16) return 8;
  if (v->minor == 17) return 16;
  if (v->minor == 18 && v->patch == 0) {
    // The first pre-release of 1.18 still ran on Java 16.
    std::string_view rest = id.substr(std::min<size_t>(id.size(), 4));
    if (rest == "-pre1" || rest == " Pre-release 1") return 16;
  }
  // The border lies inside 1.20: "1.20.4" gives 17 and "1.20.5" gives 21.
  if (v->minor <= 19 || (v->minor == 20 && v->patch <= 4)) return 17;
  return 21;
}

// The ids before the numbered releases: pre-classic, classic, indev,
// infdev, alpha and beta.
bool oldScheme(std::string_view id) {
  for (std::string_view p : {"rd-", "c0.", "in-", "inf-", "a1.", "b1.", "3D Shareware"})
    if (id.substr(0, p.size()) == p) return true;
  return false;
}

// The first game version inside a longer name ("fabric-loader-0.16.10-1.19.2",
// "Forge 1.12.2"): a "1.N" or "2N.N" that no digit, dot or letter touches on
// its left.
std::optional<int> embeddedJava(std::string_view id) {
  // Starts at 1 because releaseJava has already tried the start of the id. In
  // "fabric-loader-0.16.10-1.19.2" the "16" is skipped for the dot before it, and "1.19.2" after
  // the dash gives 17.
  for (size_t i = 1; i < id.size(); i++) {
    char before = id[i - 1];
    if (isDigit(before) || before == '.' || std::isalpha(static_cast<unsigned char>(before))) continue;
    std::string_view rest = id.substr(i);
    bool release = rest.size() >= 3 && rest[0] == '1' && rest[1] == '.' && isDigit(rest[2]);
    // Takes 26 to 29 only, so "20.4.237" in a NeoForge name is not read as a yearly release and
    // reaches the rule below.
    bool yearly = rest.size() >= 4 && rest[0] == '2' && isDigit(rest[1]) && rest[1] >= '6' && rest[2] == '.' &&
                  isDigit(rest[3]);
    if (release || yearly) return releaseJava(rest);
  }
  // NeoForge numbers its builds after the game's minor and patch:
  // "neoforge-20.4.237" is for 1.20.4.
  constexpr std::string_view kNeo = "neoforge-";
  if (id.substr(0, kNeo.size()) == kNeo) {
    auto v = detail::ParseMCVersion(id.substr(kNeo.size()));
    // "neoforge-20.4.237" becomes "1.20.4" and gives 17; "neoforge-21.1.5" becomes "1.21.1" and
    // gives 21. Majors from 26 on are not rewritten to the "1." form.
    if (v && v->major >= 20 && v->major < 26) return releaseJava(fmt::format("1.{}.{}", v->major, v->minor));
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> JavaMajorForID(std::string_view raw) {
  std::string id = util::Trim(raw);
  if (id.empty()) return std::nullopt;
  // Comes first because the later rules do not know these ids: "b1.7.3" has a letter before its
  // "1.", so it would end as nullopt and get the newest Java instead of 8.
  if (oldScheme(id)) return 8;
  if (auto w = weeklyJava(id)) return w;
  if (auto r = releaseJava(id)) return r;
  return embeddedJava(id);
}

// An empty id also gets kNewestJava; callers that must tell "unknown" apart use JavaMajorForID.
int JavaMajorForMC(std::string_view gameVersion) { return JavaMajorForID(gameVersion).value_or(kNewestJava); }

}  // namespace cfg
