// Skin routes around the library: any skin in either arm model (with a small
// in-memory cache), the skin resource pack applied to instances, and the
// official profile: skin upload with its cooldown, capes, and the account's
// own skin.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "auth/auth.h"
#include "inst/inst.h"
#include "netx/netx.h"
#include "skin/skin.h"
#include "util/calendar.h"
#include "util/json.h"
#include "util/strings.h"

namespace api {


namespace {

// Serves skins as PNG files, installs them as a resource pack in instances, and synchronises skin
// and cape with the Minecraft services. A skin source is first resolved to bytes and then
// converted to the wanted arm model where possible. Two tables shared between requests, the
// converted pictures and the upload cooldowns, each have their own mutex. Calls to the services
// renew the sign-in once on a 401 and then repeat the call. The skin and cape addresses stored
// with an account are copies of what the services last reported, and failing to store them does
// not fail the request.
constexpr size_t kVariantCacheMax = 64;

// Converted skins by source, content and model. Entries leave strictly in
// the order they were added; a hit does not make one younger.
struct VariantCache {
  // Guards both containers below, which have to change together.
  std::mutex mu;
  std::map<std::string, std::string> bytes;
  std::deque<std::string> order;
};
// The function-local static is built on first use, and the language makes that initialisation
// thread-safe.
VariantCache& variants() {
  static VariantCache c;
  return c;
}

}  // namespace

std::size_t variantCacheEntries() {
  auto& cache = variants();
  std::lock_guard<std::mutex> l(cache.mu);
  return cache.bytes.size();
}

// Cuts the requested ranges to the body's size; false means that a 416 has been written and the
// caller must not set a body. For 100 bytes, 50-200 becomes 50-99, the last 500 bytes become 0-99,
// and a range starting at 150 is dropped. One range that fits is enough for the request to go on.
bool fitRanges(const httplib::Request& req, httplib::Response& res, std::size_t size) {
  if (req.ranges.empty()) return true;
  // The server library computes a range's length without looking at the
  // body's size: one that starts past the end wraps round to an enormous
  // Content-Length with no body at all.
  httplib::Ranges fitted;
  auto n = static_cast<ssize_t>(size);
  for (auto [first, last] : req.ranges) {
    if (first == -1) {  // the last `last` bytes
      // The last zero bytes, or a suffix of an empty body, would give an end before the start, so
      // such a range counts as one that does not fit.
      if (last <= 0 || n == 0) continue;
      fitted.emplace_back(std::max<ssize_t>(0, n - last), n - 1);
      continue;
    }
    if (first >= n) continue;
    // -1 stands for an open end, as in "50-"; it and an end beyond the body both become the last
    // valid index.
    if (last == -1 || last >= n) last = n - 1;
    if (last < first) continue;
    fitted.emplace_back(first, last);
  }
  // The library reads the ranges from the request when it sends the body, so the fitted ones have
  // to go back there, past the const of the handler's parameter.
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  if (fitted.empty()) {
    // Cleared so that the library does not apply the refused ranges to the empty body of the 416.
    ranges.clear();
    res.status = 416;
    res.set_header("Content-Range", fmt::format("bytes */{}", size));
    res.set_content("", "text/plain");
    return false;
  }
  ranges = std::move(fitted);
  return true;
}

// Callers run fitRanges first and call this only when it returned true, since this sets the body
// the ranges are applied to.
void png(httplib::Response& res, const std::string& bytes) {
  // The status stays unset so that a byte-range request is answered 206.
  res.set_header("Cache-Control", "public, max-age=3600");
  res.set_content(bytes, "image/png");
}

Status Server::skinVariant(const httplib::Request& req, httplib::Response& res) {
  std::string src = util::Trim(queryValue(req, "src"));
  // Normalised before it enters the key, so that spellings which normalise to the same model share
  // one entry.
  std::string model = auth::normModel(queryValue(req, "model"));
  // The source is read on every request, even one the cache can answer, because its content is
  // needed to build the key. The cache saves the conversion, not the read.
  auto raw = skinBytes(src);
  if (!raw) return raw.error();
  // The content is part of the key: a library file replaced under the same
  // name is converted afresh instead of answering its old picture.
  std::string key = hashKey(src) + "|" + hashKey(*raw) + "|" + model;
  auto& cache = variants();
  {
    // The lock covers only the lookup; the conversion below runs without it, so a slow picture
    // does not hold up other requests.
    std::lock_guard<std::mutex> l(cache.mu);
    auto it = cache.bytes.find(key);
    if (it != cache.bytes.end()) {
      std::string hit = it->second;
      if (fitRanges(req, res, hit.size())) png(res, hit);
      return {};
    }
  }
  std::string out;
  if (auto conv = skin::Convert(*raw, model); conv) {
    out = std::move(conv->png);
  } else {
    // A skin that cannot be converted is served as it is, but only a PNG
    // is ever answered as one.
    if (!skin::header(*raw)) return Error(skin::kErrNotPNG);
    // Unconverted bytes go into the cache like a converted picture, so the failing conversion is
    // not repeated while the entry lasts.
    out = std::move(raw).value();
  }
  {
    std::lock_guard<std::mutex> l(cache.mu);
    cache.bytes[key] = out;
    cache.order.push_back(key);
    // Adding the 65th key drops the one added first. The map entry is erased before the key leaves
    // the queue, because the key is read from the queue's front.
    while (cache.order.size() > kVariantCacheMax) {
      cache.bytes.erase(cache.order.front());
      cache.order.pop_front();
    }
  }
  if (fitRanges(req, res, out.size())) png(res, out);
  return {};
}

Status Server::skinApply(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return methodNotAllowed();
  std::string src, model;
  std::vector<std::string> ids;
  {
    auto body = util::ParseBody(req.body);
    if (!body) return body.error();
    if (auto st = util::GetStrings(*body, {{"src", &src}, {"model", &model}}); !st)
      return util::Wrap("请求解析失败: ", st.error());
    try {
      util::Get(*body, "instances", ids);
    } catch (const util::JsonTypeError& e) {
      return Error(std::string("请求解析失败: ") + e.what());
    }
  }
  model = auth::normModel(model);  // the pack carries both models either way
  auto bytes = skinBytes(src);
  if (!bytes) return bytes.error();
  // No instances named means all of them; having none at all is an error rather than an empty
  // success.
  if (ids.empty()) {
    for (const auto& m : inst::List()) ids.push_back(m.id);
    if (ids.empty()) return Error("还没有实例，先去「版本实例」建一个");
  }
  json applied = json::array(), failed = json::array();
  std::optional<Error> lastErr;
  for (const auto& id : ids) {
    // The inner function keeps its early returns to one instance, so a failure is noted and the
    // loop goes on with the next id.
    Status st = [&]() -> Status {
      auto m = inst::Get(id);  // an id that may not name a folder is "不存在" too
      if (!m) return m.error();
      // Built anew for each instance, since the pack depends on that instance's game version.
      auto pack = skin::BuildPack(*bytes, m->gameVersion);
      if (!pack) return pack.error();
      return skin::ApplyPack(inst::Dir(id), *pack);
    }();
    if (st) {
      applied.push_back(id);
    } else {
      failed.push_back(id);
      lastErr = st.error();
    }
  }
  // The request fails only when no instance took the pack, and then with the last error seen. With
  // one success and two failures the reply is a 200 that names the two under "failed".
  if (applied.empty() && lastErr) return *lastErr;
  writeJSON(res, 200, json{{"ok", true}, {"applied", applied}, {"failed", failed}, {"pack", skin::kPackName}});
  return {};
}


// ---------------------------------------------------------------------------
// The official profile.

namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// Upload cooldowns by account id; kept in memory only.
struct CoolTable {
  std::mutex mu;
  // An entry is the moment its cooldown ends; skinCoolLeft removes it when it finds that moment
  // has passed.
  std::map<std::string, Clock::time_point> until;
};
CoolTable& cools() {
  static CoolTable t;
  return t;
}

std::string servicesURL(std::string_view path) { return std::string(netx::ep::MinecraftServices) + std::string(path); }

SkinReply doSkinReq(netx::Request req) {
  req.timeout = 40s;
  req.bodyCap = size_t{1} << 20;
  auto r = netx::Do(req);
  // Status 0 marks a request that got no HTTP answer, which callers can tell from a refusal by the
  // service.
  if (!r) return {0, {}, r.error()};
  if (r->status >= 200 && r->status <= 299) return {r->status, std::move(r->body), std::nullopt};
  // The body is kept next to the readable error because postSkin and skinMojang still examine it
  // for a block page.
  return {r->status, r->body, skinErr(r->status, r->body)};
}

netx::Request newSkinMultipartReq(const std::string& token, const std::string& variant, const std::string& bytes) {
  netx::Request req;
  req.method = "POST";
  req.url = servicesURL("/minecraft/profile/skins");
  req.headers.push_back({"Accept", "application/json"});
  // An empty token leaves the header out instead of sending a bare "Bearer ".
  if (!token.empty()) req.headers.push_back({"Authorization", "Bearer " + token});
  req.multipart.push_back({"variant", variant, "", ""});
  req.multipart.push_back({"file", bytes, "skin.png", "image/png"});
  return req;
}

// The second way to upload: the same address and variant, but the picture travels as a base64 data
// URL inside JSON instead of as a form file.
SkinReply postSkinJSON(const std::string& token, const std::string& variant, const std::string& bytes) {
  std::string body = json{{"variant", variant}, {"url", "data:image/png;base64," + util::Base64Encode(bytes)}}.dump();
  auto r = netx::PostJSONAuth(servicesURL("/minecraft/profile/skins"), 40s, token, body);
  if (r.status >= 200 && r.status <= 299) return {r.status, std::move(r.body), std::nullopt};
  // Without an HTTP answer the transport's own error is used, or a general one if it gave none.
  if (r.status == 0) return {0, {}, r.error ? *r.error : Error("上传失败")};
  return {r.status, r.body, Error(fmt::format("HTTP {}: {}", r.status, r.body))};
}

std::string localClock(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  util::LocalTime(tt, &tm);
  // "%H:%M:%S" needs eight characters and the terminator, so 16 bytes are enough.
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

// The placeholder takes the error text of the failed sign-in refresh, so each use has to go
// through fmt::format with that one argument.
constexpr const char* kExpired = "登录已过期，请到「账号」页重新登录（{}）";

}  // namespace

int skinCoolLeft(const std::string& id) {
  auto& t = cools();
  std::lock_guard<std::mutex> l(t.mu);
  auto it = t.until.find(id);
  if (it == t.until.end()) return 0;
  auto left = it->second - Clock::now();
  if (left <= Clock::duration::zero()) {
    t.until.erase(it);
    return 0;
  }
  // The cast cuts off fractions and the added 1 makes up for it: 0.3 s left gives 1 and 59.2 s
  // gives 60. A running cooldown therefore never reads as 0, the value that means an upload may go
  // ahead.
  return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(left).count()) + 1;
}

