// Backgrounds: the stored settings and their routes, the local files of the
// backgrounds folder (listing, serving, upload, opening), the remote picture
// route with its disk cache, and the wallpaper-workshop route and scan.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "api/api.h"
#include "api/background.h"
#include "api/fileio.h"
#include "api/folder.h"
#include "api/http.h"
#include "cfg/cfg_json.h"
#include "dl/dl.h"
#include "netx/netx.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/proc.h"
#include "util/regex.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {

using namespace std::chrono_literals;

namespace {

// Entries are lower-case with their dot, because they are compared with what bgExt returns. An
// extension added here also wants an entry in typeByExt; without one serveBgFile has to work out
// the type from the file's first bytes.
const std::set<std::string> kMediaExts = {".png", ".jpg", ".jpeg", ".webp", ".bmp", ".gif", ".mp4", ".webm"};
constexpr std::string_view kWorkshopApp = "431960";
// 64 << 20 is 67,108,864 bytes, the body limit given to each remote request.
constexpr std::size_t kRemoteCap = std::size_t{64} << 20;
// Depth starts at 0 and is refused once it reaches 4, so depths 0 to 3 make at most four requests
// for one address.
constexpr int kMaxJSONHops = 4;
// For five minutes a finished scan is answered from memory unless the caller forces a new one.
constexpr auto kScanFresh = std::chrono::seconds(300);
constexpr std::size_t kScanItemCap = 400;

const util::Regex& libraryPathRe() {
  // Built once, on first use. Group 1 is the text between the quotes, with backslashes still
  // doubled as the file writes them.
  static const util::Regex re(R"RE("path"\s+"([^"]+)")RE");
  return re;
}

std::string typeByExt(std::string_view name) {
  static const std::map<std::string, std::string> types = {
      {".png", "image/png"},   {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
      {".bmp", "image/bmp"},   {".gif", "image/gif"},  {".mp4", "video/mp4"},   {".webm", "video/webm"},
  };
  // The lookup uses the lower-cased extension, so "A.PNG" is found. An unknown extension gives "",
  // which tells serveBgFile to look at the content instead.
  auto it = types.find(bgExt(name));
  return it == types.end() ? std::string() : it->second;
}

bool isDir(const std::string& p) {
  util::sys::StatInfo st;
  // A failed stat counts as no here and in isFile, so a path that does not exist is neither a
  // folder nor a file.
  return util::sys::Stat(util::U8Path(p), &st) == 0 && st.isDir;
}

bool isFile(const std::string& p) {
  util::sys::StatInfo st;
  return util::sys::Stat(util::U8Path(p), &st) == 0 && !st.isDir;
}

Status makeDir(const std::string& dir) {
  std::error_code ec;
  // An existing folder is no error for create_directories, so callers can run this before every
  // use of the folder.
  fs::create_directories(util::U8Path(dir), ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", dir, ec.message()));
  util::sys::Chmod(util::U8Path(dir), 0755);
  return {};
}

// Entries of a folder in name order; nothing when it cannot be read.
std::vector<std::string> entryNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(util::U8Path(dir), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(util::U8String(it->path().filename()));
  // The order of a directory iterator is unspecified. Sorting makes the "first file" searches
  // below pick the same file on every run.
  std::sort(names.begin(), names.end());
  return names;
}

// The page settings as the routes answer them.
ojson bgJSON(const cfg::BackgroundSettings& b) { return cfg::ToJSON(b); }

// A query value decoded the way browsers and QueryEscape encode it ("+" is a
// blank), the first one of its key; "" when absent.
std::string formValue(const httplib::Request& req, std::string_view key) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto decode = [&](std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '+') {
        out.push_back(' ');
      } else if (v[i] == '%' && i + 2 < v.size() && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
        // "%41" becomes 4 * 16 + 1 = 65, the letter A. A percent sign without two hex digits after
        // it is kept as it stands, so "100%" stays "100%".
        out.push_back(static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2])));
        i += 2;
      } else {
        out.push_back(v[i]);
      }
    }
    return out;
  };
  std::string q = rawQuery(req);
  if (auto hash = q.find('#'); hash != std::string::npos) q.resize(hash);
  for (const auto& pair : util::Split(q, '&')) {
    auto eq = pair.find('=');
    // The key is decoded before it is compared, so an escaped key matches too. For a pair without
    // "=" the position is npos, substr takes the whole pair as the key, and the value is "".
    if (decode(std::string_view(pair).substr(0, eq)) != key) continue;
    return eq == std::string::npos ? std::string() : decode(std::string_view(pair).substr(eq + 1));
  }
  return "";
}

// ---- local files ----

struct bgFileItem {
  std::string name;
  std::string url;
  bool video = false;
  std::int64_t size = 0;
  std::int64_t mod = 0;
};

