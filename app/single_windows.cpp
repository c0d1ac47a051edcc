// One guarded copy per logon: the named mutex of the local namespace, whose
// handle the first copy keeps for its whole life. A second start broadcasts
// the registered wake message; the first copy answers it on a hidden
// top-level window of its own thread (a message-only window would never see
// a broadcast).
#include <windows.h>

#include <mutex>
#include <thread>

#include "app/app.h"

namespace app {

namespace {

constexpr const wchar_t* kGuardName = L"Local\\VelMoraLauncher_SingleInstance_v1";
constexpr const wchar_t* kWakeMessage = L"VelMoraLauncherWake";
constexpr const wchar_t* kWakeClass = L"VelMoraWakeWnd";

std::mutex wakeMu;
std::function<void()> wakeHandler;
HANDLE guard = nullptr;  // kept open for the life of the process
UINT wakeMsg = 0;

void runWake() {
  std::function<void()> fn;
  {
    std::lock_guard lk(wakeMu);
    fn = wakeHandler;
  }
  if (fn) fn();
}

LRESULT CALLBACK wakeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (wakeMsg != 0 && msg == wakeMsg) {
    runWake();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void listenForWake() {
  wakeMsg = RegisterWindowMessageW(kWakeMessage);
  if (wakeMsg == 0) return;  // nothing could ever be answered
  std::thread([] {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wakeProc;
    wc.hInstance = inst;
    wc.lpszClassName = kWakeClass;
    if (!RegisterClassExW(&wc)) return;
    // No style, no size, never shown; top level, so a broadcast reaches it.
    HWND hwnd = CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, inst, nullptr);
    if (!hwnd) return;
    // A copy started with more rights (the GPU page's elevated start) still
    // hears a plain second start.
    ChangeWindowMessageFilterEx(hwnd, wakeMsg, MSGFLT_ALLOW, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }).detach();
}

}  // namespace

std::string singleInstanceDir() { return {}; }

void setWakeHandler(std::function<void()> fn) {
  std::lock_guard lk(wakeMu);
  wakeHandler = std::move(fn);
}

bool ensureSingleInstance() {
  HANDLE h = CreateMutexW(nullptr, FALSE, kGuardName);
  if (!h) {
    // A copy with more rights holds it and this one may not open it.
    if (GetLastError() == ERROR_ACCESS_DENIED) {
      wakeExisting();
      return false;
    }
    return true;  // no guard can be had: run as the first copy
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    wakeExisting();
    return false;
  }
  guard = h;
  listenForWake();
  return true;
}

void wakeExisting() {
  UINT msg = RegisterWindowMessageW(kWakeMessage);
  if (msg == 0) return;
  // The woken copy may bring its window to the front.
  AllowSetForegroundWindow(ASFW_ANY);
  PostMessageW(HWND_BROADCAST, msg, 0, 0);
}

}  // namespace app
