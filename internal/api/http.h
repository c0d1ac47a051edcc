#pragma once
// What the route handlers of this package share: httplib, the JSON reply
// writer and a few request helpers. Include from this package's .cpp files.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/result.h"

namespace api {

// The names every route file of this package writes with.
namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using util::Error;
using util::Result;
using util::Status;

inline constexpr const char* kJSONType = "application/json; charset=utf-8";

// Sets Content-Type, the status and the body: value encoded as JSON and one
// newline. Text that is not valid UTF-8 is sent with U+FFFD in its place.
void writeJSON(httplib::Response& res, int status, const nlohmann::json& value);
void writeJSON(httplib::Response& res, int status, const nlohmann::ordered_json& value);

// Sets a body that is sent from where it lies, kept by owner for as long as
// the reply goes out: a large kept answer is not copied for each request.
// owner may be empty for data that lives as long as the program.
void writeKept(httplib::Response& res, std::shared_ptr<const void> owner, std::string_view body, const std::string& type);
class KeptBytes;
// The same for an answer kept as KeptBytes, whose bytes go from their file.
void writeKept(httplib::Response& res, std::shared_ptr<const KeptBytes> kept, const std::string& type);

// What follows prefix in a request path ("" when nothing does).
inline std::string pathAfter(const std::string& path, std::string_view prefix) {
  return path.size() > prefix.size() ? path.substr(prefix.size()) : std::string();
}

// What follows prefix, without the slashes at either end: "/api/x//a/b/"
// after "/api/x/" is "a/b".
inline std::string routeRest(const std::string& path, std::string_view prefix) {
  std::string rest = pathAfter(path, prefix);
  size_t a = rest.find_first_not_of('/');
  return a == std::string::npos ? std::string() : rest.substr(a, rest.find_last_not_of('/') - a + 1);
}

// The error of a handler that only answers POST.
inline util::Error methodNotAllowed() { return util::Error("不支持的方法"); }

// Whether the request uses a method that a page can make a browser send
// without the launcher's page (an image, a link, a prefetch): GET or HEAD.
// A handler that changes anything refuses these with methodNotAllowed.
inline bool readMethod(const httplib::Request& req) { return req.method == "GET" || req.method == "HEAD"; }

// An upload as the server read it: every form part with a file name went
// straight into a fresh file of cache/ (removed when the request is done,
// unless the handler moved it away), the other parts are kept as text.
struct UploadPart {
  std::string name;
  std::string filename;  // "" for a plain field
  std::string path;      // the file holding a file part's bytes
  std::string text;      // a plain field's value
  std::uint64_t size = 0;
};
struct Upload {
  std::vector<UploadPart> parts;
  Upload() = default;
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;
  ~Upload();
  // The first file part / plain field of that name, or nullptr.
  const UploadPart* file(std::string_view name) const;
  const UploadPart* field(std::string_view name) const;
};
// The upload of the request being handled on this thread: set for the upload
// routes when the body is a form, nullptr otherwise.
const Upload* currentUpload();

// The first text of a settings body longer than its setting allows, as the
// error naming the key and its limit ("设置项 theme 太长（上限 32 字节）").
// under is the key path of the record the body is merged into ("" for the
// whole configuration, "appearance.background" for the background route).
std::optional<util::Error> overlongSetting(const nlohmann::json& body, const std::string& under);

// HTTP dates (RFC 7231 IMF-fixdate, GMT) for Last-Modified and the
// conditional request headers; nothing for any other form.
std::string httpDate(std::time_t t);
std::optional<std::time_t> parseHTTPDate(const std::string& s);
// Sets Last-Modified to mtime; true (and status 304, no body) when the
// request's If-Modified-Since is not older than mtime.
bool notModified(const httplib::Request& req, httplib::Response& res, std::time_t mtime);

// Makes the request's byte ranges fit a body of size bytes: ranges that
// run past the end end at it, ranges that start past it are dropped. When
// none is left, answers 416 with "Content-Range: bytes */<size>" and
// returns false.
bool fitRanges(const httplib::Request& req, httplib::Response& res, std::size_t size);

// The first value of a query key, or "".
std::string queryValue(const httplib::Request& req, const std::string& key);

// The raw query string of the request target (after "?"), or "".
std::string rawQuery(const httplib::Request& req);

// The sizes of every entry below folder that is not a folder (links not
// followed, unreadable entries skipped; 0 when the folder cannot be walked).
std::int64_t dirBytes(const std::string& folder);

// Route matching on the request path. A path with "." or ".." segments or
// doubled slashes, and a path that names a subtree pattern without its
// trailing "/", are answered with a permanent redirect.
struct RouteMatch {
  int index = -1;        // the matching pattern, or -1 for the "/" fallback
  std::string redirect;  // non-empty: redirect here (path and query) instead
};
class Router {
 public:
  explicit Router(const std::vector<std::string>& patterns);
  RouteMatch match(std::string_view path, std::string_view query) const;

 private:
  std::unordered_map<std::string, int> exact_;      // every pattern by its text
  std::vector<std::pair<std::string, int>> trees_;  // patterns ending in "/", longest first
};

// The cleaned form of a request path: a leading "/", no "." or ".." segments,
// no doubled slashes, and a trailing "/" kept.
std::string CleanRequestPath(std::string_view p);

}  // namespace api
