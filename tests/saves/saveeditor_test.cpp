// The save editor's files and start: written when missing or of another
// size, left alone otherwise, failures named by file; the start's argument,
// working folder and language.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cfg/cfg.h"
#include "saveeditor/saveeditor.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using saveeditor::File;
using testsupport::ReadAll;
using testsupport::WriteAll;

// Unpacks a small made-up set of editor files into a temporary folder and checks contents, modes
// and error texts, then starts a shell script in the editor's place. Passing the files in lets the
// unpacking be tested on a system that carries no editor; the calls that use the built-in set are
// expected to fail there. Files are handled in list order, and a file's size decides whether it is
// written again. The result of stat is not checked, but the zeroed struct makes a missing file
// read as mode 0, which matches no expected mode.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The order of the files matters: Failures needs NBTModel.dll third, with Substrate.dll after it.
// The folder from dir() does not exist at first, nor does its parent, so EnsureIn has to make
// both.
class EditorFiles : public ::testing::Test {
 protected:
  EditorFiles() : files{{"NBTExplorer.exe", "exe-bytes", 0755},
                        {"NBTExplorer.exe.config", "<configuration/>", 0644},
                        {"NBTModel.dll", "model", 0644},
                        {"Substrate.dll", "substrate-bytes", 0644}} {}
  fs::path dir() const { return tmp / "tools" / "NBTExplorer"; }
  testsupport::TempDir tmp;
  std::vector<File> files;
};

TEST_F(EditorFiles, WritesEveryFileWithItsMode) {
  auto exe = saveeditor::EnsureIn(dir().string(), files);
  ASSERT_TRUE(exe.ok()) << exe.error().text();
  EXPECT_EQ(*exe, (dir() / "NBTExplorer.exe").string());
  EXPECT_EQ(modeOf(dir()), 0755u);
  for (const auto& f : files) {
    EXPECT_EQ(ReadAll(dir() / std::string(f.name)), f.data) << f.name;
    EXPECT_EQ(modeOf(dir() / std::string(f.name)), f.mode) << f.name;
  }
  // Nothing but the four files is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 4);
}

TEST_F(EditorFiles, RewritesOnlyMissingOrResizedFiles) {
  ASSERT_TRUE(saveeditor::EnsureIn(dir().string(), files).ok());
  fs::remove(dir() / "Substrate.dll");
  WriteAll(dir() / "NBTModel.dll", "MODEL");       // same size, other bytes: kept
  WriteAll(dir() / "NBTExplorer.exe.config", "x");  // other size: written again
  // The second call meets one missing, one resized, one altered and one untouched file.
  ASSERT_TRUE(saveeditor::EnsureIn(dir().string(), files).ok());
  EXPECT_EQ(ReadAll(dir() / "Substrate.dll"), "substrate-bytes");
  // "model" and "MODEL" are both 5 bytes, so the change goes unnoticed; "x" against the 16 bytes
  // of "<configuration/>" does not.
  EXPECT_EQ(ReadAll(dir() / "NBTModel.dll"), "MODEL");
  EXPECT_EQ(ReadAll(dir() / "NBTExplorer.exe.config"), "<configuration/>");
  EXPECT_EQ(ReadAll(dir() / "NBTExplorer.exe"), "exe-bytes");
}

TEST_F(EditorFiles, Failures) {
  // The folder cannot be made: a file stands where it goes.
  WriteAll(tmp / "blocked" / "tools", "file");
  auto r = saveeditor::EnsureIn((tmp / "blocked" / "tools" / "NBTExplorer").string(), files);
  ASSERT_FALSE(r.ok());
  // Only the start is compared, as the system's own reason follows it.
  EXPECT_TRUE(r.error().text().starts_with("创建存档编辑器目录失败: ")) << r.error().text();

  // The third file cannot be written: a folder holds its place. The files
  // before it stay, the one after it is not written.
  fs::create_directories(dir() / "NBTModel.dll" / "inside");
  r = saveeditor::EnsureIn(dir().string(), files);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text().starts_with("释放 NBTModel.dll 失败: ")) << r.error().text();
  EXPECT_EQ(ReadAll(dir() / "NBTExplorer.exe"), "exe-bytes");
  EXPECT_TRUE(fs::exists(dir() / "NBTExplorer.exe.config"));
  EXPECT_FALSE(fs::exists(dir() / "Substrate.dll"));
}

TEST(SameSize, Table) {
  testsupport::TempDir tmp;
  WriteAll(tmp / "five", "12345");
  fs::create_directories(tmp / "folder");
  // A missing file does not count as one of size 0, and a folder never matches, so EnsureIn tries
  // to write in both cases.
  struct Case {
    const char* name;
    std::int64_t size;
    bool want;
  } cases[] = {{"five", 5, true}, {"five", 4, false}, {"five", 6, false}, {"missing", 0, false}, {"folder", 0, false}};
  for (auto& c : cases) EXPECT_EQ(saveeditor::sameSize((tmp / c.name).string(), c.size), c.want) << c.name << c.size;
}

TEST(EditorOnLinux, NothingCarriedNothingWritten) {
  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  // The paths point into the temporary folder, so the last check looks at a place nothing else has
  // filled.
  cfg::OverridePaths((tmp / ".minecraft").string(), (tmp / "VELMORA").string());
  EXPECT_EQ(saveeditor::Dir(), (tmp / "VELMORA" / "tools" / "NBTExplorer").string());
  // Open fails with the same text as Ensure, before the world's path, which does not exist either,
  // is complained about.
  for (auto r : {saveeditor::Ensure(), saveeditor::Open((tmp / "world").string(), "en-US")}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "这个系统没有附带存档编辑器");
  }
  EXPECT_FALSE(fs::exists(saveeditor::Dir()));
}

TEST(EditorStart, ArgumentFolderAndLanguage) {
  testsupport::TempDir tmp;
  fs::path dir = tmp / "NBTExplorer";
  fs::path out = tmp / "seen.txt";
  // The script records the language, the working folder, the first argument and the number of
  // arguments. It writes to a .part file and renames it, so the loop below never finds seen.txt
  // half written.
  WriteAll(dir / "NBTExplorer.exe",
           "#!/bin/sh\nprintf '%s\\n%s\\n%s\\n%s\\n' \"$VELMORA_LANG\" \"$(pwd)\" \"$1\" \"$#\" > '" + out.string() +
               ".part'\nmv '" + out.string() + ".part' '" + out.string() + "'\n");
  fs::permissions(dir / "NBTExplorer.exe", fs::perms::owner_all);
  ::setenv("VELMORA_LANG", "inherited", 1);
  // The variable already holds "inherited", so the check shows that the given language replaces
  // it. The space in the path shows that it arrives as one argument: $# is 1.
  auto st = saveeditor::platform::Start((dir / "NBTExplorer.exe").string(), dir.string(), "/worlds/My World", "ja-JP");
  ::unsetenv("VELMORA_LANG");
  ASSERT_TRUE(st.ok()) << st.error().text();
  // The script runs in a process of its own, so its file may come after Start returns; the wait is
  // at most 500 times 10 ms, 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadAll(out), "ja-JP\n" + dir.string() + "\n/worlds/My World\n1\n");

  // A program that does not exist is reported by Start itself.
  EXPECT_FALSE(saveeditor::platform::Start((dir / "missing.exe").string(), dir.string(), "/w", "zh-CN").ok());
}

}  // namespace