std::vector<bgFileItem> listBgFiles() {
  std::vector<bgFileItem> out;
  for (const auto& n : entryNames(bgDir())) {
    if (!bgIsMedia(n)) continue;
    util::sys::StatInfo st;
    // An entry that can no longer be examined, for instance one deleted since the folder was read,
    // is left out and does not fail the list.
    if (util::sys::Stat(util::U8Path(bgDir()) / util::U8Path(n), &st) != 0 || st.isDir) continue;
    // The name is escaped because it comes back as the query value n, which bgFile decodes with
    // formValue.
    out.push_back({n, "/api/background/file?n=" + util::QueryEscape(n), bgIsVideo(n), st.size, st.mtimeSec});
  }
  // Newest first. The sort is stable, so files with the same modification second keep the name
  // order of entryNames.
  std::stable_sort(out.begin(), out.end(), [](const bgFileItem& a, const bgFileItem& b) { return a.mod > b.mod; });
  return out;
}

ojson filesJSON(const std::vector<bgFileItem>& files) {
  ojson list = ojson::array();
  for (const auto& f : files)
    list.push_back(ojson{{"name", f.name}, {"url", f.url}, {"video", f.video}, {"size", f.size}, {"mod", f.mod}});
  return list;
}

// ---- remote ----

// An http or https address with a host (the scheme in any letter case).
bool isHTTPAddress(std::string_view u) {
  auto authority = webAuthority(u);
  return authority && !authority->empty();
}

std::string searchURL(const json& v, int depth) {
  if (v.is_null() || depth > 4) return "";
  auto webAddress = [](const json& x) {
    if (!x.is_string()) return false;
    const auto& s = x.get_ref<const std::string&>();
    return util::StartsWith(s, "http://") || util::StartsWith(s, "https://");
  };
  if (v.is_object()) {
    // The order is the priority: when an object has both "url" and "pic" with web addresses, "url"
    // wins. These keys are tried on the object itself before its members are searched.
    for (const char* key : {"url", "imgurl", "img_url", "image", "imageUrl", "src", "pic"}) {
      auto it = v.find(key);
      if (it != v.end() && webAddress(*it)) return it->get<std::string>();
    }
    for (const auto& [k, member] : v.items()) {
      (void)k;
      if (auto u = searchURL(member, depth + 1); !u.empty()) return u;
    }
    return "";
  }
  if (v.is_array()) {
    for (const auto& e : v)
      if (auto u = searchURL(e, depth + 1); !u.empty()) return u;
  }
  return "";
}

struct RemoteFiles {
  fs::path bin, type;
};
RemoteFiles remoteFiles(const std::string& url) {
  // Both files take their name from one key, so the picture and its media type can be found from
  // the address alone.
  std::string key = hashKey(url);
  return {util::U8Path(bgCacheDir()) / util::U8Path(key + ".bin"), util::U8Path(bgCacheDir()) / util::U8Path(key + ".bin.type")};
}

// The cached copy of an address when it is non-empty (and, with a limit,
// younger than it), with its stored media type.
std::optional<bgPicture> cachedPicture(const RemoteFiles& f, std::optional<std::chrono::seconds> maxAge) {
  std::error_code ec;
  auto size = fs::file_size(f.bin, ec);
  // An empty file counts as no copy, so the picture is downloaded again.
  if (ec || size == 0) return std::nullopt;
  // Without a limit any age will do; fetchBgRemote uses that when the download fails.
  if (maxAge) {
    auto mtime = fs::last_write_time(f.bin, ec);
    // A copy exactly as old as the limit is already stale. With a limit of 1800 seconds, 1799 is
    // still a hit and 1800 is not.
    if (ec || fs::file_time_type::clock::now() - mtime >= *maxAge) return std::nullopt;
  }
  auto bytes = util::ReadFile(f.bin);
  if (!bytes || bytes->empty()) return std::nullopt;
  auto type = util::ReadFile(f.type);
  // A type file that cannot be read does not spoil the hit; the picture is returned with an empty
  // type.
  return bgPicture{std::move(bytes).value(), type ? util::Trim(*type) : std::string()};
}

// ---- wallpaper scan state ----

std::mutex gScanMu;
// Guarded by gScanMu together with gScanAt, and empty until the first scan has finished.
std::optional<bgWallScan> gScan;
// A steady clock, so setting the system time neither prolongs nor ends the life of the stored
// scan.
std::chrono::steady_clock::time_point gScanAt;

