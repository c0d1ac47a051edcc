// The table the widget's module hands the executable.
#include "app/gui.h"
#include "floatwin/floatwin.h"

extern "C" __attribute__((visibility("default"))) const app::WidgetModule* velmora_widget_module() {
  static const app::WidgetModule table{.runWidget = floatwin::RunWidget};
  return &table;
}
