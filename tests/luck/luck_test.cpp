// The fortune route against a stand-in fortune service: the two reply forms
// and how they combine, malformed replies, the address rules, the retries
// and that nothing is cached.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <string>

#include "api/fixture.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "support/mockhttp.h"
#include "support/redirect.h"

namespace {

using nlohmann::json;
using testsupport::MockHTTP;
using namespace std::chrono_literals;

// The address the route reports when no own address is set. It keeps the service's real host even
// though the redirect sends the request to the mock, so the reported address and the path the mock
// counts differ.
const std::string kBuiltIn = std::string(netx::ep::FortuneService) + "/v2/luck";

// Runs the real route over HTTP while svc plays the fortune service. A test scripts replies with
// svc.on, starts the server through startWith and queries it with ask.
class LuckTest : public apitest::ServerTest {
 protected:
  void SetUp() override {
    apitest::ServerTest::SetUp();
    // Maps only the built-in host, and to its own prefix: a request for kBuiltIn arrives as
    // /builtin/v2/luck, while own() reaches the mock directly at /fortune. The two paths let a
    // test tell which address was used.
    redirect.emplace(tmp.path(),
                     std::map<std::string, std::string>{{std::string(netx::ep::FortuneService), svc.base() + "/builtin"}});
  }
  void TearDown() override {
    // Reverse order of SetUp: the redirect stays in force until the base fixture has finished its
    // teardown.
    apitest::ServerTest::TearDown();
    redirect.reset();
  }
  // Starts the server with luckAPI set to addr.
  void startWith(const std::string& addr) {
    cfg::Config c = cfg::Default();
    c.luckAPI = addr;
    start(c);
  }
  std::string own() const { return svc.base() + "/fortune"; }
  // The route's status and body.
  std::pair<int, json> ask() {
    // Without an answer the failure is recorded and a null value returned, which callers can still
    // index by key. Parsing with exceptions off turns a body that is no JSON into a discarded
    // value instead of a throw.
    auto r = client->Get("/api/luck");
    EXPECT_TRUE(r) << "no answer";
    if (!r) return {0, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }

  MockHTTP svc;
  std::optional<testsupport::Redirect> redirect;
};

struct FormCase {
  const char* name;
  std::string body;
  json want;          // the reply without "api", or null when an error is expected
  std::string error;  // the expected error otherwise
};

// All rows share one server and one path. Each round replaces the reply, so a cached answer would
// make the next row fail.
TEST_F(LuckTest, ReplyFormsAndMalformedReplies) {
  const std::string badForm = "运势接口返回格式不正确";
  const std::string noDesc = "运势接口没有返回今日运势";
  const json full = {{"desc", "大吉"}, {"rank", 1}, {"tip", "宜挖矿"}, {"index", 3}};
  // Nested values are strict and flat ones lenient: a nested rank of 1.5 spoils the reply, a flat
  // rank of "high" just becomes 0. The forms are never mixed. In the row with the empty nested
  // description, rank 9, tip 旧 and index 9 are dropped along with it, and since the flat part has
  // only a description and rank -2, tip and index end as "" and 0. A bare null counts as a missing
  // description, not as a bad form.
  const FormCase cases[] = {
      {"nested", R"({"code":200,"data":{"luck_desc":"大吉","luck_rank":1,"luck_tip":"宜挖矿","luck_tip_index":3}})",
       full, ""},
      {"flat", R"({"luck_desc":"大吉","luck_rank":1,"luck_tip":"宜挖矿","luck_tip_index":3})", full, ""},
      {"nested with the service's message beside the data",
       R"({"code":200,"message":"获取成功","data":{"luck_desc":"大吉","luck_rank":1,"luck_tip":"宜挖矿","luck_tip_index":3}})",
       full, ""},
      {"keys in any letter case, unknown keys ignored",
       R"({"Code":200,"extra":[1],"DATA":{"Luck_Desc":"大吉","LUCK_RANK":1,"luck_Tip":"宜挖矿","luck_tip_INDEX":3}})",
       full, ""},
      {"the nested description wins over flat keys",
       R"({"data":{"luck_desc":"大吉","luck_rank":1,"luck_tip":"宜挖矿","luck_tip_index":3},"luck_desc":"凶","luck_rank":-5})",
       full, ""},
      {"an empty nested description takes all four flat values",
       R"({"code":0,"data":{"luck_desc":"","luck_rank":9,"luck_tip":"旧","luck_tip_index":9},"luck_desc":"小凶","luck_rank":-2})",
       json{{"desc", "小凶"}, {"rank", -2}, {"tip", ""}, {"index", 0}}, ""},
      {"a flat value of another type is skipped",
       R"({"luck_desc":"平","luck_rank":"high","luck_tip":"稳","luck_tip_index":4})",
       json{{"desc", "平"}, {"rank", 0}, {"tip", "稳"}, {"index", 4}}, ""},
      {"code given as text", R"({"code":"200","data":{"luck_desc":"大吉"}})", nullptr, badForm},
      {"not JSON", "<html>busy</html>", nullptr, badForm},
      {"a top-level list", R"([{"luck_desc":"大吉"}])", nullptr, badForm},
      {"data that is no object", R"({"code":200,"data":"大吉"})", nullptr, badForm},
      {"a nested rank that is no integer", R"({"data":{"luck_desc":"大吉","luck_rank":1.5}})", nullptr, badForm},
      {"no description in either form", R"({"code":200,"data":{"luck_desc":"","luck_rank":3},"luck_desc":""})",
       nullptr, noDesc},
      {"an empty object", "{}", nullptr, noDesc},
      {"null", "null", nullptr, noDesc},
  };
  startWith(own());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.on("/fortune", MockHTTP::Reply{200, c.body});
    auto [status, j] = ask();
    if (c.want.is_null()) {
      EXPECT_EQ(status, 400);
      EXPECT_EQ(j["ok"], false);
      EXPECT_EQ(j["error"], c.error);
      continue;
    }
    EXPECT_EQ(status, 200);
    json want = c.want;
    // The address depends on the running mock, so it can't stand in the table. Comparing whole
    // objects also catches any surplus key.
    want["api"] = own();
    EXPECT_EQ(j, want);  // no "ok" key either
  }
}

// Both paths serve the same body, so only the reported address and the request counts show where
// the route went.
TEST_F(LuckTest, AddressRules) {
  const std::string good = R"({"code":200,"data":{"luck_desc":"中吉"}})";
  svc.on("/builtin/v2/luck", MockHTTP::Reply{200, good});
  svc.on("/fortune", MockHTTP::Reply{200, good});
  struct AddrCase {
    const char* name;
    std::string setting;
    std::string api;  // reported address, or "" when refused
    std::string hit;  // path the service sees
  };
  // The capital-scheme row swaps just the first four letters of own(), leaving an otherwise
  // working address, so the refusal can only come from the letter case.
  const AddrCase cases[] = {
      {"empty: the built-in address", "", kBuiltIn, "/builtin/v2/luck"},
      {"blanks only count as empty", " \t ", kBuiltIn, "/builtin/v2/luck"},
      {"trimmed", "  " + own() + "\n", own(), "/fortune"},
      {"capital scheme refused", "HTTP" + own().substr(4), "", ""},
      {"other scheme refused", "ftp://127.0.0.1/fortune", "", ""},
      {"no scheme refused", "127.0.0.1/fortune", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Names the base version on purpose: the fixture's own TearDown would also drop the redirect,
    // which the built-in rows need. It runs before the first start too, so it has to cope with no
    // server running.
    apitest::ServerTest::TearDown();  // a fresh server per setting
    // Drops the recorded requests but keeps the replies set above, so the counts below belong to
    // this row alone.
    svc.clear();
    startWith(c.setting);
    auto [status, j] = ask();
    if (c.api.empty()) {
      EXPECT_EQ(status, 400);
      EXPECT_EQ(j["error"], "运势接口必须是 http/https 地址");
      // A refused address is turned down before any request goes out.
      EXPECT_EQ(svc.total(), 0u);
      continue;
    }
    EXPECT_EQ(status, 200);
    EXPECT_EQ(j["desc"], "中吉");
    EXPECT_EQ(j["api"], c.api);
    EXPECT_EQ(svc.count(c.hit), 1u);
  }
}

TEST_F(LuckTest, ThreeAttemptsThenTheCause) {
  startWith(own());
  svc.on("/fortune", MockHTTP::Reply{503, "down"});
  auto [status, j] = ask();
  EXPECT_EQ(status, 400);
  EXPECT_EQ(j["error"], "读取今日运势失败: 127.0.0.1 返回 HTTP 503：" + own());
  // Exactly three tries for a lasting 503; the error then names the host, the status and the full
  // address.
  EXPECT_EQ(svc.count("/fortune"), 3u);

  // A service that answers on the third attempt is a success.
  svc.clear();
  int n = 0;
  // n is 1 and 2 for the two 500 replies and 3 for the good one. The clear before it keeps the
  // three earlier requests out of the count below.
  svc.on("/fortune", [&](const MockHTTP::Seen&) {
    return ++n < 3 ? MockHTTP::Reply{500, "busy"} : MockHTTP::Reply{200, R"({"luck_desc":"末吉"})"};
  });
  auto [status2, j2] = ask();
  EXPECT_EQ(status2, 200);
  EXPECT_EQ(j2["desc"], "末吉");
  auto seen = svc.seen("/fortune");
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.headers.at("User-Agent"), std::string(netx::kUserAgent));
  }
}

TEST_F(LuckTest, EveryRequestAsksTheServiceAgain) {
  startWith(own());
  svc.on("/fortune", MockHTTP::Reply{200, R"({"luck_desc":"吉","luck_rank":2})"});
  EXPECT_EQ(ask().second["desc"], "吉");
  svc.on("/fortune", MockHTTP::Reply{200, R"({"luck_desc":"凶","luck_rank":-1})"});
  // The same address now has a new reply; a cached one would still say 吉 with rank 2.
  auto [status, j] = ask();
  EXPECT_EQ(j["desc"], "凶");
  EXPECT_EQ(j["rank"], -1);
  EXPECT_EQ(svc.count("/fortune"), 2u);

  // Any method is answered the same way.
  auto r = client->Post("/api/luck", "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(svc.count("/fortune"), 3u);
}

}  // namespace
