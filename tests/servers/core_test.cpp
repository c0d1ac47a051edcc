// The server-core catalogue against a mock upstream: the mirror's version
// lists and their cache, the core behind "auto", the order and content of
// the candidate jar links, and the jar's file name.
#include "common.h"
#include "netx/upstream.h"

namespace srvtest {
namespace {

// Feeds the server-core catalogue canned replies from the mock upstream and compares the versions,
// links and errors it returns, and often the requests it sent. Version lists come from the mirror
// and are cached; PickCore chooses a core from them. Download links come from the mirror or from a
// core's official service, and DownloadURL puts the two in the order the source asks for. The
// cache and its clock outlive a single test, so the fixture resets both before and after each one;
// otherwise one test's list would answer another's request.
class CoreTest : public ServersTest {};

TEST_F(CoreTest, MirrorListIsSortedNewestFirstWithUnnumberedLast) {
  // Versions compare by number, so 1.21.10 comes before 1.21.9, which text order would reverse.
  // The snapshots have key 0 and go last.
  mirrorList("vanilla", {"1.8.9", "1.21", "24w14a", "1.21.10", "1.21.9", "23w01a"});
  auto m = server::Mirror("vanilla");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->description, "vanilla core");
  EXPECT_EQ(m->versions, (std::vector<std::string>{"1.21.10", "1.21.9", "1.21", "1.8.9", "24w14a", "23w01a"}));
}

TEST_F(CoreTest, VersionKeys) {
  // The key is major * 1000000 + minor * 1000 + patch: 1.21.10 gives 1000000 + 21000 + 10 =
  // 1021010. A missing patch counts as 0 and a suffix such as "-rc1" is ignored, so a candidate
  // ties with its release. Without a minor number the key is 0.
  struct Case {
    std::string v;
    double key;
  } cases[] = {{"1.21.10", 1021010}, {"1.21.9", 1021009}, {"1.21", 1021000}, {"1.21.0", 1021000},
               {"26.1", 26001000},   {"1.21.4-rc1", 1021004}, {"24w14a", 0}, {"1", 0},
               {"1.", 0},            {"1.21.", 1021000}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(server::mcVerKey(c.v), c.key) << c.v;
}

TEST_F(CoreTest, MirrorCacheHoldsTenMinutesAndIsNotUsedOnceStale) {
  auto now = std::chrono::steady_clock::now();
  // The lambda holds a reference to now, so adding to now moves the catalogue's clock without
  // sleeping. It must not be called once this test's locals are gone; TearDown puts nullptr in its
  // place.
  server::SetMirrorClockForTests([&now] { return now; });
  mirrorList("paper", {"1.21.4"});
  EXPECT_EQ(server::Versions("paper"), std::vector<std::string>{"1.21.4"});
  now += std::chrono::seconds(599);
  EXPECT_EQ(server::Versions("paper"), std::vector<std::string>{"1.21.4"});
  // At 599 seconds the second call is still answered from the cache.
  EXPECT_EQ(up.count("/msl/v4/mirrors/paper"), 1u);

  // This makes 600 seconds exactly, at which the entry already counts as stale.
  now += std::chrono::seconds(1);
  up.on("/msl/v4/mirrors/paper", Reply{500, "down"});
  EXPECT_TRUE(server::Versions("paper").empty()) << "a stale entry must not stand in for a failed request";
  // Only a rise is checked, so a failed request is free to be repeated.
  EXPECT_GT(up.count("/msl/v4/mirrors/paper"), 1u);
}

TEST_F(CoreTest, EmptyOrBrokenListsAreErrorsAndNotCached) {
  up.on("/msl/v4/mirrors/fabric", J({{"code", 200}, {"data", {{"versions", json::array()}}}}));
  auto m = server::Mirror("fabric");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "fabric 没有版本数据");
  // The versions are a text instead of an array, which is an error as well.
  up.on("/msl/v4/mirrors/fabric", J({{"code", 200}, {"data", {{"versions", "1.21.4"}}}}));
  EXPECT_FALSE(server::Mirror("fabric"));
  // The clock has not moved, so a remembered failure would hide this good list. A mirror that
  // gives no answer is treated otherwise, as the next test shows.
  mirrorList("fabric", {"1.21.4"});
  EXPECT_TRUE(server::Mirror("fabric"));
}

// A mirror that hangs costs the wait of one list, not one per core: the
// lists asked right after it fail with its error at once, "auto" names the
// mirror instead of the version, and the mirror is asked again later.
TEST_F(CoreTest, AHungMirrorIsWaitedForOnceForAllItsLists) {
  nettest::Silent dead;
  auto now = std::chrono::steady_clock::now();
  server::SetMirrorClockForTests([&now] { return now; });
  netx::Tuning quick;
  quick.hung = 3s;  // the wait itself is the network rule's, tested with it
  // Replaces the fixture's redirect: the mirror now leads to the silent server, and the shorter
  // limit applies.
  redirect.emplace(tmp.path(), json{{std::string(netx::ep::ServerCoreMirror), dead.url("")}}, quick);

  auto first = server::Mirror("paper");
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().text().find("没有任何回应"), std::string::npos) << first.error().text();
  // These cores were not asked for before, so their lists fail because of the mirror's silence and
  // not because of a cached list of their own.
  for (const char* core : {"vanilla", "fabric", "purpur", "spigot"}) EXPECT_TRUE(server::Versions(core).empty()) << core;
  auto picked = server::PickCore("1.21.4");
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().text(), "读取服务端核心列表失败: " + first.error().text());
  // One connection covers the first list, the four after it and PickCore.
  EXPECT_EQ(dead.connections(), 1u);

  // By 31 seconds on the test clock the remembered failure has lapsed, so the next list opens a
  // second connection.
  now += 31s;
  EXPECT_FALSE(server::Mirror("vanilla"));
  EXPECT_EQ(dead.connections(), 2u);
}

