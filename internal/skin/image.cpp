// PNG reading and writing within limits, arm-model detection, the
// re-layout of the arm faces between the classic and the slim model, and
// the layout of 1.8 for a legacy 64×32 skin.
#include <png.h>

#include <cstring>

#include "skin/skin.h"

namespace skin {

using util::Error;
using util::Result;

namespace {

// Starts reading the header; the image must be freed by the caller.
Result<Size> begin(png_image& img, std::string_view png) {
  // libpng's simplified API needs a zeroed struct with the version set before its first call.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (png.empty()) return Error("PNG 数据为空");
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) {
    std::string msg = img.message[0] ? img.message : "无法读取 PNG 头";
    // Freed here on failure, so header() and decode() free the image themselves only once begin()
    // has succeeded.
    png_image_free(&img);
    return Error(msg);
  }
  return Size{static_cast<int>(img.width), static_cast<int>(img.height)};
}

// In units of a 64-wide skin; users multiply by the scale s to get pixels.
struct Rect {
  int x, y, w, h;
};

// The six faces of an arm of width w inside its 16 x 16 block, in the
// order they are converted.
std::vector<Rect> faces(int w) {
  // The two faces with a fixed 4 keep their width in both models; the other four take w. With w =
  // 3 the last face ends at 8 + 3 + 3 = 14, leaving columns 14 and 15 of the block unused; with w
  // = 4 it ends at 16.
  return {{4, 0, w, 4}, {4 + w, 0, w, 4}, {0, 4, 4, 12}, {4, 4, w, 12}, {4 + w, 4, 4, 12}, {8 + w, 4, w, 12}};
}

constexpr Rect kArmBlocks[] = {{40, 16, 16, 16}, {40, 32, 16, 16}, {32, 48, 16, 16}, {48, 48, 16, 16}};
// Columns that a classic arm uses and a slim one leaves empty.
constexpr Rect kDetectRects[] = {{50, 16, 2, 4}, {54, 20, 2, 12}, {42, 48, 2, 4}, {46, 52, 2, 12}};

}  // namespace

Result<Size> header(std::string_view png) {
  png_image img;
  auto sz = begin(img, png);
  if (sz) png_image_free(&img);
  return sz;
}

Result<Image> decode(std::string_view png) {
  if (png.size() > kMaxBytes) return Error(kErrTooLarge);
  png_image img;
  auto sz = begin(img, png);
  if (!sz) return sz.error();
  // Judged from the header, before px is allocated: the largest image let through takes 1024 *
  // 1024 * 4 bytes, 4 MiB.
  if (sz->width > kMaxSide || sz->height > kMaxSide) {
    png_image_free(&img);
    return Error(kErrTooLarge);
  }
  // Must be set before PNG_IMAGE_SIZE, which computes from it. RGBA gives the four bytes per pixel
  // that Image::at() counts on, whatever colour type the file uses.
  img.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = sz->width;
  out.height = sz->height;
  out.px.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr)) {
    std::string msg = img.message[0] ? img.message : "PNG 数据损坏";
    png_image_free(&img);
    return Error(msg);
  }
  png_image_free(&img);
  return out;
}

Result<std::string> encode(const Image& src) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(src.width);
  img.height = static_cast<png_uint_32>(src.height);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call yields just the byte count; the second call writes into a string
  // of that size.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, src.px.data(), 0, nullptr)) {
    std::string msg = img.message[0] ? img.message : "PNG 编码失败";
    png_image_free(&img);
    return Error(msg);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, src.px.data(), 0, nullptr)) {
    std::string msg = img.message[0] ? img.message : "PNG 编码失败";
    png_image_free(&img);
    return Error(msg);
  }
  png_image_free(&img);
  out.resize(size);
  return out;
}

// Clips at the right and bottom edges only, so x and y must not be negative.
void fill(Image& img, int x, int y, int w, int h) {
  for (int j = y; j < y + h && j < img.height; ++j)
    for (int i = x; i < x + w && i < img.width; ++i) std::memset(img.at(i, j), 0, 4);
}

