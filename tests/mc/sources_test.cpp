// Download sources: the setting's meaning, mirror rewriting, candidate lists,
// and the replies of the network settings routes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "mc/mc.h"
#include "netx/netx.h"
#include "support/redirect.h"
#include "support/sandbox.h"
#include "speed/mock_upstream.h"
#include "speed/speed.h"
#include "speed/speed_internal.h"

using namespace mc;

namespace {

// One address for each official root the tests rewrite; kJar stands for the case that keeps its
// single official address under the mirrors tried here.
const std::string kLib = "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar";
const std::string kAsset = "https://resources.download.minecraft.net/ab/abcdef0123";
const std::string kMeta = "https://piston-meta.mojang.com/v1/packages/ed54/1.19.2.json";
const std::string kJar = "https://piston-data.mojang.com/v1/objects/055b/client.jar";

// Expected addresses start from the same base functions the code under test uses, so the tests pin
// the path layout of each mirror and not its host.
std::string bm(const std::string& rest) { return BMCLAPIBase() + rest; }
std::string mm(const std::string& rest) { return MCMirrorBase() + rest; }

// A failed result gets zero latency and zero speed whatever speedBps says, so a row with ok false
// can never win by its number.
speed::Result res(std::string key, std::string kind, bool ok, int64_t speedBps) {
  return {key, key, kind, ok, ok ? 10 : 0, ok ? speedBps : 0, ok ? "" : "HTTP 503"};
}

// The probe's pick made fresh, so nothing here starts a probe.
void pickFresh(const std::string& fastestGameKey) {
  // Reset comes first so that results committed by an earlier test cannot outlive it and influence
  // the pick.
  speed::detail::Reset();
  speed::Commit({res(fastestGameKey, "game", true, 900), res("mcimirror", "mod", true, 500)});
}

cfg::Config withSource(const std::string& s, bool modrinthMirror = true) {
  cfg::Config c;
  c.network.source = s;
  c.network.modrinthMirror = modrinthMirror;
  return c;
}

// The MC Mirror node named, as a build that knows one names it (here through
// the endpoint map, which counts the same).
class NodeNamed {
 public:
  NodeNamed() : map_(dir_.path(), nlohmann::json{{"https://mcmirror.invalid", "https://node.example.com"}}) {}

 private:
  // Must stay declared before map_, whose constructor takes its path. Members are destroyed in
  // reverse, so the map goes before the directory does.
  testsupport::TempDir dir_;
  testsupport::EndpointMap map_;
};

// gtest builds a new fixture for every test, so the node is named before each body runs and
// unnamed after it.
class Sources : public ::testing::Test {
 protected:
  NodeNamed node_;
};
class SourcesRoutes : public Sources {};

}  // namespace

// A plain TEST and not the fixture, because the fixture would name a node. The variable is cleared
// before the reload, and the ASSERT stops the test at once if a node is still set, since nothing
// below would hold.
TEST(SourcesWithoutNode, TheMCMirrorIsNoCandidateAndItsChoiceIsOfficial) {
  ::unsetenv("VELMORA_ENDPOINTS");
  netx::ReloadEndpoints();
  ASSERT_FALSE(MCMirrorSet());
  // BMCLAPI is made the automatic pick on purpose: if the stored choice fell through to the
  // automatic path, Mirror would come out as bmclapi with Auto true, not official with Auto false.
  pickFresh("bmclapi");
  // Chosen on the network tab: the official servers, with no mirror first.
  Source chosen = SourceFrom(std::string_view("mcmirror"));
  EXPECT_EQ(chosen.Mirror, "official");
  EXPECT_FALSE(chosen.Auto);
  EXPECT_EQ(chosen.URLs(kLib), std::vector<std::string>{kLib});
  // A source that names it anyway rewrites nothing and asks no node.
  const Source mcm{"mcmirror", false}, autoOfficial{"official", true};
  EXPECT_EQ(mcm.URLs(kAsset), std::vector<std::string>{kAsset});
  EXPECT_EQ(mcm.ManifestURL(), "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json");
  EXPECT_EQ(mcm.VersionJSONURL("1.21.4"), "");
  // The automatic source's second chance is never the MC Mirror.
  for (const auto& url : {kLib, kAsset, kMeta, kJar})
    for (const auto& u : autoOfficial.URLs(url)) EXPECT_EQ(u.find("mcmirror"), std::string::npos) << u;

  // The probe does not ask it and never picks it; the routes say it has no node.
  auto r = speed::Probe({"mcmirror", "MC Mirror · 游戏文件", "game", MCMirrorBase() + "/version_manifest_v2.json"});
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Err, "未设置节点");
  speed::detail::Reset();
  // The failed probe result is committed next to a slow but working one; bmclapi wins as the only
  // reachable game source.
  speed::Commit({r, res("bmclapi", "game", true, 100)});
  EXPECT_EQ(speed::BestGameSource(), "bmclapi");
  auto j = nlohmann::ordered_json::parse(SourcesInfoJSON(withSource("mcmirror")));
  EXPECT_EQ(j["mcmirrorNode"], false);
  // The stored source resolved, not the probe's pick, which is bmclapi at this point.
  EXPECT_EQ(j["autoMirror"], "official");
  speed::detail::Reset();
}