bool isDecimal(std::string_view s) {
  // One leading sign is accepted: "-12" passes, while "+" alone and "" do not.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The path goes out to the page and returns as the query value p, where validWallpaperPath checks
// it again before anything is served.
std::string wallURL(const std::string& path) { return "/api/background/wallpaper?p=" + util::QueryEscape(path); }

std::string firstFileWithExt(const std::string& dir, const std::vector<std::string>& exts) {
  for (const auto& n : entryNames(dir)) {
    std::string p = util::U8String(util::U8Path(dir) / util::U8Path(n));
    // The extensions passed in must be lower-case with their dot, as bgExt returns them. The file
    // check comes last, so only names that match cost a stat.
    if (std::find(exts.begin(), exts.end(), bgExt(n)) != exts.end() && isFile(p)) return p;
  }
  return "";
}

std::string firstNonPreviewImage(const std::string& dir) {
  for (const auto& n : entryNames(dir)) {
    std::string p = util::U8String(util::U8Path(dir) / util::U8Path(n));
    // Names beginning with "preview." are passed over in any letter case, so a preview picture is
    // not offered as the wallpaper itself.
    if (bgIsImage(n) && !util::StartsWith(util::ToLower(n), "preview.") && isFile(p)) return p;
  }
  return "";
}

bool scanForHTML(const std::string& dir, int depth) {
  for (const auto& n : entryNames(dir)) {
    std::string p = util::U8String(util::U8Path(dir) / util::U8Path(n));
    if (isDir(p)) {
      // depth is the number of folder levels still allowed below this one. The call with 1 looks
      // in the item's folder and in its direct subfolders, no deeper.
      if (depth > 0 && scanForHTML(p, depth - 1)) return true;
    } else {
      std::string ext = bgExt(n);
      if (ext == ".htm" || ext == ".html") return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Media names and folders.

std::string bgExt(std::string_view name) {
  auto dot = name.rfind('.');
  auto sep = name.find_last_of("/\\");
  // A dot before the last separator belongs to a folder name, so "a.b/c" has no extension, while
  // "a/b.PNG" gives ".png".
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "";
  return util::ToLower(name.substr(dot));
}

bool bgIsMedia(std::string_view name) { return kMediaExts.count(bgExt(name)) > 0; }

bool bgIsVideo(std::string_view name) {
  std::string e = bgExt(name);
  return e == ".mp4" || e == ".webm";
}

// Defined as media that is not video, so an extension added to kMediaExts counts as an image
// unless bgIsVideo names it as well.
bool bgIsImage(std::string_view name) { return bgIsMedia(name) && !bgIsVideo(name); }

// Cuts a path down to its last part and accepts both kinds of slash on every platform.
// "C:\pics\a.png" gives "a.png" and "a/b/" gives "b". An empty path, a bare "C:" or "/" gives ".",
// a result that callers must expect.
std::string bgBaseName(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) p.remove_prefix(2);
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  if (auto sep = p.find_last_of("/\\"); sep != std::string_view::npos) p.remove_prefix(sep + 1);
  return p.empty() ? "." : std::string(p);
}

std::string bgDir() { return util::U8String(util::U8Path(cfg::P().Data) / "backgrounds"); }
std::string bgCacheDir() { return util::U8String(util::U8Path(cfg::P().Data) / "bgcache"); }

// Answers from one open descriptor: the size, the time, the sniffed type and the streamed bytes
// all come from it, so replacing the file under the same path during the reply cannot mix two
// files. Conditional headers are settled before the type is looked up, and a 304 or 412 ends the
// work early.
Status serveBgFile(httplib::Response& res, const httplib::Request& req, const std::string& path) {
  int fd = util::sys::Open(util::U8Path(path), O_RDONLY);
  if (fd < 0) return Error("背景文件不存在");
  // The descriptor lives as long as the reply's content provider needs it.
  auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  util::sys::StatInfo st;
  if (util::sys::Fstat(fd, &st) != 0) return Error(util::ErrnoText(errno));
  if (st.isDir) return Error("背景文件不存在");
  const std::time_t mtime = static_cast<std::time_t>(st.mtimeSec);
  // The two headers are set before the conditional checks, so a 304 carries them as well.
  res.set_header("Cache-Control", "public, max-age=86400");
  std::string lastMod = httpDate(mtime);
  res.set_header("Last-Modified", lastMod);

  if (req.has_header("If-Unmodified-Since")) {
    auto t = parseHTTPDate(req.get_header_value("If-Unmodified-Since"));
    // A date that cannot be parsed is ignored here and in the next check, and the request goes on
    // as if the header were absent.
    if (t && mtime > *t) {
      res.status = 412;
      return {};
    }
  }
  if ((req.method == "GET" || req.method == "HEAD") && req.has_header("If-Modified-Since")) {
    auto t = parseHTTPDate(req.get_header_value("If-Modified-Since"));
    // An equal time counts as unchanged, because the client sends back the Last-Modified value it
    // was given and both are whole seconds.
    if (t && mtime <= *t) {
      res.status = 304;
      return {};
    }
  }
  if (req.has_header("If-Range") && !req.ranges.empty()) {
    // A copy the client holds from before the file changed: the whole file.
    auto t = parseHTTPDate(req.get_header_value("If-Range"));
    // With the parsed ranges cleared, httplib answers with the full content. An If-Range value
    // that is not a date, such as an entity tag, ends here too, since no tag is ever sent from
    // this function.
    if (!t || mtime > *t) const_cast<httplib::Request&>(req).ranges.clear();
  }

  std::string type = typeByExt(path);
  if (type.empty()) {
    char head[512];
    ssize_t n = readAt(fd, head, sizeof head, 0);
    // A failed read has n below 0 and is passed on as an empty view. That gives no type, and the
    // general binary type is used.
    type = sniffMediaType(std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0));
    if (type.empty()) type = "application/octet-stream";
  }
  auto size = static_cast<size_t>(st.size);
  // The status stays unset so that a byte-range request is answered 206.
  res.set_content_provider(size, type, [file](size_t offset, size_t length, httplib::DataSink& sink) {
    // The file is streamed in pieces of at most 64 KiB, so a large video is never held in memory
    // as a whole.
    char buf[64 * 1024];
    while (length > 0) {
      ssize_t n = readAt(*file, buf, std::min(length, sizeof buf), offset);
      // The length was promised from the size at opening. If the file has shrunk since, the read
      // returns 0, and false breaks off the transfer instead of looping for ever.
      if (n <= 0) return false;
      if (!sink.write(buf, static_cast<size_t>(n))) return false;
      offset += static_cast<size_t>(n);
      length -= static_cast<size_t>(n);
    }
    return true;
  });
  return {};
}

// ---------------------------------------------------------------------------
// Remote pictures.

std::string sniffMediaType(std::string_view b) {
  // No picture or video file is shorter than 12 bytes.
  return b.size() < 12 ? std::string() : MediaTypeOf(b);
}

std::string pickURLFromJSON(std::string_view body) {
  auto v = util::ParseJSON(body);
  if (!v) return "";
  return searchURL(*v, 0);
}

// Fetches an address and, when the reply is JSON, follows the picture address inside it by calling
// itself one level deeper. The media type comes from the bytes received and not from the server's
// Content-Type, so a web page sent with status 200 is refused.
Result<bgPicture> downloadBgImageDepth(const std::string& url, int depth) {
  if (depth >= kMaxJSONHops) return Error("背景接口跳转层数过多（已试 4 层），请换一个图片地址");
  netx::Request r;
  r.url = url;
  r.headers = {{"User-Agent", std::string(netx::kUserAgent)},
               {"Accept", "image/*,application/json;q=0.9,*/*;q=0.5"}};
  r.timeout = 30s;
  r.bodyCap = kRemoteCap;
  auto resp = netx::Do(r);
  if (!resp) return util::Wrap("下载背景失败: ", resp.error());
  if (resp->status != 200) return Error(fmt::format("背景地址返回 HTTP {}", resp->status));
  // Only the first 64 bytes are copied and trimmed to find the opening bracket, which spares a
  // copy of a body that may be 64 MiB.
  std::string trimmed = util::Trim(resp->body.substr(0, 64));
  if (!trimmed.empty() && (trimmed[0] == '{' || trimmed[0] == '[')) {
    std::string next = pickURLFromJSON(resp->body);
    // A reply that names its own address is not followed. With no usable address the JSON text
    // falls through to the type check below and is refused there.
    if (!next.empty() && next != url) return downloadBgImageDepth(next, depth + 1);
  }
  std::string type = sniffMediaType(resp->body);
  if (type.empty()) return Error("这个地址不是图片");
  return bgPicture{std::move(resp->body), type};
}

// Tries three sources in order: a cached copy younger than maxAge, the network, and, if that
// fails, a cached copy of any age. fresh skips only the first step, so a forced reload without a
// connection still shows the old picture.
Result<bgPicture> fetchBgRemote(const std::string& url, std::chrono::seconds maxAge, bool fresh) {
  RemoteFiles f = remoteFiles(url);
  if (!fresh) {
    if (auto hit = cachedPicture(f, maxAge)) return std::move(*hit);
  }
  auto got = downloadBgImageDepth(url, 0);
  if (!got) {
    if (auto old = cachedPicture(f, std::nullopt)) return std::move(*old);
    return got.error();
  }
  // The cache is only a help: when the folder or a file cannot be written, the downloaded picture
  // is still returned.
  if (makeDir(bgCacheDir()).ok()) {
    // Written under temporary names and renamed, so two requests for one
    // address never leave a mixed file behind.
    (void)util::WriteFileAtomic(f.bin, got->bytes);
    (void)util::WriteFileAtomic(f.type, got->type);
  }
  return got;
}

// ---------------------------------------------------------------------------
// Wallpaper workshop.

ojson ToJSON(const bgWallItem& w) {
  return ojson{{"id", w.id}, {"title", w.title}, {"path", w.path}, {"url", w.url}, {"video", w.video}, {"preview", w.preview}};
}

ojson wallScanJSON(const bgWallScan& s) {
  ojson items = ojson::array();
  for (const auto& w : s.items) items.push_back(ToJSON(w));
  // With no folders found the member is sent as null and not as an empty list.
  ojson dirs = s.steamDirs.empty() ? ojson(nullptr) : ojson(s.steamDirs);
  return ojson{{"wallpapers", std::move(items)}, {"steamDirs", std::move(dirs)}, {"steamNote", s.steamNote}};
}

// Accepts the workshop folder itself, an installation's root or its steamapps folder. For
// "/games/Steam" it tries "/games/Steam/steamapps/workshop/content/431960" first, then
// "/games/Steam/workshop/content/431960". The result is an existing folder or "".
std::string workshopRoot(std::string_view candidate) {
  std::string c = dl::CleanPath(util::Trim(candidate));
  if (c.empty()) return "";
  if (util::U8Path(c).filename() == kWorkshopApp) return isDir(c) ? c : "";
  for (const fs::path& p : {util::U8Path(c) / "steamapps" / "workshop" / "content" / kWorkshopApp,
                            util::U8Path(c) / "workshop" / "content" / kWorkshopApp}) {
    if (isDir(util::U8String(p))) return dl::CleanPath(util::U8String(p));
  }
  return "";
}

std::vector<std::string> steamLibraries(const std::string& root) {
  auto text = util::ReadFile(util::U8Path(root) / "steamapps" / "libraryfolders.vdf");
  if (!text) return {};
  std::vector<std::string> out;
  // Backslashes are doubled inside the file's quoted text, so D:\\Games there becomes D:\Games.
  for (auto& p : libraryPathRe().FindAll(*text, 1)) out.push_back(util::ReplaceAll(p, "\\\\", "\\"));
  return out;
}

std::vector<std::string> steamWorkshopRoots() {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& w) {
    if (w.empty()) return;
    // insert reports true only for a key not seen before, so a folder reached by several
    // candidates is listed once, in the order of discovery.
    if (seen.insert(steamPathKey(w)).second) out.push_back(w);
  };
  for (const auto& cand : steamCandidates()) {
    std::string w = workshopRoot(cand);
    if (w.empty()) continue;
    add(w);
    // …/steamapps/workshop/content/431960 → the installation's root.
    fs::path root = util::U8Path(w).parent_path().parent_path().parent_path().parent_path();
    // An installation may name itself among its libraries, and a library may lack the workshop
    // folder. add drops the first as a duplicate and the second as an empty string.
    for (const auto& lib : steamLibraries(util::U8String(root))) add(workshopRoot(lib));
  }
  return out;
}

// Judges one item folder. "item" means a usable video or picture; "skipped" means a wallpaper of
// another kind, which the scan counts for its note; "none" means nothing worth mentioning. The
// project file is consulted first and the folder's own files are searched only when it names none.
std::pair<WallVerdict, bgWallItem> readWallpaperProject(const std::string& workshop, const std::string& name) {
  if (!isDecimal(name)) return {WallVerdict::none, {}};
  fs::path dir = util::U8Path(workshop) / util::U8Path(name);
  std::string title = name, type, video, image, preview;
  bool notPlain = false;
  bool decoded = false;
  std::string pTitle, pType, pFile, pPreview;
  if (auto text = util::ReadFile(dir / "project.json")) {
    auto obj = util::ParseJSON(*text);
    if (obj && obj->is_object()) {
      // If a member has the wrong type the whole project file is disregarded: the title stays the
      // folder's name, and the folder search below decides.
      decoded = util::GetStrings(*obj, {{"title", &pTitle}, {"type", &pType}, {"file", &pFile}, {"preview", &pPreview}}).ok();
    } else if (obj && obj->is_null()) {
      decoded = true;
    }
  }
  if (decoded) {
    if (std::string t = util::Trim(pTitle); !t.empty()) title = t;
    type = util::ToLower(util::Trim(pType));
    if (!pFile.empty()) {
      // Only the last part of the named path is used, so a file entry like "../other/a.mp4" can
      // refer only to a.mp4 directly in this item's folder.
      std::string cand = util::U8String(dir / util::U8Path(bgBaseName(pFile)));
      if (bgIsVideo(cand) && isFile(cand))
        video = cand;
      else if (bgIsImage(cand) && isFile(cand))
        image = cand;
      else
        notPlain = true;
    }
    if (!pPreview.empty()) {
      std::string cand = util::U8String(dir / util::U8Path(bgBaseName(pPreview)));
      if (isFile(cand)) preview = cand;
    }
  }
  // A project that names a file which is missing, or is neither video nor picture, is skipped at
  // once. Searching the folder could otherwise offer some side file as the wallpaper.
  if (type == "web" || type == "application" || notPlain) return {WallVerdict::skipped, {}};
  if (video.empty() && image.empty()) {
    video = firstFileWithExt(util::U8String(dir), {".mp4", ".webm"});
    // A video is preferred; pictures are searched only when the folder has none.
    if (video.empty()) image = firstNonPreviewImage(util::U8String(dir));
    if (video.empty() && image.empty())
      return {scanForHTML(util::U8String(dir), 1) ? WallVerdict::skipped : WallVerdict::none, {}};
  }
  // A picture serves as its own preview. A video without one keeps an empty preview address.
  if (preview.empty() && !image.empty()) preview = image;
  bgWallItem w;
  w.id = name;
  w.title = title;
  w.path = video.empty() ? image : video;
  w.url = wallURL(w.path);
  w.video = bgIsVideo(w.path);
  w.preview = preview.empty() ? std::string() : wallURL(preview);
  return {WallVerdict::item, std::move(w)};
}

// The lock is held for the whole scan, so callers arriving meanwhile wait and, unless they force a
// scan, are answered with the new result and do not walk the folders again.
bgWallScan scanSteamWallpapers(bool force) {
  std::lock_guard<std::mutex> l(gScanMu);
  auto now = std::chrono::steady_clock::now();
  if (!force && gScan && now - gScanAt < kScanFresh) return *gScan;
  bgWallScan s;
  s.steamDirs = steamWorkshopRoots();
  int skipped = 0;
  for (const auto& w : s.steamDirs) {
    if (!isDir(w)) continue;
    for (const auto& n : entryNames(w)) {
      if (!isDir(util::U8String(util::U8Path(w) / util::U8Path(n)))) continue;
      auto [verdict, item] = readWallpaperProject(w, n);
      if (verdict == WallVerdict::item)
        s.items.push_back(std::move(item));
      else if (verdict == WallVerdict::skipped)
        ++skipped;
      if (s.items.size() >= kScanItemCap) break;
    }
  }
  // Sorted by title without regard to letter case. Equal titles keep the order in which they were
  // found.
  std::stable_sort(s.items.begin(), s.items.end(),
                   [](const bgWallItem& a, const bgWallItem& b) { return util::ToLower(a.title) < util::ToLower(b.title); });
  // The note explains an empty or incomplete list. It stays empty when there are items and nothing
  // was skipped.
  if (s.steamDirs.empty())
    s.steamNote = "没有找到 Steam 创意工坊目录，确认 Steam 和「壁纸引擎」装好并至少订阅过一张壁纸";
  else if (!s.items.empty() && skipped > 0)
    s.steamNote = fmt::format("只认视频与图片：另有 {} 张网页 / 场景包类壁纸已跳过", skipped);
  else if (s.items.empty() && skipped == 0)
    s.steamNote = "找到了创意工坊目录，但里面没有能直接当背景的壁纸（只认视频与图片）";
  else if (s.items.empty())
    s.steamNote = fmt::format("只认视频与图片：{} 张网页 / 场景包类壁纸已跳过", skipped);
  gScan = s;
  // now was read before the folders were walked, so the five minutes count from the start of the
  // scan.
  gScanAt = now;
  return s;
}

std::pair<std::string, bool> validWallpaperPath(std::string_view p, const std::vector<std::string>& roots) {
  std::string c = dl::CleanPath(util::Trim(p));
  // Plain text checks come first and turn away most wrong paths without touching the disk.
  if (c.empty() || !util::U8Path(c).is_absolute() || !bgIsMedia(c)) return {c, false};
  std::string lower = util::ReplaceAll(util::ToLower(c), "\\", "/");
  // The slashes on both sides demand a whole folder name: "/x/431960/12/a.mp4" passes and
  // "/x/431960b/a.mp4" does not.
  if (lower.find("/" + std::string(kWorkshopApp) + "/") == std::string::npos) return {c, false};
  // Only a file that lies, with its links followed, inside a workshop folder
  // the scan found; the answer is that resolved path.
  for (const auto& root : roots) {
    auto real = util::ResolveInside(util::U8Path(root), util::U8Path(c));
    if (real && isFile(util::U8String(*real))) return {util::U8String(*real), true};
  }
  return {c, false};
}

// ---------------------------------------------------------------------------
// Routes.

Status Server::backgroundRoute(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "OPTIONS") {
    writeJSON(res, 200, json{{"ok", true}});
    return {};
  }
  // Every method other than POST and OPTIONS is answered with the current state.
  Status st = req.method == "POST" ? bgSave(req, res) : bgInfo(req, res);
  if (!st.ok()) {
    // Whatever the failed handler had already put into the reply is dropped, so the error stands
    // alone. The error is written here, which is why this route itself returns success.
    res.headers.clear();
    res.body.clear();
    writeJSON(res, 400, json{{"ok", false}, {"error", st.error().text()}});
  }
  return {};
}