TEST_F(CoreTest, AutoListsAreTheVanillaList) {
  // Only vanilla has a list here, so "auto" must have been answered from it, sorted like any
  // other.
  mirrorList("vanilla", {"1.20.1", "1.21.4"});
  EXPECT_EQ(server::Versions("auto"), (std::vector<std::string>{"1.21.4", "1.20.1"}));
}

TEST_F(CoreTest, PickCorePrefersPaperThenVanillaThenFabric) {
  mirrorList("paper", {"1.21.4"});
  mirrorList("vanilla", {"1.21.4", "1.21.5"});
  mirrorList("fabric", {"1.21.4", "1.21.5", "1.14"});
  // All three cores have 1.21.4, so paper wins; paper lacks 1.21.5, so vanilla is next; 1.14 is
  // left to fabric.
  struct Case {
    std::string version, want;
  } cases[] = {{"1.21.4", "paper"}, {"1.21.5", "vanilla"}, {"1.14", "fabric"}};
  for (const auto& c : cases) {
    auto p = server::PickCore(c.version);
    ASSERT_TRUE(p) << c.version;
    EXPECT_EQ(*p, c.want) << c.version;
  }
  // The lists were read without trouble here, so the error speaks of the version, not of the
  // mirror.
  auto none = server::PickCore("1.2.5");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "没有找到支持 1.2.5 的服务端核心，请换一个版本");
}

TEST_F(CoreTest, CandidateOrderFollowsTheSource) {
  std::string mslSpigot = mirrorJar("spigot", "1.21.4", "spigot-1.21.4.jar", "s");
  std::string mslPurpur = mirrorJar("purpur", "1.21.4", "purpur.jar", "p");
  // Links are returned with the public address; the redirect to the mock applies when a request is
  // made.
  const std::string purpur = "https://api.purpurmc.org/v2/purpur/1.21.4/latest/download";
  // "official" puts the core's own link first with the mirror as fallback. Any other source, even
  // an empty or unknown one, puts the mirror first. Spigot has no official link, so "official"
  // still leaves it with the mirror's.
  struct Case {
    std::string core, source;
    std::vector<std::string> want;
  } cases[] = {
      {"spigot", "official", {mslSpigot}},
      {"purpur", "official", {purpur, mslPurpur}},
      {"purpur", "mslmc", {mslPurpur, purpur}},
      {"purpur", "", {mslPurpur, purpur}},
      {"purpur", "anything", {mslPurpur, purpur}},
  };
  for (const auto& c : cases) {
    auto links = server::DownloadURL(c.core, "1.21.4", c.source);
    ASSERT_TRUE(links) << c.core << "/" << c.source << ": " << links.error().text();
    EXPECT_EQ(*links, c.want) << c.core << "/" << c.source;
  }
  EXPECT_EQ(up.count("/purpur/v2/purpur/1.21.4/latest/download"), 0u) << "the Purpur link is formed, not asked";

  // No mirror reply is set up for Spigot 1.8, so neither road yields a link.
  auto none = server::DownloadURL("spigot", "1.8", "official");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "拿不到 Spigot 1.8 的下载地址（核心可能不支持该版本）");
}

