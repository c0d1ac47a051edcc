#pragma once
// Folders and configuration of the launcher: the game and data directories,
// the folder pointer file, and config.json with its defaults and repairs.
//
// JSON forms of these records (the file form, lenient partial decoding for the
// settings route) live in cfg/cfg_json.h, which pulls in nlohmann-json.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace cfg {

// ---------------------------------------------------------------------------
// Folders

// The process-wide folder triple.
struct Paths {
  std::string GameRoot;  // the folder that holds the game directory
  std::string MC;        // the game directory (.minecraft)
  std::string Data;      // the launcher data directory (VELMORA)
};

// The current triple: computed on the first call (defaults, then the pointer
// file), replaced afterwards only through OverridePaths. Thread-safe; a reader
// always sees one whole triple.
Paths InitPaths();
// The accessor every package reads the folders through.
inline Paths P() { return InitPaths(); }

// The default triple computed afresh (the writability probe runs again); the
// pointer file is not consulted.
Paths DefaultPaths();

// Replaces the process-wide triple by {parent of mc, mc, data} and marks it as
// computed.
void OverridePaths(const std::string& mc, const std::string& data);

// Creates the fixed folder set of MC and Data; the first failure is returned.
util::Status EnsureDirs();

// Writes the pointer file velmora-dirs.json {mc, data}; both values empty
// (after trimming) deletes it instead.
util::Status WriteDirsPointer(const std::string& mc, const std::string& data);

// Whether target is base itself or lies inside it.
bool IsSubpath(const std::string& base, const std::string& target);

// Moves a folder tree: a rename, else a copy into "<dst>.velmora-moving"
// renamed into place once whole, then the source deleted.
util::Status MoveDir(const std::string& src, const std::string& dst);

// Removes what moves cut short by an earlier end of the process left beside
// their targets (the sources are still whole); the number removed.
int RemoveInterruptedMoves();

// The folder change behind POST /api/dirs. Both new folders are checked
// (absolute, not inside or around the current one, a usable target) before
// anything moves; when the data move fails after the game directory moved, the
// game directory is moved back.
struct DirsChangeHooks {
  std::function<void()> logReset;  // closes the launcher log before the data directory moves
  // Stores the trimmed request values into the configuration's dirs section
  // (under the configuration's write lock, which the hook takes and releases).
  std::function<void(const std::string& mc, const std::string& data)> setDirsSection;
  std::function<void()> save;  // saves the configuration (failures only logged)
};
struct DirsChangeResult {
  int moved = 0;     // folders moved: 0, 1 or 2
  std::string mc;    // the new game directory
  std::string data;  // the new data directory
};
util::Result<DirsChangeResult> ChangeDirs(std::string_view mc, std::string_view data, const DirsChangeHooks& hooks);

// ---------------------------------------------------------------------------
// Times as config.json writes them (RFC 3339 with the zone offset, fractional
// seconds only where not zero; the zero time is 0001-01-01T00:00:00Z).

struct Time {
  static constexpr std::int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  std::int64_t unixSec = kZeroUnix;  // seconds since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;         // 0..999999999
  std::int32_t offsetSec = 0;     // the zone offset the time is written with

  bool IsZero() const { return unixSec == kZeroUnix && nanos == 0; }
  static Time Now();  // the current time with the local zone offset
  static Time FromSystem(std::chrono::system_clock::time_point tp);
  std::chrono::system_clock::time_point ToSystem() const;
  std::string RFC3339() const;
  static util::Result<Time> ParseRFC3339(std::string_view s);
  // The same instant (zone offsets aside).
  friend bool operator==(const Time& a, const Time& b) { return a.unixSec == b.unixSec && a.nanos == b.nanos; }
  friend bool operator<(const Time& a, const Time& b) {
    return a.unixSec < b.unixSec || (a.unixSec == b.unixSec && a.nanos < b.nanos);
  }
};

// ---------------------------------------------------------------------------
// config.json. Field names are the file's keys; the declaration order is the
// file's key order.

struct DirsSettings {
  std::string mc;    // chosen game directory; empty: the default
  std::string data;  // chosen data directory; empty: the default
};

struct GameSettings {
  int memoryMB = 4096;
  int minMemory = 512;
  std::string jvmArgs = "-XX:+UseG1GC -XX:-UseAdaptiveSizePolicy -XX:-OmitStackTraceInFastThrow";
  int width = 1280;
  int height = 720;
  bool fullscreen = false;
  bool showLog = true;
  bool autoJoin = false;
  std::string extraArgs;
};

struct NetworkSettings {
  std::string source = "auto";
  bool modrinthMirror = true;
  std::string proxy;
  int downloadThread = 8;
};

