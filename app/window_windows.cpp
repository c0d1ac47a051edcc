// The main window on Windows. The web view is WebView2, whose SDK and loader
// this build does not carry: createWindow takes the road of "the web view
// cannot be created" and the entry point shows the interface in the browser.
// The window functions below serve any HWND handed in as the GtkWindow* of
// the shared interface.
#include <windows.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/window.h"
#include "util/desktop.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/log.h"
#include "util/proc.h"
#include "util/sys.h"

namespace app {

namespace {

namespace fs = std::filesystem;

HWND hwndOf(GtkWindow* w) { return reinterpret_cast<HWND>(w); }

// The minimum size and the procedure it replaced; written once before the
// procedure is installed.
int minWidth = 0, minHeight = 0;
WNDPROC prevProc = nullptr;

void applyRounded(HWND h) {
  if (IsZoomed(h)) {
    SetWindowRgn(h, nullptr, TRUE);
    return;
  }
  RECT r;
  if (!GetWindowRect(h, &r)) return;
  int w = r.right - r.left, ht = r.bottom - r.top;
  if (w < 1 || ht < 1) return;
  HRGN rgn = CreateRoundRectRgn(0, 0, w + 1, ht + 1, 18, 18);
  if (rgn && !SetWindowRgn(h, rgn, TRUE)) DeleteObject(rgn);  // the system owns it only on success
}

LRESULT CALLBACK minSizeProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE) applyRounded(h);
  if (msg == WM_GETMINMAXINFO && lp) {
    auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
    if (mmi->ptMinTrackSize.x < minWidth) mmi->ptMinTrackSize.x = minWidth;
    if (mmi->ptMinTrackSize.y < minHeight) mmi->ptMinTrackSize.y = minHeight;
  }
  return prevProc ? CallWindowProcW(prevProc, h, msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
}

void stripCaption(HWND h) {
  if (!h) {
    util::LogLine("[win] 自绘标题栏：hwnd 为 0，跳过");
    return;
  }
  SetLastError(0);
  LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  if (style == 0) {
    util::Logf("[win] 自绘标题栏：hwnd={:#x} 读窗口样式失败 err={}", reinterpret_cast<std::uintptr_t>(h),
               GetLastError());
    return;
  }
  SetWindowLongPtrW(h, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME));
  SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  util::Logf("[win] 自绘标题栏: hwnd={:#x} style 0x{:08X} -> 0x{:08X}", reinterpret_cast<std::uintptr_t>(h),
             static_cast<unsigned>(style), static_cast<unsigned>(GetWindowLongPtrW(h, GWL_STYLE)));
}

void installMinSize(HWND h) {
  RECT r;
  if (!GetWindowRect(h, &r)) {
    util::LogLine("[win] 读取窗口尺寸失败，跳过最小尺寸限制");
    return;
  }
  int w = r.right - r.left, ht = r.bottom - r.top;
  if (w < 1 || ht < 1) return;
  minWidth = w;
  minHeight = ht;
  SetLastError(0);
  LONG_PTR old = SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(minSizeProc));
  if (old == 0 && GetLastError() != 0) {
    util::Logf("[win] 设置窗口最小尺寸失败: {}", GetLastError());
    return;
  }
  prevProc = reinterpret_cast<WNDPROC>(old);
  util::Logf("[win] 窗口最小尺寸: {} x {}", w, ht);
}

}  // namespace

std::string webViewDataDir() {
  auto exe = util::ExecutablePath();
  std::string name = exe ? util::U8String(util::U8Path(*exe).filename()) : std::string("velmora-launcher.exe");
  return util::U8String(util::U8Path(util::RoamingBase()) / util::U8Path(name));
}


GtkWindow* createWindow(const std::string&, int, int) { return nullptr; }

void bindWindowControls(GtkWindow* w) {
  HWND h = hwndOf(w);
  if (!h) return;
  stripCaption(h);
  installMinSize(h);
  applyRounded(h);
}

// Without a web view there is no page to load and no function to bind.
void navigate(GtkWindow* w, const std::string&) {
  HWND h = hwndOf(w);
  if (!h) return;
  ShowWindow(h, SW_SHOW);
}

void runWindowLoop(GtkWindow* w) {
  HWND h = hwndOf(w);
  MSG m;
  while (h && IsWindow(h) && GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// No window of this build ever runs, so there is no window for the picker.
std::optional<std::string> windowFolderDialog(const std::string&) { return std::nullopt; }

void destroyWebView(GtkWindow*) {}

}  // namespace app
