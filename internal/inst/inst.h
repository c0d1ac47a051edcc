#pragma once
// Instances: one record per instance (instances/<id>.json in the data
// directory) and one folder per instance (versions/<id> in the game
// directory), which is both the instance's version folder and the game's
// working folder with its mods, packs and saves.
//
// Nothing here keeps state besides an in-memory cache of folder sizes and
// the per-instance locks: every call goes to the disk and asks cfg::P() for
// the folders, so moved folders take effect at once. A save replaces the file
// through a rename, so a reader sees a whole old or a whole new record;
// writers of one instance queue on its InstanceLock.
//
// JSON forms of the records live in inst/inst_json.h (it pulls in
// nlohmann-json).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/cfg.h"
#include "util/result.h"

namespace inst {

// ---------------------------------------------------------------------------
// Records

// One instance record. The file holds exactly these keys, in this order.
struct Meta {
  std::string id;             // name of the record file (without ".json") and of the folder
  std::string name;           // display name
  std::string gameVersion;    // the vanilla version it was made from; a Bedrock copy's package version
  std::string loader;         // "vanilla", "fabric", "quilt", "forge", "neoforge" or "bedrock"
  std::string loaderVersion;  // empty for vanilla and Bedrock
  std::string edition;        // "" for Java Edition, "bedrock" for a Bedrock copy
  std::string bedrockFamily;  // package family name of a Bedrock copy
  std::string icon;           // an interface icon name or a data URL
  bool pinned = false;        // at most one record is pinned
  std::string javaMode;       // "auto" or "custom"
  std::string javaPath;       // the Java executable for "custom"
  int memoryMB = 0;           // 0 or less: the global setting
  std::string jvmArgs;        // empty: the global setting
  int width = 0;              // 0 or less: the global setting
  int height = 0;
  std::string extraArgs;
  std::string accountID;  // empty: the current account
  cfg::Time created;
  cfg::Time lastPlayed;  // the zero time stands for "never"
  std::int64_t playSeconds = 0;  // reserved, always 0
  std::int64_t totalSize = 0;    // 0 in the file; filled from the size cache by List and Get
};

// A name that may stand as one folder or file name below versions or
// instances: not empty, not "." or "..", and none of \ / : * ? " < > | or NUL.
// Every id that reaches a path passes this test first.
bool IsSafeDirName(std::string_view name);

// "实例名不合法: %s" unless the id passes IsSafeDirName.
util::Status CheckID(std::string_view id);

// versions in the game directory, and the description and the jar of one
// version folder in it (versions/<id>/<id>.json and .jar).
std::filesystem::path VersionsDir();
std::filesystem::path VersionJSONPath(std::string_view id);
std::filesystem::path VersionJarPath(std::string_view id);

// Every folder in versions (links to folders too), in the order the folder
// lists them; nothing when it cannot be read.
std::vector<std::filesystem::path> VersionDirs();

// versions/<id> in the game directory; the folder need not exist. The id is
// joined as given: callers check it first (IsSafeDirName, or a successful Get).
std::string Dir(std::string_view id);

// All records in display order: pinned first, then the later lastPlayed
// first, ties in file-name order. Unreadable, undecodable and id-less files
// are left out; never fails.
std::vector<Meta> List();

// The record of one id with its folder size. "实例 %s 不存在" when the file
// cannot be read; for a damaged file "实例 %s 的记录已损坏（<why>），…"
// saying where to rebuild or delete it.
util::Result<Meta> Get(std::string_view id);

// A record file that is there but cannot be used: empty, cut short, not an
// object, a field of the wrong type, a time that is no time, or an id other
// than its file's name. Such an instance would otherwise vanish from the
// list while its worlds stay on disk.
struct DamagedRecord {
  std::string id;      // the file's name without ".json"
  std::string folder;  // Dir(id)
  bool folderExists = false;
  std::string reason;  // in Chinese, for the player
};

// The damaged records in file-name order (file names that could not be an
// id are left out). Each damage is written to the log once per process and
// file state.
std::vector<DamagedRecord> ListDamaged();

// Why the stored record of id cannot be used; nothing when it is sound or
// there is no record.
std::optional<std::string> Damage(std::string_view id);

// What can still be read from a damaged record: every field that decodes,
// from the whole text or, for a file cut short, from its complete lines.
// The id is the file's name.
Meta Salvage(std::string_view id);

// Moves the damaged record aside (instances/<id>.json.damaged-<stamp>), so
// a rebuilt one can take its place and nothing of the old one is lost.
util::Status SetDamagedAside(std::string_view id);

// Writes the record whole (totalSize 0) under a temporary name unique to this
// write, renamed over instances/<id>.json.
util::Status Save(const Meta& meta);

// Removes the instance folder and the record, then the vanilla version folder
// of its game version when no other record needs it. Only the removal of the
// instance folder can fail; nothing outside versions/<id> and
// versions/<gameVersion> is ever removed.
util::Status Delete(std::string_view id);

// Holds the one lock of an instance id while the object lives: every change
// of one instance (record writes, deletion, the start of a launch, verify or
// loader switch, resource actions) runs under it, so a check ("is it
// running?", "does the record still exist?") and the change it allows are
// one step. The lock is recursive: a holder may call Save, Update and
// Delete, which take it too. Never take a second instance's lock while
// holding one (two holders could then wait for each other).
class InstanceLock {
 public:
  explicit InstanceLock(std::string_view id);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  std::string id_;
  void* entry_;
};

// Applies a change to the stored record under the instance's lock and saves
// it; the record as saved. A record that is gone (deleted meanwhile) is not
// written back: "实例 %s 不存在". Every write-back of an existing record
// (the last-played time, unpinning) goes through here, never through a
// Save of an older copy.
util::Result<Meta> Update(std::string_view id, const std::function<void(Meta&)>& change);

// Whether instances/<id>.json exists.
bool Exists(std::string_view id);

// Whether instances/<id>.json is known to be gone: looking it up failed with
// "no such file". A record that cannot be looked up or read for any other
// reason is not gone.
bool Gone(std::string_view id);

// Marks the game version folder versions/<gameVersion> as in use by this
// thread while the object lives: a creation or a loader switch that writes
// it and reads it. Another thread's removal of that folder as an unused
// parent waits for no one and simply leaves it.
class VersionUse {
 public:
  explicit VersionUse(std::string_view gameVersion);
  ~VersionUse();
  VersionUse(const VersionUse&) = delete;
  VersionUse& operator=(const VersionUse&) = delete;

