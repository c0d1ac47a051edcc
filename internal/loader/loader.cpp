// Mod-loader versions and installers: the version lists of Fabric, Quilt,
// Forge and NeoForge, the ready-made Fabric and Quilt profiles, the verified
// Forge and NeoForge installers, the vanilla description every loader
// inherits from, and the renaming of a version folder.

#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "inst/inst.h"
#include "loader/loader.h"
#include "mc/mc.h"
#include "netx/netx.h"
#include "util/digest.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/child.h"
#include "util/proc.h"
#include "util/strings.h"
#include "util/sys.h"

namespace loader {

namespace fs = std::filesystem;
using util::Error;
using util::Result;
using util::Status;

namespace {

constexpr netx::Millis kListTimeout{25000};
constexpr netx::Millis kMetaTimeout{30000};
constexpr netx::Millis kInstallerTimeout{120000};
constexpr size_t kMinInstallerBytes = 10000;
constexpr size_t kOutputTail = 800;
// How long one installer run may take. A Forge or NeoForge installer of a
// recent version fetches some 100 MB of libraries from its own servers and
// then runs its processors (binary patching, mapping, which take one to
// three minutes on a slow machine); on a slow line to those servers that
// comes to five to ten minutes. Fifteen minutes leaves room for that while
// still freeing the installer queue, which every later Forge or NeoForge
// creation waits on, from an installer that hangs.
constexpr std::chrono::milliseconds kInstallerLimit{15 * 60 * 1000};
std::atomic<long long> gInstallerLimitMs{kInstallerLimit.count()};
// How often a running installer looks whether it was cancelled.
constexpr std::chrono::milliseconds kCancelPoll{100};

// Installer runs one at a time: each one writes into the shared versions and
// libraries folders, and the folder it made is found by comparing versions
// before and after its run.
std::timed_mutex gInstallerMu;

// Folder names held by running creations (FolderHold).
std::mutex gHeldMu;
std::multiset<std::string>& heldNames() {
  static std::multiset<std::string> names;
  return names;
}
bool isHeld(const std::string& name) {
  std::lock_guard lk(gHeldMu);
  return heldNames().count(name) > 0;
}

std::string bmclapi() { return mc::BMCLAPIBase(); }

std::vector<std::string> fabricBases() { return {std::string(netx::ep::FabricMeta), bmclapi() + "/fabric-meta"}; }
std::vector<std::string> quiltBases() { return {std::string(netx::ep::QuiltMeta), bmclapi() + "/quilt-meta"}; }
std::vector<std::string> forgeBases() { return {std::string(netx::ep::ForgeMaven), bmclapi() + "/maven"}; }
std::vector<std::string> neoForgeBases() {
  return {std::string(netx::ep::NeoForgeMaven) + "/releases", bmclapi() + "/maven"};
}

// NeoForge's builds for 1.20.1 are published under its first artifact name,
// net/neoforged/forge, with versions "<game>-<build>" (1.20.1-47.1.106);
// every later game version under net/neoforged/neoforge.
constexpr std::string_view kNeoForgeLegacyArtifact = "/net/neoforged/forge";
bool neoForgeLegacy(const std::string& game, const std::string& v) { return util::StartsWith(v, game + "-"); }

std::string joinBase(std::string base, std::string_view path) {
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path);
}

// One path segment with every byte outside the unreserved set escaped, so a
// version text can never add a segment or a query to an address.
std::string escapeSegment(std::string_view s) { return util::PercentEscape(s, "-._~"); }

Status checkGame(const std::string& game) {
  if (!IsSafeVersion(game)) return Error(fmt::format("游戏版本不合法: {}", game));
  return {};
}
Status checkLoaderVersion(const std::string& v) {
  if (!IsSafeVersion(v)) return Error(fmt::format("加载器版本不合法: {}", v));
  return {};
}

// The first base whose request succeeds gives the body; else the last error.
// Walked as the files are: a base that hangs or crawls is left at its stall
// while another waits.
Result<std::string> getFirst(const std::vector<std::string>& bases, std::string_view path) {
  std::vector<std::string> urls;
  for (const auto& b : bases) urls.push_back(joinBase(b, path));
  if (urls.empty()) return Error("没有可用的下载地址");
  netx::GetOptions o;
  o.timeout = kListTimeout;
  o.what = "加载器版本列表";
  // An empty body is a reply, as a single request takes it.
  o.accept = [](const std::string&, const std::string&) -> Status { return {}; };
  auto got = netx::GetFirst(urls, o);
  if (!got) return got.error();
  return std::move(got->body);
}

Result<std::vector<std::string>> metaLoaderVersions(const std::vector<std::string>& bases, const std::string& path) {
  auto body = getFirst(bases, path);
  if (!body) return body.error();
  auto doc = util::ParseJSON(*body);
  if (!doc) return doc.error();
  std::vector<std::string> out;
  if (!doc->is_array()) return Error("版本列表格式不正确");
  for (const auto& e : *doc) {
    const util::json* l = util::Find(e, "loader");
    if (!l || !l->is_object()) continue;
    const util::json* v = util::Find(*l, "version");
    if (v && v->is_string() && !v->get<std::string>().empty()) out.push_back(v->get<std::string>());
  }
  return out;
}

// The texts between <version> and </version>, trimmed.
std::vector<std::string> mavenVersions(const std::string& xml) {
  std::vector<std::string> out;
  static constexpr std::string_view open = "<version>";
  static constexpr std::string_view close = "</version>";
  size_t pos = xml.find(open);
  while (pos != std::string::npos) {
    size_t start = pos + open.size();
    size_t next = xml.find(open, start);
    std::string_view piece(xml.data() + start, (next == std::string::npos ? xml.size() : next) - start);
    size_t end = piece.find(close);
    if (end != std::string_view::npos) out.push_back(util::Trim(piece.substr(0, end)));
    pos = next;
  }
  return out;
}

bool isDecimal(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Compares two decimal texts by value without overflowing.
int compareDecimal(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') i++;
    return s.substr(i);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() > b.size() ? 1 : -1;
  int c = a.compare(b);
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

// The leading decimal number of a text, 0 when there is none.
int leadingNumber(std::string_view s) {
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    if (n > 100000000) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string sha1Hex(std::string_view data) { return util::Digest(util::DigestKind::SHA1, data); }

// The checksum file's digest: its first word, lower-cased.
std::string checksumWord(std::string_view body) {
  std::string t = util::Trim(body);
  size_t sp = t.find_first_of(" \t\r\n");
  if (sp != std::string::npos) t.resize(sp);
  return util::ToLower(t);
}

// Downloads an installer from the first base that serves a large enough
// body matching the repository's published SHA-1.
Result<std::string> fetchInstaller(const std::vector<std::string>& bases, const std::string& path,
                                   std::string_view what) {
  Error last("没有可用的下载地址");
  for (size_t i = 0; i < bases.size(); i++) {
    std::string url = joinBase(bases[i], path);
    auto body = netx::Get(url, kInstallerTimeout);
    if (!body) {
      last = body.error();
      continue;
    }
    bool lastBase = i + 1 == bases.size();
    if (body->size() <= kMinInstallerBytes && !(lastBase && body->size() >= kMinInstallerBytes)) {
      last = Error(fmt::format("{} 的内容只有 {} 字节，不是安装器", url, body->size()));
      continue;
    }
    auto sum = netx::Get(url + ".sha1", kListTimeout);
    if (!sum) {
      last = util::Wrap(fmt::format("{} 的校验值无法获取: ", url), sum.error());
      continue;
    }
    std::string want = checksumWord(*sum);
    std::string got = sha1Hex(*body);
    if (want != got) {
      last = Error(fmt::format("{} 的 SHA-1 校验不一致（应为 {}，实际 {}）", url, want, got));
      continue;
    }
    return std::move(*body);
  }
  return Error(fmt::format("下载 {} 安装器失败: {}", what, last.text()));
}

struct Stamp {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  friend bool operator==(const Stamp& a, const Stamp& b) { return a.sec == b.sec && a.nsec == b.nsec; }
  friend bool operator<(const Stamp& a, const Stamp& b) {
    return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec);
  }
};

bool stampOf(const fs::path& p, Stamp& out) {
  util::sys::StatInfo st;
  if (util::sys::Stat(p, &st) != 0) return false;
  out = Stamp{st.mtimeSec, st.mtimeNsec};
  return true;
}

// Every version folder with the later of its own and its description's
// modification times: a rewritten description changes the stamp even when
// the folder was there before.
std::map<std::string, Stamp> versionStamps() {
  std::map<std::string, Stamp> out;
  for (const auto& dir : inst::VersionDirs()) {
    std::string name = util::U8String(dir.filename());
    Stamp s;
    if (!stampOf(dir, s)) continue;
    Stamp j;
    if (stampOf(dir / util::U8Path(name + ".json"), j) && s < j) s = j;
    out[name] = s;
  }
  return out;
}

// Whether versions/<name>/<name>.json is the description of this run: it
// inherits from the game version and names the loader version in its id or
// in one of its libraries.
bool describesRun(const std::string& name, const std::string& game, const std::string& version) {
  auto text = util::ReadFile(inst::VersionJSONPath(name));
  if (!text) return false;
  auto doc = util::ParseJSON(*text);
  if (!doc || !doc->is_object()) return false;
  auto str = [](const util::json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); };
  if (str(util::Find(*doc, "inheritsFrom")) != game) return false;
  if (str(util::Find(*doc, "id")).find(version) != std::string::npos) return true;
  const util::json* libs = util::Find(*doc, "libraries");
  if (!libs || !libs->is_array()) return false;
  for (const auto& lib : *libs)
    if (lib.is_object() && str(util::Find(lib, "name")).find(version) != std::string::npos) return true;
  return false;
}

// What a bounded run gathered.
struct runState {
  std::mutex mu;
  std::condition_variable cv;
  std::string output;
  bool ended = false, drained = false;
  int status = -1;
};

// Runs the installer in a process group of its own (a job object on
// Windows) with its output gathered; past the time limit, or once cancelled
// is true, the whole group is killed, so helpers it started go with it.
// Errors: the start's, "安装器运行超过 N 分钟仍未结束，已强制结束", "已取消".
Result<util::RunResult> runBounded(util::SpawnOptions opts, const CancelFunc& cancelled) {
  opts.captureOutput = true;
  opts.newSession = true;
  auto c = util::Spawn(opts);
  if (!c) return c.error();
  auto child = std::make_shared<util::WatchedChild>(c->pid, true);
  auto st = std::make_shared<runState>();
  std::thread([fd = c->outFd, st] {
    char buf[8192];
    for (;;) {
      auto n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard l(st->mu);
      st->output.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    std::lock_guard l(st->mu);
    st->drained = true;
    st->cv.notify_all();
  }).detach();
  std::thread([child, st] {
    int code = child->Wait();
    std::lock_guard l(st->mu);
    st->status = code;
    st->ended = true;
    st->cv.notify_all();
  }).detach();

  const auto limit = std::chrono::milliseconds(gInstallerLimitMs.load());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<Error> stopped;
  std::unique_lock l(st->mu);
  while (!st->ended) {
    if (cancelled && cancelled()) {
      stopped = Error("已取消");
    } else if (std::chrono::steady_clock::now() >= deadline) {
      auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
      stopped = Error(minutes > 0 ? fmt::format("安装器运行超过 {} 分钟仍未结束，已强制结束", minutes)
                                  : std::string("安装器运行超时，已强制结束"));
    }
    if (stopped) {
      l.unlock();
      child->Kill();
      l.lock();
      st->cv.wait(l, [&] { return st->ended; });
      break;
    }
    st->cv.wait_for(l, kCancelPoll);
  }
  // The output is complete once its pipe closes; a helper that slipped out
  // of the group and holds it open is not waited for long.
  st->cv.wait_for(l, std::chrono::seconds(2), [&] { return st->drained; });
  if (stopped) return *stopped;
  util::RunResult r;
  r.output = st->output;
#ifdef _WIN32
  r.exitCode = st->status;
#else
  r.exitCode = WIFEXITED(st->status) ? WEXITSTATUS(st->status) : 128 + WTERMSIG(st->status);
#endif
  return r;
}

// A pointer to the thread's hooks, owned here, never a thread_local object
// with a destructor: under mingw-w64 such an object's storage can be freed
// and reused before its destructor runs at the thread's end. A task clears
// its hooks before its thread ends, which frees them.
thread_local TaskCancel* tTaskCancel = nullptr;

// Marks the calling thread's task cancellable while it lives.
struct cancelPoint {
  std::function<void(bool)> active;
  explicit cancelPoint(std::function<void(bool)> a) : active(std::move(a)) {
    if (active) active(true);
  }
  ~cancelPoint() {
    if (active) active(false);
  }
  cancelPoint(const cancelPoint&) = delete;
  cancelPoint& operator=(const cancelPoint&) = delete;
};

Result<std::string> runInstaller(const std::string& java, const std::string& jarName, const std::string& data,
                                 const std::string& prefix, const std::string& game, const std::string& version,
                                 const PlaceFunc& place, const CancelFunc& given) {
  if (java.empty()) return Error("需要 Java 才能运行安装器");
  const TaskCancel hooks = tTaskCancel ? *tTaskCancel : TaskCancel{};
  const CancelFunc cancelled = given ? given : hooks.asked;
  cancelPoint point(hooks.active);
  // Waiting for another installer is cancellable too.
  std::unique_lock lk(gInstallerMu, std::defer_lock);
  while (!lk.try_lock_for(kCancelPoll))
    if (cancelled && cancelled()) return Error("已取消");
  const cfg::Paths paths = cfg::P();
  fs::path profiles = util::U8Path(paths.MC) / "launcher_profiles.json";
  util::sys::StatInfo st;
  if (util::sys::LStat(profiles, &st) != 0) {
    std::error_code ec;
    fs::create_directories(profiles.parent_path(), ec);
    (void)util::WriteFile(profiles, R"({"profiles":{},"settings":{},"version":3})");
  }
  fs::path jar = util::U8Path(paths.Data) / "cache" / util::U8Path(jarName);
  {
    std::error_code ec;
    fs::create_directories(jar.parent_path(), ec);
    if (ec) return Error(fmt::format("mkdir {}: {}", util::U8String(jar.parent_path()), ec.message()));
  }
  if (auto w = util::WriteFileAtomic(jar, data); !w) return w.error();

  auto before = versionStamps();
  util::SpawnOptions opts;
  opts.argv = {java, "-jar", util::U8String(jar), "--installClient"};
  opts.cwd = paths.MC;
  auto run = runBounded(opts, cancelled);
  if (!run) return run.error();
  if (run->exitCode != 0) {
    std::string output = run->output;
    if (output.size() > kOutputTail) output = output.substr(output.size() - kOutputTail);
    return Error(fmt::format("安装器执行失败: exit status {}\n{}", run->exitCode, output));
  }

  // The folder this run made or rewrote; never another instance's folder.
  std::string best;
  Stamp bestStamp;
  std::string lowPrefix = util::ToLower(prefix);
  for (const auto& [name, stamp] : versionStamps()) {
    auto old = before.find(name);
    if (old != before.end() && old->second == stamp) continue;
    std::string low = util::ToLower(name);
    if (!util::StartsWith(low, lowPrefix) && low.find("forge") == std::string::npos) continue;
    if (inst::Exists(name) || isHeld(name) || !describesRun(name, game, version)) continue;
    if (best.empty() || bestStamp < stamp) {
      best = name;
      bestStamp = stamp;
    }
  }
  if (best.empty()) return Error(fmt::format("安装器已运行，但没有找到生成的版本目录，请查看日志：{}", util::U8String(jar)));
  if (place) {
    if (auto placed = place(best); !placed) return placed.error();
  }
  return best;
}

// The vanilla description's bytes: the local file, else from the network
// with the chosen source first: BMCLAPI's direct address (a stall there
// goes on at once), the manifest entry through the source's candidates and
// directly, and BMCLAPI's direct address last when it was not first.
mc::Source bmclapiFirst() { return mc::Source{std::string(mc::kBMCLAPI), false}; }

Result<std::string> fetchVersionRaw(const std::string& game, const mc::Source& src) {
  // A folder of that name that an instance owns holds the instance's
  // description, not the game version's.
  if (!inst::Exists(game))
    if (auto local = util::ReadFile(inst::VersionJSONPath(game)); local && local->size() > 10) return std::move(*local);
  netx::GetOptions o;
  o.timeout = kMetaTimeout;
  o.what = fmt::format("原版 {} 的元数据", game);
  o.accept = [&game](const std::string&, const std::string& body) -> Status {
    if (!detail::validVersionJSON(body)) return Error(fmt::format("{} 的版本元数据无效", game));
    return {};
  };
  const std::string direct = bmclapi() + "/version/" + escapeSegment(game) + "/json";
  const bool mirrorFirst = src.Mirror == mc::kBMCLAPI;
  if (mirrorFirst) {
    o.more = true;
    if (auto r = netx::GetFirst({direct}, o)) return std::move(r->body);
    o.more = false;
  }
  auto manifest = mc::FetchManifest(src);
  std::vector<std::string> cands;
  if (manifest) {
    const mc::ManifestVersion* entry = nullptr;
    for (const auto& v : manifest->Versions)
      if (v.ID == game) {
        entry = &v;
        break;
      }
    if (!entry && mirrorFirst) return Error(fmt::format("找不到版本 {}", game));
    if (entry) {
      cands = src.URLs(entry->URL);
      if (std::find(cands.begin(), cands.end(), entry->URL) == cands.end()) cands.push_back(entry->URL);
    }
  } else if (mirrorFirst) {
    return manifest.error();
  }
  if (!mirrorFirst) cands.push_back(direct);
  if (auto any = netx::GetFirst(cands, o)) return std::move(any->body);
  if (!manifest) return manifest.error();
  return Error(fmt::format("{} 的版本元数据无效", game));
}

}  // namespace

bool IsSafeVersion(std::string_view v) {
  if (v.size() > 128 || !inst::IsSafeDirName(v)) return false;
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

namespace detail {

bool validVersionJSON(std::string_view data) {
  if (data.size() < 200) return false;
  auto doc = util::ParseJSON(data);
  if (!doc || !doc->is_object()) return false;
  const util::json* id = util::Find(*doc, "id");
  if (!id || !id->is_string() || id->get<std::string>().empty()) return false;
  const util::json* mainClass = util::Find(*doc, "mainClass");
  if (mainClass && mainClass->is_string() && !mainClass->get<std::string>().empty()) return true;
  const util::json* libs = util::Find(*doc, "libraries");
  if (libs && libs->is_array() && !libs->empty()) return true;
  const util::json* downloads = util::Find(*doc, "downloads");
  return downloads && downloads->is_object() && !downloads->empty();
}

int compareVer(std::string_view a, std::string_view b) {
  auto pa = util::Split(a, '.');
  auto pb = util::Split(b, '.');
  size_t n = std::min(pa.size(), pb.size());
  for (size_t i = 0; i < n; i++) {
    if (isDecimal(pa[i]) && isDecimal(pb[i])) {
      if (int c = compareDecimal(pa[i], pb[i]); c != 0) return c;
    } else if (pa[i] != pb[i]) {
      return pa[i] > pb[i] ? 1 : -1;
    }
  }
  if (pa.size() != pb.size()) return pa.size() > pb.size() ? 1 : -1;
  return 0;
}

void sortVersionsDesc(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end(), [](const std::string& x, const std::string& y) { return compareVer(x, y) > 0; });
}

}  // namespace detail

Result<std::vector<std::string>> FabricLoaderVersions(const std::string& game) {
  if (auto st = checkGame(game); !st) return st.error();
  return metaLoaderVersions(fabricBases(), "/v2/versions/loader/" + escapeSegment(game));
}

Result<std::vector<std::string>> QuiltLoaderVersions(const std::string& game) {
  if (auto st = checkGame(game); !st) return st.error();
  return metaLoaderVersions(quiltBases(), "/v3/versions/loader/" + escapeSegment(game));
}

Result<std::vector<std::string>> ForgeVersions(const std::string& game) {
  if (auto st = checkGame(game); !st) return st.error();
  auto body = getFirst(forgeBases(), "/net/minecraftforge/forge/maven-metadata.xml");
  if (!body) return body.error();
  std::vector<std::string> out;
  std::string prefix = game + "-";
  for (auto& v : mavenVersions(*body))
    if (util::StartsWith(v, prefix)) out.push_back(v.substr(prefix.size()));
  detail::sortVersionsDesc(out);
  return out;
}

Result<std::vector<std::string>> NeoForgeVersions(const std::string& game) {
  if (auto st = checkGame(game); !st) return st.error();
  auto parts = util::Split(game, '.');
  if (parts.size() < 2) return Error(fmt::format("NeoForge 不支持 {}", game));
  int minor = leadingNumber(parts[1]);
  int patch = parts.size() > 2 ? leadingNumber(parts[2]) : 0;
  std::string prefix = fmt::format("{}.{}.", minor, patch);
  auto body = getFirst(neoForgeBases(), "/net/neoforged/neoforge/maven-metadata.xml");
  // The builds under the first artifact name, kept whole ("1.20.1-47.1.106")
  // so an install knows their coordinates.
  auto legacy = getFirst(neoForgeBases(), std::string(kNeoForgeLegacyArtifact) + "/maven-metadata.xml");
  if (!body && !legacy) return body.error();
  std::vector<std::string> out;
  if (body)
    for (auto& v : mavenVersions(*body))
      if (util::StartsWith(v, prefix)) out.push_back(v);
  if (legacy)
    for (auto& v : mavenVersions(*legacy))
      if (neoForgeLegacy(game, v) && IsSafeVersion(v)) out.push_back(v);
  detail::sortVersionsDesc(out);
  return out;
}

Status WriteProfile(const std::string& id, std::string_view data) {
  if (auto st = inst::CheckID(id); !st) return st;
  fs::path dir = inst::VersionsDir() / util::U8Path(id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", util::U8String(dir), ec.message()));
  // Replaced whole, so a creation reading the vanilla description while
  // another one writes it never copies half a file.
  return util::WriteFileAtomic(inst::VersionJSONPath(id), data);
}

namespace {
Status installMetaProfile(const std::vector<std::string>& bases, std::string_view api, std::string_view what,
                          const std::string& game, const std::string& v, const std::string& id) {
  if (auto st = checkGame(game); !st) return st;
  if (auto st = checkLoaderVersion(v); !st) return st;
  if (auto st = inst::CheckID(id); !st) return st;
  auto body = getFirst(bases, fmt::format("/{}/versions/loader/{}/{}/profile/json", api, escapeSegment(game),
                                          escapeSegment(v)));
  if (!body) return util::Wrap(fmt::format("获取 {} 配置失败: ", what), body.error());
  return WriteProfile(id, *body);
}
}  // namespace

Status InstallFabric(const std::string& game, const std::string& v, const std::string& id) {
  return installMetaProfile(fabricBases(), "v2", "Fabric", game, v, id);
}

Status InstallQuilt(const std::string& game, const std::string& v, const std::string& id) {
  return installMetaProfile(quiltBases(), "v3", "Quilt", game, v, id);
}

Status InstallVanilla(const std::string& game, const std::string& id) {
  if (auto st = checkGame(game); !st) return st;
  if (auto st = inst::CheckID(id); !st) return st;
  auto raw = fetchVersionRaw(game, bmclapiFirst());
  if (!raw) return raw.error();
  return WriteProfile(id, *raw);
}

Status EnsureParentJSON(const std::string& game, std::string_view source) {
  if (auto st = checkGame(game); !st) return st;
  // An instance owns versions/<game>: the parent is taken from the source
  // when a chain needs it (see Resolve), and the instance's folder is left alone.
  if (inst::Exists(game)) return {};
  if (auto local = util::ReadFile(inst::VersionJSONPath(game)); local && detail::validVersionJSON(*local)) return {};
  auto raw = fetchVersionRaw(game, source.empty() ? bmclapiFirst() : mc::SourceFrom(source));
  if (!raw) return raw.error();
  if (!detail::validVersionJSON(*raw)) return Error(fmt::format("原版 {} 的元数据无效", game));
  return WriteProfile(game, *raw);
}

Result<std::string> InstallForge(const std::string& java, const std::string& game, const std::string& v,
                                 const PlaceFunc& place, const CancelFunc& cancelled) {
  if (auto st = checkGame(game); !st) return st.error();
  if (auto st = checkLoaderVersion(v); !st) return st.error();
  std::string full = game + "-" + v;
  std::string jarName = fmt::format("forge-{}-installer.jar", full);
  std::string path = fmt::format("/net/minecraftforge/forge/{}/{}", escapeSegment(full), escapeSegment(jarName));
  if (java.empty()) return Error("需要 Java 才能运行安装器");
  auto body = fetchInstaller(forgeBases(), path, "Forge");
  if (!body) return body.error();
  return runInstaller(java, jarName, *body, "forge-" + full, game, v, place, cancelled);
}

Result<std::string> InstallNeoForge(const std::string& java, const std::string& game, const std::string& v,
                                    const PlaceFunc& place, const CancelFunc& cancelled) {
  if (auto st = checkGame(game); !st) return st.error();
  if (auto st = checkLoaderVersion(v); !st) return st.error();
  std::string jarName = fmt::format("neoforge-{}-installer.jar", v);
  std::string path = fmt::format("/net/neoforged/neoforge/{}/{}", escapeSegment(v), escapeSegment(jarName));
  // What the installer's version folder and libraries name: the whole
  // version, or for a 1.20.1 build the part after "<game>-".
  std::string match = v;
  if (neoForgeLegacy(game, v)) {
    // The 1.20.1 coordinates: net/neoforged/forge/<v>/forge-<v>-installer.jar.
    // The cached copy keeps the "neoforge-" name, apart from Forge's own
    // installer of a like-numbered version.
    path = fmt::format("{}/{}/{}", kNeoForgeLegacyArtifact, escapeSegment(v),
                       escapeSegment(fmt::format("forge-{}-installer.jar", v)));
    match = v.substr(game.size() + 1);
  }
  if (java.empty()) return Error("需要 Java 才能运行安装器");
  auto body = fetchInstaller(neoForgeBases(), path, "NeoForge");
  if (!body) return body.error();
  return runInstaller(java, jarName, *body, "neoforge-" + v, game, match, place, cancelled);
}

void SetThreadTaskCancel(TaskCancel hooks) {
  delete tTaskCancel;
  tTaskCancel = nullptr;
  if (hooks.asked || hooks.active) tTaskCancel = new TaskCancel(std::move(hooks));
}

void SetInstallerTimeLimitForTests(std::chrono::milliseconds limit) {
  gInstallerLimitMs = limit.count() > 0 ? limit.count() : kInstallerLimit.count();
}

std::chrono::milliseconds InstallerTimeLimit() { return std::chrono::milliseconds(gInstallerLimitMs.load()); }

FolderHold::FolderHold(std::string name) : name_(std::move(name)) {
  std::lock_guard lk(gHeldMu);
  heldNames().insert(name_);
}

FolderHold::~FolderHold() {
  std::lock_guard lk(gHeldMu);
  auto it = heldNames().find(name_);
  if (it != heldNames().end()) heldNames().erase(it);
}

Status RenameVersion(const std::string& oldID, const std::string& newID) {
  if (auto st = inst::CheckID(oldID); !st) return st;
  if (auto st = inst::CheckID(newID); !st) return st;
  fs::path from = inst::VersionsDir() / util::U8Path(oldID);
  fs::path to = inst::VersionsDir() / util::U8Path(newID);
  if (util::LExists(to)) return Error(fmt::format("目标实例目录已存在: {}", newID));
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return Error(fmt::format("rename {} {}: {}", util::U8String(from), util::U8String(to), ec.message()));
  fs::path oldJSON = to / util::U8Path(oldID + ".json");
  if (auto data = util::ReadFile(oldJSON); data) {
    auto doc = util::ParseJSON(*data);
    if (doc && doc->is_object()) {
      (*doc)["id"] = newID;
      if (util::WriteFile(to / util::U8Path(newID + ".json"), util::Pretty(*doc)) && oldID != newID) fs::remove(oldJSON, ec);
    }
  }
  fs::path oldJar = to / util::U8Path(oldID + ".jar");
  if (util::LExists(oldJar)) fs::rename(oldJar, to / util::U8Path(newID + ".jar"), ec);
  return {};
}

}  // namespace loader
