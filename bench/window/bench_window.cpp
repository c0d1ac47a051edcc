// The real window's first screen: the launcher started with a display (a
// private Xvfb), the screen captured again and again from the start, and two
// times read from the captures: the first colours (the window shows anything
// at all) and the full first screen (from then on the screen stays as it is
// at the end). The same page opened by Chromium in app mode, from a launcher
// already serving, is the peer. Each is measured quiet and beside busy
// processes, one a core.
//
// Then the skin page at rest: the window opened on the skin page (a click on
// its rail button, as a player does) and, once its figure stands still, the
// CPU of the launcher and every process under it (the web view's processes)
// over some seconds, beside Chromium in app mode showing the same page (its
// processes and the launcher serving it).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "common/bench.h"
#include "window/xsession.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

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
// screen comes through a shared-memory image where the server offers one: a
// plain XGetImage sends the whole 6.4 MB screen down the socket each time,
// and a single-threaded Xvfb busy with that much copying answers the
// programs being measured late. The image's bytes are read in place (a
// pixel call each would take a second a screen on a busy machine).
class Capturer {
 public:
  explicit Capturer(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (!dpy_ || !XShmQueryExtension(dpy_)) return;
    const int scr = DefaultScreen(dpy_);
    shm_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, scr), static_cast<unsigned>(DefaultDepth(dpy_, scr)), ZPixmap,
                           nullptr, &seg_, xtest::XServer::kWidth, xtest::XServer::kHeight);
    if (!shm_) return;
    seg_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shm_->bytes_per_line) * shm_->height, IPC_CREAT | 0600);
    if (seg_.shmid >= 0) {
      seg_.shmaddr = shm_->data = static_cast<char*>(shmat(seg_.shmid, nullptr, 0));
      seg_.readOnly = False;
      // Marked for removal at once: it goes when both sides have let go,
      // even if this process is killed.
      if (seg_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy_, &seg_)) {
        XSync(dpy_, False);
        shmctl(seg_.shmid, IPC_RMID, nullptr);
        return;
      }
      shmctl(seg_.shmid, IPC_RMID, nullptr);
    }
    XDestroyImage(shm_);
    shm_ = nullptr;
  }
  ~Capturer() {
    if (shm_) {
      XShmDetach(dpy_, &seg_);
      XDestroyImage(shm_);
      shmdt(seg_.shmaddr);
    }
    if (dpy_) XCloseDisplay(dpy_);
  }
  Capturer(const Capturer&) = delete;
  Capturer& operator=(const Capturer&) = delete;

  std::vector<uint32_t> sample() {
    std::vector<uint32_t> out;
    if (!dpy_) return out;
    const int w = xtest::XServer::kWidth, h = xtest::XServer::kHeight;
    XImage* img = nullptr;
    if (shm_) {
      if (XShmGetImage(dpy_, DefaultRootWindow(dpy_), shm_, 0, 0, AllPlanes)) img = shm_;
    } else {
      img = XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, w, h, AllPlanes, ZPixmap);
    }
    if (!img) return out;
    if (img->bits_per_pixel == 32) {
      out.reserve(static_cast<size_t>(w / 4) * (h / 4));
      for (int y = 0; y < h; y += 4) {
        const auto* row = reinterpret_cast<const uint32_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
        for (int x = 0; x < w; x += 4) out.push_back(row[x] & 0xFFFFFF);
      }
    }
    if (img != shm_) XDestroyImage(img);
    return out;
  }

  // The largest viewable window on the root (the main window; the desktop
  // widget is small), in root coordinates; w == 0 when there is none.
  struct Box {
    int x = 0, y = 0, w = 0, h = 0;
  };
  Box mainWindow() {
    Box best;
    if (!dpy_) return best;
    Window rootW = DefaultRootWindow(dpy_), parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, rootW, &rootW, &parent, &kids, &n)) return best;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy_, kids[i], &a) || a.map_state != IsViewable) continue;
      if (a.width * a.height > best.w * best.h) best = {a.x, a.y, a.width, a.height};
    }
    if (kids) XFree(kids);
    return best;
  }

  void click(int x, int y) {
    if (!dpy_) return;
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XSync(dpy_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XSync(dpy_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  XImage* shm_ = nullptr;
  XShmSegmentInfo seg_{};
};

// ---- CPU of a process tree ----

// Every live process under root, root included, from /proc's parent links.
std::vector<pid_t> processTree(pid_t root) {
  std::multimap<pid_t, pid_t> kids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = ReadFile(e.path() / "stat");
    } catch (...) {
      continue;
    }
    // pid (comm) state ppid ...: the name may hold spaces, so read after ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1) kids.emplace(ppid, std::atoi(name.c_str()));
  }
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i) {
    auto [a, b] = kids.equal_range(out[i]);
    for (auto it = a; it != b; ++it) out.push_back(it->second);
  }
  return out;
}