Result<std::string> Sanitize(std::string_view png) {
  if (png.size() > kMaxBytes) return Error(kErrTooLarge);
  // The ratio is checked on the header alone, so a wrong shape is refused before its pixels are
  // unpacked.
  auto sz = header(png);
  if (!sz) return Error(kErrNotPNG);
  if (sz->width != sz->height && sz->width != 2 * sz->height) return Error(kErrRatio);
  auto img = decode(png);
  // The size error passes through; any other decode failure becomes the fixed kErrNotPNG text.
  if (!img) return img.error().text() == kErrTooLarge ? img.error() : Error(kErrNotPNG);
  return encode(*img);
}

namespace {

// The faces of the right leg and arm that the game copies, each mirrored,
// into the left limbs of a legacy skin: source x, y, offset to the target,
// size.
struct LegacyCopy {
  // Also in 64-wide units; the target corner is (x + dx, y + dy).
  int x, y, dx, dy, w, h;
};
// Mirroring a limb also swaps its two side faces: the leg face at x = 0 goes to 0 + 24 = 24 and
// the one at x = 8 to 8 + 8 = 16.
constexpr LegacyCopy kLegacyCopies[] = {
    {4, 16, 16, 32, 4, 4},   {8, 16, 16, 32, 4, 4},   {0, 20, 24, 32, 4, 12},  {4, 20, 16, 32, 4, 12},
    {8, 20, 8, 32, 4, 12},   {12, 20, 16, 32, 4, 12}, {44, 16, -8, 32, 4, 4},  {48, 16, -8, 32, 4, 4},
    {40, 20, 0, 32, 4, 12},  {44, 20, -8, 32, 4, 12}, {48, 20, -16, 32, 4, 12}, {52, 20, -8, 32, 4, 12},
};

// x1 and y1 are exclusive. The colour bytes stay, so a clear pixel turns into whatever colour it
// had stored.
void setNoAlpha(Image& img, int s, int x0, int y0, int x1, int y1) {
  for (int y = y0 * s; y < y1 * s; ++y)
    for (int x = x0 * s; x < x1 * s; ++x) img.at(x, y)[3] = 255;
}

}  // namespace

// The height test keeps out an empty 0 x 0 image, for which 0 == 2 * 0 would hold.
bool IsLegacy(const Image& img) { return img.height > 0 && img.width == 2 * img.height; }

Image Modernize(const Image& in) {
  // The scale must be whole: 128 x 64 gives s = 2, while 100 x 50 is returned as it is.
  if (!IsLegacy(in) || in.width % 64 != 0) return in;
  int s = in.width / 64;
  Image out;
  out.width = in.width;
  out.height = in.width;
  out.px.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
  // Both images have the same row length, so one copy fills the top half. The lower half stays
  // transparent except for the limbs copied next.
  std::memcpy(out.px.data(), in.px.data(), in.px.size());
  for (const auto& c : kLegacyCopies) {
    // Columns are written backwards: for the first entry at s = 1, source pixel (4, 16) lands on
    // (20 + 3, 48) = (23, 48).
    for (int j = 0; j < c.h * s; ++j)
      for (int i = 0; i < c.w * s; ++i)
        std::memcpy(out.at((c.x + c.dx) * s + (c.w * s - 1 - i), (c.y + c.dy) * s + j), in.at(c.x * s + i, c.y * s + j),
                    4);
  }
  // The base layer is opaque, as the game makes it. An old hat layer that
  // has no see-through pixel anywhere was painted over by accident and is
  // not shown at all.
  setNoAlpha(out, s, 0, 0, 32, 16);
  // The scan covers the right half of all 32 rows, not just the 16 of the head, so it has to run
  // before rows 16 to 31 are made opaque below.
  bool anyClear = false;
  for (int y = 0; y < 32 * s && !anyClear; ++y)
    for (int x = 32 * s; x < 64 * s && !anyClear; ++x) anyClear = out.at(x, y)[3] < 128;
  if (!anyClear)
    for (int y = 0; y < 32 * s; ++y)
      for (int x = 32 * s; x < 64 * s; ++x) out.at(x, y)[3] = 0;
  // Must follow the wipe above, which also clears the alpha of the right half of these rows.
  setNoAlpha(out, s, 0, 16, 64, 32);
  setNoAlpha(out, s, 16, 48, 48, 64);
  return out;
}

