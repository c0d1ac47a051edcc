// The Microsoft device-code sign-in and the token chain against mock
// identity, Xbox Live, XSTS and Minecraft services.
#include <gtest/gtest.h>

#include "mock.h"
#include "util/log.h"
#include "util/strings.h"

#include <fmt/format.h>

namespace authtest {
namespace {

using auth::DeviceFlow;

// Checks the sign-in code directly, in the test's own process, with mock replies set per path. The
// device flow tests start a flow, let it poll in the background and use settle() to get its final
// state; the chain tests call the token exchange without a flow; the refresh tests enter through a
// stored refresh token. The renewal and profile tests need no server, as they work on plain
// values. Request counts on the mock show where a failure stopped, since later steps must not have
// been called.
class DeviceFlowTest : public ServicesTest {};

TEST_F(DeviceFlowTest, BlankClientIDSendsNothing) {
  // Spaces, tabs and line breaks count as blank, so the id is judged after trimming and the error
  // comes before any request is sent.
  for (const char* id : {"", "   ", "\t\n"}) {
    auto f = auth::StartDeviceFlow(id);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().text(), "请先在设置里填写你自己的 Azure 应用 ClientID");
  }
  EXPECT_EQ(mock.total(), 0u);
}

TEST_F(DeviceFlowTest, DeviceCodeRequestFailures) {
  struct Case {
    Reply reply;
    std::string want;  // the whole message, or its start when prefix is set
    // Set where the JSON reader words the rest of the message. An empty want with prefix set
    // matches any text, so that case asks only that the start fails.
    bool prefix;
  } cases[] = {
      {{500, R"({"error":"server_error"})"}, "申请设备码失败: HTTP 500", false},
      {{400, R"({"error":"invalid_client"})"}, "申请设备码失败: HTTP 400", false},
      {{200, R"({"user_code":"X","interval":5})"}, R"(微软返回异常: {"user_code":"X","interval":5})", false},
      {{200, "<html>maintenance</html>"}, "", true},  // the JSON reader's message
      {{200, R"({"device_code":"d","interval":"5"})"}, "json: cannot unmarshal", true},
  };
  for (const auto& c : cases) {
    // Replaces the reply for this path, so each round sees its own case.
    mock.on(kDeviceCode, c.reply);
    auto f = auth::StartDeviceFlow("client-1");
    ASSERT_FALSE(f.ok()) << c.reply.body;
    if (c.prefix)
      EXPECT_EQ(f.error().text().rfind(c.want, 0), 0u) << f.error().text();
    else
      EXPECT_EQ(f.error().text(), c.want);
  }
  // The mock keeps the requests of all rounds; the first one is enough to check the form that is
  // sent.
  auto sent = mock.seen(kDeviceCode);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].form["client_id"], "client-1");
  EXPECT_EQ(sent[0].form["scope"], "XboxLive.signin offline_access");
}

