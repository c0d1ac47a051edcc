#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common.h"
#include "netx/netx.h"
#include "support/sandbox.h"
#include "upstream.h"

using namespace nettest;
using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::WriteAll;

namespace {

class Client : public NetTest {};

TEST_F(Client, EndpointTableHoldsHttpsBasesWithoutClosingSlash) {
  const auto& table = netx::Endpoints();
  ASSERT_FALSE(table.empty());
  for (const auto& e : table) {
    EXPECT_EQ(e.base.substr(0, 8), "https://") << e.key;
    EXPECT_NE(e.base.back(), '/') << e.key;
  }
}

// The map the test harnesses give a launcher that names none: every real
// service refused on 127.0.0.1, the placeholder addresses left unset.
TEST_F(Client, RefusingMapCoversEveryRealService) {
  ::setenv("VELMORA_ENDPOINTS", testsupport::RefusingEndpoints().c_str(), 1);
  netx::ReloadEndpoints();
  for (const auto& e : netx::Endpoints()) {
    const std::string url = std::string(e.base) + "/x";
    if (e.base.ends_with(".invalid")) {
      EXPECT_EQ(netx::Rewrite(url), url) << e.key;
      EXPECT_FALSE(netx::IsSet(e.base)) << e.key;
    } else {
      EXPECT_EQ(netx::Rewrite(url), "http://127.0.0.1:9/x") << e.key;
    }
  }
  ::unsetenv("VELMORA_ENDPOINTS");
  netx::ReloadEndpoints();
}

TEST_F(Client, RewriteUsesLongestMatchingPrefix) {
  TempDir dir;
  WriteAll(dir / "ep.json", R"({
    "https://libraries.minecraft.net": "http://127.0.0.1:1/lib",
    "https://libraries.minecraft.net/net/minecraftforge": "http://127.0.0.1:1/forge",
    "https://piston-meta.mojang.com": "http://127.0.0.1:2"
  })");
  ::setenv("VELMORA_ENDPOINTS", (dir / "ep.json").c_str(), 1);
  netx::ReloadEndpoints();
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://libraries.minecraft.net/com/a/1/a-1.jar", "http://127.0.0.1:1/lib/com/a/1/a-1.jar"},
      {"https://libraries.minecraft.net/net/minecraftforge/f.jar", "http://127.0.0.1:1/forge/f.jar"},
      {"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json",
       "http://127.0.0.1:2/mc/game/version_manifest_v2.json"},
      {"https://Libraries.minecraft.net/a", "https://Libraries.minecraft.net/a"},
      {"http://libraries.minecraft.net/a", "http://libraries.minecraft.net/a"},
      {"https://cdn.modrinth.com/x", "https://cdn.modrinth.com/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(netx::Rewrite(c.in), c.out) << c.in;
  ::unsetenv("VELMORA_ENDPOINTS");
  netx::ReloadEndpoints();
  EXPECT_EQ(netx::Rewrite(cases[0].in), cases[0].in);
}

TEST_F(Client, RequestsAndRedirectsGoToTheRewrittenAddress) {
  Upstream up;
  up.redirect("/meta", "https://piston-data.mojang.com/data");
  up.reply("/data", 200, "payload");
  TempDir dir;
  WriteAll(dir / "ep.json", "{\"https://piston-meta.mojang.com\": \"" + up.base() +
                                "\", \"https://piston-data.mojang.com\": \"" + up.base() + "\"}");
  ::setenv("VELMORA_ENDPOINTS", (dir / "ep.json").c_str(), 1);
  netx::ReloadEndpoints();
  auto body = netx::Get("https://piston-meta.mojang.com/meta", 5s);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, "payload");
  EXPECT_EQ(up.count("/meta"), 1u);
  EXPECT_EQ(up.count("/data"), 1u);
}

TEST_F(Client, SetProxyRebuildsOnlyForADifferentString) {
  netx::SetProxy("http://127.0.0.1:7890");
  auto a = netx::Client();
  netx::SetProxy("http://127.0.0.1:7890");
  EXPECT_EQ(netx::Client().get(), a.get());
  netx::SetProxy(" http://127.0.0.1:7890");
  auto b = netx::Client();
  EXPECT_NE(b.get(), a.get());
  EXPECT_EQ(b->proxySetting, " http://127.0.0.1:7890");
  netx::SetProxy("127.0.0.1:7890");  // no scheme: not a URL
  EXPECT_EQ(netx::Client()->proxy, "");
}

