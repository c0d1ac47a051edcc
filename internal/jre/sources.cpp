// Installing a Java major from one of the download sources.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "jre/jre.h"
#include "jre/jre_internal.h"
#include "netx/netx.h"
#include "resume/resume.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/sys.h"

namespace jre {

namespace fs = std::filesystem;
using util::Error;
using util::Result;

namespace {

constexpr const char* kNote = "Java 运行时";
constexpr const char* kMicrosoftSite = "https://learn.microsoft.com/zh-cn/java/openjdk/download";
// Applies to the listing and checksum requests made through fetchText; the archive download is not
// bound by it.
constexpr std::chrono::seconds kListTimeout{20};

std::string TunaSite() { return std::string(netx::ep::TunaAdoptium); }
// The closing slash lets ZuluURL append a file name directly.
std::string ZuluSite() { return std::string(netx::ep::ZuluCDN) + "/"; }

// An unknown id is returned as it is, so InstallUnguarded still has a name to put before the
// error.
std::string NameOf(const std::string& id) {
  for (auto& s : Sources())
    if (s.id == id) return s.name;
  return id;
}

fs::path DataDir() { return util::U8Path(cfg::P().Data); }

// One install of a major at a time: a second one is refused while the first
// runs, so two never share the archive, the pending item or the folder.
class MajorGuard {
 public:
  // insert().second is false when the major is already in the set. held_ then stays false, and the
  // destructor leaves the entry to the guard that made it.
  explicit MajorGuard(int major) : major_(major) {
    std::lock_guard lk(mu());
    held_ = busy().insert(major).second;
  }
  ~MajorGuard() {
    if (!held_) return;
    std::lock_guard lk(mu());
    busy().erase(major_);
  }
  // A copy would erase the same entry a second time, perhaps while another install of that major
  // holds it.
  MajorGuard(const MajorGuard&) = delete;
  MajorGuard& operator=(const MajorGuard&) = delete;
  // Must be tested before installing, since the constructor does not wait for a busy major.
  bool held() const { return held_; }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  // One set for the whole process, made at first use. It may be touched only while mu() is locked.
  static std::set<int>& busy() {
    static std::set<int> s;
    return s;
  }
  int major_;
  bool held_ = false;
};

Error BusyError(int major) { return Error(fmt::format("Java {} 正在安装中，请等它完成", major)); }

// Accepts both letter cases; ParseSha256 and AdoptiumChecksum return the value in lower case.
bool IsSha256(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A listing or checksum file, under the stall rule of every request with
// another address: more says that another road follows when this one
// fails (the next source, the checksum's second home), so a host that
// hangs or drips is given up at the stall limit or the speed floor instead
// of after its time limits. what names the wait for the task's stage.
Result<std::string> fetchText(const std::string& url, bool more, const std::string& what, bool plain = false) {
  netx::GetOptions o;
  o.timeout = kListTimeout;
  o.more = more;
  o.what = what;
  o.plain = plain;
  auto r = netx::GetFirst({url}, o);
  if (!r) return r.error();
  return std::move(r->body);
}

// The SHA-256 a checksum file beside the archive publishes.
std::optional<std::string> ChecksumFile(const std::string& url, bool more) {
  auto r = fetchText(url, more, "Java 校验值");
  if (!r) return std::nullopt;
  return detail::ParseSha256(*r);
}

// All that InstallZip needs, whether a source has just worked it out or ResumeItem has rebuilt it
// from a pending item. archive must lie directly in the data directory's cache folder and target
// directly in its runtime folder.
struct ZipJob {
  std::vector<std::string> urls;
  fs::path archive;
  fs::path target;
  // Saved with the pending item. The installers put in major, InstallZip adds target and sha256,
  // and ItemMajor and ResumeItem read them back.
  std::map<std::string, std::string> extra;
  std::string label;
  std::string id;
  std::string sha256;
};

// The steps run in a fixed order: record the item, download, verify, clear the target, unpack,
// inspect, and only then drop the archive and the record. A failure after the record is made
// returns without removing it, so the install can be replayed.
Result<cfg::JavaRuntime> InstallZip(ZipJob job, const Progress& progress) {
  if (job.urls.empty()) return Error("没有可用的下载地址");
  // Checked before anything is touched, because target is later removed with all its contents and
  // archive is written and deleted.
  if (!detail::IsDirectChild(DataDir() / "runtime", job.target) ||
      !detail::IsDirectChild(DataDir() / "cache", job.archive))
    return Error(fmt::format("不安全的路径: {}", util::U8String(job.target)));
  if (!IsSha256(job.sha256)) return Error("缺少压缩包的 SHA-256 校验值");
  std::error_code ec;
  fs::create_directories(job.archive.parent_path(), ec);
  if (ec) return Error(fmt::format("创建目录失败: {}", ec.message()));

  // ResumeItem will not replay an item without these two values. On a replay they are written over
  // the ones already in extra.
  job.extra["target"] = util::U8String(job.target);
  job.extra["sha256"] = util::ToLower(job.sha256);
  resume::Item item;
  item.id = job.id;
  item.kind = "java";
  item.label = job.label;
  item.urls = job.urls;
  item.dst = util::U8String(job.archive);
  item.note = kNote;
  item.extra = job.extra;
  (void)resume::Add(item);  // without a record the install still runs, only without replay

  netx::Expect expect;
  expect.sha256 = job.sha256;
  netx::Progress relay;
  if (progress) {
    // The label is copied because job is a different object from the callback; progress is only
    // referenced, which is enough for a relay used during this call.
    relay = [&progress, label = job.label](int64_t done, int64_t total, const std::string& text) {
      progress(done, total, label + " " + text);
    };
  }
  auto got = netx::DownloadAnyTracked(job.urls, util::U8String(job.archive), kNote, relay, expect);
  if (!got) return util::Wrap("下载失败（已保留断点，下次继续）: ", got.error());
  // Checked again right before unpacking: nothing unverified is unpacked.
  if (auto v = netx::VerifyFile(util::U8String(job.archive), expect); !v)
    return util::Wrap("下载失败（已保留断点，下次继续）: ", v.error());

  // One of one shows the bar as full while the text changes to unpacking, which reports no
  // progress of its own.
  if (progress) progress(1, 1, "解压 " + job.label);
  // Clearing the folder keeps files of an earlier build from mixing with the new one. It happens
  // only after the archive is verified, so a failed download leaves an installed runtime in place.
  util::RemoveAll(job.target, ec);
  ec.clear();
  fs::create_directories(job.target, ec);
  if (ec) return Error(fmt::format("创建目录失败: {}", ec.message()));

  // A runtime that did not unpack whole must not be found by the next search.
  auto unpacked = detail::UnpackStrip(job.archive, job.target);
  if (!unpacked) {
    util::RemoveAll(job.target, ec);
    return util::Wrap("解压失败（下次启动重试）: ", unpacked.error());
  }
  // Can be above zero only where SkipsBlockedFiles holds. Skipped files do not fail the install by
  // themselves; Finish still has to find an executable and read its version.
  if (unpacked->blocked > 0) {
    std::fputs(fmt::format("[jre] {} 有 {} 个文件被系统拦下，已跳过\n", job.label, unpacked->blocked).c_str(), stdout);
    std::fflush(stdout);
  }
  // A tree without an executable or a readable version is removed again, but the archive and the
  // pending item stay.
  auto rt = detail::Finish(job.target);
  if (!rt) {
    util::RemoveAll(job.target, ec);
    return rt.error();
  }
  // The archive is needed for a replay until Finish has succeeded, so it goes only now, together
  // with its record.
  fs::remove(job.archive, ec);
  (void)resume::Remove(job.id);
  return rt;
}

// Reads the mirror's folder for this major, takes the newest name, finds its checksum and hands
// both to InstallZip. The target is named by the major alone, so a newer build replaces the older
// one in the same folder.
Result<cfg::JavaRuntime> InstallTuna(int major, const Progress& progress) {
  const auto& form = detail::Packages();
  std::string listing = fmt::format("{}/{}/jdk/x64/{}/", TunaSite(), major, form.adoptiumOs);
  // The other sources follow when the listing fails. The mirror's listing
  // goes through a plain client (the environment's proxy only).
  auto body = fetchText(listing, true, "Java 镜像目录", true);
  if (!body) return util::Wrap("读取镜像目录失败: ", body.error());
  auto names = detail::TunaNames(*body, major);
  if (names.empty()) return Error(fmt::format("镜像里没有 Java {} 的 {}", major, form.tunaShown));
  // TunaNames sorts ascending by version key, so the last name is the newest build.
  const std::string name = names.back();
  const std::string url = listing + name;

  // The checksum Adoptium publishes beside each archive, else its own API.
  // Adoptium's own API follows when the file is missing.
  auto sha = ChecksumFile(url + ".sha256.txt", true);
  // The API lists the latest release, and AdoptiumChecksum wants the exact file name. When the
  // mirror's newest file is not the one listed there, no checksum is found and this source gives
  // up below.
  if (!sha) {
    std::string api = fmt::format("{}/v3/assets/latest/{}/hotspot?os={}&architecture=x64&image_type=jdk&vendor=eclipse",
                                  netx::ep::AdoptiumAPI, major, form.adoptiumOs);
    if (auto listed = fetchText(api, true, "Java 校验值")) sha = detail::AdoptiumChecksum(*listed, name);
  }
  if (!sha) return Error(fmt::format("取不到 {} 的 SHA-256 校验值", name));

  ZipJob job;
  job.urls = {url};
  job.archive = DataDir() / "cache" / util::U8Path(name);
  job.target = DataDir() / "runtime" / util::U8Path(fmt::format("jdk-{}", major));
  // Kept as text because extra holds strings; ItemMajor turns it back into a number for a resume.
  job.extra = {{"major", std::to_string(major)}};
  job.label = fmt::format("jdk-{}", major);
  // The three sources share the id java-<major>, so the record belongs to the major and not to the
  // source that happened to deliver it.
  job.id = fmt::format("java-{}", major);
  job.sha256 = *sha;
  return InstallZip(std::move(job), progress);
}

// Returns the address of the newest archive for this major, picked from one listing that covers
// all majors. The name alone is cut from it again in InstallZulu.
Result<std::string> ZuluURL(int major) {
  std::string listing = ZuluSite();
  // Microsoft's builds follow when the listing fails.
  auto body = fetchText(listing, true, "Java 镜像目录");
  if (!body) return util::Wrap("读取 Zulu 镜像目录失败: ", body.error());
  auto names = detail::ZuluNames(*body, major);
  if (names.empty()) return Error(fmt::format("镜像里没有 Java {} 的 {}", major, detail::Packages().zuluShown));
  return listing + names.back();
}

// Has one place to ask for the checksum, the file beside the archive. Without it nothing is
// downloaded and InstallUnguarded moves on to whichever source is left.
Result<cfg::JavaRuntime> InstallZulu(int major, const Progress& progress) {
  auto url = ZuluURL(major);
  if (!url) return url.error();
  std::string name = url->substr(url->rfind('/') + 1);
  auto sha = ChecksumFile(*url + ".sha256", true);
  if (!sha) return Error(fmt::format("取不到 {} 的 SHA-256 校验值", name));
  ZipJob job;
  job.urls = {*url};
  job.archive = DataDir() / "cache" / util::U8Path(name);
  job.target = DataDir() / "runtime" / util::U8Path(fmt::format("zulu-{}", major));
  job.extra = {{"major", std::to_string(major)}};
  job.label = fmt::format("Zulu {}", major);
  job.id = fmt::format("java-{}", major);
  job.sha256 = *sha;
  return InstallZip(std::move(job), progress);
}

Result<cfg::JavaRuntime> InstallMS(int major, const Progress& progress) {
  // Answers without any request, so for Java 8 the next source is tried at once.
  if (major < 11) return Error(fmt::format("微软 OpenJDK 没有 Java {}", major));
  const std::string_view tail = detail::Packages().msTail;
  // No listing is read here; two likely addresses are tried in turn. For Java 21 on Linux they end
  // in microsoft-jdk-21-linux-x64.tar.gz and microsoft-jdk-21.0.0-linux-x64.tar.gz.
  const std::string forms[] = {
      fmt::format("{}/microsoft-jdk-{}-{}", netx::ep::MicrosoftJDK, major, tail),
      fmt::format("{}/microsoft-jdk-{}.0.0-{}", netx::ep::MicrosoftJDK, major, tail),
  };
  Error last("没有可用的下载地址");
  for (auto& url : forms) {
    // The second form of the address follows the first.
    auto sha = ChecksumFile(url + ".sha256sum.txt", &url != &forms[1]);
    // A missing checksum file also serves as the sign that this form of the address does not
    // exist, before any archive is requested.
    if (!sha) {
      last = Error(fmt::format("取不到 {} 的 SHA-256 校验值", url.substr(url.rfind('/') + 1)));
      continue;
    }
    ZipJob job;
    job.urls = {url};
    job.archive = DataDir() / "cache" / util::U8Path(fmt::format("microsoft-jdk-{}-{}", major, tail));
    job.target = DataDir() / "runtime" / util::U8Path(fmt::format("ms-{}", major));
    job.extra = {{"major", std::to_string(major)}};
    job.label = fmt::format("MS OpenJDK {}", major);
    job.id = fmt::format("java-{}", major);
    job.sha256 = *sha;
    auto r = InstallZip(std::move(job), progress);
    if (r) return r;
    last = r.error();
  }
  return last;
}

// The caller must already hold the MajorGuard for this major, as Install and ResumeItem do. Taking
// one here, or calling Install from ResumeItem, would find the major busy and refuse the install.
Result<cfg::JavaRuntime> InstallUnguarded(int major, std::string source, const Progress& progress) {
  // Tested again because ResumeItem comes here with the major of a saved item, without passing
  // through Install's own test.
  if (major < 8 || major > 30) return Error(fmt::format("不支持的 Java 版本: {}", major));
  if (source.empty()) source = "tuna";
  // The wanted source goes first and the others keep their order: "zulu" gives zulu, tuna, ms. An
  // unknown id makes a list of four whose first attempt fails without a request.
  std::vector<std::string> order{source};
  for (const char* id : {"tuna", "zulu", "ms"})
    if (source != id) order.emplace_back(id);
  Error last;
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& id = order[i];
    Result<cfg::JavaRuntime> r = Error(fmt::format("未知下载源 {}", id));
    if (id == "tuna") r = InstallTuna(major, progress);
    else if (id == "zulu") r = InstallZulu(major, progress);
    else if (id == "ms") r = InstallMS(major, progress);
    if (r) return r;
    const std::string name = NameOf(id);
    // Overwritten on each round, so when all sources fail the caller sees only the error of the
    // last one tried, with its name in front.
    last = util::Wrap(name + "：", r.error());
    // Sent only when another source follows; after the last one the returned error tells the
    // outcome.
    if (progress && i + 1 < order.size()) progress(0, 1, name + " 失败，换下一个源");
  }
  return last;
}

}  // namespace

namespace detail {

// Makes text order equal version order. A name with hotspot_21.0.5_11.tar.gz gives
// 00021.00000.00005.00011; unpadded, a piece "9" would sort after "10". A name without the pattern
// is its own key.
std::string VerKey(std::string_view name) {
  static const std::regex re("hotspot_([0-9._]+)");
  std::string s(name);
  std::smatch m;
  if (!std::regex_search(s, m, re)) return s;
  std::vector<std::string> pieces;
  std::string cur;
  auto flush = [&] {
    // The pattern also takes the dot before "tar", so the last flush may find nothing collected.
    if (cur.empty()) return;
    // Nine digits always fit an int, so std::stoi cannot overflow. A longer run is kept as text.
    bool digits = cur.size() <= 9 && std::all_of(cur.begin(), cur.end(), [](char c) { return c >= '0' && c <= '9'; });
    pieces.push_back(digits ? fmt::format("{:05d}", std::stoi(cur)) : cur);
    cur.clear();
  };
  for (char c : m[1].str()) {
    if (c == '.' || c == '_') flush();
    else cur.push_back(c);
  }
  flush();
  std::string out;
  for (auto& p : pieces) out += (out.empty() ? "" : ".") + p;
  return out;
}

// Reads the version after "jdk", not the one after "zulu":
// zulu21.38.21-ca-jdk21.0.5-linux_x64.tar.gz gives 00021.00000.00005. ZuluNames uses the key both
// to pick the major and to sort.
std::string ZuluKey(std::string_view name) {
  static const std::regex re("jdk([0-9.]+)");
  std::string s(name);
  std::smatch m;
  if (!std::regex_search(s, m, re)) return s;
  std::string v = m[1].str();
  while (!v.empty() && v.front() == '.') v.erase(0, 1);
  while (!v.empty() && v.back() == '.') v.pop_back();
  std::string out;
  for (auto& p : util::Split(v, '.')) {
    bool digits = !p.empty() && p.size() <= 9 &&
                  std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::string piece = digits ? fmt::format("{:05d}", std::stoi(p)) : p;
    out += (out.empty() ? "" : ".") + piece;
  }
  return out;
}

namespace {

// Returns the names in order of first appearance, each once, since a listing usually shows a name
// in both the link and its text. Names that are not plain are dropped, because the chosen one
// becomes a file name in the cache folder.
std::vector<std::string> Matches(std::string_view body, const std::regex& re) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  // The iterator points into this copy, so it has to live as long as the loop.
  std::string s(body);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it) {
    std::string n = (*it)[0].str();
    if (util::IsPlainName(n) && seen.insert(n).second) out.push_back(n);
  }
  return out;
}

}  // namespace

