// The tray side of the entry point on Windows.
#include "app/tray_platform.h"

namespace app::detail {

const char* trayCloseQuestion() {
  return "关闭窗口以后要怎样？\n\n「是」：最小化到右下角托盘，游戏下载继续跑\n「否」：直接退出程序";
}

// The main window's HWND: after its end the system no longer knows the
// handle, and ShowWindow ignores it, so nothing needs clearing.
void watchTrayWindow(GtkWindow**) {}

// The wake arrives on the guard's window thread; showing a window of
// another thread is safe in Win32.
std::function<void()> wakeToShow(void (*show)()) { return show; }

}  // namespace app::detail
