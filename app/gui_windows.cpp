// The desktop side on Windows is part of the executable itself (Win32 and
// GDI need no toolkit to be loaded), so the table is always there.
#include "app/gui.h"
#include "app/window.h"
#include "floatwin/floatwin.h"

namespace app {

const GuiModule* loadGui(std::string*) {
  static const GuiModule table{
      .createWindow = createWindow,
      .setWindowIcon = setWindowIcon,
      .setupTray = setupTray,
      .bindWindowControls = bindWindowControls,
      .navigate = navigate,
      .runWindowLoop = runWindowLoop,
      .windowFolderDialog = windowFolderDialog,
      .closeTray = closeTray,
      .destroyWebView = destroyWebView,
  };
  return &table;
}

const WidgetModule* loadWidget(std::string*) {
  static const WidgetModule table{.runWidget = floatwin::RunWidget};
  return &table;
}

}  // namespace app
