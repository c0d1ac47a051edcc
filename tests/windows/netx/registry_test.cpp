// The downloads registry with Windows targets: a file is one entry however
// its separators are written, and the page names it by its last part.
#include <gtest/gtest.h>

#include "dl/dl.h"

namespace {

TEST(WindowsRegistry, BackslashAndSlashTargetsShareOneEntry) {
  const std::string back = "C:\\Users\\张三\\AppData\\Roaming\\.minecraft\\versions\\1.20\\.\\1.20.jar";
  const std::string slash = "C:/Users/张三/AppData/Roaming/.minecraft/versions/1.20/1.20.jar";
  EXPECT_EQ(dl::CleanPath(back), slash);

  std::string id = dl::Start(back, "");
  auto ctl = dl::ControlFor(slash);
  ASSERT_NE(ctl, nullptr) << "the control registered under one spelling is not found under the other";
  EXPECT_EQ(ctl, dl::ControlFor("C:\\Users\\张三\\AppData\\Roaming\\.minecraft\\versions\\1.20\\1.20.jar"));
  bool found = false;
  for (const auto& it : dl::Get().active) {
    if (it.id != id) continue;
    found = true;
    EXPECT_EQ(it.name, "1.20.jar");
  }
  EXPECT_TRUE(found);
  dl::Finish(id, false);
}

}  // namespace
