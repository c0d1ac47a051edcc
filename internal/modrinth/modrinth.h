#pragma once
// The launcher's one client of the Modrinth API (v2), on the official service
// or on the MCIM mirror of it. A Client is made per request from the mirror
// setting of that moment and never changes afterwards, so it may be shared by
// threads. With the mirror on, reads fall back to the official API when the
// mirror fails or gives no answer within the shared client's stall limit,
// and version lists race both services.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netx/netx.h"
#include "util/result.h"

namespace modrinth {

// Base addresses (rewritten like every outgoing address).
std::string OfficialBase();      // <official API>/v2
std::string MirrorBase();        // <mirror>/modrinth/v2
std::string MirrorFiles();       // <mirror>/data
std::string MirrorTranslate();   // <mirror>/translate/modrinth/

struct Hit {
  std::string ProjectID, Slug, Title, Description, Author, IconURL;
  std::int64_t Downloads = 0, Follows = 0;
  std::vector<std::string> Categories, Versions;
  std::string ProjectType, License, DateModify, ClientSide, ServerSide;
};

struct SearchResult {
  std::vector<Hit> Hits;
  std::int64_t Offset = 0, Limit = 0, Total = 0;
};

struct License {
  std::string ID, Name;
};

struct Project {
  std::string ID, Slug, Title, Description, Body, IconURL;
  std::int64_t Downloads = 0;
  std::vector<std::string> Categories, Loaders, GameVers;
  std::string SourceURL, IssuesURL;
  modrinth::License License;
  std::string Team, ProjectType;
};

struct File {
  std::map<std::string, std::string> Hashes;  // "sha1", "sha512" -> lower-case hex
  std::string URL, Filename;
  bool Primary = false;
  std::int64_t Size = 0;
};

struct Dependency {
  std::string VersionID, ProjectID, DependencyType;
};

struct Version {
  std::string ID, ProjectID, Name, VersionNumber, Changelog;
  std::vector<Dependency> Dependencies;
  std::vector<std::string> GameVersions;
  std::string VersionType;
  std::vector<std::string> Loaders;
  std::string DatePublished;
  std::int64_t Downloads = 0;
  std::vector<File> Files;

  // The first file marked primary, else the first file; none without files.
  std::optional<File> Primary() const;
};

struct UpdateInfo {
  std::string Hash, VersionID, ProjectID, Name, VersionNum;
  std::vector<std::string> GameVers, Loaders;
  std::vector<File> Files;
};

// Decoding (lenient: unknown keys ignored, keys without regard to case, a
// wrong-typed value is an error) and encoding under the service's own keys.
util::Result<SearchResult> ParseSearch(std::string_view body);
util::Result<Project> ParseProject(std::string_view body);
util::Result<Version> ParseVersion(std::string_view body);
util::Result<std::vector<Version>> ParseVersions(std::string_view body);
util::Result<std::map<std::string, UpdateInfo>> ParseUpdates(std::string_view body);
// hash -> version record (the reply of the version-file lookup).
util::Result<std::map<std::string, Version>> ParseVersionMap(std::string_view body);
nlohmann::json ToJSON(const Hit& h);
nlohmann::json ToJSON(const Project& p);
nlohmann::json ToJSON(const File& f);
nlohmann::json ToJSON(const Version& v);

// The checksums a download of f is verified against (sha1 and sha512 when listed).
struct Checksums {
  std::string sha1, sha512;
};
Checksums ChecksumsOf(const File& f);

// What a download is checked against: the sha1, sha256 and sha512 of a
// hashes table (a file's, or one of a modpack index), keys in any case.
netx::Expect ExpectOf(const std::map<std::string, std::string>& hashes);
inline netx::Expect ExpectOf(const File& f) { return ExpectOf(f.Hashes); }

class Client {
 public:
  std::string Base;     // API base without a trailing "/"
  bool Mirror = false;  // Base is the mirror's

  util::Result<SearchResult> Search(const std::string& query, const std::string& projectType,
                                    const std::string& category, const std::string& gameVersion,
                                    const std::string& index, std::int64_t offset, std::int64_t limit) const;
  // Through the process-wide project cache (never expires).
  util::Result<Project> GetProject(const std::string& idOrSlug) const;
  // Newest first; "" and "all" mean no filter.
  util::Result<std::vector<Version>> Versions(const std::string& idOrSlug, const std::string& gameVersion,
                                              const std::string& loader) const;
  util::Result<Version> VersionByID(const std::string& id) const;
  // The mirror's file address when the mirror is on and the version names its
  // project and id; else the file's own url.
  std::string DownloadURL(const Version& v, const File& f) const;
  // hash -> newest version for that file; no request for no hashes.
  util::Result<std::map<std::string, UpdateInfo>> CheckUpdates(const std::vector<std::string>& hashes,
                                                               const std::string& gameVersion,
                                                               const std::string& loader) const;
  // SHA-1 hash -> the version that file belongs to; hashes the service does
  // not know are absent. No request for no hashes.
  util::Result<std::map<std::string, Version>> VersionsByHashes(const std::vector<std::string>& hashes) const;

  // Transports: path starts with "/". get and postJSON fall back to the
  // official API when the mirror fails; getRace asks both at once. A reply
  // that readable() refuses (a mirror's HTML page sent with status 200)
  // counts as a failed answer: the other service's answer is taken instead.
  // A 404 is an answer: get and getRace do not ask that address again.
  using Readable = std::function<bool(std::string_view body)>;
  util::Result<std::string> get(const std::string& path, std::chrono::milliseconds timeout,
                                const Readable& readable = {}) const;
  util::Result<std::string> postJSON(const std::string& path, const nlohmann::json& body,
                                     const Readable& readable = {}) const;
  util::Result<std::string> getRace(const std::string& path, std::chrono::milliseconds timeout,
                                    const Readable& readable = {}) const;
};

Client New(bool mirror);

// The mirror's Chinese summary of a project (always asked of the mirror).
util::Result<std::string> Translate(const std::string& projectID);

// Empties the project cache and forgets that the mirror kept silent (tests
// only).
void ResetCacheForTests();

}  // namespace modrinth
