// The real launcher on a private X server: its window, the window functions
// the page calls, the close road with each closeAction, the wake from a
// second start, and the browser path when no window can be made.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <future>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "support/mockhttp.h"
#include "support/sandbox.h"
#include "app/window.h"
#include "desk.h"
#include "xsession.h"

namespace {

namespace fs = std::filesystem;
using namespace wintest;
using testsupport::ReadAll;
using testsupport::TempDir;


// A page that does what the test asks: it reports which window functions it
// sees, then fetches one function name at a time from this server, calls it
// and posts the answer back.
class RemotePage {
 public:
  ~RemotePage() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
  }

  // The page as the interface folder's index.html.
  void writeUI(const fs::path& dir) const {
    WriteAll(dir / "index.html", R"(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#2a6f8f"><h1>remote</h1><script>
const M = ")" + srv_.base() + R"(";
const names = ["velmoraWinMin", "velmoraWinMax", "velmoraWinState", "velmoraWinClose", "velmoraWinDrag", "velmoraWinMove"];
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
// A press anywhere drags the window, as the interface's title bar does.
document.addEventListener("mousedown", (e) => { if (e.button === 0) { e.preventDefault(); velmoraWinDrag(); } });
// WebGL as the skin page uses it: a context, a clear, the pixel read back.
window.velmoraTestGL = () => {
  const gl = document.createElement("canvas").getContext("webgl");
  if (!gl) return "no context";
  gl.clearColor(0.2, 0.4, 0.6, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
  const px = new Uint8Array(4);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
  return Array.from(px).join(",");
};
(async () => {
  await fetch(M + "/hello", {method: "POST", body: names.map((n) => typeof window[n]).join(",")});
  for (;;) {
    let cmd = "";
    try { cmd = await (await fetch(M + "/next")).text(); } catch (e) { await pause(200); continue; }
    if (!cmd) continue;
    let out;
    try { out = String(JSON.stringify(await window[cmd]())); } catch (e) { out = "error: " + e; }
    await fetch(M + "/result", {method: "POST", body: out});
  }
})();
</script></body></html>)");
  }

  std::optional<std::string> hello(int timeoutMs) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return hello_.has_value(); });
    return hello_;
  }

  // Calls a window function in the page; its answer as JSON text.
  std::string call(const std::string& fn, int timeoutMs = 10000) {
    std::unique_lock lk(mu_);
    results_.clear();
    cmds_.push_back(fn);
    cv_.notify_all();
    if (!cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return !results_.empty(); }))
      return "<no answer>";
    return results_.front();
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
    std::unique_lock lk(mu_);
    if (req.method == "POST" && req.path == "/hello") {
      hello_ = req.body;
      cv_.notify_all();
    } else if (req.method == "GET" && req.path == "/next") {
      cv_.wait_for(lk, std::chrono::seconds(5), [this] { return stopping_ || !cmds_.empty(); });
      if (!cmds_.empty()) {
        res.set_content(cmds_.front(), "text/plain");
        cmds_.pop_front();
      }
    } else if (req.method == "POST" && req.path == "/result") {
      results_.push_back(req.body);
      cv_.notify_all();
    } else {
      res.status = 404;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> cmds_, results_;
  std::optional<std::string> hello_;
  bool stopping_ = false;
  testsupport::LocalServer srv_{[this](const httplib::Request& req, httplib::Response& res) { answer(req, res); }};
};

// The processes under pid (children, their children...), each with its
// command line, the environment it was started with and its mappings.
struct Descendant {
  std::string cmdline, environ, maps;
};
std::vector<Descendant> descendants(pid_t pid) {
  std::multimap<pid_t, pid_t> kids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadAll(e.path() / "stat");
    auto close = stat.rfind(')');
    int ppid = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1)
      kids.emplace(ppid, std::stoi(name));
  }
  std::vector<Descendant> out;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (auto [it, end] = kids.equal_range(p); it != end; ++it) {
      todo.push_back(it->second);
      const fs::path dir = fs::path("/proc") / std::to_string(it->second);
      out.push_back({ReadAll(dir / "cmdline"), ReadAll(dir / "environ"), ReadAll(dir / "maps")});
    }
  }
  return out;
}

// Whether environ has entry ("NAME=value"; "NAME=" matches any value).
bool hasVar(const std::string& environ, const std::string& entry) {
  const std::string nul(1, '\0');
  if (entry.back() == '=') return (nul + environ).find(nul + entry) != std::string::npos;
  return (nul + environ).find(nul + entry + nul) != std::string::npos;
}