Clock::time_point skinMarkCool(const std::string& id, std::chrono::milliseconds length) {
  auto end = Clock::now() + length;
  auto& t = cools();
  std::lock_guard<std::mutex> l(t.mu);
  // Replaces any earlier end, even a later one. The same moment is returned, so the caller's
  // message agrees with the table.
  t.until[id] = end;
  return end;
}

// Judges the body alone; the status is the caller's business. The two phrases are searched
// anywhere and with exact case, while an HTML page is recognised by its beginning, after trimming
// and lower-casing.
bool skinBlocked(const std::string& body) {
  if (body.find("The request is blocked") != std::string::npos || body.find("Service unavailable") != std::string::npos)
    return true;
  std::string lower = util::ToLower(util::Trim(body));
  return util::StartsWith(lower, "<!doctype html") || util::StartsWith(lower, "<html");
}

// The order of the tests matters: a block page comes first because it says nothing about the skin,
// then the service's own JSON message, and only then the general reading of a 403.
Error skinErr(int status, const std::string& body) {
  if (status == 403 && skinBlocked(body))
    return Error("被 Mojang 的边缘防护拦下了（403），不是账号问题：换个网络（关掉或换一个代理）后重试，也可以过几分钟再点一次");
  if (auto obj = util::ParseJSON(body); obj && obj->is_object()) {
    std::string msg, err;
    try {
      util::Get(*obj, "errorMessage", msg);
      util::Get(*obj, "error", err);
    } catch (const util::JsonTypeError&) {
      // If either field has the wrong type both are dropped, so no half-read message is shown and
      // the plainer texts below apply.
      msg.clear();
      err.clear();
    }
    if (msg.empty()) msg = err;
    if (!msg.empty()) return Error(fmt::format("Mojang 拒绝了这个皮肤（HTTP {}）：{}", status, msg));
  }
  if (status == 403) return Error("Mojang 拒绝了这次上传（403），可能是这个皮肤被判定为违规内容");
  std::string text = util::Trim(body);
  if (text.size() > 200) text = text.substr(0, 200) + "…";
  return Error(fmt::format("HTTP {}: {}", status, text));
}

