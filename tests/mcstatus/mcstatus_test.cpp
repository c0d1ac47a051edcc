// The server-status route: address cleaning, the status service's replies
// mapped into the record, and the 30-second cache and its eviction.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>

#include "api/fixture.h"
#include "api/mcstatus.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "support/mockhttp.h"
#include "support/redirect.h"

namespace {

using nlohmann::json;
using testsupport::MockHTTP;
using namespace std::chrono_literals;

constexpr const char* kJava = "/api/v1/game/minecraft/serverstatus";
constexpr const char* kBedrock = "/api/v1/game/minecraft/bedrockstatus";

// ---------------------------------------------------------------------------
// Address cleaning.

TEST(MCStatusAddr, CleanedOrRefused) {
  // Exactly one of out and err is set in each row, and the loop chooses its checks by out.
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused with err
    const char* err;
  };
  // The port rule pinned here looks at the digits, not the value: 99999 has five and passes,
  // 123456 has six and is refused. Host letters keep their case and a bare trailing colon stays as
  // typed, while an empty host is refused even with a good port.
  const Case cases[] = {
      {"  https://Play.Example.com:25565/path/x?q=1#frag ", "Play.Example.com:25565", nullptr},
      {"mc.example.com", "mc.example.com", nullptr},  // no default port added
      {"mc.example.com:99999", "mc.example.com:99999", nullptr},
      {"mc.example.com:", "mc.example.com:", nullptr},
      {"::1", "::1", nullptr},  // several colons: all host
      {"host?x=1", "host", nullptr},
      {"mc.example.com:2a", nullptr, "端口只能是数字"},
      {"mc.example.com:123456", nullptr, "端口不合法"},
      {":25565", nullptr, "服务器地址不合法"},
      {"my host:25565", nullptr, "服务器地址不合法"},
      {"a\tb", nullptr, "服务器地址不合法"},
      {"https:///path", nullptr, "服务器地址不合法"},
      {"   ", nullptr, "服务器地址不合法"},
  };
  for (const auto& c : cases) {
    auto r = api::normalizeMCAddr(c.in, "java");
    if (c.out) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().text();
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      // The message is built only when the assertion fails, which means r holds an address, so
      // reading *r here is valid.
      ASSERT_FALSE(r.ok()) << c.in << " -> " << *r;
      EXPECT_EQ(r.error().text(), c.err) << c.in;
    }
  }
}

// ---------------------------------------------------------------------------
// The service's replies.

