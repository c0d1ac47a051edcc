#pragma once
// The outside save editor (NBTExplorer 2.8.0 with its libraries NBTModel and
// Substrate, a .NET program). Where the program carries the editor as data,
// its files are written into tools/NBTExplorer of the data directory whenever
// one is missing or of another size, and the editor is started on a world
// folder with the interface language in VELMORA_LANG.
//
// Which files travel with the program, and how a process is started, is
// platform code (saveeditor_<os>.cpp). The Linux build carries no editor: a
// .NET program for Windows has no use there, so Ensure and Open report that.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace saveeditor {

inline constexpr std::string_view kName = "NBTExplorer";
inline constexpr std::string_view kVersion = "2.8.0";
inline constexpr std::string_view kExe = "NBTExplorer.exe";

// One editor file carried as data.
struct File {
  std::string_view name;  // plain file name inside the editor folder
  std::string_view data;
  unsigned mode = 0644;
};

// The editor folder <data directory>/tools/NBTExplorer.
std::string Dir();

// True when path exists, is no folder, and has exactly size bytes.
bool sameSize(const std::string& path, std::int64_t size);

// Writes files into folder (created with mode 0755) in their order, each one
// whose file on disk is not of the carried size; the path of kExe there.
// Only the size is compared: a file of the right size keeps its content.
// "创建存档编辑器目录失败: %w"; "释放 %s 失败: %w" for the first failing
// write (files written before it stay).
util::Result<std::string> EnsureIn(const std::string& folder, const std::vector<File>& files);

// Why a build without the editor cannot open worlds.
inline constexpr std::string_view kNotCarried = "这个系统没有附带存档编辑器";

// Whether this build carries the editor.
bool Available();

// EnsureIn(Dir(), the carried files). kNotCarried where the program carries
// none.
util::Result<std::string> Ensure();

// Ensure, then starts the editor on the world folder without waiting for it;
// the path of the editor program. "启动 NBTExplorer 失败: %w".
util::Result<std::string> Open(const std::string& world, const std::string& lang);

// ---------------------------------------------------------------------------
// Platform layer (saveeditor_<os>.cpp).
namespace platform {
// The editor files this build carries, in the order they are written; empty
// where none travels with the program.
const std::vector<File>& Carried();
// Starts exe with the one argument world, in folder as working folder, with
// the launcher's environment plus VELMORA_LANG=lang (replacing an inherited
// value). The process is not waited for and outlives the launcher.
util::Status Start(const std::string& exe, const std::string& folder, const std::string& world,
                   const std::string& lang);
}  // namespace platform

}  // namespace saveeditor
