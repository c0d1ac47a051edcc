// The temporary files a save makes, and the start-up sweep that finds the
// ones an interrupted save left behind.
#include <sys/stat.h>

#include <set>

#include "cfg_fixture.h"
#include "util/fs.h"

namespace cfgtest {
namespace {

class TempFilesTest : public CfgTest {};

TEST_F(TempFilesTest, UniqueNamesOfTheSweptFormAndOnlyOldOnesSwept) {
  fs::path data = root() / "data";
  useFolders(root() / "mc", data);
  ASSERT_TRUE(cfg::EnsureDirs().ok());

  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    std::string path;
    int fd = cfg::detail::CreateUnique(data.string(), "config-", ".tmp", &path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string name = fs::path(path).filename().string();
    EXPECT_EQ(name.size(), 17u) << name;
    EXPECT_TRUE(names.insert(name).second) << "repeated " << name;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  // Old leftovers go; a fresh one (a save running now) and other files stay.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (auto& n : names) fs::last_write_time(data / n, old);
  std::string fresh;
  int fd = cfg::detail::CreateUnique(data.string(), "config-", ".tmp", &fresh);
  ASSERT_GE(fd, 0);
  ::close(fd);
  testsupport::WriteAll(data / "notes.tmp", "mine");
  fs::last_write_time(data / "notes.tmp", old);
  int removed = cfg::RemoveStaleTemps(std::time(nullptr) - 3600);
  EXPECT_EQ(removed, 200);
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(data / "notes.tmp"));
}

}  // namespace
}  // namespace cfgtest