std::vector<std::string> TunaNames(std::string_view body, int major) {
  // Only this major's folder is listed, but its name carries the major too.
  std::regex re(fmt::format("OpenJDK{}U-jdk_{}", major, Packages().tunaName));
  auto names = Matches(body, re);
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return VerKey(a) < VerKey(b); });
  return names;
}

std::vector<std::string> ZuluNames(std::string_view body, int major) {
  // The directory holds every major; a name belongs to this one when its JDK
  // version starts with it.
  static const std::regex re(std::string(R"(zulu[0-9.]+-ca[^"'<>/\s]*?)") + std::string(Packages().zuluTail));
  std::vector<std::string> names;
  // Padded like the keys, so whole version pieces are compared. For major 8 it is 00008:
  // jdk8.0.432 has the key 00008.00000.00432 and is kept, while jdk18.0.2 starts with 00018 and is
  // not.
  const std::string want = fmt::format("{:05d}", major);
  for (auto& n : Matches(body, re)) {
    std::string key = ZuluKey(n);
    if (key == want || util::StartsWith(key, want + ".")) names.push_back(n);
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return ZuluKey(a) < ZuluKey(b); });
  return names;
}

// Only the first word counts, so a file name after the checksum is ignored. Empty text, or a page
// that does not begin with 64 hex digits, gives nullopt.
std::optional<std::string> ParseSha256(std::string_view text) {
  std::string t = util::Trim(text);
  std::string first = t.substr(0, t.find_first_of(" \t\r\n"));
  if (!IsSha256(first)) return std::nullopt;
  return util::ToLower(first);
}

std::optional<std::string> AdoptiumChecksum(std::string_view body, std::string_view name) {
  auto j = util::ParseJSON(body);
  if (!j || !j->is_array()) return std::nullopt;
  // Expects an array whose elements hold binary.package.name and binary.package.checksum. An
  // element of another shape is passed over, so one odd entry does not hide a later match.
  for (auto& rel : *j) {
    if (!rel.is_object()) continue;
    auto bin = rel.find("binary");
    if (bin == rel.end() || !bin->is_object()) continue;
    auto pkg = bin->find("package");
    if (pkg == bin->end() || !pkg->is_object()) continue;
    auto n = pkg->find("name");
    auto c = pkg->find("checksum");
    if (n == pkg->end() || c == pkg->end() || !n->is_string() || !c->is_string()) continue;
    if (n->get<std::string>() != name) continue;
    std::string sum = c->get<std::string>();
    // A matching name with a malformed checksum does not end the search; a later element may still
    // supply a good one.
    if (IsSha256(sum)) return util::ToLower(sum);
  }
  return std::nullopt;
}

}  // namespace detail

