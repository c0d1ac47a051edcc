/*
 * Exercises a list of pending items that is kept as a JSON array on disk. The Pending tests build
 * a Store over a pending.json in a temporary directory, change it through Add, Remove and Clear,
 * and then look at List, at the raw file or at both. The later tests cover the time text stored
 * with an item and the free functions, which work on a path below the configured data directory.
 * Those two change process-wide state, the time zone and the cfg paths.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "cfg/cfg.h"
#include "resume/resume.h"
#include "support/sandbox.h"

using nlohmann::json;
namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteAll;

namespace {

// The urls and dst are built from the id, so items with different ids differ in more than the id.
// added is left alone because Add stamps it.
resume::Item item(const std::string& id, const std::string& label = "x") {
  resume::Item it;
  it.id = id;
  it.kind = "java";
  it.label = label;
  it.urls = {"https://example.org/" + id};
  it.dst = "/tmp/" + id;
  it.note = "Java 运行时";
  it.extra = {{"major", "21"}};
  return it;
}

class Pending : public ::testing::Test {
 protected:
  // The state folder is not created here; the first Add has to make it.
  resume::Store store() const { return resume::Store((dir_ / "state/pending.json").string()); }
  TempDir dir_;
};

// Items stay in the order they were added, and the forty-first pushes out the oldest, so job-2
// becomes the first.
TEST_F(Pending, KeepsTheLastFortyItems) {
  auto s = store();
  for (int i = 1; i <= 41; i++) ASSERT_TRUE(s.Add(item("job-" + std::to_string(i))));
  auto items = s.List();
  ASSERT_EQ(items.size(), 40u);
  EXPECT_EQ(items.front().id, "job-2");
  EXPECT_EQ(items.back().id, "job-41");
}

TEST_F(Pending, AddingAListedIdReplacesItInPlace) {
  auto s = store();
  ASSERT_TRUE(s.Add(item("a")));
  ASSERT_TRUE(s.Add(item("b", "old")));
  ASSERT_TRUE(s.Add(item("c")));
  auto firstAdded = s.List()[1].added;
  // Gives the second Add a later clock reading, so that added can be seen to move.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto fresh = item("b", "new");
  fresh.urls = {"https://mirror/b", "https://official/b"};
  ASSERT_TRUE(s.Add(fresh));
  auto items = s.List();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].id, "b");
  EXPECT_EQ(items[1].label, "new");
  EXPECT_EQ(items[1].urls, fresh.urls);
  EXPECT_GT(items[1].added, firstAdded);
  // With forty listed, a known id still replaces instead of pushing one out.
  for (int i = 0; i < 37; i++) ASSERT_TRUE(s.Add(item("f" + std::to_string(i))));
  ASSERT_TRUE(s.Add(item("a", "again")));
  items = s.List();
  ASSERT_EQ(items.size(), 40u);
  EXPECT_EQ(items[0].id, "a");
  EXPECT_EQ(items[0].label, "again");
}

// Every write flushes to disk: a Remove that changes nothing writes nothing.
TEST_F(Pending, RemoveWritesOnlyWhenTheListChanges) {
  auto s = store();
  ASSERT_TRUE(s.Remove("none"));
  EXPECT_FALSE(fs::exists(s.path())) << "nothing to remove creates no file";
  ASSERT_TRUE(s.Add(item("a")));
  ASSERT_TRUE(s.Add(item("b")));
  struct stat before{};
  ASSERT_EQ(::stat(s.path().c_str(), &before), 0);
  // Time has to pass so that a rewrite would leave a different modification time. The inode check
  // catches a replacement by a new file, the time check a write into the same one.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(s.Remove("none"));
  struct stat after{};
  ASSERT_EQ(::stat(s.path().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the list was rewritten";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(s.List().size(), 2u);
  ASSERT_TRUE(s.Remove("a"));
  auto items = s.List();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "b");
  // A damaged file is replaced even when nothing matches.
  WriteAll(s.path(), "{broken");
  ASSERT_TRUE(s.Remove("none"));
  // An empty list is stored as null, not as [], and List reads that back as empty.
  EXPECT_EQ(ReadAll(s.path()), "null");
  ASSERT_TRUE(s.Add(item("c")));
  ASSERT_TRUE(s.Clear());
  EXPECT_EQ(ReadAll(s.path()), "null");
  EXPECT_TRUE(s.List().empty());
}

TEST_F(Pending, UnreadableFilesListAsEmpty) {
  auto s = store();
  fs::create_directories(dir_ / "state");
  // Covers text that is not JSON, valid JSON that is no array, and an array whose item has an id
  // of the wrong type. List returns an empty list for them, just as for a missing file.
  for (const char* text : {"null", "[]", "{not json", R"({"id":"a"})", R"([{"id":5}])", ""}) {
    WriteAll(s.path(), text);
    EXPECT_TRUE(s.List().empty()) << text;
  }
  fs::remove(s.path());
  EXPECT_TRUE(s.List().empty());
  // The next change replaces a damaged file with a well-formed one.
  WriteAll(s.path(), "{broken");
  ASSERT_TRUE(s.Add(item("a")));
  EXPECT_EQ(s.List().size(), 1u);
}

TEST_F(Pending, ItemsAreWrittenWithEveryKeyInOrder) {
  auto s = store();
  resume::Item inst;
  inst.id = "instance-demo";
  inst.kind = "instance";
  inst.label = "demo 游戏文件";
  inst.note = "游戏文件";
  inst.extra = {{"instanceID", "demo"}};
  ASSERT_TRUE(s.Add(inst));
  std::string text = ReadAll(s.path());
  auto j = json::parse(text);
  ASSERT_TRUE(j.is_array());
  auto o = j[0];
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"added", "dst", "extra", "id", "kind", "label", "note", "urls"}));
  EXPECT_TRUE(o["urls"].is_null());
  EXPECT_EQ(o["dst"], "");
  EXPECT_EQ(o["extra"]["instanceID"], "demo");
  // Written in the documented key order with two-space indentation.
  EXPECT_LT(text.find("\"id\""), text.find("\"kind\""));
  // The raw text is searched because a parsed json object sorts its keys and would hide the
  // written order.
  EXPECT_LT(text.find("\"extra\""), text.find("\"added\""));
  // Four spaces, because the object sits one level inside the array and its keys one level deeper.
  EXPECT_NE(text.find("\n    \"id\": \"instance-demo\""), std::string::npos);
  resume::Clock::time_point back;
  ASSERT_TRUE(resume::ParseTime(o["added"].get<std::string>(), back));
  EXPECT_EQ(back, s.List()[0].added);
}

TEST_F(Pending, WriteFailuresAreReturned) {
  // A plain file in the folder's place keeps the list from being written, so both calls must
  // return false.
  WriteAll(dir_ / "state", "a file where the folder should be");
  auto s = store();
  EXPECT_FALSE(s.Add(item("a")));
  EXPECT_FALSE(s.Clear());
}

// Offsets are taken out on reading: 16:00 at +08:00 and 07:30 at -00:30 both come down to 08:00
// UTC, which is 1772352000 seconds. A time without a zone, or with a space in place of the T, is
// rejected. Year 1 stands for the zero time_point in both directions.
TEST(PendingTime, FormatsRFC3339AndReadsItBack) {
  struct Case {
    const char* text;
    bool ok;
    long long unixNanos;  // meaning when ok
  } cases[] = {
      {"2026-03-01T08:00:00Z", true, 1772352000LL * 1000000000LL},
      {"2026-03-01T16:00:00.5+08:00", true, 1772352000LL * 1000000000LL + 500000000LL},
      {"2026-03-01T07:30:00.000000001-00:30", true, 1772352000LL * 1000000000LL + 1},
      {"0001-01-01T00:00:00Z", true, 0},
      {"2026-03-01 08:00:00", false, 0},
      {"2026-03-01T08:00:00", false, 0},
  };
  for (const auto& c : cases) {
    resume::Clock::time_point t;
    ASSERT_EQ(resume::ParseTime(c.text, t), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count(), c.unixNanos)
          << c.text;
    }
  }
  EXPECT_EQ(resume::FormatTime(resume::Clock::time_point{}), "0001-01-01T00:00:00Z");
  // Local time with its offset, trailing zeros of the fraction dropped.
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  // The cast fits the sum to the clock's own tick. 08:00 UTC plus 250 ms reads as 16:00:00.25 in a
  // zone eight hours ahead.
  auto t = resume::Clock::time_point{std::chrono::duration_cast<resume::Clock::duration>(
      std::chrono::seconds(1772352000) + std::chrono::milliseconds(250))};
  EXPECT_EQ(resume::FormatTime(t), "2026-03-01T16:00:00.25+08:00");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(PendingFile, LivesInTheDataDirectoryState) {
  TempDir dir;
  // The free functions take no path, so the data directory is redirected first to keep their file
  // inside the temporary one.
  cfg::OverridePaths((dir / "mc").string(), (dir / "data").string());
  EXPECT_EQ(resume::Path(), (dir / "data/state/pending.json").string());
  ASSERT_TRUE(resume::Add(item("java-17")));
  EXPECT_TRUE(fs::exists(dir / "data/state/pending.json"));
  ASSERT_EQ(resume::List().size(), 1u);
  ASSERT_TRUE(resume::Clear());
  EXPECT_TRUE(resume::List().empty());
}

}  // namespace
