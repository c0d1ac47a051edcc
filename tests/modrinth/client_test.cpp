// The Modrinth client against two mock services standing for the official
// API and the mirror: query building, fallbacks, the version-list race, the
// project cache and the record decoding.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>

#include "modrinth/modrinth.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "support/sandbox.h"

namespace {

using nlohmann::json;
using testsupport::MockHTTP;
using Reply = MockHTTP::Reply;
using namespace std::chrono_literals;

// Only status and body are set here. Replies that need another content type or a delay are written
// out as a full Reply in the tests instead.
Reply J(const json& j, int status = 200) { return Reply{status, j.dump()}; }

// Builds one version record. The id also serves as the version number and, after "v ", as the
// name, so a test can tell from any of these which record it got back. The date decides the place
// in a sorted list.
json version(const std::string& id, const std::string& date, const std::string& file = "a.jar") {
  return {{"id", id},
          {"project_id", "P1"},
          {"name", "v " + id},
          {"version_number", id},
          {"date_published", date},
          {"version_type", "release"},
          {"game_versions", {"1.20.1"}},
          {"loaders", {"fabric"}},
          {"files", json::array({{{"url", "https://cdn.modrinth.com/data/P1/versions/" + id + "/" + file},
                                  {"filename", file},
                                  {"primary", true},
                                  {"size", 10},
                                  {"hashes", {{"sha1", "AB12"}, {"sha512", "CD34"}}}}})}};
}

// Each test gets its own pair of mocks, but the project cache outlives a single client, so the
// fixture has to clear it around every test.
class ModrinthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client looks up its services through the endpoint constants. Mapping both to the mocks
    // keeps requests off the real network, and it has to happen here because the mocks' addresses
    // exist only once they are constructed.
    redirect.emplace(tmp.path(), std::map<std::string, std::string>{{std::string(netx::ep::ModrinthAPI), official.base()},
                                                                     {std::string(netx::ep::MCIMMirror), mirror.base()}});
    // Without this, a project cached earlier in the same process would be served from memory and
    // the request counts would come out too low.
    modrinth::ResetCacheForTests();
  }
  void TearDown() override {
    // The redirect goes while both mocks are still alive, so it is never left pointing at a mock
    // that has been destroyed.
    redirect.reset();
    modrinth::ResetCacheForTests();
  }

  testsupport::TempDir tmp;
  MockHTTP official;  // stands for <api>/... : paths "/v2/..."
  MockHTTP mirror;    // paths "/modrinth/v2/...", "/data/...", "/translate/..."
  // Optional because it is built in SetUp and dropped in TearDown. Being declared last, it would
  // also be destroyed before the mocks it refers to.
  std::optional<testsupport::Redirect> redirect;
};

// Each filter becomes its own inner array in the facets, which Modrinth joins with AND: type
// "mod", category "fabric" and game "1.21.4" give three inner arrays in that order. "all" and an
// empty value both mean no filter, and with no filter left the key is not sent.
TEST_F(ModrinthTest, SearchBuildsFacetsOnlyForRealFilters) {
  official.on("/v2/search", J({{"hits", json::array()}, {"offset", 0}, {"limit", 20}, {"total_hits", 0}}));
  auto c = modrinth::New(false);
  struct Case {
    std::string type, category, game, index;
    bool hasFacets;
    std::string facets, wantIndex;
  } cases[] = {
      {"all", "", "all", "", false, "", "relevance"},
      {"", "", "1.20.1", "downloads", true, R"([["versions:1.20.1"]])", "downloads"},
      {"mod", "fabric", "1.21.4", "newest", true,
       R"([["project_type:mod"],["categories:fabric"],["versions:1.21.4"]])", "newest"},
      {"resourcepack", "all", "", "", true, R"([["project_type:resourcepack"]])", "relevance"},
  };
  for (auto& cs : cases) {
    // Forgets the requests of the previous row but keeps the reply set above. Without it, seen()
    // would return two entries on the second row and the size check would fail.
    official.clear();
    ASSERT_TRUE(c.Search("sodium", cs.type, cs.category, cs.game, cs.index, 40, 20));
    auto seen = official.seen("/v2/search");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].has("facets"), cs.hasFacets) << cs.type << cs.game;
    // The value is compared only where the key is expected; the check above already covers the
    // rows that must not send it.
    if (cs.hasFacets) {
      EXPECT_EQ(seen[0].param("facets"), cs.facets);
    }
    // An index left empty by the caller is sent as "relevance", while "downloads" and "newest" go
    // through unchanged.
    EXPECT_EQ(seen[0].param("index"), cs.wantIndex);
    EXPECT_EQ(seen[0].param("query"), "sodium");
    EXPECT_EQ(seen[0].param("offset"), "40");
    EXPECT_EQ(seen[0].param("limit"), "20");
  }
  // An empty query sends no query key.
  official.clear();
  ASSERT_TRUE(c.Search("", "", "", "", "", 0, 5));
  EXPECT_FALSE(official.seen("/v2/search").at(0).has("query"));
}

