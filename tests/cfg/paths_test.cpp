#include <sys/stat.h>

#include <cstdlib>

#include "cfg_fixture.h"
#include "util/fs.h"

namespace cfgtest {
namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

class PathsTest : public CfgTest {};

TEST_F(PathsTest, DefaultsBesideAWritableExecutableThroughItsLink) {
  // The link is resolved: the folders sit beside the real file.
  fs::create_directories(root() / "links");
  fs::create_symlink(exeDir() / "velmora-launcher", root() / "links" / "launcher");
  cfg::Paths p = cfg::detail::DefaultPathsFor((root() / "links" / "launcher").string());
  std::string base = fs::canonical(exeDir()).string();
  EXPECT_EQ(p.GameRoot, base);
  EXPECT_EQ(p.MC, base + "/.minecraft");
  EXPECT_EQ(p.Data, base + "/VELMORA");
  // The probe leaves nothing behind.
  for (auto& e : fs::directory_iterator(exeDir()))
    EXPECT_EQ(e.path().filename().string().rfind(".velmora-w-", 0), std::string::npos) << e.path();
}

TEST_F(PathsTest, DefaultsFallBackToTheRoamingFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> exe;
  };
  const Case cases[] = {
      {"no executable path", std::nullopt},
      {"a link that cannot be resolved", (root() / "missing" / "velmora-launcher").string()},
      // Nobody, not even root, can create a file in /proc.
      {"a folder that is not writable", std::string("/proc/version")},
  };
  for (const auto& c : cases) {
    cfg::Paths p = cfg::detail::DefaultPathsFor(c.exe);
    EXPECT_EQ(p.GameRoot, roaming().string()) << c.name;
    EXPECT_EQ(p.MC, (roaming() / ".minecraft").string()) << c.name;
    EXPECT_EQ(p.Data, (roaming() / "VELMORA").string()) << c.name;
  }
}

TEST_F(PathsTest, RoamingFolderFollowsXdgDataHomeElseHome) {
  EXPECT_EQ(cfg::detail::RoamingBase(), roaming().string());
  ::setenv("XDG_DATA_HOME", "relative/share", 1);  // not absolute: ignored
  EXPECT_EQ(cfg::detail::RoamingBase(), (box_.home() / ".local/share").string());
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(cfg::detail::RoamingBase(), (box_.home() / ".local/share").string());
  EXPECT_EQ(cfg::detail::DirsPointerPath(), (box_.home() / ".local/share/VelMoraLauncher/velmora-dirs.json").string());
}

