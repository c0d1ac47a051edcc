/*
 * Unpacks the carried editor files into the data directory and starts the program from there. Open
 * goes through Ensure, which passes the platform layer's file list to EnsureIn, and a failure at
 * one step ends the call before the next.
 */
#include "saveeditor/saveeditor.h"

#include <filesystem>
#include <system_error>

#include "cfg/cfg.h"
#include "util/fs.h"
#include "util/sys.h"

namespace saveeditor {

namespace fs = std::filesystem;
using util::Error;
using util::Result;

std::string Dir() { return util::U8String(util::U8Path(cfg::P().Data) / "tools" / util::U8Path(kName)); }

bool sameSize(const std::string& path, std::int64_t size) { return util::HasSize(util::U8Path(path), size); }

Result<std::string> EnsureIn(const std::string& folder, const std::vector<File>& files) {
  const fs::path dir = util::U8Path(folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // An existing folder leaves ec clear, so repeated calls pass.
  if (ec) return Error("创建存档编辑器目录失败: " + ec.message());
  // Set explicitly because the umask can narrow a new folder's mode; the result is not checked.
  util::sys::Chmod(dir, 0755);
  for (const auto& f : files) {
    // Whole files only: an editor that is starting from this folder never
    // reads half of one.
    if (auto st = util::PlaceFile(dir, f.name, f.data, f.mode); !st)
      return Error("释放 " + std::string(f.name) + " 失败: " + st.error().text());
  }
  return util::U8String(dir / util::U8Path(kExe));
}

bool Available() { return !platform::Carried().empty(); }

Result<std::string> Ensure() {
  const auto& files = platform::Carried();
  // Without this check an empty list would still create the folder and yield the path of an
  // unwritten program.
  if (files.empty()) return Error(std::string(kNotCarried));
  return EnsureIn(Dir(), files);
}

Result<std::string> Open(const std::string& world, const std::string& lang) {
  auto exe = Ensure();
  if (!exe) return exe.error();
  if (auto st = platform::Start(*exe, Dir(), world, lang); !st)
    return Error("启动 NBTExplorer 失败: " + st.error().text());
  return *exe;
}

}  // namespace saveeditor
