// The widget's window on Windows: a layered tool window (no task-bar button,
// not in the task switcher) in the lower right corner of the work area,
// showing the pixels paintPixels makes, so its rounded corners are
// see-through. Every point is its caption while it is movable (the system
// drags it), the right button opens its menu. The thread of RunWidget owns
// the window and its loop; the polling and clock threads reach it only
// through posted messages.
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <cstring>

#include "floatwin/floatwin.h"
#include "floatwin/widget.h"
#include "util/wide.h"

namespace floatwin {

namespace {

constexpr const wchar_t* kClass = L"VelMoraFloatGDI2";
constexpr const wchar_t* kTitle = L"柚岚启动器 · 悬浮窗";
constexpr UINT kRepaint = WM_APP + 1;

std::shared_ptr<gdiWidget> current;  // the widget of the window thread
std::atomic<HWND> window{nullptr};
std::atomic<bool> repaintQueued{false};

void postClose() {
  if (HWND h = window.load()) PostMessageW(h, WM_CLOSE, 0, 0);
}

void show(HWND h) {
  std::vector<std::uint32_t> px = paintPixels(current->view());
  if (px.empty()) return;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = kWidth;
  bi.bmiHeader.biHeight = -kHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bmp && bits) {
    std::memcpy(bits, px.data(), px.size() * sizeof(std::uint32_t));
    HGDIOBJ old = SelectObject(mem, bmp);
    SIZE size{kWidth, kHeight};
    POINT from{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(h, screen, nullptr, &size, mem, &from, 0, &blend, ULW_ALPHA);
    SelectObject(mem, old);
  }
  if (bmp) DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

void menu(HWND h) {
  std::string pinnedID, pinnedName;
  {
    std::lock_guard lk(current->mu);
    pinnedID = current->data.pinnedID;
    pinnedName = current->data.pinnedName;
  }
  HMENU m = CreatePopupMenu();
  if (!m) return;
  for (const MenuItem& it : menuItems(pinnedID, pinnedName)) {
    if (it.id == 0) {
      AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    AppendMenuW(m, MF_STRING | (it.enabled ? 0u : MF_GRAYED), static_cast<UINT_PTR>(it.id), util::Wide(it.text).c_str());
  }
  POINT pt{};
  GetCursorPos(&pt);
  SetForegroundWindow(h);
  int id = static_cast<int>(TrackPopupMenu(m, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, h, nullptr));
  DestroyMenu(m);
  if (id) current->choose(id, pinnedID, postClose);
}

LRESULT CALLBACK gdiProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kRepaint:
      repaintQueued = false;
      show(h);
      return 0;
    case WM_NCHITTEST:
      return current && current->movable ? HTCAPTION : HTCLIENT;
    case WM_NCRBUTTONUP:
    case WM_RBUTTONUP:
      menu(h);
      return 0;
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      window = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

// Lower right corner of the work area, 18 pixels from its right and bottom
// edges; 0 on an axis whose edge is too close. Once, at start: a dragged
// position is not remembered.
void place(HWND h, bool top) {
  RECT area{0, 0, 0, 0};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  int x = area.right < 318 ? 0 : area.right - 318;
  int y = area.bottom < 130 ? 0 : area.bottom - 130;
  SetWindowPos(h, top ? HWND_TOPMOST : HWND_NOTOPMOST, x, y, kWidth, kHeight, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

}  // namespace

void RunWidget(int port, bool top, bool movable, int parent) {
  if (port <= 0) return;
  auto widget = std::make_shared<gdiWidget>(port, top, movable);
  current = widget;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = gdiProc;
  wc.hInstance = inst;
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);  // a second run in one process finds it registered
  HWND h = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, kClass, kTitle, WS_POPUP, 0, 0, kWidth, kHeight, nullptr,
                           nullptr, inst, nullptr);
  if (!h) return;
  window = h;
  show(h);
  // A process started hidden has its first ShowWindow replaced by that
  // start's show command; this one is spent on it, the placement shows.
  ShowWindow(h, SW_HIDE);
  place(h, top);

  widget->refresh = [] {
    HWND w = window.load();
    if (w && !repaintQueued.exchange(true)) PostMessageW(w, kRepaint, 0, 0);
  };
  startThreads(widget, parent, postClose);

  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace floatwin
