// The folder picker: the window's own dialog when it runs, else zenity; with
// neither the picker answers as if the user had cancelled. Folders and links
// open through xdg-open.
#include <sys/stat.h>

#include <cstdlib>

#include "api/api.h"
#include "api/folder.h"
#include "util/desktop.h"
#include "util/proc.h"
#include "util/strings.h"

namespace api {

namespace {

bool isDir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

util::Status openInShell(const std::string& target) {
  util::SpawnOptions o;
  o.argv = {"xdg-open", target};
  o.quiet = true;
  o.newSession = true;
  return util::StartDetached(o);
}

std::string Server::openFolderDialog(const std::string& start) {
  if (auto dialog = FolderDialog.get()) {
    if (auto chosen = dialog(start)) return *chosen;
  }
  auto zenity = util::LookPath("zenity");
  if (zenity && util::HaveDisplay()) {
    util::SpawnOptions o;
    o.argv = {*zenity, "--file-selection", "--directory", "--title=选择目录"};
    if (!start.empty() && start.front() == '/' && isDir(start)) o.argv.push_back("--filename=" + start + "/");
    auto r = util::Run(o);
    if (r && r->exitCode == 1) return "";  // cancelled
    if (r && r->exitCode == 0) {
      // The output may carry toolkit warnings before the chosen folder, which
      // is the last line.
      std::string chosen;
      for (auto& line : util::Split(r->output, '\n')) {
        std::string t = util::Trim(line);
        if (!t.empty() && t.front() == '/') chosen = t;
      }
      if (!chosen.empty() && isDir(chosen)) return chosen;
      return "";
    }
  }
  if (Logs) Logs("没有可用的目录选择对话框（需要图形界面和 zenity），已按取消处理");
  return "";
}

}  // namespace api
