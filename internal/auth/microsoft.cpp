// Microsoft sign-in: the device-code flow of the identity platform, the Xbox
// Live and Minecraft services token chain, the game profile and the renewal
// of a stored account.
#include <atomic>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "auth/auth.h"
#include "auth/reply.h"
#include "netx/netx.h"
#include "util/regex.h"
#include "util/strings.h"

namespace auth {

using util::Error;
using util::Result;
using util::json;
using detail::Member;
using detail::ReadObject;
using detail::Secret;

namespace {

// Signs a player in with Microsoft and turns the result into an account record. StartDeviceFlow
// requests a device code and starts a detached thread in poll, which asks the token endpoint until
// it gets a token, a refusal or a timeout. A token goes through exchangeForMinecraft, where each
// request needs what the previous one returned; RefreshMinecraft enters the same chain with a
// stored refresh token. Neither path stores the account. Other threads follow a flow through
// Snapshot, whose state is guarded by mu_, while the stop signal has its own mutex. Starting a new
// flow stops the one before it.
constexpr netx::Millis kRequestLimit{25000};
constexpr netx::Millis kProfileLimit{20000};

constexpr const char* kScope = "XboxLive.signin offline_access";
constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
// The identifiers the Xbox Live and Minecraft services publish for this chain.
constexpr const char* kXboxSiteName = "user.auth.xboxlive.com";
constexpr const char* kXboxRelyingParty = "http://auth.xboxlive.com";
// The XSTS token is requested for this party and the user token for kXboxRelyingParty; the two are
// not interchangeable.
constexpr const char* kMinecraftRelyingParty = "rp://api.minecraftservices.com/";

constexpr const char* kErrNoClientID = "请先在设置里填写你自己的 Azure 应用 ClientID";

std::string at(std::string_view base, std::string_view path) {
  std::string u(base);
  u.append(path);
  return u;
}

std::string deviceCodeURL() { return at(netx::ep::MicrosoftLogin, "/consumers/oauth2/v2.0/devicecode"); }
std::string tokenURL() { return at(netx::ep::MicrosoftLogin, "/consumers/oauth2/v2.0/token"); }

// Atomic because polling threads read it while SetSecond may change it.
std::atomic<std::int64_t> gSecondMs{1000};

std::mutex gFlowMu;  // guards gFlow
// The polling thread holds its own reference, so replacing this pointer does not destroy a flow
// that is still running.
std::shared_ptr<DeviceFlow> gFlow;

// The elements of a list member as objects (a null element reads as an
// empty object); a list of another shape is a type error.
std::vector<json> objects(const json& obj, std::string_view key) {
  // The elements are copied, so the result does not depend on obj staying alive. Callers run this
  // inside a try block that catches JsonTypeError, as a list of the wrong shape is reported that
  // way.
  std::vector<json> out;
  const json* v = util::Find(obj, key);
  if (!v || v->is_null()) return out;
  if (!v->is_array()) util::detail::TypeMismatch(*v, key, "array");
  for (const auto& e : *v) {
    if (e.is_null()) {
      out.push_back(json::object());
      continue;
    }
    if (!e.is_object()) util::detail::TypeMismatch(e, key, "object");
    out.push_back(e);
  }
  return out;
}

// The token endpoint's refusal codes (OAuth 2.0 and the identity platform's
// reference) in the player's words.
std::string refreshRefusal(const std::string& code) {
  if (code == "invalid_grant") return "微软的登录授权已失效或被撤销（例如改过密码、很久没有使用）";
  if (code == "invalid_client" || code == "unauthorized_client")
    return "设置里的 Azure 应用 ClientID 无效，或这个应用不允许刷新登录";
  if (code == "interaction_required" || code == "consent_required") return "微软要求你在浏览器里重新确认登录";
  if (code == "temporarily_unavailable") return "微软登录服务暂时不可用，请稍后再试";
  // A code not listed above still reaches the player, because RefreshMinecraft puts the code
  // itself in brackets after this text.
  return "微软拒绝了刷新请求";
}

// The reason behind an XSTS refusal, from the XErr its 401 reply carries
// (the codes the Xbox Live documentation lists for this request).
std::optional<std::string> xstsRefusal(const std::string& errorText) {
  static const util::Regex xerr(R"re("XErr"\s*:\s*(\d+))re");
  // Searches the whole error text for the member instead of parsing it as JSON. Without an XErr,
  // or with a code not listed below, the result is none and the caller falls back to its general
  // message.
  auto m = xerr.Find(errorText);
  if (!m || m->size() < 2) return std::nullopt;
  const std::string code = (*m)[1];
  std::string why;
  if (code == "2148916233")
    why = "这个 Microsoft 账号还没有 Xbox 档案，请先用它登录一次 xbox.com 创建档案";
  else if (code == "2148916235")
    why = "你所在的国家或地区不能使用 Xbox Live";
  else if (code == "2148916236" || code == "2148916237")
    why = "这个账号需要先在 Xbox 网站完成成人验证";
  else if (code == "2148916238")
    why = "这是未成年人的账号，需要家长先把它加入 Microsoft 家庭组";
  else
    return std::nullopt;
  return why + "（XErr " + code + "）";
}

// Returns a pointer into the list, valid only while the list lives unchanged, or null when it is
// empty. Without an "ACTIVE" entry the first one stands in.
template <class T>
const T* activeOrFirst(const std::vector<T>& list) {
  for (const auto& x : list)
    if (x.state == "ACTIVE") return &x;
  return list.empty() ? nullptr : &list.front();
}

}  // namespace

// A unit of zero or less becomes one millisecond. With zero, the deadline in poll would equal its
// starting time and a flow would time out without sending a request.
void SetSecond(std::chrono::milliseconds unit) { gSecondMs.store(unit.count() > 0 ? unit.count() : 1); }
std::chrono::milliseconds Second() { return std::chrono::milliseconds(gSecondMs.load()); }

// ---------------------------------------------------------------------------
// Profile

std::string normModel(std::string_view model) { return util::EqualFold(util::Trim(model), "slim") ? "slim" : "classic"; }

Result<ProfileInfo> DecodeProfile(std::string_view body) {
  auto obj = ReadObject(body);
  if (!obj) return obj.error();
  ProfileInfo p;
  try {
    util::Get(*obj, "id", p.id);
    util::Get(*obj, "name", p.name);
    // A type error in one entry throws out of the loop and fails the whole decode, so a partly
    // filled profile is not returned.
    for (const auto& e : objects(*obj, "skins")) {
      Skin s;
      util::Get(e, "id", s.id);
      util::Get(e, "state", s.state);
      util::Get(e, "url", s.url);
      util::Get(e, "variant", s.variant);
      p.skins.push_back(std::move(s));
    }
    for (const auto& e : objects(*obj, "capes")) {
      Cape c;
      util::Get(e, "id", c.id);
      util::Get(e, "state", c.state);
      util::Get(e, "url", c.url);
      util::Get(e, "alias", c.alias);
      p.capes.push_back(std::move(c));
    }
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  return p;
}

std::string ProfileInfo::SkinURL() const {
  const Skin* s = activeOrFirst(skins);
  return s ? s->url : std::string();
}

std::string ProfileInfo::CapeURL() const {
  const Cape* c = activeOrFirst(capes);
  return c ? c->url : std::string();
}

// Chooses by the same rule as SkinURL, so the model and the address belong to the same skin.
std::string ProfileInfo::SkinModel() const {
  const Skin* s = activeOrFirst(skins);
  return s ? normModel(s->variant) : "classic";
}

Result<ProfileInfo> Profile(const std::string& gameToken) {
  auto body = netx::GetWithAuth(at(netx::ep::MinecraftServices, "/minecraft/profile"), kProfileLimit, gameToken);
  if (!body) return util::Wrap("获取 Minecraft 档案失败（该账号可能还没购买游戏）: ", body.error());
  auto p = DecodeProfile(*body);
  if (!p) return p.error();
  // DecodeProfile accepts an empty id, so it is refused here, before exchangeForMinecraft would
  // build an account id from it.
  if (p->id.empty()) return Error("该 Microsoft 账号没有 Minecraft: Java Edition 档案");
  return p;
}

// ---------------------------------------------------------------------------
// The token chain

Result<cfg::Account> exchangeForMinecraft(const std::string& msAccessToken, const std::string& msRefreshToken) {
  // Tokens are registered for masking as soon as they are known, before a later request could
  // carry them into an error text or the log.
  Secret(msAccessToken);
  Secret(msRefreshToken);
  std::string userToken, userHash, xstsToken, gameToken;

  nlohmann::ordered_json userReq = {
      {"Properties", {{"AuthMethod", "RPS"}, {"SiteName", kXboxSiteName}, {"RpsTicket", "d=" + msAccessToken}}},
      {"RelyingParty", kXboxRelyingParty},
      {"TokenType", "JWT"},
  };
  auto user = netx::PostJSON(at(netx::ep::XboxUserAuth, "/user/authenticate"), kRequestLimit, userReq.dump());
  if (!user) return util::Wrap("Xbox Live 认证失败: ", user.error());
  {
    auto obj = ReadObject(*user);
    if (!obj) return obj.error();
    std::vector<std::string> hashes;
    try {
      util::Get(*obj, "Token", userToken);
      for (const auto& x : objects(Member(*obj, "DisplayClaims"), "xui")) {
        std::string uhs;
        util::Get(x, "uhs", uhs);
        hashes.push_back(std::move(uhs));
      }
    } catch (const util::JsonTypeError& e) {
      return Error(e.what());
    }
    if (hashes.empty()) return Error("Xbox Live 返回缺少 uhs");
    // The first entry's hash is kept until the Minecraft request, where it is sent together with
    // the XSTS token.
    userHash = hashes.front();
    Secret(userToken);
  }

  // The inner braces around userToken make UserTokens a list with one element.
  nlohmann::ordered_json xstsReq = {
      {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", {userToken}}}},
      {"RelyingParty", kMinecraftRelyingParty},
      {"TokenType", "JWT"},
  };
  auto xsts = netx::PostJSON(at(netx::ep::XboxXSTS, "/xsts/authorize"), kRequestLimit, xstsReq.dump());
  if (!xsts) {
    // A known XErr code gives the player the exact reason; otherwise the general message wraps the
    // original error.
    if (auto reason = xstsRefusal(xsts.error().text())) return Error("XSTS 授权失败: " + *reason);
    return util::Wrap("XSTS 授权失败（可能该账号没有 Xbox 档案或未成年限制）: ", xsts.error());
  }
  {
    auto obj = ReadObject(*xsts);
    if (!obj) return obj.error();
    try {
      util::Get(*obj, "Token", xstsToken);
    } catch (const util::JsonTypeError& e) {
      return Error(e.what());
    }
    Secret(xstsToken);
  }

  nlohmann::ordered_json gameReq = {{"identityToken", fmt::format("XBL3.0 x={};{}", userHash, xstsToken)}};
  auto game = netx::PostJSON(at(netx::ep::MinecraftServices, "/authentication/login_with_xbox"), kRequestLimit,
                             gameReq.dump());
  if (!game) {
    // A new application id answers 403 here until the Minecraft services
    // have approved it: no retry or other account helps, so say so.
    if (game.error().text().rfind("HTTP 403", 0) == 0)
      return util::Wrap("Minecraft 登录失败: 这个 Azure 应用（设置里的 ClientID）还没有获准使用 Minecraft 服务，需要先向 Mojang 申请许可: ",
                        game.error());
    return util::Wrap("Minecraft 登录失败: ", game.error());
  }
  {
    auto obj = ReadObject(*game);
    if (!obj) return obj.error();
    try {
      util::Get(*obj, "access_token", gameToken);
    } catch (const util::JsonTypeError& e) {
      return Error(e.what());
    }
    Secret(gameToken);
  }

  // Comes last because it needs the game token. An account without a game profile fails the
  // sign-in here, and no record is built.
  auto profile = Profile(gameToken);
  if (!profile) return profile.error();

  cfg::Account a;
  // Derived from the profile id, so signing in again with the same account yields the same id and
  // StoreSignedIn replaces the old record instead of adding a second.
  a.id = "ms-" + profile->id;
  a.kind = "microsoft";
  a.name = profile->name;
  a.uuid = profile->id;
  a.accessToken = gameToken;
  // May be empty if Microsoft sent none; RefreshMinecraft then refuses the record and asks for a
  // new sign-in.
  a.refreshToken = msRefreshToken;
  a.skinURL = profile->SkinURL();
  a.skinModel = profile->SkinModel();
  a.capeURL = profile->CapeURL();
  a.capeOn = false;
  a.created = cfg::Time::Now();
  return a;
}

Result<cfg::Account> RefreshMinecraft(const cfg::Account* account, std::string_view clientID) {
  std::string id = util::Trim(clientID);
  if (id.empty()) return Error(kErrNoClientID);
  // Checked before the request, so a missing account or refresh token costs no network call.
  if (!account || account->refreshToken.empty()) return Error("这个账号没有保存刷新令牌，请重新登录");
  netx::FormValues form = {
      {"grant_type", {"refresh_token"}},
      {"client_id", {id}},
      {"refresh_token", {account->refreshToken}},
      {"scope", {kScope}},
  };
  auto r = netx::PostForm(tokenURL(), kRequestLimit, form);
  if (!r.ok()) {
    // The identity platform says why in its error member; the player reads
    // it in Chinese, the code kept for a search.
    std::string code;
    if (auto refused = ReadObject(r.body); refused) {
      try {
        util::Get(*refused, "error", code);
      } catch (const util::JsonTypeError&) {
        // An error member of the wrong type counts as no code, which leads to the general message
        // with the request's own error.
        code.clear();
      }
    }
    if (code.empty()) return util::Wrap("刷新登录状态失败，请重新登录: ", *r.error);
    return Error(fmt::format("刷新登录状态失败，请重新登录: {}（{}，HTTP {}）", refreshRefusal(code), code, r.status));
  }
  auto obj = ReadObject(r.body);
  if (!obj) return obj.error();
  std::string access, refresh;
  try {
    util::Get(*obj, "access_token", access);
    util::Get(*obj, "refresh_token", refresh);
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  if (access.empty()) return Error("刷新登录状态失败，请重新登录");
  // The reply need not bring a new refresh token; the old one then stays in use. Storing the empty
  // text would make the next renewal impossible.
  if (refresh.empty()) refresh = account->refreshToken;
  auto fresh = exchangeForMinecraft(access, refresh);
  if (!fresh) return fresh.error();
  // The chain stamps the record with the current time, so the original creation time is put back.
  fresh->created = account->created;
  return fresh;
}

std::optional<std::chrono::system_clock::time_point> TokenExpiry(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  // The payload lies between the first two dots: in "aa.bbb.cc" they are at 2 and 6, and 6 - 2 - 1
  // gives the 3 characters "bbb".
  auto second = token.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // The payload is Base64url without its fill.
  std::string payload(token.substr(first + 1, second - first - 1));
  // Maps the two URL-specific characters back to the standard alphabet. The loop below then
  // restores the fill: a payload of 42 characters leaves a remainder of 2 and gets two "=".
  for (char& c : payload) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (payload.size() % 4) payload.push_back('=');
  auto text = util::Base64Decode(payload);
  if (!text) return std::nullopt;
  auto claims = util::ParseJSON(*text);
  if (!claims || !claims->is_object()) return std::nullopt;
  const json* exp = util::Find(*claims, "exp");
  if (!exp || !exp->is_number()) return std::nullopt;
  double sec = exp->get<double>();
  // Written as a negation so that NaN is refused along with zero and negative values; the upper
  // bound keeps the cast to int64_t in range.
  if (!(sec > 0) || sec > 1e11) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(sec)));
}

bool NeedsRenewal(const cfg::Account& a, std::chrono::system_clock::time_point now) {
  if (a.kind != "microsoft") return false;
  auto end = TokenExpiry(a.accessToken);
  // An unreadable end counts as due, and testing it first keeps *end from being read when empty.
  // At 12:00, a token ending at 12:50 is renewed, while one ending at exactly 13:00 is not, since
  // 60 minutes is not less than kRenewAhead.
  return !end || *end - now < kRenewAhead;
}

// ---------------------------------------------------------------------------
// The device flow

DeviceFlow::State DeviceFlow::Snapshot() const {
  std::lock_guard<std::mutex> l(mu_);
  // Copied under one lock, and finish sets its fields under the same lock, so a reader that sees
  // "success" also gets the account.
  return State{status_, error_, account_};
}

int DeviceFlow::currentInterval() const {
  std::lock_guard<std::mutex> l(mu_);
  return interval_;
}

void DeviceFlow::fail(const std::string& text) {
  std::lock_guard<std::mutex> l(mu_);
  status_ = "error";
  // The text can come from a server reply or an exception, so registered secrets are masked before
  // Snapshot hands it out.
  error_ = util::MaskSecrets(text);
}

void DeviceFlow::finish(const cfg::Account& a) {
  std::lock_guard<std::mutex> l(mu_);
  status_ = "success";
  account_ = a;
  error_.clear();
}

void DeviceFlow::stop() {
  {
    std::lock_guard<std::mutex> l(stopMu_);
    // The flag is not reset, so a stop that comes while poll is not waiting is kept, and the next
    // waitStop returns at once.
    stopSignal_ = true;
  }
  stopCv_.notify_all();
}

bool DeviceFlow::waitStop(int seconds) {
  std::unique_lock<std::mutex> l(stopMu_);
  // The predicate makes a spurious wake-up go back to waiting, and its final value is the result:
  // false means the time ran out. A negative count is treated as zero.
  return stopCv_.wait_for(l, Second() * std::max(seconds, 0), [&] { return stopSignal_; });
}

void DeviceFlow::poll() {
  // Uses the steady clock, so changing the system time neither shortens nor extends the sign-in.
  // Without a positive expiresIn the loop does not run and the flow ends as timed out.
  auto deadline = std::chrono::steady_clock::now() + Second() * std::max(expiresIn, 0);
  while (std::chrono::steady_clock::now() < deadline) {
    // The wait comes before the request, so the first poll also keeps the interval. This is the
    // only place where the stop signal is looked at: a stop during a request is noticed at the
    // next wait, if the loop gets that far.
    if (waitStop(currentInterval())) {
      std::lock_guard<std::mutex> l(mu_);
      status_ = "canceled";
      return;
    }
    netx::FormValues form = {
        {"client_id", {clientID_}},
        {"grant_type", {kDeviceGrant}},
        {"device_code", {deviceCode_}},
    };
    // The pending states come with status 400: the body decides, whatever
    // the status. No answer, or one that cannot be read, is an empty reply.
    auto r = netx::PostForm(tokenURL(), kRequestLimit, form);
    std::string code, description, access, refresh;
    if (auto obj = ReadObject(r.body); obj) {
      try {
        util::Get(*obj, "error", code);
        util::Get(*obj, "error_description", description);
        util::Get(*obj, "access_token", access);
        util::Get(*obj, "refresh_token", refresh);
      } catch (const util::JsonTypeError&) {
        // Some members may have been filled before the one that threw, so all four are cleared and
        // the reply counts as empty.
        code.clear();
        description.clear();
        access.clear();
        refresh.clear();
      }
    }
    if (code == "slow_down") {
      std::lock_guard<std::mutex> l(mu_);
      interval_ += 2;
      continue;
    }
    if (code == "authorization_pending") continue;
    if (code == "expired_token") {
      fail("设备码已过期，请重新登录");
      return;
    }
    if (code == "authorization_declined") {
      fail("你在浏览器里拒绝了授权");
      return;
    }
    // Stays below the codes handled above: placed earlier, it would turn "authorization_pending"
    // into a failure and end the flow at the first poll.
    if (!code.empty()) {
      fail(code + ": " + description);
      return;
    }
    // A reply with neither an error code nor a token, as after a failed request, matches no
    // branch. The loop then polls again, so a short network failure does not end the sign-in.
    if (!access.empty()) {
      auto acc = exchangeForMinecraft(access, refresh);
      if (acc)
        finish(*acc);
      else
        fail(acc.error().text());
      return;
    }
  }
  // Reached only when the deadline passes; the other ways out of the loop return or throw.
  fail("登录超时");
}

Result<std::shared_ptr<DeviceFlow>> StartDeviceFlow(std::string_view clientID) {
  std::string id = util::Trim(clientID);
  if (id.empty()) return Error(kErrNoClientID);
  auto r = netx::PostForm(deviceCodeURL(), kRequestLimit, {{"client_id", {id}}, {"scope", {kScope}}});
  if (!r.ok()) return util::Wrap("申请设备码失败: ", *r.error);
  auto obj = ReadObject(r.body);
  if (!obj) return obj.error();

  auto flow = std::make_shared<DeviceFlow>();
  int interval = 0;
  try {
    util::Get(*obj, "device_code", flow->deviceCode_);
    util::Get(*obj, "user_code", flow->userCode);
    util::Get(*obj, "verification_uri", flow->verificationURI);
    util::Get(*obj, "expires_in", flow->expiresIn);
    util::Get(*obj, "interval", interval);
    util::Get(*obj, "message", flow->message);
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  if (flow->deviceCode_.empty()) return Error("微软返回异常: " + r.body);
  Secret(flow->deviceCode_);
  // A missing or non-positive interval becomes 5 seconds. No lock is needed yet, because no other
  // thread can reach the flow before it is put into gFlow.
  flow->interval_ = interval <= 0 ? 5 : interval;
  flow->clientID_ = id;
  flow->startedAt = cfg::Time::Now();

  // Failures above return before this point, so a start that does not succeed leaves the previous
  // flow current and running.
  std::shared_ptr<DeviceFlow> previous;
  {
    std::lock_guard<std::mutex> l(gFlowMu);
    // Swapped in one step under the lock, so two starts at the same time get different
    // predecessors and each replaced flow is stopped.
    previous = std::exchange(gFlow, flow);
  }
  if (previous) previous->stop();

  // The captured shared_ptr keeps the flow alive for the detached thread even after callers drop
  // it. Exceptions are caught here because one leaving a thread's function would terminate the
  // process; they become the flow's error state instead.
  std::thread([flow] {
    try {
      flow->poll();
    } catch (const std::exception& e) {
      flow->fail(e.what());
    } catch (...) {
      flow->fail("内部错误");
    }
  }).detach();
  return flow;
}

std::shared_ptr<DeviceFlow> Current() {
  std::lock_guard<std::mutex> l(gFlowMu);
  // Returns a shared reference, so the caller's flow stays valid even if a new start replaces it.
  return gFlow;
}

}  // namespace auth
