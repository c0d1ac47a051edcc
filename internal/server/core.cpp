// The server-core catalogue: the fixed core table, the mirror's version
// lists with their ten-minute cache, the choice behind "auto", and the
// candidate jar addresses from the mirror and the official sources.
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "mc/mc.h"
#include "netx/endpoints.h"
#include "server/server.h"
#include "util/json.h"
#include "util/strings.h"

namespace server {

using util::Error;
using util::Result;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kCacheFor = std::chrono::seconds(600);
// How long a slow failure of the mirror's lists stands for the next ones.
constexpr auto kSlowFailureFor = std::chrono::seconds(30);
constexpr auto kMirrorTimeout = 20s;
constexpr auto kPaperTimeout = 25s;
constexpr auto kFabricTimeout = 20s;
constexpr auto kInstallerTimeout = 15s;
constexpr std::string_view kFallbackInstaller = "1.0.1";

struct mirrorEntry {
  MirrorList info;
  std::chrono::steady_clock::time_point at;
};

struct mirrorCache {
  std::mutex mu;
  std::map<std::string, mirrorEntry> entries;
  std::function<std::chrono::steady_clock::time_point()> now;
  // A list request that failed only after a long wait (the mirror hung or
  // crawled): the lists of the other cores, asked right after it, fail with
  // it at once instead of each waiting as long again.
  std::optional<Error> slowFailure;
  std::chrono::steady_clock::time_point slowAt;
};

// Never destroyed: task threads may still read it while the process ends.
mirrorCache& cache() {
  static auto* c = new mirrorCache;
  return *c;
}

std::chrono::steady_clock::time_point cacheNow() {
  std::function<std::chrono::steady_clock::time_point()> fn;
  {
    std::lock_guard l(cache().mu);
    fn = cache().now;
  }
  return fn ? fn() : std::chrono::steady_clock::now();
}

std::string mirrorAPI() { return std::string(netx::ep::ServerCoreMirror); }

// A game version as one path segment: every byte outside the unreserved set
// escaped, so "1.21.4?x=1", "#" or "%2e%2e" can neither add a query nor
// climb out of the path on the far side.
std::string pathSeg(const std::string& version) { return util::PercentEscape(version, "-._~"); }

Error unknownCore(const std::string& core) { return Error(fmt::format("不支持的服务端核心: {}", core)); }

// The checks every road into a mirror or official address makes first.
util::Status checkCoreVersion(const std::string& core, const std::string& version) {
  if (!KnownCore(core)) return unknownCore(core);
  if (!SafeVersion(version)) return Error(fmt::format("游戏版本不合法: {}", version));
  return {};
}

// more: another road follows when this one fails (the other source's link,
// a known fallback), so a host that hangs or crawls is given up at the
// stall limit or the speed floor, as with any request that has another
// address. what names the wait for the task's stage.
Result<json> getJSON(const std::vector<std::string>& urls, netx::Millis timeout, bool more = false,
                     const char* what = "服务端下载地址") {
  netx::GetOptions o;
  o.timeout = timeout;
  o.more = more;
  o.what = what;
  auto got = netx::GetFirst(urls, o);
  if (!got) return got.error();
  return util::ParseJSON(got->body);
}

// A JSON decode that turns a type mismatch into an error value.
template <class F>
util::Status decodeWith(F&& f) {
  try {
    f();
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  } catch (const json::exception& e) {
    return Error(e.what());
  }
  return {};
}

// The jar's size as a listing gives it; 0 (not known) for anything but a
// positive whole number, since a wrong size must not cost a good jar its
// candidate.
int64_t announcedSize(const json& entry) {
  const json* v = util::Find(entry, "size");
  if (!v || !(v->is_number_unsigned() || v->is_number_integer())) return 0;
  auto n = v->get<int64_t>();
  return n > 0 ? n : 0;
}

// A candidate whose source publishes nothing about the jar: it is still
// checked for being a jar before it is placed.
Link jarLink(std::string url) {
  Link l{std::move(url), {}};
  l.expect.form = netx::Expect::Form::Zip;
  return l;
}

Result<Link> vanillaServerURL(const std::string& version, bool more) {
  mc::Source src{"", true};
  auto man = mc::FetchManifest(src);
  if (!man) return man.error();
  const mc::ManifestVersion* entry = nullptr;
  for (const auto& v : man->Versions)
    if (v.ID == version) entry = &v;
  if (!entry) return Error(fmt::format("原版没有版本 {}", version));
  auto desc = getJSON(src.URLs(entry->URL), kMirrorTimeout, more);
  if (!desc) return desc.error();
  Link link = jarLink("");
  auto st = decodeWith([&] {
    if (!desc->is_object()) throw util::JsonTypeError("json: cannot unmarshal into a version description");
    const json* downloads = util::Find(*desc, "downloads");
    if (!downloads || !downloads->is_object()) return;
    const json* srv = util::Find(*downloads, "server");
    if (!srv || !srv->is_object()) return;
    util::Get(*srv, "url", link.url);
    util::Get(*srv, "sha1", link.expect.sha1);
    link.expect.size = announcedSize(*srv);
  });
  if (!st) return st.error();
  if (link.url.empty()) return Error(fmt::format("原版 {} 没有官方服务端文件", version));
  return link;
}

// One download entry of a Paper build: its address, published SHA-256 and
// size.
Link paperDownload(const json& entry) {
  Link l;
  l.expect.form = netx::Expect::Form::Zip;
  if (!entry.is_object()) return l;
  util::Get(entry, "url", l.url);
  l.expect.size = announcedSize(entry);
  if (const json* sums = util::Find(entry, "checksums"); sums && sums->is_object())
    util::Get(*sums, "sha256", l.expect.sha256);
  return l;
}

Result<Link> paperURL(const std::string& version, bool more) {
  auto builds = getJSON({fmt::format("{}/v3/projects/paper/versions/{}/builds", netx::ep::PaperAPI, pathSeg(version))},
                        kPaperTimeout, more);
  if (!builds) return builds.error();
  if (!builds->is_array()) return Error("json: cannot unmarshal " + std::string(builds->type_name()) + " into a build list");
  if (builds->empty()) return Error(fmt::format("Paper 没有 {} 的构建", version));
  const json* newest = nullptr;
  int64_t newestID = 0;
  auto st = decodeWith([&] {
    for (const auto& b : *builds) {
      int64_t id = 0;
      util::Get(b, "id", id);
      if (!newest || id > newestID) newest = &b, newestID = id;
    }
  });
  if (!st) return st.error();
  const json* downloads = util::Find(*newest, "downloads");
  if (downloads && downloads->is_object()) {
    if (const json* d = util::Find(*downloads, "server:default")) {
      Link l = paperDownload(*d);
      if (!l.url.empty()) return l;
    }
    for (auto it = downloads->begin(); it != downloads->end(); ++it) {
      Link l = paperDownload(it.value());
      if (!l.url.empty()) return l;
    }
  }
  return Error("Paper 构建里没有服务端文件");
}

Result<Link> fabricServerURL(const std::string& version, bool more) {
  const std::string base(netx::ep::FabricMeta);
  auto loaders = getJSON({base + "/v2/versions/loader/" + pathSeg(version)}, kFabricTimeout, more);
  if (!loaders) return loaders.error();
  if (!loaders->is_array())
    return Error("json: cannot unmarshal " + std::string(loaders->type_name()) + " into a loader list");
  if (loaders->empty()) return Error(fmt::format("Fabric 没有 {} 的加载器", version));
  std::string loader;
  auto st = decodeWith([&] {
    const json* l = util::Find(loaders->front(), "loader");
    if (l && l->is_object()) util::Get(*l, "version", loader);
  });
  if (!st) return st.error();

  std::string installer(kFallbackInstaller);
  // A known installer version stands in when the list fails.
  if (auto inst = getJSON({base + "/v2/versions/installer"}, kInstallerTimeout, true);
      inst && inst->is_array() && !inst->empty()) {
    std::string v;
    auto ist = decodeWith([&] { util::Get(inst->front(), "version", v); });
    if (ist && !v.empty()) installer = v;
  }
  return jarLink(fmt::format("{}/v2/versions/loader/{}/{}/{}/server/jar", base, pathSeg(version), pathSeg(loader), pathSeg(installer)));
}

}  // namespace

