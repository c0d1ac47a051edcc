#pragma once
// The tray icon beside the main window and the window's close hook.
//
// Linux form: the icon is an Ayatana AppIndicator (StatusNotifierItem) whose
// menu is a GTK menu on the GTK main loop; there is no tray thread. Every
// function here except SetFloatChecked, FloatChecked, TipText and RunOnMain
// must be called on the GTK main thread; callers on other threads go through
// RunOnMain.
//
// Windows form: Shell_NotifyIconW owned by a hidden top-level window whose
// thread runs the icon's message loop and its menu; Start returns once the
// icon exists, the window functions take the HWND as the GtkWindow*, any
// thread may call them, and RunOnMain runs its function on the tray thread.
// IconPath names an .ico file there.
#include <functional>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace tray {

struct Options {
  std::string Title;     // the icon's tip (cut by TipText)
  std::string IconPath;  // a PNG file; indicators show icons by file name
  std::function<void()> OnShow;
  std::function<void()> OnExit;
  bool FloatChecked = false;
  std::function<void(const std::string&)> OnFloatAction;  // "open", "session", "permanent"
};

// Menu items, in the menu's order (0: the separator before exit).
struct MenuItem {
  int id;
  const char* text;
};
inline constexpr MenuItem kMenu[] = {
    {1001, "显示主窗口"},       {1003, "开启悬浮窗"}, {1004, "本次关闭悬浮窗"},
    {1005, "永久关闭悬浮窗"}, {0, ""},             {1002, "退出柚岚启动器"},
};

// Creates the icon with its menu and returns (the menu runs on the GTK main
// loop). A second Start replaces the first icon.
void Start(Options opts);
// Deletes the icon; nothing when there is none.
void Remove();
// Remove; the tray has no loop of its own to end.
void Stop();
// Whether an icon currently exists (a tray whose icon could not be made
// counts as none).
bool Running();

// What a close request of the main window does.
enum class CloseChoice {
  Close,     // the window closes (and with it the launcher)
  Hide,      // the window goes away; the tray icon brings it back
  Minimise,  // the window is minimised (no tray to bring a hidden one back)
};

// Installs the close hook: a close request (window manager, keyboard, the
// page's close button) asks onClose what to do. Nothing for a null window
// or a missing onClose.
void HookClose(GtkWindow* w, std::function<CloseChoice()> onClose);

// Whether the desktop shows tray icons: a StatusNotifierWatcher owns its name
// on the session bus and reports a host (stock GNOME without an extension
// has none). Asks the bus each time; false without a session bus.
bool HostPresent();
// Restores, shows and raises w; nothing for null.
void ShowWindow(GtkWindow* w);

// The widget item's check mark (any thread).
void SetFloatChecked(bool on);
bool FloatChecked();

// A modal Yes/No question owned by owner; true for Yes. It cannot be
// dismissed without an answer.
bool AskClose(GtkWindow* owner, const std::string& title, const std::string& text);

// The tip text: at most 127 UTF-16 units, never ending inside a surrogate
// pair or a UTF-8 sequence.
std::string TipText(std::string_view title);

// Runs fn on the GTK main loop; callable from any thread.
void RunOnMain(std::function<void()> fn);

}  // namespace tray