 private:
  std::string game_;
};

// Removes versions/<gameVersion> with all it holds unless a thread other than
// this one marks it in use; the test and the removal are one step, so no
// mark is taken in between. True when a folder was removed.
bool RemoveVersionDirUnlessUsed(std::string_view gameVersion);

// A folder name made from a display name: control characters, format
// characters (Unicode category Cf: zero-width and direction marks),
// characters outside the Basic Multilingual Plane and broken UTF-8 left out,
// the nine characters \ / : * ? " < > | turned into '-', at most 40 code
// points, Unicode white space trimmed (also after the cut), "instance" when
// nothing usable is left.
std::string SafeID(std::string_view name);

// Whether the game can start from an instance folder of this id: none of
// the characters SafeID leaves out (Java cannot load a class path through
// them). Older ids may still hold them.
bool LaunchableID(std::string_view id);

// A free id made from a name: SafeID, then "-2" ... "-199", then "-<unix
// seconds>". A candidate is taken when a record or anything in versions has
// its name, or when reserved (when given) says so.
std::string UniqueID(std::string_view name, const std::function<bool(const std::string&)>& reserved = {});

// Drops the cached size of a folder (an instance folder after its files changed).
void invalidateSize(const std::string& path);

// A count of this process's own changes to records and instance folders
// (Save, Delete, invalidateSize): a cache of List may stand while it stays.
std::uint64_t Generation();

// ---------------------------------------------------------------------------
// Resource files of an instance

// One listed resource: a mod jar, a resource/shader/data pack, or a world save.
struct Resource {
  std::string file;  // name on disk, ".disabled" included: the handle the actions take
  std::string name;  // display name
  std::string kind;  // "mod", "resourcepack", "shaderpack", "datapack" or "save"
  bool enabled = true;
  std::int64_t size = 0;     // bytes; a save: all files under its folder
  std::int64_t modTime = 0;  // Unix seconds
  std::string modID;         // mods only, from the jar
  std::string version;
  std::string title;
};

// The folder of a resource kind inside the instance folder: "mods",
// "resourcepacks", "shaderpacks" or "datapacks"; any other kind is a mod.
std::string_view KindFolder(std::string_view kind);

// Packs and mods sorted by kind and lower-case name, then the saves in folder
// order. Never fails; gaps where something cannot be read.
std::vector<Resource> ListResources(std::string_view id);

// Renames file <-> file.disabled and returns the new name. Refuses to replace
// an existing file of the target name.
util::Result<std::string> ToggleResource(std::string_view id, std::string_view file);

// Moves a resource file or save folder into backup/trash/<id>/.
util::Status DeleteResource(std::string_view id, std::string_view file);

// Puts the bytes of the file at src in place of a resource (a copy of the old
// one goes to the trash). keepName false: the resource takes src's file name.
util::Result<std::string> ReplaceResource(std::string_view id, std::string_view file, const std::string& src,
                                          bool keepName);

// Writes a new resource of a kind (any kind outside the table writes into
// mods) under a made-safe file name; returns the name used.
util::Result<std::string> WriteResource(std::string_view id, std::string_view kind, std::string_view name,
                                        std::string_view data);
util::Result<std::string> WriteResourceFile(std::string_view id, std::string_view kind, std::string_view name,
                                            const std::string& src);

// The file name WriteResource writes a resource under: the last path element,
// characters no file system takes replaced, an over-long base cut.
std::string SafeFileName(std::string_view name);

// The number of files handled and, when a step failed, its error (the files
// before it are done, those after it untouched).
struct ModsOutcome {
  int count = 0;
  std::optional<util::Error> error;
};

// Renames every enabled mod jar to <name>.disabled.
ModsOutcome DisableMods(std::string_view id);

// Moves every file of mods (disabled ones too) into one new trash folder
// backup/trash/<id>-mods-<date>-<time>/.
ModsOutcome ClearMods(std::string_view id);

}  // namespace inst