TEST_F(Client, ProxySettingCarriesRequestsAndOtherTextMeansEnvironment) {
  Upstream origin;
  origin.reply("/x", 200, "origin");
  Upstream proxy;
  // A forward proxy sees the absolute address and answers itself.
  proxy.handle(origin.url("/x"), [](const httplib::Request&, httplib::Response& res) {
    res.set_content("via-proxy", "text/plain");
  });

  netx::SetProxy(proxy.base());
  auto r = netx::Get(origin.url("/x"), 5s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "via-proxy");
  EXPECT_EQ(proxy.count(origin.url("/x")), 1u);

  // A plain client ignores the setting.
  netx::Request plain;
  plain.url = origin.url("/x");
  plain.plain = true;
  auto p = netx::Do(plain);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->body, "origin");
  // So does a plain walk over addresses.
  netx::GetOptions plainWalk;
  plainWalk.plain = true;
  auto w = netx::GetFirst({origin.url("/x")}, plainWalk);
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(w->body, "origin");

  netx::SetProxy("not a proxy address");
  r = netx::Get(origin.url("/x"), 5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "origin");

  ::setenv("http_proxy", proxy.base().c_str(), 1);
  netx::SetProxy("");
  r = netx::Get(origin.url("/x"), 5s);
  ::unsetenv("http_proxy");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "via-proxy");
  EXPECT_EQ(proxy.count(origin.url("/x")), 2u);
}

TEST_F(Client, GetRetriesThreeTimesWithGrowingWaits) {
  netx::SetTuning(netx::Tuning{});  // the real waits: 300 and 600 ms, none after the last attempt
  Upstream up;
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> asked;
  up.handle("/missing", [&](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lk(mu);
      asked.push_back(std::chrono::steady_clock::now());
    }
    res.status = 404;
  });
  auto r = netx::Get(up.url("/missing"), 5s);
  auto ended = std::chrono::steady_clock::now();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "127.0.0.1 返回 HTTP 404：" + up.url("/missing"));
  std::lock_guard lk(mu);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_GE(asked[1] - asked[0], 300ms);
  EXPECT_GE(asked[2] - asked[1], 600ms);
  // Measured from the last attempt alone, so that a busy machine's delays in
  // the tries before it do not count: a wait after it would be 900 ms.
  EXPECT_LT(ended - asked[2], 700ms);
}

TEST_F(Client, GetAcceptsOnly200) {
  for (int status : {204, 206, 500}) {
    Upstream up;
    up.reply("/s", status, status == 204 ? "" : "x");
    auto r = netx::Get(up.url("/s"), 5s);
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().text(), fmt::format("127.0.0.1 返回 HTTP {}：{}", status, up.url("/s")));
    EXPECT_EQ(up.count("/s"), 3u) << status;
  }
  Upstream up;
  FileSpec f;
  f.data = "ok after one failure";
  f.failFirst = 1;
  up.serve("/flaky", f);
  auto r = netx::Get(up.url("/flaky"), 5s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, f.data);
  EXPECT_EQ(up.count("/flaky"), 2u);
  EXPECT_EQ(up.requests("/flaky")[0].userAgent, netx::kUserAgent);
}

TEST_F(Client, GetCutsBodiesAt64MiB) {
  Upstream up;
  FileSpec f;
  f.data = Bytes(70u << 20);
  up.serve("/big", f);
  auto r = netx::Get(up.url("/big"), 30s);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 64u << 20);
  EXPECT_TRUE(r->compare(0, r->size(), f.data, 0, r->size()) == 0);
}

TEST_F(Client, GetAnyWalksAddressesUntilABodyComes) {
  Upstream up;
  up.reply("/empty", 200, "");
  up.reply("/full", 200, "body");
  struct Case {
    std::vector<std::string> urls;
    std::string want;  // body, or the error text
    bool ok;
  } cases[] = {
      {{}, "没有可用地址", false},
      {{"", ""}, "没有可用地址", false},
      {{up.url("/empty"), "", up.url("/full")}, "body", true},
      {{up.url("/full"), up.url("/empty")}, "body", true},
      {{up.url("/gone1"), up.url("/gone2")}, "127.0.0.1 返回 HTTP 404：" + up.url("/gone2"), false},
      {{up.url("/gone1"), up.url("/empty")}, "没有可用地址", false},
  };
  for (const auto& c : cases) {
    auto r = netx::GetAny(c.urls, 5s);
    ASSERT_EQ(r.ok(), c.ok) << c.want;
    EXPECT_EQ(r ? *r : r.error().text(), c.want);
  }
  // Empty lists send nothing; an empty body moves on; 404s are tried three times.
  EXPECT_EQ(up.requests().size(), 2u + 1u + 6u + 4u);
}

