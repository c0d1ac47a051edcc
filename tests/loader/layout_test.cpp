// The version-folder layout: flattening instance folders into standalone
// descriptions, adopting the client jar and pruning unused vanilla parents.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "cfg/cfg.h"
#include "inst/inst.h"
#include "loader/loader.h"
#include "netx/netx.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "support/sandbox.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::WriteAll;

const fs::path kData = fs::path(VELMORA_TEST_DATA) / "inst";

class Layout : public ::testing::Test {
 public:
  void SetUp() override {
    mc_ = tmp_.path() / ".minecraft";
    data_ = tmp_.path() / "data";
    fs::create_directories(mc_ / "versions");
    fs::create_directories(data_);
    cfg::OverridePaths(mc_.string(), data_.string());
  }

  fs::path json(const std::string& id) const { return mc_ / "versions" / id / (id + ".json"); }
  fs::path jar(const std::string& id) const { return mc_ / "versions" / id / (id + ".jar"); }
  fs::path dir(const std::string& id) const { return mc_ / "versions" / id; }

  // A version folder holding a fixture description (and optionally a jar).
  void version(const std::string& folder, const std::string& fixture, const std::string& jarBytes = "") {
    WriteAll(json(folder), ReadAll(kData / (fixture + ".json")));
    if (!jarBytes.empty()) WriteAll(jar(folder), jarBytes);
  }
  // A description written from text.
  void description(const std::string& folder, const std::string& text) { WriteAll(json(folder), text); }

  void record(const std::string& id, const std::string& gameVersion) {
    inst::Meta m;
    m.id = id;
    m.gameVersion = gameVersion;
    ASSERT_TRUE(inst::Save(m).ok());
  }

  static util::json parse(const fs::path& p) { return util::json::parse(ReadAll(p)); }

  static std::vector<std::string> libNames(const util::json& d) {
    std::vector<std::string> out;
    for (auto& l : d["libraries"]) out.push_back(l["name"]);
    return out;
  }

  testsupport::Sandbox sandbox_;
  testsupport::TempDir tmp_;
  fs::path mc_, data_;
};

