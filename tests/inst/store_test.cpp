// The instance store: records, list order, ids, deletion and folder sizes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <chrono>
#include <thread>

#include "fixture.h"
#include "inst/inst.h"
#include "util/json.h"

namespace insttest {
namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

using Store = Folders;

std::vector<std::string> Ids(const std::vector<inst::Meta>& list) {
  std::vector<std::string> out;
  for (auto& m : list) out.push_back(m.id);
  return out;
}

TEST_F(Store, NoInstancesFolder) {
  EXPECT_TRUE(inst::List().empty());
  auto r = inst::Get("foo");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "实例 foo 不存在");
  EXPECT_FALSE(inst::Exists("foo"));
}

TEST_F(Store, SaveWritesEveryKeyInOrderWithSizeZero) {
  inst::Meta m;
  m.id = "pack";
  m.name = "我的整合包";
  m.gameVersion = "1.20.1";
  m.loader = "fabric";
  m.pinned = true;
  m.memoryMB = 6144;
  m.created = cfg::Time{1700000000, 120000000, 3600};
  m.totalSize = 123456;  // never stored
  ASSERT_TRUE(inst::Save(m).ok());

  std::string text = ReadAll(instances() / "pack.json");
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.rfind("{\n  \"id\": \"pack\",\n", 0), 0u) << text;
  auto j = util::ojson::parse(text);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "gameVersion", "loader", "loaderVersion", "edition",
                                            "bedrockFamily", "icon", "pinned", "javaMode", "javaPath", "memoryMB",
                                            "jvmArgs", "width", "height", "extraArgs", "accountID", "created",
                                            "lastPlayed", "playSeconds", "totalSize"}));
  EXPECT_EQ(j["totalSize"], 0);
  EXPECT_EQ(j["created"], "2023-11-14T23:13:20.12+01:00");
  EXPECT_EQ(j["lastPlayed"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(j["name"], "我的整合包");

  auto back = inst::Get("pack");
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->name, m.name);
  EXPECT_EQ(back->memoryMB, 6144);
  EXPECT_TRUE(back->pinned);
  EXPECT_EQ(back->created, m.created);
  EXPECT_TRUE(back->lastPlayed.IsZero());
  EXPECT_TRUE(inst::Exists("pack"));
  // Only the record itself is left in the folder: no temporary file.
  EXPECT_EQ(Names(instances()), std::vector<std::string>{"pack.json"});
}

TEST_F(Store, ReadingIsLenientButTypesAndTimesAreChecked) {
  fs::create_directories(instances());
  WriteAll(instances() / "old.json", R"({"ID":"old","Name":"Old","pinned":null,"unknown":[1,2]})");
  WriteAll(instances() / "badtype.json", R"({"id":"badtype","memoryMB":"4096"})");
  WriteAll(instances() / "badtime.json", R"({"id":"badtime","lastPlayed":"yesterday"})");
  WriteAll(instances() / "broken.json", R"({"id":"broken",)");

  auto old = inst::Get("old");
  ASSERT_TRUE(old.ok()) << old.error().text();
  EXPECT_EQ(old->name, "Old");
  EXPECT_TRUE(old->created.IsZero());
  for (const char* id : {"badtype", "badtime", "broken"}) {
    auto r = inst::Get(id);
    ASSERT_FALSE(r.ok()) << id;
    // A damaged file is the decoder's error, not "does not exist".
    EXPECT_EQ(r.error().text().find("不存在"), std::string::npos) << id << ": " << r.error().text();
  }
  EXPECT_EQ(Ids(inst::List()), std::vector<std::string>{"old"});
}

