// /api/mcstatus: whether a Minecraft server is online and what it reports,
// asked of a public status service, each answer kept for 30 seconds.
#include <algorithm>
#include <cmath>
#include <thread>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "api/mcstatus.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "util/json.h"
#include "util/strings.h"

namespace api {

using namespace std::chrono_literals;

namespace {

constexpr auto kCacheLife = 30s;
// Size at which an insert first makes room. Entries past their life are not swept out on their
// own: they stay until the same key is asked again or this limit is met.
constexpr std::size_t kCacheEvictAt = 64;
// Limit for one request. A caller that asks several times can wait this long for each try, with
// its pauses on top.
constexpr auto kServiceDeadline = 18s;
constexpr std::size_t kMaxReply = 4u << 20;

constexpr std::string_view kJavaPath = "/api/v1/game/minecraft/serverstatus";
constexpr std::string_view kBedrockPath = "/api/v1/game/minecraft/bedrockstatus";

using Clock = std::chrono::steady_clock;

// The steady clock keeps an entry's age right when the system time is changed.
struct mcStatusCached {
  Clock::time_point at;
  mcStatusResp body;
};

// Guards cache. It is not held while the service is asked, so two lookups of one key may both go
// out, and the later answer stays.
std::mutex cacheMu;
// Keyed by edition and normalized address, as in "java|host:25565", since the same address can be
// asked for under both editions.
std::map<std::string, mcStatusCached> cache;

ojson toJSON(const mcStatusResp& s) {
  return ojson{{"online", s.online},         {"edition", s.edition},     {"query", s.query},
               {"ip", s.ip},                 {"port", s.port},           {"version", s.version},
               {"protocol", s.protocol},     {"players", s.players},     {"maxPlayers", s.maxPlayers},
               {"motdHtml", s.motdHtml},     {"motdClean", s.motdClean}, {"subMotd", s.subMotd},
               {"gameMode", s.gameMode},     {"latencyMs", s.latencyMs}, {"favicon", s.favicon},
               {"message", s.message},       {"refused", s.refused}};
}

bool holdsBlank(std::string_view s) { return s.find_first_of(" \t") != std::string_view::npos; }

}  // namespace

Result<std::string> normalizeMCAddr(std::string_view addr, std::string_view /*edition*/) {
  std::string s = util::Trim(addr);
  if (auto p = s.find("://"); p != std::string::npos) s.erase(0, p + 3);
  if (auto cut = s.find_first_of("/?#"); cut != std::string::npos) s.erase(cut);
  // The cut can bare a blank that stood before the slash, as in "host /map".
  s = util::Trim(s);
  if (s.empty()) return Error("服务器地址不合法");
  std::string host = s, port;
  // Only a single colon parts host from port. Text with more, such as a bare IPv6 address, is
  // taken whole as the host and gets no port check.
  if (std::count(s.begin(), s.end(), ':') == 1) {
    auto c = s.find(':');
    host = s.substr(0, c);
    port = s.substr(c + 1);
  }
  if (host.empty() || holdsBlank(host)) return Error("服务器地址不合法");
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return Error("端口只能是数字");
    if (port.size() > 5) return Error("端口不合法");
  }
  return s;
}

// Hands on the HTTP status unjudged, so callers can still read the refusal that an error reply
// carries in its body.
Result<ServiceReply> getStatusService(const std::string& url) {
  netx::Request req;
  req.url = url;
  req.headers = {{"User-Agent", std::string(netx::kUserAgent)}, {"Accept", "application/json"}};
  req.timeout = kServiceDeadline;
  req.bodyCap = kMaxReply;
  auto r = netx::Do(req);
  if (!r) return r.error();
  return ServiceReply{r->status, std::move(r->body)};
}

Result<std::string> getMCStatusRaw(const std::string& url) {
  auto r = getStatusService(url);
  if (!r) return r.error();
  if (r->body.empty()) return Error(fmt::format("接口没有返回内容（HTTP {}）", r->status));
  return std::move(r->body);
}

// True when the body is an object whose code is a string that is not blank. Both outputs are
// cleared first, so after false they are empty; after true the message may still be empty.
bool readRefusal(std::string_view body, std::string& code, std::string& message) {
  code.clear();
  message.clear();
  auto parsed = util::ParseJSON(body);
  if (!parsed || !parsed->is_object()) return false;
  // A number code (older success replies carry code 200) is no refusal.
  const json* c = util::Find(*parsed, "code");
  if (!c || !c->is_string()) return false;
  code = util::Trim(c->get<std::string>());
  if (code.empty()) return false;
  if (const json* m = util::Find(*parsed, "message"); m && m->is_string()) message = util::Trim(m->get<std::string>());
  return true;
}

