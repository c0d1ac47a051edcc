// The skin library: the PNG files of skins in the data directory's skins
// folder (listed, served, uploaded, fetched by player name, moved to the
// trash), the disk cache of skins fetched from web addresses, and the one
// rule that turns a skin source address into PNG bytes.
//
// Every image that comes from outside is decoded within the size limits of
// package skin and written again as a plain PNG before it is kept, so the
// folder only ever holds real PNG images.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "api/api.h"
#include "api/mcstatus.h"
#include "api/http.h"
#include "netx/netx.h"
#include "skin/skin.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLibPrefix = "/api/skins/";
constexpr std::string_view kRemotePrefix = "/api/skin/remote";
constexpr auto kRemoteFresh = std::chrono::seconds(600);

// The nine characters that cannot stand in a file name become "_".
std::string cleanName(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  return out;
}

// Names that begin with the remote cache's prefix are never listed, so no
// library skin may be saved under one.
constexpr std::string_view kRemoteFilePrefix = "remote-";
Status refuseReserved(std::string_view stem) {
  if (util::StartsWith(stem, kRemoteFilePrefix))
    return Error("皮肤名不能以 remote- 开头（这个前缀留给网络皮肤的缓存），请换个名字");
  return {};
}

std::string libAddress(const std::string& file) { return std::string(kLibPrefix) + util::PathEscape(file); }

