// The entry point's dealings with the desktop on Linux: signals, the
// fatal-error box, the browser, and killing the widget child.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

void waitForever() {
  for (;;) ::pause();
}

void exitNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (exitLog) exitLog->Close();
  ::_exit(code);
}

void fatal(const std::string& message) {
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  util::LogLine(message);
  // The message goes to the dialog as one argument (and in VELMORA_ERR);
  // --no-markup keeps it plain text.
  if (util::HaveDisplay() && util::LookPath("zenity")) {
    auto r = util::Run({.argv = {"zenity", "--error", "--no-markup", "--title=柚岚启动器", "--text=" + message},
                        .setEnv = {{"VELMORA_ERR", message}}});
    (void)r;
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
