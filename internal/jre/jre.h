#pragma once
// Java runtimes: finding the ones on this machine, choosing one for a game,
// and installing a Java major from a download source into the data
// directory's runtime folder.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/cfg.h"
#include "resume/resume.h"
#include "util/result.h"

namespace jre {

// ---------------------------------------------------------------------------
// Discovery and choice

// Searches the machine: the launcher's own runtime folder ("velmora"),
// JAVA_HOME ("java_home"), the system's Java (the java on PATH and the
// package-managed homes under /usr/lib/jvm, "system"), then the other common
// install folders ("scan"). One record per home (homes that are the same
// folder through symbolic links count once), sorted greatest major first and,
// within a major, newest version first. Never fails; may be empty.
std::vector<cfg::JavaRuntime> List();

// The runtime to use for a required major: the exact major (its newest
// version), else the nearest newer major (the smallest one above, the first
// of it in list order). nullopt when none fits.
std::optional<cfg::JavaRuntime> PickFor(const std::vector<cfg::JavaRuntime>& runtimes, int major);

// The distinct positive majors of `majors` that no runtime has, ascending.
std::vector<int> Need(const std::vector<cfg::JavaRuntime>& runtimes, const std::vector<int>& majors);

// Compares two version texts with their numbers read as numbers, so
// "17.0.10" is newer than "17.0.9": <0, 0 or >0.
int CompareVersions(std::string_view a, std::string_view b);

// The major of a version text: "1.8.0_392" -> 8, "17.0.9" -> 17, "21+35" -> 21;
// 0 when the text does not start with a number.
int MajorOf(std::string_view version);

// ---------------------------------------------------------------------------
// Installation

// done, total and a text, as the transfers report them.
using Progress = std::function<void(int64_t done, int64_t total, const std::string& text)>;

// One download source, as /api/java lists it.
struct Source {
  std::string id;
  std::string name;
  std::string desc;
  std::string site;
  std::vector<int> majors;
  bool direct = true;
};

// The three sources in their fixed order: "tuna", "zulu", "ms".
std::vector<Source> Sources();

// Installs a Java major (8..30) from `source` ("" means "tuna"), falling back
// to the other sources in table order. Archives are checked against the
// SHA-256 their source publishes before they are unpacked. A second install of
// a major that is being installed fails at once.
util::Result<cfg::JavaRuntime> Install(int major, std::string source, const Progress& progress);

// Continues an interrupted install from its pending item; falls back to a
// fresh Install of the item's major.
util::Result<cfg::JavaRuntime> ResumeItem(const Progress& progress, const resume::Item& item);

// The item's major (its extra "major" in decimal); 0 when unusable.
int ItemMajor(const resume::Item& item);

// ---------------------------------------------------------------------------
// Route logic (the HTTP handlers call these and send the text they return)

// /api/java: the configured runtimes, the majors that the instances' game
// versions miss, the sources and the configured source.
std::string ListReply(const std::vector<cfg::JavaRuntime>& runtimes, const std::vector<std::string>& gameVersions,
                      const std::string& downloadSource);

// Stores a fresh search result in the configuration: the callee takes the
// configuration's write lock, sets java.runtimes (and java.lastScan when
// `stampScan`), releases it and saves.
using StoreRuntimes = std::function<void(const std::vector<cfg::JavaRuntime>& runtimes, bool stampScan)>;

// /api/java/scan: searches, stores the result with the scan time, and answers
// {"ok":true,"runtimes":[...]}.
std::string ScanReply(const StoreRuntimes& store);

// The checked body of /api/java/download.
struct DownloadRequest {
  int major = 0;
  std::string source;
};
// Decodes {"major":..,"source":..}; an empty source takes `configuredSource`,
// then "tuna". A major outside 8..30 is refused before any task starts.
util::Result<DownloadRequest> ParseDownload(std::string_view body, const std::string& configuredSource);

// A task's stage setter: stage text, done and total.
using StageFn = std::function<void(const std::string& stage, int64_t done, int64_t total)>;

// The work of a "java" download task: installs, then searches afresh and
// stores the list (java.lastScan unchanged) before returning the runtime, so
// a finished task's runtime is already in the stored list. The stages read
// "下载 Java <major> <text>".
util::Result<cfg::JavaRuntime> RunDownload(const DownloadRequest& req, const StageFn& stage, const StoreRuntimes& store);

// The work of a replayed Java item's task: continues it (stages "续传 Java
// <major> <text>"), and on success removes the item, searches afresh and
// stores the list. Callers drop items whose ItemMajor is 0 without a task.
util::Result<cfg::JavaRuntime> RunResume(const resume::Item& item, const StageFn& stage, const StoreRuntimes& store);

// The JSON text of one runtime (a task's result).
std::string RuntimeJSON(const cfg::JavaRuntime& rt);

}  // namespace jre
