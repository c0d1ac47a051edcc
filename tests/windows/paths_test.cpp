// Placeholder replaced below as the Windows layer grows.
#include <gtest/gtest.h>

#include "util/fs.h"

TEST(WindowsPaths, CleanPathKeepsChineseNames) { EXPECT_EQ(util::CleanPath("a/./我的世界 1.20/../b"), "a/b"); }
