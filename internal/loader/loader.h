#pragma once
// Mod loaders and the version-folder layout of instances.
//
// Every instance folder versions/<id> of the game directory is turned into a
// standalone version folder: one description <id>.json whose id is the folder
// name, without inheritsFrom, holding the whole merged chain, plus the client
// jar <id>.jar copied in from the parent. A vanilla parent that nothing needs
// any more is removed afterwards.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace loader {

// ===========================================================================
// Version-folder layout (layout.cpp)
//
// One lock of this package serialises every flatten and normalisation in the
// process: the start-up pass, launches, verifications, creations and loader
// switches queue on it.

// The merge rule that Flatten writes into standalone descriptions
// ("velmoraLayout"). A standalone description of an instance without it that
// carries the fixed fields the first rule wrote (no "time", no download but
// the client, a Java requirement without a component) came from that rule,
// which kept only the first library of each group and artifact: the natives
// entries of 1.13 to 1.18 and the Linux LWJGL of 1.16.5 were lost.
inline constexpr int kLayoutVersion = 2;

// Makes the instance folder standalone when it is not yet, rebuilds a
// description of the first merge rule from the official description of
// gameVersion (the loader's own libraries kept), then prunes the vanilla
// parent gameVersion when nothing needs it. Errors: the read error of the
// description, "%s 的版本 JSON 已损坏: %s", "%s 的依赖库列表需要按原版 %s
// 的元数据重建，但获取失败: %s", and those of Flatten.
util::Status Normalize(const std::string& id, const std::string& gameVersion);

// A function that writes one log line.
using LogFunc = std::function<void(std::string_view line)>;

// Normalize for every instance record in list order; each failure is one line
// "整理实例目录失败（不影响启动）<id>: <error>" through logf (when given).
void NormalizeAll(const LogFunc& logf);

// Writes the standalone description of a version folder (resolved through
// the BMCLAPI source, whatever the configured one) and adopts the parent's
// client jar; nothing is pruned. Errors: "实例名不合法: %s",
// "%s 缺少客户端 jar 的元数据", and those of resolving and writing.
util::Status Flatten(const std::string& id);

// Removes versions/<gameVersion> unless it is unsafe as a folder name, is the
// instance itself, is an instance's folder, or another version folder
// inherits from it or carries its id. Best effort.
void PruneParent(const std::string& id, const std::string& gameVersion);

// ===========================================================================
// Mod-loader versions and installers (loader.cpp)
//
// Each loader has two base addresses, tried in order: the loader's own
// service and the BMCLAPI mirror. Game and loader versions must pass
// IsSafeVersion before they become a path or an address ("游戏版本不合法: %s",
// "加载器版本不合法: %s"); target ids must be safe folder names
// ("实例名不合法: %s").

// A version text usable as one folder name and one address segment: a safe
// folder name without control characters, at most 128 bytes.
bool IsSafeVersion(std::string_view v);

// Loader versions for a game version in the service's order (newest first);
// an unknown game version gives an empty list.
util::Result<std::vector<std::string>> FabricLoaderVersions(const std::string& game);
util::Result<std::vector<std::string>> QuiltLoaderVersions(const std::string& game);
// Forge versions of the game (the part after "<game>-"), newest first.
util::Result<std::vector<std::string>> ForgeVersions(const std::string& game);
// NeoForge versions whose text begins with "<minor>.<patch>." of the game
// version, and the builds published under the first artifact name
// net/neoforged/forge whose text begins with "<game>-" (1.20.1-47.1.106),
// newest first; one of the two lists failing leaves the other.
// "NeoForge 不支持 %s" for a game version without a dot.
util::Result<std::vector<std::string>> NeoForgeVersions(const std::string& game);

// Store the service's profile as versions/<id>/<id>.json.
// Errors: "获取 Fabric 配置失败: %s", "获取 Quilt 配置失败: %s".
util::Status InstallFabric(const std::string& game, const std::string& loaderVersion, const std::string& id);
util::Status InstallQuilt(const std::string& game, const std::string& loaderVersion, const std::string& id);
// Copies the vanilla description of game into versions/<id>/<id>.json.
util::Status InstallVanilla(const std::string& game, const std::string& id);
// Makes versions/<game>/<game>.json present and sound ("原版 %s 的元数据无效");
// leaves the folder alone when an instance owns it (a chain then takes the
// description from the source, see mc::Resolve). source: the network.source
// setting, whose pick is asked first; empty: BMCLAPI first.
util::Status EnsureParentJSON(const std::string& game, std::string_view source = {});

// Moves the folder an installer made (its name given) to where the caller
// wants it; it runs before the next installer may start.
using PlaceFunc = std::function<util::Status(const std::string& made)>;
// Asked while an installer runs or waits for its turn: true stops it ("已取消").
using CancelFunc = std::function<bool()>;

// Download the installer (accepted only when it matches the SHA-1 that the
// repository publishes beside it), run it with java in the game directory and
// return the name of the version folder that run made: one it made or
// rewrote whose description inherits from game and names this loader
// version. Installer runs are serialised (place, when given, runs inside that
// order); a folder that belongs to an instance record or that a FolderHold
// keeps is never returned. A run is limited in time (InstallerTimeLimit):
// past it, or when cancelled says so, the installer and every process it
// started are killed ("安装器运行超过 %d 分钟仍未结束，已强制结束", "已取消").
// A NeoForge version "<game>-<build>" is installed from net/neoforged/forge.
util::Result<std::string> InstallForge(const std::string& java, const std::string& game, const std::string& version,
                                       const PlaceFunc& place = nullptr, const CancelFunc& cancelled = nullptr);
util::Result<std::string> InstallNeoForge(const std::string& java, const std::string& game,
                                          const std::string& version, const PlaceFunc& place = nullptr,
                                          const CancelFunc& cancelled = nullptr);

// The cancel hooks of the work on the calling thread (a background task
// sets them for its thread): asked says whether the player cancelled it;
// active(true) and active(false) bracket a step that stops when asked (an
// installer run and its wait for its turn). Installs given no cancelled use
// asked.
struct TaskCancel {
  CancelFunc asked;
  std::function<void(bool)> active;
};
void SetThreadTaskCancel(TaskCancel hooks);

// The time limit of one installer run: 15 minutes.
std::chrono::milliseconds InstallerTimeLimit();
// Replaces it (tests); zero or less: the default again.
void SetInstallerTimeLimitForTests(std::chrono::milliseconds limit);

// Keeps a version folder name out of every installer's reach while it lives:
// the folder an instance creation made and is waiting to fill.
class FolderHold {
 public:
  explicit FolderHold(std::string name);
  ~FolderHold();
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;

 private:
  std::string name_;
};

// Moves versions/<old> to versions/<new> and renames its description (with
// the new id written into it) and jar. "目标实例目录已存在: %s".
util::Status RenameVersion(const std::string& oldID, const std::string& newID);

// Writes data as versions/<id>/<id>.json (in place).
util::Status WriteProfile(const std::string& id, std::string_view data);

namespace detail {
// At least 200 bytes, a JSON object with an id, and a main class, libraries
// or downloads.
bool validVersionJSON(std::string_view data);
// 1, 0 or -1: dot-separated parts, numbers by value, other parts as text.
int compareVer(std::string_view a, std::string_view b);
// Newest first by compareVer.
void sortVersionsDesc(std::vector<std::string>& list);
}  // namespace detail

}  // namespace loader
