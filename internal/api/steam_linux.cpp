// Where Steam lives on Linux: the native client keeps its root under
// ~/.local/share/Steam (also reached through the ~/.steam/steam link), the
// Flatpak build under its own application folder. Further libraries are read
// from each root's libraryfolders.vdf by the scan itself.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/background.h"

namespace api {

namespace fs = std::filesystem;

std::vector<std::string> steamCandidates() {
  std::vector<std::string> out;
  const char* home = std::getenv("HOME");
  if (home && *home) {
    out.push_back((fs::path(home) / ".local" / "share" / "Steam").string());
    out.push_back((fs::path(home) / ".steam" / "steam").string());
    out.push_back((fs::path(home) / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam").string());
  }
  return out;
}

// Names are case-sensitive here, and ~/.steam/steam is usually a link to the
// real root: two folders are the same when they resolve to the same place.
std::string steamPathKey(const std::string& cleaned) {
  std::error_code ec;
  fs::path real = fs::canonical(cleaned, ec);
  return ec ? cleaned : real.string();
}

}  // namespace api
