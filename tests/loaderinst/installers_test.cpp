// Loader version lists, profiles, the vanilla parent description, the
// verified Forge/NeoForge installers run with a real Java, and renaming a
// version folder, against a mock of the loader services and BMCLAPI.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "cfg/cfg.h"
#include "inst/inst.h"
#include "loader/loader.h"
#include "loaderinst/fake_installer.h"
#include "loaderinst/mock.h"
#include "netx/netx.h"
#include "support/digest.h"
#include "support/redirect.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::WriteAll;

const fs::path kData = fs::path(VELMORA_TEST_DATA) / "loaderinst";

using testsupport::Sha1;

// Each test gets its own game and data folders under one temporary root. SetUp points cfg at them
// and sends the product's requests to the in-process upstream, so the tests steer the loader by
// choosing which paths the upstream serves. An address left unserved is how a test makes a source
// fail.
class Installers : public ::testing::Test {
 public:
  // The folders exist before cfg is pointed at them, and the redirect comes last because it is
  // built from the endpoints of the running upstream.
  void SetUp() override {
    mc_ = tmp_.path() / ".minecraft";
    data_ = tmp_.path() / "data";
    fs::create_directories(mc_ / "versions");
    fs::create_directories(data_ / "cache");
    cfg::OverridePaths(mc_.string(), data_.string());
    redirect_.emplace(tmp_.path(), up_.endpoints(), testsupport::QuickTuning(std::chrono::milliseconds(1)));
  }
  // Ends the redirect while the upstream and the temporary folder it was built from still exist.
  void TearDown() override { redirect_.reset(); }

  // The folder and the description share one name, so "Pack" gives versions/Pack/Pack.json.
  // RenameVersion has to keep this pairing.
  fs::path json(const std::string& id) const { return mc_ / "versions" / id / (id + ".json"); }
  fs::path dir(const std::string& id) const { return mc_ / "versions" / id; }

  // Serves an installer and, unless told otherwise, its published SHA-1.
  void serveInstaller(const std::string& path, const std::string& jar, const std::string& sha1 = "auto") {
    up_.serve(path, jar);
    // "auto" publishes the digest of the very bytes served. An empty string publishes none, and
    // other text is served as it stands, so forty zeros give a checksum that does not match.
    if (sha1 == "auto") up_.serve(path + ".sha1", Sha1(jar));
    else if (!sha1.empty()) up_.serve(path + ".sha1", sha1);
  }

  // The official and the mirror address differ only in their prefix on the mock; the Maven
  // coordinates after it are the same. Serving one and not the other decides which source can
  // succeed.
  static constexpr const char* kForgeJarPath =
      "/forge/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar";
  static constexpr const char* kForgeMirrorJarPath =
      "/bmcl/maven/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar";

  // The installer writes a folder named 1.20.1-forge-47.2.0, while the Maven version is
  // 1.20.1-47.2.0. Tests compare against the folder name, so a result put together from the
  // requested version would not pass. With a non-zero exitCode the fake installer stops before it
  // writes the folder.
  std::string forgeJar(int exitCode = 0, int noise = 0) {
    loaderinst::InstallerSpec s;
    s.version = "1.20.1-forge-47.2.0";
    s.versionJSON = loaderinst::ForgeStyleJSON(s.version, "1.20.1", "net.minecraftforge:forge:1.20.1-47.2.0:client");
    s.exitCode = exitCode;
    s.noiseLines = noise;
    // A path below libraries/ in the game folder, which shows that the installer was given that
    // folder to work in.
    s.library = "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar";
    return loaderinst::InstallerJar(s);
  }

  testsupport::Sandbox sandbox_;
  testsupport::TempDir tmp_;
  loaderinst::Upstream up_;
  // Optional because it can only be built in SetUp, once the folders exist, and must be ended in
  // TearDown. It is declared after the upstream and the temporary folder, so even without the
  // reset it would be destroyed before them.
  std::optional<testsupport::Redirect> redirect_;
  fs::path mc_, data_;
};

// ---------------------------------------------------------------------------
// Version lists

