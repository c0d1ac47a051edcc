#pragma once
// What the route handlers of this package share: httplib, the JSON reply
// writer and a few request helpers. Include from this package's .cpp files.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/result.h"

namespace api {

inline constexpr const char* kJSONType = "application/json; charset=utf-8";

// Sets Content-Type, the status and the body: value encoded as JSON and one
// newline. Text that is not valid UTF-8 is sent with U+FFFD in its place.
void writeJSON(httplib::Response& res, int status, const nlohmann::json& value);
void writeJSON(httplib::Response& res, int status, const nlohmann::ordered_json& value);

// The error of a handler that only answers POST.
inline util::Error methodNotAllowed() { return util::Error("不支持的方法"); }

// HTTP dates (RFC 7231 IMF-fixdate, GMT) for Last-Modified and the
// conditional request headers; nothing for any other form.
std::string httpDate(std::time_t t);
std::optional<std::time_t> parseHTTPDate(const std::string& s);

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