TEST_F(PathsTest, PointerFileOverridesTheDefaults) {
  const std::string def = fs::canonical(exeDir()).string();
  struct Case {
    const char* name;
    const char* pointer;  // nullptr: no file
    std::string gameRoot, mc, data;
  };
  const Case cases[] = {
      {"no pointer file", nullptr, def, def + "/.minecraft", def + "/VELMORA"},
      {"game directory only", R"({"mc": "/games/.minecraft", "data": ""})", "/games", "/games/.minecraft",
       def + "/VELMORA"},
      {"data directory only, keys in other case", R"({"MC": "", "Data": "/srv/velmora", "other": 1})", def,
       def + "/.minecraft", "/srv/velmora"},
      {"both, used as stored", R"({"mc": "/a/b/../mc", "data": "/d"})", "/a", "/a/b/../mc", "/d"},
      {"not JSON", "{mc:", def, def + "/.minecraft", def + "/VELMORA"},
      {"a value of the wrong type", R"({"mc": 5, "data": "/d"})", def, def + "/.minecraft", def + "/VELMORA"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(pointerPath(), ec);
    if (c.pointer) WriteAll(pointerPath(), c.pointer);
    cfg::detail::ResetPathsForTest();
    cfg::Paths p = cfg::InitPaths();
    EXPECT_EQ(p.GameRoot, c.gameRoot) << c.name;
    EXPECT_EQ(p.MC, c.mc) << c.name;
    EXPECT_EQ(p.Data, c.data) << c.name;
    // Later calls keep the computed triple even when the file changes.
    WriteAll(pointerPath(), R"({"mc": "/elsewhere/mc", "data": "/elsewhere/data"})");
    EXPECT_EQ(cfg::P().MC, c.mc) << c.name;
  }
}

TEST_F(PathsTest, OverrideReplacesTheWholeTriple) {
  cfg::OverridePaths("/x/y/.minecraft", "/z/data");
  cfg::Paths p = cfg::P();
  EXPECT_EQ(p.GameRoot, "/x/y");
  EXPECT_EQ(p.MC, "/x/y/.minecraft");
  EXPECT_EQ(p.Data, "/z/data");
}

TEST_F(PathsTest, WriteDirsPointerWritesOrDeletes) {
  ASSERT_TRUE(cfg::WriteDirsPointer(" /g/mc ", "").ok());
  // Values are written unchanged (not trimmed), mc before data, two-space indentation.
  EXPECT_EQ(ReadAll(pointerPath()), "{\n  \"mc\": \" /g/mc \",\n  \"data\": \"\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(pointerPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_TRUE(cfg::WriteDirsPointer("  ", "\t").ok());
  EXPECT_FALSE(fs::exists(pointerPath()));
  EXPECT_TRUE(cfg::WriteDirsPointer("", "").ok()) << "deleting a missing pointer is no error";
  // Nothing but the pointer's own folder is left behind (no temporary files).
  EXPECT_TRUE(fs::is_empty(pointerPath().parent_path()));
}

TEST_F(PathsTest, WriteDirsPointerReportsAnUnwritableFolder) {
  WriteAll(roaming() / "VelMoraLauncher", "a file where the folder should be");
  EXPECT_FALSE(cfg::WriteDirsPointer("/g/mc", "/g/data").ok());
}

TEST_F(PathsTest, EnsureDirsCreatesTheFixedSet) {
  useFolders(root() / "g" / ".minecraft", root() / "d" / "VELMORA");
  ASSERT_TRUE(cfg::EnsureDirs().ok());
  for (const char* rel : {"d/VELMORA/instances", "d/VELMORA/runtime", "d/VELMORA/cache/icons",
                          "d/VELMORA/cache/resources", "d/VELMORA/logs", "d/VELMORA/backup", "g/.minecraft/versions",
                          "g/.minecraft/assets", "g/.minecraft/libraries"})
    EXPECT_TRUE(fs::is_directory(root() / rel)) << rel;
  EXPECT_TRUE(cfg::EnsureDirs().ok()) << "existing folders are no error";
}

TEST_F(PathsTest, EnsureDirsStopsAtTheFirstFailure) {
  useFolders(root() / "g" / ".minecraft", root() / "d");
  WriteAll(root() / "d" / "logs", "in the way");
  auto st = cfg::EnsureDirs();
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text().find((root() / "d" / "logs").string()), std::string::npos) << st.error().text();
  EXPECT_TRUE(fs::is_directory(root() / "d" / "runtime"));
  EXPECT_FALSE(fs::exists(root() / "g" / ".minecraft" / "versions")) << "folders after the failure are not made";
}

TEST(IsSubpath, Table) {
  struct Case {
    const char* base;
    const char* target;
    bool want;
  } const cases[] = {
      {"/a/b", "/a/b", true},
      {"/a/b/", "/a/b", true},
      {"/a/b", "/a/b/c/d", true},
      {"/a/b", "/a/b/..foo", true},  // a name that merely begins with two dots
      {"/a/b", "/a/b/../x", false},
      {"/a/b", "/a/x", false},
      {"/a/b", "/a", false},
      {"/a/b", "/a/bc", false},
      {"/a/b", "relative/b", false},  // no relative path between them
      {"/", "/anything", true},
      {"a", "a/b", true},
      {"a", "..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cfg::IsSubpath(c.base, c.target), c.want) << c.base << " " << c.target;
}

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* clean;
  } const cases[] = {
      {"/a//b/./c/", "/a/b/c"}, {"/a/b/../c", "/a/c"}, {"/../x", "/x"},
      {"a/../../b", "../b"},    {"", "."},             {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(cfg::detail::CleanPath(c.in), c.clean) << c.in;
  EXPECT_EQ(cfg::detail::DirOf("/games/.minecraft"), "/games");
  EXPECT_EQ(cfg::detail::DirOf("/games/.minecraft/"), "/games/.minecraft");
  EXPECT_EQ(cfg::detail::DirOf("/mc"), "/");
  EXPECT_EQ(cfg::detail::DirOf("mc"), ".");
}

}  // namespace
}  // namespace cfgtest