// What a process is, for the figures: the web view's and Chromium's helper
// processes by their role, the launcher's widget child, else the program.
std::string kindOf(pid_t p) {
  std::string cmd;
  try {
    cmd = ReadFile(fmt::format("/proc/{}/cmdline", p));
  } catch (...) {
    return "gone";
  }
  std::replace(cmd.begin(), cmd.end(), '\0', ' ');
  if (auto t = cmd.find("--type="); t != std::string::npos) return cmd.substr(t + 7, cmd.find(' ', t) - t - 7);
  for (const char* k : {"WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess"})
    if (cmd.find(k) != std::string::npos) return k;
  if (cmd.find(" --float") != std::string::npos) return "widget";
  std::string prog = cmd.substr(0, cmd.find(' '));
  return fs::path(prog).filename().string();
}

// The cores each kind of process in the trees under roots used over span:
// CPU seconds from /proc (processes that end on the way are not counted,
// those that start are counted from zero), divided by the wall time.
std::map<std::string, double> treeCores(const std::vector<pid_t>& roots, std::chrono::milliseconds span) {
  auto snapshot = [&] {
    std::map<pid_t, std::pair<std::string, double>> m;
    for (pid_t r : roots)
      for (pid_t p : processTree(r)) m[p] = {kindOf(p), Use(p).cpu};
    return m;
  };
  auto before = snapshot();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  auto after = snapshot();
  const double wall = Seconds(Clock::now() - t0);
  std::map<std::string, double> cores;
  for (const auto& [p, ku] : after) {
    auto it = before.find(p);
    const double was = it == before.end() ? 0 : it->second.second;
    cores[ku.first] += std::max(0.0, ku.second - was) / wall;
  }
  return cores;
}

double total(const std::map<std::string, double>& cores) {
  double t = 0;
  for (const auto& [k, v] : cores) t += v;
  return t;
}

std::string perKind(const std::map<std::string, double>& cores) {
  std::string out;
  for (const auto& [k, v] : cores) out += fmt::format("{}{} {:.1f} %", out.empty() ? "" : ", ", k, v * 100);
  return out;
}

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

// A PPM of the captured screen (every fourth pixel), for looking at what a
// run saw.
void writePPM(const fs::path& p, const std::vector<uint32_t>& px) {
  const int w = xtest::XServer::kWidth / 4, h = xtest::XServer::kHeight / 4;
  if (px.size() != static_cast<size_t>(w) * h) return;
  std::string out = fmt::format("P6\n{} {}\n255\n", w, h);
  for (uint32_t v : px) {
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
  }
  WriteFile(p, out);
}