TEST_F(DeviceFlowTest, SignsInThroughTheWholeChain) {
  // Polls come one unit apart and the code lives 600 units, so the deadline plays no part here.
  serveDeviceCode(1, 600);
  // The replies are handed out in order, one per poll. Neither the pending answers nor the
  // unreadable 502 ends the flow, so success comes on the fourth poll, the number checked below.
  mock.sequence(kToken, {JSONReply(400, {{"error", "authorization_pending"}}),
                         Reply{502, "<html>bad gateway</html>"},  // unreadable: polling goes on
                         JSONReply(400, {{"error", "authorization_pending"}}),
                         JSONReply(200, {{"access_token", "ms-access-token-1"}, {"refresh_token", "ms-refresh-token-1"}})});
  serveChain(SteveProfile());

  // The id is padded on purpose; the polls must carry it trimmed, as "client-xyz".
  auto f = auth::StartDeviceFlow("  client-xyz ");
  ASSERT_TRUE(f.ok()) << f.error().text();
  auto flow = *f;
  EXPECT_EQ(flow->userCode, "ABCD-EFGH");
  EXPECT_EQ(flow->verificationURI, "https://www.microsoft.com/link");
  EXPECT_EQ(flow->expiresIn, 600);
  EXPECT_EQ(flow->message, "To sign in, enter the code ABCD-EFGH");
  // The flow just started is also the current one: the same object, not a copy with equal fields.
  EXPECT_EQ(auth::Current(), flow);

  auto s = settle(flow);
  ASSERT_EQ(s.status, "success") << s.error;
  EXPECT_EQ(s.error, "");
  ASSERT_TRUE(s.account);
  const auto& a = *s.account;
  EXPECT_EQ(a.id, "ms-0123456789abcdef0123456789abcdef");
  EXPECT_EQ(a.kind, "microsoft");
  EXPECT_EQ(a.name, "Steve");
  EXPECT_EQ(a.uuid, "0123456789abcdef0123456789abcdef");
  // The account's access token is the one from the Minecraft login, while its refresh token is
  // Microsoft's. The tokens in between are not kept in these two fields.
  EXPECT_EQ(a.accessToken, "mc-game-token-9");
  EXPECT_EQ(a.refreshToken, "ms-refresh-token-1");
  EXPECT_EQ(a.serverURL, "");
  EXPECT_EQ(a.skinURL, "http://textures.example/new");
  EXPECT_EQ(a.skinModel, "slim");
  // Two capes, none active: the first one's address, not worn.
  EXPECT_EQ(a.capeURL, "http://textures.example/cape1");
  EXPECT_FALSE(a.capeOn);
  EXPECT_FALSE(a.created.IsZero());

  auto polls = mock.seen(kToken);
  ASSERT_EQ(polls.size(), 4u);
  EXPECT_EQ(polls[0].form["client_id"], "client-xyz");
  EXPECT_EQ(polls[0].form["grant_type"], "urn:ietf:params:oauth:grant-type:device_code");
  EXPECT_EQ(polls[0].form["device_code"], "device-code-abc");

  // From here each request body is checked for the token the step before it returned, which shows
  // that the steps are linked and not merely all called.
  auto user = json::parse(mock.seen(kUserAuth).at(0).body);
  EXPECT_EQ(user["Properties"]["AuthMethod"], "RPS");
  EXPECT_EQ(user["Properties"]["SiteName"], "user.auth.xboxlive.com");
  EXPECT_EQ(user["Properties"]["RpsTicket"], "d=ms-access-token-1");
  EXPECT_EQ(user["RelyingParty"], "http://auth.xboxlive.com");
  EXPECT_EQ(user["TokenType"], "JWT");
  auto xsts = json::parse(mock.seen(kXSTS).at(0).body);
  EXPECT_EQ(xsts["Properties"]["SandboxId"], "RETAIL");
  EXPECT_EQ(xsts["Properties"]["UserTokens"], json::array({"xbl-user-token-1"}));
  EXPECT_EQ(xsts["RelyingParty"], "rp://api.minecraftservices.com/");
  auto login = json::parse(mock.seen(kLogin).at(0).body);
  // Joins the user hash from the Xbox reply and the XSTS token in the form "XBL3.0
  // x=<hash>;<token>".
  EXPECT_EQ(login["identityToken"], "XBL3.0 x=uhs42;xsts-token-0001");
  EXPECT_EQ(mock.seen(kProfile).at(0).authorization, "Bearer mc-game-token-9");

  // Every token of the chain is masked in log lines from now on.
  for (const char* t : {"ms-access-token-1", "ms-refresh-token-1", "xbl-user-token-1", "xsts-token-0001",
                        "mc-game-token-9", "device-code-abc"})
    EXPECT_EQ(util::MaskSecrets(std::string("x ") + t).find(t), std::string::npos) << t;
}

