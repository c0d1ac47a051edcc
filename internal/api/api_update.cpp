// The launcher's own update: reading the manifest, comparing versions,
// finding the installer at one of three sources, downloading it as a task
// listed on the downloads page, checking it against the manifest's size and
// SHA-256, and handing it to the platform's installer start.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "api/update.h"
#include "cfg/cfg.h"
#include "dl/dl.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/proc.h"
#include "util/strings.h"
#include "util/sys.h"
#include "util/fs.h"

namespace api {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The one file name that the mirror address, the share lookup and the local cache path all use, so
// changing it moves all three together.
constexpr std::string_view kInstallerName = "VelMoraLauncher-Setup.exe";
// Applies to the small requests: manifest, share listing and prepare. The installer download in
// updateDownload is not given this limit.
constexpr auto kUpdateTimeout = 20s;
// 1 << 20 is 1,048,576 bytes, the most that a prepare answer's body may take.
constexpr size_t kPrepareCap = size_t{1} << 20;

// One update download at a time; open and install wait for it to end, so
// they never see a file that has not been checked yet.
std::mutex flagMu;
// Guarded by flagMu. updateDownload sets it before the task starts, and the release lambda there
// clears it.
bool downloading = false;

bool updateBusy() {
  std::lock_guard<std::mutex> l(flagMu);
  return downloading;
}

// Drops one lower-case "v" from the very first character, then trims, so "v 1.2" becomes "1.2".
std::string trimV(std::string_view s) {
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return util::Trim(s);
}

// The pieces of an absolute address that the share service's rules need.
struct urlParts {
  // Lower-cased by parseURL, so it can be compared and joined without regard to how the address
  // was typed.
  std::string scheme;
  std::string authority;  // host and port
  std::string hostname;   // lower case, without port or brackets
  std::string path;
};

Result<urlParts> parseURL(std::string_view raw) {
  std::string s = util::Trim(raw);
  auto sep = s.find("://");
  // A separator at position 0 means an empty scheme, which is refused like a missing one.
  if (sep == std::string::npos || sep == 0) return Error(fmt::format("无效的地址: {}", s));
  urlParts u;
  u.scheme = util::ToLower(s.substr(0, sep));
  for (char c : u.scheme)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return Error(fmt::format("无效的地址: {}", s));
  std::string rest = s.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  // With no "/", "?" or "#", end is npos and substr takes the whole rest as the authority.
  u.authority = rest.substr(0, end);
  std::string after = end == std::string::npos ? "" : rest.substr(end);
  // Login data before the last "@" is cut off, so neither the host comparison nor a base address
  // built from authority contains it.
  auto at = u.authority.rfind('@');
  std::string host = at == std::string::npos ? u.authority : u.authority.substr(at + 1);
  u.authority = host;
  // A bracketed IPv6 host contains colons itself, so it has to be read up to "]" before the port
  // rule below could cut it at its first colon.
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string::npos) return Error(fmt::format("无效的地址: {}", s));
    u.hostname = host.substr(1, close - 1);
  } else {
    u.hostname = host.substr(0, host.find(':'));
  }
  u.hostname = util::ToLower(u.hostname);
  // The path ends at the query or fragment, which keeps both out of a share token.
  auto q = after.find_first_of("?#");
  u.path = after.substr(0, q);
  return u;
}

// Host name of the configured share service, or "" when that address does not parse; isTutuShare
// then answers false.
std::string shareDomain() {
  auto u = parseURL(netx::ep::FileShare);
  return u ? u->hostname : std::string();
}

struct shareRef {
  // Scheme and authority without a trailing slash, because the API paths appended to it begin with
  // one.
  std::string base;
  std::string token;
};

Result<shareRef> shareOf(const std::string& link) {
  auto u = parseURL(link);
  if (!u) return u.error();
  std::string p = u->path;
  if (util::EndsWith(p, "/")) p.pop_back();
  if (util::StartsWith(p, "/s/")) p = p.substr(3);
  while (!p.empty() && p.front() == '/') p.erase(0, 1);
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) return Error("TutuDrive 分享地址缺少 token");
  return shareRef{u->scheme + "://" + u->authority, p};
}