// Decoding ignores the case of keys ("PROJECT_ID" fills ProjectID), skips unknown keys even when
// they hold an object, and accepts hits with fields left out. A known key with a value of the
// wrong type is still an error.
TEST_F(ModrinthTest, SearchDecodesHitsLenientlyAndRejectsWrongTypes) {
  official.on("/v2/search",
              J({{"hits", json::array({{{"PROJECT_ID", "AANobbMI"},
                                        {"slug", "sodium"},
                                        {"title", "Sodium"},
                                        {"downloads", 123456789},
                                        {"categories", {"fabric", "optimization"}},
                                        {"unknown", {{"x", 1}}}}})},
                 {"offset", 0},
                 {"limit", 1},
                 {"total_hits", 77}}));
  auto r = modrinth::New(false).Search("", "mod", "", "", "", 0, 1);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->Hits.size(), 1u);
  EXPECT_EQ(r->Hits[0].ProjectID, "AANobbMI");
  EXPECT_EQ(r->Hits[0].Downloads, 123456789);
  EXPECT_EQ(r->Total, 77);
  // Goes back from the decoded record to JSON, which shows that the category list survives both
  // directions in order.
  EXPECT_EQ(modrinth::ToJSON(r->Hits[0])["categories"], json({"fabric", "optimization"}));

  // One hit with text where a number belongs fails the whole search; the hit is neither dropped
  // nor given a zero count.
  official.on("/v2/search", J({{"hits", json::array({{{"downloads", "many"}}})}}));
  EXPECT_FALSE(modrinth::New(false).Search("", "", "", "", "", 0, 1));
}

TEST_F(ModrinthTest, GetFallsBackToTheOfficialServiceOnlyWithTheMirror) {
  mirror.on("/modrinth/v2/version/V1", Reply{502, "bad gateway"});
  official.on("/v2/version/V1", J(version("V1", "2024-01-01T00:00:00Z")));
  auto v = modrinth::New(true).VersionByID("V1");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->ID, "V1");
  // At least one rather than exactly one: this test is about the fallback, and how often a 502 is
  // tried again is not its concern.
  EXPECT_GE(mirror.count("/modrinth/v2/version/V1"), 1u);

  // Both failing: the mirror's error is the one reported.
  official.on("/v2/version/V1", Reply{404, "gone"});
  auto both = modrinth::New(true).VersionByID("V1");
  ASSERT_FALSE(both);
  // The mirror said 502 and the official service 404, so finding 502 in the text tells which of
  // the two errors was kept.
  EXPECT_NE(both.error().text().find("502"), std::string::npos) << both.error().text();

  // Without the mirror only the official service is asked.
  mirror.clear();
  official.clear();
  official.on("/v2/version/V1", J(version("V1", "2024-01-01T00:00:00Z")));
  ASSERT_TRUE(modrinth::New(false).VersionByID("V1"));
  EXPECT_EQ(mirror.total(), 0u);
  EXPECT_EQ(official.count("/v2/version/V1"), 1u);
}

