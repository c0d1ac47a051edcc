#pragma once
// The pieces of the Modrinth modpack import that stand on their own: reading
// a .mrpack's index, copying its override folders into an instance, keeping
// archive and index paths inside their folder, and the pack icon.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace api {

// One file the pack lists for download.
struct mrpackFile {
  std::string path;  // relative to the instance folder, "/" as separator
  std::map<std::string, std::string> hashes;  // "sha1", "sha512" -> hex digest
  std::vector<std::string> downloads;         // addresses, tried in order
  std::int64_t size = 0;                      // "fileSize"
  bool hasEnv = false;
  std::string envClient, envServer;  // "required", "optional", "unsupported"
};

// The pack's index (modrinth.index.json).
struct mrpackIndex {
  std::int64_t formatVersion = 0;
  std::string game, versionId, name, summary;
  // "minecraft", "fabric-loader", "quilt-loader", "neoforge", "forge" -> version
  std::map<std::string, std::string> dependencies;
  std::vector<mrpackFile> files;
};

// The index of the .mrpack at path: the first entry, in archive order and in
// any folder, named index.mrpack or modrinth.index.json (any letter case).
util::Result<mrpackIndex> readMrpackIndex(const std::string& path);

struct OverridesResult {
  int written = 0;
  std::vector<std::string> refused;  // entry names whose target would leave the folder
};
// Copies the entries of the archive below each prefix (in the given order, so
// a later prefix wins for the same file) into folder, the prefix cut off.
// Fails only when the archive cannot be opened; a single entry that cannot be
// written is skipped.
util::Result<OverridesResult> applyOverrides(const std::string& archive, const std::string& folder,
                                             const std::vector<std::string>& prefixes);

// folder/rel for a path from an archive or an index ("\" read as "/"); none
// for an absolute path, a ".." or "." part, an empty part, or a result that
// would not lie inside folder.
std::optional<std::string> safeJoin(const std::string& folder, std::string_view rel);

// The loader of a pack's dependencies: the first non-empty one of
// "fabric-loader", "quilt-loader", "neoforge", "forge" with its version;
// "vanilla" and "" when there is none.
void mrpackLoader(const std::map<std::string, std::string>& deps, std::string& loader, std::string& version);

// The first version that contains a "." and does not mention "snapshot" (any
// case); "" when none does.
std::string firstGameVersion(const std::vector<std::string>& versions);

// Whether a pack brings Fabric API (or its Quilt counterpart) itself: a
// listed file or an override under mods/ named like its jars, or a listed
// file downloaded from its Modrinth project. Such a pack gets no second copy.
bool packHasFabricAPI(const mrpackIndex& index, const std::vector<std::string>& overrideEntries);
// The names of the archive's entries ("\" read as "/"); empty when it cannot
// be opened.
std::vector<std::string> archiveEntries(const std::string& archive);

// The image at an http or https address as a data address
// ("data:<type>;base64,<bytes>"); "" on any failure, for an empty body, one
// over 2 MiB, or one that is no image.
std::string packIconBase64(const std::string& url);

}  // namespace api
