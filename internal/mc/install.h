#pragma once
// Game file installation: the client jar, the libraries, the native
// libraries unpacked into the version's natives folder, the asset index and
// every asset object, fetched only where missing.
//
// A file counts as present by its existence and size; what is fetched is
// verified against the SHA-1 its description or index publishes, and a
// mismatch moves on to the next mirror.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/cfg.h"
#include "mc/mc.h"
#include "util/result.h"

namespace mc {

// (stage text, done, total). Called from several threads, one call at a time
// per thread; it must be safe to call concurrently.
using StageProgress = std::function<void(const std::string& stage, std::int64_t done, std::int64_t total)>;

// The stage of the client jar's transfer, counted in bytes (its "客户端"
// stage is the step of looking for it).
inline constexpr std::string_view kClientJarBytesStage = "下载客户端";
// What a check of a version's files shows while it waits for another check
// of the same files to end (its progress follows).
inline constexpr std::string_view kJoinStage = "等待正在进行的文件补全";

struct EnsureOptions {
  int threads = 0;  // pool size wished for (below 1: 8 for libraries, 16 for asset objects)
  StageProgress progress;
  // Called once before the first file is fetched; not at all when nothing
  // is missing. Fetching waits for it.
  std::function<void()> beforeFetch;
  // Whether the record of an earlier complete run may stand for this one:
  // while every file it lists keeps its size and change time (and the
  // asset-object folders theirs), nothing is looked at one by one.
  bool trustVerified = false;
};

// Brings the version's files to a startable state: client jar, libraries,
// natives, assets. The client jar, the library step (then the natives) and
// the asset step run side by side; the first failure in that order is
// returned. A complete run leaves a record of what it found
// (state/verified/<id>.json in the data directory). A call for the files of
// a version that another call is bringing in waits for that one (reporting
// kJoinStage, then its stages) and then looks at what it left, so nothing
// is fetched twice.
util::Status EnsureFiles(const cfg::Paths& paths, const Version& v, const Source& src, const EnsureOptions& opt);
util::Status EnsureFiles(const Version& v, const Source& src, int threads, const StageProgress& progress = {});
util::Status EnsureFiles(const cfg::Paths& paths, const Version& v, const Source& src, int threads,
                         const StageProgress& progress = {});

struct MissingCount {
  int libraries = 0;       // library files that do not exist
  int assets = 0;          // asset objects that do not exist (0 without a readable local index)
  bool clientJar = false;  // whether the client jar exists
};
// Counts what is absent without fetching anything (existence only).
MissingCount CountMissing(const Version& v);
MissingCount CountMissing(const cfg::Paths& paths, const Version& v);

// Locations inside the game directory.
std::string ClientJarPath(const std::string& mcDir, const Version& v);  // versions/<root>/<root>.jar
std::string NativesDir(const std::string& mcDir, const Version& v);     // versions/<id>/natives
// The logging configuration the description names: assets/log_configs/<id>;
// "" when it names none (or an unusable id).
std::string LoggingConfigPath(const std::string& mcDir, const Version& v);
// The resources folder of the version's own folder (its game folder), which
// versions before 1.6 read their sounds from: versions/<id>/resources.
std::string ResourcesDir(const std::string& mcDir, const Version& v);

// The folder the game gets as ${game_assets}: assets/virtual/<index id> when
// the asset index is "virtual", the resources folder when it maps to
// resources, else assets. The flags are read from the local asset index
// (where Mojang writes them) and from the description's asset index entry.
std::string GameAssetsDir(const std::string& mcDir, const Version& v);

namespace detail {

// Present: the file exists, is not empty and, when size > 0, has that size.
bool fileOK(const std::string& path, std::int64_t size);

// Whether a library name is a native classifier this machine does not fetch
// (another platform's, and on Linux another arch's).
bool skipNativeClassifier(std::string_view name);

// The natives folder first, then every sub-folder that a JVM argument names
// right behind "${natives_directory}".
std::vector<std::string> nativeTargetDirs(const Version& v, const std::string& nativesDir);

// Unpacks every shared library (".so", any case, outside META-INF/) of the
// jars into each target folder under its bare file name. Jars and entries that
// cannot be read are passed over; a target folder that cannot be made fails.
util::Status extractNatives(const std::vector<std::string>& jars, const std::vector<std::string>& targets);

// One library file to fetch.
struct LibJob {
  std::string url;   // the official address, before mirror rewriting
  std::string dst;   // full local path
  std::int64_t size = 0;
  std::string sha1;  // "" when the description gives none
};
struct LibPlan {
  std::vector<LibJob> jobs;             // missing files, in description order
  std::vector<std::string> nativeJars;  // jars whose shared libraries are unpacked
};
// What the library step fetches and unpacks for this version.
LibPlan planLibraries(const std::string& mcDir, const Version& v);

// Every library file the version names, present or not, in description order.
struct LibFile {
  std::string url;  // the official address, before mirror rewriting
  std::string dst;
  std::int64_t size = 0;  // expected size (native classifier jars), else 0
  std::string sha1;
  bool fetch = false;   // fetched when missing
  bool native = false;  // its shared libraries are unpacked
};
std::vector<LibFile> libraryFiles(const std::string& mcDir, const Version& v);
// The plan of those files: the missing ones to fetch, the native jars.
LibPlan planLibraries(const std::vector<LibFile>& files);

// One entry of an asset index.
struct AssetObject {
  std::string hash;
  std::int64_t size = 0;
};
struct AssetIndexFile {
  std::map<std::string, AssetObject> objects;  // resource name -> object
  bool isVirtual = false;
  bool mapToResources = false;
};
// Decodes an index; every hash must be 40 hexadecimal digits and every name a
// safe relative path, else the index is refused as a whole.
util::Result<AssetIndexFile> parseAssetIndex(std::string_view body);

// The asset index file at path, decoded; nullptr when it is missing, empty
// or does not decode. The last one decoded is kept while its file keeps its
// size, change time and inode: a verify reads it to count what is missing,
// to fetch what is, and to count again.
std::shared_ptr<const AssetIndexFile> readAssetIndexFile(const std::filesystem::path& path);
// Remembers an index just written to path (after the write).
void keepAssetIndexFile(const std::filesystem::path& path, std::shared_ptr<const AssetIndexFile> index);

// assets/objects/<first two of hash>/<hash>.
std::string assetObjectPath(const std::string& mcDir, const std::string& hash);

// The two flags of a local asset index (false when it cannot be read).
struct AssetIndexFlags {
  bool isVirtual = false;
  bool mapToResources = false;
};
AssetIndexFlags readAssetIndexFlags(const std::string& mcDir, const std::string& indexID);

// Named copies of every object of the index under dir (made when missing);
// failures are not reported.
void copyNamedAssets(const std::string& mcDir, const std::string& dir, const AssetIndexFile& index);

}  // namespace detail
}  // namespace mc