TEST_F(DeviceFlowTest, ZeroIntervalBecomesFiveAndSlowDownAddsTwo) {
  serveDeviceCode(0, 600);
  mock.sequence(kToken, {JSONReply(400, {{"error", "slow_down"}}), JSONReply(400, {{"error", "slow_down"}}),
                         JSONReply(400, {{"error", "authorization_declined"}, {"error_description", "no"}})});
  // Taken before the flow starts, so the measured time covers all its waits and the lower bound
  // below holds on a slow machine too.
  auto start = std::chrono::steady_clock::now();
  auto f = auth::StartDeviceFlow("client");
  ASSERT_TRUE(f.ok());
  // An interval of 0 is replaced at the start, before the first poll; used as it is, it would mean
  // polling without a pause.
  EXPECT_EQ((*f)->currentInterval(), 5);
  auto s = settle(*f);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(s.status, "error");
  EXPECT_EQ(s.error, "你在浏览器里拒绝了授权");
  // Two slow_down answers add two each: 5, then 7, then 9. The third answer ends the flow and adds
  // nothing.
  EXPECT_EQ((*f)->currentInterval(), 9);
  EXPECT_EQ(mock.count(kToken), 3u);
  // Waits of 5, 7 and 9 "seconds" of 10 ms each came before the three polls.
  EXPECT_GE(took, std::chrono::milliseconds(210));
}

TEST_F(DeviceFlowTest, TerminalPollAnswers) {
  struct Case {
    json reply;
    // Known codes are turned into a fixed sentence; a code without one is shown as "code:
    // description".
    std::string want;
  } cases[] = {
      {{{"error", "expired_token"}}, "设备码已过期，请重新登录"},
      {{{"error", "authorization_declined"}}, "你在浏览器里拒绝了授权"},
      {{{"error", "bad_verification_code"}, {"error_description", "AADSTS70000: code unknown"}},
       "bad_verification_code: AADSTS70000: code unknown"},
  };
  for (const auto& c : cases) {
    serveDeviceCode(1, 600);
    mock.on(kToken, JSONReply(400, c.reply));
    auto f = auth::StartDeviceFlow("client");
    ASSERT_TRUE(f.ok());
    auto s = settle(*f);
    EXPECT_EQ(s.status, "error");
    EXPECT_EQ(s.error, c.want);
    // A flow that ended in an error carries no account, so a caller must look at the status before
    // using it.
    EXPECT_FALSE(s.account);
  }
  // Counted over all three cases: no refused sign-in went on to Xbox Live.
  EXPECT_EQ(mock.count(kUserAuth), 0u);
}

TEST_F(DeviceFlowTest, ZeroLifetimeTimesOutWithoutAPoll) {
  // With a lifetime of 0 the deadline has passed before the first interval is over, so the flow
  // ends without asking the token endpoint.
  serveDeviceCode(1, 0);
  auto f = auth::StartDeviceFlow("client");
  ASSERT_TRUE(f.ok());
  auto s = settle(*f);
  EXPECT_EQ(s.status, "error");
  EXPECT_EQ(s.error, "登录超时");
  EXPECT_EQ(mock.count(kToken), 0u);
}

TEST_F(DeviceFlowTest, PendingUntilTheDeadlineTimesOut) {
  // A lifetime of 5 units at one poll per unit leaves room for at most five polls; a slow machine
  // may fit in fewer, so the lower bound is just one.
  serveDeviceCode(1, 5);
  mock.on(kToken, JSONReply(400, {{"error", "authorization_pending"}}));
  auto f = auth::StartDeviceFlow("client");
  ASSERT_TRUE(f.ok());
  auto s = settle(*f);
  EXPECT_EQ(s.status, "error");
  EXPECT_EQ(s.error, "登录超时");
  // One poll per interval at most, and none after the deadline.
  EXPECT_GE(mock.count(kToken), 1u);
  EXPECT_LE(mock.count(kToken), 5u);
}

