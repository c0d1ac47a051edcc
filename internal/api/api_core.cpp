// The core routes (first screen, settings, system facts, running instances,
// cached icons, the launcher log) and the small shared functions.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "api/api.h"
#include "api/fileio.h"
#include "api/http.h"
#include "cfg/cfg_json.h"
#include "util/calendar.h"
#include "util/digest.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {


namespace {

constexpr std::int64_t kLogTail = 262144;  // 256 KiB

// The longest text a setting may hold, in bytes, by its key path in lower
// case: each is far above any real value, so a page cannot store megabytes
// that every first screen would then carry. Texts not named here (inside
// the Java runtime list, for one) are held to kTextDefault.
constexpr std::size_t kTextDefault = 4096;
const std::map<std::string, std::size_t, std::less<>>& textLimits() {
  static const std::map<std::string, std::size_t, std::less<>> limits = {
      {"updatemode", 32},
      {"theme", 32},
      {"language", 32},
      {"closeaction", 32},
      {"font", 256},
      {"luckapi", 2048},
      {"azureclientid", 256},
      {"game.jvmargs", 8192},
      {"game.extraargs", 8192},
      {"network.source", 64},
      {"network.proxy", 2048},
      {"java.downloadsource", 64},
      {"translate.baseurl", 2048},
      {"translate.apikey", 1024},
      {"translate.model", 256},
      {"appearance.mode", 32},
      {"appearance.accent", 64},
      {"appearance.background.kind", 32},
      {"appearance.background.from", 256},
      {"appearance.background.to", 256},
      {"appearance.background.file", 1024},
      {"appearance.background.apiurl", 2048},
      {"appearance.background.wallpaper", 4096},
  };
  return limits;
}

std::optional<Error> overlongText(const json& v, const std::string& path, const std::string& shown) {
  if (v.is_string()) {
    auto it = textLimits().find(path);
    std::size_t limit = it == textLimits().end() ? kTextDefault : it->second;
    if (v.get_ref<const std::string&>().size() > limit)
      return Error(fmt::format("设置项 {} 太长（上限 {} 字节）", shown, limit));
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string key = util::ToLower(it.key());
      auto e = overlongText(it.value(), path.empty() ? key : path + "." + key, shown.empty() ? it.key() : shown + "." + it.key());
      if (e) return e;
    }
  } else if (v.is_array()) {
    for (const auto& e : v)
      if (auto bad = overlongText(e, path, shown)) return bad;
  }
  return std::nullopt;
}


// Decodes a settings value over a string field: only a string changes it.
void decodeString(const json& v, std::string& into) {
  if (v.is_string()) into = v.get<std::string>();
}

// The widget booleans: applied when the value decodes as a boolean, where a
// null decodes as false.
bool decodeFlag(const json& v, bool& into) {
  if (v.is_null()) {
    into = false;
    return true;
  }
  if (!v.is_boolean()) return false;
  into = v.get<bool>();
  return true;
}

// The content type of a cached file: by extension, else by its first bytes.
std::string sniffType(const std::string& name, std::string_view data) {
  std::string t = ContentTypeFor(name);
  if (t != "application/octet-stream") return t;
  return MediaTypeOf(data, t);
}

}  // namespace

std::optional<Error> overlongSetting(const json& body, const std::string& under) {
  return overlongText(body, util::ToLower(under), under);
}