struct JavaRuntime {
  int major = 0;
  std::string version;
  std::string vendor;
  std::string arch;
  std::string path;  // the java executable
  std::string home;  // the runtime's folder
  std::string source;
  Time detected;
};

struct JavaSettings {
  bool autoDownload = true;
  std::string defaultPath;
  std::vector<JavaRuntime> runtimes;  // written as null while empty
  Time lastScan;
  std::string downloadSource = "tuna";
  bool discreteGPU = false;
};

inline constexpr const char* kDefaultTranslateBaseURL = "https://api.openai.com/v1";

struct TranslateSettings {
  bool enabled = false;
  std::string baseURL = kDefaultTranslateBaseURL;
  std::string apiKey;  // secret: protected in the file, clear in memory
  std::string model = "gpt-4o-mini";
};

struct BackgroundSettings {
  bool enabled = true;
  std::string kind = "gradient";  // "gradient", "local", "api" or "wallpaper"
  std::string from;
  std::string to;
  std::string file;
  std::string apiURL;
  int apiMinutes = 60;
  std::string wallpaper;
  int dim = 0;
  int blur = 0;
  int panel = 88;
  int panelBlur = 14;
};

struct AppearanceSettings {
  std::string mode = "dark";  // "light" or "dark"
  std::string accent = "#f2a8ad";
  BackgroundSettings background;
};

struct Account {
  std::string id;
  std::string kind;  // "offline", "microsoft" or "thirdparty"
  std::string name;
  std::string uuid;
  std::string accessToken;   // secret
  std::string refreshToken;  // secret
  std::string serverURL;
  std::string skinModel;  // "classic" or "slim"
  std::string capeURL;
  bool capeOn = false;
  std::string skinURL;
  Time created;
};

struct Config {
  int version = 1;
  std::string updateMode = "manual";
  std::string theme = "dark";
  std::string language = "zh-CN";
  std::string font;
  std::string luckAPI;
  bool floatWindow = true;
  bool floatTop = true;
  bool floatMovable = true;
  std::string instanceRoot;
  DirsSettings dirs;
  GameSettings game;
  NetworkSettings network;
  JavaSettings java;
  TranslateSettings translate;
  AppearanceSettings appearance;
  std::vector<Account> accounts;  // written as [] while empty
  std::string currentAccount;
  std::string azureClientID;
  std::string pinnedDefault;
  bool closeToTray = true;
  std::string closeAction = "ask";  // "ask", "tray" or "exit"
  bool firstRun = true;

  // Writes the whole record to config.json of the data directory (EnsureDirs
  // first, secrets protected, a temporary file renamed over the old one).
  util::Status Save() const;
};

// A fresh record holding the defaults.
Config Default();

// The result of Load: the configuration (defaults when the file could not be
// decoded) and, for an undecodable file, the error (its text names where the
// damaged file was kept aside).
struct Loaded {
  Config config;
  std::optional<util::Error> error;
};

// Reads config.json of the data directory and repairs it. A missing file is
// created with the defaults; an unreadable one gives the defaults and writes
// nothing; an undecodable one is renamed aside (config.json.bad, or
// config.json.bad-<time> when that exists) and the defaults come back with
// the error. Secret values are registered with the log masking.
Loaded Load();

// The repairs Load applies, in its order (also usable on a merged record).
void Repair(Config& c);

// A proxy as players type it: "127.0.0.1:7890" (a host and a port, the way
// proxy tools show their address, blanks around it ignored) is an HTTP proxy
// and gains "http://"; anything else (an address with a scheme, an empty
// one) comes back exactly as it was.
std::string NormalizeProxy(std::string_view proxy);

// Whether a (normalised) proxy setting is one the client can use: empty, or
// scheme://host[:port] with http, https, socks4, socks4a, socks5 or socks5h.
bool ProxyUsable(std::string_view proxy);

// Removes the temporary files that interrupted saves of this launcher left
// behind (config-*.tmp beside config.json, and files named the way
// util::TempNameFor names them) and that were last written before `before`,
// in the folders the launcher writes: the data folder (not its Java runtimes
// or its trash), the version folders of the game folder and the pointer
// file's folder. Returns how many went.
int RemoveStaleTemps(std::time_t before);

// The Java major a game version needs, by its id alone: releases and their
// pre-releases by number, weekly snapshots by year and week, the old alpha,
// beta, classic and pre-classic ids as Java 8, and a name that embeds a game
// version (a loader's "1.20.1-forge-47.2.0") by that version. A version's own
// description (javaVersion) is the better answer where there is one.
int JavaMajorForMC(std::string_view gameVersion);
// The same rule; nullopt for an id that follows none of those schemes (for
// which JavaMajorForMC answers the newest release line's Java).
std::optional<int> JavaMajorForID(std::string_view id);

}  // namespace cfg
