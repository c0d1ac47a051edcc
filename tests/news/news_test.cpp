// The news card against a stand-in for the official site: card cutting,
// dating, the 30-minute cache and the fallback, and the cover route's host
// check, size limit and disk cache.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "api/fixture.h"
#include "api/news.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "util/strings.h"

namespace {

using nlohmann::json;
using testsupport::MockHTTP;
using namespace std::chrono_literals;

// The slug goes into both the link and the image address, so one word names a card's article and
// its picture. The image query holds an escaped &amp;, which lets a test see that attribute values
// are decoded. Whatever is passed as extra lands after the heading but still inside the card's
// div.
std::string card(const std::string& slug, const std::string& title, const std::string& extra = "") {
  return "<div class=\"MC_tiledHeroA_card\"><a href=\"/zh-hans/article/" + slug + "\"><img alt=\"\" src=\"/content/dam/" + slug +
         ".jpg?w=1&amp;h=2\"></a><h3 class=\"t\">" + title + "</h3>" + extra + "</div>";
}
// The line break between the two attributes is deliberate input: the date must be found even when
// the tag is spread over two lines.
std::string article(const std::string& published) {
  return "<html><head><meta property=\"article:published_time\"\n   content=\"" + published + "\"></head></html>";
}
MockHTTP::Reply html(const std::string& body) { return MockHTTP::Reply{200, body, "text/html"}; }

class NewsTest : public apitest::ServerTest {
 protected:
  void SetUp() override {
    apitest::ServerTest::SetUp();
    ::setenv("TZ", "UTC", 1);
    tzset();
    // Both hosts lead to one mock, so the launcher's content gets the prefix /lc to keep its paths
    // apart from the site's. The redirect has to stand before start(), or the server could ask the
    // real hosts.
    redirect.emplace(tmp.path(), std::map<std::string, std::string>{{std::string(netx::ep::MinecraftNet), site.base()},
                                                                     {std::string(netx::ep::LauncherContent), site.base() + "/lc"}});
    // The news cache outlives a fixture. Without this reset, and the one in TearDown, a card
    // cached by one test could answer the next test's request.
    api::resetNewsCacheForTests();
    start();
  }
  void TearDown() override {
    apitest::ServerTest::TearDown();
    redirect.reset();
    api::resetNewsCacheForTests();
  }
  json getNews() { return body(client->Get("/api/news")); }