struct shareChild {
  std::string name;
  // Kept as raw JSON so that sharePrepare can send it back with the type the listing gave it, be
  // it number or string.
  json id;
  std::string kind;
  std::int64_t size = 0;
};

// What both share lookups begin with: the share and its file listing.
Result<std::vector<shareChild>> shareListing(const shareRef& ref) {
  // The token comes out of a link, so it is escaped before it becomes one segment of the request
  // path.
  auto body = netx::Get(ref.base + "/api/s/" + util::PathEscape(ref.token), kUpdateTimeout);
  if (!body) return util::Wrap("读取 TutuDrive 分享信息失败: ", body.error());
  auto bad = [](const std::string& why) { return Error("TutuDrive 分享信息格式不正确: " + why); };
  auto obj = util::ParseObject(*body);
  if (!obj) return bad(obj.error().text());
  std::vector<shareChild> out;
  try {
    json children;
    // An answer without "children" yields an empty list, not an error; the callers then report
    // that the wanted file is absent.
    if (util::Get(*obj, "children", children)) {
      if (!children.is_array()) return bad("children 不是数组");
      for (const auto& c : children) {
        // Null entries are skipped, whereas an entry of another non-object type rejects the whole
        // listing.
        if (c.is_null()) continue;
        if (!c.is_object()) return bad("children 的项不是对象");
        shareChild ch;
        util::Get(c, "name", ch.name);
        util::Get(c, "kind", ch.kind);
        util::Get(c, "size", ch.size);
        if (const json* id = util::Find(c, "id")) ch.id = *id;
        out.push_back(std::move(ch));
      }
    }
  } catch (const util::JsonTypeError& e) {
    return bad(e.what());
  }
  return out;
}

struct prepared {
  int status = 0;
  // Holds two things in turn: the raw answer body after sharePrepare, then the download address
  // once decodePrepared has succeeded.
  std::string url;
  std::int64_t size = 0;
};

// The prepare request goes through a plain client of its own: the
// environment's proxy only, no user agent of the launcher.
Result<prepared> sharePrepare(const shareRef& ref, const json& fileID) {
  netx::Request rq;
  rq.method = "POST";
  rq.url = ref.base + "/api/egress/prepare";
  rq.headers.push_back({"Content-Type", "application/json"});
  rq.headers.push_back({"User-Agent", ""});  // an empty header removes the client's own
  rq.body = json{{"zip", false}, {"share", ref.token}, {"file_id", fileID}}.dump();
  rq.timeout = kUpdateTimeout;
  rq.bodyCap = kPrepareCap;
  rq.plain = true;
  auto r = netx::Do(rq);
  if (!r) return util::Wrap("准备 TutuDrive 下载失败: ", r.error());
  prepared p;
  // The HTTP status is passed on unjudged; an error here means that Do itself gave no response.
  p.status = r->status;
  p.url = r->body;  // decoded by the caller once the status has been judged
  return p;
}

// Decodes the body stored in p.url and overwrites it with the address found inside. It works once
// per answer, since a second call would try to parse the address as JSON.
Status decodePrepared(prepared& p) {
  auto bad = [](const std::string& why) { return Error("TutuDrive prepare 返回格式不正确: " + why); };
  auto obj = util::ParseObject(p.url);
  if (!obj) return bad(obj.error().text());
  // Fields are read into locals first, so on failure p still holds the raw body.
  std::string url;
  std::int64_t size = 0;
  try {
    util::Get(*obj, "url", url);
    util::Get(*obj, "size", size);
  } catch (const util::JsonTypeError& e) {
    return bad(e.what());
  }
  if (url.empty()) return Error("TutuDrive 没有返回下载地址");
  p.url = url;
  p.size = size;
  return {};
}

bool isFile(const shareChild& c) { return c.kind == "file"; }

bool validJSON(std::string_view s) { return nlohmann::json::accept(s); }

// Clears the finished file, the ".part" file and the ".parts" folder. Errors are ignored because
// usually not all three exist. Removing the target matters most: updateOpen and updateInstall take
// its presence as the sign of a finished download.
void removeDownload(const std::string& target) {
  std::error_code ec;
  fs::remove(util::U8Path(target), ec);
  fs::remove(util::U8Path(target + ".part"), ec);
  util::RemoveAll(util::U8Path(target + ".parts"), ec);
}

}  // namespace