const std::vector<CoreInfo>& Cores() {
  static const std::vector<CoreInfo> table = {
      {"auto", "自动选择", "按游戏版本自动挑：Paper → 原版 → Fabric", "推荐", true, {}, false},
      {"vanilla", "原版 Vanilla", "Mojang 官方服务端，无插件无模组", "原版", false, {}, false},
      {"paper", "Paper", "最流行的插件服务端，性能优化好", "插件", false, {}, false},
      {"purpur", "Purpur", "Paper 分支，可调参数更多", "插件", false, {}, false},
      {"spigot", "Spigot", "经典插件服务端，兼容性好", "插件", false, {}, false},
      {"fabric", "Fabric", "轻量模组服务端，配 Fabric / 光影模组", "模组", false, {}, false},
  };
  return table;
}

bool KnownCore(const std::string& core) {
  const auto& table = Cores();
  return std::any_of(table.begin(), table.end(), [&](const CoreInfo& c) { return c.id == core; });
}

bool SafeVersion(const std::string& version) {
  if (version.empty() || version == "." || version == ".." || version.size() > 128) return false;
  return std::none_of(version.begin(), version.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == '/' || c == '\\' || c == ':';
  });
}

std::string DisplayName(const std::string& core) {
  for (const auto& c : Cores())
    if (c.id == core) return c.name;
  return core;
}

