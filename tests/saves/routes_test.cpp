// The saves routes and the seed-world route on a server of their own, over
// worlds written into the sandboxed game folder and instance folders.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/fixture.h"
#include "inst/inst.h"
#include "nbt.h"

namespace {

namespace fs = std::filesystem;
using apitest::ServerTest;
using nlohmann::json;
using namespace savestest;

// Writes worlds and instance records to disk, asks a running server for them over HTTP and
// compares the JSON that comes back. Instances are saved before start(), while worlds are written
// after it, so a reply has to come from the disk as it is at the time of the request. The saves
// list reads folder names and level.dat's size and time; the seed list also needs the NBT inside,
// so its tests vary the bytes. Opening a world is tested through its refusals, since this build
// has no editor to start.
class SavesRoutes : public ServerTest {
 protected:
  // An empty edition stands for a Java instance and gets the vanilla loader; "bedrock" sets both
  // fields.
  void addInstance(const std::string& id, const std::string& name, const std::string& edition = "") {
    inst::Meta m;
    m.id = id;
    m.name = name;
    m.gameVersion = "1.20.4";
    m.loader = edition == "bedrock" ? "bedrock" : "vanilla";
    m.edition = edition;
    m.javaMode = "auto";
    m.created = cfg::Time::Now();
    m.lastPlayed = cfg::Time::Now();
    // In a helper, ASSERT leaves only the helper: the failure is recorded, but the calling test
    // runs on without the instance.
    ASSERT_TRUE(inst::Save(m).ok());
  }
  fs::path instSaves(const std::string& id) { return fs::path(inst::Dir(id)) / "saves"; }
  fs::path gameSaves() { return fs::path(mc) / "saves"; }

  // A world folder with level.dat holding bytes, its time set hoursAgo back.
  static void world(const fs::path& dir, const std::string& bytes, int hoursAgo = 0) {
    testsupport::WriteAll(dir / "level.dat", bytes);
    // The time is set after the write, because writing the file would move it back to the present.
    fs::last_write_time(dir / "level.dat", fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
  }

  json get(const std::string& path) { return body(client->Get(path)); }
  // The text is sent as given, so a test can post a body that is not JSON.
  json post(const std::string& path, const std::string& text) {
    return body(client->Post(path, text, "application/json"));
  }
};

TEST_F(SavesRoutes, SavesListsJavaInstancesWorlds) {
  // Beta is saved before alpha but expected after it, so the groups do not simply follow the order
  // of saving.
  addInstance("beta", "Beta");
  addInstance("alpha", "Alpha");
  addInstance("empty", "Empty");
  addInstance("none", "No saves folder");
  addInstance("bed", "Bedrock", "bedrock");
  start();

  std::string lvl = gzip(oldLevel("x", 1));
  world(instSaves("beta") / "older", lvl, 5);
  // The two extra bytes give this world a size of its own, which the size check below relies on.
  world(instSaves("beta") / "newest", lvl + "ab", 0);
  world(instSaves("beta") / "middle", lvl, 2);
  // This folder holds a proper level.dat; its leading dot alone keeps it out of the list.
  world(instSaves("beta") / ".hidden", lvl);
  fs::create_directories(instSaves("beta") / "no-level");
  // Here level.dat is itself a folder, which does not make its parent a world.
  fs::create_directories(instSaves("beta") / "level-folder" / "level.dat");
  testsupport::WriteAll(instSaves("beta") / "loose.txt", "not a world");
  world(instSaves("alpha") / "only", lvl);
  // An empty saves folder and, for "none", no saves folder at all both leave the instance without
  // a group.
  fs::create_directories(instSaves("empty"));
  world(instSaves("bed") / "bedrock-world", lvl);

  json r = get("/api/saves");
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["editor"], "NBTExplorer");
  EXPECT_EQ(r["version"], "2.8.0");
  // This build carries no editor, and the page is told why.
  EXPECT_EQ(r["editorAvailable"], false);
  EXPECT_EQ(r["editorNote"], "这个系统没有附带存档编辑器");
  // Two of the five instances remain. ASSERT stops here, as the lines below index both groups.
  ASSERT_EQ(r["groups"].size(), 2u) << r.dump();
  EXPECT_EQ(r["groups"][0]["instanceId"], "alpha");
  EXPECT_EQ(r["groups"][0]["instanceName"], "Alpha");
  EXPECT_EQ(r["groups"][0]["gameVersion"], "1.20.4");
  const json& beta = r["groups"][1];
  EXPECT_EQ(beta["instanceName"], "Beta");
  std::vector<std::string> folders;
  for (const auto& s : beta["saves"]) folders.push_back(s["folder"]);
  // Newest first by level.dat's time: 0, 2 and 5 hours ago. Neither the order of writing (older,
  // newest, middle) nor the alphabet would give this.
  EXPECT_EQ(folders, (std::vector<std::string>{"newest", "middle", "older"}));
  // The size is level.dat's, not the folder's; the time is level.dat's.
  EXPECT_EQ(beta["saves"][0]["size"], lvl.size() + 2);
  // The expected time is read back from the file, so rounding by the file system cannot matter;
  // "modified" is in whole Unix seconds.
  auto mtime = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::file_clock::to_sys(fs::last_write_time(instSaves("beta") / "older" / "level.dat"))
                       .time_since_epoch())
                   .count();
  EXPECT_EQ(beta["saves"][2]["modified"], mtime);
}

