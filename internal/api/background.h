#pragma once
// Backgrounds behind the interface: the extension rules of background media,
// the two folders, file serving with ranges and conditional requests, the
// remote picture cache, and the wallpaper-workshop scan. The pieces here are
// the ones the routes share and the tests look at one by one.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace api {

// ---- media names ----

// The extension of a name, lower-cased: from its last dot, looking back only
// as far as the last "/" or "\"; "" when there is no such dot.
std::string bgExt(std::string_view name);
// The extension is one of .png .jpg .jpeg .webp .bmp .gif .mp4 .webm.
bool bgIsMedia(std::string_view name);
// .mp4 or .webm.
bool bgIsVideo(std::string_view name);
// One of the six picture extensions.
bool bgIsImage(std::string_view name);
// The last element of a path written with "/" or "\" (a drive prefix such as
// "C:" dropped); "." when nothing is left.
std::string bgBaseName(std::string_view p);

// ---- folders ----

std::string bgDir();       // backgrounds in the data directory
std::string bgCacheDir();  // bgcache in the data directory

// Answers a file for a <video> or <img>: Cache-Control for a day,
// Last-Modified, If-Modified-Since / If-Unmodified-Since / If-Range, byte
// ranges, the media type by extension or by the first bytes. A file that
// cannot be opened (or is a folder): "背景文件不存在".
util::Status serveBgFile(httplib::Response& res, const httplib::Request& req, const std::string& path);

// ---- remote pictures ----

// The media type of picture or video bytes by their first bytes; "" for
// anything else and for fewer than 12 bytes.
std::string sniffMediaType(std::string_view b);
// The first http(s) address that a JSON answer of an image service names;
// "" when it names none or is no JSON.
std::string pickURLFromJSON(std::string_view body);

struct bgPicture {
  std::string bytes;
  std::string type;
};
// One fetch of an address, following JSON answers to the picture (at most
// four requests in a row).
util::Result<bgPicture> downloadBgImageDepth(const std::string& url, int depth);
// The picture of an address through the disk cache bgcache/<md5>.bin (+ .type):
// a copy younger than maxAge serves without a request (unless fresh); a
// failed fetch falls back to any non-empty copy.
util::Result<bgPicture> fetchBgRemote(const std::string& url, std::chrono::seconds maxAge, bool fresh);

// ---- wallpaper workshop ----

struct bgWallItem {
  std::string id;
  std::string title;
  std::string path;
  std::string url;
  bool video = false;
  std::string preview;
};
nlohmann::ordered_json ToJSON(const bgWallItem& w);

struct bgWallScan {
  std::vector<bgWallItem> items;
  std::vector<std::string> steamDirs;
  std::string steamNote;
};
// {"wallpapers", "steamDirs" (null when none), "steamNote"} of a scan.
nlohmann::ordered_json wallScanJSON(const bgWallScan& s);

// The usable workshop items, the workshop folders and a note; a result less
// than 300 seconds old is reused unless forced. One scan at a time.
bgWallScan scanSteamWallpapers(bool force);
// The workshop folders (…/431960) of every Steam installation and library.
std::vector<std::string> steamWorkshopRoots();
// The workshop folder of one candidate Steam root (or the folder itself when
// it is one); "" when there is none.
std::string workshopRoot(std::string_view candidate);
// The library roots listed in <root>/steamapps/libraryfolders.vdf.
std::vector<std::string> steamLibraries(const std::string& root);

enum class WallVerdict { none, item, skipped };
// One item folder of a workshop folder.
std::pair<WallVerdict, bgWallItem> readWallpaperProject(const std::string& workshop, const std::string& name);
// The path to serve and whether the wallpaper route may serve it: a media
// file below a workshop folder, lying with its links followed inside one of
// roots (the folders the scan found).
std::pair<std::string, bool> validWallpaperPath(std::string_view p, const std::vector<std::string>& roots);

// Platform layer (steam_<os>.cpp): the Steam roots to look in, in order, and
// the key under which two workshop folders count as the same.
std::vector<std::string> steamCandidates();
std::string steamPathKey(const std::string& cleaned);

}  // namespace api