TEST_F(Store, ListSkipsWhatIsNoRecordAndSorts) {
  const std::int64_t lastYear = 1700000000, today = 1731000000;
  saved("A", "", true, lastYear);
  saved("B", "", false, today);
  saved("c2", "", false, lastYear);
  saved("c1", "", false, lastYear);
  saved("never", "", false, cfg::Time::kZeroUnix);
  // Not records: another case of the extension, a left-over temporary file, a
  // folder, an id-less record and one whose id could not be a folder name.
  WriteAll(instances() / "UPPER.JSON", R"({"id":"UPPER"})");
  WriteAll(instances() / "left.json.part", R"({"id":"left"})");
  fs::create_directories(instances() / "folder.json");
  WriteAll(instances() / "noid.json", R"({"name":"no id"})");
  WriteAll(instances() / "evil.json", R"({"id":"../../escape"})");

  EXPECT_EQ(Ids(inst::List()), (std::vector<std::string>{"A", "B", "c1", "c2", "never"}));
  // Get refuses a record whose stored id is not its file's name: every
  // action would turn that id into a path.
  for (const char* id : {"noid", "evil"}) {
    auto r = inst::Get(id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_NE(r.error().text().find("的记录已损坏"), std::string::npos) << r.error().text();
  }
}

// A damaged record is listed as damaged (never silently dropped), Get says
// so in Chinese, and Salvage keeps what can still be read.
TEST_F(Store, DamagedRecordsAreListedAndSalvaged) {
  inst::Meta whole;
  whole.id = "cut";
  whole.name = "生存世界";
  whole.gameVersion = "1.20.1";
  whole.loader = "fabric";
  whole.loaderVersion = "0.16.9";
  whole.memoryMB = 4096;
  ASSERT_TRUE(inst::Save(whole).ok());
  std::string text = ReadAll(instances() / "cut.json");
  // Cut in the middle of the "memoryMB" line, as a full disk leaves it.
  WriteAll(instances() / "cut.json", text.substr(0, text.find("\"memoryMB\"") + 8));
  WriteAll(instances() / "empty.json", "");
  WriteAll(instances() / "typed.json", R"({"id":"typed","name":"Typed","gameVersion":"1.16.5","memoryMB":"4096"})");
  WriteAll(instances() / "time.json", R"({"id":"time","gameVersion":"1.12.2","created":"yesterday"})");
  WriteAll(instances() / "array.json", "[1,2]");
  fs::create_directories(dir("typed"));
  saved("fine");

  struct Case {
    std::string id, reason, name, gameVersion, loader;
    int memoryMB;
    bool folder;
  } cases[] = {
      {"array", "记录文件里不是一个实例记录", "", "", "", 0, false},
      {"cut", "记录文件不完整，不是有效的 JSON，可能是写入时被中断", "生存世界", "1.20.1", "fabric", 0, false},
      {"empty", "记录文件是空的", "", "", "", 0, false},
      {"time", "created 不是有效的时间", "", "1.12.2", "", 0, false},
      {"typed", "字段 memoryMB 的类型不对", "Typed", "1.16.5", "", 0, true},
  };
  auto damaged = inst::ListDamaged();
  ASSERT_EQ(damaged.size(), std::size(cases));
  EXPECT_EQ(Ids(inst::List()), std::vector<std::string>{"fine"});
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.id);
    EXPECT_EQ(damaged[i].id, c.id);
    EXPECT_EQ(damaged[i].reason, c.reason);
    EXPECT_EQ(damaged[i].folder, inst::Dir(c.id));
    EXPECT_EQ(damaged[i].folderExists, c.folder);
    EXPECT_EQ(inst::Damage(c.id), c.reason);
    auto r = inst::Get(c.id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "实例 " + c.id + " 的记录已损坏（" + c.reason + "），请在实例列表里重建或删除它");
    inst::Meta m = inst::Salvage(c.id);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.name, c.name);
    EXPECT_EQ(m.gameVersion, c.gameVersion);
    EXPECT_EQ(m.loader, c.loader);
    EXPECT_EQ(m.memoryMB, c.memoryMB);
  }
  EXPECT_EQ(inst::Salvage("cut").loaderVersion, "0.16.9");
  EXPECT_FALSE(inst::Damage("fine"));
  EXPECT_FALSE(inst::Damage("missing"));

  // Set aside, the damaged file stays beside the records but is no record.
  ASSERT_TRUE(inst::SetDamagedAside("typed").ok());
  EXPECT_FALSE(inst::Exists("typed"));
  EXPECT_EQ(inst::ListDamaged().size(), std::size(cases) - 1);
  bool kept = false;
  for (const auto& n : Names(instances())) kept = kept || n.rfind("typed.json.damaged-", 0) == 0;
  EXPECT_TRUE(kept);
  // Deleting a damaged record removes it and its folder like any other.
  ASSERT_TRUE(inst::Delete("cut").ok());
  EXPECT_FALSE(inst::Exists("cut"));
}