// With the mirror on, both services are asked at once and the first usable answer is taken whole.
// The mirror's record has the latest date, so if the lists were merged it would come first and the
// size would be 4.
TEST_F(ModrinthTest, VersionListsRaceBothServicesAndSortNewestFirst) {
  // Deliberately out of order (2023-01, 2024-05, 2023-06), so the expected new, mid, old can only
  // come from sorting by date.
  json officialList = json::array({version("old", "2023-01-01T00:00:00Z"), version("new", "2024-05-01T00:00:00Z"),
                                   version("mid", "2023-06-01T00:00:00Z")});
  official.on("/v2/project/P1/version", J(officialList));
  mirror.on("/modrinth/v2/project/P1/version",
            Reply{200, json::array({version("mirror", "2025-01-01T00:00:00Z")}).dump(), "application/json", 800ms});
  auto list = modrinth::New(true).Versions("P1", "all", "");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 3u);  // the official answer came first
  EXPECT_EQ((*list)[0].ID, "new");
  EXPECT_EQ((*list)[1].ID, "mid");
  EXPECT_EQ((*list)[2].ID, "old");
  // No filters: no query string at all.
  auto seen = official.seen("/v2/project/P1/version");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].query.empty());
  // Let the slower request end against this mock, not a later test's.
  std::this_thread::sleep_for(900ms);
}

// A 200 with a body of zero bytes counts as no answer, so the race goes on waiting. The mirror's
// 300 ms delay makes sure that the empty reply really arrives first.
TEST_F(ModrinthTest, AnEmptyFirstAnswerDoesNotWinTheRace) {
  official.on("/v2/project/P1/version", Reply{200, ""});
  mirror.on("/modrinth/v2/project/P1/version",
            Reply{200, json::array({version("m", "2024-01-01T00:00:00Z")}).dump(), "application/json", 300ms});
  auto list = modrinth::New(true).Versions("P1", "1.20.1", "fabric");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ID, "m");
  auto seen = mirror.seen("/modrinth/v2/project/P1/version");
  ASSERT_EQ(seen.size(), 1u);
  // Filters travel as JSON arrays written as text, even for a single value.
  EXPECT_EQ(seen[0].param("game_versions"), R"(["1.20.1"])");
  EXPECT_EQ(seen[0].param("loaders"), R"(["fabric"])");

  // Both empty: the race's own error.
  mirror.on("/modrinth/v2/project/P1/version", Reply{200, ""});
  auto none = modrinth::New(true).Versions("P1", "", "");
  ASSERT_FALSE(none);
  // Neither service failed with an error of its own here, so the race supplies a general message
  // that the version list could not be fetched.
  EXPECT_EQ(none.error().text(), "版本列表获取失败");

  // An empty list is an answer like any other.
  official.on("/v2/project/P1/version", J(json::array()));
  // The body "[]" is valid JSON and wins, unlike the zero-byte body the mirror still sends. The
  // result is a success with no versions, which callers must tell apart from a failure.
  auto empty = modrinth::New(true).Versions("P1", "", "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(ModrinthTest, AMirrorPageSentWithStatus200IsAFailedAnswer) {
  // A mirror in trouble answers at once with its HTML error page and 200;
  // the official service answers a moment later.
  const Reply page{200, "<html><body>502 Bad Gateway</body></html>", "text/html"};
  mirror.on("/modrinth/v2/project/P1/version", page);
  // The 300 ms delay lets the mirror's page arrive first, so the test fails if the race settles on
  // the first status 200 without reading the body.
  official.on("/v2/project/P1/version",
              Reply{200, json::array({version("o", "2024-01-01T00:00:00Z")}).dump(), "application/json", 300ms});
  auto list = modrinth::New(true).Versions("P1", "", "");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ID, "o");

  // Both unreadable: the error says which service, in Chinese.
  official.on("/v2/project/P1/version", page);
  auto none = modrinth::New(true).Versions("P1", "", "");
  ASSERT_FALSE(none);
  const std::string said = none.error().text();
  // Both services are asked at the same time and either page may be read first, so either name is
  // accepted. The message names the real service although the request went to a mock.
  EXPECT_TRUE(said == "mod.mcimirror.top 返回的内容不是有效的 JSON" || said == "api.modrinth.com 返回的内容不是有效的 JSON")
      << said;

  // The plain reads fall back the same way.
  mirror.on("/modrinth/v2/version/V1", page);
  official.on("/v2/version/V1", J(version("V1", "2024-01-01T00:00:00Z")));
  // A read of a single version does not race: the mirror's unreadable page makes the client go on
  // to the official service.
  auto v = modrinth::New(true).VersionByID("V1");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->ID, "V1");
}