// Matching is exact: a capital letter or a leading space makes the value unknown, and unknown or
// empty values mean automatic. With mcmirror as the pick, only the Auto flag tells the stored
// "mcmirror" from the automatic rows.
TEST_F(Sources, SettingValues) {
  pickFresh("mcmirror");
  struct Case {
    const char* stored;
    const char* mirror;
    bool automatic;
  } cases[] = {
      {"bmclapi", "bmclapi", false}, {"mirror", "bmclapi", false},  {"mcmirror", "mcmirror", false},
      {"official", "official", false}, {"auto", "mcmirror", true},  {"", "mcmirror", true},
      {"Official", "mcmirror", true},  {" bmclapi", "mcmirror", true},
  };
  for (const auto& c : cases) {
    Source s = SourceFrom(std::string_view(c.stored));
    EXPECT_EQ(s.Mirror, c.mirror) << "'" << c.stored << "'";
    EXPECT_EQ(s.Auto, c.automatic) << "'" << c.stored << "'";
  }
  // The overload that takes the whole config must read network.source and treat the "mirror" alias
  // alike.
  EXPECT_EQ(SourceFrom(withSource("mirror")).Mirror, "bmclapi");
  speed::detail::Reset();
}

// The lists are compared in order, preferred address first. A fixed mirror puts its rewrite before
// the official address, as when the library root becomes /maven/ on BMCLAPI and the rest of the
// path stays. Automatic official puts BMCLAPI second. MC Mirror has no rewrite for metadata, so
// fixed it yields the official address alone, while automatic adds BMCLAPI after it. An address
// under no known root passes through unchanged, and an empty one gives an empty list, not a list
// holding an empty string.
TEST_F(Sources, CandidateAddresses) {
  const Source official{"official", false}, bmcl{"bmclapi", false}, mcm{"mcmirror", false};
  const Source autoOfficial{"official", true}, autoMCM{"mcmirror", true}, autoBMCL{"bmclapi", true};
  const Source unknown{"elsewhere", false}, empty{"", false};
  struct Case {
    const char* name;
    Source src;
    std::string url;
    std::vector<std::string> want;
  } cases[] = {
      {"library, BMCLAPI", bmcl, kLib, {bm("/maven/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"), kLib}},
      {"library, MC Mirror", mcm, kLib, {mm("/libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"), kLib}},
      {"library, official", official, kLib, {kLib}},
      {"asset, BMCLAPI", bmcl, kAsset, {bm("/assets/ab/abcdef0123"), kAsset}},
      {"asset, MC Mirror", mcm, kAsset, {mm("/assets/objects/ab/abcdef0123"), kAsset}},
      {"metadata, BMCLAPI", bmcl, kMeta, {bm("/v1/packages/ed54/1.19.2.json"), kMeta}},
      {"metadata, fixed MC Mirror", mcm, kMeta, {kMeta}},
      {"metadata, automatic MC Mirror", autoMCM, kMeta, {kMeta, bm("/v1/packages/ed54/1.19.2.json")}},
      {"library, automatic official", autoOfficial, kLib, {kLib, bm("/maven/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar")}},
      {"library, automatic BMCLAPI", autoBMCL, kLib, {bm("/maven/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"), kLib}},
      {"client jar, fixed", bmcl, kJar, {kJar}},
      {"client jar, automatic", autoMCM, kJar, {kJar}},
      {"plain http is not an official root", bmcl, "http://libraries.minecraft.net/a/b.jar",
       {"http://libraries.minecraft.net/a/b.jar"}},
      {"root in another case", bmcl, "https://Libraries.minecraft.net/a/b.jar", {"https://Libraries.minecraft.net/a/b.jar"}},
      {"host without the closing slash", bmcl, "https://libraries.minecraft.net", {"https://libraries.minecraft.net"}},
      {"another host", autoOfficial, "https://maven.fabricmc.net/a/b.jar", {"https://maven.fabricmc.net/a/b.jar"}},
      {"unknown mirror id", unknown, kLib, {kLib}},
      {"empty mirror id", empty, kLib, {kLib}},
      {"empty address", autoOfficial, "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.src.URLs(c.url), c.want) << c.name;
}

// Here bmcl is automatic, yet it gives its mirror's own addresses just as a fixed source would.
TEST_F(Sources, WholeAddressesPerMirror) {
  const Source official{"official", false}, bmcl{"bmclapi", true}, mcm{"mcmirror", false}, empty{"", false};
  EXPECT_EQ(official.ManifestURL(), "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json");
  EXPECT_EQ(empty.ManifestURL(), official.ManifestURL());
  EXPECT_EQ(bmcl.ManifestURL(), bm("/mc/game/version_manifest_v2.json"));
  EXPECT_EQ(mcm.ManifestURL(), mm("/version_manifest_v2.json"));
  // Empty means there is no address to build from the version id alone; the official path in kMeta
  // also holds the segment ed54.
  EXPECT_EQ(official.VersionJSONURL("1.21.4"), "");
  EXPECT_EQ(bmcl.VersionJSONURL("1.21.4"), bm("/version/1.21.4/json"));
  EXPECT_EQ(mcm.VersionJSONURL("1.21.4"), mm("/versions/1.21.4/1.21.4.json"));
  // Mirrored client jars are addressed by version id through this function, whereas URLs leaves
  // kJar as it is.
  EXPECT_EQ(MCMirrorClientJarURL("1.21.4"), mm("/versions/1.21.4/1.21.4.jar"));
}

// The reply uses two sets of names: recommend holds result keys, autoMirror holds source ids, so a
// win for "mojang" shows as "official" there. With nothing reachable, both kinds fall back to
// their mirrors. A fixed source keeps its id in autoMirror even when another is faster, while
// recommend still follows the speeds.
TEST_F(SourcesRoutes, InfoRecommendsEachKindsFastest) {
  struct Case {
    const char* name;
    std::vector<speed::Result> results;
    const char* stored;
    const char* autoMirror;
    const char* game;
    const char* mod;
  } cases[] = {
      {"nothing reachable",
       {res("bmclapi", "game", false, 0), res("mcmirror", "game", false, 0), res("mojang", "game", false, 0),
        res("mcimirror", "mod", false, 0), res("modrinth", "mod", false, 0)},
       "auto", "bmclapi", "bmclapi", "mcimirror"},
      {"official fastest",
       {res("mojang", "game", true, 900), res("modrinth", "mod", true, 800), res("bmclapi", "game", true, 100),
        res("mcimirror", "mod", true, 50), res("mcmirror", "game", false, 0)},
       "auto", "official", "mojang", "modrinth"},
      {"fixed source keeps its id",
       {res("mojang", "game", true, 900), res("mcimirror", "mod", true, 50)},
       "mcmirror", "mcmirror", "mojang", "mcimirror"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a case with two results could still see picks from the five before it.
    speed::detail::Reset();
    speed::Commit(c.results);
    // modrinthMirror is passed as false, against the helper's default, so the field checked below
    // has to come from the config.
    auto j = nlohmann::ordered_json::parse(SourcesInfoJSON(withSource(c.stored, false)));
    // ordered_json keeps keys in the order of the text, so this checks the order of the reply as
    // well as its set of keys.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"autoMirror", "config", "mcmirrorNode", "modrinthMirror", "ok",
                                              "recommend", "results"}));
    EXPECT_EQ(j["mcmirrorNode"], true);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["config"], c.stored);
    EXPECT_EQ(j["modrinthMirror"], false);
    EXPECT_EQ(j["autoMirror"], c.autoMirror);
    EXPECT_EQ(j["recommend"]["game"], c.game);
    EXPECT_EQ(j["recommend"]["mod"], c.mod);
    // An ASSERT, so that the index below is never used on an empty list.
    ASSERT_EQ(j["results"].size(), c.results.size());
    EXPECT_EQ(j["results"][0]["key"], c.results[0].Key);
  }
  speed::detail::Reset();
}

