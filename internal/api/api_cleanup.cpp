// The clean-up of the shared game files (assets and libraries).

#include <filesystem>

#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "util/sys.h"
#include "util/fs.h"

namespace api {

// The sizes of every entry below folder that is not a folder; links are not
// followed, unreadable entries are skipped, a folder that cannot be walked
// counts 0.
std::int64_t dirBytes(const std::string& folder) {
  std::int64_t sum = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(util::U8Path(folder), fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    util::sys::StatInfo st;
    if (util::sys::LStat(it->path(), &st) != 0) continue;
    if (st.isDir) continue;
    sum += st.size;
  }
  return sum;
}

Status Server::cleanupFiles(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return methodNotAllowed();
  if (links.runningIDs && !links.runningIDs().empty()) return Error("有游戏正在运行，请先关闭游戏再清理");
  if (links.activeDownloads && links.activeDownloads() > 0) return Error("还有下载任务在进行，等下载完成后再清理");
  fs::path mc = cfg::P().MC;
  const fs::path targets[] = {mc / "assets", mc / "libraries"};
  std::int64_t freed = 0;
  for (auto& t : targets) freed += dirBytes(util::U8String(t));
  for (auto& t : targets) {
    std::error_code ec;
    util::RemoveAll(t, ec);
    if (ec) return Error(fmt::format("删除 {} 失败: {}", util::U8String(t.filename()), ec.message()));
  }
  if (auto st = cfg::EnsureDirs(); !st.ok()) return st.error();
  if (Logs) Logs(fmt::format("已清理资源文件与依赖库，释放 {} MB", freed / 1048576));
  writeJSON(res, 200, json{{"ok", true}, {"freed", freed}});
  return {};
}

}  // namespace api