Result<std::string> Modernize(std::string_view png) {
  auto img = decode(png);
  if (!img) return Error("皮肤图片解析失败: " + img.error().text());
  if (!IsLegacy(*img) || img->width % 64 != 0) return std::string(png);
  return encode(Modernize(*img));
}

namespace {

std::string detectImage(const Image& img) {
  if (img.width < 64 || img.height < 64 || img.width != img.height) return "classic";
  int s = img.width / 64;
  int empty = 0;
  // The rectangles start where the slim faces end: 40 + 4 + 3 + 3 = 50 in the upper band of the
  // first block, and 40 + 8 + 3 + 3 = 54 in the lower one.
  for (const Rect& r : kDetectRects) {
    bool allClear = true, allBlack = true;
    for (int y = r.y * s; y < (r.y + r.h) * s; ++y) {
      for (int x = r.x * s; x < (r.x + r.w) * s; ++x) {
        const std::uint8_t* p = img.at(x, y);
        if (p[3] != 0) allClear = false;
        if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 255) allBlack = false;
      }
    }
    // One fully opaque black rectangle decides at once, whereas transparency counts only if all
    // four rectangles are clear.
    if (allBlack) return "slim";
    if (allClear) ++empty;
  }
  return empty == 4 ? "slim" : "classic";
}

}  // namespace

std::string Detect(std::string_view png) {
  auto img = decode(png);
  if (!img) return "classic";
  return detectImage(*img);
}

Result<Converted> Convert(std::string_view png, const std::string& target, std::string* detected) {
  auto img = decode(png);
  if (!img) return Error("皮肤图片解析失败: " + img.error().text());
  std::string model = detectImage(*img);
  // Set before the checks below, so the caller learns the model even when the conversion is
  // refused. It is left untouched when decoding fails.
  if (detected) *detected = model;
  // Comes before the size check, so a 64 x 32 skin, which counts as classic, passes for "classic"
  // but fails for "slim".
  if (model == target) return Converted{std::string(png), model};
  const Image& in = *img;
  if (in.width != in.height || in.width < 64 || in.width % 64 != 0) return Error(kErrConvertSize);
  int s = in.width / 64;
  bool toClassic = target == "classic";
  int d = toClassic ? 3 : 4;
  int e = toClassic ? 4 : 3;
  auto from = faces(d);
  auto to = faces(e);
  Image out = in;
  for (const Rect& b : kArmBlocks) {
    // out is a copy of the input, so this removes the old arm faces; pixels are then read from the
    // untouched in. Columns a slim arm lacks stay transparent, which lets detectImage() recognise
    // the result as slim.
    fill(out, b.x * s, b.y * s, b.w * s, b.h * s);
    for (size_t f = 0; f < to.size(); ++f) {
      int sx = (b.x + from[f].x) * s, sy = (b.y + from[f].y) * s, sw = from[f].w * s, sh = from[f].h * s;
      int tx = (b.x + to[f].x) * s, ty = (b.y + to[f].y) * s, tw = to[f].w * s, th = to[f].h * s;
      // Nearest-pixel scaling by integer division. At s = 1, going from 3 to 4 columns reads 0, 0,
      // 1, 2, repeating the first; going from 4 to 3 reads 0, 1, 2, dropping the last. Heights are
      // equal, so rows map one to one.
      for (int j = 0; j < th; ++j)
        for (int k = 0; k < tw; ++k) std::memcpy(out.at(tx + k, ty + j), in.at(sx + k * sw / tw, sy + j * sh / th), 4);
    }
  }
  auto bytes = encode(out);
  if (!bytes) return bytes.error();
  return Converted{std::move(bytes).value(), model};
}

}  // namespace skin