Status Server::bgInfo(const httplib::Request&, httplib::Response& res) {
  cfg::BackgroundSettings bg = Cfg().appearance.background;
  if (auto st = makeDir(bgDir()); !st) return st;
  auto files = listBgFiles();
  auto scan = scanSteamWallpapers(false);
  ojson out{{"ok", true}, {"bg", bgJSON(bg)}, {"dir", bgDir()}, {"files", filesJSON(files)}};
  ojson wall = wallScanJSON(scan);
  // The scan's members are put beside the others at the top level of the reply, not nested under a
  // key of their own.
  for (auto& [k, v] : wall.items()) out[k] = v;
  writeJSON(res, 200, out);
  return {};
}

// Merges the posted settings into the stored ones. Most members change only when a usable value
// was sent, and the reply carries the result after the merge, not the input.
Status Server::bgSave(const httplib::Request& req, httplib::Response& res) {
  auto body = util::ParseBody(req.body);
  if (!body) return body.error();
  // Missing keys read as zero values, so absent numbers count as 0.
  cfg::BackgroundSettings in;
  in.enabled = false;
  in.kind.clear();
  in.apiMinutes = 0;
  in.panel = 0;
  in.panelBlur = 0;
  if (auto bad = overlongSetting(*body, "appearance.background")) return *bad;
  if (auto st = cfg::DecodeOver(*body, in); !st) return util::Wrap("请求解析失败: ", st.error());
  // A decoded false or 0 looks the same as a missing key, so presence is read from the body
  // itself. An explicit null counts as missing.
  bool hasEnabled = false, hasMinutes = false;
  if (body->is_object()) {
    const json* e = util::Find(*body, "enabled");
    hasEnabled = e && !e->is_null();
    const json* m = util::Find(*body, "apiMinutes");
    hasMinutes = m && !m->is_null();
  }
  cfg::BackgroundSettings stored;
  if (auto st = editCfg([&](cfg::Config& c) {
    auto b = c.appearance.background;
    if (hasEnabled) b.enabled = in.enabled;
    // An unknown kind is ignored and the stored one stays.
    if (in.kind == "gradient" || in.kind == "local" || in.kind == "api" || in.kind == "wallpaper") b.kind = in.kind;
    // The two colours are replaced as a pair: sending only one of them clears the other.
    if (!in.from.empty() || !in.to.empty()) {
      b.from = in.from;
      b.to = in.to;
    }
    if (!in.file.empty()) b.file = bgBaseName(in.file);
    if (!in.apiURL.empty()) b.apiURL = util::Trim(in.apiURL);
    // 0 is a choice of its own (no automatic change), so a sent 0 is kept.
    if (in.apiMinutes > 0 || (hasMinutes && in.apiMinutes == 0)) b.apiMinutes = in.apiMinutes;
    if (!in.wallpaper.empty()) b.wallpaper = in.wallpaper;
    // dim and blur are written on every save and pulled into range, so a dim of 95 is stored as 80
    // and -5 as 0.
    b.dim = std::clamp(in.dim, 0, 80);
    b.blur = std::clamp(in.blur, 0, 24);
    // A value outside 20 to 100 is ignored, not clamped. This also covers a missing key, which
    // reads as 0 and leaves the stored value alone.
    if (in.panel >= 20 && in.panel <= 100) b.panel = in.panel;
    // 60 is stored as 40, and a negative value leaves the old one. 0 is valid, so a missing key
    // sets it to 0.
    if (in.panelBlur >= 0) b.panelBlur = std::min(in.panelBlur, 40);
    c.appearance.background = b;
    stored = b;
  }); !st)
    return st;
  writeJSON(res, 200, ojson{{"ok", true}, {"bg", bgJSON(stored)}});
  return {};
}