// ---------------------------------------------------------------------------
// The manifest.

std::string latestURL() {
  const char* env = std::getenv("VELMORA_UPDATE_URL");
  std::string v = env ? util::Trim(env) : std::string();
  if (!v.empty()) return v;
  return std::string(netx::ep::UpdateManifest) + "/latest.json";
}

Result<std::string> fetchLatestRaw() {
  std::string addr = latestURL();
  // Without a manifest address there is nothing to ask, and waiting for a
  // placeholder host to fail helps nobody.
  if (!netx::IsSet(addr)) return Error("这个版本还没有设置更新服务地址，暂时无法检查更新");
  auto body = netx::Get(addr, kUpdateTimeout);
  // A share link may answer with a web page instead of the manifest, so a body that is not JSON
  // leads to the share lookup just as a failed request does. If that lookup fails too, its error
  // is dropped and the first result is reported or returned.
  if ((!body || !validJSON(*body)) && isTutuShare(addr)) {
    if (auto shared = tutuLatest(addr)) return *shared;
  }
  if (!body) return util::Wrap("读取官网版本信息失败: ", body.error());
  return *body;
}

// Reads the manifest into a latestRelease with its text normalised. Fields of the wrong JSON type
// fail the whole read, and version and url must be present; the other fields may be missing.
Result<latestRelease> fetchLatest() {
  auto raw = fetchLatestRaw();
  if (!raw) return raw.error();
  auto obj = util::ParseObject(*raw);
  if (!obj) return util::Wrap("官网版本信息格式不正确: ", obj.error());
  latestRelease r;
  try {
    util::Get(*obj, "version", r.version);
    util::Get(*obj, "url", r.url);
    util::Get(*obj, "sha256", r.sha256);
    util::Get(*obj, "size", r.size);
    util::Get(*obj, "notes", r.notes);
    util::Get(*obj, "published", r.published);
  } catch (const util::JsonTypeError& e) {
    return Error(std::string("官网版本信息格式不正确: ") + e.what());
  }
  r.version = trimV(r.version);
  r.url = util::Trim(r.url);
  // Lower case is needed because updateDownload compares this with the computed digest as plain
  // strings.
  r.sha256 = util::ToLower(util::Trim(r.sha256));
  if (r.version.empty() || r.url.empty()) return Error("官网 latest.json 缺少 version 或 url");
  // Exact case on purpose: the installer address must be a plain web address.
  if (!util::StartsWith(r.url, "https://") && !util::StartsWith(r.url, "http://"))
    return Error("更新地址不是 http/https");
  return r;
}

// ---------------------------------------------------------------------------
// The file-share service.

bool isTutuShare(std::string_view url) {
  // An address that does not parse is simply not a share link, so no error is passed on.
  auto u = parseURL(url);
  if (!u) return false;
  std::string domain = shareDomain();
  if (domain.empty()) return false;
  // The added dot makes this match whole labels: with domain "example.com", "a.example.com" passes
  // and "notexample.com" does not.
  if (u->hostname != domain && !util::EndsWith(u->hostname, "." + domain)) return false;
  std::string p = u->path;
  // After this, "/s/" has become "/s" and fails the test below, so a link without a token is
  // refused.
  if (util::EndsWith(p, "/")) p.pop_back();
  return p.size() > 2 && util::StartsWith(p, "/s/");
}

// Fetches the manifest from a share in three requests: list the files, prepare the chosen one,
// then get the address that prepare returned. The result is the raw JSON text, checked for syntax
// but not for fields.
Result<std::string> tutuLatest(const std::string& shareURL) {
  auto ref = shareOf(shareURL);
  if (!ref) return ref.error();
  auto children = shareListing(*ref);
  if (!children) return children.error();
  // Points into children, which must therefore stay alive and unchanged until the prepare call is
  // done.
  const shareChild* pick = nullptr;
  for (const auto& c : *children) {
    if (isFile(c) && util::EqualFold(c.name, "latest.json")) {
      pick = &c;
      break;
    }
  }
  if (!pick) return Error("TutuDrive 分享目录里没有 latest.json");
  auto p = sharePrepare(*ref, pick->id);
  if (!p) return p.error();
  // Judged before decoding, so that an error answer is reported by its HTTP code and not as a
  // malformed body.
  if (p->status != 200) return Error(fmt::format("TutuDrive prepare HTTP {}", p->status));
  if (auto st = decodePrepared(*p); !st) return st.error();
  auto body = netx::Get(p->url, kUpdateTimeout);
  if (!body) return util::Wrap("下载 TutuDrive latest.json 失败: ", body.error());
  if (!validJSON(*body)) return Error("TutuDrive latest.json 不是有效 JSON");
  return *body;
}