TEST(MCStatusReply, FieldsFallbacksRefusalsAndUnreadableBodies) {
  struct Case {
    const char* name;
    const char* body;
    const char* edition;
    // Null in the rows that expect an error; the loop calls it only after a successful parse.
    std::function<void(const api::mcStatusResp&)> check;
    // The default lets rows that parse leave out the last initializer.
    const char* err = nullptr;
  };
  // Numbers are held to two rules: players 1.5 makes the whole reply unreadable, while latency_ms
  // 12.7 is rounded to 13. The markup fallbacks take the text as it is, tags included.
  const Case cases[] = {
      {"full status, reply's edition ignored",
       R"({"online":true,"IP":"1.2.3.4","port":25566,"edition":"bedrock","version":"§a1.21","protocol":767,
           "players":3,"max_players":20,"motd_html":"<span>Hi</span>","motd_clean":"Hi","sub_motd_clean":"Sub",
           "gamemode":"Survival","latency_ms":42,"favicon_url":"https://x/icon.png","extra":1})",
       "java",
       [](const api::mcStatusResp& s) {
         EXPECT_TRUE(s.online);
         // The body says bedrock; the edition passed to the parser wins.
         EXPECT_EQ(s.edition, "java");
         EXPECT_EQ(s.ip, "1.2.3.4");  // key matched without regard to case
         EXPECT_EQ(s.port, 25566);
         EXPECT_EQ(s.version, "§a1.21");
         EXPECT_EQ(s.protocol, 767);
         EXPECT_EQ(s.players, 3);
         EXPECT_EQ(s.maxPlayers, 20);
         EXPECT_EQ(s.motdHtml, "<span>Hi</span>");
         EXPECT_EQ(s.motdClean, "Hi");
         EXPECT_EQ(s.subMotd, "Sub");
         EXPECT_EQ(s.gameMode, "Survival");
         EXPECT_EQ(s.latencyMs, 42);
         EXPECT_EQ(s.favicon, "https://x/icon.png");
         EXPECT_EQ(s.message, "");
         EXPECT_FALSE(s.refused);
       }},
      {"port 0 falls back to port_v4", R"({"online":true,"port":0,"port_v4":19133})", "bedrock",
       [](const api::mcStatusResp& s) { EXPECT_EQ(s.port, 19133); }},
      {"empty clean text takes the markup", R"({"online":true,"motd_html":"<b>x</b>","motd_clean":""})", "java",
       [](const api::mcStatusResp& s) { EXPECT_EQ(s.motdClean, "<b>x</b>"); }},
      {"second line equal to the first is dropped",
       R"({"online":true,"motd_clean":"Same","sub_motd_clean":"","sub_motd_html":"Same"})", "bedrock",
       [](const api::mcStatusResp& s) { EXPECT_EQ(s.subMotd, ""); }},
      {"second line from its markup", R"({"online":true,"motd_clean":"A","sub_motd_html":"<i>B</i>"})", "bedrock",
       [](const api::mcStatusResp& s) { EXPECT_EQ(s.subMotd, "<i>B</i>"); }},
      {"offline", R"({"online":false,"ip":"","port":0})", "java",
       [](const api::mcStatusResp& s) {
         EXPECT_FALSE(s.online);
         // The reply carries no message, so this text is the parser's own.
         EXPECT_EQ(s.message, "服务器离线，或者地址写错了");
       }},
      {"refusal with its message", R"({"code":"blocked","message":"  private address  ","online":true})", "java",
       [](const api::mcStatusResp& s) {
         EXPECT_TRUE(s.refused);
         // The body claims online, but a code given as text turns the reply into a refusal and
         // outranks that claim.
         EXPECT_FALSE(s.online);
         EXPECT_EQ(s.message, "private address");
         EXPECT_EQ(s.edition, "java");
       }},
      {"refusal without a message", R"({"code":"x","message":""})", "bedrock",
       [](const api::mcStatusResp& s) {
         EXPECT_TRUE(s.refused);
         // An empty message is replaced by a general text, so a refused record still has something
         // to show.
         EXPECT_EQ(s.message, "接口拒绝了这次查询");
       }},
      {"a code that is no text is no refusal", R"({"code":7,"online":true,"players":2})", "java",
       [](const api::mcStatusResp& s) {
         // The code is the number 7, so the body is read as an ordinary status and players is
         // filled in.
         EXPECT_FALSE(s.refused);
         EXPECT_EQ(s.players, 2);
       }},
      {"a latency with a fraction is a number", R"({"online":true,"latency_ms":12.7})", "java",
       [](const api::mcStatusResp& s) { EXPECT_EQ(s.latencyMs, 13); }},
      {"not JSON", "<html>busy</html>", "java", nullptr, "接口返回的内容看不懂"},
      {"a fraction where a whole number belongs", R"({"online":true,"players":1.5})", "java", nullptr,
       "接口返回的内容看不懂"},
      {"a list instead of an object", "[1,2]", "java", nullptr, "接口返回的内容看不懂"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to failures raised inside the check lambdas, which do not know which row
    // they belong to.
    SCOPED_TRACE(c.name);
    // A new record for each row, so a field filled by one reply cannot satisfy the checks of the
    // next.
    api::mcStatusResp s;
    auto st = api::parseServiceReply(c.body, c.edition, s);
    if (c.err) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().text(), c.err);
    } else {
      ASSERT_TRUE(st.ok()) << st.error().text();
      c.check(s);
    }
  }
}

// ---------------------------------------------------------------------------
// The route against a stand-in status service.