Status Server::bgClear(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return methodNotAllowed();
  // The member to clear comes from the query, not the body. An unknown word clears nothing and
  // still answers with the current settings.
  std::string what = util::Trim(formValue(req, "what"));
  cfg::BackgroundSettings stored;
  if (auto st = editCfg([&](cfg::Config& c) {
    auto& b = c.appearance.background;
    if (what == "api") {
      b.apiURL.clear();
    } else if (what == "file") {
      b.file.clear();
    } else if (what == "fromto") {
      b.from.clear();
      b.to.clear();
    } else if (what == "wallpaper") {
      b.wallpaper.clear();
    }
    stored = b;
  }); !st)
    return st;
  writeJSON(res, 200, ojson{{"ok", true}, {"bg", bgJSON(stored)}});
  return {};
}

Status Server::bgFile(const httplib::Request& req, httplib::Response& res) {
  std::string name = bgBaseName(util::Trim(formValue(req, "n")));
  // The extension is checked as well, so a file of another kind lying in the folder is not served.
  if (!util::IsPlainName(name) || !bgIsMedia(name)) return Error("背景文件不存在");
  // Also after its links are followed, the file lies in the backgrounds folder.
  auto p = util::ResolveInside(util::U8Path(bgDir()), util::U8Path(bgDir()) / util::U8Path(name));
  if (!p) return Error("背景文件不存在");
  return serveBgFile(res, req, util::U8String(*p));
}

