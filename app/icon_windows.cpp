// The program's icon on Windows: the teal tile with the pomelo cut open and
// two strands of mist (the picture icon_linux.cpp draws with cairo), drawn
// here by sampling each shape 4 by 4 times per pixel. The window gets it as
// icon handles, the tray as an .ico file.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "app/icon.h"
#include "app/window.h"
#include "util/fs.h"
#include "util/sys.h"

namespace app {

namespace {

// Draws the icon in a unit square, x to the right and y downwards, so one set of shapes serves
// every pixel size. drawAppIcon paints kLayers from first to last into premultiplied 0xAARRGGBB
// words, top row first. Both outputs start from those words and pass each through straight(),
// since they store colour not multiplied by alpha: makeIcon fills a bitmap for a window handle,
// and appIconFile packs several sizes into one .ico. setWindowIcon and writeAppIcon hand the
// results out.
struct Rgb {
  double r, g, b;
};

// Clamping t lets a gradient run past its ends: points beyond them keep the end colour instead of
// overshooting.
Rgb mix(Rgb a, Rgb b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Projects the point onto the segment and clamps to its ends, so a stroke tested with "distance <=
// half width" gets round caps. A segment of zero length would divide by zero, so it counts as its
// start point.
double segDist(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double len = dx * dx + dy * dy;
  double t = len > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len, 0.0, 1.0) : 0;
  double x = ax + t * dx - px, y = ay + t * dy - py;
  return std::sqrt(x * x + y * y);
}

// A cubic curve as a polyline.
struct Curve {
  // 17 points as x, y pairs, which bound 16 straight pieces.
  std::array<double, 2 * 17> pts;
  Curve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
    for (int i = 0; i <= 16; ++i) {
      double t = i / 16.0, s = 1 - t;
      pts[2 * i] = s * s * s * x0 + 3 * s * s * t * x1 + 3 * s * t * t * x2 + t * t * t * x3;
      pts[2 * i + 1] = s * s * s * y0 + 3 * s * s * t * y1 + 3 * s * t * t * y2 + t * t * t * y3;
    }
  }
  double dist(double x, double y) const {
    double d = 1e9;
    // Each piece reads point i and point i + 1, so i stops at 15, whose last index is 33 of 34
    // values.
    for (int i = 0; i < 16; ++i) d = std::min(d, segDist(x, y, pts[2 * i], pts[2 * i + 1], pts[2 * i + 2], pts[2 * i + 3]));
    return d;
  }
};

// Pulls the point to the nearest spot of the rectangle inset by r and compares the distance with
// r, which only bites in the corners. r may be at most half of w and of h, or std::clamp gets
// crossed bounds.
bool inRoundedRect(double x, double y, double x0, double y0, double w, double h, double r) {
  if (x < x0 || y < y0 || x > x0 + w || y > y0 + h) return false;
  double cx = std::clamp(x, x0 + r, x0 + w - r), cy = std::clamp(y, y0 + r, y0 + h - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

constexpr double kCx = 0.5, kCy = 0.52;
constexpr double kPi = 3.14159265358979323846;

// One layer: whether a point is covered, and its colour and opacity there.
struct Layer {
  bool (*inside)(double x, double y);
  Rgb (*colour)(double x, double y);
  double alpha;
};

// mistA2 starts where mistA1 ends, at (0.62, 0.82). One layer tests both, so the joint is not
// painted twice at 0.7 opacity.
const Curve mistA1(0.16, 0.82, 0.32, 0.76, 0.46, 0.88, 0.62, 0.82);
const Curve mistA2(0.62, 0.82, 0.72, 0.78, 0.78, 0.8, 0.84, 0.78);
const Curve mistB(0.26, 0.9, 0.4, 0.86, 0.52, 0.93, 0.7, 0.89);

// The order is the paint order: the rind, for instance, covers the leaf's lower left tip near
// (0.48, 0.31).
const Layer kLayers[] = {
    // Tile.
    {[](double x, double y) { return inRoundedRect(x, y, 0.04, 0.04, 0.92, 0.92, 0.22); },
     [](double x, double y) { return mix({0.24, 0.78, 0.66}, {0.12, 0.42, 0.53}, (x + y) / 2); }, 1},
    // Leaf: an ellipse turned against the clock.
    {[](double x, double y) {
       double dx = x - 0.58, dy = y - 0.24, c = std::cos(0.6), s = std::sin(0.6);
       // Turns the offset into the leaf's own axes and divides by its half lengths, which leaves a
       // unit circle to test. As y grows downwards, positive u points right and up.
       double u = (dx * c - dy * s) / 0.12, v = (dx * s + dy * c) / 0.055;
       return u * u + v * v <= 1;
     },
     [](double, double) { return Rgb{0.55, 0.89, 0.42}; }, 1},
    // Rind.
    {[](double x, double y) { return std::hypot(x - kCx, y - kCy) <= 0.27; },
     [](double, double) { return Rgb{0.96, 0.77, 0.26}; }, 1},
    // Flesh, lighter towards its upper left.
    {[](double x, double y) { return std::hypot(x - kCx, y - kCy) <= 0.225; },
     [](double x, double y) {
       // The light spot sits at (0.45, 0.46): within 0.02 of it t is 0, and from 0.23 outwards t
       // is 1.
       return mix({1.0, 0.96, 0.74}, {0.99, 0.86, 0.45}, (std::hypot(x - kCx + 0.05, y - kCy + 0.06) - 0.02) / 0.21);
     },
     1},
    // Segments.
    {[](double x, double y) {
       for (int i = 0; i < 8; ++i) {
         // Eight spokes 45 degrees apart, starting at 22.5, so none is exactly upright or level.
         double a = i * kPi / 4 + kPi / 8;
         if (segDist(x, y, kCx + 0.03 * std::cos(a), kCy + 0.03 * std::sin(a), kCx + 0.2 * std::cos(a),
                     kCy + 0.2 * std::sin(a)) <= 0.008)
           return true;
       }
       return false;
     },
     [](double, double) { return Rgb{0.96, 0.72, 0.22}; }, 0.9},
    // Mist.
    {[](double x, double y) { return mistA1.dist(x, y) <= 0.02 || mistA2.dist(x, y) <= 0.02; },
     [](double, double) { return Rgb{1, 1, 1}; }, 0.7},
    {[](double x, double y) { return mistB.dist(x, y) <= 0.015; }, [](double, double) { return Rgb{1, 1, 1}; },
     0.45},
};

std::uint32_t byte(double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// Straight-alpha 0xAARRGGBB from a premultiplied word.
std::uint32_t straight(std::uint32_t px) {
  std::uint32_t a = px >> 24;
  // Nothing shows at zero alpha, and the division below needs a nonzero a.
  if (a == 0) return 0;
  // Adding a / 2 rounds to nearest: channel 64 at alpha 128 gives (16320 + 64) / 128 = 128.
  auto ch = [&](int shift) { return std::min<std::uint32_t>(255, (((px >> shift) & 0xff) * 255 + a / 2) / a); };
  return a << 24 | ch(16) << 16 | ch(8) << 8 | ch(0);
}

HICON makeIcon(int size) {
  std::vector<std::uint32_t> px = drawAppIcon(size);
  BITMAPV5HEADER bi{};
  bi.bV5Size = sizeof bi;
  bi.bV5Width = size;
  bi.bV5Height = -size;  // top-down
  bi.bV5Planes = 1;
  bi.bV5BitCount = 32;
  bi.bV5Compression = BI_BITFIELDS;
  bi.bV5RedMask = 0x00FF0000;
  bi.bV5GreenMask = 0x0000FF00;
  bi.bV5BlueMask = 0x000000FF;
  bi.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!colour || !bits) return nullptr;
  auto* out = static_cast<std::uint32_t*>(bits);
  // 32-bit rows carry no padding, and the negative height puts the top row first, so one running
  // index fits both buffers.
  for (size_t i = 0; i < px.size(); ++i) out[i] = straight(px[i]);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmColor = colour;
  ii.hbmMask = mask;
  HICON icon = CreateIconIndirect(&ii);
  // CreateIconIndirect copies the bitmaps, so both are released here whether or not it succeeded.
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

// Low byte first, as the .ico format wants, whatever the machine's own order.
void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

}  // namespace

std::vector<std::uint32_t> drawAppIcon(int size) {
  if (size <= 0) return {};
  std::vector<std::uint32_t> out(static_cast<size_t>(size) * size);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;  // premultiplied
      double cx = (px + 0.5) / size, cy = (py + 0.5) / size;
      for (const Layer& l : kLayers) {
        int hits = 0;
        // The samples lie at 1/8, 3/8, 5/8 and 7/8 of the pixel each way. Their hits soften the
        // edges, while the colour is taken once, at the pixel's centre.
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx)
            if (l.inside((px + (sx + 0.5) / 4) / size, (py + (sy + 0.5) / 4) / size)) ++hits;
        if (!hits) continue;
        // Half a pixel of the 0.7 mist: 0.7 * 8 / 16 = 0.35. The lines below lay the layer over
        // what is there; a cover of 1 replaces it.
        double cover = l.alpha * hits / 16;
        Rgb c = l.colour(cx, cy);
        r = c.r * cover + r * (1 - cover);
        g = c.g * cover + g * (1 - cover);
        b = c.b * cover + b * (1 - cover);
        a = cover + a * (1 - cover);
      }
      out[static_cast<size_t>(py) * size + px] = byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
    }
  }
  return out;
}