// Finds a download address for fileName in a share. A name match, ignoring case, wins wherever it
// stands in the list; otherwise the first ".exe" is taken. With "Old.exe" listed before the wanted
// name, firstExe is set but the wanted file is still picked.
Result<tutuFile> tutuShareFileURL(const std::string& shareURL, const std::string& fileName) {
  auto ref = shareOf(shareURL);
  if (!ref) return ref.error();
  auto children = shareListing(*ref);
  if (!children) return children.error();
  const shareChild* pick = nullptr;
  const shareChild* firstExe = nullptr;
  for (const auto& c : *children) {
    if (!isFile(c)) continue;
    if (util::EqualFold(c.name, fileName)) {
      pick = &c;
      break;
    }
    if (!firstExe && util::EndsWith(util::ToLower(c.name), ".exe")) firstExe = &c;
  }
  if (!pick) pick = firstExe;
  if (!pick) return Error("TutuDrive 分享目录里没有安装包");
  auto p = sharePrepare(*ref, pick->id);
  if (!p) return p.error();
  if (auto st = decodePrepared(*p); !st) return st.error();
  // The size from prepare is preferred; when it is zero or negative, the size from the listing
  // stands in.
  return tutuFile{p->url, p->size > 0 ? p->size : pick->size};
}

// ---------------------------------------------------------------------------
// Versions and sources.

std::array<std::int64_t, 3> versionParts(std::string_view v) {
  // Reads up to three numbers, leaving 0 for a part that is missing or not a plain number. "v1.4"
  // gives {1, 4, 0}, and "1.4.2-rc" also gives {1, 4, 0}, because "2-rc" is rejected as a whole.
  std::string s = trimV(v);
  std::array<std::int64_t, 3> out{0, 0, 0};
  std::vector<std::string> parts;
  size_t from = 0;
  // Splits at the first two dots at most, so whatever follows the second dot stays together as the
  // third part.
  while (parts.size() < 2) {
    auto dot = s.find('.', from);
    if (dot == std::string::npos) break;
    parts.push_back(s.substr(from, dot - from));
    from = dot + 1;
  }
  parts.push_back(s.substr(from));
  for (size_t i = 0; i < parts.size() && i < 3; i++) {
    std::string p = util::Trim(parts[i]);
    size_t k = 0;
    bool neg = false;
    if (k < p.size() && (p[k] == '+' || p[k] == '-')) neg = p[k++] == '-';
    // Covers an empty part and a lone sign; both keep the 0.
    if (k == p.size()) continue;
    std::int64_t n = 0;
    bool good = true;
    for (; k < p.size(); k++) {
      // The limit is tested before multiplying, so that n * 10 + 9 still fits into 64 bits; a
      // longer number is rejected instead of overflowing.
      if (p[k] < '0' || p[k] > '9' || n > (INT64_MAX - 9) / 10) {
        good = false;
        break;
      }
      n = n * 10 + (p[k] - '0');
    }
    if (good) out[i] = neg ? -n : n;
  }
  return out;
}

// Compares the parts as numbers from left to right, so 1.10.0 is newer than 1.9.9, which a text
// comparison would get wrong. Equal versions are not newer.
bool versionNewer(std::string_view a, std::string_view b) {
  auto pa = versionParts(a);
  auto pb = versionParts(b);
  for (size_t i = 0; i < 3; i++)
    if (pa[i] != pb[i]) return pa[i] > pb[i];
  return false;
}

std::string updateMirrorURL() { return std::string(netx::ep::UpdateMirror) + "/downloads/" + std::string(kInstallerName); }

std::string updateShareLink() { return std::string(netx::ep::FileShare) + "/s/5e0c2a9b7d4f41e8a3b6c1d09f7e2a64"; }