TEST(Window, ShowsTheInterfaceCentredWithIconMinimumSizeAndRoundedCorners) {
  SKIP_WITHOUT_X(false);
  Desk desk(false);
  ASSERT_TRUE(desk.ok());
  auto proc = desk.launch("app");
  ASSERT_FALSE(proc->waitBase().empty()) << proc->output();
  xtest::XClient x(desk.display());
  ASSERT_TRUE(x.ok());
  auto win = x.waitFor(kTitle, true, kAppear);
  ASSERT_NE(win, 0u) << "no window titled " << kTitle << "\n" << proc->output();

  auto g = x.geometry(win);
  // The interface is drawn: a rendered page has text and pictures, so many
  // colours; a blank or black window has one or two. Until then the window
  // is the interface's dark background, never a light or white one.
  size_t colours = 0, lightBlank = 0;
  x.waitUntil(
      [&] {
        auto px = x.capture(g);
        colours = std::set<uint32_t>(px.begin(), px.end()).size();
        if (colours > 64) return true;
        size_t light = 0;
        for (uint32_t p : px) light += ((p >> 16) & 0xFF) > 0xA0 && ((p >> 8) & 0xFF) > 0xA0 && (p & 0xFF) > 0xA0;
        if (light * 2 > px.size()) ++lightBlank;
        return false;
      },
      20000);
  EXPECT_GT(colours, 64u) << "the window looks blank";
  EXPECT_EQ(lightBlank, 0u) << "the window showed light before the interface";
  EXPECT_EQ(g.w, 1240);
  EXPECT_EQ(g.h, 820);
  EXPECT_EQ(g.x, (xtest::XServer::kWidth - 1240) / 2);
  EXPECT_EQ(g.y, (xtest::XServer::kHeight - 820) / 2);
  auto min = x.minSize(win);
  ASSERT_TRUE(min.has_value());
  EXPECT_EQ(*min, std::make_pair(1240, 820));

  auto icons = x.iconSizes(win);
  EXPECT_TRUE(std::set<int>(icons.begin(), icons.end()).count(16)) << "no 16-pixel icon";
  EXPECT_TRUE(std::set<int>(icons.begin(), icons.end()).count(48)) << "no 48-pixel icon";

  // The corners are cut round, the edges between them are not.
  EXPECT_TRUE(x.waitUntil([&] { return !x.shapeContains(win, 0, 0); }, 5000)) << ReadAll(proc->logPath());
  EXPECT_FALSE(x.shapeContains(win, 1239, 0));
  EXPECT_FALSE(x.shapeContains(win, 0, 819));
  EXPECT_FALSE(x.shapeContains(win, 1239, 819));
  EXPECT_TRUE(x.shapeContains(win, 620, 0));
  EXPECT_TRUE(x.shapeContains(win, 0, 410));
  EXPECT_TRUE(x.shapeContains(win, 9, 9));

  // The page's processes start with the hints that keep the GL driver out
  // of their start; what the launcher starts after them (the desktop
  // widget here, a game later) does not inherit them.
  const char* hints[] = {"GDK_GL=disable", "WEBKIT_DISABLE_DMABUF_RENDERER=1", "WEBKIT_WEB_RENDER_DEVICE_FILE="};
  std::vector<Descendant> kids;
  auto has = [&](const char* what, const char* mapped = "") {
    for (const auto& k : kids)
      if (k.cmdline.find(what) != std::string::npos && k.maps.find(mapped) != std::string::npos) return true;
    return false;
  };
  // The widget's process counts once it has loaded its toolkit.
  x.waitUntil(
      [&] {
        kids = descendants(proc->pid());
        return has("WebKitWebProcess") && has("--float", "libgtk-3");
      },
      10000);
  ASSERT_TRUE(has("WebKitWebProcess") && has("--float", "libgtk-3")) << kids.size() << " processes under the launcher";
  for (const auto& k : kids) {
    const bool page = k.cmdline.find("WebKitWebProcess") != std::string::npos;
    const bool widget = k.cmdline.find("--float") != std::string::npos;
    for (const char* h : hints) {
      if (page) {
        EXPECT_TRUE(hasVar(k.environ, h)) << "the web process started without " << h;
      }
      if (widget) {
        EXPECT_FALSE(hasVar(k.environ, h)) << "the widget inherited " << h;
      }
    }
    // The widget is drawn with GTK alone: its process carries none of the
    // web view's libraries.
    if (widget) {
      for (const char* lib : {"libwebkit2gtk", "libjavascriptcoregtk"})
        EXPECT_EQ(k.maps.find(lib), std::string::npos) << "the widget process loaded " << lib;
    }
  }

  // The launcher's own process drew its window without loading a GL
  // driver; the page's GL is the web process's.
  const std::string maps = ReadAll(fs::path("/proc") / std::to_string(proc->pid()) / "maps");
  ASSERT_FALSE(maps.empty());
  for (const char* driver : {"libEGL_mesa", "_dri.so", "libLLVM", "libGLX_mesa"})
    EXPECT_EQ(maps.find(driver), std::string::npos) << "the launcher loaded " << driver;

  auto log = ReadAll(proc->logPath());
  EXPECT_NE(log.find("[win] 窗口最小尺寸: 1240 x 820"), std::string::npos) << log;
  EXPECT_EQ(log.find(app::kNoWindowLine), std::string::npos) << log;
}