// Checks the name, moves an old picture away, moves the new one in and only then changes the
// settings. In this order the settings never name a picture that has not arrived.
Status Server::bgUpload(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return methodNotAllowed();
  if (!req.is_multipart_form_data()) return Error("读取上传文件失败: request Content-Type isn't multipart/form-data");
  // Only a part with a file name is a file; a plain field of that name is not.
  const Upload* up = currentUpload();
  const UploadPart* part = up ? up->file("file") : nullptr;
  if (!part) return Error("没有收到文件");
  std::string name = bgBaseName(util::Trim(part->filename));
  if (name.empty() || name == ".") name = "background";
  if (!bgIsMedia(name)) return Error("只支持 png / jpg / webp / bmp / gif / mp4 / webm");
  if (!util::IsPlainName(name)) return Error("只支持 png / jpg / webp / bmp / gif / mp4 / webm");
  if (auto st = makeDir(bgDir()); !st) return st;
  fs::path target = util::U8Path(bgDir()) / util::U8Path(name);
  if (!util::LiesUnder(util::U8Path(bgDir()), target)) return Error("背景文件不存在");
  // The bytes are already whole in a fresh file of cache (the server wrote
  // them there as they arrived), so a failed upload never leaves half a
  // picture in place of the old one. A picture of the same name goes to the
  // trash first.
  util::sys::Chmod(util::U8Path(part->path), 0644);
  // LStat looks at the entry itself, so a link of this name is found even when its target is gone,
  // and it is the link that gets moved.
  if (util::sys::StatInfo old; util::sys::LStat(target, &old) == 0) {
    if (auto st = util::MoveToTrash(target, util::U8Path(cfg::P().Data) / "backup" / "trash" / "backgrounds"); !st) return st;
  }
  if (auto st = util::MoveReplacing(util::U8Path(part->path), target); !st) return st;
  cfg::BackgroundSettings stored;
  if (auto st = editCfg([&](cfg::Config& c) {
    // An upload also selects the picture: the kind changes to local files in the same edit.
    c.appearance.background.kind = "local";
    c.appearance.background.file = name;
    stored = c.appearance.background;
  }); !st)
    return st;
  writeJSON(res, 200, ojson{{"ok", true}, {"name", name}, {"bg", bgJSON(stored)}});
  return {};
}

