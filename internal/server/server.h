#pragma once
// Dedicated servers: the catalogue of server cores and where their jars come
// from (core.cpp), the store of servers in the data directory and their
// creation (server.cpp), and running them as Java children with a console on
// their standard input (server.cpp with the platform file).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "netx/netx.h"
#include "util/result.h"

namespace server {

using Clock = std::chrono::system_clock;

// ---------------------------------------------------------------------------
// Server cores.

struct CoreInfo {
  std::string id;
  std::string name;
  std::string desc;
  std::string tag;
  bool autoPick = false;              // "auto" in JSON
  std::vector<std::string> versions;  // empty in the table
  bool has = false;
};

// The fixed table: auto, vanilla, paper, purpur, spigot, fabric.
const std::vector<CoreInfo>& Cores();
// Whether core is an id of the table ("auto" included). Every road that
// puts a core into an address asks this first: "不支持的服务端核心: %s".
bool KnownCore(const std::string& core);
// Whether a game version may become one escaped path segment of a mirror or
// official address: not empty, not "." or "..", no separator, no control
// character, at most 128 bytes ("游戏版本不合法: %s").
bool SafeVersion(const std::string& version);
// The row's name for an id of the table, else the id itself.
std::string DisplayName(const std::string& core);

// A download source of the server page.
struct SourceInfo {
  std::string id, name, desc, site;
};
// "mslmc" (the server-core mirror), then "official".
std::vector<SourceInfo> Sources();

// The mirror's version list of one core, newest first; cached for ten
// minutes per core.
struct MirrorList {
  std::string description;
  std::vector<std::string> versions;
};
util::Result<MirrorList> Mirror(const std::string& core);

// Sort key of a game version id: major x 1e6 + minor x 1e3 + patch; 0 for
// ids that do not start with at least two dotted numbers.
double mcVerKey(const std::string& version);

bool Supported(const std::string& core, const std::string& version);
// Mirror(core)'s list ("auto" read as "vanilla"); empty when the mirror fails.
std::vector<std::string> Versions(const std::string& core);
// The core "auto" stands for: paper, vanilla, fabric, the first that has it.
util::Result<std::string> PickCore(const std::string& version);

// One candidate jar address, with the checksum its source publishes.
struct Link {
  std::string url;
  netx::Expect expect;
};
// The candidates in the order they are tried (mirror first unless the
// source is "official"); never empty on success.
util::Result<std::vector<Link>> DownloadLinks(const std::string& core, const std::string& version,
                                              const std::string& source);
util::Result<std::vector<std::string>> DownloadURL(const std::string& core, const std::string& version,
                                                   const std::string& source);
// more: another road follows when this one fails, so a host that hangs or
// crawls is given up at the stall limit instead of waited for.
util::Result<Link> mslmcURL(const std::string& core, const std::string& version, bool more = false);
util::Result<Link> officialURL(const std::string& core, const std::string& version, bool more = false);

// The jar's file name inside the server folder, from the first candidate.
std::string JarName(const std::string& core, const std::string& version, const std::string& link);

// Forgets every cached mirror list (tests).
void ResetMirrorCacheForTests();
// Replaces the clock the mirror cache ages by (tests); empty: the real one.
void SetMirrorClockForTests(std::function<std::chrono::steady_clock::time_point()> now);

// ---------------------------------------------------------------------------
// The store.

struct Meta {
  std::string id;
  std::string name;
  std::string gameVersion;
  std::string core;
  std::string coreName;
  std::string jar;
  int port = 0;
  int memoryMB = 0;
  bool online = false;
  Clock::time_point created{};
  Clock::time_point lastStart{};  // the epoch: never started
  std::string javaPath;
  // The run state, filled when read; never stored.
  std::string status;
  int pid = 0;
  Clock::time_point started{};
  std::string logFile;
};

// The record as JSON text (indented, keys in their fixed order). onDisk
// writes the run keys as their zero values.
std::string MetaJSON(const Meta& m, bool onDisk = false);
util::Result<Meta> ParseMeta(std::string_view text);

struct CreateOpts {
  std::string ID;  // empty: formed from the name
  std::string Name;
  std::string GameVersion;
  std::string Core;    // a core id or "auto" (also when empty)
  std::string Source;  // "official", else the mirror first
  int Port = 0;
  int MemoryMB = 0;
  bool Online = false;
};

using Progress = std::function<void(int64_t done, int64_t total, const std::string& stage)>;

// <data>/servers
std::string Root();
// Whether an id received from outside may name a server folder: a plain
// name (util::IsPlainName) without ":" either.
bool ValidID(const std::string& id);
std::string dirOf(const std::string& id);
std::string metaPath(const std::string& id);

std::vector<Meta> List();
util::Result<Meta> Get(const std::string& id);
util::Result<Meta> Create(const CreateOpts& opts, const Progress& progress = {});
std::string defaultProps(const CreateOpts& opts);
std::string uniqueID(const std::string& name);
util::Status portFree(int port);
util::Status saveMeta(const Meta& m);
util::Result<std::string> Props(const std::string& id);
util::Status SaveProps(const std::string& id, const std::string& text);
util::Status Delete(const std::string& id);

// ---------------------------------------------------------------------------
// Running servers.

bool Running(const std::string& id);
util::Result<Meta> Start(const std::string& id, const std::string& javaPath);
util::Status Stop(const std::string& id);
void StopAll();
util::Status Command(const std::string& id, const std::string& text);
std::string Log(const std::string& id, int64_t maxBytes);

// The JVM arguments of a start, the jar relative to the server folder.
std::vector<std::string> startArgs(const Meta& m);

// The waits of a stop: how long the stop command has before the kill, and
// how often the run table is looked at. Tests shorten them.
struct StopTuning {
  std::chrono::milliseconds grace{25000};
  std::chrono::milliseconds poll{300};
  std::chrono::milliseconds afterKill{200};
  int afterKillPolls = 20;
};
void SetStopTuning(const StopTuning& t);

}  // namespace server