// The ids must agree with those InstallUnguarded compares. The majors are for display and do not
// limit an install: tuna is tried for Java 11 although its row does not list it.
std::vector<Source> Sources() {
  return {
      {"tuna", "清华 Adoptium", "Eclipse Temurin，国内镜像稳定，8/17/21/25 全支持", TunaSite(), {8, 16, 17, 21, 25}, true},
      {"zulu", "Azul Zulu", netx::HostOf(netx::ep::ZuluCDN) + std::string(detail::Packages().zuluDesc), ZuluSite(),
       {8, 11, 17, 21, 25}, true},
      {"ms", "Microsoft OpenJDK", "微软官方构建，" + netx::HostOf(netx::ep::MicrosoftJDK) + " 直链；也可打开官网手动下载",
       kMicrosoftSite, {11, 17, 21, 25}, true},
  };
}

// The guard lives until the return, so it covers the whole run through the sources and not just
// the first attempt.
Result<cfg::JavaRuntime> Install(int major, std::string source, const Progress& progress) {
  if (major < 8 || major > 30) return Error(fmt::format("不支持的 Java 版本: {}", major));
  MajorGuard guard(major);
  if (!guard.held()) return BusyError(major);
  return InstallUnguarded(major, std::move(source), progress);
}

// Gives 0 when major is absent or not a number, which ResumeItem takes as no known major. One
// leading plus sign is accepted, so "+21" is read as 21.
int ItemMajor(const resume::Item& item) {
  auto it = item.extra.find("major");
  if (it == item.extra.end()) return 0;
  std::string_view s = it->second;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return util::DigitsValue(s).value_or(0);
}

