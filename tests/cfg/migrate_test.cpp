#include <sys/stat.h>

#include <functional>
#include <vector>

#include "cfg_fixture.h"

namespace cfgtest {
namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

class MoveDirTest : public CfgTest {};

TEST_F(MoveDirTest, RefusalsLeaveTheSourceUntouched) {
  fs::path src = root() / "src";
  WriteAll(src / "keep.txt", "data");
  WriteAll(root() / "file", "x");
  WriteAll(root() / "full" / "one.txt", "x");
  struct Case {
    const char* name;
    fs::path src, dst;
    std::string want;
  } const cases[] = {
      {"source is a file", root() / "file", root() / "out1", "源不是目录: " + (root() / "file").string()},
      {"target is a file", src, root() / "file", "目标路径已存在且不是目录: " + (root() / "file").string()},
      {"target holds a file", src, root() / "full",
       "目标目录已存在内容，请换一个空目录或不存在的目录: " + (root() / "full").string()},
      {"target inside the source", src, src / "sub", "目标目录不能位于源目录之内: " + (src / "sub").string()},
  };
  for (const auto& c : cases) {
    auto st = cfg::MoveDir(c.src.string(), c.dst.string());
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().text(), c.want) << c.name;
    EXPECT_EQ(ReadAll(src / "keep.txt"), "data") << c.name;
  }
}

TEST_F(MoveDirTest, RenamesIntoAMissingOrEmptyTarget) {
  for (bool emptyTargetExists : {false, true}) {
    fs::path src = root() / "src", dst = root() / "deep" / "dst";
    fs::remove_all(root() / "deep");
    WriteAll(src / "a" / "b.txt", "bee");
    if (emptyTargetExists) fs::create_directories(dst);
    ASSERT_TRUE(cfg::MoveDir(src.string(), dst.string()).ok()) << emptyTargetExists;
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(ReadAll(dst / "a" / "b.txt"), "bee");
  }
}

TEST_F(MoveDirTest, MissingSourceCreatesTheTargetAndEqualPathsDoNothing) {
  ASSERT_TRUE(cfg::MoveDir((root() / "nothing").string(), (root() / "new" / "dir").string()).ok());
  EXPECT_TRUE(fs::is_directory(root() / "new" / "dir"));
  WriteAll(root() / "same" / "f", "1");
  ASSERT_TRUE(cfg::MoveDir((root() / "same").string(), (root() / "same").string()).ok());
  EXPECT_EQ(ReadAll(root() / "same" / "f"), "1");
}