SkinReply postSkin(const std::string& token, const std::string& model, const std::string& bytes) {
  // Anything other than "slim" is sent as "classic", so the service gets one of these two names.
  std::string variant = model == "slim" ? "slim" : "classic";
  SkinReply r = doSkinReq(newSkinMultipartReq(token, variant, bytes));
  // Only a 403 with a block page is sent again in the JSON form, and that second answer then
  // stands. Any other answer, including a 403 without such a page, goes back unchanged.
  if (r.status == 403 && skinBlocked(r.body)) return postSkinJSON(token, variant, bytes);
  return r;
}

SkinReply putCape(const std::string& token, const std::string& capeID) {
  netx::Request req;
  req.method = "PUT";
  req.url = servicesURL("/minecraft/profile/capes/active");
  req.plain = true;
  req.timeout = 25s;
  req.bodyCap = size_t{2} << 20;
  req.headers.push_back({"Authorization", "Bearer " + token});
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = json{{"capeId", capeID}}.dump();
  auto r = netx::Do(req);
  if (!r) return {0, {}, r.error()};
  // Stricter than the skin upload: another 2xx status is an error here too, because callers read a
  // profile from the body of a success.
  if (r->status != 200) return {r->status, r->body, Error(fmt::format("切换披风失败（HTTP {}）", r->status))};
  return {200, std::move(r->body), std::nullopt};
}