TEST(Window, PageFunctionsMaximiseRestoreMinimiseAndCloseToTray) {
  SKIP_WITHOUT_X(true);
  Desk desk(true);
  ASSERT_TRUE(desk.ok());
  RemotePage page;
  TempDir ui;
  page.writeUI(ui.path());
  auto proc = desk.launch("app", {{"VELMORA_UI_DIR", ui.path().string()}});
  ASSERT_FALSE(proc->waitBase().empty()) << proc->output();
  xtest::XClient x(desk.display());
  auto win = x.waitFor(kTitle, true, kAppear);
  ASSERT_NE(win, 0u) << proc->output();

  auto seen = page.hello(kAppear);
  ASSERT_TRUE(seen.has_value()) << "the page never reported";
  EXPECT_EQ(*seen, "function,function,function,function,function,function");
  // The page has WebGL and it draws.
  EXPECT_EQ(page.call("velmoraTestGL"), "\"51,102,153,255\"");

  // Maximise: the answer says what was done; the state follows the window.
  EXPECT_EQ(page.call("velmoraWinState"), "false");
  EXPECT_EQ(page.call("velmoraWinMax"), "true");
  EXPECT_TRUE(x.waitUntil([&] { return x.geometry(win).w == xtest::XServer::kWidth; }, 5000))
      << "not maximised: " << x.geometry(win).w;
  EXPECT_TRUE(x.waitUntil([&] { return page.call("velmoraWinState") == "true"; }, 5000));
  EXPECT_TRUE(x.waitUntil([&] { return x.shapeContains(win, 0, 0); }, 5000)) << "maximised corners stay cut";

  // Restore: back to the old size, corners round again.
  EXPECT_EQ(page.call("velmoraWinMax"), "false");
  EXPECT_TRUE(x.waitUntil([&] { return x.geometry(win).w == 1240; }, 5000)) << x.geometry(win).w;
  EXPECT_TRUE(x.waitUntil([&] { return !x.shapeContains(win, 0, 0); }, 5000)) << "restored corners are square";
  EXPECT_TRUE(x.waitUntil([&] { return page.call("velmoraWinState") == "false"; }, 5000));

  // A press on the page that calls velmoraWinDrag hands the move to the
  // window manager: the window follows the pointer.
  {
    auto before = x.geometry(win);
    x.drag(before.x + 400, before.y + 300, 120, 70);
    EXPECT_TRUE(x.waitUntil(
        [&] {
          auto now = x.geometry(win);
          return now.x == before.x + 120 && now.y == before.y + 70;
        },
        5000))
        << "moved from " << before.x << "," << before.y << " to " << x.geometry(win).x << "," << x.geometry(win).y;
  }
  // The keyboard move mode ends with Escape.
  EXPECT_EQ(page.call("velmoraWinMove"), "undefined");
  x.key("Escape");

  // Minimise, then a second start brings the window back and ends itself.
  EXPECT_EQ(page.call("velmoraWinMin"), "undefined");
  EXPECT_TRUE(x.waitUntil([&] { return !x.viewable(win); }, 5000)) << "still shown after minimise";
  {
    auto second = desk.launch("second");
    EXPECT_EQ(second->wait(15000), 0) << second->output();
  }
  EXPECT_TRUE(x.waitUntil([&] { return x.viewable(win); }, 5000)) << "the wake did not show the window";

  // The page's close button with closeAction "tray" on a desktop without a
  // tray host minimises the window (a hidden one could only come back
  // through a second start); the launcher keeps running and serving.
  setCloseAction(*proc, R"({"closeAction":"tray"})");
  EXPECT_EQ(page.call("velmoraWinClose"), "undefined");
  EXPECT_TRUE(x.waitUntil([&] { return !x.viewable(win) && x.iconic(win); }, 5000)) << "close to tray did not minimise";
  EXPECT_TRUE(stillRuns(*proc));
  {
    auto second = desk.launch("second");
    EXPECT_EQ(second->wait(15000), 0) << second->output();
  }
  EXPECT_TRUE(x.waitUntil([&] { return x.viewable(win); }, 5000)) << "the wake did not show the hidden window";

  // With "exit" the same button ends the launcher normally. The page ends
  // with it: its answer may be posted before its web process is gone, or
  // not (on a busy machine, not), but the call itself must not fail.
  setCloseAction(*proc, R"({"closeAction":"exit"})");
  const std::string closed = page.call("velmoraWinClose", 5000);
  EXPECT_TRUE(closed == "undefined" || closed == "<no answer>") << closed;
  EXPECT_EQ(proc->wait(15000), 0) << proc->output();
}

