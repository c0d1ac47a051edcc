#pragma once
// The launcher's own update: the manifest latest.json, version comparison,
// the download sources (the manifest's address, a fixed mirror, a shared
// file-share folder), and the start of the downloaded installer.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace api {

// The manifest as read and normalised by fetchLatest.
struct latestRelease {
  std::string version;  // one leading "v" removed, trimmed
  std::string url;      // trimmed; http:// or https://
  std::string sha256;   // trimmed, lower case; may be empty
  std::int64_t size = 0;  // 0: not given
  std::string notes;
  std::string published;
};

// VELMORA_UPDATE_URL (trimmed) when set, else the built-in manifest address.
std::string latestURL();
// The manifest's bytes: the address itself, else for a share link whose
// answer failed or is not JSON, the share folder's latest.json.
util::Result<std::string> fetchLatestRaw();
// The manifest, decoded, tested and normalised.
util::Result<latestRelease> fetchLatest();

// Whether the address is a share link of the file-share service.
bool isTutuShare(std::string_view url);
// The bytes of latest.json in the shared folder.
util::Result<std::string> tutuLatest(const std::string& shareURL);
struct tutuFile {
  std::string url;
  std::int64_t size = 0;
};
// A direct download address of a file of the shared folder (the named one,
// else the first installer listed) and its size.
util::Result<tutuFile> tutuShareFileURL(const std::string& shareURL, const std::string& fileName);

// The three numbers of a version text ("v1.2.3"); parts that are no number
// and missing parts are 0; the third keeps any further dots (and so reads 0).
std::array<std::int64_t, 3> versionParts(std::string_view v);
// Whether a is a later version than b.
bool versionNewer(std::string_view a, std::string_view b);

// The installer address of a source name (trimmed and lower-cased by the
// caller; "" is "official") for the manifest's url.
util::Result<std::string> updateSourceURL(const std::string& source, const std::string& sourceAsSent,
                                          const std::string& manifestURL);
// The downloads page's label of a source name.
std::string updateSourceNote(const std::string& source);
// The sources the update dialog offers: "official", then "backup1" and
// "backup2" where this build sets their addresses.
std::vector<std::string> updateSources();
// The fixed mirror address and share link of this build.
std::string updateMirrorURL();
std::string updateShareLink();

// The SHA-256 digest of a whole file as 64 lower-case hexadecimal digits.
util::Result<std::string> fileSHA256(const std::string& path);

// The installer's place: cache/updates/VelMoraLauncher-Setup.exe of the
// data directory.
std::string updateInstallerPath();

// Platform part (update_launch_<os>.cpp). Whether this system can run the
// installer at all; where it cannot, the page offers only the download.
bool updateInstallerRuns();
// Opens the installer for an ordinary interactive installation.
util::Status openUpdateInstaller(const std::string& installer);
// Starts the silent installation into folder (a hidden interpreter waits
// three seconds, so this process can exit first).
util::Status launchUpdateInstaller(const std::string& installer, const std::string& folder);

}  // namespace api