Status Server::replaceAccount(const cfg::Account& a) {
  return editCfg([&](cfg::Config& c) {
    for (auto& stored : c.accounts) {
      if (stored.id == a.id) {
        cfg::Account next = a;
        // The creation time of the stored account is kept; everything else comes from the new one.
        // If no stored id matches, the list stays as it is.
        next.created = stored.created;
        stored = std::move(next);
        break;
      }
    }
  });
}

Result<auth::ProfileInfo> Server::fetchMinecraftProfile(const cfg::Account& a) {
  auto p = auth::Profile(a.accessToken);
  // The profile call reports its status only inside the error text, hence the search for "401".
  // There is one refresh and one retry, and a second failure is returned as it is.
  if (!p && p.error().text().find("401") != std::string::npos) {
    auto fresh = auth::RefreshMinecraft(&a, Cfg().azureClientID);
    if (!fresh) return Error(fmt::format(kExpired, fresh.error().text()));
    // A refreshed sign-in that cannot be stored still serves this request;
    // the next one refreshes again (the failure is logged).
    (void)replaceAccount(*fresh);
    // Uses the token just received, so the retry does not depend on the account having been
    // stored.
    p = auth::Profile(fresh->accessToken);
  }
  return p;
}

Status Server::skinMojang(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return methodNotAllowed();
  std::string src, model, capeID;
  {
    auto body = util::ParseBody(req.body);
    if (!body) return body.error();
    if (auto st = util::GetStrings(*body, {{"src", &src}, {"model", &model}, {"capeId", &capeID}}); !st)
      return util::Wrap("请求解析失败: ", st.error());
  }
  auto acc = currentAccount();
  if (!acc) return Error("还没有账号");
  if (acc->kind != "microsoft") return Error("只有正版账号能上传到 Mojang；离线 / 第三方账号请用「应用到实例」");
  // Checked before the skin is read or sent, so a refused attempt costs no call to the services.
  if (int left = skinCoolLeft(acc->id); left >= 1)
    return Error(fmt::format("刚上传过，请等 {} 秒再试（防止被 Mojang 限流）", left));
  model = auth::normModel(model);
  auto raw = skinBytes(src);
  if (!raw) return raw.error();
  std::string bytes = *raw;
  // A failed conversion is not fatal here: the bytes are uploaded as they were read.
  if (auto conv = skin::Convert(bytes, model)) bytes = std::move(conv->png);

  std::string token = acc->accessToken;
  SkinReply r = postSkin(token, model, bytes);
  if (r.status == 401) {
    auto fresh = auth::RefreshMinecraft(&*acc, Cfg().azureClientID);
    if (!fresh) return Error(fmt::format(kExpired, fresh.error().text()));
    (void)replaceAccount(*fresh);
    // Kept in the local variable because the cape change further down needs the renewed token as
    // well.
    token = fresh->accessToken;
    r = postSkin(token, model, bytes);
  }
  if (r.status == 429) {
    // The service asked for fewer requests, so this pause is five times the one after a successful
    // upload.
    auto end = skinMarkCool(acc->id, 300s);
    return Error(fmt::format("Mojang 暂时拒绝了这次上传（请求太频繁），请在 {} 后再试", localClock(end)));
  }
  if (r.error) {
    // A block page or a 4xx answer already has an explanatory text and goes out unchanged; no
    // connection, a 5xx and the like get the upload prefix.
    if (skinBlocked(r.body) || (r.status >= 400 && r.status <= 499)) return *r.error;
    return util::Wrap("上传皮肤失败: ", *r.error);
  }
  // Reached only after a successful upload; the failures just above, apart from the 429, start no
  // cooldown and can be retried at once.
  auto end = skinMarkCool(acc->id, 60s);

  bool changed = false;
  std::string capeWarning;
  // From here on the skin is already changed, so a cape problem becomes a warning in the reply and
  // not an error.
  if (!capeID.empty()) {
    SkinReply c = putCape(token, capeID);
    if (c.status == 401) {
      // If the refresh fails, c still holds the 401 and its error becomes the warning.
      if (auto fresh = auth::RefreshMinecraft(&*acc, Cfg().azureClientID)) {
        (void)replaceAccount(*fresh);
        c = putCape(fresh->accessToken, capeID);
      }
    }
    if (c.error) {
      capeWarning = c.status == 400 ? "该披风不在账号已拥有的列表中" : c.error->text();
    } else if (auto prof = auth::DecodeProfile(c.body)) {
      // The account is looked up again by id under the exclusive lock, since acc was obtained
      // earlier and the list may have changed. The lock ends with this block, before the
      // configuration is saved.
      std::unique_lock<std::shared_mutex> l(mu_);
      for (auto& stored : cfg_.accounts) {
        if (stored.id != acc->id) continue;
        stored.capeURL = prof->CapeURL();
        stored.capeOn = !stored.capeURL.empty();
        changed = true;
        break;
      }
    }
  }
  // The upload's answer is read as a profile; if it does not decode or lists no skins, the stored
  // address stays and the request still succeeds.
  if (auto prof = auth::DecodeProfile(r.body); prof && !prof->skins.empty()) {
    std::string url = prof->SkinURL();
    if (!url.empty()) {
      std::unique_lock<std::shared_mutex> l(mu_);
      for (auto& stored : cfg_.accounts) {
        if (stored.id != acc->id) continue;
        stored.skinURL = url;
        stored.skinModel = prof->SkinModel();
        changed = true;
        break;
      }
    }
  }
  // The upload itself is done at the services; the account's copy of its
  // skin and cape is a cache that the next profile read refreshes, so a
  // failure to store it is only logged.
  if (changed) (void)save();
  // cooldownUntil is the marked end in whole seconds since the epoch. The 60 sent as "cooldown"
  // repeats the length passed to skinMarkCool above, so the two have to be changed together.
  writeJSON(res, 200,
            json{{"ok", true},
                 {"cooldownUntil", std::chrono::duration_cast<std::chrono::seconds>(end.time_since_epoch()).count()},
                 {"cooldown", 60},
                 {"model", model},
                 {"capeWarning", capeWarning}});
  return {};
}