TEST_F(DeviceFlowTest, ANewStartCancelsTheWaitingFlow) {
  serveDeviceCode(1, 600);
  mock.on(kToken, JSONReply(400, {{"error", "authorization_pending"}}));
  auto first = auth::StartDeviceFlow("client");
  ASSERT_TRUE(first.ok());
  // Three units of 10 ms, long enough for the first flow to be waiting or polling when the second
  // start cancels it.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto second = auth::StartDeviceFlow("client");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(auth::Current(), *second);
  auto s1 = settle(*first);
  // Being replaced is a status of its own and not an error, so the message stays empty.
  EXPECT_EQ(s1.status, "canceled");
  EXPECT_EQ(s1.error, "");
  EXPECT_EQ((*second)->Snapshot().status, "waiting");

  // A failed start leaves the current flow as it was.
  mock.on(kDeviceCode, Reply{503, "{}"});
  // The request for a device code fails before a new flow exists, so there is nothing to put in
  // the current one's place.
  EXPECT_FALSE(auth::StartDeviceFlow("client").ok());
  EXPECT_EQ(auth::Current(), *second);

  // Gives the second flow a final answer, so that it ends within the test and does not go on
  // polling.
  mock.on(kToken, JSONReply(400, {{"error", "authorization_declined"}}));
  EXPECT_EQ(settle(*second).status, "error");
}

TEST_F(DeviceFlowTest, AChainFailureEndsTheFlowWithItsMessage) {
  serveDeviceCode(1, 600);
  mock.on(kToken, JSONReply(200, {{"access_token", "ms-access-token-2"}, {"refresh_token", "r"}}));
  serveChain(SteveProfile());
  // Has to follow serveChain, which sets a good reply for every step; the later call replaces the
  // one for XSTS.
  mock.on(kXSTS, JSONReply(401, {{"Identity", "0"}, {"XErr", 2148916233}, {"Message", ""}}));
  auto f = auth::StartDeviceFlow("client");
  ASSERT_TRUE(f.ok());
  auto s = settle(*f);
  EXPECT_EQ(s.status, "error");
  EXPECT_EQ(s.error, "XSTS 授权失败: 这个 Microsoft 账号还没有 Xbox 档案，请先用它登录一次 xbox.com 创建档案（XErr 2148916233）");
  EXPECT_FALSE(s.account);
  EXPECT_EQ(mock.count(kLogin), 0u);
}

// Calls the exchange directly with a Microsoft access token, so no device code or polling is
// involved.
class ChainTest : public ServicesTest {};

TEST_F(ChainTest, FailuresOfEachStep) {
  struct Case {
    const char* name;
    // The one step that is broken in this case; the others keep their good replies.
    const char* path;
    Reply reply;
    // A known XErr is explained in words with its number, while an unknown one falls back to the
    // HTTP status and the body. These numbers are above 2147483647, so they do not fit a signed
    // 32-bit integer.
    std::string want;  // start of the message
  } cases[] = {
      {"user token refused", kUserAuth, {400, "denied"}, "Xbox Live 认证失败: HTTP 400: denied"},
      {"user token not JSON", kUserAuth, {200, "not json"}, "内容不是有效的 JSON"},
      {"no xui", kUserAuth, JSONReply(200, {{"Token", "t"}, {"DisplayClaims", {{"xui", json::array()}}}}),
       "Xbox Live 返回缺少 uhs"},
      {"no claims", kUserAuth, JSONReply(200, {{"Token", "t"}}), "Xbox Live 返回缺少 uhs"},
      {"no Xbox profile", kXSTS, JSONReply(401, {{"XErr", 2148916233}}),
       "XSTS 授权失败: 这个 Microsoft 账号还没有 Xbox 档案，请先用它登录一次 xbox.com 创建档案（XErr 2148916233）"},
      {"child account", kXSTS, JSONReply(401, {{"XErr", 2148916238}}),
       "XSTS 授权失败: 这是未成年人的账号，需要家长先把它加入 Microsoft 家庭组（XErr 2148916238）"},
      {"region blocked", kXSTS, JSONReply(401, {{"XErr", 2148916235}}),
       "XSTS 授权失败: 你所在的国家或地区不能使用 Xbox Live（XErr 2148916235）"},
      {"adult verification", kXSTS, JSONReply(401, {{"Identity", "0"}, {"XErr", 2148916236}, {"Message", ""}}),
       "XSTS 授权失败: 这个账号需要先在 Xbox 网站完成成人验证（XErr 2148916236）"},
      {"an XErr without a known reason", kXSTS, JSONReply(401, {{"XErr", 2148916000}}),
       "XSTS 授权失败（可能该账号没有 Xbox 档案或未成年限制）: HTTP 401: {\"XErr\":2148916000}"},
      {"application not approved", kLogin,
       JSONReply(403, {{"errorMessage", "Invalid app registration, see https://aka.ms/AppRegInfo for more information"}}),
       "Minecraft 登录失败: 这个 Azure 应用（设置里的 ClientID）还没有获准使用 Minecraft 服务，需要先向 Mojang 申请许可: "
       "HTTP 403: {\"errorMessage\":\"Invalid app registration"},
      {"no game profile", kProfile, Reply{404, R"({"error":"NOT_FOUND"})"},
       "获取 Minecraft 档案失败（该账号可能还没购买游戏）: HTTP 404: {\"error\":\"NOT_FOUND\"}"},
      {"profile without id", kProfile, JSONReply(200, {{"name", "Steve"}}),
       "该 Microsoft 账号没有 Minecraft: Java Edition 档案"},
      {"profile of the wrong shape", kProfile, JSONReply(200, {{"id", "x"}, {"skins", "none"}}),
       "json: cannot unmarshal string into field skins"},
  };
  for (const auto& c : cases) {
    // Restores all steps on each round; without it, the step broken by the case before would fail
    // first and hide the one under test.
    serveChain(SteveProfile());
    mock.on(c.path, c.reply);
    auto a = auth::exchangeForMinecraft("ms-access", "ms-refresh");
    ASSERT_FALSE(a.ok()) << c.name;
    EXPECT_EQ(a.error().text().rfind(c.want, 0), 0u) << c.name << ": " << a.error().text();
  }
}

