/*
 * Starts a throwaway X server, waits until it can be used, and lets a test look at and drive the
 * windows on it. XServer runs Xvfb, and on request jwm, as child processes and publishes a display
 * string; an XClient opened on that string does the rest through Xlib. Window lookups walk the
 * tree from the root and return plain window ids, which the other calls take. A window can vanish
 * between two calls, so X errors are swallowed and failed queries come back as empty, zero or
 * false. The XServer must outlive its clients, because destroying it kills the server they talk
 * to.
 */
#include "xsession.h"

// Before the X headers, whose Status macro would clash with util::Status.
#include "util/proc.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

namespace xtest {

namespace {

// Xlib's default handler ends the process on a protocol error. With this one installed, the
// failing call reports through its return value instead.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// Ends a child and reaps it: SIGTERM first, then up to 100 checks 20 ms apart (about two seconds),
// then SIGKILL with a blocking wait. Resetting pid to -1 makes a second call do nothing.
void stop(pid_t& pid) {
  // A pid of -1 means nothing was started. Passing it on would be harmful, since kill() takes 0
  // and negative values as groups of processes.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    ::usleep(20 * 1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Returns the child's pid, or -1 when fork fails, which stop() ignores. A program that cannot be
// executed still yields a pid; its child just exits with 127.
pid_t spawn(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::setpgid(0, 0);
    // execvp wants an array ended by a null pointer. The entries borrow the strings in args, which
    // stay alive until the exec replaces the process.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

bool XServer::Available(bool withWM) {
  if (!util::LookPath("Xvfb")) return false;
  return !withWM || util::LookPath("jwm").has_value();
}

// On failure the constructor leaves display_ empty, which is what ok() tests. ok() speaks for Xvfb
// alone, not for the window manager.
XServer::XServer(bool withWM) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  // Xvfb writes the display number it chose to the descriptor; the pipe's
  // write end must survive the exec, so it is not close-on-exec.
  xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                 std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-nolisten", "tcp", "-br",
                 "-noreset"});
  ::close(fds[1]);
  std::string num;
  pollfd p{fds[0], POLLIN, 0};
  // Reads one byte at a time up to the newline, so "99\n" gives ":99". The 15 seconds apply to
  // each byte. The parent has already closed its write end, so if Xvfb dies early, read() returns
  // 0 and the loop ends at once.
  while (::poll(&p, 1, 15000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    num += c;
  }
  ::close(fds[0]);
  if (num.empty()) {
    stop(xvfb_);
    return;
  }
  display_ = ":" + num;
  if (withWM) {
    char tmpl[] = "/tmp/velmora-jwmrc-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd >= 0) {
      std::string rc =
          "<?xml version=\"1.0\"?>\n<JWM><FocusModel>click</FocusModel><Desktops width=\"1\" height=\"1\"/></JWM>\n";
      ssize_t n = ::write(fd, rc.data(), rc.size());
      (void)n;
      ::close(fd);
      wmConfig_ = tmpl;
    }
    wm_ = spawn({"jwm", "-display", display_, "-f", wmConfig_});
    // The manager is ready once it has claimed the screen's WM selection.
    if (Display* d = XOpenDisplay(display_.c_str())) {
      Atom sel = XInternAtom(d, "WM_S0", False);
      // Waits at most 200 times 25 ms, five seconds, then carries on either way.
      for (int i = 0; i < 200 && XGetSelectionOwner(d, sel) == None; ++i) ::usleep(25 * 1000);
      XCloseDisplay(d);
    }
  }
}

// The window manager goes first, while the server it is connected to still runs; its configuration
// file is removed once nothing reads it.
XServer::~XServer() {
  stop(wm_);
  stop(xvfb_);
  if (!wmConfig_.empty()) ::unlink(wmConfig_.c_str());
}

// The error handler belongs to the whole process, not to this connection, and stays in place after
// the client is destroyed.
XClient::XClient(const std::string& display) {
  XSetErrorHandler(ignoreErrors);  // windows come and go while we look
  dpy_ = XOpenDisplay(display.c_str());
}

XClient::~XClient() {
  if (dpy_) XCloseDisplay(dpy_);
}

namespace {

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME through XFetchName. A window
// with neither gives an empty string.
std::string windowTitle(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return out;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

// Every window titled title, in tree order. A process can own more than one
// (an unmapped tray-icon window carries the program's name too).
void findIn(Display* d, Window w, const std::string& title, std::vector<Window>& out) {
  if (windowTitle(d, w) == title) out.push_back(w);
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  // A window destroyed during the walk makes this query fail, which drops its branch only.
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
  for (unsigned i = 0; i < n; ++i) findIn(d, kids[i], title, out);
  if (kids) XFree(kids);
}

}  // namespace

Window XClient::find(const std::string& title) {
  if (!dpy_) return 0;
  XSync(dpy_, False);
  std::vector<Window> all;
  findIn(dpy_, DefaultRootWindow(dpy_), title, all);
  return all.empty() ? 0 : all.front();
}

// Unlike find(), this checks each window with the title, since the first in tree order may be the
// hidden one. found is cleared on every poll, so a time-out returns 0. Even a timeout of 0 gets
// one look.
Window XClient::waitFor(const std::string& title, bool wantViewable, int timeoutMs) {
  Window found = 0;
  waitUntil(
      [&] {
        found = 0;
        if (!dpy_) return false;
        XSync(dpy_, False);
        std::vector<Window> all;
        findIn(dpy_, DefaultRootWindow(dpy_), title, all);
        for (Window w : all) {
          if (viewable(w) == wantViewable) {
            found = w;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

bool XClient::viewable(Window w) {
  XWindowAttributes a{};
  if (!dpy_ || !XGetWindowAttributes(dpy_, w, &a)) return false;
  // IsViewable also requires every ancestor to be mapped, so a mapped window inside an unmapped
  // frame does not count.
  return a.map_state == IsViewable;
}

bool XClient::iconic(Window w) {
  if (!dpy_) return false;
  Atom state = XInternAtom(dpy_, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool out = false;
  if (XGetWindowProperty(dpy_, w, state, 0, 2, False, state, &type, &format, &n, &after, &data) == Success && data) {
    // Xlib hands over format 32 items as longs, even where a long has 64 bits. The first item is
    // the state.
    if (format == 32 && n >= 1) out = reinterpret_cast<long*>(data)[0] == IconicState;
    XFree(data);
  }
  return out;
}

Rect XClient::geometry(Window w) {
  Rect r;
  XWindowAttributes a{};
  if (!dpy_ || !XGetWindowAttributes(dpy_, w, &a)) return r;
  Window child;
  // The attributes give a position relative to the parent, which may be a window manager's frame.
  // Translating the window's own (0, 0) gives root coordinates.
  XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &r.x, &r.y, &child);
  r.w = a.width;
  r.h = a.height;
  return r;
}

std::optional<std::pair<int, int>> XClient::minSize(Window w) {
  XSizeHints hints{};
  long supplied = 0;
  // The call can succeed with other hints only, so the PMinSize flag decides whether the minimum
  // fields mean anything.
  if (!dpy_ || !XGetWMNormalHints(dpy_, w, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
  return std::make_pair(hints.min_width, hints.min_height);
}

std::vector<Rect> XClient::shape(Window w) {
  std::vector<Rect> out;
  if (!dpy_) return out;
  int count = 0, ordering = 0;
  XRectangle* rs = XShapeGetRectangles(dpy_, w, ShapeBounding, &count, &ordering);
  for (int i = 0; i < count; ++i) out.push_back({rs[i].x, rs[i].y, rs[i].width, rs[i].height});
  if (rs) XFree(rs);
  return out;
}

// Right and bottom edges are exclusive: a rectangle at x 0 with width 10 covers 0 to 9. Each call
// fetches the shape from the server again.
bool XClient::shapeContains(Window w, int x, int y) {
  for (const auto& r : shape(w))
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
  return false;
}

std::vector<int> XClient::iconSizes(Window w) {
  std::vector<int> out;
  if (!dpy_) return out;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_ICON", False), 0, 1 << 22, False, XA_CARDINAL, &type,
                         &format, &n, &after, &data) != Success ||
      !data)
    return out;
  // Format 32 items arrive as longs: width, height, then width*height pixels.
  auto* v = reinterpret_cast<unsigned long*>(data);
  // With a 16x16 and a 32x32 icon, n is 258 + 1026 = 1284: i goes 0, 258, 1284 and the result is
  // {16, 32}. A zero side or an icon running past n ends the loop, keeping the sizes found so far.
  for (unsigned long i = 0; i + 2 <= n;) {
    unsigned long wd = v[i], ht = v[i + 1];
    if (wd == 0 || ht == 0 || i + 2 + wd * ht > n) break;
    out.push_back(static_cast<int>(wd));
    i += 2 + wd * ht;
  }
  XFree(data);
  return out;
}

// Pixels come row by row, so (x, y) within r is at y * r.w + x. An empty rectangle or a failed
// XGetImage, such as for an area reaching off the screen, gives an empty vector.
std::vector<uint32_t> XClient::capture(const Rect& r) {
  std::vector<uint32_t> px;
  if (!dpy_ || r.w <= 0 || r.h <= 0) return px;
  XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), r.x, r.y, r.w, r.h, AllPlanes, ZPixmap);
  if (!img) return px;
  px.reserve(static_cast<size_t>(r.w) * r.h);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) px.push_back(static_cast<uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF));
  XDestroyImage(img);
  return px;
}

void XClient::requestClose(Window w) {
  if (!dpy_) return;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With no event mask, the server delivers the event to the client that created the window.
  XSendEvent(dpy_, w, False, NoEventMask, &ev);
  XFlush(dpy_);
}

void XClient::key(const std::string& keysym, const std::string& modifier) {
  if (!dpy_) return;
  KeyCode mod = modifier.empty() ? 0 : XKeysymToKeycode(dpy_, XStringToKeysym(modifier.c_str()));
  KeyCode k = XKeysymToKeycode(dpy_, XStringToKeysym(keysym.c_str()));
  // The modifier goes down before the key and comes up after it, so the key's press and release
  // both happen while it is held.
  if (mod) XTestFakeKeyEvent(dpy_, mod, True, CurrentTime);
  XTestFakeKeyEvent(dpy_, k, True, CurrentTime);
  XTestFakeKeyEvent(dpy_, k, False, CurrentTime);
  if (mod) XTestFakeKeyEvent(dpy_, mod, False, CurrentTime);
  XFlush(dpy_);
}

void XClient::drag(int x, int y, int dx, int dy) {
  if (!dpy_) return;
  XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
  XSync(dpy_, False);
  ::usleep(100 * 1000);
  XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
  XSync(dpy_, False);
  ::usleep(300 * 1000);  // the page hands the press to the window manager
  constexpr int kSteps = 10;
  for (int i = 1; i <= kSteps; ++i) {
    // Multiplying before dividing keeps the rounding from adding up: dx = 25 gives offsets 2, 5, 7
    // and so on, ending at exactly 25. The XSync makes the server handle each step before the
    // pause begins.
    XTestFakeMotionEvent(dpy_, -1, x + dx * i / kSteps, y + dy * i / kSteps, CurrentTime);
    XSync(dpy_, False);
    ::usleep(30 * 1000);
  }
  ::usleep(100 * 1000);
  XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
  XSync(dpy_, False);
}

void XClient::focus(Window w) {
  if (!dpy_) return;
  Rect g = geometry(w);
  XRaiseWindow(dpy_, w);
  XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, g.x + g.w / 2, g.y + g.h / 2);
  // The server refuses focus for a window that is not viewable; ignoreErrors hides that, so wait
  // for the window first.
  XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  XSync(dpy_, False);
}

void XClient::flush() {
  if (dpy_) XSync(dpy_, False);
}

}  // namespace xtest