bool transientStatus(int status) { return status == 408 || status == 429 || status >= 500; }

namespace {

// The text for a moment's unavailability of the service.
Error unavailable(const std::string& message, int status) {
  return Error(fmt::format("查询失败：{}（HTTP {}）", message.empty() ? "查询服务暂时不可用，请稍后再试" : message, status));
}

}  // namespace

// Asks up to the given number of times, at least once, and blocks the calling thread between
// tries. The wait grows with each try: with 3 attempts and a pause of 500 ms it is 500 ms, then
// 1000 ms. When no try settles it, the error of the last one is returned.
Result<std::string> askStatusService(const std::string& url, int attempts, std::chrono::milliseconds pause) {
  Error last("查询失败");
  for (int i = 0; i < std::max(attempts, 1); ++i) {
    if (i > 0) std::this_thread::sleep_for(pause * i);
    auto r = getStatusService(url);
    if (!r) {
      last = util::Wrap("查询失败：", r.error());
      continue;
    }
    std::string code, message;
    bool refusal = readRefusal(r->body, code, message);
    // Only a refusal or an empty body makes such a status worth another try. Any other body is
    // returned as an answer further down, even with a status of 500.
    if (transientStatus(r->status) && (refusal || r->body.empty())) {
      last = unavailable(message, r->status);
      continue;
    }
    if (refusal) return Error(message.empty() ? fmt::format("查询失败：{}（HTTP {}）", code, r->status) : message);
    if (r->body.empty()) return Error(fmt::format("查询失败：接口没有返回内容（HTTP {}）", r->status));
    return std::move(r->body);
  }
  return last;
}

// Tries the body as a refusal first, then as a status. A refusal counts as success with refused
// set, so the caller caches it like an answer. On an error, out is left untouched.
Status parseServiceReply(std::string_view body, const std::string& edition, mcStatusResp& out) {
  auto parsed = util::ParseJSON(body);

  // The refusal form; a body that does not read as one is simply not one.
  if (parsed && parsed->is_object()) {
    std::string code, message;
    try {
      util::Get(*parsed, "code", code);
      util::Get(*parsed, "message", message);
    } catch (const util::JsonTypeError&) {
      // A code that is not a string lands here, and the body goes on to be read as a status.
      code.clear();
    }
    if (!code.empty()) {
      out = mcStatusResp{};
      out.edition = edition;
      out.refused = true;
      out.message = util::Trim(message);
      if (out.message.empty()) out.message = "接口拒绝了这次查询";
      return {};
    }
  }

  const Error unreadable("接口返回的内容看不懂");
  if (!parsed || !parsed->is_object()) return unreadable;
  // Values are gathered here first, so a key of the wrong type halfway through cannot leave out
  // half filled.
  struct {
    bool online = false;
    std::string ip, version, motdHtml, motdClean, subHtml, subClean, gamemode, favicon;
    int port = 0, portV4 = 0, protocol = 0, players = 0, maxPlayers = 0;
    double latency = 0;
  } r;
  try {
    const auto& j = *parsed;
    std::string ignored;
    util::Get(j, "online", r.online);
    util::Get(j, "ip", r.ip);
    util::Get(j, "port", r.port);
    util::Get(j, "port_v4", r.portV4);
    // Read for its type alone; the reply reports the edition that was asked for.
    util::Get(j, "edition", ignored);
    util::Get(j, "version", r.version);
    util::Get(j, "protocol", r.protocol);
    util::Get(j, "players", r.players);
    util::Get(j, "max_players", r.maxPlayers);
    util::Get(j, "motd_html", r.motdHtml);
    util::Get(j, "motd_clean", r.motdClean);
    util::Get(j, "sub_motd_html", r.subHtml);
    util::Get(j, "sub_motd_clean", r.subClean);
    util::Get(j, "gamemode", r.gamemode);
    util::Get(j, "latency_ms", r.latency);
    util::Get(j, "favicon_url", r.favicon);
  } catch (const util::JsonTypeError&) {
    return unreadable;
  }

  out = mcStatusResp{};
  out.online = r.online;
  out.edition = edition;
  out.ip = r.ip;
  // Port 0 stands for none given: with port 0 and port_v4 19132 the result is 19132.
  out.port = r.port != 0 ? r.port : r.portV4;
  out.version = r.version;
  out.protocol = r.protocol;
  out.players = r.players;
  out.maxPlayers = r.maxPlayers;
  out.motdHtml = r.motdHtml;
  out.motdClean = r.motdClean.empty() ? r.motdHtml : r.motdClean;
  out.subMotd = r.subClean;
  // The HTML form stands in for a missing plain one, unless it would only repeat the main text.
  if (out.subMotd.empty() && r.subHtml != r.motdClean) out.subMotd = r.subHtml;
  out.gameMode = r.gamemode;
  // The range check comes before rounding because llround has no defined result for NaN or values
  // too large for it; those and negative ones become 0. 42.5 becomes 43.
  out.latencyMs = r.latency >= 0 && r.latency < 1e12 ? std::llround(r.latency) : 0;
  out.favicon = r.favicon;
  if (!out.online) out.message = "服务器离线，或者地址写错了";
  return {};
}

