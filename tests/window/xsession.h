#pragma once
// A private X server for window tests (Xvfb, optionally with a small window
// manager) and an Xlib client that looks at and drives the windows on it.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace xtest {

// Xvfb on a display number of its own, black root, 1600x1000.
class XServer {
 public:
  static constexpr int kWidth = 1600;
  static constexpr int kHeight = 1000;

  // Whether Xvfb (and, when asked, the window manager) can be found.
  static bool Available(bool withWM = false);

  explicit XServer(bool withWM = false);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"

 private:
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::string display_;
  std::string wmConfig_;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

using Window = unsigned long;

class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ok() const { return dpy_ != nullptr; }

  // A client window (one carrying WM_STATE or a name) whose title is title;
  // 0 when there is none. Searches the whole tree, so framed windows count.
  Window find(const std::string& title);
  // Polls find() until the window exists and its map state is as asked.
  Window waitFor(const std::string& title, bool viewable, int timeoutMs);
  // Polls until pred holds; false on time-out.
  template <class P>
  bool waitUntil(P pred, int timeoutMs);

  bool viewable(Window w);
  // Whether the window manager holds the window minimised (WM_STATE iconic).
  bool iconic(Window w);
  Rect geometry(Window w);  // in root coordinates
  // The minimum size the window asks for (WM_NORMAL_HINTS), if any.
  std::optional<std::pair<int, int>> minSize(Window w);
  // The rectangles of the window's bounding shape (one rectangle covering
  // the window when it has no shape).
  std::vector<Rect> shape(Window w);
  // Whether the point (window coordinates) lies inside the window's shape.
  bool shapeContains(Window w, int x, int y);
  // The sizes of the icons in the window's _NET_WM_ICON (width of each).
  std::vector<int> iconSizes(Window w);
  // Screen pixels as 0xRRGGBB.
  std::vector<uint32_t> capture(const Rect& r);

  // Asks the window to close the way a window manager's close button does.
  void requestClose(Window w);
  // A key press and release through XTest; modifier is a keysym name or "".
  void key(const std::string& keysym, const std::string& modifier = "");
  // Presses the left button at (x, y) on the screen, moves the pointer by
  // (dx, dy) in small steps and lets go.
  void drag(int x, int y, int dx, int dy);
  void focus(Window w);
  void flush();

 private:
  Display* dpy_ = nullptr;
};

template <class P>
bool XClient::waitUntil(P pred, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (pred()) return true;
    ::usleep(50 * 1000);
  }
  return pred();
}

}  // namespace xtest
