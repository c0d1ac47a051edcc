// The real window's first screen: the launcher started with a display (a
// private Xvfb), the screen captured again and again from the start, and two
// times read from the captures: the first colours (the window shows anything
// at all) and the full first screen (from then on the screen stays as it is
// at the end). The same page opened by Chromium in app mode, from a launcher
// already serving, is the peer. Each is measured quiet and beside busy
// processes, one a core.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "common/bench.h"
#include "window/xsession.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace bench;

namespace {

struct Frame {
  double ms = 0;  // since the start
  std::vector<uint32_t> px;
};

struct Times {
  double firstColour = -1;  // ms; -1: never
  double complete = -1;
};

// Every fourth pixel of every fourth row: enough to see a page change. The
// image's bytes are read in place (a pixel call each would take a second a
// screen on a busy machine).
class Capturer {
 public:
  explicit Capturer(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~Capturer() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  std::vector<uint32_t> sample() {
    std::vector<uint32_t> out;
    if (!dpy_) return out;
    const int w = xtest::XServer::kWidth, h = xtest::XServer::kHeight;
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img) return out;
    if (img->bits_per_pixel == 32) {
      out.reserve(static_cast<size_t>(w / 4) * (h / 4));
      for (int y = 0; y < h; y += 4) {
        const auto* row = reinterpret_cast<const uint32_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
        for (int x = 0; x < w; x += 4) out.push_back(row[x] & 0xFFFFFF);
      }
    }
    XDestroyImage(img);
    return out;
  }

 private:
  Display* dpy_;
};

double differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return static_cast<double>(n) / static_cast<double>(a.size());
}

double lit(const std::vector<uint32_t>& a) {
  if (a.empty()) return 0;
  size_t n = 0;
  for (uint32_t p : a) n += p != 0;  // the root is black
  return static_cast<double>(n) / static_cast<double>(a.size());
}

// Captures from now for span; the start of what is measured is start.
Times watch(Capturer& x, Clock::time_point start, std::chrono::seconds span) {
  std::vector<Frame> frames;
  while (Clock::now() - start < span) {
    Frame f;
    f.px = x.sample();
    f.ms = Millis(Clock::now() - start);
    frames.push_back(std::move(f));
  }
  Times t;
  if (frames.empty()) return t;
  if (std::getenv("VELMORA_BENCH_DEBUG"))
    for (size_t i = 0; i < frames.size(); i += std::max<size_t>(1, frames.size() / 20))
      fmt::print(stderr, "{:.0f} ms: lit {:.3f}, {:.3f} differs from the last\n", frames[i].ms, lit(frames[i].px),
                 differing(frames[i].px, frames.back().px));
  for (const auto& f : frames) {
    if (lit(f.px) > 0.05) {
      t.firstColour = f.ms;
      break;
    }
  }
  // The full first screen: the earliest capture after which every capture
  // is the last one but for a caret or a clock (under half a percent).
  const auto& last = frames.back().px;
  if (lit(last) <= 0.05) return t;
  size_t from = frames.size() - 1;
  while (from > 0 && differing(frames[from - 1].px, last) < 0.005) --from;
  t.complete = frames[from].ms;
  return t;
}

struct Result {
  std::vector<double> first, complete;
};

void add(Result& r, const Times& t) {
  if (t.firstColour >= 0) r.first.push_back(t.firstColour);
  if (t.complete >= 0) r.complete.push_back(t.complete);
}

std::string fig(const std::vector<double>& v) {
  if (v.empty()) return "never";
  return fmt::format("{:.0f} ms", Median(v));
}