std::string appIconFile(const std::vector<int>& sizes) {
  std::string head, body;
  put16(head, 0);
  put16(head, 1);  // an icon
  put16(head, static_cast<unsigned>(sizes.size()));
  // Images follow the 6-byte header and one 16-byte entry per size. For five sizes the first
  // starts at 86; a 16-pixel image takes 40 + 1024 + 64 = 1128 bytes, so the next starts at 1214.
  size_t offset = 6 + 16 * sizes.size();
  for (int size : sizes) {
    std::string img;
    put32(img, 40);
    put32(img, static_cast<std::uint32_t>(size));
    put32(img, static_cast<std::uint32_t>(size * 2));  // the colour rows, then the mask's
    put16(img, 1);
    put16(img, 32);
    for (int i = 0; i < 6; ++i) put32(img, 0);
    std::vector<std::uint32_t> px = drawAppIcon(size);
    for (int y = size - 1; y >= 0; --y)  // bottom-up
      for (int x = 0; x < size; ++x) put32(img, straight(px[static_cast<size_t>(y) * size + x]));
    // One bit per pixel, padded to 4 bytes a row: 4 bytes for 32 pixels, 8 for 48.
    size_t maskRow = ((static_cast<size_t>(size) + 31) / 32) * 4;
    img.append(maskRow * size, '\0');  // every pixel drawn through its alpha
    // The entry has one byte per side, in which 0 means 256.
    head += static_cast<char>(size >= 256 ? 0 : size);
    head += static_cast<char>(size >= 256 ? 0 : size);
    head += '\0';
    head += '\0';
    put16(head, 1);
    put16(head, 32);
    put32(head, static_cast<std::uint32_t>(img.size()));
    put32(head, static_cast<std::uint32_t>(offset));
    offset += img.size();
    body += img;
  }
  return head + body;
}

void setWindowIcon(GtkWindow* w) {
  HWND h = reinterpret_cast<HWND>(w);
  if (!h) return;
  // The handles stay for the window's (and so the process's) life.
  if (HICON small = makeIcon(GetSystemMetrics(SM_CXSMICON)))
    SendMessageW(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  if (HICON big = makeIcon(GetSystemMetrics(SM_CXICON)))
    SendMessageW(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
}

// Returns the path, or an empty string when the write fails. ec only keeps create_directories from
// throwing; the write decides the outcome.
std::string writeAppIcon(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path d = util::U8Path(dir);
  std::filesystem::create_directories(d, ec);
  std::filesystem::path path = d / "velmora-launcher.ico";
  if (!util::WriteFileAtomic(path, appIconFile({16, 20, 24, 32, 48})).ok()) return {};
  return util::U8String(path);
}

}  // namespace app
