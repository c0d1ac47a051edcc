// The entry point's dealings with the desktop on Linux: signals, the
// fatal-error box, the browser, and killing the widget child.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "app/app.h"
#include "util/desktop.h"
#include "util/log.h"
#include "util/proc.h"

namespace app {

namespace {
LazyLog* exitLog = nullptr;
}  // namespace

void setLogForExit(LazyLog* log) { exitLog = log; }

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

namespace {
// The hints set here (a player's own setting of any of them stays).
//  GDK_GL: GTK would load the GL driver at start to pick its visuals, for
//  a window that draws without it; the web process starts GTK too.
//  WEBKIT_DISABLE_DMABUF_RENDERER: the web view would set up EGL on the
//  main thread to probe for GPU buffers before it starts its processes, for
//  a page drawn without the GL compositor.
//  WEBKIT_WEB_RENDER_DEVICE_FILE: otherwise, right after starting the page's
//  processes, the web view sets up EGL on the main thread only to name the
//  graphics device they are given (0.1 s with a software driver, and the
//  window is mapped that much later), a device that draws nothing without
//  GPU buffers. The first render node is named instead, or, with none, a file
//  that is no device, which is what the probe finds there. WebGL sets up its
//  driver in the web process as before.

// The render node with the lowest number, or /dev/null without one.
std::string firstRenderNode() {
  std::error_code ec;
  int best = -1;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {
    std::string n = e.path().filename().string();
    if (n.rfind("renderD", 0) != 0 || n.size() == 7 || n.size() > 12) continue;
    if (n.find_first_not_of("0123456789", 7) != std::string::npos) continue;
    int num = std::stoi(n.substr(7));
    if (best < 0 || num < best) best = num;
  }
  return best < 0 ? "/dev/null" : "/dev/dri/renderD" + std::to_string(best);
}

// Named only while GPU buffers are off (our hint, set before this one, or the
// player's): only then does the device not matter to the page's drawing.
// Empty: no hint.
std::string renderDevice() {
  const char* v = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  return v && *v && std::string_view(v) != "0" ? firstRenderNode() : std::string();
}

struct Hint {
  const char* name;
  std::string (*value)();
  bool set = false;
};
Hint hints[] = {{"GDK_GL", [] { return std::string("disable"); }},
                {"WEBKIT_DISABLE_DMABUF_RENDERER", [] { return std::string("1"); }},
                {"WEBKIT_WEB_RENDER_DEVICE_FILE", renderDevice}};
}  // namespace

void hintToolkit() {
  for (Hint& h : hints) {
    if (std::getenv(h.name)) continue;
    std::string v = h.value();
    if (!v.empty()) h.set = ::setenv(h.name, v.c_str(), 1) == 0;
  }
}

void toolkitStarted() {
  for (Hint& h : hints) {
    if (h.set) ::unsetenv(h.name);
    h.set = false;
  }
}

void waitForever() {
  for (;;) ::pause();
}

void exitNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (exitLog) exitLog->Close();
  ::_exit(code);
}

namespace {

// Whether the locale a child would run in reads UTF-8: the first of LC_ALL,
// LC_CTYPE and LANG that is set decides, as the C library does.
bool utf8Locale() {
  for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* s = std::getenv(v);
    if (!s || !*s) continue;
    std::string l(s);
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l.find("utf-8") != std::string::npos || l.find("utf8") != std::string::npos;
  }
  return false;
}

}  // namespace

void fatal(const std::string& message) {
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  util::LogLine(message);
  // The message goes to the dialog as one argument (and in VELMORA_ERR);
  // --no-markup keeps it plain text. GTK refuses a Chinese title in the C
  // locale (zenity exits 255 and no box shows), so a start without a UTF-8
  // locale gives the dialog one that every system has.
  if (util::HaveDisplay() && util::LookPath("zenity")) {
    std::map<std::string, std::string> env{{"VELMORA_ERR", message}};
    if (!utf8Locale()) env["LC_ALL"] = "C.UTF-8";
    auto r = util::Run({.argv = {"zenity", "--error", "--no-markup", "--title=柚岚启动器", "--text=" + message},
                        .setEnv = env});
    if (!r.ok() || (r->exitCode != 0 && r->exitCode != 1))
      util::LogLine("无法显示错误对话框（zenity 没能打开窗口），错误内容见上一行");
  }
  exitNow(1);
}

std::vector<std::string> browserCandidates() {
  const char* browsers[] = {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
                            "microsoft-edge", "microsoft-edge-stable"};
  std::vector<std::string> out;
  for (const char* b : browsers)
    if (auto path = util::LookPath(b)) out.push_back(*path);
  return out;
}

void openBrowser(const std::string& address) {
  for (const std::string& path : browserCandidates()) {
    if (util::StartDetached({.argv = {path, "--app=" + address, "--window-size=1240,820"}, .quiet = true}).ok())
      return;
  }
  (void)util::StartDetached({.argv = {"xdg-open", address}, .quiet = true});
}

void killChild(pid_t pid) { ::kill(pid, SIGKILL); }

}  // namespace app
