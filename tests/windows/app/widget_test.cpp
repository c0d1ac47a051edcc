// The widget's GDI painting read back from its bitmap, and the parent watch.
#include <windows.h>

#include <gtest/gtest.h>

#include "floatwin/floatwin.h"
#include "floatwin/widget.h"

using floatwin::kHeight;
using floatwin::kWidth;

namespace {

std::uint32_t at(const std::vector<std::uint32_t>& px, int x, int y) {
  return px[static_cast<size_t>(y) * kWidth + x];
}

bool anyOtherThan(const std::vector<std::uint32_t>& px, floatwin::Box b, std::uint32_t colour) {
  for (int y = b.y; y < b.y + b.h; ++y)
    for (int x = b.x; x < b.x + b.w; ++x)
      if (at(px, x, y) != colour) return true;
  return false;
}

constexpr std::uint32_t kBg = 0xFF0B090D;

}  // namespace

TEST(WidgetPaint, OutlineBackgroundAndPageDots) {
  floatwin::View v;
  for (int page = 0; page < 3; ++page) {
    v.page = page;
    auto px = floatwin::paintPixels(v);
    ASSERT_EQ(px.size(), static_cast<size_t>(kWidth) * kHeight);
    SCOPED_TRACE(page);
    for (auto [x, y] : {std::pair{0, 0}, {kWidth - 1, 0}, {0, kHeight - 1}, {kWidth - 1, kHeight - 1}})
      EXPECT_EQ(at(px, x, y), 0u);  // the rounded corners are see-through
    EXPECT_EQ(at(px, 7, 0), kBg);
    EXPECT_EQ(at(px, 150, 90), kBg);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(at(px, 263 + 8 * i, 98), i == page ? 0xFFFF7D93u : 0xFF4A3C44u);
  }
}

TEST(WidgetPaint, FaceOrPlaceholderOnTheAccountPage) {
  floatwin::View v;
  auto plain = floatwin::paintPixels(v);
  EXPECT_EQ(at(plain, 12, 24), 0xFF2C2027u);
  EXPECT_EQ(at(plain, 53, 65), 0xFF2C2027u);
  auto face = std::make_shared<floatwin::Face>();
  face->px.fill(0xFF112233);
  face->px[0] = 0;  // a transparent pixel shows black, not the background
  v.avatar = face;
  auto drawn = floatwin::paintPixels(v);
  EXPECT_EQ(at(drawn, 12, 24), 0xFF000000u);
  EXPECT_EQ(at(drawn, 13, 24), 0xFF112233u);
  EXPECT_EQ(at(drawn, 53, 65), 0xFF112233u);
  EXPECT_EQ(at(drawn, 54, 65), kBg);
}

TEST(WidgetPaint, ProgressBarFillsTheDoneShareAndTextIsDrawn) {
  floatwin::View v;
  v.page = 1;
  v.data.downloads.push_back({"forge-installer.jar", "note", 50, 100, 0});
  auto px = floatwin::paintPixels(v);
  // Half of 276 filled: the first segment starts at the first stop's colour.
  std::uint32_t first = at(px, 12, 74);
  EXPECT_GT((first >> 16) & 0xff, 0xF0u);
  EXPECT_LT((first >> 8) & 0xff, 0x60u);
  EXPECT_NE(at(px, 12 + 137, 74), 0xFF201A20u);
  EXPECT_EQ(at(px, 12 + 139, 74), 0xFF201A20u);  // the track beyond the done share
  EXPECT_TRUE(anyOtherThan(px, {12, 22, 200, 22}, kBg));  // the download's name
  // Nothing to download: the whole bar idles.
  v.data.downloads.clear();
  auto idle = floatwin::paintPixels(v);
  EXPECT_EQ(at(idle, 12, 74), 0xFF3A2D37u);
  EXPECT_EQ(at(idle, 287, 77), 0xFF3A2D37u);
}

TEST(WidgetParent, AliveUntilTheProcessEnds) {
  EXPECT_TRUE(floatwin::Alive(static_cast<int>(GetCurrentProcessId())));
  EXPECT_FALSE(floatwin::Alive(0));
  wchar_t cmd[] = L"cmd.exe /c exit 3";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, 30000);
  // While this handle is open the id stays the ended process's.
  EXPECT_FALSE(floatwin::Alive(static_cast<int>(pi.dwProcessId)));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}