TEST_F(SourcesRoutes, TestRunsAFreshProbeAndCommitsIt) {
  mocktest::MockServer m;
  // The official metadata answers first, the mirrors late or not at all.
  auto body = [](int delayMs) {
    // delayMs is captured by value because the handler runs long after the call to body has
    // returned.
    return [delayMs](const httplib::Request&, httplib::Response& r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      r.set_content(std::string(256 * 1024, 'x'), "application/json");
    };
  };
  // Every body has the same size, so the delay alone decides which source is faster.
  m.on("/meta/mc/game/version_manifest_v2.json", body(40));
  // Far apart, so that a busy machine cannot swap them.
  m.on("/bmcl/mc/game/version_manifest_v2.json", body(1000));
  m.on("/modrinth/v2/search", body(150));
  m.start();
  // Declared after the server, so it is destroyed first, while the server its addresses lead to
  // still exists.
  mocktest::Endpoints eps(mocktest::AllHostsTo(m.base()));
  speed::detail::Reset();
  speed::Commit({res("bmclapi", "game", true, 1)});  // an old pick the test replaces

  // Had the route reused the committed pick, autoMirror would read bmclapi; official shows that
  // the new results were in place before the source was resolved.
  auto j = nlohmann::ordered_json::parse(SourcesTestJSON(withSource("auto")));
  EXPECT_FALSE(j.contains("config"));
  EXPECT_FALSE(j.contains("modrinthMirror"));
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["autoMirror"], "official");
  EXPECT_EQ(j["recommend"]["game"], "mojang");
  EXPECT_EQ(j["recommend"]["mod"], "modrinth");
  ASSERT_EQ(j["results"].size(), 5u);
  EXPECT_EQ(j["results"][0]["key"], "mojang");
  // Working sources come first and failures last. A path with no handler on the mock server ends
  // as a 404.
  EXPECT_EQ(j["results"][4]["err"], "HTTP 404");
  // Read outside the route, this shows that the probe's outcome was committed and not just
  // reported in the reply.
  EXPECT_EQ(speed::BestGameSource(), "official");

  speed::detail::Reset();
  netx::ReloadEndpoints();
}