class MCStatusRoute : public apitest::ServerTest {
 protected:
  // The cache is reached through free functions and outlives the fixture, so it is emptied both
  // here and in TearDown. An entry left by another test would answer instead of the mock and upset
  // the request counts.
  void SetUp() override {
    apitest::ServerTest::SetUp();
    testsupport::NoProxy();
    api::resetMCStatusCacheForTests();
  }
  void TearDown() override {
    apitest::ServerTest::TearDown();
    endpoints.reset();
    api::resetMCStatusCacheForTests();
  }
  // emplace replaces a mapping that is already there, so a test can call this again to point the
  // service elsewhere after SetUp.
  void mapService(const std::string& to) {
    endpoints.emplace(tmp.path(), json{{std::string(netx::ep::StatusService), to}});
  }
  // Hands back the raw result, which is empty when no response arrived. An empty edition is left
  // out of the query altogether, so the route's own default is what gets tested.
  httplib::Result lookup(const std::string& addr, const std::string& edition = "") {
    httplib::Params p{{"server", addr}};
    if (!edition.empty()) p.emplace("edition", edition);
    return client->Get("/api/mcstatus", p, httplib::Headers{});
  }
  // For lookups that must succeed: checks for status 200 and returns the parsed body. It uses
  // EXPECT because ASSERT cannot be used in a function that returns a value, hence the explicit
  // return when there is no response. The parse is told not to throw, so a broken body yields a
  // discarded value.
  json ok(const std::string& addr, const std::string& edition = "") {
    auto r = lookup(addr, edition);
    EXPECT_TRUE(r);
    if (!r) return json();
    EXPECT_EQ(r->status, 200) << r->body;
    return json::parse(r->body, nullptr, false);
  }
  // Counterpart of ok() for lookups that must fail: expects status 400 with ok false, and returns
  // the error text for the caller to compare.
  std::string fails(const std::string& addr, const std::string& edition = "") {
    auto r = lookup(addr, edition);
    EXPECT_TRUE(r);
    if (!r) return "";
    EXPECT_EQ(r->status, 400) << r->body;
    auto j = json::parse(r->body, nullptr, false);
    EXPECT_EQ(j["ok"], false);
    return j.value("error", "");
  }

  // Optional because the target address is known only once a test or derived fixture supplies it,
  // and because TearDown has to end the mapping at a set point.
  std::optional<testsupport::EndpointMap> endpoints;
};

// Route tests with the mock already in place. The mapping is set before start() is called, so each
// test only has to register replies.
class MCStatusService : public MCStatusRoute {
 protected:
  void SetUp() override {
    MCStatusRoute::SetUp();
    mapService(svc.base());
    start();
  }
  // Part of the fixture, which gtest builds anew for each test, so replies and request counts
  // start out empty.
  MockHTTP svc;
};