TEST_F(CoreTest, PaperTakesTheNewestBuildWithItsChecksum) {
  // The checksum is built from the id, so "ab232" shows which build it was taken from.
  auto build = [](int id, const std::string& file) {
    return json{{"id", id},
                {"channel", id == 232 ? "ALPHA" : "STABLE"},
                {"downloads",
                 {{"server:default",
                   {{"name", file}, {"url", "https://fill-data.papermc.io/" + file}, {"checksums", {{"sha256", "ab" + std::to_string(id)}}}}}}}};
  };
  up.on("/paper/v3/projects/paper/versions/1.21.4/builds",
        J(json::array({build(120, "paper-120.jar"), build(232, "paper-232.jar"), build(7, "paper-7.jar")})));
  // Build 232 is neither first nor last in the list and is marked ALPHA; the highest id wins
  // whatever its place or channel.
  auto l = server::officialURL("paper", "1.21.4");
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ(l->url, "https://fill-data.papermc.io/paper-232.jar");
  EXPECT_EQ(l->expect.sha256, "ab232");

  // Without "server:default" another entry with a link serves.
  up.on("/paper/v3/projects/paper/versions/1.20.1/builds",
        J(json::array({{{"id", 1}, {"downloads", {{"server:default", {{"url", ""}}}, {"mojmap", {{"url", "https://x/m.jar"}}}}}}})));
  l = server::officialURL("paper", "1.20.1");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->url, "https://x/m.jar");

  // A version without builds and a build without files are told apart by their messages.
  struct Fail {
    json builds;
    std::string want;
  } fails[] = {{json::array(), "Paper 没有 1.19 的构建"},
               {json::array({{{"id", 3}, {"downloads", json::object()}}}), "Paper 构建里没有服务端文件"}};
  for (const auto& f : fails) {
    up.on("/paper/v3/projects/paper/versions/1.19/builds", J(f.builds));
    auto e = server::officialURL("paper", "1.19");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), f.want);
  }
}

TEST_F(CoreTest, FabricLinkUsesFirstLoaderAndFallsBackToKnownInstaller) {
  // The first loader in the list is taken even though it is marked as not stable.
  up.on("/fabric/v2/versions/loader/1.21.4",
        J(json::array({{{"loader", {{"version", "0.16.10"}, {"stable", false}}}}, {{"loader", {{"version", "0.16.9"}}}}})));
  up.on("/fabric/v2/versions/installer", J(json::array({{{"version", "1.0.3"}, {"stable", true}}})));
  auto l = server::officialURL("fabric", "1.21.4");
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ(l->url, "https://meta.fabricmc.net/v2/versions/loader/1.21.4/0.16.10/1.0.3/server/jar");

  // When the installer list fails, version 1.0.1 is used and the link is still formed.
  up.on("/fabric/v2/versions/installer", Reply{503, "no"});
  l = server::officialURL("fabric", "1.21.4");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->url, "https://meta.fabricmc.net/v2/versions/loader/1.21.4/0.16.10/1.0.1/server/jar");

  // There is no such fallback for the loader: an empty list is an error.
  up.on("/fabric/v2/versions/loader/1.2", J(json::array()));
  auto e = server::officialURL("fabric", "1.2");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "Fabric 没有 1.2 的加载器");
}