// The loader "all" adds no loaders key, just as an empty one would not.
TEST_F(ModrinthTest, WithoutTheMirrorAVersionListIsOneRequest) {
  official.on("/v2/project/P1/version", J(json::array({version("a", "2024-01-01")})));
  ASSERT_TRUE(modrinth::New(false).Versions("P1", "1.20.1", "all"));
  EXPECT_EQ(official.count("/v2/project/P1/version"), 1u);
  EXPECT_EQ(mirror.total(), 0u);
  EXPECT_FALSE(official.seen("/v2/project/P1/version")[0].has("loaders"));
}

// The cache is shared by all clients and is filled only by a successful read. A stored failure
// would make a project unavailable after one bad moment of the service.
TEST_F(ModrinthTest, ProjectsAreCachedPerKeyButErrorsAreNot) {
  official.on("/v2/project/sodium", Reply{500, "boom"});
  auto c = modrinth::New(false);
  EXPECT_FALSE(c.GetProject("sodium"));
  // Drops the requests of the failed attempt, so the count at the end covers only the successful
  // reads.
  official.clear();
  official.on("/v2/project/sodium", J({{"id", "AANobbMI"},
                                       {"slug", "sodium"},
                                       {"title", "Sodium"},
                                       {"project_type", "mod"},
                                       {"license", {{"id", "LGPL-3.0-only"}, {"name", "GNU LGPL"}}}}));
  auto p = c.GetProject("sodium");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->License.ID, "LGPL-3.0-only");
  ASSERT_TRUE(c.GetProject("sodium"));
  // The mirror client shares the cache.
  ASSERT_TRUE(modrinth::New(true).GetProject("sodium"));
  // Three successful reads, one request: the first filled the cache, the other two were served
  // from it, the last of them through a different client.
  EXPECT_EQ(official.count("/v2/project/sodium"), 1u);
  EXPECT_EQ(mirror.total(), 0u);
}

// The mirror address is put together from the project id, version id and file name, not taken from
// the file's own URL. The two names differ on purpose ("My%20Mod.jar" and "My Mod+1.jar") to show
// which one was used: the space is escaped, the plus sign is kept.
TEST_F(ModrinthTest, DownloadAddressesOnTheMirrorAndOff) {
  modrinth::Version v;
  v.ID = "V9";
  v.ProjectID = "P1";
  modrinth::File f;
  f.URL = "https://cdn.modrinth.com/data/P1/versions/V9/My%20Mod.jar";
  f.Filename = "My Mod+1.jar";
  EXPECT_EQ(modrinth::New(false).DownloadURL(v, f), f.URL);
  EXPECT_EQ(modrinth::New(true).DownloadURL(v, f), modrinth::MirrorFiles() + "/P1/versions/V9/My%20Mod+1.jar");
  v.ProjectID.clear();
  // Without a project id the mirror path cannot be built, so the file's own URL is returned even
  // with the mirror on.
  EXPECT_EQ(modrinth::New(true).DownloadURL(v, f), f.URL);
}