std::string chromium() {
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    if (auto t = Tool(name); !t.empty()) return t;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, busy = 8, seconds = 10;
  bool keep = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--busy" && i + 1 < argc) busy = std::atoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (a == "--keep") keep = true;
    else {
      fmt::print(stderr, "usage: bench_window [--runs N] [--busy N] [--seconds S] [--keep]\n");
      return 2;
    }
  }
  if (!xtest::XServer::Available()) {
    fmt::print(stderr, "Xvfb not found (VELMORA_DEPS_TEST=1 scripts/deps)\n");
    return 2;
  }
  const fs::path gui = fs::path(LauncherExe()).parent_path() / "velmora-gui.so";
  if (!fs::exists(gui)) {
    fmt::print(stderr, "{} is missing: the launcher was built without its window\n", gui.string());
    return 2;
  }
  TempRoot root("window", keep);
  auto env = SandboxEnv(root / "home");
  // No outside service: every address points at a port nobody listens on.
  WriteFile(root / "endpoints.json", GameSet{}.endpointsJSON(fmt::format("http://127.0.0.1:{}", FreePort())));
  env["VELMORA_ENDPOINTS"] = (root / "endpoints.json").string();
  const fs::path app = root / "app";
  fs::create_directories(app);
  fs::copy_file(LauncherExe(), app / "velmora-launcher");
  fs::copy_file(gui, app / "velmora-gui.so");
  fmt::print("machine: {}\n", LoadText());

  const std::string browser = chromium();
  auto once = [&](bool window, int load) {
    xtest::XServer xs;
    if (!xs.ok()) {
      fmt::print(stderr, "Xvfb did not start\n");
      std::exit(1);
    }
    Capturer x(xs.display());
    auto e = env;
    e["DISPLAY"] = xs.display();
    e["GDK_BACKEND"] = "x11";
    e["WAYLAND_DISPLAY"] = "";
    e["NO_AT_BRIDGE"] = "1";
    // No session bus: the tray icon stays off the real desktop.
    e["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root / "no-bus").string();
    Times t;
    if (window) {
      Busy b(load);
      auto start = Clock::now();
      pid_t pid = Spawn({(app / "velmora-launcher").string()}, e, !std::getenv("VELMORA_BENCH_DEBUG"), app);
      t = watch(x, start, std::chrono::seconds(seconds));
      KillWait(pid);
    } else {
      // The launcher serves first (not counted), then Chromium opens its page.
      Launcher l(root / "peer-app", env);
      if (!l.ok()) std::exit(1);
      l.settle();
      fs::path profile = root / fmt::format("chromium-{}", FreePort());
      Busy b(load);
      auto start = Clock::now();
      pid_t pid = Spawn({browser, "--app=" + l.base() + "/", "--window-size=1240,820", "--window-position=0,0",
                         "--user-data-dir=" + profile.string(), "--no-first-run", "--no-default-browser-check",
                         "--disable-gpu", "--password-store=basic"},
                        e, true);
      t = watch(x, start, std::chrono::seconds(seconds));
      KillWait(pid);
    }
    // Whatever the launcher left running there (its helper processes) ends
    // with the X server.
    return t;
  };

  // The first start makes the folders; a player's daily start finds them.
  (void)once(true, 0);
  Result quiet, loaded, peerQuiet, peerLoaded;
  for (int i = 0; i < runs; ++i) {
    add(quiet, once(true, 0));
    add(loaded, once(true, busy));
    if (!browser.empty()) {
      add(peerQuiet, once(false, 0));
      add(peerLoaded, once(false, busy));
    }
  }
  fmt::print("window, quiet:          first colours {}, full first screen {} ({} runs)\n", fig(quiet.first),
             fig(quiet.complete), runs);
  fmt::print("window, {} busy:         first colours {}, full first screen {}\n", busy, fig(loaded.first),
             fig(loaded.complete));
  if (!browser.empty()) {
    fmt::print("Chromium --app, quiet:  first colours {}, full first screen {}\n", fig(peerQuiet.first),
               fig(peerQuiet.complete));
    fmt::print("Chromium --app, {} busy: first colours {}, full first screen {}\n", busy, fig(peerLoaded.first),
               fig(peerLoaded.complete));
  }
  auto med = [](const std::vector<double>& v) { return v.empty() ? 1e9 : Median(v); };
  Goal("window full first screen, quiet", med(quiet.complete), "ms", "Chromium --app", med(peerQuiet.complete),
       "< 1000 ms", med(quiet.complete) < 1000);
  Goal(fmt::format("window full first screen, {} busy", busy), med(loaded.complete), "ms", "Chromium --app",
       med(peerLoaded.complete), "printed", true);
  fmt::print("machine: {}\n", LoadText());
  return 0;
}