// Maps a source name to a download address. The name is compared exactly, so the caller must pass
// it trimmed and lower-cased; sourceAsSent serves the error text alone. The share source makes
// network requests here, the other two do not.
Result<std::string> updateSourceURL(const std::string& source, const std::string& sourceAsSent,
                                    const std::string& manifestURL) {
  auto in = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names)
      if (source == n) return true;
    return false;
  };
  if (source.empty() || in({"official", "official1", "官网", "官网更新1"})) return manifestURL;
  if (in({"mirror1", "backup1", "备用更新1"})) {
    if (!netx::IsSet(netx::ep::UpdateMirror)) return Error("这个版本还没有设置备用更新1的地址，请用官网更新");
    return updateMirrorURL();
  }
  if (in({"mirror2", "backup2", "tutu", "备用更新2"})) {
    if (!netx::IsSet(netx::ep::FileShare)) return Error("这个版本还没有设置备用更新2的地址，请用官网更新");
    auto f = tutuShareFileURL(updateShareLink(), std::string(kInstallerName));
    if (!f) return f.error();
    // The size found in the share is dropped; updateDownload checks the file against the
    // manifest's size.
    return f->url;
  }
  return Error("不支持的更新来源: " + sourceAsSent);
}

std::string updateSourceNote(const std::string& source) {
  if (source == "backup1") return "备用更新1";
  if (source == "backup2") return "备用更新2";
  return "官网更新1";
}

std::vector<std::string> updateSources() {
  // A source whose address this build leaves unset can only fail, so the
  // page is not offered it.
  std::vector<std::string> out{"official"};
  if (netx::IsSet(netx::ep::UpdateMirror)) out.push_back("backup1");
  if (netx::IsSet(netx::ep::FileShare)) out.push_back("backup2");
  return out;
}

Result<std::string> fileSHA256(const std::string& path) { return util::FileDigest(util::DigestKind::SHA256, path); }

// One fixed path shared by the download, open and install routes, so a later download uses the
// same file as an earlier one.
std::string updateInstallerPath() {
  return util::U8String(util::U8Path(cfg::InitPaths().Data) / "cache" / "updates" / std::string(kInstallerName));
}

// ---------------------------------------------------------------------------
// Routes.

Status Server::updateCheck(const httplib::Request&, httplib::Response& res) {
  // Fetches the manifest on every call; nothing is cached between checks.
  auto r = fetchLatest();
  if (!r) return r.error();
  std::string current = Version();
  writeJSON(res, 200,
            json{{"hasUpdate", versionNewer(r->version, current)},
                 {"current", current},
                 {"latest", r->version},
                 {"notes", r->notes},
                 {"published", r->published},
                 {"size", r->size},
                 {"url", r->url},
                 {"canInstall", updateInstallerRuns()},
                 {"sources", updateSources()}});
  return {};
}