TEST_F(MoveDirTest, CopyKeepsContentModesAndLinks) {
  fs::path src = root() / "src", dst = root() / "dst";
  WriteAll(src / "runtime" / "bin" / "java", "#!/bin/sh\n");
  fs::permissions(src / "runtime" / "bin" / "java", fs::perms(0755));
  WriteAll(src / "outside.txt", "target content");
  fs::create_directories(src / "empty");
  fs::create_symlink(src / "outside.txt", src / "file-link");
  fs::create_symlink("runtime", src / "dir-link");
  fs::create_symlink(root() / "gone", src / "dangling");

  ASSERT_TRUE(cfg::detail::CopyDir(src.string(), dst.string()).ok());
  EXPECT_EQ(ReadAll(dst / "runtime" / "bin" / "java"), "#!/bin/sh\n");
  struct stat st {};
  ASSERT_EQ(::stat((dst / "runtime" / "bin" / "java").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "an executable stays executable";
  EXPECT_TRUE(fs::is_directory(dst / "empty"));
  // A link to a file becomes a copy of that file's content.
  EXPECT_FALSE(fs::is_symlink(dst / "file-link"));
  EXPECT_EQ(ReadAll(dst / "file-link"), "target content");
  // Folder links and dangling links are made again as links.
  ASSERT_TRUE(fs::is_symlink(dst / "dir-link"));
  EXPECT_EQ(fs::read_symlink(dst / "dir-link"), "runtime");
  ASSERT_TRUE(fs::is_symlink(dst / "dangling"));
  EXPECT_TRUE(fs::exists(src / "runtime")) << "the copy leaves the source as it was";
}

TEST_F(MoveDirTest, MovesAcrossFileSystemsByCopying) {
  // /dev/shm is a separate file system on most machines; rename fails there.
  struct stat a {}, b {};
  if (::stat("/dev/shm", &b) != 0 || ::stat(root().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to move to";
  testsupport::TempDir far;  // on the temp file system
  fs::path dst = fs::path("/dev/shm") / ("velmora-move-" + far.path().filename().string());
  fs::path src = root() / "src";
  WriteAll(src / "versions" / "1.20" / "1.20.json", "{}");
  auto st = cfg::MoveDir(src.string(), dst.string());
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().text());
  EXPECT_EQ(ReadAll(dst / "versions" / "1.20" / "1.20.json"), "{}");
  EXPECT_FALSE(fs::exists(src)) << "the source is deleted after a full copy";
  std::error_code ec;
  fs::remove_all(dst, ec);
}

// ---------------------------------------------------------------------------

class ChangeDirsTest : public CfgTest {
 protected:
  void SetUp() override {
    CfgTest::SetUp();
    def_ = cfg::DefaultPaths();
    curMC_ = root() / "old" / ".minecraft";
    curData_ = root() / "old" / "VELMORA";
    WriteAll(curMC_ / "versions" / "v.json", "version");
    WriteAll(curData_ / "config.json", "{}");
    useFolders(curMC_, curData_);
  }
  cfg::DirsChangeHooks hooks() {
    cfg::DirsChangeHooks h;
    h.logReset = [this] { calls_.push_back("logReset"); };
    h.setDirsSection = [this](const std::string& mc, const std::string& data) {
      calls_.push_back("dirs " + mc + "|" + data);
    };
    h.save = [this] { calls_.push_back("save"); };
    return h;
  }
  void expectUnchanged(const std::string& why) {
    EXPECT_EQ(cfg::P().MC, curMC_.string()) << why;
    EXPECT_EQ(cfg::P().Data, curData_.string()) << why;
    EXPECT_EQ(ReadAll(curMC_ / "versions" / "v.json"), "version") << why;
    EXPECT_EQ(ReadAll(curData_ / "config.json"), "{}") << why;
    EXPECT_FALSE(fs::exists(pointerPath())) << why;
  }
  cfg::Paths def_;
  fs::path curMC_, curData_;
  std::vector<std::string> calls_;
};

TEST_F(ChangeDirsTest, MovesBothAndBackToTheDefaults) {
  fs::path newMC = root() / "new" / "games" / ".minecraft", newData = root() / "new" / "data";
  auto r = cfg::ChangeDirs(" " + newMC.string() + "/ ", newData.string(), hooks());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->moved, 2);
  EXPECT_EQ(r->mc, newMC.string());
  EXPECT_EQ(r->data, newData.string());
  EXPECT_EQ(ReadAll(newMC / "versions" / "v.json"), "version");
  EXPECT_EQ(ReadAll(newData / "config.json"), "{}");
  cfg::Paths p = cfg::P();
  EXPECT_EQ(p.GameRoot, (root() / "new" / "games").string());
  EXPECT_EQ(p.MC, newMC.string());
  EXPECT_EQ(p.Data, newData.string());
  // The section and the pointer get the trimmed request values, not the cleaned ones.
  std::vector<std::string> want = {"logReset", "dirs " + newMC.string() + "/|" + newData.string(), "save"};
  EXPECT_EQ(calls_, want);
  auto ptr = cfg::detail::ReadDirsPointer();
  ASSERT_TRUE(ptr);
  EXPECT_EQ(ptr->mc, newMC.string() + "/");

  // Both empty: back to the default places, and the pointer file goes.
  calls_.clear();
  auto back = cfg::ChangeDirs("", "", hooks());
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->moved, 2);
  EXPECT_EQ(cfg::P().MC, def_.MC);
  EXPECT_EQ(cfg::P().Data, def_.Data);
  EXPECT_EQ(ReadAll(fs::path(def_.MC) / "versions" / "v.json"), "version");
  EXPECT_FALSE(fs::exists(pointerPath()));
  EXPECT_EQ(calls_, (std::vector<std::string>{"logReset", "dirs |", "save"}));
}

TEST_F(ChangeDirsTest, SameFoldersMoveNothingButStillRecordAndSave) {
  auto r = cfg::ChangeDirs(curMC_.string(), curData_.string() + "/./", hooks());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->moved, 0);
  EXPECT_EQ(calls_, (std::vector<std::string>{"dirs " + curMC_.string() + "|" + curData_.string() + "/./", "save"}))
      << "no log reset when the data directory stays";
  EXPECT_TRUE(fs::exists(pointerPath()));
}

TEST_F(ChangeDirsTest, RefusalsMoveNothing) {
  WriteAll(root() / "occupied" / "x", "1");
  struct Case {
    const char* name;
    std::string mc, data, want;
  } const cases[] = {
      {"relative game directory", "games/mc", "", "游戏目录必须是绝对路径"},
      {"relative data directory", curMC_.string(), "data", "数据目录必须是绝对路径"},
      {"inside the current game directory", (curMC_ / "sub").string(), curData_.string(),
       "目标游戏目录不能是当前游戏目录自身或其子/父目录"},
      {"the current game directory's parent", (root() / "old").string(), curData_.string(),
       "目标游戏目录不能是当前游戏目录自身或其子/父目录"},
      {"inside the current data directory", curMC_.string(), (curData_ / "x").string(),
       "目标数据目录不能是当前数据目录自身或其子/父目录"},
      // Both targets are checked before the game directory moves.
      {"a valid game target with an occupied data target", (root() / "new" / "mc").string(),
       (root() / "occupied").string(),
       "迁移数据目录失败: 目标目录已存在内容，请换一个空目录或不存在的目录: " + (root() / "occupied").string()},
      {"the game directory moved into the data directory that moves too", (curData_ / "mc").string(),
       (root() / "new" / "data").string(), "游戏目录和数据目录不能互相包含"},
      {"the new game directory inside the new data directory", (root() / "new" / "data" / "mc").string(),
       (root() / "new" / "data").string(), "游戏目录和数据目录不能互相包含"},
  };
  for (const auto& c : cases) {
    calls_.clear();
    auto r = cfg::ChangeDirs(c.mc, c.data, hooks());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
    EXPECT_TRUE(calls_.empty()) << c.name;
    expectUnchanged(c.name);
    EXPECT_FALSE(fs::exists(root() / "new")) << c.name;
  }
}