// A close from outside the page (what a window manager's close button or
// Alt+F4 sends) with each stored closeAction; "ask" and anything else puts
// the Yes/No question. This desktop has no tray host, so a window that stays
// is minimised, never hidden.
struct CloseCase {
  const char* name;
  const char* config;
  const char* answer;  // "": no question expected; "yes" or "no"
  bool closes;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseRequest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseRequest, FollowsTheStoredCloseAction) {
  SKIP_WITHOUT_X(true);
  const auto& c = GetParam();
  Desk desk(true);
  ASSERT_TRUE(desk.ok());
  // A page that asks the API nothing, so nothing but the test writes
  // config.json while the window is open.
  TempDir ui;
  WriteAll(ui / "index.html", "<!doctype html><html><body><h1>close</h1></body></html>");
  auto proc = desk.launch("app", {{"VELMORA_UI_DIR", ui.path().string()}});
  ASSERT_FALSE(proc->waitBase().empty()) << proc->output();
  xtest::XClient x(desk.display());
  auto win = x.waitFor(kTitle, true, kAppear);
  ASSERT_NE(win, 0u) << proc->output();

  setCloseAction(*proc, c.config);
  x.requestClose(win);

  if (*c.answer) {
    auto dlg = x.waitFor(kDialogTitle, true, 30000);
    ASSERT_NE(dlg, 0u) << "no question was asked";
    // Escape does not count as an answer: the question stays.
    x.focus(dlg);
    x.key("Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(x.viewable(dlg)) << "the question went away without an answer";
    ASSERT_TRUE(stillRuns(*proc));
    x.focus(dlg);
    if (std::string(c.answer) == "yes")
      x.key("Return");  // Yes is the default answer
    else
      x.key("n", "Alt_L");
    EXPECT_TRUE(x.waitUntil([&] { return !x.viewable(dlg) || x.find(kDialogTitle) == 0; }, 5000));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto dlg = x.find(kDialogTitle);
    EXPECT_TRUE(dlg == 0 || !x.viewable(dlg)) << "an unexpected question";
  }

  if (c.closes) {
    EXPECT_EQ(proc->wait(15000), 0) << proc->output();
  } else {
    EXPECT_TRUE(x.waitUntil([&] { return !x.viewable(win) && x.iconic(win); }, 5000)) << "the window was not minimised";
    EXPECT_TRUE(stillRuns(*proc)) << proc->output();
  }
  // The close read the file and left it as it was.
  EXPECT_EQ(ReadAll(proc->dataDir() / "config.json"), c.config);
}

INSTANTIATE_TEST_SUITE_P(Actions, CloseRequest,
                         ::testing::Values(CloseCase{"tray", R"({"closeAction":"tray"})", "", false},
                                           CloseCase{"exit", R"({"closeAction":"exit"})", "", true},
                                           CloseCase{"askYes", R"({"closeAction":"ask"})", "yes", false},
                                           CloseCase{"askNo", R"({"closeAction":"ask"})", "no", true},
                                           CloseCase{"otherValue", R"({"closeAction":"bye"})", "yes", false},
                                           CloseCase{"damagedFile", R"({"closeAction":"exit",)", "no", true}),
                         [](const ::testing::TestParamInfo<CloseCase>& p) { return std::string(p.param.name); });

// The folder picker of the settings page runs in the window's toolkit while
// the window is open: it starts in the given folder; a choice answers that
// folder, a cancel the empty path.
struct PickCase {
  const char* name;
  const char* key;
  bool chooses;
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class FolderPicker : public ::testing::TestWithParam<PickCase> {};

TEST_P(FolderPicker, AnswersTheChosenFolderOrNothing) {
  SKIP_WITHOUT_X(false);
  Desk desk(false);
  ASSERT_TRUE(desk.ok());
  TempDir ui, start;
  WriteAll(ui / "index.html", "<!doctype html><html><body><h1>pick</h1></body></html>");
  auto proc = desk.launch("app", {{"VELMORA_UI_DIR", ui.path().string()}});
  auto base = proc->waitBase();
  ASSERT_FALSE(base.empty()) << proc->output();
  xtest::XClient x(desk.display());
  ASSERT_NE(x.waitFor(kTitle, true, kAppear), 0u) << proc->output();

  auto answer = std::async(std::launch::async, [&] {
    httplib::Client cli(base);
    cli.set_read_timeout(60, 0);
    auto res = cli.Post("/api/pickdir", R"({"start":")" + start.path().string() + R"("})", "application/json");
    if (!res) return std::string("<no reply>");
    auto doc = nlohmann::json::parse(res->body, nullptr, false);
    return doc.is_object() && doc.contains("path") ? doc["path"].get<std::string>() : "<bad reply> " + res->body;
  });
  auto dlg = x.waitFor("选择目录", true, 15000);
  ASSERT_NE(dlg, 0u) << "no folder dialog";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  x.focus(dlg);
  x.key(GetParam().key);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(15)), std::future_status::ready) << "the dialog did not end";
  std::string want = GetParam().chooses ? start.path().string() : "";
  EXPECT_EQ(answer.get(), want);
}