Status Server::bgOpen(const httplib::Request&, httplib::Response& res) {
  // The folder may not exist before the first upload, so it is made before the file manager is
  // asked to show it.
  if (auto st = makeDir(bgDir()); !st) return st;
  if (auto st = openInShell(bgDir()); !st) return util::Wrap("打开文件夹失败：", st.error());
  writeJSON(res, 200, json{{"ok", true}, {"dir", bgDir()}});
  return {};
}

Status Server::bgRemote(const httplib::Request& req, httplib::Response& res) {
  cfg::BackgroundSettings bg = Cfg().appearance.background;
  std::string url = util::Trim(formValue(req, "u"));
  // Without an address in the query the stored one is used, so the page can ask for the configured
  // picture without repeating it.
  if (url.empty()) url = util::Trim(bg.apiURL);
  if (!isHTTPAddress(url)) return Error("背景地址不合法");
  // 30 minutes become 1800 seconds. With 0, meaning no automatic change, a cached copy is good for
  // six hours, 21,600 seconds.
  std::chrono::seconds maxAge = bg.apiMinutes > 0 ? std::chrono::seconds(std::int64_t{bg.apiMinutes} * 60) : std::chrono::seconds(6 * 3600);
  auto pic = fetchBgRemote(url, maxAge, formValue(req, "fresh") == "1");
  if (!pic) return pic.error();
  res.status = 200;
  // The browser must ask again each time, which leaves the decision about a new picture to the age
  // of the disk cache and the fresh flag.
  res.set_header("Cache-Control", "no-store");
  res.set_content(pic->bytes, pic->type);
  return {};
}

Status Server::bgWallpaper(const httplib::Request& req, httplib::Response& res) {
  // The allowed folders are those of the latest scan. If that is older than five minutes, a new
  // scan runs first within this request.
  auto [path, ok] = validWallpaperPath(formValue(req, "p"), scanSteamWallpapers(false).steamDirs);
  if (!ok) return Error("壁纸文件不存在");
  return serveBgFile(res, req, path);
}

}  // namespace api