  // Declared before the redirect that points at it, so the mock is destroyed after the redirect.
  MockHTTP site;
  std::optional<testsupport::Redirect> redirect;
};

// The distinct cards with a link are a-one, b-two, c-3, d-4, e-5 and f-6, which makes six. Their
// day keys are 20240501, 20240503, 20240503 and three without a date, so b-two and c-3 tie and the
// one higher on the page wins.
TEST_F(NewsTest, TheNewestOfTheFirstSixUsableCardsWins) {
  std::string page = "<html>head " +
                     card("a-one", "One &amp; <b>only</b>",
                          "<div class=\"MC_tiledHeroA_blurb x\"><p> </p><p class=\"s\">First <i>teaser</i></p></div>") +
                     "<div class=\"MC_tiledHeroA_card\"><h3>no link here</h3></div>" +  // skipped, not counted
                     card("b-two", "Two") + card("b-two", "Two again") +                   // the same link once
                     card("c-3", "Three") + card("d-4", "Four") + card("e-5", "Five") + card("f-6", "Six") +
                     card("g-7", "Seven") + "</html>";
  site.on("/zh-hans/article", html(page));
  site.on("/zh-hans/article/a-one", html(article("2024-05-01T10:00:00Z")));
  site.on("/zh-hans/article/b-two", html(article("2024-05-03T10:00:00Z")));
  site.on("/zh-hans/article/c-3", html(article("2024-05-03T12:00:00Z")));  // same day, later on the page
  site.on("/zh-hans/article/d-4", html(article("garbage-stamp")));
  // e-5 has no article page; f-6 has no time.
  site.on("/zh-hans/article/f-6", html("<html></html>"));
  // Its date would beat the others, so a limit that let a seventh card through would change the
  // title below as well as the request count.
  site.on("/zh-hans/article/g-7", html(article("2030-01-01T00:00:00Z")));  // the seventh card is never read

  auto j = getNews();
  ASSERT_EQ(j["ok"], true);
  EXPECT_FALSE(j.contains("stale"));
  EXPECT_EQ(j["news"]["title"], "Two");
  EXPECT_EQ(j["news"]["date"], "2024-05-03");
  // Addresses in the answer name the public site, not the mock, because the redirect works beneath
  // the code that builds them.
  EXPECT_EQ(j["news"]["url"], std::string(netx::ep::MinecraftNet) + "/zh-hans/article/b-two");
  EXPECT_EQ(j["news"]["image"], std::string(netx::ep::MinecraftNet) + "/content/dam/b-two.jpg?w=1&h=2");
  EXPECT_EQ(site.count("/zh-hans/article/g-7"), 0u);

  // Cached: no second scrape within the half hour.
  EXPECT_EQ(getNews()["news"]["title"], "Two");
  EXPECT_EQ(site.count("/zh-hans/article"), 1u);
}

// With no article pages served, no card gets a date and page order decides. The blurb's paragraph
// is empty, so the teaser comes from the paragraph after it, with its tags removed.
TEST_F(NewsTest, WithoutDatesTheFirstCardWinsWithItsTeaser) {
  site.on("/zh-hans/article",
          html(card("a-one", "One &amp; <b>only</b>",
                    "<div class=\"MC_tiledHeroA_blurb\"><p></p></div><p>Outer <em>words</em></p>") +
               card("b-two", "Two")));
  // Both date pages missing.
  auto j = getNews();
  EXPECT_EQ(j["news"]["title"], "One & only");
  EXPECT_EQ(j["news"]["summary"], "Outer words");
  EXPECT_EQ(j["news"]["date"], "");
}

// The fallback still says ok, marked by stale, and is not kept for the half hour: the very next
// request reads the page again and finds the new card.
TEST_F(NewsTest, AnUnreadablePageAnswersTheFallbackAndIsTriedAgain) {
  site.on("/zh-hans/article", html("<html>no cards at all</html>"));
  auto j = getNews();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["stale"], true);
  EXPECT_EQ(j["news"]["title"], "Minecraft 官方资讯");
  EXPECT_EQ(j["news"]["url"], std::string(netx::ep::MinecraftNet) + "/zh-hans/article");
  EXPECT_EQ(j["news"]["image"], "");
  site.on("/zh-hans/article", html(card("a-one", "One")));
  EXPECT_EQ(getNews()["news"]["title"], "One");
}

TEST(NewsText, PlainTextEntitiesAndDates) {
  // Tags go, entities are decoded, and the run of line break, tab and &nbsp; shrinks to one space.
  // The doubly escaped ampersand loses one level and stays as &amp;.
  EXPECT_EQ(api::stripTags("  <h3>A &amp;amp; <b>B</b>\n\t&nbsp;&lt;c&gt; &#39;q&#39; &quot;</h3> "), "A &amp; B <c> 'q' \"");
  EXPECT_EQ(api::stripTags("&amp;lt;"), "<");       // one replacement after the other
  EXPECT_EQ(api::htmlUnescape("&amp;lt;"), "&lt;");  // one pass
  EXPECT_EQ(api::htmlUnescape("a?x=1&amp;y=2&nbsp;"), "a?x=1&y=2 ");
  EXPECT_EQ(api::absURL("/content/x.jpg"), std::string(netx::ep::MinecraftNet) + "/content/x.jpg");
  // A relative path without a leading slash gets one, so both spellings give the same address.
  EXPECT_EQ(api::absURL("content/x.jpg"), std::string(netx::ep::MinecraftNet) + "/content/x.jpg");
  EXPECT_EQ(api::absURL("https://cdn.example/x.jpg"), "https://cdn.example/x.jpg");
  // The key is year, month and day written as one number: 2024-05-03 gives 2024*10000 + 5*100 + 3
  // = 20240503. Leading blanks and a time after the day are ignored; other separators, missing
  // zeros and non-digits give -1.
  struct Case {
    const char* in;
    std::int64_t key;
  } cases[] = {{"2024-05-03", 20240503}, {" 2024-05-03T10:00 ", 20240503}, {"2024/05/03", -1},
               {"2024-5-3", -1},         {"", -1},                         {"20a4-05-03", -1}};
  for (auto& c : cases) EXPECT_EQ(api::dateKey(c.in), c.key) << c.in;
}

