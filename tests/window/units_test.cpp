// The pieces of the window and tray that need no display: how the close
// question reads config.json, and how the tray tip is cut.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/sandbox.h"
#include "tray/tray.h"
#include "app/window.h"

namespace {

using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteAll;

template <class C>
std::string caseName(const ::testing::TestParamInfo<C>& p) {
  return p.param.name;
}

struct CloseCase {
  const char* name;
  const char* content;  // nullptr: no file
  const char* want;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class StoredCloseAction : public ::testing::TestWithParam<CloseCase> {};

TEST_P(StoredCloseAction, ReadsTheFileAsItIsAndLeavesItAlone) {
  const auto& c = GetParam();
  TempDir dir;
  auto path = dir / "config.json";
  if (c.content) WriteAll(path, c.content);
  EXPECT_EQ(app::storedCloseAction(path.string()), c.want);
  // A close never creates, repairs or moves the file aside.
  if (c.content) {
    EXPECT_EQ(ReadAll(path), c.content);
  } else {
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json.bad"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredCloseAction,
    ::testing::Values(CloseCase{"missing", nullptr, "ask"}, CloseCase{"exit", R"({"closeAction":"exit"})", "exit"},
                      CloseCase{"tray", R"({"closeAction":"tray","floatWindow":true})", "tray"},
                      CloseCase{"empty", R"({"closeAction":""})", "ask"},
                      CloseCase{"absent", R"({"floatWindow":false})", "ask"},
                      CloseCase{"null", R"({"closeAction":null})", "ask"},
                      CloseCase{"other", R"({"closeAction":"minimize"})", "minimize"},
                      CloseCase{"keyCase", R"({"CloseAction":"tray"})", "tray"},
                      CloseCase{"wrongType", R"({"closeAction":1})", "ask"},
                      CloseCase{"damaged", R"({"closeAction":"tray",)", "ask"},
                      CloseCase{"notObject", R"(["tray"])", "ask"}),
    caseName<CloseCase>);

struct TipCase {
  const char* name;
  std::string in;
  std::string want;
};

void PrintTo(const TipCase& c, std::ostream* os) { *os << c.name; }

class TipText : public ::testing::TestWithParam<TipCase> {};

TEST_P(TipText, CutsAt127Utf16UnitsOnACharacterBoundary) {
  EXPECT_EQ(tray::TipText(GetParam().in), GetParam().want);
}

std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kEmoji = "\xF0\x9F\x8D\x8A";  // outside the BMP: two UTF-16 units

INSTANTIATE_TEST_SUITE_P(
    Cases, TipText,
    ::testing::Values(TipCase{"short", "柚岚启动器", "柚岚启动器"}, TipCase{"exact", rep("a", 127), rep("a", 127)},
                      TipCase{"longAscii", rep("a", 200), rep("a", 127)},
                      TipCase{"longChinese", rep("柚", 130), rep("柚", 127)},
                      TipCase{"pairAtTheEdge", rep("a", 126) + kEmoji, rep("a", 126)},
                      TipCase{"pairInside", rep("a", 125) + kEmoji + "b", rep("a", 125) + kEmoji},
                      TipCase{"cutSequence", "ab\xE6\x9F", "ab"}),
    caseName<TipCase>);

}  // namespace