TEST_F(Installers, MetaListsComeFromTheFirstBaseThatAnswers) {
  const std::string official = R"([{"loader":{"version":"0.16.0"}},{"loader":{"version":"0.15.11"}}])";
  // Of the three entries only the first has a loader version. The second has an empty loader and
  // the third has none, and the expected list {"0.14.0"} shows that such entries are skipped
  // rather than failing the whole list.
  const std::string mirror = R"([{"loader":{"version":"0.14.0"}},{"loader":{}},{"intermediary":{}}])";
  struct Case {
    const char* name;
    bool officialUp, mirrorUp;
    std::vector<std::string> want;  // empty with wantError
    bool wantError;
  } cases[] = {
      {"official answers", true, true, {"0.16.0", "0.15.11"}, false},
      {"mirror after official fails", false, true, {"0.14.0"}, false},
      {"both fail", false, false, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each tuple holds the API name, its official prefix and its mirror prefix. Both APIs must
    // follow the same fallback, so every row runs for both.
    for (auto [api, off, bm] : {std::tuple{"fabric", "/fabric/v2", "/bmcl/fabric-meta/v2"},
                                std::tuple{"quilt", "/quilt/v3", "/bmcl/quilt-meta/v3"}}) {
      SCOPED_TRACE(api);
      std::string o = std::string(off) + "/versions/loader/1.20.1";
      std::string m = std::string(bm) + "/versions/loader/1.20.1";
      // The rows share one upstream. Without these removals the official list served for the first
      // row would still answer in the second, and the mirror would not be reached.
      up_.remove(o);
      up_.remove(m);
      if (c.officialUp) up_.serve(o, official);
      if (c.mirrorUp) up_.serve(m, mirror);
      auto got = std::string(api) == "fabric" ? loader::FabricLoaderVersions("1.20.1")
                                              : loader::QuiltLoaderVersions("1.20.1");
      if (c.wantError) {
        ASSERT_FALSE(got.ok());
        // The mirror's error is the one reported.
        EXPECT_NE(got.error().text().find("bmcl"), std::string::npos) << got.error().text();
      } else {
        ASSERT_TRUE(got.ok()) << got.error().text();
        EXPECT_EQ(*got, c.want);
      }
    }
  }
}

TEST_F(Installers, ForgeAndNeoForgeListsFilterAndSortNewestFirst) {
  // The match has to include the dash: "1.20.1-" keeps 47.x, while 1.20-46.0.1 and 1.20.10-1.0
  // belong to other games. Blanks inside an element are trimmed, and the last element, which has
  // no closing tag, yields nothing. The order is numeric, so 47.10.0 comes before 47.9.1.
  up_.serve("/forge/net/minecraftforge/forge/maven-metadata.xml",
            "<metadata><versioning><versions>"
            "<version>1.20.1-47.1.0</version>\n<version> 1.20.1-47.2.0 </version>"
            "<version>1.20.1-47.10.0</version><version>1.20.1-47.9.1</version>"
            "<version>1.20-46.0.1</version><version>1.20.10-1.0</version><version>broken"
            "</versions></versioning></metadata>");
  auto forge = loader::ForgeVersions("1.20.1");
  ASSERT_TRUE(forge.ok()) << forge.error().text();
  EXPECT_EQ(*forge, (std::vector<std::string>{"47.10.0", "47.9.1", "47.2.0", "47.1.0"}));

  // Game 1.21.1 maps to the prefix "21.1." with its closing dot. That keeps 21.1.10 and leaves out
  // 21.10.3, which a match on "21.1" alone would let in.
  up_.serve("/neo/releases/net/neoforged/neoforge/maven-metadata.xml",
            "<versions><version>21.1.1</version><version>21.1.10</version><version>21.10.3</version>"
            "<version>21.0.5-beta</version><version>20.4.1</version><version>21.1.2</version></versions>");
  auto neo = loader::NeoForgeVersions("1.21.1");
  ASSERT_TRUE(neo.ok()) << neo.error().text();
  EXPECT_EQ(*neo, (std::vector<std::string>{"21.1.10", "21.1.2", "21.1.1"}));

  // 1.21 has no third part: the prefix is 21.0.
  auto neo21 = loader::NeoForgeVersions("1.21");
  ASSERT_TRUE(neo21.ok());
  EXPECT_EQ(*neo21, (std::vector<std::string>{"21.0.5-beta"}));

  // A snapshot name has no number to map to a prefix, so the caller gets an error. That differs
  // from a release without builds, which gives an empty list.
  auto bad = loader::NeoForgeVersions("26w14a");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "NeoForge 不支持 26w14a");
}