// Captures from now for span; the start of what is measured is start.
Times watch(Capturer& x, Clock::time_point start, std::chrono::seconds span) {
  // One capture a frame of a 60 Hz screen: as fine as a player can see, and
  // the X server left free to serve the programs measured between captures.
  constexpr auto kEvery = std::chrono::microseconds(16667);
  std::vector<Frame> frames;
  for (auto next = Clock::now(); Clock::now() - start < span;) {
    std::this_thread::sleep_until(next);
    Frame f;
    f.px = x.sample();
    f.ms = Millis(Clock::now() - start);
    frames.push_back(std::move(f));
    // A late capture moves the next one on rather than bunching them.
    next = std::max(next + kEvery, Clock::now());
  }
  Times t;
  if (frames.empty()) return t;
  if (std::getenv("VELMORA_BENCH_DEBUG")) fmt::print(stderr, "{} captures\n", frames.size());
  if (std::getenv("VELMORA_BENCH_DEBUG"))
    for (size_t i = 0; i < frames.size(); i += std::max<size_t>(1, frames.size() / 20))
      fmt::print(stderr, "{:.0f} ms: lit {:.3f}, {:.3f} differs from the last\n", frames[i].ms, lit(frames[i].px),
                 differing(frames[i].px, frames.back().px));
  if (const char* dir = std::getenv("VELMORA_BENCH_FRAMES"))
    for (size_t i = 0; i < frames.size(); i += std::max<size_t>(1, frames.size() / 10))
      writePPM(fs::path(dir) / fmt::format("frame-{:05.0f}.ppm", frames[i].ms), frames[i].px);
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

// The rail's skin button in page pixels from the window's top left: the
// rail is drawn by the page, the same at every window size.
constexpr int kSkinButtonX = 39, kSkinButtonY = 306;

std::string chromium() {
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    if (auto t = Tool(name); !t.empty()) return t;
  }
  return "";
}

}  // namespace

