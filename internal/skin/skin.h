#pragma once
// Player skin images: decoding and encoding PNG with size limits, telling
// the classic (4-pixel) arm model from the slim (3-pixel) one, converting a
// skin between the two, and the resource pack that shows a chosen skin in
// the game in place of the built-in player textures.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace skin {

// Limits of every decode: images from uploads and from the web are
// refused beyond them, so a small file cannot unpack into gigabytes.
inline constexpr size_t kMaxBytes = size_t{4} << 20;
inline constexpr int kMaxSide = 1024;

inline constexpr const char* kErrNotPNG = "这不是有效的 PNG 图片";
inline constexpr const char* kErrRatio = "皮肤图片比例不对（应为 64×32 或 64×64）";
inline constexpr const char* kErrTooLarge = "皮肤图片太大";
inline constexpr const char* kErrConvertSize = "只有 64×64 及以上方形皮肤支持模型转换";

// 8-bit RGBA, not premultiplied, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> px;  // width * height * 4

  std::uint8_t* at(int x, int y) { return &px[(static_cast<size_t>(y) * width + x) * 4]; }
  const std::uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * width + x) * 4]; }
};

struct Size {
  int width = 0;
  int height = 0;
};

// The size in the PNG header, read without decoding the pixels; the
// reader's error for bytes that are no PNG.
util::Result<Size> header(std::string_view png);
// The whole image; the reader's error, or kErrTooLarge beyond the limits.
util::Result<Image> decode(std::string_view png);
util::Result<std::string> encode(const Image& img);
// Sets the rectangle (pixels) to transparent black.
void fill(Image& img, int x, int y, int w, int h);

// A skin from outside made safe to keep and serve: decoded within the
// limits, refused unless its width equals its height or twice it, and
// written again as a plain PNG. Errors kErrNotPNG, kErrRatio, kErrTooLarge.
util::Result<std::string> Sanitize(std::string_view png);

// "slim" or "classic" from the pixels; anything that is not a square PNG of
// at least 64 pixels is "classic".
std::string Detect(std::string_view png);

// A legacy skin: twice as wide as it is high (64×32), without left limbs
// and lower overlays.
bool IsLegacy(const Image& img);
// The skin in the layout of 1.8 and later, made the way the game makes it
// from a legacy one: square, the left leg and arm mirrored face by face from
// the right ones, the base layer opaque, and an old hat layer without any
// see-through pixel left out. Any other image comes back as it is.
Image Modernize(const Image& img);
util::Result<std::string> Modernize(std::string_view png);

struct Converted {
  std::string png;
  std::string detected;  // the input's model
};
// The skin in the target model ("classic", anything else slim). An input
// already in that model comes back unchanged. The error carries the
// detected model too, when there is one.
util::Result<Converted> Convert(std::string_view png, const std::string& target, std::string* detected = nullptr);

// ---- the skin resource pack ----

inline constexpr const char* kPackName = "velmora-skin.zip";

// The pack_format for a game version.
int PackFormat(std::string_view gameVersion);
// The whole number in parts[i] (blanks trimmed), 0 when missing or not one.
int atoi(const std::vector<std::string>& parts, size_t i);
// Whether a game version reads skins in the legacy 64×32 layout (before 1.8).
bool ReadsLegacySkins(std::string_view gameVersion);
// The zip archive with pack.mcmeta and the skin under every player texture,
// in the layout the game version reads.
util::Result<std::string> BuildPack(std::string_view png, std::string_view gameVersion);
// Writes the pack into <instanceDir>/resourcepacks and enables it in
// options.txt. Applies to one folder run one at a time.
util::Status ApplyPack(const std::string& instanceDir, std::string_view pack);
// The options.txt step alone.
util::Status enablePack(const std::string& instanceDir);

// The list syntax of options.txt: ["a","b"].
std::vector<std::string> parseList(std::string_view text);
std::string encodeList(const std::vector<std::string>& items);

// A zip archive of stored names and bytes, each entry deflated, with no
// modification time.
struct ZipEntry {
  std::string name;
  std::string data;
};
util::Result<std::string> zipArchive(const std::vector<ZipEntry>& entries);

}  // namespace skin
