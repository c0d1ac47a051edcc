// The entry point's side of the tray: the icon with the widget commands and
// the exit command, the wake from a second start, and the close question.
#include <string>

#include "app/app.h"
#include "app/tray_platform.h"
#include "app/window.h"
#include "cfg/cfg.h"
#include "tray/tray.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/log.h"
#include "util/sys.h"

namespace app {

namespace {

// The main window while it exists (see detail::watchTrayWindow), so a late
// wake or menu click after its end finds nothing.
GtkWindow* trayMain = nullptr;

void showMain() { tray::ShowWindow(trayMain); }

// A desktop without a tray area could never bring a hidden window back.
constexpr const char* kCloseQuestionNoTray =
    "关闭窗口以后要怎样？\n\n「是」：最小化窗口（这个桌面没有托盘区，窗口留在任务栏里），游戏下载继续跑\n"
    "「否」：直接退出程序";

// Where the window goes instead of closing: into the tray while a tray host
// shows the icon, else down to the task bar.
tray::CloseChoice awayChoice() {
  if (tray::Running() && tray::HostPresent()) return tray::CloseChoice::Hide;
  static bool told = false;
  if (!told) {
    told = true;
    util::LogLine("[tray] 桌面没有托盘区，关闭窗口时改为最小化");
  }
  return tray::CloseChoice::Minimise;
}

tray::CloseChoice askOnClose(GtkWindow* w) {
  std::string action = storedCloseAction(cfg::P().Data + "/config.json");
  if (action == "exit") return tray::CloseChoice::Close;
  auto away = awayChoice();
  if (action == "tray") return away;
  const char* question = away == tray::CloseChoice::Hide ? detail::trayCloseQuestion() : kCloseQuestionNoTray;
  return tray::AskClose(w, "柚岚启动器", question) ? away : tray::CloseChoice::Close;
}

}  // namespace

std::string storedCloseAction(const std::string& configPath) {
  // A plain read: cfg::Load would create a missing file and move a damaged
  // one aside, which a close must not do.
  auto text = util::ReadFile(util::U8Path(configPath));
  if (!text) return "ask";
  auto doc = util::ParseJSON(*text);
  if (!doc || !doc->is_object()) return "ask";
  std::string action;
  try {
    util::Get(*doc, "closeAction", action);
  } catch (const util::JsonTypeError&) {
    return "ask";
  }
  return action.empty() ? "ask" : action;
}

void setupTray(GtkWindow* w, const cfg::Config& conf, std::function<void(bool)> setFloatPermanent) {
  if (!w) return;
  trayMain = w;
  detail::watchTrayWindow(&trayMain);
  tray::Options o;
  o.Title = "柚岚启动器";
  o.IconPath = writeAppIcon(webViewDataDir() + "/icons");
  o.OnShow = showMain;
  o.OnExit = [] {
    // Only the widget goes with the launcher; games, servers and the
    // multiplayer tool keep running.
    stopFloat();
    tray::Stop();
    exitNow(0);
  };
  // The mark shows a widget that runs, not merely one that was asked for.
  o.FloatChecked = conf.floatWindow && floatIsOn();
  o.OnFloatAction = [set = std::move(setFloatPermanent)](const std::string& cmd) {
    if (cmd == "open") {
      if (set) set(true);
    } else if (cmd == "session") {
      applyFloat(false);  // this run only; floatWindow stays as stored
    } else if (cmd == "permanent") {
      if (set) set(false);
    }
  };
  tray::Start(std::move(o));
  setTrayFloatHook([](bool on) { tray::SetFloatChecked(on); });
  setWakeHandler(detail::wakeToShow(showMain));
  tray::HookClose(w, [w] { return askOnClose(w); });
}

void closeTray() { tray::Stop(); }

}  // namespace app