TEST_F(ChangeDirsTest, MovingTheGameDirectoryMustNotCarryTheDataDirectory) {
  fs::path mc = root() / "nest" / ".minecraft", data = mc / "VELMORA";
  WriteAll(data / "config.json", "{}");
  useFolders(mc, data);
  auto r = cfg::ChangeDirs((root() / "moved" / ".minecraft").string(), data.string(), hooks());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "游戏目录和数据目录不能互相包含");
  EXPECT_EQ(ReadAll(data / "config.json"), "{}");
}

TEST_F(ChangeDirsTest, AFailedDataMovePutsTheGameDirectoryBack) {
  fs::path newMC = root() / "new" / "mc", newData = root() / "new" / "data";
  auto h = hooks();
  // Something fills the data target between the checks and the move.
  h.logReset = [&] { WriteAll(newData / "late.txt", "x"); };
  auto r = cfg::ChangeDirs(newMC.string(), newData.string(), h);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("迁移数据目录失败: ", 0), 0u) << r.error().text();
  EXPECT_TRUE(calls_.empty()) << "no section change and no save";
  expectUnchanged("after the failed data move");
  EXPECT_FALSE(fs::exists(newMC));
}

// The pointer file is what the next start reads. When it cannot be written,
// nothing moves (seen before the move) or the folders go back (seen after).
TEST_F(ChangeDirsTest, APointerThatCannotBeWrittenLeavesTheFoldersWhereTheStartWillLook) {
  fs::path newMC = root() / "new" / "mc", newData = root() / "new" / "data";
  // A folder in the pointer's place: rename cannot replace it, also as root.
  auto block = [&] { WriteAll(pointerPath() / "blocked", "x"); };
  block();
  auto early = cfg::ChangeDirs(newMC.string(), newData.string(), hooks());
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().text().rfind("无法记录新的目录位置，没有移动任何目录: ", 0), 0u) << early.error().text();
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(fs::exists(newMC));
  EXPECT_FALSE(fs::exists(newData));
  fs::remove_all(pointerPath());
  expectUnchanged("refused before the move");

  auto h = hooks();
  h.logReset = block;  // the pointer becomes unwritable between the checks and the moves
  auto late = cfg::ChangeDirs(newMC.string(), newData.string(), h);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text().rfind("写入目录指针失败: ", 0), 0u) << late.error().text();
  EXPECT_TRUE(calls_.empty()) << "no section change and no save";
  EXPECT_FALSE(fs::exists(newMC));
  EXPECT_FALSE(fs::exists(newData));
  fs::remove_all(pointerPath());
  expectUnchanged("moved back after the failed pointer write");
}

// Across file systems the tree is copied: links that named a place inside it
// name the same place in the new tree; links to elsewhere still reach it.
TEST_F(MoveDirTest, CopiedLinksKeepNamingTheSamePlaces) {
  fs::path src = root() / "src", dst = root() / "dst";
  fs::create_directories(src / "runtime" / "bin");
  fs::create_directories(root() / "shared" / "mods");
  fs::create_directory_symlink(src / "runtime", src / "abs-inside");
  fs::create_directories(src / "sub");
  fs::create_directory_symlink("../runtime/bin", src / "sub" / "rel-inside");
  fs::create_directory_symlink(root() / "shared" / "mods", src / "abs-outside");
  fs::create_directories(src / "deep");
  fs::create_directory_symlink("../../shared", src / "deep" / "rel-outside");
  fs::create_symlink(src / "gone", src / "dangling-inside");

  ASSERT_TRUE(cfg::detail::CopyDir(src.string(), dst.string()).ok());
  struct Want {
    const char* link;
    fs::path target;
  } wants[] = {
      {"abs-inside", dst / "runtime"},
      {"sub/rel-inside", "../runtime/bin"},
      {"abs-outside", root() / "shared" / "mods"},
      {"deep/rel-outside", root() / "shared"},
      {"dangling-inside", dst / "gone"},
  };
  for (const auto& w : wants) {
    ASSERT_TRUE(fs::is_symlink(dst / w.link)) << w.link;
    EXPECT_EQ(fs::read_symlink(dst / w.link), w.target) << w.link;
  }
  fs::remove_all(src);
  EXPECT_TRUE(fs::is_directory(dst / "abs-inside" / "bin")) << "still reachable once the old tree is gone";
  EXPECT_TRUE(fs::is_directory(dst / "deep" / "rel-outside" / "mods"));
}

}  // namespace
}  // namespace cfgtest
