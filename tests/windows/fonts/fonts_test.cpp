// GDI's font families as the font setting lists them: present, valid UTF-8
// that names the face GDI knows, and already tidy.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "fonts/fonts.h"

namespace {

std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

int CALLBACK found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM hit) {
  *reinterpret_cast<bool*>(hit) = true;
  return 0;
}

TEST(WindowsFonts, GdiFamiliesComeAsUtf8Names) {
  auto list = fonts::List();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(fonts::Tidy(list), list);
  EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const std::string& n) { return n.front() == '@'; }));
  HDC dc = GetDC(nullptr);
  ASSERT_TRUE(dc);
  for (const auto& name : list) {
    std::wstring w = wide(name);
    ASSERT_FALSE(w.empty()) << "not UTF-8: " << name;
    ASSERT_LT(w.size(), size_t{LF_FACESIZE}) << name;
    // The name asks GDI for the very family it came from.
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    std::copy(w.begin(), w.end(), lf.lfFaceName);
    bool hit = false;
    EnumFontFamiliesExW(dc, &lf, found, reinterpret_cast<LPARAM>(&hit), 0);
    EXPECT_TRUE(hit) << name;
  }
  ReleaseDC(nullptr, dc);
}

}  // namespace