TEST_F(Client, OneShotMembersReturnWhatTheirCallersNeed) {
  Upstream up;
  up.reply("/form", 400, "bad form");
  up.reply("/auth", 401, "denied");
  up.reply("/created", 201, "made");
  up.reply("/oops", 500, "oops");
  up.reply("/me", 200, "profile");
  up.reply("/forbidden", 403, "no");

  auto form = netx::PostForm(up.url("/form"), 5s, {{"scope", {"a b"}}, {"client_id", {"x&y"}}});
  EXPECT_EQ(form.status, 400);
  EXPECT_EQ(form.body, "bad form");
  ASSERT_TRUE(form.error);
  EXPECT_EQ(form.error->text(), "HTTP 400");
  auto rec = up.requests("/form").at(0);
  EXPECT_EQ(rec.body, "client_id=x%26y&scope=a+b");
  EXPECT_EQ(rec.contentType, "application/x-www-form-urlencoded");

  auto anon = netx::PostJSONAuth(up.url("/auth"), 5s, "", std::string_view(R"({"a":1})"));
  EXPECT_EQ(anon.status, 401);
  EXPECT_EQ(anon.body, "denied");
  ASSERT_TRUE(anon.error);
  EXPECT_EQ(anon.error->text(), "HTTP 401: denied");
  EXPECT_EQ(up.requests("/auth").at(0).auth, "");
  EXPECT_EQ(up.requests("/auth").at(0).body, R"({"a":1})");
  auto withToken = netx::PostJSONAuth(up.url("/auth"), 5s, "tok-123", std::nullopt);
  EXPECT_EQ(up.requests("/auth").at(1).auth, "Bearer tok-123");

  auto created = netx::PostJSON(up.url("/created"), 5s, std::string_view("{}"));
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(*created, "made");
  EXPECT_EQ(up.requests("/created").at(0).contentType, "application/json");
  auto oops = netx::PostJSON(up.url("/oops"), 5s, std::nullopt);
  ASSERT_FALSE(oops);
  EXPECT_EQ(oops.error().text(), "HTTP 500: oops");
  EXPECT_EQ(up.count("/oops"), 1u);

  auto me = netx::GetWithAuth(up.url("/me"), 5s, "tok-456");
  ASSERT_TRUE(me);
  EXPECT_EQ(*me, "profile");
  EXPECT_EQ(up.requests("/me").at(0).auth, "Bearer tok-456");
  auto no = netx::GetWithAuth(up.url("/forbidden"), 5s, "");
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().text(), "HTTP 403: no");

  for (const auto& r : up.requests()) EXPECT_EQ(r.userAgent, netx::kUserAgent) << r.path;
}

TEST_F(Client, MalformedAddressesFailWithoutARequest) {
  for (const char* url : {"ftp://127.0.0.1/x", "http://[::1", "not a url"}) {
    auto r = netx::Get(url, 1s);
    EXPECT_FALSE(r) << url;
    auto p = netx::PostForm(url, 1s, {});
    EXPECT_TRUE(p.error) << url;
  }
}

TEST_F(Client, RedirectsAreFollowedAFewTimesOverHttpOnly) {
  Upstream up;
  for (int i = 0; i < 7; i++) up.redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
  up.reply("/r7", 200, "end");
  up.redirect("/ftp", "ftp://127.0.0.1/x");
  up.redirect("/see-other", "/r7", 303);

  auto two = netx::Get(up.url("/r5"), 5s);  // r5 -> r6 -> r7
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ(*two, "end");

  auto many = netx::Get(up.url("/r0"), 5s);  // seven hops
  EXPECT_FALSE(many);
  auto ftp = netx::Get(up.url("/ftp"), 5s);
  EXPECT_FALSE(ftp);

  auto posted = netx::PostJSON(up.url("/see-other"), 5s, std::string_view("{}"));
  ASSERT_TRUE(posted) << posted.error().text();
  auto last = up.requests("/r7").back();
  EXPECT_EQ(last.method, "GET");
}

TEST_F(Client, StreamHandsOverTheBodyAndStopsWhenAsked) {
  Upstream up;
  FileSpec f;
  f.data = Bytes(4 << 20);
  f.chunk = 64 * 1024;
  up.serve("/probe", f);
  netx::Request req;
  req.url = up.url("/probe");
  req.headers.push_back({"Range", "bytes=0-524287"});
  req.timeout = 9s;
  size_t got = 0;
  std::string acceptRanges;
  auto status = netx::Stream(req, {[&](int, const std::vector<netx::Header>& hs) {
                                     for (const auto& h : hs)
                                       if (h.name == "Accept-Ranges") acceptRanges = h.value;
                                     return true;
                                   },
                                   [&](const char*, size_t n) {
                                     got += n;
                                     return got < 100000;  // enough
                                   }});
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, 206);
  EXPECT_EQ(acceptRanges, "bytes");
  EXPECT_GE(got, 100000u);
  EXPECT_LT(got, 524288u);
  EXPECT_EQ(up.requests("/probe").at(0).userAgent, netx::kUserAgent);

  auto refused = netx::Stream({"GET", "http://127.0.0.1:1/x"}, {});
  EXPECT_FALSE(refused);
}

}  // namespace
