#pragma once
// Mod loaders and the version-folder layout of instances.
//
// Every instance folder versions/<id> of the game directory is turned into a
// standalone version folder: one description <id>.json whose id is the folder
// name, without inheritsFrom, holding the whole merged chain, plus the client
// jar <id>.jar copied in from the parent. A vanilla parent that nothing needs
// any more is removed afterwards.
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace loader {

// ===========================================================================
// Version-folder layout (layout.cpp)
//
// One lock of this package serialises every flatten and normalisation in the
// process: the start-up pass, launches, verifications, creations and loader
// switches queue on it.

// Makes the instance folder standalone when it is not yet, then prunes the
// vanilla parent gameVersion when nothing needs it. Errors: the read error of
// the description, "%s 的版本 JSON 已损坏: %s", and those of Flatten.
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

}  // namespace loader
