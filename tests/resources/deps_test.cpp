// The dependency check: which needs a version lists, the version each one
// resolves to, whether the instance already holds it, and the filters the
// check runs with.
#include "resources/fixture.h"

namespace restest {
namespace {

using Deps = ResTest;

std::vector<std::string> projectIDs(const json& items) {
  std::vector<std::string> out;
  for (auto& i : items) out.push_back(i["projectID"]);
  return out;
}

void holdFile(const std::string& id, const std::string& name) {
  testsupport::WriteAll(fs::path(inst::Dir(id)) / "mods" / name, "jar");
}

TEST_F(Deps, ResolvesEachRequiredDependencyOnce) {
  makeInstance("fab", "1.20.1", "fabric");
  holdFile("fab", "lithium-fabric-mc1.20.1-0.11.1.jar.disabled");    // holds the slug
  holdFile("fab", "YetAnotherConfigLib-3.2.1+1.20.1-FABRIC.JAR");    // the file itself, other case
  start();
  auto a = get("/api/resources/deps", {{"project", "YL57xq9U"}, {"version", " s5eFLITc "}, {"instance", "fab"}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["ok"], true);
  EXPECT_EQ(a.body["gameVer"], "1.20.1");
  EXPECT_EQ(a.body["loader"], "fabric");
  EXPECT_EQ(a.body["version"], "1.6.11+1.20.1");
  EXPECT_EQ(a.body["versionID"], "s5eFLITc");
  EXPECT_EQ(a.body["instance"], "fab");

  struct Row {
    const char* projectID;
    const char* slug;
    const char* title;
    const char* versionID;
    const char* version;
    const char* fileName;
    const char* note;
    bool installed;
    const char* err;  // "" : the key is absent
  } rows[] = {
      {"AANobbMI", "sodium", "Sodium", "OihdIimA", "mc1.20.1-0.5.3", "sodium-fabric-mc1.20.1-0.5.3.jar", "指定版本", false, ""},
      {"P7dR8mSH", "fabric-api", "Fabric API", "tFw0iWAk", "0.92.2+1.20.1", "fabric-api-0.92.2+1.20.1.jar", "", false, ""},
      // Its pinned version does not exist: the fitting one, without a note.
      {"gvQqBUqZ", "lithium", "Lithium", "ZouiUX7t", "mc1.20.1-0.11.2", "lithium-fabric-mc1.20.1-0.11.2.jar", "", true, ""},
      {"1eAoo2KR", "yacl", "YetAnotherConfigLib", "ho6IBR6E", "3.2.1+1.20.1-fabric",
       "YetAnotherConfigLib-3.2.1+1.20.1-fabric.jar", "", true, ""},
      {"mOgUt4GM", "modmenu", "Mod Menu", "lHqNCj8y", "9.2.0", "modmenu-9.2.0.jar",
       "该依赖没有 1.20.1 的版本，显示最新版", false, ""},
      {"9s6osm5g", "cloth-config", "Cloth Config API", "", "", "", "", false, "找不到可安装的版本"},
  };
  const auto& items = a.body["items"];
  ASSERT_EQ(items.size(), std::size(rows)) << items.dump();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    const auto& it = items[i];
    SCOPED_TRACE(r.projectID);
    EXPECT_EQ(it["projectID"], r.projectID);
    EXPECT_EQ(it["slug"], r.slug);
    EXPECT_EQ(it["title"], r.title);
    EXPECT_EQ(it["icon"], std::string("https://cdn.modrinth.com/data/") + r.projectID + "/icon.png");
    EXPECT_EQ(it["versionID"], r.versionID);
    EXPECT_EQ(it["version"], r.version);
    EXPECT_EQ(it["fileName"], r.fileName);
    EXPECT_EQ(it["fileSize"], *r.fileName ? fileBytes(r.fileName).size() : 0u);
    EXPECT_EQ(it["note"], r.note);
    EXPECT_EQ(it["installed"], r.installed);
    if (*r.err) EXPECT_EQ(it["err"], r.err);
    else EXPECT_FALSE(it.contains("err"));
  }
  EXPECT_EQ(items[0]["loaders"], json({"fabric", "quilt"}));
}

// Files are known by their content: Modrinth's version-file lookup names
// each file's project whatever the file is called; only files it does not
// know are compared by name.
TEST_F(Deps, InstalledFilesAreKnownByTheirHash) {
  // YACL 3.2.2 is the newest that fits; the instance holds 3.2.1, whose file
  // name does not carry the slug "yacl".
  json yacl = fake.version("ho6IBR6E");
  yacl["id"] = "yaclNew1";
  yacl["version_number"] = "3.2.2+1.20.1-fabric";
  yacl["date_published"] = "2024-01-20T09:10:00.000000Z";
  yacl["files"][0]["filename"] = "YetAnotherConfigLib-3.2.2+1.20.1-fabric.jar";
  fake.addVersion(yacl);
  json base = fake.version("kH1sdCgW");
  base["id"] = "CfgDeps1";
  base["date_published"] = "2030-01-01T00:00:00.000000Z";
  auto dep = [](json project, json version) {
    return json{{"version_id", version}, {"project_id", project}, {"file_name", nullptr},
                {"dependency_type", "required"}};
  };
  base["dependencies"] = json::array({dep("1eAoo2KR", nullptr), dep("gvQqBUqZ", nullptr), dep("P7dR8mSH", nullptr)});
  fake.addVersion(base);
  // Only a version named: the version's project, with that version.
  base["id"] = "PinDeps1";
  base["dependencies"] = json::array({dep(nullptr, "ho6IBR6E"), dep("AANobbMI", nullptr), dep(nullptr, "OihdIimA"),
                                      dep(nullptr, "zzGone00"), dep(nullptr, "kH1sdCgW")});
  fake.addVersion(base);

  makeInstance("fab", "1.20.1", "fabric");
  auto hold = [](const std::string& name, const std::string& bytes) {
    testsupport::WriteAll(fs::path(inst::Dir("fab")) / "mods" / name, bytes);
  };
  hold("YetAnotherConfigLib-3.2.1+1.20.1-fabric.jar", fileBytes("YetAnotherConfigLib-3.2.1+1.20.1-fabric.jar"));
  // Iris's own jar under a name that holds Lithium's slug: Modrinth knows it
  // as Iris, so it says nothing about Lithium.
  hold("lithium-patch.jar", fileBytes("iris-mc1.20.1-1.6.4.jar"));
  // A build Modrinth does not know: its name is all there is to go by.
  hold("fabric-api-local-build.jar.disabled", "jar");
  start();

  struct Row {
    const char* projectID;
    const char* versionID;
    const char* note;
    bool installed;
    const char* err;
  };
  struct Case {
    const char* base;
    std::vector<Row> rows;
  } cases[] = {
      {"CfgDeps1",
       {{"1eAoo2KR", "yaclNew1", "", true, ""},
        {"gvQqBUqZ", "ZouiUX7t", "", false, ""},
        {"P7dR8mSH", "tFw0iWAk", "", true, ""}}},
      // Sodium's pinned version gives no second row; a version Modrinth no
      // longer has is a row with its error; a version of the checked project
      // is no dependency.
      {"PinDeps1",
       {{"1eAoo2KR", "ho6IBR6E", "指定版本", true, ""},
        {"AANobbMI", "b4hTi3mo", "", false, ""},
        {"", "zzGone00", "", false, "找不到可安装的版本"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    fake.forget();
    auto a = get("/api/resources/deps", {{"project", "YL57xq9U"}, {"version", c.base}, {"instance", "fab"}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    const auto& items = a.body["items"];
    ASSERT_EQ(items.size(), c.rows.size()) << items.dump();
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const auto& r = c.rows[i];
      SCOPED_TRACE(r.versionID);
      EXPECT_EQ(items[i]["projectID"], r.projectID);
      EXPECT_EQ(items[i]["versionID"], r.versionID);
      EXPECT_EQ(items[i]["note"], r.note);
      EXPECT_EQ(items[i]["installed"], r.installed);
      if (*r.err) EXPECT_EQ(items[i]["err"], r.err);
      else EXPECT_FALSE(items[i].contains("err"));
    }
    // One lookup for all the instance's files, on the mirror.
    auto asked = fake.seen("/mirror/modrinth/v2/version_files");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(json::parse(asked[0].body)["hashes"].size(), 3u);
    EXPECT_EQ(json::parse(asked[0].body)["algorithm"], "sha1");
  }
  EXPECT_EQ(get("/api/resources/deps", {{"project", "YL57xq9U"}, {"version", "PinDeps1"}, {"instance", "fab"}})
                .body["items"][0]["title"],
            "YetAnotherConfigLib");
}

// A dependency Modrinth no longer has is answered by its 404s at once, with
// the shipped pauses between attempts.
TEST_F(Deps, AVanishedDependencyCostsNoRetries) {
  json base = fake.version("kH1sdCgW");
  base["id"] = "GoneDeps";
  base["date_published"] = "2030-01-01T00:00:00.000000Z";
  base["dependencies"] = json::array(
      {{{"version_id", "zzGone01"}, {"project_id", "GoneProj"}, {"file_name", nullptr}, {"dependency_type", "required"}}});
  fake.addVersion(base);
  makeInstance("fab", "1.20.1", "fabric");
  netx::SetTuning(netx::Tuning{});
  start();
  auto t0 = std::chrono::steady_clock::now();
  auto a = get("/api/resources/deps", {{"project", "YL57xq9U"}, {"version", "GoneDeps"}, {"instance", "fab"}});
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(a.status, 200) << a.body.dump();
  ASSERT_EQ(a.body["items"].size(), 1u);
  EXPECT_EQ(a.body["items"][0]["err"], "找不到可安装的版本");
  // Once it took seconds: three attempts with pauses, on both services.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  for (const char* path : {"/v2/project/GoneProj", "/v2/version/zzGone01", "/v2/project/GoneProj/version"}) {
    EXPECT_EQ(fake.seen(std::string("/official") + path).size(), path == std::string("/v2/project/GoneProj/version") ? 2u : 1u)
        << path;
    EXPECT_EQ(fake.seen(std::string("/mirror/modrinth") + path).size(),
              path == std::string("/v2/project/GoneProj/version") ? 2u : 1u)
        << path;
  }
}

TEST_F(Deps, SlugParameterDoesNotExcludeTheProjectsOwnID) {
  makeInstance("fab", "1.20.1", "fabric");
  start();
  auto a = get("/api/resources/deps", {{"project", "iris"}, {"instance", "fab"}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["versionID"], "s5eFLITc");  // the newest that fits
  EXPECT_EQ(projectIDs(a.body["items"]), (std::vector<std::string>{"AANobbMI", "P7dR8mSH", "gvQqBUqZ", "YL57xq9U",
                                                                    "1eAoo2KR", "mOgUt4GM", "9s6osm5g"}));
}

TEST_F(Deps, FiltersWithoutAnInstance) {
  start();
  struct Case {
    httplib::Params q;
    const char* gameVer;
    const char* loader;
    const char* versionID;
  } cases[] = {
      // No loader anywhere: the base version's first one.
      {{{"project", "sodium"}, {"gameVer", "1.20.1"}}, "1.20.1", "fabric", "b4hTi3mo"},
      {{{"project", "sodium"}, {"gameVer", "1.20.1"}, {"loader", "all"}}, "1.20.1", "fabric", "b4hTi3mo"},
      {{{"project", "sodium"}, {"gameVer", "1.20.1"}, {"loader", "vanilla"}}, "1.20.1", "fabric", "b4hTi3mo"},
      {{{"project", "sodium"}, {"loader", " neoforge "}}, "", "neoforge", "Ut7dMNMr"},
      // No version for the game version: the newest for the loader alone.
      {{{"project", "modmenu"}, {"gameVer", "1.20.1"}, {"loader", "quilt"}}, "1.20.1", "quilt", "lHqNCj8y"},
      // An unreadable instance counts as none.
      {{{"project", "sodium"}, {"instance", "gone"}, {"gameVer", "1.21"}}, "1.21", "neoforge", "Ut7dMNMr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.versionID);
    auto a = get("/api/resources/deps", c.q);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["gameVer"], c.gameVer);
    EXPECT_EQ(a.body["loader"], c.loader);
    EXPECT_EQ(a.body["versionID"], c.versionID);
    EXPECT_EQ(a.body["instance"], "");
    // Sodium needs nothing.
    EXPECT_EQ(a.body["items"], json::array());
  }
}

TEST_F(Deps, ShortReplyWithoutAnyVersion) {
  makeInstance("fab", "1.20.1", "fabric");
  start();
  auto a = get("/api/resources/deps", {{"project", "cloth-config"}, {"instance", "fab"}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body, json({{"ok", true}, {"items", json::array()}, {"gameVer", "1.20.1"}, {"loader", "fabric"}}));
}

TEST_F(Deps, Failures) {
  start(mirrorOff);
  for (const char* p : {"", "   "}) {
    auto a = get("/api/resources/deps", {{"project", p}});
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["error"], "缺少 project");
  }
  auto a = get("/api/resources/deps", {{"project", "iris"}, {"version", "nosuchv1"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body["error"].get<std::string>().find("404"), std::string::npos) << a.body.dump();
  fake.apiDown(Official, true);
  a = get("/api/resources/deps", {{"project", "iris"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body["error"].get<std::string>().find("503"), std::string::npos) << a.body.dump();
}

TEST_F(Deps, AtMostSixLookupsAtOnce) {
  json base = fake.version("kH1sdCgW");
  base["id"] = "MaNyDeps";
  base["date_published"] = "2030-01-01T00:00:00.000000Z";
  base["dependencies"] = json::array();
  std::vector<std::string> want;
  for (int i = 0; i < 10; ++i) {
    std::string id = "Dep" + std::to_string(10000 + i);
    want.push_back(id);
    base["dependencies"].push_back({{"version_id", nullptr}, {"project_id", id}, {"file_name", nullptr},
                                    {"dependency_type", "required"}});
  }
  fake.addVersion(base);
  fake.projectDelay(std::chrono::milliseconds(100));
  start(mirrorOff);
  auto a = get("/api/resources/deps", {{"project", "YL57xq9U"}, {"version", "MaNyDeps"}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(projectIDs(a.body["items"]), want);
  for (auto& it : a.body["items"]) {
    EXPECT_EQ(it["err"], "找不到可安装的版本");
    EXPECT_EQ(it["title"], "");  // the project is not readable
  }
  EXPECT_LE(fake.maxProjectsInFlight(), 6);
  EXPECT_GE(fake.maxProjectsInFlight(), 2);  // and they do overlap
}

}  // namespace
}  // namespace restest
