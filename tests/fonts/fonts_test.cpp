#include <gtest/gtest.h>

#include "fonts/fonts.h"

namespace {

TEST(FontsTidy, FiltersAndOrders) {
  struct Case {
    std::vector<std::string> raw;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // vertical-writing variants, hidden families and empty names go
      {{"@SimSun", ".SF NS", "  ", "", "SimSun"}, {"SimSun"}},
      // case does not matter in the order, names are trimmed and kept once
      {{"arial black", "Arial", " Arial ", "DejaVu Sans", "Arial"}, {"Arial", "arial black", "DejaVu Sans"}},
      // non-ASCII names sort after ASCII ones by their bytes
      {{"文泉驿微米黑", "Noto Sans CJK SC", "Zed"}, {"Noto Sans CJK SC", "Zed", "文泉驿微米黑"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fonts::Tidy(c.raw), c.want);
}

TEST(FontsList, CollectedOnceAndHandedOutAsCopies) {
  auto a = fonts::List();
  auto b = fonts::List();
  EXPECT_EQ(a, b);
  EXPECT_EQ(fonts::Tidy(a), a);  // already tidy
  a.push_back("changed");
  EXPECT_EQ(fonts::List(), b);
}

TEST(FontsFallback, NineNames) {
  EXPECT_EQ(fonts::Fallback().size(), 9u);
  EXPECT_EQ(fonts::Fallback().front(), "Microsoft YaHei UI");
}

}  // namespace