std::vector<SourceInfo> Sources() {
  const std::string site(netx::ep::ServerCoreSite);
  return {
      {"mslmc", "第三方 MSLMC", netx::HostOf(site) + " 镜像，下载快、版本全", site},
      {"official", "官方直链", "Mojang / PaperMC / Purpur / Fabric 官方",
       std::string(netx::ep::MinecraftNet) + "/en-us/download/server"},
  };
}

double mcVerKey(const std::string& version) {
  long long nums[3] = {0, 0, 0};
  int count = 0;
  size_t i = 0;
  while (count < 3) {
    size_t start = i;
    long long n = 0;
    while (i < version.size() && version[i] >= '0' && version[i] <= '9') {
      n = n * 10 + (version[i] - '0');
      if (n > 1000000000LL) n = 1000000000LL;
      i++;
    }
    if (i == start) break;
    nums[count++] = n;
    if (count == 3 || i >= version.size() || version[i] != '.') break;
    // A dot must be followed by a digit to start the next number.
    if (i + 1 >= version.size() || version[i + 1] < '0' || version[i + 1] > '9') break;
    i++;
  }
  if (count < 2) return 0;
  return static_cast<double>(nums[0]) * 1e6 + static_cast<double>(nums[1]) * 1e3 + static_cast<double>(nums[2]);
}

Result<MirrorList> Mirror(const std::string& core) {
  if (core == "auto" || !KnownCore(core)) return unknownCore(core);
  {
    auto now = cacheNow();
    std::lock_guard l(cache().mu);
    auto it = cache().entries.find(core);
    if (it != cache().entries.end() && now - it->second.at < kCacheFor) return it->second.info;
    if (cache().slowFailure && now - cache().slowAt < kSlowFailureFor) return *cache().slowFailure;
  }
  const auto asked = std::chrono::steady_clock::now();
  auto reply = getJSON({mirrorAPI() + "/v4/mirrors/" + core}, kMirrorTimeout, false, "服务端核心列表");
  if (!reply) {
    // Longer than a stall: not a quick refusal, but a host that keeps the
    // player waiting.
    if (std::chrono::steady_clock::now() - asked >= netx::GetTuning().stall) {
      auto at = cacheNow();
      std::lock_guard l(cache().mu);
      cache().slowFailure = reply.error();
      cache().slowAt = at;
    }
    return reply.error();
  }
  MirrorList info;
  auto st = decodeWith([&] {
    if (!reply->is_object()) throw util::JsonTypeError("json: cannot unmarshal into a mirror reply");
    const json* data = util::Find(*reply, "data");
    if (!data) return;
    if (!data->is_object()) throw util::JsonTypeError("json: cannot unmarshal data into an object");
    util::Get(*data, "description", info.description);
    util::Get(*data, "versions", info.versions);
  });
  if (!st) return st.error();
  if (info.versions.empty()) return Error(fmt::format("{} 没有版本数据", core));
  std::stable_sort(info.versions.begin(), info.versions.end(),
                   [](const std::string& a, const std::string& b) { return mcVerKey(a) > mcVerKey(b); });
  auto at = cacheNow();
  std::lock_guard l(cache().mu);
  cache().entries[core] = mirrorEntry{info, at};
  cache().slowFailure.reset();
  return info;
}

bool Supported(const std::string& core, const std::string& version) {
  auto m = Mirror(core);
  if (!m) return false;
  return std::find(m->versions.begin(), m->versions.end(), version) != m->versions.end();
}

std::vector<std::string> Versions(const std::string& core) {
  auto m = Mirror(core == "auto" ? "vanilla" : core);
  if (!m) return {};
  return m->versions;
}

