// Offline UUIDs under Windows: the digest behind them is the system's, the
// UUID a player had on Linux must stay the same.
#include <gtest/gtest.h>

#include "auth/auth.h"

namespace {

TEST(WindowsOfflineUUID, EqualsTheLinuxValueForChineseNames) {
  // MD5 of "OfflinePlayer:<name>" (UTF-8), version 3 and RFC 4122 variant
  // bits set, computed apart from the launcher.
  struct Case {
    const char* name;
    const char* uuid;
  } cases[] = {
      {"玩家", "511a6918-f669-3b23-ba72-decf60a9cb59"},
      {"张三", "17eb791e-5c32-3d5f-9c7d-ec2e5e6fa3d6"},
      {"柚子_Player", "71e80155-6d69-3c3b-a1f9-b4148578108b"},
      {"Steve", "5627dd98-e6be-3c21-b8a8-e92344183641"},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::OfflineUUID(c.name), c.uuid) << c.name;
  auto a = auth::NewOffline(" 张三 ");
  EXPECT_EQ(a.name, "张三");
  EXPECT_EQ(a.id, "offline-17eb791e-5c32-3d5f-9c7d-ec2e5e6fa3d6");
}

}  // namespace