Status Server::skinCooldown(const httplib::Request&, httplib::Response& res) {
  auto acc = currentAccount();
  if (!acc) {
    writeJSON(res, 200, json{{"ok", true}, {"remaining", 0}});
    return {};
  }
  writeJSON(res, 200, json{{"ok", true}, {"remaining", skinCoolLeft(acc->id)}, {"kind", acc->kind}});
  return {};
}

// ---------------------------------------------------------------------------
// Capes and the account's own skin.

Result<auth::SkinRef> Server::fetchAccountSkin(const cfg::Account& a) {
  if (a.kind == "thirdparty") {
    auto ref = auth::ThirdPartySkin(a.serverURL, a.uuid);
    if (!ref) return ref.error();
    if (auto at = ref->url.find("http://"); at != std::string::npos) ref->url.replace(at, 7, "https://");
    return ref;
  }
  if (a.kind == "microsoft") {
    auto p = fetchMinecraftProfile(a);
    if (!p) return p.error();
    // The address may be empty when the profile has no skin; skinMine turns that into its own
    // message.
    return auth::SkinRef{p->SkinURL(), p->SkinModel()};
  }
  return Error("离线账号没有云端皮肤，可以先选一个内置皮肤");
}

Status Server::skinMine(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return methodNotAllowed();
  auto acc = currentAccount();
  if (!acc) return Error("还没有账号");
  auto ref = fetchAccountSkin(*acc);
  if (!ref) return ref.error();
  if (ref->url.empty()) return Error("这个账号还没有设置皮肤");
  // The download comes before the account's note is changed, so a failed one leaves the stored
  // address as it was.
  auto saved = saveRemoteSkin(acc->name, ref->url);
  if (!saved) return saved.error();
  // The skin is in the library; the account's note of its address is a
  // cache of the profile (a failure to store it is logged).
  (void)editCfg([&](cfg::Config& c) {
    for (auto& stored : c.accounts) {
      if (stored.id != acc->id) continue;
      stored.skinURL = ref->url;
      stored.skinModel = ref->model;
      break;
    }
  });
  writeJSON(res, 200, json{{"ok", true}, {"name", saved->name}, {"src", saved->src}, {"model", ref->model}});
  return {};
}