// The address is escaped because normalizing leaves characters such as "&" in it, which would
// start another query parameter.
Status fetchMCStatus(const std::string& addr, const std::string& edition, mcStatusResp& out) {
  std::string url = std::string(netx::ep::StatusService) +
                    std::string(edition == "bedrock" ? kBedrockPath : kJavaPath) + "?server=" +
                    util::QueryEscape(addr);
  auto reply = getStatusService(url);
  if (!reply) return util::Wrap("查询失败：", reply.error());
  if (reply->body.empty()) return Error(fmt::format("查询失败：接口没有返回内容（HTTP {}）", reply->status));
  // A refusal that only means "not now" is a failed lookup, which is not
  // kept: the next lookup asks again.
  std::string code, message;
  if (transientStatus(reply->status) && readRefusal(reply->body, code, message))
    return unavailable(message, reply->status);
  return parseServiceReply(reply->body, edition, out);
}

Status Server::mcStatus(const httplib::Request& req, httplib::Response& res) {
  std::string server = util::Trim(queryValue(req, "server"));
  if (server.empty()) return Error("请填写服务器地址");
  // Anything but "bedrock", in whatever case, counts as Java, a missing value included.
  std::string edition = util::EqualFold(util::Trim(queryValue(req, "edition")), "bedrock") ? "bedrock" : "java";
  auto addr = normalizeMCAddr(server, edition);
  if (!addr) return addr.error();
  std::string key = edition + "|" + *addr;

  {
    std::lock_guard l(cacheMu);
    auto it = cache.find(key);
    if (it != cache.end() && Clock::now() - it->second.at < kCacheLife) {
      mcStatusResp body = it->second.body;
      body.query = *addr;
      writeJSON(res, 200, ojson{{"ok", true}, {"status", toJSON(body)}, {"cached", true}});
      return {};
    }
  }

  mcStatusResp st;
  // Runs without the lock, so a slow service does not hold up lookups that the cache can answer.
  // An error leaves here before anything is stored.
  if (auto r = fetchMCStatus(*addr, edition, st); !r.ok()) return r;
  st.query = *addr;

  {
    std::lock_guard l(cacheMu);
    if (cache.size() >= kCacheEvictAt) {
      // The map is ordered by key, so keys and times are copied out and sorted to find the oldest.
      std::vector<std::pair<std::string, Clock::time_point>> kv;
      kv.reserve(cache.size());
      for (const auto& [k, e] : cache) kv.emplace_back(k, e.at);
      std::sort(kv.begin(), kv.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
      // Dropping over half at once keeps the sort rare: of 64 entries 33 go, 31 stay, and the new
      // one makes 32 at most.
      std::size_t drop = kv.size() / 2 + 1;
      for (std::size_t i = 0; i < drop; ++i) cache.erase(kv[i].first);
    }
    // Stamped after the reply has come, so the time spent waiting does not shorten the entry's
    // life.
    cache[key] = mcStatusCached{Clock::now(), st};
  }
  writeJSON(res, 200, ojson{{"ok", true}, {"status", toJSON(st)}});
  return {};
}

void resetMCStatusCacheForTests() {
  std::lock_guard l(cacheMu);
  cache.clear();
}

// Counts expired entries too, as long as they are still held.
std::size_t mcStatusCacheSizeForTests() {
  std::lock_guard l(cacheMu);
  return cache.size();
}

// Moves the stamps back in place of waiting: aged by 31 seconds, an entry just stored is already
// too old to be served.
void ageMCStatusCacheForTests(std::chrono::seconds d) {
  std::lock_guard l(cacheMu);
  for (auto& [k, e] : cache) e.at -= d;
}

}  // namespace api
