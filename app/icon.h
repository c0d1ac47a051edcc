#pragma once
// The program's icon as pixels, drawn without a graphics library: the
// Windows build makes its window icons (HICON) and the tray's .ico file from
// it; the Linux build draws the same picture with cairo (icon_linux.cpp).
#include <cstdint>
#include <string>
#include <vector>

namespace app {

// size by size pixels, rows top-down, each a 0xAARRGGBB word with
// premultiplied colour.
std::vector<std::uint32_t> drawAppIcon(int size);

// An .ico file holding the icon at each of sizes (32-bit, straight alpha).
std::string appIconFile(const std::vector<int>& sizes);

}  // namespace app