TEST_F(ChainTest, ProfileWithoutSkinsIsClassicWithoutAddresses) {
  // The profile has neither a "skins" nor a "capes" list. Missing lists count as empty, unlike a
  // list of the wrong type, which is an error in the table above.
  serveChain({{"id", "abc"}, {"name", "Alex"}});
  auto a = auth::exchangeForMinecraft("ms-access", "ms-refresh");
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a->skinURL, "");
  EXPECT_EQ(a->skinModel, "classic");
  EXPECT_EQ(a->capeURL, "");
}

// Which stored records are renewed before a launch: the game token's JWT
// "exp" decides, an hour ahead; a token that does not say when it ends
// is renewed, and only Microsoft records ever are.
TEST(Renewal, TheTokensOwnEndDecides) {
  using namespace std::chrono;
  auto b64url = [](const std::string& s) {
    std::string b = util::Base64Encode(s);
    while (!b.empty() && b.back() == '=') b.pop_back();
    for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return b;
  };
  // Only the payload varies; the header and the third part are fixed texts, as the expiry is read
  // from the payload alone.
  auto jwt = [&](const std::string& payload) { return b64url(R"({"alg":"RS256"})") + "." + b64url(payload) + ".c2ln"; };
  // A fixed time is passed in place of the clock, so the cases one minute either side of the limit
  // cannot drift while the test runs.
  const auto now = system_clock::time_point(seconds(1765872000));
  const std::int64_t t = 1765872000;
  struct Case {
    const char* name;
    std::string kind, token;
    // The limit is 3600 seconds ahead: t + 3540 is inside it and renewed, t + 3660 is outside and
    // kept. An "exp" with a fraction still counts as a number; were it unreadable, the token
    // ending tomorrow would be renewed.
    bool renew;
  } cases[] = {
      {"ended an hour ago", "microsoft", jwt(fmt::format(R"({{"exp":{}}})", t - 3600)), true},
      {"ends in 30 minutes", "microsoft", jwt(fmt::format(R"({{"exp":{}}})", t + 1800)), true},
      {"ends in 59 minutes", "microsoft", jwt(fmt::format(R"({{"exp":{}}})", t + 3540)), true},
      {"ends in 61 minutes", "microsoft", jwt(fmt::format(R"({{"exp":{}}})", t + 3660)), false},
      {"ends tomorrow, exp with a fraction", "microsoft", jwt(fmt::format(R"({{"exp":{}.5,"nbf":1}})", t + 86400)), false},
      {"not a JWT", "microsoft", "mc-game-token-9", true},
      {"a payload that is no JSON", "microsoft", "a." + b64url("not json") + ".b", true},
      {"no exp", "microsoft", jwt(R"({"sub":"x"})"), true},
      {"exp as text", "microsoft", jwt(R"({"exp":"tomorrow"})"), true},
      {"an offline record", "offline", "0", false},
      {"an authentication server's record", "thirdparty", "ygg-access", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::Account a;
    a.kind = c.kind;
    a.accessToken = c.token;
    // The kind is decided before the token: the offline record's "0" is no JWT either, yet it is
    // not renewed.
    EXPECT_EQ(auth::NeedsRenewal(a, now), c.renew);
  }
  auto end = auth::TokenExpiry(jwt(fmt::format(R"({{"exp":{}}})", t)));
  ASSERT_TRUE(end);
  // The expiry comes back as a point in time equal to the "exp" seconds, without the hour of
  // margin, which belongs to NeedsRenewal.
  EXPECT_EQ(*end, now);
}

TEST(ProfileInfo, DerivedValues) {
  // With no skins or capes the addresses are empty and the model is still a usable "classic".
  auth::ProfileInfo p;
  EXPECT_EQ(p.SkinURL(), "");
  EXPECT_EQ(p.CapeURL(), "");
  EXPECT_EQ(p.SkinModel(), "classic");
  // The fields are id, state, address and variant. Address and model must come from the same
  // chosen skin, so both are checked after each change.
  p.skins = {{"1", "INACTIVE", "u1", "slim"}, {"2", "active", "u2", "classic"}};
  EXPECT_EQ(p.SkinURL(), "u1");  // "active" is not "ACTIVE": the first one
  EXPECT_EQ(p.SkinModel(), "slim");
  // The exact state "ACTIVE" wins over position, so the third skin is chosen now, and its
  // "CLASSIC" is given back in lower case.
  p.skins.push_back({"3", "ACTIVE", "u3", "CLASSIC"});
  EXPECT_EQ(p.SkinURL(), "u3");
  EXPECT_EQ(p.SkinModel(), "classic");
  p.capes = {{"1", "INACTIVE", "c1", ""}, {"2", "ACTIVE", "c2", ""}};
  EXPECT_EQ(p.CapeURL(), "c2");

  // Surrounding white space and letter case are ignored, but the word must match as a whole:
  // "slimmer" is not "slim". Whatever is not slim, the empty text included, becomes "classic".
  for (auto [in, want] : std::vector<std::pair<const char*, const char*>>{
           {"slim", "slim"}, {" SLIM\n", "slim"}, {"Slim", "slim"}, {"classic", "classic"}, {"", "classic"},
           {"slimmer", "classic"}, {"alex", "classic"}})
    EXPECT_EQ(auth::normModel(in), want) << in;
}

class RefreshTest : public ServicesTest {};

TEST_F(RefreshTest, RenewsFromTheStoredRefreshToken) {
  cfg::Account old;
  old.id = "ms-0123456789abcdef0123456789abcdef";
  old.kind = "microsoft";
  old.refreshToken = "stored-refresh-1";
  // Set to a recognisable old time: a renewal has to carry it over, where a new sign-in would set
  // its own.
  old.created.unixSec = 1650000000;
  old.capeOn = true;
  serveChain(SteveProfile());
  mock.on(kToken, JSONReply(200, {{"access_token", "renewed-access-1"}}));  // no new refresh token
  auto a = auth::RefreshMinecraft(&old, " client-9 ");
  ASSERT_TRUE(a.ok()) << a.error().text();
  // The reply had no refresh token, so the stored one must be kept; an empty one here would leave
  // the account unable to renew again.
  EXPECT_EQ(a->refreshToken, "stored-refresh-1");
  EXPECT_EQ(a->accessToken, "mc-game-token-9");
  EXPECT_EQ(a->created.unixSec, 1650000000);
  // The old record wore its cape, but the served profile has no active one, and the profile
  // decides.
  EXPECT_FALSE(a->capeOn);
  auto sent = mock.seen(kToken).at(0).form;
  EXPECT_EQ(sent["grant_type"], "refresh_token");
  EXPECT_EQ(sent["client_id"], "client-9");
  EXPECT_EQ(sent["refresh_token"], "stored-refresh-1");
  EXPECT_EQ(sent["scope"], "XboxLive.signin offline_access");
  // The chain starts from the access token just renewed, not from anything in the stored record.
  EXPECT_EQ(json::parse(mock.seen(kUserAuth).at(0).body)["Properties"]["RpsTicket"], "d=renewed-access-1");

  mock.on(kToken, JSONReply(200, {{"access_token", "renewed-access-2"}, {"refresh_token", "rotated-refresh"}}));
  auto b = auth::RefreshMinecraft(&old, "client-9");
  ASSERT_TRUE(b.ok());
  // When Microsoft sends a new refresh token it takes the place of the stored one.
  EXPECT_EQ(b->refreshToken, "rotated-refresh");
}

TEST_F(RefreshTest, Failures) {
  cfg::Account withToken;
  withToken.refreshToken = "stored-refresh-1";
  cfg::Account without;
  // The record is good here, so the blank id alone causes the refusal.
  EXPECT_EQ(auth::RefreshMinecraft(&withToken, " ").error().text(), "请先在设置里填写你自己的 Azure 应用 ClientID");
  // A null account and one without a refresh token get the same answer, so callers need not tell
  // them apart.
  EXPECT_EQ(auth::RefreshMinecraft(nullptr, "c").error().text(), "这个账号没有保存刷新令牌，请重新登录");
  EXPECT_EQ(auth::RefreshMinecraft(&without, "c").error().text(), "这个账号没有保存刷新令牌，请重新登录");
  // All three refusals above were decided locally, before any request.
  EXPECT_EQ(mock.total(), 0u);

  // The token endpoint's refusals (identity platform reference, "Error
  // response" of the token request): the code read into Chinese.
  struct Refusal {
    json body;
    // Known codes are explained and an unknown one is named in a general sentence, each with the
    // HTTP status. A body without "error" leaves just the status.
    std::string want;
  } refusals[] = {
      {{{"error", "invalid_grant"}, {"error_description", "AADSTS70000: The provided value for the 'refresh_token' is not valid."},
        {"error_codes", {70000}}},
       "刷新登录状态失败，请重新登录: 微软的登录授权已失效或被撤销（例如改过密码、很久没有使用）（invalid_grant，HTTP 400）"},
      {{{"error", "invalid_client"}, {"error_description", "AADSTS700016: Application not found."}},
       "刷新登录状态失败，请重新登录: 设置里的 Azure 应用 ClientID 无效，或这个应用不允许刷新登录（invalid_client，HTTP 400）"},
      {{{"error", "server_error"}}, "刷新登录状态失败，请重新登录: 微软拒绝了刷新请求（server_error，HTTP 400）"},
      {{{"message", "no code"}}, "刷新登录状态失败，请重新登录: HTTP 400"},
  };
  for (const auto& c : refusals) {
    mock.on(kToken, JSONReply(400, c.body));
    EXPECT_EQ(auth::RefreshMinecraft(&withToken, "c").error().text(), c.want);
  }
  // A 200 without an access token is a failure too. There is neither a code nor a bad status to
  // add, so the message is the bare prefix.
  mock.on(kToken, JSONReply(200, {{"token_type", "Bearer"}}));
  EXPECT_EQ(auth::RefreshMinecraft(&withToken, "c").error().text(), "刷新登录状态失败，请重新登录");
  // No failed refresh, the 200 without a token included, may go on to the Xbox Live step.
  EXPECT_EQ(mock.count(kUserAuth), 0u);
}

}  // namespace
}  // namespace authtest