// Update changes the record as stored now, and never brings back one that
// was deleted; the instance lock makes a check and its change one step.
TEST_F(Store, UpdateNeverWritesADeletedRecordBack) {
  saved("live", "1.20.1");
  auto u = inst::Update("live", [](inst::Meta& m) { m.memoryMB = 2048; });
  ASSERT_TRUE(u.ok()) << u.error().text();
  EXPECT_EQ(inst::Get("live")->memoryMB, 2048);

  ASSERT_TRUE(inst::Delete("live").ok());
  auto late = inst::Update("live", [](inst::Meta& m) { m.memoryMB = 1; });
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), "实例 live 不存在");
  EXPECT_FALSE(inst::Exists("live"));

  // Many updates of different fields at once: none is lost.
  saved("busy");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i)
        (void)inst::Update("busy", [t](inst::Meta& m) { m.jvmArgs += std::string(1, static_cast<char>('a' + t)); });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(inst::Get("busy")->jvmArgs.size(), 80u);

  // While one thread holds the lock, another's change waits for it.
  std::atomic<bool> changed{false};
  std::thread other;
  {
    inst::InstanceLock held("busy");
    other = std::thread([&] {
      (void)inst::Update("busy", [](inst::Meta& m) { m.name = "later"; });
      changed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(changed.load());
    // The holder itself may still change the record (the lock is recursive).
    EXPECT_TRUE(inst::Update("busy", [](inst::Meta& m) { m.name = "first"; }).ok());
  }
  other.join();
  EXPECT_EQ(inst::Get("busy")->name, "later");
}

TEST_F(Store, SafeID) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  ", "instance"},
      {"", "instance"},
      {"a/b:c", "a-b-c"},
      {"\\/:*?\"<>|", "---------"},
      {"  My World  ", "My World"},
      {std::string(50, 'x'), std::string(40, 'x')},
      // Trimmed after the cut too: no blank ends a folder name.
      {std::string(39, 'x') + "  tail", std::string(39, 'x')},
      {std::string(38, 'x') + "\u3000\u3000tail", std::string(38, 'x')},
      {". " + std::string(39, ' ') + "x", "instance"},
      // Format characters are invisible or turn the text around: left out.
      {"a\u200Bb", "ab"},
      {"\u202Eexe.txt", "exe.txt"},
      {"\u200B\u200D\uFEFF", "instance"},
      {"\u00ADsoft\u2066iso\u2069", "softiso"},
      {"\u061Carabic\u200E\u200F", "arabic"},
      {" \u200B name \u200B ", "name"},
      // The zero-width joiner goes, the visible letters around it stay.
      {std::string(39, 'x') + "\u200By", std::string(39, 'x') + "y"},
      {".", "instance"},
      {"..", "instance"},
      {"...", "..."},
      // Java cannot load a class path through control characters or
      // characters outside the Basic Multilingual Plane: they never reach an id.
      {std::string("a\0b", 3), "ab"},
      {"我的\U0001F600世界", "我的世界"},
      {"\U00020BB7野家", "野家"},
      {"第一行\r\n第二行\t!", "第一行第二行!"},
      {"a\x7f\u0085b", "ab"},
      {"a\xff" "b", "ab"},
      {"\U0001F600", "instance"},
      // Unicode white space is trimmed, the ideographic space included.
      {"\u3000 名字 \u3000", "名字"},
      {"\u00a0x\u2003", "x"},
      {"\u3000\U0001F600\u3000", "instance"},
      {"全角\u3000空格", "全角\u3000空格"},
  };
  for (auto& c : cases) EXPECT_EQ(inst::SafeID(c.in), c.want) << "in: " << c.in;

  struct Launchable {
    std::string id;
    bool ok;
  } ids[] = {{"我的世界", true}, {"a b-c.d", true}, {"全角\u3000空格", true}, {"a\U0001F600", false},
             {"\U00020BB7", false}, {"a\rb", false}, {"a\tb", false}, {"a\xff" "b", false}};
  for (auto& c : ids) EXPECT_EQ(inst::LaunchableID(c.id), c.ok) << c.id;

  // The cut counts code points, not bytes.
  std::string cjk;
  for (int i = 0; i < 45; ++i) cjk += "方";
  std::string want;
  for (int i = 0; i < 40; ++i) want += "方";
  EXPECT_EQ(inst::SafeID(cjk), want);
}