TEST(CompareVer, OrdersPartsByNumberThenText) {
  // The result must be exactly 1, 0 or -1. Leading zeros do not count, so 1.01 equals 1.1, and a
  // version with more parts is greater than its own beginning. In 21.1.1-beta the last part is not
  // a plain number, and it ranks above 21.1.1. The twenty nines exceed 64 bits and must still rank
  // above 1.
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"47.10.0", "47.9.1", 1}, {"1.2.3", "1.2", 1},          {"1.2", "1.2.3", -1},
      {"1.2.0", "1.2.0", 0},    {"1.01", "1.1", 0},           {"21.1.1-beta", "21.1.1", 1},
      {"2.a", "2.b", -1},       {"99999999999999999999.1", "1.1", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(loader::detail::compareVer(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(ValidVersionJSON, NeedsLengthIdAndContent) {
  // Builds a valid object of an exact byte length, so that a row can sit right on the length
  // limit.
  auto padded = [](std::string body, size_t total) {
    // Pads the object with a filler key up to the given total length.
    std::string head = "{" + body + (body.empty() ? "" : ",") + "\"pad\":\"";
    std::string tail = "\"}";
    // The total must be at least the size of head plus tail, as the subtraction is unsigned and
    // would wrap. For the first row the body has 31 bytes, the head 40 and the tail 2, so 158
    // filler bytes make 200; the second row gets 157 and ends at 199.
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  // The limit lies between the first two rows: 200 bytes pass and 199 do not. Beyond length, a
  // description needs an id and at least one non-empty item among main class, libraries and
  // downloads. The "empty content" row has all three keys and still fails.
  struct Case {
    const char* name;
    std::string text;
    bool want;
  } cases[] = {
      {"200 bytes with main class", padded(R"("id":"1.20.1","mainClass":"a.B")", 200), true},
      {"199 bytes with main class", padded(R"("id":"1.20.1","mainClass":"a.B")", 199), false},
      {"libraries only", padded(R"("id":"x","libraries":[{"name":"a:b:1"}])", 300), true},
      {"downloads only", padded(R"("id":"x","downloads":{"client":{}})", 300), true},
      {"empty content", padded(R"("id":"x","mainClass":"","libraries":[],"downloads":{})", 300), false},
      {"no id", padded(R"("mainClass":"a.B")", 300), false},
      {"not an object", "[" + std::string(300, ' ') + "]", false},
      {"not JSON", std::string(300, 'x'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(loader::detail::validVersionJSON(c.text), c.want) << c.name;
}

// ---------------------------------------------------------------------------
// Unsafe versions never reach an address or a path.

TEST_F(Installers, UnsafeVersionsAreRefusedBeforeAnyRequest) {
  // The bad text is passed as the game version in some calls and as the loader version in others,
  // since both become part of addresses and paths. The list covers the empty string, parent steps,
  // both kinds of slash, a query mark and a line break.
  for (const std::string& bad : std::vector<std::string>{"", "..", "../1.20.1", "1.20/../../x", "a\\b", "1.20.1?x=1", "a\nb"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(loader::FabricLoaderVersions(bad).ok());
    EXPECT_FALSE(loader::ForgeVersions(bad).ok());
    EXPECT_FALSE(loader::EnsureParentJSON(bad).ok());
    EXPECT_FALSE(loader::InstallFabric("1.20.1", bad, "Inst").ok());
    EXPECT_FALSE(loader::InstallQuilt(bad, "0.20.0", "Inst").ok());
    EXPECT_FALSE(loader::InstallForge("/usr/bin/java", "1.20.1", bad).ok());
    EXPECT_FALSE(loader::InstallNeoForge("/usr/bin/java", bad, "21.1.1").ok());
  }
  EXPECT_EQ(loader::InstallForge("/usr/bin/java", "1.20.1", "../47").error().text(), "加载器版本不合法: ../47");
  // No request at all was counted, so the refusals came from the check itself and not from an
  // upstream that had no answer.
  EXPECT_EQ(up_.totalHits(), 0);
  EXPECT_FALSE(fs::exists(tmp_.path() / "47"));
}

// A blank is legal in a game version, so the check that refuses slashes and query marks must let
// it through and leave it to the escaping.
TEST_F(Installers, VersionsWithSpacesAreEscapedInAddresses) {
  // The mock sees the decoded path; an unescaped space would not leave curl.
  up_.serve("/fabric/v2/versions/loader/1.14 Pre-Release 1", R"([{"loader":{"version":"0.4.0"}}])");
  auto got = loader::FabricLoaderVersions("1.14 Pre-Release 1");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, std::vector<std::string>{"0.4.0"});
}

// ---------------------------------------------------------------------------
// Profiles and the vanilla description

TEST_F(Installers, FabricProfileIsStoredByteForByte) {
  // Only the mirror serves this profile, so the install has to get past the official address
  // first. The stored text keeps the profile's own id even though the folder is called "My
  // Fabric"; setting the id is the work of the later normalisation.
  std::string profile = ReadAll(kData / "fabric-loader-0.15.0-1.20.1.json");
  up_.serve("/bmcl/fabric-meta/v2/versions/loader/1.20.1/0.15.0/profile/json", profile);
  auto st = loader::InstallFabric("1.20.1", "0.15.0", "My Fabric");
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_EQ(ReadAll(json("My Fabric")), profile);

  // No Quilt profile is served anywhere. Only the beginning of the message is compared, because
  // the network error follows it.
  auto quilt = loader::InstallQuilt("1.20.1", "0.20.0", "Q");
  ASSERT_FALSE(quilt.ok());
  EXPECT_TRUE(quilt.error().text().rfind("获取 Quilt 配置失败: ", 0) == 0) << quilt.error().text();
}

TEST_F(Installers, ParentDescriptionIsFetchedOnlyWhenMissing) {
  std::string vanilla = ReadAll(kData / "1.20.1.json");
  up_.serve("/bmcl/version/1.20.1/json", vanilla);

  ASSERT_TRUE(loader::EnsureParentJSON("1.20.1").ok());
  EXPECT_EQ(ReadAll(json("1.20.1")), vanilla);
  EXPECT_EQ(up_.hits("/bmcl/version/1.20.1/json"), 1);

  // Present and sound: no request. A copy into an instance needs none either.
  ASSERT_TRUE(loader::EnsureParentJSON("1.20.1").ok());
  ASSERT_TRUE(loader::InstallVanilla("1.20.1", "Plain").ok());
  EXPECT_EQ(ReadAll(json("Plain")), vanilla);
  // The count covers every path, so this also rules out a request to the manifest or to another
  // source during the second check and the copy.
  EXPECT_EQ(up_.totalHits(), 1);
}

TEST_F(Installers, ShortLocalParentIsNeverReplaced) {
  // A parsable description with an id and a main class, filled up with blanks to 150 bytes. Only
  // its length, below the 200 that validVersionJSON asks for, makes it invalid.
  std::string small = R"({"id":"1.20.1","mainClass":"net.minecraft.client.main.Main"})";
  small += std::string(150 - small.size(), ' ');
  WriteAll(json("1.20.1"), small);
  // A sound description is on offer, so the error below can only come from the rule that an
  // existing local file is not overwritten. Replacing it could destroy something the user put
  // there.
  up_.serve("/bmcl/version/1.20.1/json", ReadAll(kData / "1.20.1.json"));
  auto st = loader::EnsureParentJSON("1.20.1");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "原版 1.20.1 的元数据无效");
  EXPECT_EQ(ReadAll(json("1.20.1")), small);
}

TEST_F(Installers, ParentFallsBackToTheManifestEntry) {
  std::string vanilla = ReadAll(kData / "1.20.1.json");
  // BMCLAPI's direct address answers junk; the manifest names the address.
  up_.serve("/bmcl/version/1.20.1/json", "{}");
  // The entry names the official host, yet the description is served only under the mirror prefix.
  // The test therefore passes only if the host in the address is exchanged while its path is kept.
  up_.serve("/bmcl/mc/game/version_manifest_v2.json",
            R"({"latest":{"release":"1.20.1","snapshot":"1.20.1"},"versions":[)"
            R"({"id":"1.20.1","type":"release","url":"https://piston-meta.mojang.com/v1/packages/abc/1.20.1.json",)"
            R"("time":"2023-06-12T13:25:51+00:00","releaseTime":"2023-06-12T13:25:51+00:00"}]})");
  up_.serve("/bmcl/v1/packages/abc/1.20.1.json", vanilla);
  ASSERT_TRUE(loader::EnsureParentJSON("1.20.1").ok());
  EXPECT_EQ(ReadAll(json("1.20.1")), vanilla);

  // The manifest can be read but has no such entry, which gives a message of its own, apart from
  // that of a failed download.
  auto missing = loader::EnsureParentJSON("9.9.9");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "找不到版本 9.9.9");
}

// ---------------------------------------------------------------------------
// Installers

TEST_F(Installers, InstallerRunsAndItsFolderIsFound) {
  serveInstaller(kForgeJarPath, forgeJar());
  auto got = loader::InstallForge("/usr/bin/java", "1.20.1", "47.2.0");
  ASSERT_TRUE(got.ok()) << got.error().text();
  // The answer is the folder the installer wrote, which callers need for the rename that follows.
  EXPECT_EQ(*got, "1.20.1-forge-47.2.0");
  EXPECT_TRUE(fs::exists(json("1.20.1-forge-47.2.0")));
  // The fake installer exits with 1 when this file is missing, so the loader has to write it
  // before starting Java and not after.
  EXPECT_EQ(ReadAll(mc_ / "launcher_profiles.json"), R"({"profiles":{},"settings":{},"version":3})");
  // The jar stays in the cache after a successful run.
  EXPECT_TRUE(fs::exists(data_ / "cache/forge-1.20.1-47.2.0-installer.jar"));
  EXPECT_TRUE(fs::exists(mc_ / "libraries/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar"));
}

TEST_F(Installers, InstallerFolderIsTheOneThisRunMade) {
  // A newer-looking Forge folder that belongs to an instance record, and
  // another untouched one: neither is what this run made.
  WriteAll(json("MyPack"), loaderinst::ForgeStyleJSON("MyPack", "1.20.1", "a:b:1"));
  // The record makes this folder an instance's property. Its version 99.0.0 would win a search for
  // the newest Forge folder, so such a search would give the wrong answer here.
  inst::Meta m;
  m.id = "1.20.1-forge-99.0.0";
  ASSERT_TRUE(inst::Save(m).ok());
  WriteAll(json("1.20.1-forge-99.0.0"), loaderinst::ForgeStyleJSON("1.20.1-forge-99.0.0", "1.20.1", "a:b:1"));
  WriteAll(json("1.19.2-forge-43.0.0"), loaderinst::ForgeStyleJSON("1.19.2-forge-43.0.0", "1.19.2", "a:b:1"));
  // A leftover of an earlier failed creation under the very name the
  // installer writes: rewritten by this run, so it is the answer.
  WriteAll(json("1.20.1-forge-47.2.0"), "old");

  serveInstaller(kForgeJarPath, forgeJar());
  // The target name exists before the run, so comparing folder names before and after would find
  // nothing new. The rewritten description has to count as a sign of this run.
  auto got = loader::InstallForge("/usr/bin/java", "1.20.1", "47.2.0");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, "1.20.1-forge-47.2.0");
  EXPECT_NE(ReadAll(json("1.20.1-forge-47.2.0")), "old");
}

TEST_F(Installers, NeoForgeInstallerFromTheMirror) {
  loaderinst::InstallerSpec s;
  s.version = "neoforge-21.1.1";
  s.versionJSON = loaderinst::ForgeStyleJSON(s.version, "1.21.1", "net.neoforged:neoforge:21.1.1:client");
  std::string jar = loaderinst::InstallerJar(s);
  serveInstaller("/bmcl/maven/net/neoforged/neoforge/21.1.1/neoforge-21.1.1-installer.jar", jar);
  auto got = loader::InstallNeoForge("/usr/bin/java", "1.21.1", "21.1.1");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, "neoforge-21.1.1");
  // The official address is asked three times before the mirror gets its turn. A change to the
  // number of attempts shows up here.
  EXPECT_EQ(up_.hits("/neo/releases/net/neoforged/neoforge/21.1.1/neoforge-21.1.1-installer.jar"), 3);
}

// NeoForge's 1.20.1 builds live under net/neoforged/forge (versions
// "1.20.1-47.1.x"), the later ones under net/neoforged/neoforge. Metadata in
// the shape maven.neoforged.net publishes (maven-metadata.xml of each artifact).
TEST_F(Installers, NeoForgeFor1201ComesFromTheFirstArtifactName) {
  up_.serve("/neo/releases/net/neoforged/neoforge/maven-metadata.xml",
            "<metadata><groupId>net.neoforged</groupId><artifactId>neoforge</artifactId><versioning><versions>"
            "<version>20.2.3-beta</version><version>20.4.237</version><version>21.1.77</version>"
            "</versions></versioning></metadata>");
  up_.serve("/neo/releases/net/neoforged/forge/maven-metadata.xml",
            "<metadata><groupId>net.neoforged</groupId><artifactId>forge</artifactId><versioning>"
            "<latest>1.20.1-47.1.106</latest><versions>"
            "<version>1.20.1-47.1.3</version><version>1.20.1-47.1.106</version><version>1.20.1-47.1.79</version>"
            "</versions></versioning></metadata>");
  // For 1.20.1 the entries keep their "1.20.1-" beginning, unlike Forge's list, because
  // InstallNeoForge takes the whole text back as the version. Game 1.20 maps to the prefix 20.0,
  // which no entry has, and the result is an empty list and not an error.
  struct Case {
    std::string game;
    std::vector<std::string> want;
  } cases[] = {{"1.20.1", {"1.20.1-47.1.106", "1.20.1-47.1.79", "1.20.1-47.1.3"}},
               {"1.20.4", {"20.4.237"}},
               {"1.21.1", {"21.1.77"}},
               {"1.20", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game);
    auto got = loader::NeoForgeVersions(c.game);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
  // Without the later artifact's list, the 1.20.1 builds are still offered.
  up_.remove("/neo/releases/net/neoforged/neoforge/maven-metadata.xml");
  auto alone = loader::NeoForgeVersions("1.20.1");
  ASSERT_TRUE(alone.ok()) << alone.error().text();
  EXPECT_EQ(alone->size(), 3u);

  // The installer of a 1.20.1 build, at its own coordinates; the folder it
  // writes is named the way that installer names it.
  loaderinst::InstallerSpec s;
  s.version = "1.20.1-forge-47.1.106";
  s.versionJSON = loaderinst::ForgeStyleJSON(s.version, "1.20.1", "net.neoforged:forge:1.20.1-47.1.106:universal");
  serveInstaller("/neo/releases/net/neoforged/forge/1.20.1-47.1.106/forge-1.20.1-47.1.106-installer.jar",
                 loaderinst::InstallerJar(s));
  auto made = loader::InstallNeoForge("/usr/bin/java", "1.20.1", "1.20.1-47.1.106");
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(*made, "1.20.1-forge-47.1.106");
  // The artifact name follows from the version's form. The later artifact's address is not tried
  // first, which would cost failed requests for each such build.
  EXPECT_EQ(up_.hits("/neo/releases/net/neoforged/neoforge/1.20.1-47.1.106/neoforge-1.20.1-47.1.106-installer.jar"), 0);
  EXPECT_TRUE(fs::exists(data_ / "cache/neoforge-1.20.1-47.1.106-installer.jar"))
      << "kept apart from Forge's installer of a like-numbered version";
}

// Running, not only not yet reaped: a zombie whose parent has gone may wait
// long for the system to reap it.
bool alive(int pid) {
  if (pid <= 0) return false;
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  // In /proc/<pid>/stat the process name stands in parentheses and may itself hold blanks or
  // parentheses, so the search runs from the end. In "1234 (sleep) S 1" the state letter is two
  // characters after the last ")". Z is a zombie and X is dead. A process that is gone leaves no
  // text to search, which counts as not alive.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// Waits for content and not just for the file, as the file exists for a moment before the id is
// written. The result is 0 when nothing arrives within 20 seconds, so callers must check for a
// positive id before using it.
pid_t readPid(const fs::path& p) {
  pid_t pid = 0;
  testsupport::WaitUntil([&] { return fs::exists(p) && !ReadAll(p).empty(); }, std::chrono::seconds(20));
  if (fs::exists(p)) pid = static_cast<pid_t>(std::atoll(ReadAll(p).c_str()));
  return pid;
}

// An installer that never ends is killed at the time limit together with
// the helper it started, and the next installer gets its turn.
TEST_F(Installers, HangingInstallerIsKilledWithItsHelpersAtTheLimit) {
  EXPECT_EQ(loader::InstallerTimeLimit(), std::chrono::minutes(15)) << "the product's figure";
  loaderinst::InstallerSpec s;
  s.version = "1.20.1-forge-47.2.0";
  s.versionJSON = loaderinst::ForgeStyleJSON(s.version, "1.20.1", "net.minecraftforge:forge:1.20.1-47.2.0:client");
  // Installer and helper would both last ten minutes on their own, far longer than the waits
  // below, so their early end can only be the loader's doing.
  s.hangMs = 600000;
  s.helperPid = (tmp_.path() / "helper.pid").string();
  serveInstaller(kForgeJarPath, loaderinst::InstallerJar(s));
  // The limit must leave Java enough time to start and write the helper's id, which happens before
  // the hang. With a much shorter one there would be no helper to check.
  loader::SetInstallerTimeLimitForTests(std::chrono::milliseconds(2500));
  auto t0 = std::chrono::steady_clock::now();
  auto hung = loader::InstallForge("/usr/bin/java", "1.20.1", "47.2.0");
  auto took = std::chrono::steady_clock::now() - t0;
  // Zero brings back the standard limit, as the last check on it shows. This stands before the
  // first ASSERT, because a failing ASSERT leaves the test at once and the short limit would stay
  // in force for later tests.
  loader::SetInstallerTimeLimitForTests(std::chrono::milliseconds(0));
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error().text(), "安装器运行超时，已强制结束");
  EXPECT_LT(took, std::chrono::seconds(15));
  pid_t helper = readPid(tmp_.path() / "helper.pid");
  ASSERT_GT(helper, 0);
  // The kill and the disappearance of the process are not one step, so the state is polled.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !alive(helper); }, std::chrono::seconds(5)))
      << "the installer's helper outlived it";
  EXPECT_EQ(loader::InstallerTimeLimit(), std::chrono::minutes(15));

  // The same address now serves an installer that ends normally. It succeeds only if the killed
  // run gave up its turn and its jar is not used again.
  serveInstaller(kForgeJarPath, forgeJar());
  auto next = loader::InstallForge("/usr/bin/java", "1.20.1", "47.2.0");
  ASSERT_TRUE(next.ok()) << next.error().text();
}

// A cancel reaches a running installer (killed with its helper at once) and
// one that waits for its turn behind it.
TEST_F(Installers, CancelStopsARunningInstallerAndOneWaitingItsTurn) {
  loaderinst::InstallerSpec s;
  s.version = "1.20.1-forge-47.2.0";
  s.versionJSON = loaderinst::ForgeStyleJSON(s.version, "1.20.1", "net.minecraftforge:forge:1.20.1-47.2.0:client");
  s.hangMs = 600000;
  s.helperPid = (tmp_.path() / "helper.pid").string();
  serveInstaller(kForgeJarPath, loaderinst::InstallerJar(s));
  // Written here and read by the installing threads, hence atomic. They are declared before the
  // futures, so they outlive the tasks that refer to them.
  std::atomic<bool> stopFirst{false}, stopSecond{false};
  // The first install gets its cancel as an argument and the second through the thread's task
  // hook, so both ways are covered.
  auto first = std::async(std::launch::async, [&] {
    return loader::InstallForge("/usr/bin/java", "1.20.1", "47.2.0", nullptr, [&] { return stopFirst.load(); });
  });
  // The helper's id proves that the first installer is running and holds the turn. Starting the
  // second one earlier could let it go first.
  pid_t helper = readPid(tmp_.path() / "helper.pid");
  ASSERT_GT(helper, 0) << "the installer did not start";
  // The second one waits for the installer queue, and can be cancelled there.
  std::atomic<int> activeSteps{0};
  auto second = std::async(std::launch::async, [&] {
    // The hook belongs to the calling thread, so it is set inside the task. It is cleared before
    // the task returns because its functions refer to local variables of this test.
    loader::SetThreadTaskCancel({[&] { return stopSecond.load(); }, [&](bool on) { activeSteps += on ? 1 : -1; }});
    auto r = loader::InstallForge("/usr/bin/java", "1.20.1", "47.2.0");
    loader::SetThreadTaskCancel({});
    return r;
  });
  // The counter goes up when a step that can be cancelled begins and down when it ends. Reaching 1
  // means the second install is waiting with its cancel on offer; the later check for 0 shows that
  // the offer was withdrawn.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return activeSteps.load() == 1; }, std::chrono::seconds(20)))
      << "the waiting install did not offer its cancel";
  stopSecond = true;
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto r2 = second.get();
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().text(), "已取消");
  EXPECT_EQ(activeSteps.load(), 0);
  // Checked before stopFirst is set, as the helper is meant to die after that.
  EXPECT_TRUE(alive(helper)) << "the running one is untouched by the other's cancel";

  auto t0 = std::chrono::steady_clock::now();
  stopFirst = true;
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  auto r1 = first.get();
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().text(), "已取消");
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !alive(helper); }, std::chrono::seconds(5)));
}

