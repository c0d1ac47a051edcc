// The tray icon's tip text, the same on every system: the Windows
// notification record holds at most 127 UTF-16 units and a zero.
#include <string>
#include <string_view>

#include "tray/tray.h"

namespace tray {

std::string TipText(std::string_view title) {
  // Count UTF-16 units while walking whole UTF-8 sequences, so the cut never
  // splits a character: a character outside the BMP takes two units and is
  // left out entirely when only one unit remains.
  constexpr int kMaxUnits = 127;
  int units = 0;
  size_t i = 0;
  while (i < title.size()) {
    auto c = static_cast<unsigned char>(title[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + len > title.size()) break;  // a sequence cut short at the end
    int need = len == 4 ? 2 : 1;
    if (units + need > kMaxUnits) break;
    units += need;
    i += len;
  }
  return std::string(title.substr(0, i));
}

}  // namespace tray
