#pragma once
// Game core: where game files come from (download sources and mirror
// addresses), the version manifest, version descriptions and their
// inheritance, and the version folders of the game directory.
//
// The header stays light: JSON forms are declared against nlohmann's forward
// header, their definitions live in the .cpp files.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cfg/cfg.h"
#include "util/result.h"

namespace mc {

// ===========================================================================
// Download sources and mirror addresses

// Mirror ids a Source can hold. The empty id behaves as "official".
inline constexpr std::string_view kOfficial = "official";
inline constexpr std::string_view kBMCLAPI = "bmclapi";
inline constexpr std::string_view kMCMirror = "mcmirror";

// The official roots that mirrors rewrite (scheme, host and closing slash).
std::string LibraryRoot();      // the library server (Maven layout)
std::string AssetObjectRoot();  // asset objects by hash
std::string MetaRoot();         // manifest, version descriptions, asset indexes
std::string DataRoot();         // client and server jars; no mirror rewrites it
// Mirror base addresses, without a closing slash.
std::string BMCLAPIBase();
std::string MCMirrorBase();
// Whether the MC Mirror node has an address. While it has none the mirror is
// no candidate anywhere: a source set to it, and every address it would
// rewrite, stay official.
bool MCMirrorSet();

// The download source of game files, passed by copy.
struct Source {
  std::string Mirror;  // "official", "bmclapi" or "mcmirror"
  bool Auto = false;   // picked by the speed probe rather than fixed

