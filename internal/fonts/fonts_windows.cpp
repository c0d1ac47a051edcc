// Windows: GDI's font families on the screen's device context, every
// character set at once.
#include <windows.h>

#include "fonts/platform.h"

namespace fonts::platform {

namespace {

int CALLBACK onFont(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM param) {
  auto* out = reinterpret_cast<std::vector<std::string>*>(param);
  // The face name is at most LF_FACESIZE units, up to its first zero.
  int len = 0;
  while (len < LF_FACESIZE && lf->lfFaceName[len]) len++;
  if (len > 0) {
    int n = WideCharToMultiByte(CP_UTF8, 0, lf->lfFaceName, len, nullptr, 0, nullptr, nullptr);
    std::string name(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, lf->lfFaceName, len, name.data(), n, nullptr, nullptr);
    out->push_back(std::move(name));
  }
  return 1;  // go on
}

}  // namespace

std::vector<std::string> Families() {
  std::vector<std::string> raw;
  HDC dc = GetDC(nullptr);
  if (!dc) return raw;
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;  // every character set; an empty face name: every family
  EnumFontFamiliesExW(dc, &lf, onFont, reinterpret_cast<LPARAM>(&raw), 0);
  ReleaseDC(nullptr, dc);
  return raw;
}

}  // namespace fonts::platform