TEST_F(MCStatusService, AWebAddressIsLookedUpAsItsHostAndPortWithTheRecordInOrder) {
  svc.on(kJava, MockHTTP::Reply{200, R"({"online":true,"ip":"9.9.9.9","port":25565,"players":5})"});
  auto r = lookup("https://Play.Example.com:25565/some/path?x=1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // ordered_json keeps the keys in the order they were sent; the plain json used by ok() sorts
  // them, which would hide a change of order.
  auto j = nlohmann::ordered_json::parse(r->body);
  EXPECT_EQ(j["ok"], true);
  // On a fresh answer the key is absent rather than false, so the tests look for its presence.
  EXPECT_FALSE(j.contains("cached"));
  std::vector<std::string> keys;
  for (auto& [k, v] : j["status"].items()) keys.push_back(k);
  // The reply gave only four fields, yet all of the record's keys are expected: those without a
  // value are still written out.
  EXPECT_EQ(keys, (std::vector<std::string>{"online", "edition", "query", "ip", "port", "version", "protocol",
                                            "players", "maxPlayers", "motdHtml", "motdClean", "subMotd", "gameMode",
                                            "latencyMs", "favicon", "message", "refused"}));
  EXPECT_EQ(j["status"]["query"], "Play.Example.com:25565");
  EXPECT_EQ(j["status"]["edition"], "java");
  EXPECT_EQ(j["status"]["players"], 5);

  auto seen = svc.seen(kJava);
  ASSERT_EQ(seen.size(), 1u);
  // The service is sent the cleaned address, without scheme, path or query, and with its capitals
  // kept.
  EXPECT_EQ(seen[0].param("server"), "Play.Example.com:25565");
  EXPECT_EQ(seen[0].headers["User-Agent"], "VelMoraLauncher/1.0 (Minecraft Java Edition Launcher)");
  EXPECT_EQ(seen[0].headers["Accept"], "application/json");
}

TEST_F(MCStatusService, AnswersAreKeptThirtySecondsPerEditionAndAddress) {
  svc.on(kJava, MockHTTP::Reply{200, R"({"online":true,"players":1})"});
  svc.on(kBedrock, MockHTTP::Reply{200, R"({"online":true,"players":2,"gamemode":"Creative"})"});

  EXPECT_EQ(ok("mc.example.com")["status"]["players"], 1);
  // The padding is cleaned off before the cache is consulted, so this finds the entry stored by
  // the call above.
  auto again = ok("  mc.example.com  ");
  EXPECT_EQ(again["cached"], true);
  EXPECT_EQ(again["status"]["query"], "mc.example.com");
  EXPECT_EQ(svc.count(kJava), 1u);

  // "BEDROCK" in any case is Bedrock Edition: a second entry, its own path.
  auto be = ok("mc.example.com", "BEDROCK");
  EXPECT_EQ(be["status"]["edition"], "bedrock");
  EXPECT_EQ(be["status"]["gameMode"], "Creative");
  EXPECT_FALSE(be.contains("cached"));
  EXPECT_EQ(svc.count(kBedrock), 1u);
  EXPECT_EQ(api::mcStatusCacheSizeForTests(), 2u);
  // Any other edition text is Java Edition.
  EXPECT_EQ(ok("mc.example.com", "pocket")["cached"], true);

  // Past 30 s the service is asked again and the entry replaced.
  svc.on(kJava, MockHTTP::Reply{200, R"({"online":true,"players":7})"});
  // Ageing the entries by 31 s puts them just past the limit without a real wait.
  api::ageMCStatusCacheForTests(31s);
  auto fresh = ok("mc.example.com");
  EXPECT_FALSE(fresh.contains("cached"));
  EXPECT_EQ(fresh["status"]["players"], 7);
  EXPECT_EQ(svc.count(kJava), 2u);
  // Still 7, now from the cache: the fresh answer took the place of the old one.
  EXPECT_EQ(ok("mc.example.com")["status"]["players"], 7);
  // One Java and one Bedrock entry for the same address; the refresh added no third.
  EXPECT_EQ(api::mcStatusCacheSizeForTests(), 2u);
}

TEST_F(MCStatusService, RefusalsAndOfflineAnswersAreCachedSuccesses) {
  svc.on(kJava, [](const MockHTTP::Seen& s) {
    // A 403 whose body has a code is an answer about the address, so the route itself replies with
    // 200 and refused set.
    if (s.param("server") == "10.0.0.1") return MockHTTP::Reply{403, R"({"code":"private","message":""})"};
    return MockHTTP::Reply{200, R"({"online":false})"};
  });
  auto refused = ok("10.0.0.1");
  EXPECT_EQ(refused["status"]["refused"], true);
  EXPECT_EQ(refused["status"]["message"], "接口拒绝了这次查询");
  auto offline = ok("gone.example.com");
  EXPECT_EQ(offline["status"]["online"], false);
  EXPECT_EQ(offline["status"]["message"], "服务器离线，或者地址写错了");
  EXPECT_EQ(ok("10.0.0.1")["cached"], true);
  EXPECT_EQ(ok("gone.example.com")["cached"], true);
  // Four lookups but two requests: the second round for both addresses came from the cache.
  EXPECT_EQ(svc.count(kJava), 2u);
}

TEST_F(MCStatusService, FailuresAreErrorsAndLeaveTheCacheAsItWas) {
  EXPECT_EQ(fails(""), "请填写服务器地址");
  // The route has its own text for a blank address. Calling normalizeMCAddr directly with the same
  // blanks gives the general invalid-address error instead.
  EXPECT_EQ(fails("   "), "请填写服务器地址");
  EXPECT_EQ(fails(":25565"), "服务器地址不合法");
  EXPECT_EQ(fails("host:x1"), "端口只能是数字");
  EXPECT_EQ(fails("host:123456"), "端口不合法");
  // All five were turned down before any request went out.
  EXPECT_EQ(svc.total(), 0u);

  // An expired entry survives a failed lookup of its key.
  svc.on(kJava, MockHTTP::Reply{200, R"({"online":true,"players":4})"});
  ok("mc.example.com");
  api::ageMCStatusCacheForTests(31s);
  svc.on(kJava, MockHTTP::Reply{502, ""});
  // An empty body leaves nothing to parse, so the HTTP status goes into the error text.
  EXPECT_EQ(fails("mc.example.com"), "查询失败：接口没有返回内容（HTTP 502）");
  svc.on(kJava, MockHTTP::Reply{200, "{\"online\": tru"});
  EXPECT_EQ(fails("mc.example.com"), "接口返回的内容看不懂");
  // The entry with players 4 is expired but still counted: neither the empty reply nor the cut-off
  // JSON removed or replaced it.
  EXPECT_EQ(api::mcStatusCacheSizeForTests(), 1u);
  // A non-empty error page is read like any reply.
  svc.on(kJava, MockHTTP::Reply{500, R"({"online":true,"players":9})"});
  // The 500 has a body without a code, so it counts as a status, and 9 takes the place of the
  // expired 4.
  EXPECT_EQ(ok("mc.example.com")["status"]["players"], 9);
  // A five-digit port above 65535 is the service's business.
  EXPECT_EQ(ok("mc.example.com:70000")["status"]["query"], "mc.example.com:70000");
}

TEST_F(MCStatusService, AnUnreachableServiceIsAFailedLookup) {
  // Called after SetUp has already run start(), so this works only if the address is looked up at
  // the time of the request.
  mapService("http://127.0.0.1:1");  // nothing listens there
  std::string err = fails("mc.example.com");
  // rfind with position 0 tests for a prefix; whatever follows the address in the message is left
  // open.
  EXPECT_EQ(err.rfind("查询失败：无法连接到 127.0.0.1", 0), 0u) << err;
  EXPECT_EQ(api::mcStatusCacheSizeForTests(), 0u);
}

TEST_F(MCStatusService, AtSixtyFourEntriesTheOldestThirtyThreeGoFirst) {
  svc.on(kJava, MockHTTP::Reply{200, R"({"online":true})"});
  for (int i = 0; i < 64; ++i) ok("s" + std::to_string(i) + ".example.com");
  // Reaching 64 evicts nothing by itself; it is the next new key that triggers it.
  ASSERT_EQ(api::mcStatusCacheSizeForTests(), 64u);
  ok("new.example.com");
  // 64 less the 33 oldest leaves 31, s33 to s63, and the new entry makes 32.
  EXPECT_EQ(api::mcStatusCacheSizeForTests(), 32u);
  // The newest of the old ones are still answered from the cache, the oldest not.
  EXPECT_EQ(ok("s63.example.com")["cached"], true);
  // Taken here because the mock has already counted the lookups that filled the cache; only the
  // increase for s0 matters.
  size_t asked = svc.count(kJava);
  EXPECT_FALSE(ok("s0.example.com").contains("cached"));
  EXPECT_EQ(svc.count(kJava), asked + 1);
}

TEST_F(MCStatusService, AnExpiredEntryThatOutlivesTheEvictionIsReplaced) {
  svc.on(kJava, MockHTTP::Reply{200, R"({"online":true})"});
  for (int i = 0; i < 64; ++i) ok("s" + std::to_string(i) + ".example.com");
  api::ageMCStatusCacheForTests(31s);
  // s63 is among the 31 newest: it stays through the eviction and is then replaced.
  EXPECT_FALSE(ok("s63.example.com").contains("cached"));
  // 64 less 33 is 31, and s63 is written over its own old entry, so the count stays at 31 instead
  // of rising to 32 as it does for a new key.
  EXPECT_EQ(api::mcStatusCacheSizeForTests(), 31u);
}

// The service's refusals in the shape its OpenAPI document gives for every
// route (uapis.cn, e.g. GetGameMinecraftUserinfo404Response and
// ...502Response: {code, message, details}).
MockHTTP::Reply Refusal(int status, const char* code, const char* message) {
  // Dumped through json, so quotes or other special characters in a message are escaped properly.
  return MockHTTP::Reply{status, json{{"code", code}, {"message", message}, {"details", json::object()}}.dump()};
}

TEST_F(MCStatusService, AMomentsUnavailabilityIsAFailureThatIsNotKept) {
  struct Case {
    MockHTTP::Reply reply;
    std::string error;
  } cases[] = {
      {Refusal(429, "RATE_LIMITED", "请求过于频繁，请稍后再试"), "查询失败：请求过于频繁，请稍后再试（HTTP 429）"},
      {Refusal(502, "UPSTREAM_ERROR", "上游服务错误"), "查询失败：上游服务错误（HTTP 502）"},
      {Refusal(503, "SERVICE_UNAVAILABLE", ""), "查询失败：查询服务暂时不可用，请稍后再试（HTTP 503）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Cache and mock are both cleared for each row; otherwise the previous row's good answer would
    // be served from the cache and the count of 2 at the end would be off.
    api::resetMCStatusCacheForTests();
    svc.clear();
    svc.on(kJava, c.reply);
    EXPECT_EQ(fails("mc.example.com"), c.error);
    EXPECT_EQ(api::mcStatusCacheSizeForTests(), 0u);
    // Once the service is back the next lookup asks it again.
    svc.on(kJava, MockHTTP::Reply{200, R"({"online":true,"players":3,"latency_ms":31.4})"});
    json r = ok("mc.example.com");
    EXPECT_FALSE(r.contains("cached"));
    EXPECT_EQ(r["status"]["players"], 3);
    // 31.4 becomes 31 where 12.7 became 13 above, so latency is rounded to the nearest whole
    // number, not cut off or rounded up.
    EXPECT_EQ(r["status"]["latencyMs"], 31);
    // One request for the failure and one for the recovery: this route does not repeat a busy
    // request by itself, unlike the player lookup below.
    EXPECT_EQ(svc.count(kJava), 2u);
  }
  // A definite refusal stays a cached answer.
  api::resetMCStatusCacheForTests();
  // Also a code and message like the rows above, but 400 is a verdict on the address, so it is
  // shown as a status and kept.
  svc.on(kJava, Refusal(400, "INVALID_ARGUMENT", "服务器地址无效"));
  EXPECT_EQ(ok("bad.example.com")["status"]["message"], "服务器地址无效");
  EXPECT_EQ(api::mcStatusCacheSizeForTests(), 1u);
}

// The player-name lookup on the same service: a definite answer is shown as
// the service words it and never asked twice; only the service being away
// for a moment is tried again.
TEST_F(MCStatusService, PlayerLookupReadsTheServicesAnswers) {
  constexpr const char* kUser = "/api/v1/game/minecraft/userinfo";
  struct Case {
    const char* name;
    // Served in order, with the last one repeated once the list runs out: the row that stays busy
    // lists one reply and is asked three times.
    std::vector<MockHTTP::Reply> replies;
    std::string error;  // "" when the body comes back
    // Requests expected in total: 1 for a definite answer, 2 when the second try succeeds, 3 when
    // the tries run out.
    size_t asked;
  } cases[] = {
      {"not found", {Refusal(404, "NOT_FOUND", "玩家未找到")}, "玩家未找到", 1},
      {"bad name", {Refusal(400, "INVALID_ARGUMENT", "用户名格式不正确")}, "用户名格式不正确", 1},
      {"refusal without a message", {Refusal(404, "NOT_FOUND", "")}, "查询失败：NOT_FOUND（HTTP 404）", 1},
      {"a 404 without a body", {MockHTTP::Reply{404, ""}}, "查询失败：接口没有返回内容（HTTP 404）", 1},
      {"busy, then an answer",
       {Refusal(502, "UPSTREAM_ERROR", "上游服务错误"),
        MockHTTP::Reply{200, R"({"username":"Notch","uuid":"069a79f444e94726a5befca90e38aaf5","skin_url":"x"})"}},
       "",
       2},
      {"busy every time", {Refusal(429, "RATE_LIMITED", "请求过于频繁")}, "查询失败：请求过于频繁（HTTP 429）", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.clear();
    svc.sequence(kUser, c.replies);
    // At most three tries with a short 10 ms pause, to keep the test quick. Only StatusService is
    // mapped to the mock, so the counts hold only if PlayerInfo leads to the same address.
    auto r = api::askStatusService(std::string(netx::ep::PlayerInfo) + kUser + "?username=Notch", 3, 10ms);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(json::parse(*r)["username"], "Notch");
    } else {
      ASSERT_FALSE(r.ok());
      // A definite refusal with a message is passed on bare; the prefix and HTTP status appear
      // when the message or body is empty, or when the service stayed busy.
      EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(svc.count(kUser), c.asked);
  }

  // Through the route, with the product's own pauses between tries.
  svc.clear();
  svc.on(kUser, Refusal(404, "NOT_FOUND", "玩家未找到"));
  auto r = client->Post("/api/skin/lookup?username=ghost_404");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["error"], "玩家未找到");
  EXPECT_EQ(svc.count(kUser), 1u);
  svc.clear();
  svc.on(kUser, Refusal(503, "SERVICE_UNAVAILABLE", "服务维护中"));
  auto began = std::chrono::steady_clock::now();
  r = client->Post("/api/skin/lookup?username=ghost_404");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["error"], "查询失败：服务维护中（HTTP 503）");
  // The same name was answered definitely a moment ago, yet the service is asked afresh, and all
  // three tries are used up.
  EXPECT_EQ(svc.count(kUser), 3u);
  // Three tries have two pauses between them, which must add up to at least 3 s. The steady clock
  // keeps the measurement free of changes to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 3s);
}

}  // namespace
