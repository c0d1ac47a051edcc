// Paths with Chinese names through the UTF-16 calls of the Windows layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "util/fs.h"
#include "util/sys.h"

namespace fs = std::filesystem;

TEST(WindowsPaths, Utf8RoundTripsThroughTheSystemsWidePaths) {
  const std::string name = "我的世界 1.20";
  fs::path p = util::U8Path(name);
  EXPECT_EQ(p.wstring(), L"我的世界 1.20");
  EXPECT_EQ(util::U8String(p), name);
  EXPECT_EQ(util::U8Generic(util::U8Path("张三\\AppData\\Roaming")), "张三/AppData/Roaming");
}

TEST(WindowsPaths, SystemCallsReachAChineseFolder) {
  fs::path base = fs::temp_directory_path() / util::U8Path("柚岚测试-张三");
  fs::remove_all(base);
  ASSERT_EQ(util::sys::Mkdir(base, 0755), 0);
  fs::path f = base / util::U8Path("我的世界 1.20.txt");
  ASSERT_TRUE(util::WriteFileAtomic(f, "内容").ok());
  util::sys::StatInfo st;
  ASSERT_EQ(util::sys::Stat(f, &st), 0);
  EXPECT_TRUE(st.isRegular);
  EXPECT_EQ(st.size, 6);
  auto back = util::ReadFile(f);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "内容");
  fs::path g = base / util::U8Path("改名.txt");
  ASSERT_EQ(util::sys::Rename(f, g), 0);
  EXPECT_EQ(util::sys::Stat(f, &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(util::sys::Unlink(g), 0);
  EXPECT_EQ(util::sys::Rmdir(base), 0);
}