  // The mirror address of an official address, or the address unchanged.
  std::string Rewrite(const std::string& url) const;
  // The candidate addresses for one official address, tried in order; at
  // most two, none for an empty address.
  std::vector<std::string> URLs(const std::string& url) const;
  // The version manifest's address for this source.
  std::string ManifestURL() const;
  // The direct address of a version description by id; empty for the
  // official source (the manifest names it).
  std::string VersionJSONURL(const std::string& id) const;
};

// The source the setting network.source names ("auto" and any unknown value:
// the speed probe's current pick).
Source SourceFrom(std::string_view networkSource);
inline Source SourceFrom(const cfg::Config& c) { return SourceFrom(c.network.source); }

// The MC Mirror node's address of a client jar by the root version id.
std::string MCMirrorClientJarURL(const std::string& rootID);

// The replies of /api/sources and /api/sources/test as JSON text (status 200,
// they never fail). sourcesInfo may wait for one probe when the probe cache is
// stale; sourcesTest always runs a fresh one.
std::string SourcesInfoJSON(const cfg::Config& c);
std::string SourcesTestJSON(const cfg::Config& c);

// ===========================================================================
// Version manifest and version descriptions

// The running OS as rules and native classifiers name it ("linux",
// "windows"). Rules that name an arch match this machine's ("amd64"/"x86_64"
// on x86-64, "arm64"/"aarch64" on 64-bit ARM, "x86" only on a 32-bit one).
std::string_view HostOSName();

struct ManifestVersion {
  std::string ID;
  std::string Type;  // "release", "snapshot", "old_beta", "old_alpha"
  std::string URL;   // official address of the description
  std::string ReleaseTime;
  std::string Time;
};

struct Manifest {
  std::string LatestRelease;
  std::string LatestSnapshot;
  std::vector<ManifestVersion> Versions;
};

// Decodes a manifest; valid only when it decodes and lists versions.
util::Result<Manifest> ParseManifest(std::string_view body);

struct Download {
  std::string Path;  // relative Maven path (libraries)
  std::string URL;
  std::int64_t Size = 0;
  std::string SHA1;
};

struct AssetIndex {
  std::string ID;
  std::string SHA1;
  std::int64_t Size = 0;
  std::int64_t TotalSize = 0;
  std::string URL;
  bool Virtual = false;
};

struct OSRule {
  std::string Name;
  std::string Version;
  std::string Arch;
};

struct Rule {
  std::string Action;  // "allow" or "disallow"
  std::optional<mc::OSRule> OS;
  std::map<std::string, bool> Features;
};

// A feature set for rule evaluation: feature name -> value.
using Features = std::map<std::string, bool>;

struct LibraryDownloads {
  std::optional<mc::Download> Artifact;
  std::map<std::string, mc::Download> Classifiers;
};

struct Extract {
  std::vector<std::string> Exclude;
};

struct Library {
  std::string Name;  // group:artifact:version[:classifier]
  std::string URL;   // Maven repository base, may be empty
  LibraryDownloads Downloads;
  std::map<std::string, std::string> Natives;  // os name -> classifier (may hold "${arch}")
  std::optional<mc::Extract> Extract;           // kept, not interpreted
  std::vector<Rule> Rules;
};

// One argument entry: its values and the rules that gate them.
struct Arg {
  std::vector<std::string> Values;
  std::vector<Rule> Rules;
};

struct Arguments {
  std::vector<Arg> Game;
  std::vector<Arg> JVM;
};

struct JavaVersion {
  std::string Component;
  int MajorVersion = 0;
};

// The client's logging configuration ("logging"."client"): the JVM argument
// that names the file, with "${path}" where its local path goes, and the file
// (stored as assets/log_configs/<id>). It replaces the game's own log4j
// configuration, which lets a chat line look up remote code on 1.7 to 1.18.
struct LoggingFile {
  std::string ID;
  std::string SHA1;
  std::int64_t Size = 0;
  std::string URL;
};
struct Logging {
  std::string Argument;
  LoggingFile File;
  std::string Type;
};

// A version description (versions/<id>/<id>.json). Keys not listed here are
// neither read nor written.
struct VersionJSON {
  std::string ID;
  std::string Type;
  std::string InheritsFrom;
  std::string MainClass;
  std::string Assets;
  std::optional<mc::AssetIndex> AssetIndex;
  std::map<std::string, mc::Download> Downloads;  // only "client" is used
  std::vector<Library> Libraries;
  std::optional<mc::Arguments> Arguments;
  std::string MinecraftArguments;
  std::optional<mc::JavaVersion> JavaVersion;
  // Only a block with a "client" entry counts (loaders write "logging": {}).
  std::optional<mc::Logging> Logging;
  std::string ReleaseTime;
  std::string Time;
  // "velmoraLayout": which merge rule of the version-folder layout wrote
  // this standalone description; 0 (and not written) for any other one.
  int Layout = 0;
};

// Decodes a description leniently (keys without regard to case, null keeps
// the default, unknown keys ignored); a value of the wrong type, or an
// argument entry that is neither a string nor an object, is an error.
util::Result<VersionJSON> ParseVersionJSON(std::string_view body);
// The description in its file form (fixed key order, two-space indentation).
std::string EncodeVersionJSON(const VersionJSON& v);
void to_json(nlohmann::ordered_json& j, const VersionJSON& v);
void to_json(nlohmann::ordered_json& j, const Arg& a);

// A resolved version: a description merged with its chain of parents.
struct Version {
  std::string ID;          // the id asked for (an instance's folder name)
  std::string MetaID;      // the id written in that description
  std::string RootID;      // folder id of the last description of the chain
  std::string RootMetaID;  // the id written in that last description
  std::string Type;
  std::string MainClass;
  std::string Assets;
  std::optional<mc::AssetIndex> AssetIndex;  // the first of the chain
  std::optional<Download> ClientJar;         // the first "client" download with an address
  std::vector<Library> Libraries;            // merged, without duplicates
  std::vector<Arg> GameArgs;                 // root's first, the version's own last
  std::vector<Arg> JVMArgs;                  // the version's own first, the root's last
  std::string LegacyArgs;                    // the first non-empty minecraftArguments
  std::optional<mc::Logging> Logging;        // the first of the chain
  // The first javaVersion of the chain; without one, the id rule for the
  // last description's id, else the release time's Java.
  int JavaMajor = 0;
  bool JavaFromDescription = false;  // whether a description named JavaMajor
  cfg::Time ReleaseTime;  // zero when no description has a parsable one
};

// The Java major of a release time: the Java that the versions released from
// then on needed, in release order (8 until the 1.17 snapshots, 16, 17 from
// 1.18-pre2, 21 from the spring of 2024, 25 from the 26.1 snapshots).
int JavaMajorForRelease(const cfg::Time& released);
// The Java major of a manifest entry: by its release time when the manifest
// gives one, else by its id.
int JavaMajorFor(const ManifestVersion& v);
// Whether the version starts through LaunchWrapper (1.5.2, the old alphas and
// betas, Forge up to 1.12.2), which fails on any Java after 8.
bool NeedsJava8(const Version& v);

// The version manifest: memory cache (600 s), the source's address, the
// official address, then any older copy in memory or cache/version_manifest.json.
util::Result<Manifest> FetchManifest(const Source& src);
util::Result<Manifest> FetchManifest(const cfg::Paths& paths, const Source& src);

// One description: versions/<id>/<id>.json when it holds one, else fetched
// (the source's direct address, then the manifest's entry) and stored as it
// was received. The id must be a plain folder name.
util::Result<VersionJSON> FetchVersionJSON(const std::string& id, const Source& src);
util::Result<VersionJSON> FetchVersionJSON(const cfg::Paths& paths, const std::string& id, const Source& src);

// The same description fetched from the source (its direct address, then the
// manifest's entry) whatever is on disk; nothing is written.
util::Result<VersionJSON> FetchVersionJSONRemote(const cfg::Paths& paths, const std::string& id, const Source& src);

// The library lists of a chain, the version's own first, merged into one: an
// entry the rules allow here takes the place of its artifact (group, artifact
// and classifier, the version left out), so a later entry of the same
// artifact, in the same list or a parent's, is dropped; entries the rules
// leave out take no place and stay in the list.
std::vector<Library> MergeLibraries(const std::vector<const std::vector<Library>*>& lists);

// The merged chain of id and its parents (inheritsFrom), at most six deep.
// Every library path and the asset index id are checked to stay inside their
// folders; a description naming an unsafe one fails.
util::Result<Version> Resolve(const std::string& id, const Source& src);
util::Result<Version> Resolve(const cfg::Paths& paths, const std::string& id, const Source& src);

// Whether a rule list lets an item through on this machine. Libraries are
// evaluated without a feature set (nullptr); arguments with the launch's.
bool Allowed(const std::vector<Rule>& rules, const Features* features);

// The library's "/"-separated path under libraries/; empty when it cannot be
// formed or would leave that folder.
std::string LibPath(const Library& lib);
// The library's official download address.
std::string LibURL(const Library& lib);

// ===========================================================================
// Version folders of the game directory

struct LocalVersion {
  std::string id;  // the folder name
  bool hasJSON = false;
  bool hasJar = false;
  std::string inherits;
  std::string type;
  std::int64_t size = 0;
};
void to_json(nlohmann::json& j, const LocalVersion& v);
void to_json(nlohmann::ordered_json& j, const LocalVersion& v);

// The folders of versions/ in name order; none (sent as null) when the folder
// cannot be read.
std::optional<std::vector<LocalVersion>> ScanLocalVersions();
std::optional<std::vector<LocalVersion>> ScanLocalVersions(const std::string& mcDir);

}  // namespace mc