TEST_F(Installers, InstallerDownloadIsVerified) {
  std::string jar = forgeJar();
  // A download counts only when its bytes match a published checksum. A wrong sum at the official
  // address leads on to the mirror, while a missing sum is a failure and not a pass. The last row
  // pairs the real jar with the valid digest of other bytes.
  struct Case {
    const char* name;
    std::string officialBody, officialSum;  // "" sum: none published
    std::string mirrorBody, mirrorSum;
    bool wantOK;
    const char* wantInError;
  } cases[] = {
      {"error pages from both", std::string(9000, 'x'), "", std::string(9000, 'x'), "", false, "下载 Forge 安装器失败: "},
      {"wrong checksum, then a good mirror", jar, std::string(40, '0'), jar, "auto", true, ""},
      {"no checksum anywhere", jar, "", jar, "", false, ".sha1"},
      {"tampered on both", jar, std::string(40, '0'), jar, Sha1("other"), false, "SHA-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty sum serves nothing but does not withdraw an earlier one, so the checksums of the
    // previous row must be removed by hand.
    for (const char* p : {kForgeJarPath, kForgeMirrorJarPath}) {
      up_.remove(p);
      up_.remove(std::string(p) + ".sha1");
    }
    // The second row succeeds and leaves this folder behind. The rows after it take its absence as
    // proof that no installer ran.
    fs::remove_all(dir("1.20.1-forge-47.2.0"));
    serveInstaller(kForgeJarPath, c.officialBody, c.officialSum);
    serveInstaller(kForgeMirrorJarPath, c.mirrorBody, c.mirrorSum);
    auto got = loader::InstallForge("/usr/bin/java", "1.20.1", "47.2.0");
    if (c.wantOK) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, "1.20.1-forge-47.2.0");
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().text().find(c.wantInError), std::string::npos) << got.error().text();
      // Nothing unverified was run.
      EXPECT_FALSE(fs::exists(dir("1.20.1-forge-47.2.0")));
    }
  }
}