TEST_F(SavesRoutes, SavesWithoutInstancesIsAnEmptyList) {
  start();
  json r = get("/api/saves");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["groups"], json::array());
}

TEST_F(SavesRoutes, OpenChecksTheRequest) {
  addInstance("inst", "Inst");
  addInstance("busy", "Busy");
  start(cfg::Default(), [](api::Server& s) { s.links.isRunning = [](const std::string& id) { return id == "busy"; }; });
  world(instSaves("inst") / "World 1", gzip(oldLevel("w", 1)));
  world(instSaves("busy") / "World 1", gzip(oldLevel("w", 1)));
  testsupport::WriteAll(instSaves("inst") / "file-world", "x");

  // Bad parameters are refused first. The busy case names a world that exists, so what stops it is
  // the running game. A missing instance reads like a missing world. The last case reaches the
  // editor step with keys in another case, so keys are matched without regard to case.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"instance":"inst","folder":".."})", "存档参数不正确"},
      {R"({"instance":"inst","folder":"."})", "存档参数不正确"},
      {R"({"instance":"inst","folder":"a/b"})", "存档参数不正确"},
      {R"({"instance":"inst","folder":"a\\b"})", "存档参数不正确"},
      {R"({"instance":"inst","folder":""})", "存档参数不正确"},
      {R"({"instance":"inst"})", "存档参数不正确"},
      {R"({"instance":"..","folder":"World 1"})", "存档参数不正确"},
      {R"({"instance":"../inst","folder":"World 1"})", "存档参数不正确"},
      {R"({"instance":"","folder":"World 1"})", "存档参数不正确"},
      {"null", "存档参数不正确"},
      {R"({"instance":"busy","folder":"World 1"})", "实例正在运行，请先退出游戏再编辑存档"},
      {R"({"instance":"inst","folder":"World 2"})", "存档不存在"},
      {R"({"instance":"inst","folder":"file-world"})", "存档不存在"},
      {R"({"instance":"ghost","folder":"World 1"})", "存档不存在"},
      // Everything checked, the Linux build has no editor to start.
      {R"({"instance":"inst","folder":"World 1"})", "这个系统没有附带存档编辑器"},
      {R"({"INSTANCE":"inst","Folder":"World 1"})", "这个系统没有附带存档编辑器"},
  };
  for (auto& c : cases) {
    auto res = client->Post("/api/saves/open", c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << c.body;
    json r = json::parse(res->body, nullptr, false);
    EXPECT_EQ(r["ok"], false) << c.body;
    EXPECT_EQ(r["error"], c.error) << c.body;
  }
  // Even the requests that passed the checks leave no editor folder behind.
  EXPECT_FALSE(fs::exists(fs::path(data) / "tools" / "NBTExplorer"));
}

TEST_F(SavesRoutes, OpenRefusesOtherMethodsAndBadBodies) {
  start();
  for (const auto& r : {body(client->Get("/api/saves/open")), body(client->Put("/api/saves/open", "{}", "application/json")),
                        body(client->Delete("/api/saves/open"))})
    EXPECT_EQ(r["error"], "不支持的方法");
  // These fail while being decoded: broken JSON, an array, a number for a text field, nothing at
  // all. A body of null or one lacking a field decodes, and gets the parameter error of the test
  // above instead.
  struct Case {
    const char* body;
  } bad[] = {{"{"}, {"[1]"}, {R"({"instance":5,"folder":"w"})"}, {""}};
  for (auto& c : bad) {
    json r = post("/api/saves/open", c.body);
    EXPECT_EQ(r["ok"], false) << c.body;
    ASSERT_TRUE(r["error"].is_string()) << c.body;
    EXPECT_NE(r["error"], "存档参数不正确") << c.body;  // the decoder's own message
    EXPECT_FALSE(r["error"].get<std::string>().empty()) << c.body;
  }
}