Status ensureSkinsDir() {
  std::error_code ec;
  fs::create_directories(util::U8Path(skinsDir()), ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", skinsDir(), ec.message()));
  return {};
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes resolved; "+" becomes a blank in query components only.
std::optional<std::string> unescape(std::string_view s, bool query) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexVal(s[i + 1]), lo = hexVal(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (query && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// An absolute http or https address with a host.
bool isWebAddress(std::string_view u) {
  auto authority = webAuthority(u);
  if (!authority) return false;
  std::string_view host = *authority;
  if (util::StartsWith(host, "[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else if (auto c = host.rfind(':'); c != std::string_view::npos) {
    std::string_view port = host.substr(c + 1);
    if (!std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return false;
    host = host.substr(0, c);
  }
  return !host.empty();
}

Status trashOldSkin(const fs::path& p);

// Whether a skin at url is a game skin of 64x64 or 64x32: the game's own
// texture host serves nothing else (other skin hosts may serve larger ones).
netx::Expect::Form skinForm(const std::string& url) {
  return util::StartsWith(url, std::string(netx::ep::Textures) + "/") ? netx::Expect::Form::Skin
                                                                       : netx::Expect::Form::Any;
}

// Downloads a web address through a fresh file in cache, makes the image
// safe and writes it to target; the kept bytes. A library file (not a cache
// entry) that target replaces goes to the trash first. form: what the
// download is checked for before it is read (Skin: a PNG of a skin's size).
Result<std::string> downloadSkinTo(const std::string& url, const fs::path& target, bool library,
                                   netx::Expect::Form form) {
  auto tmp = tempCachePath(".png");
  if (!tmp) return tmp.error();
  struct Remove {
    std::string p;
    ~Remove() {
      std::error_code ec;
      fs::remove(util::U8Path(p), ec);
      fs::remove(util::U8Path(p + ".part"), ec);
    }
  } cleanup{*tmp};
  netx::Expect expect;
  expect.form = form;
  if (auto st = netx::Download(url, *tmp, {}, expect); !st) return util::Wrap("下载皮肤失败: ", st.error());
  auto raw = util::ReadFile(util::U8Path(*tmp));
  if (!raw) return raw.error();
  auto clean = skin::Sanitize(*raw);
  if (!clean) return util::Wrap("下载皮肤失败: ", clean.error());
  if (library) {
    if (auto st = trashOldSkin(target); !st) return util::Wrap("下载皮肤失败: ", st.error());
  }
  if (auto st = util::WriteFileAtomic(target, *clean); !st) return util::Wrap("下载皮肤失败: ", st.error());
  return std::move(clean).value();
}

// A library file by its plain name: a regular file that lies, after its
// links are followed, inside the skins folder; none otherwise.
std::optional<fs::path> libraryFile(const std::string& name) {
  if (!util::IsPlainName(name)) return std::nullopt;
  auto p = util::ResolveInside(util::U8Path(skinsDir()), util::U8Path(skinsDir()) / util::U8Path(name));
  std::error_code ec;
  if (!p || !fs::is_regular_file(*p, ec)) return std::nullopt;
  return p;
}

// A library file about to be replaced goes to the trash first.
Status trashOldSkin(const fs::path& p) {
  util::sys::StatInfo st;
  if (util::sys::LStat(p, &st) != 0) return {};
  return util::MoveToTrash(p, util::U8Path(cfg::P().Data) / "backup" / "trash" / "skins");
}

}  // namespace

std::string skinsDir() { return util::U8String(util::U8Path(cfg::P().Data) / "skins"); }

std::string safeSkinName(std::string_view name) {
  std::string s = cleanName(util::Trim(name));
  if (s.empty()) return "skin";
  // Keep the first 40 code points (a UTF-8 continuation byte is 10xxxxxx).
  size_t points = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (points == 40) return s.substr(0, i);
      ++points;
    }
  }
  return s;
}

std::string remoteSkinPath(const std::string& url) {
  return util::U8String(util::U8Path(skinsDir()) / util::U8Path(std::string(kRemoteFilePrefix) + hashKey(url) + ".png"));
}

Status Server::skinList(const httplib::Request&, httplib::Response& res) {
  struct Row {
    std::string file;
    std::int64_t size;
    std::int64_t mtime;
    std::string model;
  };
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(skinsDir(), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(util::U8String(it->path().filename()));
  std::sort(names.begin(), names.end());
  std::vector<Row> rows;
  for (const auto& n : names) {
    if (!util::EndsWith(util::ToLower(n), ".png") || util::StartsWith(n, kRemoteFilePrefix)) continue;
    fs::path p = util::U8Path(skinsDir()) / util::U8Path(n);
    util::sys::StatInfo st;
    if (util::sys::Stat(p, &st) != 0 || !st.isRegular) continue;
    auto data = util::ReadFile(p);
    if (!data) continue;
    rows.push_back({n, st.size, st.mtimeSec, skin::Detect(*data)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.mtime > b.mtime; });
  ojson list = ojson::array();
  for (const auto& r : rows) {
    list.push_back(ojson{{"name", util::U8String(util::U8Path(r.file).stem())},
                         {"src", libAddress(r.file)},
                         {"model", r.model},
                         {"size", r.size},
                         {"modTime", r.mtime}});
  }
  writeJSON(res, 200, ojson{{"ok", true}, {"skins", std::move(list)}});
  return {};
}

Status Server::skinFile(const httplib::Request& req, httplib::Response& res) {
  std::string rest = pathAfter(req.path, kLibPrefix);
  auto slash = rest.rfind('/');
  std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
  // Only PNG files are served from here, and always as image/png.
  auto found = util::EndsWith(util::ToLower(name), ".png") ? libraryFile(name) : std::nullopt;
  util::sys::StatInfo st;
  if (!found || util::sys::Stat(*found, &st) != 0) return Error("皮肤不存在");
  if (req.method == "DELETE") {
    if (auto moved = trashOldSkin(util::U8Path(skinsDir()) / util::U8Path(name)); !moved) return moved;
    writeJSON(res, 200, json{{"ok", true}});
    return {};
  }
  auto data = util::ReadFile(*found);
  if (!data) return data.error();
  if (notModified(req, res, static_cast<std::time_t>(st.mtimeSec))) return {};
  if (!fitRanges(req, res, data->size())) return {};
  // The status stays unset so that a byte-range request is answered 206.
  res.set_content(*data, "image/png");
  return {};
}

Status Server::skinUpload(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return methodNotAllowed();
  std::string name, data;
  {
    auto body = util::ParseBody(req.body);
    if (!body) return body.error();
    if (auto st = util::GetStrings(*body, {{"name", &name}, {"data", &data}}); !st)
      return util::Wrap("请求解析失败: ", st.error());
  }
  auto comma = data.find(',');
  auto raw = util::Base64Decode(util::Trim(comma == std::string::npos ? data : data.substr(comma + 1)));
  if (!raw) return util::Wrap("图片数据解析失败: ", raw.error());
  auto head = skin::header(*raw);
  if (!head) return Error(skin::kErrNotPNG);
  if (head->width != head->height && head->width != 2 * head->height) return Error(skin::kErrRatio);
  std::string stem = cleanName(util::Trim(name));
  if (stem.empty()) stem = fmt::format("skin-{}", std::time(nullptr));
  if (auto st = refuseReserved(stem); !st) return st;
  auto clean = skin::Sanitize(*raw);
  if (!clean) return clean.error();
  if (auto st = ensureSkinsDir(); !st) return st;
  std::string file = stem + ".png";
  if (!util::IsPlainName(file)) return Error("保存皮肤失败: 非法文件名");
  if (auto st = trashOldSkin(util::U8Path(skinsDir()) / util::U8Path(file)); !st) return util::Wrap("保存皮肤失败: ", st.error());
  if (auto st = util::WriteFileAtomic(util::U8Path(skinsDir()) / util::U8Path(file), *clean); !st) return util::Wrap("保存皮肤失败: ", st.error());
  writeJSON(res, 200, json{{"ok", true}, {"name", stem}, {"src", libAddress(file)}, {"model", skin::Detect(*clean)}});
  return {};
}

Status Server::skinLookup(const httplib::Request& req, httplib::Response& res) {
  std::string typed = util::Trim(queryValue(req, "username"));
  if (typed.empty()) return Error("请输入玩家 ID");
  std::string url = std::string(netx::ep::PlayerInfo) + "/api/v1/game/minecraft/userinfo?username=" + util::QueryEscape(typed);
  // The status service's refusals ({code, message}, "玩家未找到") are
  // answers: shown as they are and never asked again.
  auto body = askStatusService(url, 3);
  if (!body) return body.error();
  std::string username, uuid, skinURL, errText;
  bool bad = false;
  auto parsed = util::ParseJSON(*body);
  if (!parsed || !parsed->is_object()) {
    bad = !(parsed && parsed->is_null());
  } else {
    for (auto [key, out] : {std::pair{"username", &username}, {"uuid", &uuid}, {"skin_url", &skinURL}, {"error", &errText}}) {
      try {
        util::Get(*parsed, key, *out);
      } catch (const util::JsonTypeError&) {
        bad = true;
      }
    }
  }
  if (!errText.empty()) return Error(errText);
  if (bad) return Error("接口返回异常");
  if (skinURL.empty()) return Error(fmt::format("没有找到 {} 的皮肤", typed));
  if (auto at = skinURL.find("http://"); at != std::string::npos) skinURL.replace(at, 7, "https://");
  std::string stem = cleanName(username);
  if (stem.empty()) stem = cleanName(typed);
  if (auto st = refuseReserved(stem); !st) return st;
  if (auto st = ensureSkinsDir(); !st) return st;
  std::string file = stem + ".png";
  if (!util::IsPlainName(file)) return Error("下载皮肤失败: 非法文件名");
  // A player's skin from the lookup is a game skin wherever it lies.
  auto saved = downloadSkinTo(skinURL, util::U8Path(skinsDir()) / util::U8Path(file), true, netx::Expect::Form::Skin);
  if (!saved) return saved.error();
  auto kept = util::ReadFile(util::U8Path(skinsDir()) / util::U8Path(file));
  std::string model = kept ? skin::Detect(*kept) : "classic";
  writeJSON(res, 200, json{{"ok", true}, {"username", username}, {"uuid", uuid}, {"skin", libAddress(file)}, {"model", model}});
  return {};
}

Status Server::skinRemote(const httplib::Request& req, httplib::Response& res) {
  auto bytes = fetchRemoteSkin(util::Trim(queryValue(req, "u")));
  if (!bytes) return bytes.error();
  if (fitRanges(req, res, bytes->size())) png(res, *bytes);
  return {};
}

Result<std::string> Server::fetchRemoteSkin(const std::string& url) {
  if (!isWebAddress(url)) return Error("皮肤地址不合法");
  if (auto st = ensureSkinsDir(); !st) return st.error();
  fs::path cache = util::U8Path(remoteSkinPath(url));
  std::error_code ec;
  auto size = fs::file_size(cache, ec);
  // A cache entry is only ever read where it lies: a planted link is ignored
  // (and replaced by the fresh download).
  auto inside = util::ResolveInside(util::U8Path(skinsDir()), cache);
  if (!ec && size > 0 && inside) {
    auto mtime = fs::last_write_time(cache, ec);
    if (!ec && fs::file_time_type::clock::now() - mtime < kRemoteFresh) {
      if (auto data = util::ReadFile(*inside)) return data;
    }
  }
  return downloadSkinTo(url, cache, false, skinForm(url));
}

Result<Server::SavedSkin> Server::saveRemoteSkin(const std::string& name, const std::string& url) {
  std::string stem = safeSkinName(name);
  if (auto st = refuseReserved(stem); !st) return st.error();
  if (auto st = ensureSkinsDir(); !st) return st.error();
  std::string file = stem + ".png";
  if (!util::IsPlainName(file)) return Error("下载皮肤失败: 非法文件名");
  auto saved = downloadSkinTo(url, util::U8Path(skinsDir()) / util::U8Path(file), true, skinForm(url));
  if (!saved) return saved.error();
  return SavedSkin{stem, libAddress(file)};
}

Result<std::string> Server::skinBytes(const std::string& source) {
  std::string src = util::Trim(source);
  auto unsupported = [&] { return Error(fmt::format("不支持的皮肤地址: {}", src)); };
  if (src.empty()) return Error("还没有选择皮肤");
  if (util::StartsWith(src, kLibPrefix)) {
    std::string_view rest = std::string_view(src).substr(kLibPrefix.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto path = unescape(rest, false);
    if (!path) return unsupported();
    auto slash = path->rfind('/');
    std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
    auto found = libraryFile(name);
    if (!found) return Error("皮肤不存在");
    return util::ReadFile(*found);
  }
  if (util::StartsWith(src, kRemotePrefix)) {
    std::string_view rest = std::string_view(src).substr(kRemotePrefix.size());
    bool parses = rest.empty() || rest[0] == '?' || rest[0] == '#';
    std::optional<std::string> u = std::string();
    if (parses && !rest.empty() && rest[0] == '?') {
      std::string_view query = rest.substr(1, rest.find('#') == std::string_view::npos ? std::string_view::npos : rest.find('#') - 1);
      bool found = false;
      for (const auto& pair : util::Split(query, '&')) {
        auto eq = pair.find('=');
        auto key = unescape(pair.substr(0, eq), true);
        auto val = unescape(eq == std::string::npos ? std::string() : pair.substr(eq + 1), true);
        if (!key || !val) {
          parses = false;
          break;
        }
        if (!found && *key == "u") {
          u = *val;
          found = true;
        }
      }
    }
    if (parses) return fetchRemoteSkin(*u);
  }
  if (util::StartsWith(src, "assets/")) {
    auto f = web().Open(src);
    if (!f) return Error(fmt::format("内置皮肤不存在: {}", src));
    return std::string(f->data);
  }
  if ((util::StartsWith(src, "http://") || util::StartsWith(src, "https://")) && isWebAddress(src)) {
    return netx::Get(src, 30s);
  }
  return unsupported();
}

}  // namespace api
