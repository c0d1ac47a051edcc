// The tray side of the entry point on Linux: GTK's weak pointer on the
// window, and the wake handed to the GTK main loop.
#include "app/tray_platform.h"
#include "tray/tray.h"

#ifdef VELMORA_HAVE_WEBKIT
#include <gtk/gtk.h>
#endif

namespace app::detail {

const char* trayCloseQuestion() {
  return "关闭窗口以后要怎样？\n\n「是」：最小化到托盘，游戏下载继续跑\n「否」：直接退出程序";
}

void watchTrayWindow(GtkWindow** slot) {
#ifdef VELMORA_HAVE_WEBKIT
  // GTK clears the pointer when the window is destroyed.
  g_object_add_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer*>(slot));
#else
  (void)slot;
#endif
}

// The wake arrives on the guard's own thread; GTK runs on the main one.
std::function<void()> wakeToShow(void (*show)()) {
  return [show] { tray::RunOnMain(show); };
}

}  // namespace app::detail
