#pragma once
// The desktop side of the launcher (the window with its web view, the tray
// icon) lives in a module of its own, velmora-gui.so beside the executable,
// so that the server alone (-headless, -nowebview) and -h never load the GUI
// toolkit; the desktop widget, drawn with GTK alone, has velmora-widget.so,
// so that its process does not load the web view's libraries. The executable
// loads a module only when it is about to show a window; the modules use the
// executable's own packages (log, folders, configuration, client) through
// its exported symbols. On Windows the desktop side is built into the
// executable and the loaders hand out its tables; a GtkWindow* there carries
// the window's HWND.
#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace cfg {
struct Config;
}

namespace app {

// What the module offers; see window.h and floatwin.h for each function.
struct GuiModule {
  GtkWindow* (*createWindow)(const std::string& title, int width, int height);
  void (*setWindowIcon)(GtkWindow* w);
  void (*setupTray)(GtkWindow* w, const cfg::Config& conf, std::function<void(bool)> setFloatPermanent);
  void (*bindWindowControls)(GtkWindow* w);
  void (*navigate)(GtkWindow* w, const std::string& url);
  void (*runWindowLoop)(GtkWindow* w);
  std::optional<std::string> (*windowFolderDialog)(const std::string& start);
  void (*closeTray)();
  void (*destroyWebView)(GtkWindow* w);
};

// What the widget's module offers (floatwin.h).
struct WidgetModule {
  void (*runWidget)(int port, bool top, bool movable, int parent);
};

// The file name of the module, looked for in the executable's folder.
inline constexpr const char* kGuiModuleName = "velmora-gui.so";
// The symbol the module exports: a function returning its table.
inline constexpr const char* kGuiModuleSymbol = "velmora_gui_module";
// The same for the widget's module.
inline constexpr const char* kWidgetModuleName = "velmora-widget.so";
inline constexpr const char* kWidgetModuleSymbol = "velmora_widget_module";

// Loads the module once; nullptr (and why in *error) when it is missing or
// cannot be loaded. Later calls return the first result.
const GuiModule* loadGui(std::string* error = nullptr);
const WidgetModule* loadWidget(std::string* error = nullptr);

}  // namespace app