INSTANTIATE_TEST_SUITE_P(Answers, FolderPicker,
                         ::testing::Values(PickCase{"choose", "Return", true}, PickCase{"cancel", "Escape", false}),
                         [](const ::testing::TestParamInfo<PickCase>& p) { return std::string(p.param.name); });

// Without a window the interface opens in the browser: no display at all, or
// a display that cannot be reached.
struct NoWindowCase {
  const char* name;
  const char* display;
};

void PrintTo(const NoWindowCase& c, std::ostream* os) { *os << c.name; }

class NoWindow : public ::testing::TestWithParam<NoWindowCase> {};

TEST_P(NoWindow, FallsBackToTheBrowser) {
  Sandbox sandbox;
  TempDir bin;
  auto record = bin / "browser-args.txt";
  // A stand-in browser that only records how it was started, the whole
  // record at once (the test reads it as soon as it is there).
  WriteAll(bin / "chromium", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + record.string() + ".tmp' && mv '" +
                                 record.string() + ".tmp' '" + record.string() + "'\n");
  fs::permissions(bin / "chromium", fs::perms::owner_all);
  auto env = sandbox.env();
  env["DISPLAY"] = GetParam().display;
  env["WAYLAND_DISPLAY"] = "";
  env["GDK_BACKEND"] = "x11";
  env["PATH"] = bin.path().string() + ":/usr/bin:/bin";
  LauncherProcess proc(sandbox.root() / "app", {}, env);
  auto base = proc.waitBase();
  ASSERT_FALSE(base.empty()) << proc.output();

  std::string args;
  for (int i = 0; i < 200 && args.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    args = ReadAll(record);
  }
  EXPECT_EQ(args, "--app=" + base + "\n--window-size=1240,820\n");
  EXPECT_NE(ReadAll(proc.logPath()).find(app::kNoWindowLine), std::string::npos);
  EXPECT_TRUE(stillRuns(proc)) << "the browser mode keeps the launcher running";

  // A second start ends at once and the first copy opens its interface again
  // (the player may have closed the browser window).
  fs::remove(record);
  LauncherProcess second(sandbox.root() / "again", {}, env);
  EXPECT_EQ(second.wait(15000), 0) << second.output();
  args.clear();
  for (int i = 0; i < 200 && args.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    args = ReadAll(record);
  }
  EXPECT_EQ(args, "--app=" + base + "\n--window-size=1240,820\n");
  EXPECT_TRUE(stillRuns(proc));
}

INSTANTIATE_TEST_SUITE_P(Displays, NoWindow,
                         ::testing::Values(NoWindowCase{"noDisplay", ""}, NoWindowCase{"unreachable", ":9987"}),
                         [](const ::testing::TestParamInfo<NoWindowCase>& p) { return std::string(p.param.name); });

}  // namespace