TEST_F(Layout, FabricInstanceBecomesStandaloneAndItsParentGoes) {
  version("1.20.1", "1.20.1", "vanilla client bytes");
  version("Fab", "fabric-loader-0.15.0-1.20.1");
  record("Fab", "1.20.1");

  auto st = loader::Normalize("Fab", "1.20.1");
  ASSERT_TRUE(st.ok()) << st.error().text();

  auto d = parse(json("Fab"));
  auto vanilla = util::json::parse(ReadAll(kData / "1.20.1.json"));
  EXPECT_EQ(d["id"], "Fab");
  EXPECT_FALSE(d.contains("inheritsFrom"));
  EXPECT_EQ(d["type"], "release");
  EXPECT_EQ(d["mainClass"], "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(d["assets"], "5");
  EXPECT_EQ(d["assetIndex"]["id"], "5");
  // Only the client download of the parent remains.
  ASSERT_EQ(d["downloads"].size(), 1u);
  EXPECT_EQ(d["downloads"]["client"]["url"], vanilla["downloads"]["client"]["url"]);
  EXPECT_EQ(d["downloads"]["client"]["sha1"], vanilla["downloads"]["client"]["sha1"]);
  // The loader's libraries first, then the parent's.
  auto libs = libNames(d);
  ASSERT_EQ(libs.size(), 11u + vanilla["libraries"].size());
  EXPECT_EQ(libs.front(), "net.fabricmc:tiny-mappings-parser:0.3.0+build.17");
  EXPECT_EQ(libs[10], "net.fabricmc:fabric-loader:0.15.0");
  EXPECT_EQ(libs[11], vanilla["libraries"][0]["name"]);
  // Game arguments are the parent's (the loader adds none); JVM arguments
  // start with the loader's own.
  EXPECT_EQ(d["arguments"]["game"].size(), vanilla["arguments"]["game"].size());
  EXPECT_EQ(d["arguments"]["jvm"][0], "-DFabricMcEmu= net.minecraft.client.main.Main ");
  EXPECT_EQ(d["arguments"]["jvm"].size(), vanilla["arguments"]["jvm"].size() + 1);
  EXPECT_EQ(d["minecraftArguments"], "");
  EXPECT_EQ(d["javaVersion"]["component"], "");
  EXPECT_EQ(d["javaVersion"]["majorVersion"], 17);
  // The loader's "+0000" time is no RFC 3339 text; the parent's is, at whole seconds.
  EXPECT_EQ(d["releaseTime"], "2023-06-12T13:25:51Z");
  EXPECT_EQ(d["time"], "");
  // The parent's logging configuration stays: it closes the log4j flaw of
  // the versions that carry it.
  ASSERT_TRUE(d.contains("logging"));
  EXPECT_EQ(d["logging"], vanilla["logging"]);

  EXPECT_EQ(ReadAll(jar("Fab")), "vanilla client bytes");
  EXPECT_FALSE(fs::exists(dir("1.20.1")));
  // Nothing but the description and the jar is left in the folder.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir("Fab"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Fab.jar", "Fab.json"}));
}

TEST_F(Layout, LegacyLoaderKeepsItsArgumentLine) {
  version("1.12.2", "1.12.2", "old client");
  version("Forge", "1.12.2-forge-14.23.5.2860");
  ASSERT_TRUE(loader::Flatten("Forge").ok());

  auto d = parse(json("Forge"));
  EXPECT_EQ(d["id"], "Forge");
  EXPECT_EQ(d["mainClass"], "net.minecraft.launchwrapper.Launch");
  EXPECT_NE(d["minecraftArguments"].get<std::string>().find("FMLTweaker"), std::string::npos);
  EXPECT_TRUE(d["arguments"].is_null());
  EXPECT_EQ(d["javaVersion"]["majorVersion"], 8);
  EXPECT_EQ(d["releaseTime"], "2017-09-18T08:39:46Z");
  EXPECT_EQ(libNames(d).front(), "net.minecraftforge:forge:1.12.2-14.23.5.2860");
  EXPECT_EQ(ReadAll(jar("Forge")), "old client");
  // Flatten alone prunes nothing.
  EXPECT_TRUE(fs::exists(dir("1.12.2")));
}

TEST_F(Layout, VanillaCopyIsRenamedToTheInstance) {
  version("1.20.1", "1.20.1", "client");
  version("Plain", "1.20.1");  // the untouched vanilla description, id "1.20.1"
  ASSERT_TRUE(loader::Normalize("Plain", "1.20.1").ok());
  auto d = parse(json("Plain"));
  EXPECT_EQ(d["id"], "Plain");
  EXPECT_EQ(libNames(d).size(), util::json::parse(ReadAll(kData / "1.20.1.json"))["libraries"].size());
  EXPECT_EQ(ReadAll(jar("Plain")), "client");
  EXPECT_FALSE(fs::exists(dir("1.20.1")));
}

TEST_F(Layout, StandaloneDescriptionIsLeftAsItIs) {
  version("1.20.1", "1.20.1", "client");
  const std::string standalone = R"({"id":"Done","mainClass":"x.Main","marker":true})";
  description("Done", standalone);
  ASSERT_TRUE(loader::Normalize("Done", "1.20.1").ok());
  EXPECT_EQ(ReadAll(json("Done")), standalone);
  EXPECT_FALSE(fs::exists(jar("Done")));
  EXPECT_FALSE(fs::exists(dir("1.20.1"))) << "only pruned";
}

TEST_F(Layout, ExistingJarIsKeptAnEmptyOneReplaced) {
  version("1.20.1", "1.20.1", "parent");
  version("Full", "fabric-loader-0.15.0-1.20.1", "own jar");
  version("Empty", "fabric-loader-0.15.0-1.20.1");
  WriteAll(jar("Empty"), "");
  ASSERT_TRUE(loader::Flatten("Full").ok());
  ASSERT_TRUE(loader::Flatten("Empty").ok());
  EXPECT_EQ(ReadAll(jar("Full")), "own jar");
  EXPECT_EQ(ReadAll(jar("Empty")), "parent");
}

TEST_F(Layout, PruneKeepsWhatIsStillNeeded) {
  struct Case {
    const char* name;
    std::function<void(Layout&)> setup;
    std::string id, gameVersion;
    bool kept;
  } cases[] = {
      {"nothing refers to it", [](Layout&) {}, "A", "1.20.1", false},
      {"game version with blanks", [](Layout&) {}, "A", " 1.20.1 ", false},
      {"another folder inherits from it",
       [](Layout& t) { t.description("B", R"({"id":"B","inheritsFrom":"1.20.1"})"); }, "A", "1.20.1", true},
      {"another folder carries its id", [](Layout& t) { t.description("Copy", R"({"id":"1.20.1"})"); }, "A",
       "1.20.1", true},
      {"an instance of that name", [](Layout& t) { t.record("1.20.1", "1.20.1"); }, "A", "1.20.1", true},
      {"game version is the instance", [](Layout&) {}, "1.20.1", "1.20.1", true},
      {"damaged descriptions are passed over", [](Layout& t) { t.description("Bad", "{not json"); }, "A", "1.20.1",
       false},
      {"hidden folders are not versions",
       [](Layout& t) { t.description(".tmp", R"({"id":".tmp","inheritsFrom":"1.20.1"})"); }, "A", "1.20.1", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(mc_ / "versions", ec);
    fs::remove_all(data_ / "instances", ec);
    version("1.20.1", "1.20.1", "client");
    description("A", R"({"id":"A"})");
    c.setup(*this);
    loader::PruneParent(c.id, c.gameVersion);
    EXPECT_EQ(fs::exists(dir("1.20.1")), c.kept);
  }
}

TEST_F(Layout, UnsafeGameVersionsPruneNothing) {
  WriteAll(mc_ / "options.txt", "keep");
  WriteAll(mc_.parent_path() / "beside.txt", "keep");
  description("A", R"({"id":"A"})");
  for (const char* gv : {"", ".", "..", "../..", "a/b", "..\\x", "x:y"}) {
    SCOPED_TRACE(gv);
    loader::PruneParent("A", gv);
    EXPECT_TRUE(fs::exists(mc_ / "options.txt"));
    EXPECT_TRUE(fs::exists(mc_.parent_path() / "beside.txt"));
    EXPECT_TRUE(fs::exists(json("A")));
  }
}

TEST_F(Layout, FailuresLeaveTheFolderAsItWas) {
  version("1.20.1", "1.20.1", "client");
  const std::string noClient = R"({"id":"NoClient","inheritsFrom":"Base","mainClass":"a.B"})";
  description("NoClient", noClient);
  description("Base", R"({"id":"Base","downloads":{"client":{"url":"","sha1":"x"},"server":{"url":"http://s"}}})");
  description("Broken", R"({"id":"Broken","inheritsFrom":)");
  description("BadType", R"({"id":"BadType","libraries":"none"})");
  record("Broken", "1.20.1");

  struct Case {
    std::function<util::Status()> call;
    std::string want;  // the whole text, or its beginning when it ends in ": "
  } cases[] = {
      {[] { return loader::Flatten("a:b"); }, "实例名不合法: a:b"},
      {[] { return loader::Normalize("..", "1.20.1"); }, "实例名不合法: .."},
      {[] { return loader::Normalize("NoClient", "1.20.1"); }, "NoClient 缺少客户端 jar 的元数据"},
      {[] { return loader::Normalize("Broken", "1.20.1"); }, "Broken 的版本 JSON 已损坏: "},
      {[] { return loader::Normalize("BadType", "1.20.1"); }, "BadType 的版本 JSON 已损坏: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto st = c.call();
    ASSERT_FALSE(st.ok());
    if (c.want.size() > 2 && c.want.substr(c.want.size() - 2) == ": ")
      EXPECT_EQ(st.error().text().rfind(c.want, 0), 0u) << st.error().text();
    else
      EXPECT_EQ(st.error().text(), c.want);
  }
  EXPECT_FALSE(loader::Normalize("Missing", "1.20.1").ok());
  EXPECT_EQ(ReadAll(json("NoClient")), noClient);
  EXPECT_FALSE(fs::exists(jar("NoClient")));
  // A failed normalisation prunes nothing.
  EXPECT_TRUE(fs::exists(dir("1.20.1")));
}

TEST_F(Layout, StartupPassLogsFailuresAndGoesOn) {
  version("1.20.1", "1.20.1", "client");
  description("Bad", "{broken");
  version("Good", "fabric-loader-0.15.0-1.20.1");
  record("Bad", "1.20.1");
  record("Good", "1.20.1");

  std::vector<std::string> lines;
  loader::NormalizeAll([&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("整理实例目录失败（不影响启动）Bad: Bad 的版本 JSON 已损坏: ", 0), 0u) << lines[0];
  EXPECT_EQ(parse(json("Good"))["id"], "Good");
  EXPECT_EQ(ReadAll(jar("Good")), "client");
  // Bad still refers to 1.20.1 through its record, but its description cannot
  // be read, so nothing on disk needs the parent any more.
  EXPECT_FALSE(fs::exists(dir("1.20.1")));

  loader::NormalizeAll(nullptr);  // no log function: no crash, nothing more to do
}

// BMCLAPI and the official metadata hosts on 127.0.0.1: version descriptions
// by id at the mirror's direct address, every request recorded.
class Mirror {
 public:
  explicit Mirror(const fs::path& dir)
      : map_(dir, util::json{{"https://bmclapi2.bangbang93.com", srv_.base() + "/bmclapi"},
                             {"https://piston-meta.mojang.com", srv_.base() + "/official"},
                             {"https://launchermeta.mojang.com", srv_.base() + "/official"}}) {}
  void serve(const std::string& id, const std::string& body) {
    std::lock_guard lk(mu_);
    bodies_["/bmclapi/version/" + id + "/json"] = body;
  }
  std::vector<std::string> paths() {
    std::lock_guard lk(mu_);
    return paths_;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(mu_);
    paths_.push_back(req.path);
    auto it = bodies_.find(req.path);
    if (it != bodies_.end())
      res.set_content(it->second, "application/json");
    else
      res.status = 404;
  }

  std::mutex mu_;
  std::map<std::string, std::string> bodies_;
  std::vector<std::string> paths_;
  testsupport::LocalServer srv_{[this](const httplib::Request& req, httplib::Response& res) { answer(req, res); }};
  testsupport::EndpointMap map_;
};

// A parent missing on disk is fetched from BMCLAPI, whatever source the user chose.
TEST_F(Layout, MissingParentComesFromTheFixedMirror) {
  const std::string vanilla = ReadAll(kData / "1.20.1.json");
  util::Status st;
  std::vector<std::string> paths;
  {
    Mirror mirror(tmp_.path());
    mirror.serve("1.20.1", vanilla);
    version("Fab", "fabric-loader-0.15.0-1.20.1");
    st = loader::Normalize("Fab", "1.20.1");
    paths = mirror.paths();
  }

  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_EQ(parse(json("Fab"))["downloads"]["client"]["url"],
            util::json::parse(vanilla)["downloads"]["client"]["url"]);
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), "/bmclapi/version/1.20.1/json");
  // The fetched parent was stored in its own folder, and nothing refers to it now.
  EXPECT_FALSE(fs::exists(dir("1.20.1")));
  EXPECT_FALSE(fs::exists(jar("Fab")));  // no jar to adopt: the game-file install downloads it
}

// Flattening a real description keeps every entry its rules give on Linux:
// 1.16.5 lists a macOS-only LWJGL 3.2.1 before each 3.2.2 entry, 1.12.2 its
// text2speech twice (plain and with natives).
TEST_F(Layout, FlatteningKeepsEveryLibraryTheRulesGive) {
  for (const char* game : {"1.16.5", "1.12.2"}) {
    SCOPED_TRACE(game);
    version(game, game, "client");
    version("Copy", game);
    ASSERT_TRUE(loader::Normalize("Copy", game).ok());
    auto d = parse(json("Copy"));
    EXPECT_EQ(libNames(d), libNames(util::json::parse(ReadAll(kData / (std::string(game) + ".json")))));
    EXPECT_EQ(d["velmoraLayout"], loader::kLayoutVersion);
    fs::remove_all(dir("Copy"));
  }
}

// Descriptions flattened by the first merge rule (written by it, kept in
// tests/data/inst/old-layout-*.json) lost the Linux LWJGL of 1.16.5; the next
// normalisation rebuilds their libraries from the official description.
TEST_F(Layout, FirstRuleDescriptionsAreRebuilt) {
  const util::json official = util::json::parse(ReadAll(kData / "1.16.5.json"));
  const std::vector<std::string> officialLibs = libNames(official);
  std::vector<std::string> fabricLibs = {"net.fabricmc:tiny-mappings-parser:0.3.0+build.17", "org.ow2.asm:asm:9.5",
                                         "com.google.guava:guava:31.1-jre", "net.fabricmc:intermediary:1.16.5",
                                         "net.fabricmc:fabric-loader:0.14.21"};
  for (const auto& n : officialLibs)
    if (n != "com.google.guava:guava:21.0") fabricLibs.push_back(n);  // the loader's guava wins
  struct Case {
    const char* name;
    std::string id, fixture, loaderName;
    bool parentOnDisk, mirrorServes;
    std::vector<std::string> wantLibs;  // empty: the rebuild fails
  } cases[] = {
      {"vanilla, parent fetched", "Old", "old-layout-1.16.5", "vanilla", false, true, officialLibs},
      {"vanilla, parent on disk", "Old", "old-layout-1.16.5", "vanilla", true, false, officialLibs},
      {"fabric keeps its own libraries", "OldFab", "old-layout-fabric-1.16.5", "fabric", false, true, fabricLibs},
      {"nothing to rebuild from", "Old", "old-layout-1.16.5", "vanilla", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(mc_ / "versions", ec);
    fs::remove_all(data_ / "instances", ec);
    Mirror mirror(tmp_.path());
    if (c.mirrorServes) mirror.serve("1.16.5", ReadAll(kData / "1.16.5.json"));
    if (c.parentOnDisk) version("1.16.5", "1.16.5", "client");
    version(c.id, c.fixture, "own client");
    inst::Meta m;
    m.id = c.id;
    m.gameVersion = "1.16.5";
    m.loader = c.loaderName;
    ASSERT_TRUE(inst::Save(m).ok());
    const auto before = parse(json(c.id));

    auto st = loader::Normalize(c.id, "1.16.5");
    if (c.wantLibs.empty()) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().text().rfind(c.id + " 的依赖库列表需要按原版 1.16.5 的元数据重建，但获取失败: ", 0), 0u)
          << st.error().text();
      EXPECT_EQ(parse(json(c.id)), before);
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error().text();
    auto d = parse(json(c.id));
    EXPECT_EQ(libNames(d), c.wantLibs);
    EXPECT_EQ(d["velmoraLayout"], loader::kLayoutVersion);
    // Only the libraries change.
    for (const char* key : {"id", "mainClass", "arguments", "downloads", "assetIndex", "javaVersion", "releaseTime"})
      EXPECT_EQ(d[key], before[key]) << key;
    EXPECT_EQ(ReadAll(jar(c.id)), "own client");
    EXPECT_FALSE(fs::exists(dir("1.16.5")));  // fetched or not, nothing needs it now
    EXPECT_EQ(mirror.paths().empty(), c.parentOnDisk);

    // Rebuilt once: the next normalisation asks nothing and writes nothing.
    size_t asked = mirror.paths().size();
    const std::string text = ReadAll(json(c.id));
    ASSERT_TRUE(loader::Normalize(c.id, "1.16.5").ok());
    EXPECT_EQ(ReadAll(json(c.id)), text);
    EXPECT_EQ(mirror.paths().size(), asked);
  }
}

// A creation of one game version marks its vanilla folder in use: another
// instance's normalisation leaves it while the mark is held, and removes it
// once it is gone. A mark of the same thread does not hold its own pruning.
TEST_F(Layout, FolderInUseIsNotPruned) {
  version("1.20.1", "1.20.1", "client");
  description("A", R"({"id":"A"})");
  {
    inst::VersionUse mine("1.20.1");
    loader::PruneParent("A", "1.20.1");
    EXPECT_FALSE(fs::exists(dir("1.20.1")));
  }
  version("1.20.1", "1.20.1", "client");
  std::promise<void> marked, release;
  std::thread other([&] {
    inst::VersionUse use("1.20.1");
    marked.set_value();
    release.get_future().wait();
  });
  marked.get_future().wait();
  loader::PruneParent("A", "1.20.1");
  EXPECT_TRUE(fs::exists(dir("1.20.1")));
  release.set_value();
  other.join();
  loader::PruneParent("A", "1.20.1");
  EXPECT_FALSE(fs::exists(dir("1.20.1")));
}

}  // namespace
