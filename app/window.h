#pragma once
// The native window: a GTK window without decorations hosting a WebKitGTK
// web view of the interface, its icons, the tray icon beside it, the close
// hook, and the six window functions bound into the page. Everything here
// runs on the main thread, which runs the GTK main loop.
#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace cfg {
struct Config;
}

namespace app {

inline constexpr int kWindowWidth = 1240;
inline constexpr int kWindowHeight = 820;
// Logged when no window can be made and the browser takes over (the
// launcher's fixed text, kept as it is known across platforms).
inline constexpr const char* kNoWindowLine = "WebView2 不可用，改用浏览器模式";

// Starts GTK and creates the window with its web view (not shown yet):
// title, default size, centred. nullptr when there is no display, GTK cannot
// start or the web view cannot be made.
GtkWindow* createWindow(const std::string& title, int width, int height);

// Where the web view keeps its browser data (cache, local storage): a folder
// named after the executable's file name in the roaming folder.
std::string webViewDataDir();

// The program's icon, drawn by the program itself, on the window.
void setWindowIcon(GtkWindow* w);
// Writes the icon as a PNG into dir (created when missing); its path, or ""
// when it cannot be written.
std::string writeAppIcon(const std::string& dir);

// The tray icon with its menu and the close hook on the window (the close
// question reads closeAction from config.json at each close). The tray's
// widget commands "open" and "permanent" go to setFloatPermanent (the
// server's SetFloatPermanent); a wake from a second start shows the window.
void setupTray(GtkWindow* w, const cfg::Config& conf, std::function<void(bool)> setFloatPermanent);

// No system caption, the current size as the minimum size, rounded corners
// (square while maximised), and the page's six window functions.
void bindWindowControls(GtkWindow* w);

// Shows the window and loads url; the window functions answer only pages of
// this origin.
void navigate(GtkWindow* w, const std::string& url);

// Runs the GTK main loop until the window is destroyed.
void runWindowLoop(GtkWindow* w);

// The folder picker ("选择目录") while the window runs, for the server's
// FolderDialog hook: called from a request thread, it opens on the main loop
// at start (when that is a folder) and waits for the user; the chosen folder,
// "" on cancel, or nothing when no window runs.
std::optional<std::string> windowFolderDialog(const std::string& start);

// Removes the tray icon.
void closeTray();

// Lets go of the web view (the window's destruction has already torn it down).
void destroyWebView(GtkWindow* w);

// closeAction as config.json at configPath stores it now; "ask" when the file
// is missing, unreadable or damaged, or the value is empty. Reading it never
// changes the file.
std::string storedCloseAction(const std::string& configPath);

}  // namespace app
