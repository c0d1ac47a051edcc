// The one executable: the launcher (local API, interface, window or browser)
// or, with -float, the desktop widget alone.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "app/app.h"
#include "cfg/cfg.h"
#include "dl/dl.h"
#include "app/gui.h"
#include "jre/jre.h"
#include "mc/launch.h"
#include "mc/mc.h"
#include "netx/netx.h"
#include "speed/speed.h"
#include "terracotta/terracotta.h"
#include "loader/loader.h"
#include "util/desktop.h"
#include "util/log.h"
#include "util/proc.h"
#include "util/strings.h"
#include "app/window.h"

namespace {

// The widget is drawn by its module; without it there is nothing to show.
void runFloat(int port, bool top, bool movable, int parent) {
  if (port <= 0 || !util::HaveDisplay()) return;
  std::string why;
  const app::WidgetModule* widget = app::loadWidget(&why);
  if (!widget) {
    util::LogLine("悬浮窗模块加载失败: " + why);
    return;
  }
  widget->runWidget(port, top, movable, parent);
}

}  // namespace

int main(int argc, char** argv) {
  app::ignoreBrokenPipe();
  app::hintToolkit();
  // Everything the launcher writes (its log first) is the player's alone.
  util::KeepNewFilesPrivate();
  const std::time_t startedAt = std::time(nullptr);
  // Every connection of the local API holds a descriptor.
  util::RaiseOpenFileLimit();

  // The log first, so a widget process writes its first line too.
  static app::LazyLog lazyLog([] { return cfg::P().Data; });
  util::SetLogSink([](std::string_view line) { lazyLog.Write(line); });
  app::setLogForExit(&lazyLog);
  util::Logf("==== 启动 v{} ({}) {} ====", app::kVersion, app::kBuildStamp, util::NowLocal("%Y-%m-%d %H:%M:%S"));

  // The command line; -h and bad flags end here.
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = app::ParseFlags(args, argc > 0 ? argv[0] : "velmora-launcher");
  if (parsed.exitCode >= 0) {
    std::fputs(parsed.output.c_str(), stderr);
    app::exitNow(parsed.exitCode);
  }
  const app::Flags& flags = parsed.flags;

  // The widget process runs nothing else.
  if (flags.floatMode) {
    runFloat(flags.port, flags.floatTop, flags.floatMovable, flags.floatParent);
    app::exitNow(0);
  }

  // One guarded copy; -headless and -nowebview neither take nor ask the guard.
  if (!flags.headless && !flags.nowebview) {
    if (!app::ensureSingleInstance()) app::exitNow(0);
  }

  // Folders and configuration.
  if (auto st = cfg::EnsureDirs(); !st.ok()) app::fatal("创建目录失败: " + st.error().text());
  // What an older version left readable by every user (the Java runtimes
  // keep their modes: the data folder itself already closes them to others).
  util::MakeTreePrivate(cfg::P().Data, 3, {"runtime"});
  cfg::Config conf;
  {
    auto loaded = cfg::Load();
    conf = loaded.config;
    if (loaded.error) util::LogLine("配置读取异常，已使用默认值: " + loaded.error->text());
  }
  // What saves interrupted by an earlier end of the process left behind.
  if (int swept = cfg::RemoveStaleTemps(startedAt); swept > 0) util::Logf("已清理 {} 个中断保存留下的临时文件", swept);
  // And the partial copies that folder moves cut short left beside their
  // targets (their sources are still whole), so a retry finds the target free.
  if (int moves = cfg::RemoveInterruptedMoves(); moves > 0) util::Logf("已清理 {} 个中断的目录迁移留下的副本", moves);

  // The shared client's proxy exactly as stored, then the source probe.
  netx::SetProxy(conf.network.proxy);
  speed::Warm();

  // The embedded interface (or VELMORA_UI_DIR while working on it).
  auto web = api::OpenWeb();
  if (!web.ok()) app::fatal("内嵌界面加载失败: " + web.error().text());

  // The version that the API and the game's launcher arguments report, and
  // the files an older build left behind.
  api::SetVersion(app::kVersion);
  mc::SetLauncherVersion(app::kVersion);
  app::cleanupLegacyAppExe();

  // The server and its first hooks.
  auto srv = api::New(conf, *web);
  srv->Logs = [](const std::string& text) { util::LogLine("[mc] " + text); };
  srv->LogReset = []() -> util::Status {
    if (lazyLog.Close() != 0) return util::Error("关闭日志失败");
    return {};
  };
  srv->links.setProxy = [](const std::string& proxy) { netx::SetProxy(proxy); };
  srv->links.scanJava = [] { return jre::List(); };
  srv->links.activeDownloads = [] { return dl::Get().active.size(); };
  srv->OnExit = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    app::exitNow(0);
  };

  // Listening on 127.0.0.1; a port in use ends the start here.
  auto base = srv->Start("127.0.0.1:" + std::to_string(flags.port));
  if (!base.ok()) app::fatal("启动本地服务失败: " + base.error().text());
  util::Logf("柚岚启动器 v{} 已启动: {}", app::kVersion, *base);

  // The widget child and its hooks.
  {
    auto c = srv->Cfg();
    app::setFloatState(app::portFromBase(*base), c.floatTop, c.floatMovable);
  }
  srv->OnFloat = [](bool on) { app::applyFloat(on); };
  srv->OnFloatPrefs = [s = srv.get()] {
    auto c = s->Cfg();
    app::setFloatPrefs(c.floatTop, c.floatMovable);
  };
  srv->FloatRunning = [] { return app::floatIsOn(); };

  // Pick up the work the previous run left unfinished.
  srv->ResumePending();

  // Tidy every instance's version folder in the background.
  std::thread([] { loader::NormalizeAll([](std::string_view line) { util::LogLine("[mc] " + std::string(line)); }); })
      .detach();

  // Without a window: serve only, or let the default browser show the page.
  if (flags.headless) app::waitForever();
  if (flags.nowebview) {
    app::openBrowser(*base);
    app::waitForever();
  }

  // The window; without a display (or when GTK cannot start) the browser
  // shows the interface and the widget child keeps running beside it.
  // Without a display the GUI toolkit is never loaded.
  std::string guiError;
  const app::GuiModule* gui = util::HaveDisplay() ? app::loadGui(&guiError) : nullptr;
  if (!gui && !guiError.empty()) util::LogLine("界面模块加载失败: " + guiError);
  GtkWindow* win =
      gui ? gui->createWindow(std::string("柚岚启动器 v") + app::kVersion, app::kWindowWidth, app::kWindowHeight)
          : nullptr;
  if (!win) {
    app::toolkitStarted();
    util::LogLine(app::kNoWindowLine);
    // The widget child runs beside the browser that replaces the window.
    app::applyFloat(srv->Cfg().floatWindow);
    app::openBrowser(*base);
    // A second start comes to this copy: with no window to bring forward,
    // the interface opens again in the browser (the player may have closed it).
    app::setWakeHandler([address = *base] { app::openBrowser(address); });
    app::waitForever();
  }
  srv->FolderDialog = gui->windowFolderDialog;

  // Icon (the window is mapped with it), window controls (bound before the
  // page's scripts run), the page; then the tray and close hook and the
  // widget child beside the window, which load icons and the toolkit of
  // their own while the page's web process starts instead of before it;
  // then the loop.
  gui->setWindowIcon(win);
  gui->bindWindowControls(win);
  gui->navigate(win, *base);
  // The page's web and network processes are started by now, with the hints.
  app::toolkitStarted();
  // The tray's "open" and "permanent" commands: floatWindow stored (and
  // saved), then the widget started or stopped through OnFloat.
  gui->setupTray(win, conf, [s = srv.get()](bool on) { s->SetFloatPermanent(on); });
  app::applyFloat(srv->Cfg().floatWindow);
  gui->runWindowLoop(win);

  // The window is gone. The tray icon goes first, then the
  // multiplayer tool (its Stop may take up to about 6 s), before the web view;
  // then the widget child and the log.
  gui->closeTray();
  (void)terracotta::Global().Stop();
  gui->destroyWebView(win);
  app::stopFloat();
  app::exitNow(0);
}
