// The tray icon on Windows: Shell_NotifyIconW owned by a hidden top-level
// window on a thread of its own, whose message loop also runs the menu; and
// the close hook, a replacement procedure of the main window (a GtkWindow*
// of the shared interface carries the HWND).
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "tray/tray.h"
#include "util/log.h"
#include "util/sys.h"
#include "util/wide.h"

namespace tray {

namespace {

constexpr const wchar_t* kClass = L"VelMoraTrayWnd";
constexpr UINT kCallback = 0x8001;         // the icon's notifications
constexpr UINT kRemove = WM_APP + 0x10;    // Remove from another thread
constexpr UINT kRun = WM_APP + 0x11;       // RunOnMain: lParam is a std::function<void()>*
constexpr UINT kIconId = 1;

std::atomic<bool> floatChecked{false};
std::atomic<HWND> trayWnd{nullptr};
Options opts;  // written by Start before the loop, then read by the tray thread only
HICON icon = nullptr;
UINT taskbarCreated = 0;
bool menuOpen = false;  // tray thread only

NOTIFYICONDATAW record(HWND h) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = h;
  nid.uID = kIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kCallback;
  nid.hIcon = icon;
  std::wstring tip = util::Wide(TipText(opts.Title));
  wcsncpy(nid.szTip, tip.c_str(), 127);
  nid.szTip[127] = L'\0';
  return nid;
}

void addIcon(HWND h) {
  NOTIFYICONDATAW nid = record(h);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) util::Logf("[tray] Shell_NotifyIcon 添加失败: {}", GetLastError());
}

void removeHere(HWND h) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = h;
  nid.uID = kIconId;
  Shell_NotifyIconW(NIM_DELETE, &nid);
  trayWnd = nullptr;
  DestroyWindow(h);
}

void showMain() {
  if (opts.OnShow) opts.OnShow();
}

void popupMenu(HWND h) {
  if (menuOpen) return;
  menuOpen = true;
  HMENU m = CreatePopupMenu();
  if (!m) {
    menuOpen = false;
    return;
  }
  for (const MenuItem& it : kMenu) {
    if (it.id == 0) {
      AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING;
    if (it.id == 1003 && floatChecked.load()) flags |= MF_CHECKED;
    AppendMenuW(m, flags, static_cast<UINT_PTR>(it.id), util::Wide(it.text).c_str());
  }
  POINT pt{};
  GetCursorPos(&pt);
  SetForegroundWindow(h);
  int id = static_cast<int>(TrackPopupMenu(m, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, h, nullptr));
  // Without this the menu of the next click may close at once.
  PostMessageW(h, WM_NULL, 0, 0);
  DestroyMenu(m);
  menuOpen = false;
  switch (id) {
    case 1001:
      showMain();
      break;
    case 1003:
      if (opts.OnFloatAction) opts.OnFloatAction("open");
      break;
    case 1004:
      if (opts.OnFloatAction) opts.OnFloatAction("session");
      break;
    case 1005:
      if (opts.OnFloatAction) opts.OnFloatAction("permanent");
      break;
    case 1002:
      removeHere(h);
      if (opts.OnExit)
        opts.OnExit();
      else
        std::_Exit(0);
      break;
    default:
      break;
  }
}

LRESULT CALLBACK trayProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kCallback) {
    switch (LOWORD(lp)) {
      case WM_LBUTTONUP:
      case WM_LBUTTONDBLCLK:
        showMain();
        break;
      case WM_RBUTTONUP:
        popupMenu(h);
        break;
      default:
        break;
    }
    return 0;
  }
  // Explorer started again: its new task bar knows no icons yet.
  if (taskbarCreated != 0 && msg == taskbarCreated) {
    addIcon(h);
    return 0;
  }
  switch (msg) {
    case kRemove:
      removeHere(h);
      return 0;
    case kRun: {
      std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
      if (*fn) (*fn)();
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

HICON loadIcon(const std::string& path) {
  if (path.empty()) return nullptr;
  return static_cast<HICON>(LoadImageW(nullptr, util::Wide(path).c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                       GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE));
}

void loop(std::promise<void>* ready) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = trayProc;
  wc.hInstance = inst;
  wc.lpszClassName = kClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    util::Logf("[tray] RegisterClassExW 失败: {}", GetLastError());
    ready->set_value();
    return;
  }
  // No title, no style, never shown, no parent.
  HWND h = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, inst, nullptr);
  if (!h) {
    util::Logf("[tray] CreateWindowExW 失败: {}", GetLastError());
    ready->set_value();
    return;
  }
  taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  if (icon) DestroyIcon(icon);
  icon = loadIcon(opts.IconPath);
  addIcon(h);
  trayWnd = h;
  ready->set_value();
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

HWND hwndOf(GtkWindow* w) { return reinterpret_cast<HWND>(w); }

// The close hook's state, written once by HookClose.
WNDPROC prevMainProc = nullptr;
std::function<CloseChoice()> closeHook;

LRESULT CALLBACK mainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE && closeHook) {
    CloseChoice c = closeHook();
    if (c == CloseChoice::Hide) {
      ::ShowWindow(h, SW_HIDE);
      return 0;
    }
    if (c == CloseChoice::Minimise) {
      ::ShowWindow(h, SW_MINIMIZE);
      return 0;
    }
  }
  return prevMainProc ? CallWindowProcW(prevMainProc, h, msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

bool FloatChecked() { return floatChecked.load(); }
void SetFloatChecked(bool on) { floatChecked.store(on); }

void Start(Options o) {
  Stop();
  opts = std::move(o);
  floatChecked.store(opts.FloatChecked);
  std::promise<void> ready;
  auto done = ready.get_future();
  std::thread(loop, &ready).detach();
  done.wait();  // the icon exists (or failed) when Start returns
}

void Remove() {
  HWND h = trayWnd.load();
  if (!h) return;
  // The window belongs to the tray thread: it destroys it itself.
  if (GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId())
    removeHere(h);
  else
    SendMessageW(h, kRemove, 0, 0);
}

// Destroying the window posts the quit message that ends the tray's loop.
void Stop() { Remove(); }

bool Running() { return trayWnd.load() != nullptr; }

void HookClose(GtkWindow* w, std::function<CloseChoice()> onClose) {
  HWND h = hwndOf(w);
  if (!h || !onClose) return;
  closeHook = std::move(onClose);
  prevMainProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(mainProc)));
}

bool HostPresent() { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

void ShowWindow(GtkWindow* w) {
  HWND h = hwndOf(w);
  if (!h) return;
  ::ShowWindow(h, SW_RESTORE);
  ::ShowWindow(h, SW_SHOW);
  SetForegroundWindow(h);
}

bool AskClose(GtkWindow* owner, const std::string& title, const std::string& text) {
  return MessageBoxW(hwndOf(owner), util::Wide(text).c_str(), util::Wide(title).c_str(), MB_YESNO | MB_ICONQUESTION) ==
         IDYES;
}

void RunOnMain(std::function<void()> fn) {
  HWND h = trayWnd.load();
  if (!h) {
    if (fn) fn();
    return;
  }
  auto* heap = new std::function<void()>(std::move(fn));
  if (!PostMessageW(h, kRun, 0, reinterpret_cast<LPARAM>(heap))) {
    std::unique_ptr<std::function<void()>> back(heap);
    if (*back) (*back)();
  }
}

}  // namespace tray