Status Server::skinCapes(const httplib::Request&, httplib::Response& res) {
  auto acc = currentAccount();
  if (!acc || acc->kind != "microsoft") {
    // Other account kinds and a missing account get an empty list with "ok", so the caller needs
    // no special case for them.
    writeJSON(res, 200, json{{"ok", true}, {"capes", json::array()}, {"activeId", ""}});
    return {};
  }
  auto p = fetchMinecraftProfile(*acc);
  if (!p) return p.error();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::string activeID, activeURL;
  for (const auto& c : p->capes) {
    bool active = c.state == "ACTIVE";
    // If no cape is active both values stay empty, and the block below then clears the stored
    // address and switches the cape off.
    if (active) {
      activeID = c.id;
      activeURL = c.url;
    }
    list.push_back(nlohmann::ordered_json{{"id", c.id},
                                          {"name", c.alias.empty() ? "Minecraft 披风" : c.alias},
                                          {"alias", c.alias},
                                          {"url", c.url},
                                          {"active", active}});
  }
  // The account's note of its cape mirrors the profile just read (a failure
  // to store it is logged).
  (void)editCfg([&](cfg::Config& c) {
    for (auto& stored : c.accounts) {
      if (stored.id != acc->id) continue;
      stored.capeURL = activeURL;
      stored.capeOn = !activeURL.empty();
      break;
    }
  });
  writeJSON(res, 200, nlohmann::ordered_json{{"ok", true}, {"capes", std::move(list)}, {"activeId", activeID}});
  return {};
}

}  // namespace api