TEST_F(ModrinthTest, CheckUpdatesBody) {
  auto c = modrinth::New(false);
  // With no hashes to look up the result is an empty map and a success, and no request is made.
  auto none = c.CheckUpdates({}, "1.20.1", "fabric");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(official.total(), 0u);

  json answer = {{"aaa", version("V2", "2024-02-02")}};
  official.on("/v2/version_files/update", J(answer));
  // "vanilla" is not sent as a loader: like an empty loader it leaves the key out of the body.
  struct Case {
    std::string loader;
    bool hasLoaders;
  } cases[] = {{"fabric", true}, {"vanilla", false}, {"", false}};
  for (auto& cs : cases) {
    official.clear();
    auto r = c.CheckUpdates({"aaa", "bbb"}, "", cs.loader);
    ASSERT_TRUE(r) << r.error().text();
    // Two hashes were asked and the service knows one, so "bbb" is simply absent from the map.
    // Callers must check for a hash before using at().
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->at("aaa").VersionID, "V2");
    EXPECT_EQ(r->at("aaa").VersionNum, "V2");
    ASSERT_EQ(r->at("aaa").Files.size(), 1u);
    auto seen = official.seen("/v2/version_files/update");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    auto body = json::parse(seen[0].body);
    EXPECT_EQ(body["hashes"], json({"aaa", "bbb"}));
    EXPECT_EQ(body["algorithm"], "sha1");
    // Unlike the loader, the game version is passed on even when it is empty.
    EXPECT_EQ(body["game_versions"], json({""}));
    EXPECT_EQ(body.contains("loaders"), cs.hasLoaders) << cs.loader;
  }
}

// The version-file lookup (Modrinth API docs, "Get versions from hashes",
// POST /v2/version_files): a map from each known hash to its version record.
TEST_F(ModrinthTest, VersionsByHashesAsksOnceForAllHashes) {
  auto c = modrinth::New(false);
  auto none = c.VersionsByHashes({});
  ASSERT_TRUE(none);
  EXPECT_EQ(official.total(), 0u);

  official.on("/v2/version_files", J({{"aaa", version("V7", "2024-02-02", "yacl.jar")}}));
  auto r = c.VersionsByHashes({"aaa", "bbb"});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 1u);  // "bbb" is not known to the service
  EXPECT_EQ(r->at("aaa").ID, "V7");
  EXPECT_EQ(r->at("aaa").ProjectID, "P1");
  auto seen = official.seen("/v2/version_files");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The whole body is compared, so an added key such as a game version or loader filter would fail
  // here, while the order of keys does not matter.
  EXPECT_EQ(json::parse(seen[0].body), json({{"hashes", {"aaa", "bbb"}}, {"algorithm", "sha1"}}));
}

TEST_F(ModrinthTest, PostedLookupsTakeTheOtherServiceOverAMirrorPage) {
  // The update check and the version-file lookup, both posted: a mirror's
  // HTML page with status 200 is a failed answer, not a decoding error.
  const Reply page{200, "<html><body>维护中</body></html>", "text/html"};
  mirror.on("/modrinth/v2/version_files/update", page);
  mirror.on("/modrinth/v2/version_files", page);
  official.on("/v2/version_files/update", J({{"aaa", version("V2", "2024-02-02")}}));
  official.on("/v2/version_files", J({{"aaa", version("V3", "2024-02-03")}}));
  auto c = modrinth::New(true);
  auto up = c.CheckUpdates({"aaa"}, "1.20.1", "fabric");
  ASSERT_TRUE(up) << up.error().text();
  EXPECT_EQ(up->at("aaa").VersionID, "V2");
  auto known = c.VersionsByHashes({"aaa"});
  ASSERT_TRUE(known) << known.error().text();
  EXPECT_EQ(known->at("aaa").ID, "V3");
  // Exactly one: an unreadable page is not asked for again before the other service gets its turn.
  EXPECT_EQ(mirror.count("/modrinth/v2/version_files/update"), 1u);

  // Both unreadable: the first service's error, in Chinese.
  official.on("/v2/version_files/update", page);
  auto bad = c.CheckUpdates({"aaa"}, "1.20.1", "fabric");
  ASSERT_FALSE(bad);
  // Posted lookups ask the mirror first and the official service after it, with no race, so unlike
  // the version list this error always names the mirror.
  EXPECT_EQ(bad.error().text(), "mod.mcimirror.top 返回的内容不是有效的 JSON");
}

