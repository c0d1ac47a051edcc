#pragma once
// Package-private pieces of jre, open to its tests.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/cfg.h"
#include "jre/jre.h"
#include "util/result.h"

namespace jre::detail {

namespace fs = std::filesystem;

inline constexpr std::chrono::milliseconds kProbeTimeout{4000};

// ---------------------------------------------------------------------------
// Reading one home

using Pairs = std::map<std::string, std::string>;

// The key=value pairs of <home>/release (split at the first '=', trimmed, later
// keys win; lines without '=' or starting with it ignored; a line over 64 KiB
// ends the reading). Values keep their quotes.
Pairs ReadRelease(const fs::path& home);
// Every leading and trailing double quote removed.
std::string Unquote(std::string_view v);
// IMPLEMENTOR, else JAVA_VENDOR, unquoted; "Unknown" when empty.
std::string VendorFromProps(const Pairs& pairs);
// The executable of a home: bin/java on Linux; bin\javaw.exe, else
// bin\java.exe, on Windows; "" when there is none.
std::string JavaExe(const fs::path& home);
// The executable the scan of common folders looks for ("java", "java.exe").
extern const char* const kScanExe;
// The system's path separator, as lexically_normal writes it.
inline constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);
// Lexically cleaned, without a trailing separator.
std::string CleanHome(const std::string& p);
// The key under which two homes count as one: on Linux the folder a home
// really is (one reached through symbolic links, /usr/lib/jvm/java-1.17.0-
// openjdk-amd64 -> java-17-openjdk-amd64, is listed once); on Windows its
// lower-case form.
std::string SameFolderKey(const std::string& home);
bool IsFile(const fs::path& p);
// Runs `<exe> -version` (JAVA_TOOL_OPTIONS empty) and reads the quoted version
// from its output; nullopt on no answer within `timeout` (the process is
// killed) or no version in the output.
std::optional<std::string> RunVersion(const std::string& exe, std::chrono::milliseconds timeout = kProbeTimeout);
// major, version, vendor, arch, path (= exe) and home (= home); nullopt when
// no version can be read. source and detected are left to the caller.
std::optional<cfg::JavaRuntime> Inspect(const std::string& home, const std::string& exe,
                                        std::chrono::milliseconds timeout = kProbeTimeout);

// ---------------------------------------------------------------------------
// Searching

struct SearchRoots {
  std::string data;                       // the data directory (its runtime/ is searched first)
  std::string javaHome;                   // JAVA_HOME
  std::string pathEnv;                    // PATH, for the java that runs by name
  std::vector<std::string> systemBases;   // folders of package-managed homes (/usr/lib/jvm)
  std::vector<std::string> commonBases;   // other install folders, scanned two levels deep
  std::vector<std::string> registryHomes; // homes the Windows registry names (before the scan)
  std::chrono::milliseconds probeTimeout = kProbeTimeout;
};
// The machine's roots: the configured data directory, the environment, and
// the fixed folder tables (home-relative ones under $HOME).
SearchRoots DefaultRoots();
std::vector<cfg::JavaRuntime> ListFrom(const SearchRoots& roots);
// The home of the first `java` on a PATH text, symbolic links resolved
// (/usr/bin/java -> ... -> <home>/bin/java); "" when none.
std::string HomeOnPath(const std::string& pathEnv);
// Entries of each base (name order) that hold bin/<kScanExe>, else their own
// sub-folders that do.
std::vector<std::string> ScanDirs(const std::vector<std::string>& bases);
// Stable sort: greater major first, then newer version.
void SortRuntimes(std::vector<cfg::JavaRuntime>& rts);

// Windows only: the homes named by one registry key and its direct
// sub-keys (the named string value of each), read in the 64-bit path and
// then the same path with WOW6432Node\ after its leading SOFTWARE\.
enum class RegRoot { LocalMachine, CurrentUser };
std::vector<std::string> ReadTree(RegRoot root, const std::string& key, const std::string& value);
// Every key of the JavaSoft and vendor table, under HKLM then HKCU.
std::vector<std::string> RegistryHomes();

// ---------------------------------------------------------------------------
// Sources and archives

// The Java packages this system installs, as each source names them: the
// Linux tar.gz builds on Linux, the Windows x64 zip builds on Windows.
struct PackageForm {
  std::string_view adoptiumOs;  // the TUNA listing's folder and the Adoptium API's os
  std::string_view tunaName;    // pattern of a TUNA file name after "OpenJDK<major>U-jdk_"
  std::string_view zuluTail;    // pattern that ends a Zulu file name
  std::string_view msTail;      // a Microsoft file name after "microsoft-jdk-<version>-"
  std::string_view tunaShown;   // the package kind in the TUNA source's "none" message
  std::string_view zuluShown;   // the same for the Zulu source
  std::string_view zuluDesc;    // the Zulu row's description after the host name
};
const PackageForm& Packages();
// Whether a file of a package that cannot be written is skipped and counted
// instead of failing the unpacking: on Windows, where a virus scanner may
// hold or refuse a single file of a runtime it otherwise lets through.
bool SkipsBlockedFiles();

// Sort keys of archive names: the version's numbers as five-digit pieces.
std::string VerKey(std::string_view name);
std::string ZuluKey(std::string_view name);
// The archive names of a listing, de-duplicated, ascending by key.
std::vector<std::string> TunaNames(std::string_view body, int major);
std::vector<std::string> ZuluNames(std::string_view body, int major);
// The SHA-256 (lower-case hex) in a checksum file ("<hex>  <name>" or "<hex>").
std::optional<std::string> ParseSha256(std::string_view text);
// The checksum of `name` in an Adoptium assets reply.
std::optional<std::string> AdoptiumChecksum(std::string_view body, std::string_view name);

struct UnpackStats {
  int files = 0;    // regular files written
  int links = 0;    // symbolic and hard links made
  int refused = 0;  // entries that would land outside the target, skipped
  int blocked = 0;  // files that could not be written, skipped (SkipsBlockedFiles)
};
// Unpacks a .tar.gz, a .zip or any archive libarchive reads into target with the
// common top folder stripped, keeping file modes (without set-id bits) and
// links. Entries leaving the target, links pointing outside it and writes
// through links are refused. Any entry that cannot be read or written fails
// the whole unpacking, except where SkipsBlockedFiles: there a regular file
// whose folder, file or bytes cannot be written is counted as blocked.
util::Result<UnpackStats> UnpackStrip(const fs::path& archive, const fs::path& target);

// Finish's error when the unpacked tree has no Java executable.
const char* MissingJavaText();
// Describes an unpacked runtime ("velmora", now).
util::Result<cfg::JavaRuntime> Finish(const fs::path& dir);

// Whether a path is <base>/<one plain name>.
bool IsDirectChild(const fs::path& base, const fs::path& p);

}  // namespace jre::detail