Result<std::string> PickCore(const std::string& version) {
  std::optional<Error> unread;
  bool anyList = false;
  for (const char* c : {"paper", "vanilla", "fabric"}) {
    auto m = Mirror(c);
    if (!m) {
      unread = m.error();
      continue;
    }
    anyList = true;
    if (std::find(m->versions.begin(), m->versions.end(), version) != m->versions.end()) return std::string(c);
  }
  // Not one list could be read: the mirror's own failure says why.
  if (!anyList && unread) return Error("读取服务端核心列表失败: " + unread->text());
  return Error(fmt::format("没有找到支持 {} 的服务端核心，请换一个版本", version));
}

Result<Link> mslmcURL(const std::string& core, const std::string& version, bool more) {
  if (auto st = checkCoreVersion(core, version); !st || core == "auto") return st ? unknownCore(core) : st.error();
  auto reply =
      getJSON({fmt::format("{}/v4/download/server/{}/{}", mirrorAPI(), core, pathSeg(version))}, kMirrorTimeout, more);
  if (!reply) return reply.error();
  Link link = jarLink("");
  auto st = decodeWith([&] {
    if (!reply->is_object()) throw util::JsonTypeError("json: cannot unmarshal into a link reply");
    const json* data = util::Find(*reply, "data");
    if (data && data->is_object()) {
      util::Get(*data, "url", link.url);
      // The jar is checked against them when the mirror publishes them.
      util::Get(*data, "sha256", link.expect.sha256);
      link.expect.size = announcedSize(*data);
    } else if (data && !data->is_null()) {
      throw util::JsonTypeError("json: cannot unmarshal data into an object");
    }
  });
  if (!st) return st.error();
  if (link.url.empty()) return Error(fmt::format("第三方源没有 {} {}", core, version));
  return link;
}

Result<Link> officialURL(const std::string& core, const std::string& version, bool more) {
  if (auto st = checkCoreVersion(core, version); !st) return st.error();
  if (core == "vanilla") return vanillaServerURL(version, more);
  if (core == "paper") return paperURL(version, more);
  if (core == "purpur") return jarLink(fmt::format("{}/v2/purpur/{}/latest/download", netx::ep::PurpurAPI, pathSeg(version)));
  if (core == "fabric") return fabricServerURL(version, more);
  return Error(fmt::format("{} 没有官方直链", DisplayName(core)));
}

Result<std::vector<Link>> DownloadLinks(const std::string& coreIn, const std::string& version,
                                        const std::string& source) {
  if (auto st = checkCoreVersion(coreIn, version); !st) return st.error();
  std::string core = coreIn;
  if (core == "auto") {
    auto picked = PickCore(version);
    if (!picked) return picked.error();
    core = *picked;
  }
  std::vector<Link> out;
  auto add = [&out](const Result<Link>& l) {
    if (l && !l->url.empty()) out.push_back(*l);
  };
  // The road asked first has the other behind it (Spigot has no official one).
  if (source == "official") {
    add(officialURL(core, version, true));
    add(mslmcURL(core, version));
  } else {
    add(mslmcURL(core, version, core != "spigot"));
    add(officialURL(core, version));
  }
  if (out.empty())
    return Error(fmt::format("拿不到 {} {} 的下载地址（核心可能不支持该版本）", DisplayName(core), version));
  return out;
}

Result<std::vector<std::string>> DownloadURL(const std::string& core, const std::string& version,
                                             const std::string& source) {
  auto links = DownloadLinks(core, version, source);
  if (!links) return links.error();
  std::vector<std::string> out;
  for (const auto& l : *links) out.push_back(l.url);
  return out;
}

std::string JarName(const std::string& core, const std::string& version, const std::string& link) {
  std::string_view s(link);
  s = s.substr(0, s.find('?'));
  auto slash = s.rfind('/');
  if (slash != std::string_view::npos) s.remove_prefix(slash + 1);
  std::string seg(s);
  std::string lower = util::ToLower(seg);
  bool plain = seg.find('\\') == std::string::npos && seg.find(':') == std::string::npos;
  if (plain && lower.ends_with(".jar")) return seg;
  // The version stands in the name: only characters every file system takes.
  std::string safe = version;
  for (char& c : safe)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' && c != '_') c = '_';
  return fmt::format("{}-{}.jar", core, safe);
}

void ResetMirrorCacheForTests() {
  std::lock_guard l(cache().mu);
  cache().entries.clear();
  cache().slowFailure.reset();
}

void SetMirrorClockForTests(std::function<std::chrono::steady_clock::time_point()> now) {
  std::lock_guard l(cache().mu);
  cache().now = std::move(now);
}

}  // namespace server