TEST_F(Installers, FailingInstallerReportsTheEndOfItsOutput) {
  // The 200 lines come to 3690 bytes, well above the 800 that are reported, so the output has to
  // be cut. The fake prints its reason last, just before it exits with 3.
  serveInstaller(kForgeJarPath, forgeJar(3, 200));
  auto got = loader::InstallForge("/usr/bin/java", "1.20.1", "47.2.0");
  ASSERT_FALSE(got.ok());
  const std::string& text = got.error().text();
  const std::string head = "安装器执行失败: exit status 3\n";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  std::string tail = text.substr(head.size());
  // Exactly 800 bytes are kept, counted from the end. The reason of the failure is therefore in
  // the message and the first lines are not.
  EXPECT_EQ(tail.size(), 800u);
  EXPECT_NE(tail.find("failing on purpose"), std::string::npos);
  EXPECT_EQ(tail.find("installer line 0\n"), std::string::npos);
}

TEST_F(Installers, InstallerErrors) {
  // No Java: nothing is downloaded.
  serveInstaller(kForgeJarPath, forgeJar());
  // The missing Java is noticed before the download, so the count of requests stays at zero even
  // though a good installer is on offer.
  auto noJava = loader::InstallForge("", "1.20.1", "47.2.0");
  ASSERT_FALSE(noJava.ok());
  EXPECT_EQ(noJava.error().text(), "需要 Java 才能运行安装器");
  EXPECT_EQ(up_.totalHits(), 0);

  // An installer that writes nothing new.
  loaderinst::InstallerSpec s;
  s.version = "1.20.1-forge-47.2.0";
  // The installer writes the same two bytes the file already holds, so neither a new name nor
  // changed content points to this folder.
  s.versionJSON = "{}";
  WriteAll(json("1.20.1-forge-47.2.0"), "{}");
  // Without the record this folder could be taken for a leftover, which the loader may return as
  // its result. With it, returning the folder would hand an existing instance to a new creation.
  inst::Meta m;
  m.id = "1.20.1-forge-47.2.0";  // the folder it rewrites belongs to an instance
  ASSERT_TRUE(inst::Save(m).ok());
  serveInstaller(kForgeJarPath, loaderinst::InstallerJar(s));
  auto none = loader::InstallForge("/usr/bin/java", "1.20.1", "47.2.0");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "安装器已运行，但没有找到生成的版本目录，请查看日志：" +
                                     (data_ / "cache/forge-1.20.1-47.2.0-installer.jar").string());
}