TEST_F(Store, UniqueIDSkipsTakenRecordsAndFolders) {
  EXPECT_EQ(inst::UniqueID("Foo"), "Foo");
  // Names the caller reserves (game version ids) are taken too.
  auto reserved = [](const std::string& c) { return c == "1.20.1" || c == "1.20.1-2"; };
  EXPECT_EQ(inst::UniqueID("1.20.1", reserved), "1.20.1-3");
  EXPECT_EQ(inst::UniqueID("1.20.2", reserved), "1.20.2");
  fs::create_directories(dir("Foo"));  // a folder without a record
  EXPECT_EQ(inst::UniqueID("Foo"), "Foo-2");
  saved("Foo-2");  // a record without a folder
  WriteAll(versions() / "Foo-3", "a file counts too");
  EXPECT_EQ(inst::UniqueID(" Foo "), "Foo-4");

  for (int n = 4; n <= 199; ++n) fs::create_directories(dir("Foo-" + std::to_string(n)));
  std::time_t before = std::time(nullptr);
  std::string id = inst::UniqueID("Foo");
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(id.rfind("Foo-", 0), 0u) << id;
  long long secs = std::stoll(id.substr(4));
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);

  // The suffix comes after the cut.
  std::string longName(45, 'n');
  fs::create_directories(dir(std::string(40, 'n')));
  EXPECT_EQ(inst::UniqueID(longName), std::string(40, 'n') + "-2");
}

TEST_F(Store, DeleteRemovesFolderRecordAndUnneededVanillaFolder) {
  fs::create_directories(dir("1.20.1"));
  fs::create_directories(dir("1.19.2"));
  saved("one", "1.20.1");
  saved("two", "1.20.1");
  saved("solo", "1.19.2");
  saved("bare", "");
  for (auto id : {"one", "two", "solo", "bare"}) WriteAll(dir(id) / "saves/w/level.dat", "x");

  ASSERT_TRUE(inst::Delete("one").ok());
  EXPECT_FALSE(fs::exists(dir("one")));
  EXPECT_FALSE(fs::exists(instances() / "one.json"));
  EXPECT_TRUE(fs::exists(dir("1.20.1"))) << "still needed by two";

  ASSERT_TRUE(inst::Delete("two").ok());
  EXPECT_FALSE(fs::exists(dir("1.20.1")));

  ASSERT_TRUE(inst::Delete("bare").ok());
  EXPECT_FALSE(fs::exists(dir("bare")));
  EXPECT_TRUE(fs::exists(dir("1.19.2")));
  EXPECT_TRUE(fs::exists(dir("solo")));

  // A record named after the game version keeps that folder.
  saved("1.19.2", "1.19.2");
  ASSERT_TRUE(inst::Delete("solo").ok());
  EXPECT_TRUE(fs::exists(dir("1.19.2")));
  // Deleting what does not exist is no error.
  EXPECT_TRUE(inst::Delete("ghost").ok());
}

