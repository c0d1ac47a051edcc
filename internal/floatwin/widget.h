#pragma once
// The widget's data, its state and the work of its threads, apart from the
// window: decoding the /api/float reply, polling, the face, the page texts,
// the menu and its requests, and painting onto a cairo context. The window
// code (GTK) only hosts these; the tests drive them without a display.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skin/skin.h"
#include "util/result.h"

typedef struct _cairo cairo_t;

namespace floatwin {

inline constexpr int kWidth = 300;
inline constexpr int kHeight = 112;

// ---- the /api/float reply as the widget reads it ----

struct fAccount {
  std::string name;
  std::string kind;  // "offline", "microsoft" or "thirdparty"
  std::string skinURL;
};

struct fDownload {
  std::string name;
  std::string note;
  std::int64_t done = 0;
  std::int64_t total = 0;  // below 1: size not known
  double speed = 0;        // bytes per second
};

struct fData {
  std::optional<fAccount> account;  // none: no account stored
  std::vector<std::string> running;
  std::vector<fDownload> downloads;  // most bytes done first
  std::string pinnedID;
  std::string pinnedName;
};

// The reply body read leniently (keys in any case, unknown keys and null
// values skipped); a body that is no JSON object, or a value of the wrong
// type, is an error.
util::Result<fData> decodeData(std::string_view body);

// A byte count or rate as text: "1023 B", "1.5 KB", "1024.0 KB", "2.0 MB",
// "1.00 GB".
std::string human(double v);

// ---- the face ----

inline constexpr int kFaceSide = 42;

// The account's face, 42 by 42, rows top-down, each pixel a native-endian
// 0xAARRGGBB word with premultiplied colour (cairo's ARGB32 layout).
struct Face {
  std::array<std::uint32_t, kFaceSide * kFaceSide> px{};
};

// The 8 by 8 face of the skin's first layer (columns and rows 8 to 15),
// enlarged to 42 by 42 by nearest neighbour; pixels outside the image are
// transparent.
Face makeFace(const skin::Image& img);

// ---- what a page shows ----

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

enum class Align { Left, Centre, Right };

// One line of text in its box: single line, vertically centred, ended with
// an ellipsis when it does not fit.
struct Text {
  const char* role;  // "label", "name", "kind", "mark", "main", "percent", "note"
  Box box;
  int px;              // font height in pixels: 9, 12 or 15
  std::uint32_t colour;  // 0xRRGGBB
  Align align;
  std::string text;
};

// The texts of a page (0 account, 1 download, 2 running instances; any other
// page has none), in drawing order. hasFace: the account page draws the
// face instead of the "?" mark.
std::vector<Text> pageTexts(const fData& d, int page, bool hasFace);

// ---- the painting both painters share ----

namespace palette {
inline constexpr std::uint32_t kBackground = 0x0B090D;
inline constexpr std::uint32_t kPlaceholder = 0x2C2027;
inline constexpr std::uint32_t kTrack = 0x201A20;
inline constexpr std::uint32_t kIdle = 0x3A2D37;
inline constexpr std::uint32_t kDotOn = 0xFF7D93;
inline constexpr std::uint32_t kDotOff = 0x4A3C44;
// The bar's palette: the first stop comes back at the end, so four
// segments always show four neighbouring stops.
inline constexpr std::uint32_t kStops[5] = {0xFF4D6D, 0xFFB347, 0x8BE9FD, 0xC084FC, 0xFF4D6D};
}  // namespace palette

// How much of a progress bar width pixels wide is filled: the first
// download's share (at least 2 pixels, so a start shows), or all of it when
// nothing downloads or the size is not known.
int barFill(const fData& d, int width);

// ---- the context menu ----

inline constexpr int kMenuClose = 1;       // close for this run
inline constexpr int kMenuPermanent = 2;   // switch off for good, then close
inline constexpr int kMenuCancel = 3;
inline constexpr int kMenuQuickLaunch = 4;

struct MenuItem {
  int id = 0;  // 0: a separator
  std::string text;
  bool enabled = true;
};

std::vector<MenuItem> menuItems(const std::string& pinnedID, const std::string& pinnedName);

// ---- the widget ----

// What a paint draws, copied under the widget's lock.
struct View {
  fData data;
  int page = 0;
  int phase = 0;
  std::shared_ptr<const Face> avatar;
};

// The one widget of the process. mu guards page, phase, data and avatar and
// is held only to copy or replace them; skinKey belongs to the polling
// thread. port, top, movable and refresh are set before the threads start.
class gdiWidget {
 public:
  gdiWidget(int apiPort, bool keepAbove, bool canMove) : port(apiPort), top(keepAbove), movable(canMove) {}

  const int port;
  const bool top;
  const bool movable;
  // Asks the window to repaint; any thread, never while holding mu.
  std::function<void()> refresh;

  mutable std::mutex mu;
  int page = 0;   // 0, 1 or 2
  int phase = 0;  // 0 to 63
  fData data;
  std::shared_ptr<const Face> avatar;  // replaced whole, never changed
  std::string skinKey;

  View view() const;

  // One fetch of /api/float: the data replaced whole when the answer
  // decodes (whatever its status), the face reloaded when the skin address
  // changed, then a repaint. False when nothing changed.
  bool pollOnce();
  // The polling thread: pollOnce every second, a page turn every 4 s.
  [[noreturn]] void poll();
  void turnPage();
  // One 220 ms tick of the progress bar's animation.
  void tick();
  // The animation ticks and, every 2 s, a look at the parent process; when
  // the parent (above 0) is gone, close is called and the loop ends.
  void clock(int parent, const std::function<void()>& close);

  // Fetches the skin (the default skin for an empty address) and takes its
  // face; a failed fetch or decode keeps the previous face. True when the
  // face was replaced.
  bool loadAvatar(const std::string& skinURL);
  void quickLaunch(const std::string& id);
  void permOff();
  // A menu choice, with the pinned instance copied when the menu opened.
  // close runs on the calling thread for "close", and on a worker thread
  // after the request for "switch off for good".
  void choose(int id, const std::string& pinnedID, const std::function<void()>& close);

#ifdef VELMORA_FLOATWIN_GTK
  // Draws the whole window (kWidth by kHeight) onto cr.
  void paint(cairo_t* cr) const;
#endif

 private:
  std::string address(std::string_view path) const;
  void repaint() const;
};

// Starts the widget's two threads for the rest of the process: the polling
// one, and the clock, which calls close when the parent goes (or when the
// clock fails). The window sets refresh first.
void startThreads(const std::shared_ptr<gdiWidget>& w, int parent, std::function<void()> close);

#ifdef VELMORA_FLOATWIN_GTK
void paintView(cairo_t* cr, const View& v);
#endif

#ifdef _WIN32
// The whole window painted with GDI: kWidth by kHeight pixels, rows
// top-down, each a premultiplied 0xAARRGGBB word; opaque inside the rounded
// outline (corners of a 14 by 14 ellipse), transparent outside it. The
// layered widget window shows exactly these pixels.
std::vector<std::uint32_t> paintPixels(const View& v);
#endif

}  // namespace floatwin
