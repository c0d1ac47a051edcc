#pragma once
// Small skin images for the tests, written and read with libpng directly so
// the fixtures do not depend on the code under test.
#include <png.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace skintest {

using RGBA = std::array<std::uint8_t, 4>;

struct Pic {
  int w = 0, h = 0;
  std::vector<RGBA> px;
  Pic() = default;
  Pic(int width, int height, RGBA fill = {0, 0, 0, 0}) : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}
  RGBA& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  const RGBA& at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
  void rect(int x, int y, int rw, int rh, RGBA c) {
    for (int j = y; j < y + rh; ++j)
      for (int i = x; i < x + rw; ++i) at(i, j) = c;
  }
};

inline std::string toPNG(const Pic& p) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(p.w);
  img.height = static_cast<png_uint_32>(p.h);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, p.px.data(), 0, nullptr);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, p.px.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// An empty picture when the bytes are no PNG.
inline Pic fromPNG(const std::string& bytes) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return {};
  img.format = PNG_FORMAT_RGBA;
  Pic p(static_cast<int>(img.width), static_cast<int>(img.height));
  if (!png_image_finish_read(&img, nullptr, p.px.data(), 0, nullptr)) return {};
  return p;
}

// A distinct opaque colour for every pixel position.
inline RGBA mark(int x, int y) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y ^ 0x5a), 255};
}

// A 64 x 64 (times scale) skin in the given arm model: every pixel of the
// arm faces that model uses carries mark(x, y), the head is opaque red, the
// rest transparent.
inline Pic skinPic(bool slim, int scale = 1) {
  Pic p(64 * scale, 64 * scale);
  int w = slim ? 3 : 4;
  struct R {
    int x, y, w, h;
  };
  R faces[] = {{4, 0, w, 4}, {4 + w, 0, w, 4}, {0, 4, 4, 12}, {4, 4, w, 12}, {4 + w, 4, 4, 12}, {8 + w, 4, w, 12}};
  R blocks[] = {{40, 16}, {40, 32}, {32, 48}, {48, 48}};
  for (auto& b : blocks)
    for (auto& f : faces)
      for (int y = (b.y + f.y) * scale; y < (b.y + f.y + f.h) * scale; ++y)
        for (int x = (b.x + f.x) * scale; x < (b.x + f.x + f.w) * scale; ++x) p.at(x, y) = mark(x, y);
  p.rect(8 * scale, 8 * scale, 8 * scale, 8 * scale, {200, 0, 0, 255});
  return p;
}

}  // namespace skintest