// First replays the saved download with its own addresses and checksum. When the item is unusable
// or the replay fails, a fresh install of the same major follows, provided the major is known.
Result<cfg::JavaRuntime> ResumeItem(const Progress& progress, const resume::Item& item) {
  const int major = ItemMajor(item);
  // Items without a readable major all take the entry 0, so only one of them can run at a time.
  MajorGuard guard(major);
  if (!guard.held()) return BusyError(major);
  auto get = [&](const char* key) {
    auto it = item.extra.find(key);
    return it == item.extra.end() ? std::string() : it->second;
  };
  const std::string target = get("target");
  const std::string sha = get("sha256");
  // The item comes from a file: its folder and archive are used only where
  // an install would have put them, and only with a checksum to verify.
  bool usable = !item.urls.empty() && !target.empty() && !item.dst.empty() && IsSha256(sha) &&
                detail::IsDirectChild(DataDir() / "runtime", util::U8Path(target)) &&
                detail::IsDirectChild(DataDir() / "cache", util::U8Path(item.dst));
  if (usable) {
    ZipJob job;
    job.urls = item.urls;
    job.archive = util::U8Path(item.dst);
    job.target = util::U8Path(target);
    job.extra = item.extra;
    job.label = item.label;
    job.id = item.id;
    job.sha256 = sha;
    auto r = InstallZip(std::move(job), progress);
    if (r) return r;
  }
  // The empty source means tuna first, then the others. The replay's error is dropped here, and
  // the caller gets the result of the fresh install.
  if (major > 0) return InstallUnguarded(major, "", progress);
  return Error("续传信息不完整，无法继续");
}

}  // namespace jre
