#pragma once
// The user's desktop session as the launcher sees it: whether a display is
// there to show a window on, and the per-user data folder.
#include <string>

namespace util {

// Whether a display is named (DISPLAY or WAYLAND_DISPLAY set and not empty).
// Always on Windows: a desktop session has one.
bool HaveDisplay();

// The per-user data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share. Without HOME the home folder is the user's entry in the
// password database, so the folder stays the user's own.
// On Windows the roaming application-data folder: %APPDATA%, else
// AppData\Roaming in the user's profile folder (UTF-8 text).
std::string RoamingBase();

}  // namespace util
