#pragma once
// Helpers private to package cfg, declared here for its own files and tests.
#include <optional>
#include <string>
#include <string_view>

#include "cfg/cfg.h"
#include "util/result.h"

namespace cfg::detail {

// Lexical path forms with the rules the folder logic relies on (the
// system's own: '/' on Linux; on Windows '\\' and '/' both separate, a drive
// or share leads, and names compare without regard to case).
std::string CleanPath(std::string_view p);  // redundant separators, "." and ".." removed; no trailing separator
std::string DirOf(std::string_view p);      // the cleaned parent ("." without a separator)
bool IsAbsPath(std::string_view cleaned);    // "/..." on Linux; "C:\\..." or "\\\\server\\share..." on Windows

// mkdir -p with the given permission bits; existing folders are fine.
util::Status MkdirAll(const std::string& dir, unsigned mode = 0755);

std::string RoamingBase();      // $XDG_DATA_HOME, else ~/.local/share
std::string RoamingDir();       // <roaming>/VelMoraLauncher
std::string DirsPointerPath();  // <roaming>/VelMoraLauncher/velmora-dirs.json
std::string SecretKeyPath();    // <roaming>/VelMoraLauncher/secret.key
std::string ConfigPath();       // config.json in the data directory

// The defaults for a given executable path (none: no executable known).
Paths DefaultPathsFor(const std::optional<std::string>& exe);
bool DirWritable(const std::string& dir);
// Creates a new file "<prefix><6 letters or digits><suffix>" in dir (0600
// where the system has permission bits), its path in *path; the descriptor,
// or -1 with errno set.
int CreateUnique(const std::string& dir, std::string_view prefix, std::string_view suffix, std::string* path);
void ApplyDirsOverride(Paths& p);
// The stored pointer {mc, data}, or nothing when missing or unreadable.
std::optional<DirsSettings> ReadDirsPointer();

// Forgets the computed triple so that the next InitPaths computes it again.
void ResetPathsForTest();
// Replaces the executable path the defaults start from (outer nullopt: the
// real one again; inner nullopt: no executable path known).
void SetExePathForTest(std::optional<std::optional<std::string>> exe);

util::Status CopyDir(const std::string& src, const std::string& dst);
util::Status CopyFile(const std::string& from, const std::string& to);

// Version parsing behind JavaMajorForMC.
struct MCVersion {
  int major = 0, minor = 0, patch = 0;
};
std::optional<MCVersion> ParseMCVersion(std::string_view s);
int ClampRange(int v, int lo, int hi);

// Secrets at rest. Linux: AES-256-GCM with a per-user key file outside the
// data directory; protected values are kProtectedPrefix + base64(nonce|cipher|tag).
// Windows: the system's per-user data protection (DPAPI); protected values
// are kProtectedPrefix + base64(the system's blob).
inline constexpr std::string_view kLinuxProtectedPrefix = "velmora-aesgcm:";
inline constexpr std::string_view kWindowsProtectedPrefix = "velmora-dpapi:";
#ifdef _WIN32
inline constexpr std::string_view kProtectedPrefix = kWindowsProtectedPrefix;
#else
inline constexpr std::string_view kProtectedPrefix = kLinuxProtectedPrefix;
#endif
// Whether v is in a protected form (on Windows also the other system's, which
// can only read as empty there).
bool IsProtected(std::string_view v);
// The key (32 bytes); create: make the key file when it is missing or
// unusable. On Windows the key is the user's own, held by the system: empty.
util::Result<std::string> SecretKey(bool create);
util::Result<std::string> Protect(std::string_view clear, const std::string& key);
util::Result<std::string> Unprotect(std::string_view stored, const std::string& key);


}  // namespace cfg::detail
