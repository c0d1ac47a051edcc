// The table the desktop module hands the executable.
#include "app/gui.h"
#include "app/window.h"

// C linkage keeps the name unmangled and default visibility exports it, so dlsym can find it under
// kGuiModuleSymbol.
extern "C" __attribute__((visibility("default"))) const app::GuiModule* velmora_gui_module() {
  // Static because loadGui keeps the pointer and hands it out on later calls.
  static const app::GuiModule table{
      .createWindow = app::createWindow,
      .setWindowIcon = app::setWindowIcon,
      .setupTray = app::setupTray,
      .bindWindowControls = app::bindWindowControls,
      .navigate = app::navigate,
      .runWindowLoop = app::runWindowLoop,
      .windowFolderDialog = app::windowFolderDialog,
      .closeTray = app::closeTray,
      .destroyWebView = app::destroyWebView,
  };
  return &table;
}