// Works out the source and address first, then claims the single download slot and leaves the
// transfer to a task. The manifest is read again here, so version, size and digest come from it
// and not from the request.
Status Server::updateDownload(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return methodNotAllowed();
  std::string sent;
  if (auto obj = util::ParseObject(req.body)) {
    try {
      util::Get(*obj, "source", sent);
    } catch (const util::JsonTypeError&) {
      // A body that is not an object, or a source of the wrong type, falls back to the official
      // source instead of failing the request.
      sent.clear();
    }
  }
  std::string source = util::ToLower(util::Trim(sent));
  if (source.empty()) source = "official";

  auto rel = fetchLatest();
  if (!rel) return rel.error();
  if (!versionNewer(rel->version, Version())) return Error("当前已经是最新版本 v" + Version());
  auto url = updateSourceURL(source, sent, rel->url);
  if (!url) return url.error();
  if (url->empty()) return Error("更新来源没有下载地址");

  {
    // Test and set happen under one lock, so two requests at once cannot both start. The early
    // returns above come before the claim and need no release; from here on, every way out has to
    // clear the flag.
    std::lock_guard<std::mutex> l(flagMu);
    if (downloading) return Error("更新包正在下载，请稍候");
    downloading = true;
  }
  // Captures nothing, as it touches namespace-level state alone, so the task can keep a copy after
  // this handler has returned.
  auto release = [] {
    std::lock_guard<std::mutex> l(flagMu);
    downloading = false;
  };

  std::string target = updateInstallerPath();
  fs::path dir = util::U8Path(target).parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    release();
    return Error(fmt::format("mkdir {}: {}", util::U8String(dir), ec.message()));
  }
  // The results of this and the next call are not looked at: neither failure stops the update.
  fs::permissions(dir, fs::perms(0755), ec);
  // The target name is the same for every version and source, so a leftover partial file may
  // belong to a different installer.
  fs::remove(util::U8Path(target + ".part"), ec);

  latestRelease want = *rel;
  std::string from = *url;
  std::string note = updateSourceNote(source);
  // Everything is captured by value because the task can outlive this handler's locals. Exceptions
  // are turned into a failed status, so the steps after the try block, including release, still
  // run.
  auto task = startTask("update", [target, want, from, note, release](Task& t) -> Status {
    Status st;
    // Stays empty if dl::Start throws, which is why Finish is guarded by a test below.
    std::string id;
    try {
      t.update("下载更新包", 0, 0);
      id = dl::Start(target, note);
      st = netx::Download(from, target, [&t, id](std::int64_t d, std::int64_t total, const std::string&) {
        // Progress goes to two places: the entry on the downloads page and the task itself.
        dl::Update(id, d, total);
        t.update("下载更新包", d, total);
      });
      // The size check comes before the digest because it is cheap and spares hashing a truncated
      // file. A manifest size of 0 or less means no size to compare.
      if (st && want.size > 0) {
        std::error_code fec;
        auto got = fs::file_size(util::U8Path(target), fec);
        // A size that cannot be read counts as a mismatch.
        if (fec || static_cast<std::int64_t>(got) != want.size)
          st = Error(fmt::format("更新包大小不符（期望 {} 字节）", want.size));
      }
      if (st && !want.sha256.empty()) {
        auto sum = fileSHA256(target);
        if (!sum)
          st = sum.error();
        else if (*sum != want.sha256)
          st = Error("更新包 SHA-256 校验失败");
      }
    } catch (const std::exception& e) {
      st = Error(e.what());
    }
    // Must come before release: once the flag is clear, the open and install routes go by the
    // target's presence.
    if (!st) removeDownload(target);
    if (!id.empty()) dl::Finish(id, st.ok());
    if (st)
      t.succeed(json{{"path", target}, {"version", want.version}});
    else
      t.fail(st.error().text());
    release();
    return st;
  });
  // The answer carries just the task's ID; a failed transfer or check shows up in the task, not in
  // this response.
  writeJSON(res, 200, json{{"ok", true}, {"task", task->ID}});
  return {};
}

Status Server::updateOpen(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return methodNotAllowed();
  std::string target = updateInstallerPath();
  // A running download and a missing file give the same message, since for the page both mean that
  // there is nothing to open yet.
  if (updateBusy() || !fileExists(target)) return Error("更新包还没下载完成");
  if (auto st = openUpdateInstaller(target); !st) return util::Wrap("打开安装包失败: ", st.error());
  writeJSON(res, 200, json{{"ok", true}, {"path", target}});
  return {};
}

Status Server::updateInstall(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return methodNotAllowed();
  std::string target = updateInstallerPath();
  if (updateBusy() || !fileExists(target)) return Error("更新包还没下载完成");
  auto exe = util::ExecutablePath();
  if (!exe) return util::Wrap("找不到当前启动器路径: ", exe.error());
  // Passes the folder of the running launcher along with the installer path. If the start fails,
  // the route returns here and the launcher keeps running.
  if (auto st = launchUpdateInstaller(target, util::U8String(util::U8Path(*exe).parent_path())); !st)
    return util::Wrap("启动静默安装失败: ", st.error());
  // Copied so that the detached thread does not reach back into the Server object.
  std::function<void()> onExit = OnExit;
  std::thread([onExit] {
    // The pause gives the response written below time to reach the page before the process ends.
    std::this_thread::sleep_for(600ms);
    if (onExit) onExit();
    // _Exit runs no static destructors or atexit handlers, so cleanup that must happen belongs in
    // OnExit.
    std::_Exit(0);
  }).detach();
  writeJSON(res, 200, json{{"ok", true}, {"installer", target}});
  return {};
}

}  // namespace api
