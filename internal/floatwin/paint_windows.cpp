// Painting the widget with GDI into a 32-bit bitmap: the background, the page
// of the moment, the face, the animated progress bar and the page dots, the
// whole window on every paint, background first. GDI leaves the alpha bytes
// alone, so the outline's alpha is set once the picture is done.
#include <windows.h>

#include <cstring>

#include "floatwin/widget.h"
#include "util/wide.h"

namespace floatwin {

namespace {

using namespace palette;

COLORREF ref(std::uint32_t rgb) { return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff); }

void fillRect(HDC dc, int x, int y, int w, int h, std::uint32_t rgb) {
  RECT r{x, y, x + w, y + h};
  HBRUSH b = CreateSolidBrush(ref(rgb));
  FillRect(dc, &r, b);
  DeleteObject(b);
}

HFONT mkFont(int px) {
  return CreateFontW(-px, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Microsoft YaHei UI");
}

void txt(HDC dc, const Text& t, HFONT font) {
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ref(t.colour));
  RECT r{t.box.x, t.box.y, t.box.x + t.box.w, t.box.y + t.box.h};
  UINT align = t.align == Align::Centre ? DT_CENTER : t.align == Align::Right ? DT_RIGHT : DT_LEFT;
  std::wstring w = util::Wide(t.text);
  DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  SelectObject(dc, old);
}

std::uint32_t lerp(std::uint32_t a, std::uint32_t b, int num, int den) {
  auto ch = [&](int shift) {
    int ca = static_cast<int>((a >> shift) & 0xff), cb = static_cast<int>((b >> shift) & 0xff);
    return static_cast<std::uint32_t>(ca + (cb - ca) * num / den) << shift;
  };
  return ch(16) | ch(8) | ch(0);
}

// Four segments, each a horizontal blend between neighbouring stops, one
// column at a time.
void bar(HDC dc, Box b, int phase, bool active, const fData& d) {
  fillRect(dc, b.x, b.y, b.w, b.h, kTrack);
  if (!active) {
    fillRect(dc, b.x, b.y, b.w, b.h, kIdle);
    return;
  }
  const int f = barFill(d, b.w);
  for (int i = 0; i < 4; ++i) {
    int x0 = b.x + f * i / 4;
    int x1 = b.x + f * (i + 1) / 4;
    if (x1 <= x0) continue;
    std::uint32_t from = kStops[(phase + i) % 5], to = kStops[(phase + i + 1) % 5];
    int span = x1 - x0;
    for (int x = x0; x < x1; ++x) fillRect(dc, x, b.y, 1, b.h, lerp(from, to, 2 * (x - x0) + 1, 2 * span));
  }
}

// Whether pixel (x, y) lies inside the outline: a rectangle whose corners
// are quarter ellipses of 14 by 14 pixels.
bool inside(int x, int y) {
  const double r = 7;
  double px = x + 0.5, py = y + 0.5;
  double cx = px < r ? r : px > kWidth - r ? kWidth - r : px;
  double cy = py < r ? r : py > kHeight - r ? kHeight - r : py;
  return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
}

void paintDC(HDC dc, std::uint32_t* bits, const View& v) {
  fillRect(dc, 0, 0, kWidth, kHeight, kBackground);
  HFONT f9 = mkFont(9), f15 = mkFont(15), f12 = mkFont(12);
  auto font = [&](int px) { return px == 9 ? f9 : px == 15 ? f15 : f12; };
  if (v.page == 0) {
    if (v.avatar) {
      // The face goes in as a block: its words as they are, alpha not
      // blended (a transparent pixel shows black).
      GdiFlush();
      for (int row = 0; row < kFaceSide; ++row)
        std::memcpy(bits + static_cast<size_t>(24 + row) * kWidth + 12, &v.avatar->px[static_cast<size_t>(row) * kFaceSide],
                    kFaceSide * sizeof(std::uint32_t));
    } else {
      fillRect(dc, 12, 24, kFaceSide, kFaceSide, kPlaceholder);
    }
  }
  for (const Text& t : pageTexts(v.data, v.page, v.avatar != nullptr)) txt(dc, t, font(t.px));
  if (v.page == 1) bar(dc, {12, 72, 276, 6}, v.phase, !v.data.downloads.empty(), v.data);
  if (v.page == 2) bar(dc, {12, 72, 276, 6}, v.phase, false, v.data);
  for (int i = 0; i < 3; ++i) fillRect(dc, 262 + 8 * i, 97, 4, 4, i == v.page ? kDotOn : kDotOff);
  for (HFONT f : {f9, f15, f12})
    if (f) DeleteObject(f);
  GdiFlush();
}

}  // namespace

std::vector<std::uint32_t> paintPixels(const View& v) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = kWidth;
  bi.bmiHeader.biHeight = -kHeight;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* raw = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return {};
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &raw, nullptr, 0);
  if (!bmp || !raw) {
    if (bmp) DeleteObject(bmp);
    DeleteDC(dc);
    return {};
  }
  HGDIOBJ old = SelectObject(dc, bmp);
  auto* bits = static_cast<std::uint32_t*>(raw);
  paintDC(dc, bits, v);
  std::vector<std::uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      size_t i = static_cast<size_t>(y) * kWidth + x;
      out[i] = inside(x, y) ? (bits[i] | 0xFF000000u) : 0;
    }
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return out;
}

}  // namespace floatwin
