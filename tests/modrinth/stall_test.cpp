// The Modrinth client with the mirror on, when the mirror hangs or drips its
// replies while the official API is healthy: every road (search, project,
// the version-list race, the posted update lookup) takes the official answer
// after the shared client's stall limit instead of the mirror's time limits,
// with the launcher's own default timings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "modrinth/modrinth.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "netx/upstream.h"
#include "support/redirect.h"
#include "support/sandbox.h"

namespace {

using nlohmann::json;
using nettest::FileSpec;
using nettest::Silent;
using nettest::Upstream;

json versionRecord(const std::string& id) {
  return {{"id", id},
          {"project_id", "P1"},
          {"name", "v " + id},
          {"version_number", id},
          {"date_published", "2024-02-02T00:00:00Z"},
          {"files", json::array({{{"url", "https://cdn.modrinth.com/data/P1/versions/" + id + "/a.jar"},
                                  {"filename", "a.jar"},
                                  {"primary", true},
                                  {"hashes", {{"sha1", "ab12"}}}}})}};
}

// One road of the client and what the official API answers on it.
struct Road {
  const char* name;
  std::string path;  // under /v2
  std::string reply;
  // Runs the road and tells what it got: "" when it failed.
  std::function<std::string(const modrinth::Client&)> run;
};

std::vector<Road> Roads() {
  return {
      {"a search", "/search", json{{"hits", {{{"project_id", "AANobbMI"}, {"title", "Sodium"}}}}, {"total_hits", 1}}.dump(),
       [](const modrinth::Client& c) {
         auto r = c.Search("sodium", "mod", "", "", "", 0, 20);
         return r && !r->Hits.empty() ? r->Hits[0].Title : "";
       }},
      {"a project", "/project/sodium", json{{"id", "AANobbMI"}, {"slug", "sodium"}, {"title", "Sodium"}}.dump(),
       [](const modrinth::Client& c) {
         auto r = c.GetProject("sodium");
         return r ? r->Title : "";
       }},
      {"an update lookup", "/version_files/update", json{{"aaa", versionRecord("V2")}}.dump(),
       [](const modrinth::Client& c) {
         auto r = c.CheckUpdates({"aaa"}, "1.20.1", "fabric");
         return r && r->count("aaa") ? r->at("aaa").VersionID : "";
       }},
      // Last: it asks both services at once, and the mirror's connection may
      // come after the official answer.
      {"a version list", "/project/P1/version", json::array({versionRecord("V1")}).dump(),
       [](const modrinth::Client& c) {
         auto r = c.Versions("P1", "", "");
         return r && !r->empty() ? r->front().ID : "";
       }},
  };
}

class ModrinthStall : public ::testing::Test {
 protected:
  // The mirror at mirrorBase, the official API on official_; the product's
  // timings.
  void route(const std::string& mirrorBase) {
    redirect_.reset();
    redirect_.emplace(tmp_.path(),
                      json{{std::string(netx::ep::ModrinthAPI), official_.base()},
                           {std::string(netx::ep::MCIMMirror), mirrorBase}},
                      netx::Tuning{});
    modrinth::ResetCacheForTests();
  }
  void TearDown() override {
    redirect_.reset();
    modrinth::ResetCacheForTests();
  }
  static std::string want(const Road& r) {
    if (r.path == "/search" || r.path == "/project/sodium") return "Sodium";
    return r.path == "/version_files/update" ? "V2" : "V1";
  }

  testsupport::TempDir tmp_;
  Upstream official_;
  std::optional<testsupport::Redirect> redirect_;
};

TEST_F(ModrinthStall, AHungMirrorIsLeftForTheOfficialApiAfterOneTry) {
  // One hung host for every road: a request it holds is never answered, and
  // nothing asks it again once the official answer has won.
  Silent dead;
  route(dead.url(""));
  for (const auto& road : Roads()) {
    SCOPED_TRACE(road.name);
    modrinth::ResetCacheForTests();
    official_.reply("/v2" + road.path, 200, road.reply);
    const size_t before = dead.connections();
    auto c = modrinth::New(true);
    EXPECT_EQ(road.run(c), want(road));
    // At most one connection: no second and third attempt of a whole time
    // limit before the official API.
    EXPECT_LE(dead.connections() - before, 1u);
    EXPECT_EQ(official_.count("/v2" + road.path), 1u);
    if (road.path == "/project/P1/version" || road.path == "/project/sodium") continue;  // raced; cached

    // A mirror that kept silent a moment ago is asked after the official
    // API, which answers at once: the mirror is not asked at all.
    const size_t held = dead.connections();
    EXPECT_EQ(road.run(c), want(road));
    EXPECT_EQ(dead.connections(), held);
    EXPECT_EQ(official_.count("/v2" + road.path), 2u);
  }
}

TEST_F(ModrinthStall, ADrippingMirrorIsLeftForTheOfficialApi) {
  Upstream drip;
  route(drip.base());
  for (const auto& road : Roads()) {
    SCOPED_TRACE(road.name);
    modrinth::ResetCacheForTests();
    official_.reply("/v2" + road.path, 200, road.reply);
    FileSpec f;
    f.data = road.reply;
    f.chunk = 1;
    f.dripMs = 1000;  // a byte a second
    drip.serve("/modrinth/v2" + road.path, f);
    auto c = modrinth::New(true);
    EXPECT_EQ(road.run(c), want(road));
    EXPECT_LE(drip.count("/modrinth/v2" + road.path), 1u);
    EXPECT_EQ(official_.count("/v2" + road.path), 1u);
  }
}

// A healthy mirror that answers within the stall limit is the only one asked.
TEST_F(ModrinthStall, AMirrorThatAnswersInTimeIsTheOnlyOneAsked) {
  Upstream mirror;
  route(mirror.base());
  for (const auto& road : Roads()) {
    if (road.path == "/project/P1/version") continue;  // that one races both services by design
    SCOPED_TRACE(road.name);
    mirror.reply("/modrinth/v2" + road.path, 200, road.reply);
    auto c = modrinth::New(true);
    EXPECT_EQ(road.run(c), want(road));
    EXPECT_EQ(mirror.count("/modrinth/v2" + road.path), 1u);
    EXPECT_EQ(official_.count("/v2" + road.path), 0u);
  }
}

}  // namespace