TEST_F(ModrinthTest, ANotFoundIsAnAnswerAndOtherFailuresAreRetried) {
  // Modrinth API docs: a missing project or version is 404 with
  // {"error": "not_found", "description": ...}.
  const Reply gone{404, R"({"error":"not_found","description":"the requested route does not exist"})"};
  // The shipped pauses between attempts, so that a retry would show in the time.
  netx::SetTuning(netx::Tuning{});
  // The expected counts hold for each path. A 404 or 410 is final for the service that sent it, so
  // it is asked once; a 502 is tried three times in all. With the mirror on, a 404 there still
  // leads to one question to the official service.
  struct Case {
    const char* name;
    bool mirrorOn;
    int status;
    size_t mirrorAsks, officialAsks;
  } cases[] = {
      {"404 official only", false, 404, 0, 1},
      {"404 mirror, then official once", true, 404, 1, 1},
      {"410 official only", false, 410, 0, 1},
      {"502 is retried", false, 502, 0, 3},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    mirror.clear();
    official.clear();
    // Only the status changes and the not_found body stays, even for 502, so the decision to retry
    // has to come from the status.
    Reply r = gone;
    r.status = cs.status;
    for (auto* m : {&mirror, &official}) {
      // The two services have the same paths below different prefixes, so one loop can prepare
      // both mocks.
      std::string pre = m == &mirror ? "/modrinth/v2" : "/v2";
      m->on(pre + "/project/gone", r);
      m->on(pre + "/version/gone", r);
      m->on(pre + "/project/gone/version", r);
    }
    auto c = modrinth::New(cs.mirrorOn);
    auto t0 = std::chrono::steady_clock::now();
    // The three lookups cover the cached read, the plain read and the version list, which races
    // when the mirror is on. All must follow the same retry rule.
    auto p = c.GetProject("gone");
    auto v = c.VersionByID("gone");
    auto l = c.Versions("gone", "1.20.1", "fabric");
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(p);
    ASSERT_FALSE(v);
    ASSERT_FALSE(l);
    EXPECT_NE(p.error().text().find(std::to_string(cs.status)), std::string::npos) << p.error().text();
    EXPECT_EQ(mirror.count("/modrinth/v2/project/gone"), cs.mirrorAsks);
    EXPECT_EQ(official.count("/v2/project/gone"), cs.officialAsks);
    EXPECT_EQ(official.count("/v2/version/gone"), cs.officialAsks);
    EXPECT_EQ(official.count("/v2/project/gone/version"), cs.officialAsks);
    // Full retries would add 3 × (300 + 600) = 2700 ms of pauses over the three lookups, far above
    // the limit. The 502 row is left out because it does pause.
    if (cs.status != 502) {
      EXPECT_LT(took, 1000ms);  // a retry pauses 300 ms, then 600 ms
    }
  }
}

// Translate is a free function with no mirror setting to consult, and the path it uses lies
// outside the mirror's copy of the Modrinth API.
TEST_F(ModrinthTest, TranslateAlwaysAsksTheMirror) {
  mirror.on("/translate/modrinth/AANobbMI", J({{"translated", "现代渲染引擎"}}));
  auto t = modrinth::Translate("AANobbMI");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(*t, "现代渲染引擎");
  EXPECT_EQ(official.total(), 0u);
}

// No files gives no primary file. With files but none flagged, the first one stands in; a flagged
// file wins wherever it is in the list, here the third over the first.
TEST(ModrinthRecords, PrimaryFileRule) {
  modrinth::Version v;
  EXPECT_FALSE(v.Primary());
  v.Files.resize(3);
  v.Files[0].Filename = "a";
  v.Files[1].Filename = "b";
  v.Files[2].Filename = "c";
  EXPECT_EQ(v.Primary()->Filename, "a");
  v.Files[2].Primary = true;
  EXPECT_EQ(v.Primary()->Filename, "c");
}

// The algorithm name is matched without regard to case ("SHA512" fills sha512) and the digests are
// lowered. An entry of another kind, such as md5, does not disturb the two.
TEST(ModrinthRecords, ChecksumsAreTakenInLowerCase) {
  modrinth::File f;
  f.Hashes = {{"sha1", "ABCDEF"}, {"SHA512", "0123AB"}, {"md5", "x"}};
  auto c = modrinth::ChecksumsOf(f);
  EXPECT_EQ(c.sha1, "abcdef");
  EXPECT_EQ(c.sha512, "0123ab");
}

}  // namespace