// ---------------------------------------------------------------------------
// Renaming

TEST_F(Installers, RenameMovesFolderDescriptionAndJar) {
  WriteAll(json("1.20.1-forge-47.2.0"), loaderinst::ForgeStyleJSON("1.20.1-forge-47.2.0", "1.20.1", "a:b:1"));
  WriteAll(dir("1.20.1-forge-47.2.0") / "1.20.1-forge-47.2.0.jar", "jar");
  // An empty folder is enough for a clash; the target needs no description.
  fs::create_directories(dir("Taken"));

  auto clash = loader::RenameVersion("1.20.1-forge-47.2.0", "Taken");
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().text(), "目标实例目录已存在: Taken");
  // A refused rename leaves the source where it was, so the caller can try again under another
  // name.
  EXPECT_TRUE(fs::exists(json("1.20.1-forge-47.2.0")));

  // The folder, the description and the jar all take the new name, and the id inside the
  // description follows. inheritsFrom stays at 1.20.1, since it names the parent's folder and not
  // this one.
  ASSERT_TRUE(loader::RenameVersion("1.20.1-forge-47.2.0", "Pack").ok());
  EXPECT_FALSE(fs::exists(dir("1.20.1-forge-47.2.0")));
  auto d = util::json::parse(ReadAll(json("Pack")));
  EXPECT_EQ(d["id"], "Pack");
  EXPECT_EQ(d["inheritsFrom"], "1.20.1");
  // A description left under the old name would break the rule that folder and file share one
  // name.
  EXPECT_FALSE(fs::exists(dir("Pack") / "1.20.1-forge-47.2.0.json"));
  EXPECT_EQ(ReadAll(dir("Pack") / "Pack.jar"), "jar");
}

}  // namespace