TEST_F(NewsTest, PublicationTimesAreLocalDatesAndOddStampsPassThrough) {
  ::setenv("TZ", "UTC", 1);
  tzset();
  // 23:30 at two hours behind UTC is 01:30 UTC on the next day, hence 2024-05-02 under the zone
  // set above.
  site.on("/a", html(article("2024-05-01T23:30:00-02:00")));
  site.on("/b", html(article("2024-05-01 somewhen")));
  site.on("/c", html("<html></html>"));
  auto a = api::fetchDate(site.base() + "/a");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(*a, "2024-05-02");
  EXPECT_EQ(api::fetchDate(site.base() + "/b").value(), "2024-05-01 somewhen");
  auto c = api::fetchDate(site.base() + "/c");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "没找到内容");
}

TEST_F(NewsTest, CoverRouteChecksHostsLimitsSizeAndCachesOnDisk) {
  // The explicit length of 8 takes exactly the signature bytes. The mock labels them
  // application/octet-stream, yet the route must answer image/png, so the upstream label is not
  // simply passed on.
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x');
  site.on("/content/dam/a.png", MockHTTP::Reply{200, png, "application/octet-stream"});
  site.on("/content/dam/big.jpg", MockHTTP::Reply{200, std::string(5 * 1024 * 1024, 'j'), "image/jpeg"});
  site.on("/lc/img/news.jpg", MockHTTP::Reply{200, "\xff\xd8\xff\xe0jpeg", "image/jpeg"});
  auto cover = [&](const std::string& u) { return client->Get("/api/news/cover?u=" + util::QueryEscape(u)); };
  const std::string site0(netx::ep::MinecraftNet);

  // In turn: plain http, a foreign host, the right host with a path that is no cover, and a host
  // that merely begins with the official name. The last one would pass a prefix comparison that
  // stopped before the slash.
  for (const std::string& bad : {std::string("http://www.minecraft.net/content/dam/a.png"),
                                 std::string("https://evil.example/content/a.png"), site0 + "/zh-hans/article/x",
                                 std::string("https://www.minecraft.net.evil.example/content/a.png")}) {
    auto r = cover(bad);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
    EXPECT_EQ(body(r)["error"], "不支持的图片地址") << bad;
  }

  auto r = cover(site0 + "/content/dam/a.png");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, png);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "public, max-age=86400");
  r = cover(site0 + "/content/dam/a.png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, png);
  EXPECT_EQ(site.count("/content/dam/a.png"), 1u);  // the second came from disk

  r = cover(std::string(netx::ep::LauncherContent) + "/img/news.jpg");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");

  r = cover(site0 + "/content/dam/big.jpg");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(body(r)["error"], "封面图太大了");
  // An oversized download must leave nothing under its cache name, or a later request could be
  // served from disk.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data) / "cache" / "news" /
                                       (api::hashKey(site0 + "/content/dam/big.jpg") + ".img")));

  r = cover(site0 + "/content/dam/missing.png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  std::string err = body(r)["error"];
  // Just the prefix is compared, since the rest of the message comes from the failed download.
  EXPECT_EQ(err.rfind("封面下载失败: ", 0), 0u) << err;
}

TEST_F(NewsTest, TheRouteAnswersTheCard) {
  site.on("/zh-hans/article", html(card("a-one", "One")));
  site.on("/zh-hans/article/a-one", html(article("2024-06-01T00:00:00Z")));
  auto j = getNews();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["news"]["date"], "2024-06-01");
  // A card without a paragraph still has a summary field, holding an empty string; a missing field
  // would compare as null and fail.
  EXPECT_EQ(j["news"]["summary"], "");
}

}  // namespace