namespace {

// The version manifest (the real one) and the official site's news list
// with its article pages and pictures, laid out for nginx.
void writeSite(const fs::path& www) {
  WriteFile(www / "meta/mc/game/version_manifest_v2.json",
            ReadFile(fs::path(VELMORA_BENCH_SOURCE) / "tests/data/mc/version_manifest_v2.json"));
  const std::string picture = ReadFile(fs::path(VELMORA_BENCH_SOURCE) / "ui/assets/img/logo.png");
  std::string list = "<html><body>";
  const char* slugs[] = {"minecraft-snapshot-24w14a", "minecraft-java-edition-1-20-5", "a-minecraft-movie"};
  const char* titles[] = {"Minecraft 快照 24w14a", "Minecraft Java 版 1.20.5 现已发布", "《我的世界》电影"};
  for (int i = 0; i < 3; ++i) {
    const std::string slug = slugs[i];
    list += "<div class=\"MC_tiledHeroA_card\"><a href=\"/zh-hans/article/" + slug + "\"><img alt=\"\" src=\"/content/dam/" +
            slug + ".png?w=640&amp;h=360\"></a><h3 class=\"t\">" + titles[i] + "</h3><p>本周的快照带来了新的方块与修复。</p></div>";
    WriteFile(www / "site/zh-hans/article" / slug,
              fmt::format("<html><head><meta property=\"article:published_time\"\n   content=\"2024-04-{:02d}T15:00:00Z\"></head></html>",
                          10 + i));
    WriteFile(www / "site/content/dam" / (slug + ".png"), picture);
  }
  WriteFile(www / "site/zh-hans/article.html", list + "</body></html>");
}

// Every game host, and the official site, at origin.
std::string endpoints(const std::string& origin) {
  nlohmann::json j = nlohmann::json::parse(GameSet{}.endpointsJSON(origin));
  j["https://www.minecraft.net"] = origin + "/site";
  return j.dump(2);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, busy = 8, seconds = 10, skinSettle = 20, skinSeconds = 10;
  bool keep = false, firstScreen = true, skin = true;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--busy" && i + 1 < argc) busy = std::atoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (a == "--skin-settle" && i + 1 < argc) skinSettle = std::atoi(argv[++i]);
    else if (a == "--skin-seconds" && i + 1 < argc) skinSeconds = std::atoi(argv[++i]);
    else if (a == "--no-skin") skin = false;
    else if (a == "--skin-only") firstScreen = false;
    else if (a == "--keep") keep = true;
    else {
      fmt::print(stderr,
                 "usage: bench_window [--runs N] [--busy N] [--seconds S] [--skin-settle S] [--skin-seconds S] "
                 "[--no-skin | --skin-only] [--keep]\n");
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
  // The outside services as a player with a working line meets them: the
  // real version manifest and a news page of the official site's shape,
  // served on 127.0.0.1.
  NginxOptions site;
  site.server = "location = /site/zh-hans/article { default_type text/html; try_files /site/zh-hans/article.html =404; }\n"
                "    location /site/zh-hans/article/ { default_type text/html; }";
  writeSite(root / "www");
  Nginx services(root / "nginx", root / "www", site);
  if (!services.ok()) {
    fmt::print(stderr, "nginx did not start (VELMORA_DEPS_BENCH=1 scripts/deps)\n");
    return 2;
  }
  WriteFile(root / "endpoints.json", endpoints(services.origin()));
  env["VELMORA_ENDPOINTS"] = (root / "endpoints.json").string();
  // And with every service refusing: the home page's version cards show
  // their error only after the manifest's three attempts.
  auto refusing = env;
  WriteFile(root / "refusing.json", endpoints(fmt::format("http://127.0.0.1:{}", FreePort())));
  refusing["VELMORA_ENDPOINTS"] = (root / "refusing.json").string();
  const fs::path app = root / "app";
  fs::create_directories(app);
  fs::copy_file(LauncherExe(), app / "velmora-launcher");
  fs::copy_file(gui, app / "velmora-gui.so");
  if (fs::exists(gui.parent_path() / "velmora-widget.so"))
    fs::copy_file(gui.parent_path() / "velmora-widget.so", app / "velmora-widget.so");
  fmt::print("machine: {}\n", LoadText());

  const std::string browser = chromium();
  auto once = [&](bool window, int load, const std::map<std::string, std::string>& with) {
    xtest::XServer xs;
    if (!xs.ok()) {
      fmt::print(stderr, "Xvfb did not start\n");
      std::exit(1);
    }
    Capturer x(xs.display());
    auto e = with;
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
      Launcher l(root / "peer-app", with);
      if (!l.ok()) std::exit(1);
      l.settle();
      fs::path profile = root / fmt::format("chromium-{}", FreePort());
      Busy b(load);
      auto start = Clock::now();
      std::vector<std::string> args = {browser, "--app=" + l.base() + "/", "--window-size=1240,820",
                                       "--window-position=0,0", "--user-data-dir=" + profile.string(),
                                       "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                                       "--password-store=basic"};
      // Chromium refuses to start as root without it.
      if (geteuid() == 0) args.push_back("--no-sandbox");
      pid_t pid = Spawn(args, e, true);
      t = watch(x, start, std::chrono::seconds(seconds));
      KillWait(pid);
    }
    // Whatever the launcher left running there (its helper processes) ends
    // with the X server.
    return t;
  };

  // The first start makes the folders; a player's daily start finds them.
  (void)once(true, 0, env);
  if (firstScreen) {
  Result quiet, loaded, peerQuiet, peerLoaded, down;
  for (int i = 0; i < runs; ++i) {
    add(quiet, once(true, 0, env));
    add(loaded, once(true, busy, env));
    if (!browser.empty()) {
      add(peerQuiet, once(false, 0, env));
      add(peerLoaded, once(false, busy, env));
    }
  }
  add(down, once(true, 0, refusing));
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
  fmt::print("window, quiet, every service refusing: first colours {}, full first screen {} (1 run)\n",
             fig(down.first), fig(down.complete));
  auto med = [](const std::vector<double>& v) { return v.empty() ? 1e9 : Median(v); };
  Goal("window full first screen, quiet", med(quiet.complete), "ms", "Chromium --app", med(peerQuiet.complete),
       "< 1000 ms", med(quiet.complete) < 1000);
  Goal(fmt::format("window full first screen, {} busy", busy), med(loaded.complete), "ms", "Chromium --app",
       med(peerLoaded.complete), "printed", true);
  }

  if (skin) {
    // The window (or Chromium) on the skin page, left alone for skinSettle
    // seconds (the 3D figure is built, the pictures are in), then measured.
    // Answers the cores per kind of process; empty when the page did not
    // open. home: the window's home page at rest, measured the same way
    // before the click, to tell the skin page's own part.
    std::map<std::string, double> home, peerHome;
    auto skinAtRest = [&](bool window) {
      std::map<std::string, double> cores;
      xtest::XServer xs;
      if (!xs.ok()) return cores;
      Capturer x(xs.display());
      auto e = env;
      e["DISPLAY"] = xs.display();
      e["GDK_BACKEND"] = "x11";
      e["WAYLAND_DISPLAY"] = "";
      e["NO_AT_BRIDGE"] = "1";
      e["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root / "no-bus").string();
      const auto settle = std::chrono::seconds(skinSettle);
      const auto span = std::chrono::seconds(skinSeconds);
      if (window) {
        pid_t pid = Spawn({(app / "velmora-launcher").string()}, e, !std::getenv("VELMORA_BENCH_DEBUG"), app);
        // The first screen, then a player's click on the skin button.
        (void)watch(x, Clock::now(), std::chrono::seconds(seconds));
        // What the page does once it is up and idle (the skin page's driver
        // is fetched then) is over before the home page is measured.
        std::this_thread::sleep_for(settle);
        home = treeCores({pid}, span);
        auto before = x.sample();
        auto box = x.mainWindow();
        if (box.w > 0) x.click(box.x + kSkinButtonX, box.y + kSkinButtonY);
        std::this_thread::sleep_for(settle);
        auto shown = x.sample();
        if (keep) writePPM(root / "skin-window.ppm", shown);
        if (box.w == 0 || differing(before, shown) < 0.02) {
          fmt::print(stderr, "the window did not open the skin page\n");
        } else {
          cores = treeCores({pid}, span);
        }
        KillWait(pid);
      } else {
        Launcher l(root / "peer-app", env);
        if (!l.ok()) return cores;
        l.settle();
        // The home page, then the skin page, each in a Chromium of its own.
        for (std::string page : {"", "#skin"}) {
          fs::path profile = root / fmt::format("chromium-{}", FreePort());
          std::vector<std::string> args = {browser, "--app=" + l.base() + "/" + page, "--window-size=1240,820",
                                           "--window-position=0,0", "--user-data-dir=" + profile.string(),
                                           "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                                           "--password-store=basic"};
          if (geteuid() == 0) args.push_back("--no-sandbox");
          pid_t pid = Spawn(args, e, true);
          std::this_thread::sleep_for(std::chrono::seconds(seconds) + settle);
          if (keep && !page.empty()) writePPM(root / "skin-chromium.ppm", x.sample());
          // Chromium's processes and the launcher that serves the page.
          (page.empty() ? peerHome : cores) = treeCores({pid, l.pid()}, span);
          KillWait(pid);
        }
      }
      return cores;
    };
    auto win = skinAtRest(true);
    std::map<std::string, double> peer;
    if (!browser.empty()) peer = skinAtRest(false);
    fmt::print("home page at rest, window:         {:.1f} % of a core ({})\n", total(home) * 100, perKind(home));
    fmt::print("skin page at rest, window:         {:.1f} % of a core ({})\n", total(win) * 100, perKind(win));
    if (!browser.empty()) {
      fmt::print("home page at rest, Chromium --app: {:.1f} % of a core ({})\n", total(peerHome) * 100,
                 perKind(peerHome));
      fmt::print("skin page at rest, Chromium --app: {:.1f} % of a core ({})\n", total(peer) * 100, perKind(peer));
    }
    // The still pose costs nothing: the skin page adds under 2 % of a core
    // to what the window costs at rest on its home page (the shell's own
    // polls, the web view's compositing). The whole is printed beside
    // Chromium's, with the same bound.
    const double w = win.empty() ? 1e9 : total(win) * 100;
    const double own = win.empty() || home.empty() ? 1e9 : w - total(home) * 100;
    const double p = peer.empty() ? 0 : total(peer) * 100;
    const double pOwn = peer.empty() || peerHome.empty() ? 0 : p - total(peerHome) * 100;
    Goal("skin page at rest, its own part", own, "%", "Chromium --app", pOwn, "< 2 % of a core", own < 2);
    Goal("skin page at rest, window in all", w, "%", "Chromium --app", p, "< 2 % of a core", w < 2);
  }
  fmt::print("machine: {}\n", LoadText());
  return 0;
}