TEST_F(CoreTest, VanillaLinkComesFromTheVersionDescriptionWithItsSha1) {
  // The link takes two requests: the manifest gives the address of the version's description, and
  // that holds the server file with its SHA-1.
  json manifest = {{"latest", {{"release", "1.21.4"}, {"snapshot", "1.21.4"}}},
                   {"versions",
                    json::array({{{"id", "1.21.4"}, {"type", "release"}, {"url", "https://piston-meta.mojang.com/v1/packages/aa/1.21.4.json"}},
                                 {{"id", "1.0"}, {"type", "release"}, {"url", "https://piston-meta.mojang.com/v1/packages/bb/1.0.json"}}})}};
  up.on("/meta/mc/game/version_manifest_v2.json", J(manifest));
  up.on("/meta/v1/packages/aa/1.21.4.json",
        J({{"id", "1.21.4"},
           {"downloads",
            {{"client", {{"url", "https://piston-data.mojang.com/c.jar"}}},
             {"server", {{"url", "https://piston-data.mojang.com/v1/objects/ff/server.jar"}, {"sha1", "ff00"}}}}}}));
  // This description offers a client but no server file.
  up.on("/meta/v1/packages/bb/1.0.json", J({{"id", "1.0"}, {"downloads", {{"client", {{"url", "https://x/c.jar"}}}}}}));
  auto l = server::officialURL("vanilla", "1.21.4");
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ(l->url, "https://piston-data.mojang.com/v1/objects/ff/server.jar");
  EXPECT_EQ(l->expect.sha1, "ff00");

  auto noServer = server::officialURL("vanilla", "1.0");
  ASSERT_FALSE(noServer);
  EXPECT_EQ(noServer.error().text(), "原版 1.0 没有官方服务端文件");
  // A version missing from the manifest has its own message, unlike one that is listed but has no
  // server file.
  auto missing = server::officialURL("vanilla", "9.9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "原版没有版本 9.9");
  // This refusal is why Spigot's candidates come from the mirror alone, even when "official" is
  // asked for.
  auto spigot = server::officialURL("spigot", "1.21.4");
  ASSERT_FALSE(spigot);
  EXPECT_EQ(spigot.error().text(), "Spigot 没有官方直链");
}

// Every candidate is checked as a jar, and against the size its source
// names when the name is a positive whole number; a size of another type
// costs the candidate nothing.
TEST_F(CoreTest, CandidatesCarryTheJarFormAndTheSizeTheirSourceNames) {
  using Form = netx::Expect::Form;
  struct Case {
    const char* name;
    json size;  // the mirror's data.size; null: none
    int64_t want;
  } cases[] = {
      {"a size", 123456, 123456}, {"none", nullptr, 0},  {"a text", "123456", 0},
      {"a negative", -5, 0},      {"a fraction", 1.5, 0}, {"an object", json::object(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json link = {{"url", "https://x/spigot.jar"}};
    if (!c.size.is_null()) link["size"] = c.size;
    up.on("/msl/v4/download/server/spigot/1.21.4", J({{"code", 200}, {"data", link}}));
    auto l = server::mslmcURL("spigot", "1.21.4");
    // A size of the wrong kind, such as "123456" or 1.5, must not cost the link; it is only read
    // as 0.
    ASSERT_TRUE(l) << l.error().text();
    EXPECT_EQ(l->expect.size, c.want);
    EXPECT_EQ(l->expect.form, Form::Zip);
  }

  paperBuild("1.21.4", 9, Jar("paper"));
  auto paper = server::officialURL("paper", "1.21.4");
  ASSERT_TRUE(paper) << paper.error().text();
  // Jar keeps what it has made, so this second call returns the same bytes that paperBuild
  // measured.
  EXPECT_EQ(paper->expect.size, static_cast<int64_t>(Jar("paper").size()));
  EXPECT_EQ(paper->expect.form, Form::Zip);
  auto purpur = server::officialURL("purpur", "1.21.4");
  ASSERT_TRUE(purpur);
  EXPECT_EQ(purpur->expect.form, Form::Zip);
  // Purpur's link is formed without asking, so there is no size or checksum to expect. The form is
  // set all the same, and empty() does not count it.
  EXPECT_TRUE(purpur->expect.empty());
}

TEST_F(CoreTest, MirrorLinkErrors) {
  // The HTTP status is 200; the refusal lies in the body's code and its empty url.
  up.on("/msl/v4/download/server/paper/1.21.4", J({{"code", 404}, {"data", {{"url", ""}}}}));
  auto e = server::mslmcURL("paper", "1.21.4");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "第三方源没有 paper 1.21.4");
}

// Cores outside the table never reach an address, whichever road asks, and
// a game version is one escaped segment: it can add neither a query, nor a
// fragment, nor a climb out of the path on the far side.
TEST_F(CoreTest, CoresOutsideTheTableAndOddVersionsNeverShapeAnAddress) {
  // "Paper" is refused like an unknown name, so core names are matched with regard to case.
  for (const char* core : {"leaves", "Paper", "", "paper/../x"}) {
    SCOPED_TRACE(core);
    const std::string want = std::string("不支持的服务端核心: ") + core;
    auto links = server::DownloadLinks(core, "1.21.4", "");
    ASSERT_FALSE(links);
    EXPECT_EQ(links.error().text(), want);
    ASSERT_FALSE(server::Mirror(core));
    EXPECT_EQ(server::Mirror(core).error().text(), want);
    EXPECT_EQ(server::mslmcURL(core, "1.21.4").error().text(), want);
    EXPECT_EQ(server::officialURL(core, "1.21.4").error().text(), want);
    EXPECT_TRUE(server::Versions(core).empty());
  }
  // Not one of the calls above sent a request: the core is checked before an address is formed.
  EXPECT_EQ(up.total(), 0u);

  // The percent sign is escaped too: "%2e%2e" becomes "%252e%252e", which decodes on the far side
  // to the text "%2e%2e" and not to "..".
  struct Case {
    std::string version, segment;
  } cases[] = {{"1.21.4?x=1", "1.21.4%3Fx%3D1"}, {"#", "%23"}, {"%2e%2e", "%252e%252e"}, {"1.21 4", "1.21%204"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Forgets the requests seen so far, so the loops below judge this version's alone.
    up.clear();
    // The mirror knows no such version; Purpur's link is formed without a request.
    auto links = server::DownloadLinks("purpur", c.version, "");
    ASSERT_TRUE(links) << links.error().text();
    ASSERT_FALSE(up.all().empty());
    // The check covers each request, so a repeated one must be escaped the same way.
    for (const auto& seen : up.all()) EXPECT_EQ(seen.target, "/msl/v4/download/server/purpur/" + c.segment);
    // The mirror yields nothing, so Purpur's own link is left as the one candidate.
    ASSERT_EQ(links->size(), 1u);
    EXPECT_EQ(links->front().url, std::string(netx::ep::PurpurAPI) + "/v2/purpur/" + c.segment + "/latest/download");
    // The result does not matter here, only the address that was asked for.
    up.clear();
    (void)server::officialURL("paper", c.version);
    ASSERT_FALSE(up.all().empty());
    for (const auto& seen : up.all()) EXPECT_EQ(seen.target, "/paper/v3/projects/paper/versions/" + c.segment + "/builds");
  }
  // These are refused outright before any request, while characters such as "?" and "#" above are
  // escaped and sent.
  for (const char* bad : {"..", ".", "1.21/4", "a\\b", "1:2", "a\nb"}) {
    SCOPED_TRACE(bad);
    up.clear();
    EXPECT_EQ(server::DownloadLinks("paper", bad, "").error().text(), std::string("游戏版本不合法: ") + bad);
    EXPECT_EQ(up.total(), 0u);
  }
}

TEST(JarName, FromTheFirstLink) {
  // The last part of the path, without the query, is used when it ends in .jar in any case.
  // Otherwise, or when it holds a backslash or a colon, the name is built as core-version.jar. In
  // a built name "?" and "=" become "_", so 1.21.4?x=1 gives 1.21.4_x_1.
  struct Case {
    std::string core, version, link, want;
  } cases[] = {
      {"paper", "1.21.4", "https://x/v3/paper-1.21.4-232.jar?x=1", "paper-1.21.4-232.jar"},
      {"vanilla", "1.21.4", "https://x/objects/ab/Server.JAR", "Server.JAR"},
      {"fabric", "1.21.4", "https://x/v2/versions/loader/1.21.4/0.16/1.0.1/server/jar", "fabric-1.21.4.jar"},
      {"purpur", "1.21.4", "https://x/v2/purpur/1.21.4/latest/download", "purpur-1.21.4.jar"},
      {"paper", "1.21.4", "https://x/a\\b.jar", "paper-1.21.4.jar"},
      {"paper", "1.21.4", "https://x/c:b.jar", "paper-1.21.4.jar"},
      // A version with characters no file name on Windows may hold.
      {"purpur", "1.21.4?x=1", "https://x/v2/purpur/1.21.4%3Fx%3D1/latest/download", "purpur-1.21.4_x_1.jar"},
  };
  for (const auto& c : cases) EXPECT_EQ(server::JarName(c.core, c.version, c.link), c.want) << c.link;
}

}  // namespace
}  // namespace srvtest