TEST_F(SavesRoutes, SeedWorldsFromGameAndInstances) {
  addInstance("inst", "Inst");
  start();
  // Written before a-new but expected after it: the game's worlds come in order of folder name,
  // then the instance's.
  world(gameSaves() / "b-old", gzip(oldLevel("Old World", -5)));
  // With an empty LevelName the folder's name stands in. Seeds travel as text, since a 64-bit
  // value may pass 2^53, beyond which a JavaScript number is no longer exact.
  world(gameSaves() / "a-new", gzip(modernLevel("", 123456789012345LL, "1.20.4")));
  fs::create_directories(gameSaves() / "c-no-level");
  // Plain NBT without gzip; this world is left out of the reply.
  world(gameSaves() / "d-plain", modernLevel("Plain", 1, "1.20.4"));
  std::string full = modernLevel("Cut", 77, "1.21");
  // The gzip is whole but its NBT stops early: 3 bytes for the root, 7 for Data, then a tag, a
  // length and "allowCo" of "allowCommands" make 20. The world is still listed, with its folder
  // name and blanks.
  world(gameSaves() / "e-cut", gzip(full.substr(0, 20)));
  {
    // Too deep after the name: the name stays, the seed after it is not read.
    Nbt n;
    n.begin("").begin("Data").str("LevelName", "Deep");
    for (int i = 0; i < 100; ++i) n.begin("c");
    // The ends balance the begins, so the bytes are well-formed and depth alone stops the reader.
    for (int i = 0; i < 100; ++i) n.end();
    n.i64("RandomSeed", 9).end().end();
    world(gameSaves() / "f-deep", gzip(n.bytes()));
  }
  // Here the gzip stream itself is cut, and unlike e-cut the world is dropped.
  world(gameSaves() / "g-broken-gzip", gzip(full).substr(0, 30));
  testsupport::WriteAll(gameSaves() / "level.dat", gzip(full));  // a file, no world
  world(instSaves("inst") / "w", gzip(modernLevel("Inst World", 8, "1.21.4")));

  json r = get("/api/seedmap/worlds");
  ASSERT_EQ(r["ok"], true);
  json want = json::array({
      {{"name", "a-new"}, {"seed", "123456789012345"}, {"version", "1.20.4"}, {"dir", (gameSaves() / "a-new").string()}},
      {{"name", "Old World"}, {"seed", "-5"}, {"version", ""}, {"dir", (gameSaves() / "b-old").string()}},
      {{"name", "e-cut"}, {"seed", ""}, {"version", ""}, {"dir", (gameSaves() / "e-cut").string()}},
      {{"name", "Deep"}, {"seed", ""}, {"version", ""}, {"dir", (gameSaves() / "f-deep").string()}},
      {{"name", "Inst World"}, {"seed", "8"}, {"version", "1.21.4"}, {"dir", (instSaves("inst") / "w").string()}},
  });
  // Comparing the whole array also proves that c-no-level, d-plain and g-broken-gzip are absent.
  EXPECT_EQ(r["worlds"], want) << r["worlds"].dump(1);
}

// The game writes NBT strings in Java's modified UTF-8: an emoji is its two
// UTF-16 halves, three bytes each. The page gets the name in UTF-8.
TEST_F(SavesRoutes, SeedWorldNamesOutsideTheBMPArriveWhole) {
  start();
  // "我的世界🎮" as the game saves it: U+1F3AE is D83C DFAE.
  std::string name = "\xe6\x88\x91\xe7\x9a\x84\xe4\xb8\x96\xe7\x95\x8c\xed\xa0\xbc\xed\xbe\xae";
  world(gameSaves() / "emoji", gzip(modernLevel(name, 5, "1.21.4")));
  json r = get("/api/seedmap/worlds");
  ASSERT_EQ(r["ok"], true);
  ASSERT_EQ(r["worlds"].size(), 1u) << r.dump();
  // The halves join as 0x10000 + 0x3C * 0x400 + 0x3AE = 0x1F3AE, so six bytes become the four of
  // real UTF-8, F0 9F 8E AE.
  EXPECT_EQ(r["worlds"][0]["name"], "我的世界🎮");
}

TEST_F(SavesRoutes, SeedWorldsReadEachFolderOnce) {
  // An instance whose saves folder is a link to the game's own.
  addInstance("shared", "Shared");
  start();
  world(gameSaves() / "w", gzip(modernLevel("Shared World", 1, "1.20.4")));
  // The link needs its parent folder to exist, and "saves" itself must not exist yet.
  fs::create_directories(inst::Dir("shared"));
  fs::create_directory_symlink(gameSaves(), instSaves("shared"));
  json r = get("/api/seedmap/worlds");
  ASSERT_EQ(r["worlds"].size(), 1u) << r.dump();
  // The world is reported under the game's own path, not the path through the link.
  EXPECT_EQ(r["worlds"][0]["dir"], (gameSaves() / "w").string());
}

TEST_F(SavesRoutes, SeedWorldsWithNothingToRead) {
  start();
  json r = get("/api/seedmap/worlds");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["worlds"], json::array());
}

}  // namespace