std::string httpDate(std::time_t t) {
  std::tm tm{};
  util::UtcTime(t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

namespace {

// The index of the three-letter English name at s in names (compared
// without regard to case), or -1.
int nameIndex(std::string_view s, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (util::EqualFold(s, names[i])) return i;
  return -1;
}

// Reads a number of at most maxDigits digits at s[at], moving at past it.
bool readNumber(std::string_view s, std::size_t& at, int maxDigits, int& out) {
  int digits = 0;
  out = 0;
  while (at < s.size() && digits < maxDigits && s[at] >= '0' && s[at] <= '9') {
    out = out * 10 + (s[at++] - '0');
    ++digits;
  }
  return digits > 0;
}

}  // namespace

// "Sun, 06 Nov 1994 08:49:37 GMT" (the form httpDate writes), read the same
// on every system: the C library's strptime is not everywhere.
std::optional<std::time_t> parseHTTPDate(const std::string& text) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string_view s = text;
  std::size_t at = 0;
  auto spaces = [&] {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  };
  auto literal = [&](std::string_view lit) {
    if (s.substr(at, lit.size()) != lit) return false;
    at += lit.size();
    return true;
  };
  std::tm tm{};
  spaces();
  if (s.size() < at + 3 || nameIndex(s.substr(at, 3), kDays, 7) < 0) return std::nullopt;
  at += 3;
  spaces();
  if (!literal(",")) return std::nullopt;
  spaces();
  if (!readNumber(s, at, 2, tm.tm_mday) || tm.tm_mday < 1 || tm.tm_mday > 31) return std::nullopt;
  spaces();
  if (s.size() < at + 3 || (tm.tm_mon = nameIndex(s.substr(at, 3), kMonths, 12)) < 0) return std::nullopt;
  at += 3;
  spaces();
  int year = 0;
  if (!readNumber(s, at, 4, year)) return std::nullopt;
  tm.tm_year = year - 1900;
  spaces();
  if (!readNumber(s, at, 2, tm.tm_hour) || tm.tm_hour > 23 || !literal(":")) return std::nullopt;
  if (!readNumber(s, at, 2, tm.tm_min) || tm.tm_min > 59 || !literal(":")) return std::nullopt;
  if (!readNumber(s, at, 2, tm.tm_sec) || tm.tm_sec > 61) return std::nullopt;
  spaces();
  if (!literal("GMT") || at != s.size()) return std::nullopt;
  return util::FromUtc(&tm);
}

bool notModified(const httplib::Request& req, httplib::Response& res, std::time_t mtime) {
  res.set_header("Last-Modified", httpDate(mtime));
  if (!req.has_header("If-Modified-Since")) return false;
  auto since = parseHTTPDate(req.get_header_value("If-Modified-Since"));
  if (!since || mtime > *since) return false;
  res.status = 304;
  return true;
}

// ---------------------------------------------------------------------------
// Shared functions.

std::string hashKey(std::string_view s) { return util::Digest(util::DigestKind::MD5, s); }

std::optional<std::string_view> webAuthority(std::string_view u) {
  auto colon = u.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme = util::ToLower(u.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = u.substr(colon + 1);
  if (!util::StartsWith(rest, "//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  return authority;
}

util::Result<std::string> tempCachePath(std::string_view name) {
  fs::path dir = util::U8Path(cfg::P().Data) / "cache";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", util::U8String(dir), ec.message()));
  std::string ext;
  auto dot = name.rfind('.');
  auto sep = name.find_last_of("/\\");
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) ext = std::string(name.substr(dot));
  static std::mutex rngMu;
  static std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::uint32_t r;
    {
      std::lock_guard<std::mutex> l(rngMu);
      r = static_cast<std::uint32_t>(rng());
    }
    fs::path p = dir / util::U8Path(fmt::format("dl-{}{}", r, ext));
    int fd = util::sys::Open(p, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Error(fmt::format("open {}: {}", util::U8String(p), util::ErrnoText(errno)));
    }
    ::close(fd);
    util::sys::Unlink(p);
    return util::U8String(p);
  }
  return Error(fmt::format("open {}: 找不到空闲的临时文件名", util::U8String(dir / "dl-*")));
}

bool fileExists(const std::string& path) {
  util::sys::StatInfo st;
  return util::sys::Stat(util::U8Path(path), &st) == 0 && !st.isDir;
}

// ---------------------------------------------------------------------------
// Routes.

Status Server::settings(const httplib::Request& req, httplib::Response& res) {
  bool floatApplied = false, prefsApplied = false;
  bool floatOn = false;
  if (req.method == "POST") {
    auto parsed = util::ParseBody(req.body, /*nullRefused=*/true);
    if (!parsed) return parsed.error();
    const json& body = *parsed;
    auto get = [&](const char* key) -> const json* {
      auto it = body.find(key);
      return it == body.end() ? nullptr : &*it;
    };
    if (auto bad = overlongSetting(body, "")) return *bad;
    // A proxy the client could not use would be stored and then silently
    // ignored by every request: it is refused, with the forms that work.
    if (const json* net = get("network"); net && net->is_object()) {
      const json* p = util::Find(*net, "proxy");
      if (p && p->is_string() && !cfg::ProxyUsable(cfg::NormalizeProxy(p->get<std::string>())))
        return Error("代理地址无法识别：请写成 127.0.0.1:7890 或 http://127.0.0.1:7890（也支持 socks5://）");
    }
    Status stored = editCfg([&](cfg::Config& c) {
      // A value of the wrong type leaves its field (or, in a record, that key)
      // as it was; the decoder's complaint is not an error here.
      if (auto v = get("updateMode")) decodeString(*v, c.updateMode);
      if (auto v = get("theme")) decodeString(*v, c.theme);
      if (auto v = get("language")) decodeString(*v, c.language);
      if (auto v = get("font")) decodeString(*v, c.font);
      if (auto v = get("luckAPI")) decodeString(*v, c.luckAPI);
      if (auto v = get("azureClientID")) decodeString(*v, c.azureClientID);
      if (auto v = get("game")) (void)cfg::DecodeOver(*v, c.game);
      if (auto v = get("network")) {
        (void)cfg::DecodeOver(*v, c.network);
        c.network.proxy = cfg::NormalizeProxy(c.network.proxy);
      }
      if (auto v = get("java")) {
        auto before = c.java.runtimes;
        (void)cfg::DecodeOver(*v, c.java);
        if (c.java.runtimes.empty()) c.java.runtimes = std::move(before);
      }
      if (auto v = get("translate")) {
        // The page only ever saw the mask: sent back, it keeps the stored key,
        // but only for the address the key was given for. A key typed for one
        // service must not travel to another host just because the address
        // changed: a new address needs the key typed again.
        std::string key = c.translate.apiKey;
        std::string address = c.translate.baseURL;
        (void)cfg::DecodeOver(*v, c.translate);
        auto same = [](std::string a, std::string b) {
          a = util::Trim(a), b = util::Trim(b);
          while (!a.empty() && a.back() == '/') a.pop_back();
          while (!b.empty() && b.back() == '/') b.pop_back();
          return a == b;
        };
        const json* typed = v->is_object() ? util::Find(*v, "apiKey") : nullptr;
        bool retyped = typed && typed->is_string() && c.translate.apiKey != cfg::kKeyMask;
        bool kept = !retyped && (c.translate.apiKey == cfg::kKeyMask || c.translate.apiKey == key);
        if (kept && !same(address, c.translate.baseURL))
          c.translate.apiKey.clear();
        else if (c.translate.apiKey == cfg::kKeyMask)
          c.translate.apiKey = std::move(key);
      }
      if (auto v = get("appearance")) {
        (void)cfg::DecodeOver(*v, c.appearance);
        if (c.appearance.mode != "light" && c.appearance.mode != "dark") c.appearance.mode = "dark";
        if (c.appearance.accent.empty()) c.appearance.accent = "#f2a8ad";
        c.theme = c.appearance.mode;
      }
      if (auto v = get("floatWindow")) {
        floatApplied = decodeFlag(*v, c.floatWindow);
        floatOn = c.floatWindow;
      }
      if (auto v = get("floatTop")) prefsApplied |= decodeFlag(*v, c.floatTop);
      if (auto v = get("floatMovable")) prefsApplied |= decodeFlag(*v, c.floatMovable);
      if (auto v = get("closeToTray"); v && v->is_boolean()) c.closeToTray = v->get<bool>();
      if (auto v = get("closeAction")) {
        decodeString(*v, c.closeAction);
        if (c.closeAction != "ask" && c.closeAction != "tray" && c.closeAction != "exit") c.closeAction = "ask";
        c.closeToTray = c.closeAction == "tray";
      }
    });
    // Nothing was kept: the reply is the error, and no hook follows a
    // change that is not there.
    if (!stored) return stored;
    if (floatApplied && OnFloat) OnFloat(floatOn);
    if (prefsApplied && OnFloatPrefs) OnFloatPrefs();
    applyProxy(Cfg());
  }
  writeJSON(res, 200, cfg::ToPublicJSON(Cfg()));
  return {};
}

Status Server::system(const httplib::Request&, httplib::Response& res) {
  cfg::Paths p = cfg::InitPaths();
  writeJSON(res, 200,
            json{{"ok", true},
                 {"version", Version()},
                 {"paths", json{{"gameRoot", p.GameRoot}, {"mc", p.MC}, {"data", p.Data}}},
                 {"os", "linux"}});
  return {};
}

Status Server::runningIDs(const httplib::Request&, httplib::Response& res) {
  json ids = json::array();
  if (links.runningIDs) {
    for (auto& id : links.runningIDs()) ids.push_back(id);
  }
  writeJSON(res, 200, json{{"ok", true}, {"running", ids}});
  return {};
}

Status Server::logTail(const httplib::Request&, httplib::Response& res) {
  fs::path p = util::U8Path(cfg::P().Data) / "logs" / "launcher.log";
  int fd = util::sys::Open(p, O_RDONLY);
  if (fd < 0) {
    writeJSON(res, 200, json{{"ok", true}, {"text", "（还没有日志）"}});
    return {};
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  util::sys::StatInfo st;
  if (util::sys::Fstat(fd, &st) != 0) return Error(fmt::format("stat {}: {}", util::U8String(p), util::ErrnoText(errno)));
  std::int64_t start = st.size > kLogTail ? st.size - kLogTail : 0;
  std::string text;
  char buf[65536];
  for (auto at = static_cast<std::uint64_t>(start);;) {
    ssize_t n = readAt(fd, buf, sizeof buf, at);
    if (n < 0) return Error(fmt::format("read {}: {}", util::U8String(p), util::ErrnoText(errno)));
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  // Invalid UTF-8 (a cut character at the start) goes out as U+FFFD.
  writeJSON(res, 200, json{{"ok", true}, {"text", text}});
  return {};
}

Status Server::iconFile(const httplib::Request& req, httplib::Response& res) {
  constexpr std::string_view prefix = "/api/icons/";
  std::string rest = pathAfter(req.path, prefix);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  auto slash = rest.rfind('/');
  std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
  fs::path icons = util::U8Path(cfg::P().Data) / "cache" / "icons";
  // A link that leads out of the icon folder counts as missing.
  auto p = util::IsPlainName(name) ? util::ResolveInside(icons, icons / util::U8Path(name)) : std::nullopt;
  util::sys::StatInfo st;
  if (!p || util::sys::Stat(*p, &st) != 0 || !st.isRegular) return Error("图标不存在");
  auto data = util::ReadFile(*p);
  if (!data) return Error("图标不存在");
  if (notModified(req, res, static_cast<std::time_t>(st.mtimeSec))) return {};
  res.set_content(*data, sniffType(name, *data));
  return {};
}

}  // namespace api