TEST_F(Store, DeleteNeverLeavesTheInstanceFolders) {
  // Sentinels in the game directory, beside it and in the data directory.
  WriteAll(mc_ / "options.txt", "keep");
  WriteAll(mc_.parent_path() / "beside.txt", "keep");
  WriteAll(versions() / "other/other.json", "{}");
  const std::string gameVersions[] = {".", "..", "../..", "a/b", "..\\x", " .. ", "victim"};
  for (const auto& gv : gameVersions) {
    SCOPED_TRACE(gv);
    // The game version equals the id: the own folder is gone already.
    std::string id = gv == "victim" ? "victim" : "inst";
    saved(id, gv);
    WriteAll(dir(id) / "mods/a.jar", "x");
    ASSERT_TRUE(inst::Delete(id).ok());
    EXPECT_FALSE(fs::exists(dir(id)));
    EXPECT_TRUE(fs::exists(mc_ / "options.txt"));
    EXPECT_TRUE(fs::exists(mc_.parent_path() / "beside.txt"));
    EXPECT_TRUE(fs::exists(versions() / "other/other.json"));
    EXPECT_TRUE(fs::exists(instances()));
  }
}

TEST_F(Store, UnsafeIdsNeverBecomePaths) {
  WriteAll(mc_ / "options.txt", "keep");
  WriteAll(data_ / "config.json", "{}");
  for (const char* id : {"", ".", "..", "../data", "a/b", "a\\b", "x:y"}) {
    SCOPED_TRACE(id);
    inst::Meta m;
    m.id = id;
    EXPECT_FALSE(inst::Save(m).ok());
    EXPECT_FALSE(inst::Delete(id).ok());
    EXPECT_FALSE(inst::Get(id).ok());
    EXPECT_FALSE(inst::Exists(id));
  }
  EXPECT_TRUE(fs::exists(mc_ / "options.txt"));
  EXPECT_TRUE(fs::exists(versions()));
  EXPECT_TRUE(fs::exists(data_ / "config.json"));
  EXPECT_FALSE(fs::exists(data_ / "instances"));
}

TEST_F(Store, SizesComeFromTheCacheUntilAnOperationDropsIt) {
  saved("big");
  WriteAll(dir("big") / "mods/a.jar", std::string(1000, 'a'));
  WriteAll(dir("big") / "options.txt", std::string(24, 'o'));
  auto first = inst::Get("big");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->totalSize, 1024);
  EXPECT_EQ(inst::List().at(0).totalSize, 1024);

  // Deep inside: the folder's own modification time does not change.
  WriteAll(dir("big") / "mods/b.jar", std::string(500, 'b'));
  EXPECT_EQ(inst::Get("big")->totalSize, 1024);

  // A save of the record drops the entry.
  ASSERT_TRUE(inst::Save(*first).ok());
  EXPECT_EQ(inst::Get("big")->totalSize, 1524);
  // The file still holds 0.
  EXPECT_NE(ReadAll(instances() / "big.json").find("\"totalSize\": 0"), std::string::npos);

  // A change directly in the folder changes its modification time.
  struct timespec ts[2] = {{0, UTIME_OMIT}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir("big").c_str(), ts, 0), 0);
  WriteAll(dir("big") / "servers.dat", std::string(6, 's'));
  EXPECT_EQ(inst::Get("big")->totalSize, 1530);

  // A record without a folder (a Bedrock copy) reports 0.
  inst::Meta bedrock;
  bedrock.id = "bedrock-1";
  bedrock.edition = "bedrock";
  ASSERT_TRUE(inst::Save(bedrock).ok());
  EXPECT_EQ(inst::Get("bedrock-1")->totalSize, 0);
}

TEST_F(Store, ConcurrentSavesOfOneRecordAllSucceed) {
  inst::Meta m;
  m.id = "busy";
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      inst::Meta mine = m;
      for (int i = 0; i < 25; ++i) {
        mine.name = std::string(static_cast<size_t>(100 + t * 10 + i), 'n');
        if (!inst::Save(mine).ok()) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto back = inst::Get("busy");
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(Names(instances()), std::vector<std::string>{"busy.json"});
}

}  // namespace
}  // namespace insttest
