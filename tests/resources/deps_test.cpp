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
