// The logic of the Java routes and of the Java tasks.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cfg/cfg_json.h"
#include "jre/jre.h"
#include "resume/resume.h"
#include "util/json.h"

namespace jre {

namespace {

nlohmann::ordered_json SourceJSON(const Source& s) {
  nlohmann::ordered_json j;
  j["id"] = s.id;
  j["name"] = s.name;
  j["desc"] = s.desc;
  j["site"] = s.site;
  j["majors"] = s.majors;
  j["direct"] = s.direct;
  return j;
}

}  // namespace

// Each game version becomes one Java major, repeats included, and the whole list goes to Need with
// the runtimes.
std::string ListReply(const std::vector<cfg::JavaRuntime>& runtimes, const std::vector<std::string>& gameVersions,
                      const std::string& downloadSource) {
  std::vector<int> majors;
  majors.reserve(gameVersions.size());
  for (auto& v : gameVersions) majors.push_back(cfg::JavaMajorForMC(v));
  auto sources = Sources();
  nlohmann::ordered_json j;
  j["ok"] = true;
  j["runtimes"] = cfg::ToJSON(runtimes);
  j["missing"] = Need(runtimes, majors);  // an empty list, never null
  // front() relies on Sources() never returning an empty list. Its first row is tuna, so mirror
  // carries that source's site whatever downloadSource says.
  j["mirror"] = sources.front().site;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& s : sources) list.push_back(SourceJSON(s));
  j["sources"] = std::move(list);
  j["source"] = downloadSource;
  return j.dump();
}

std::string ScanReply(const StoreRuntimes& store) {
  auto runtimes = List();
  // The scan passes true here, while RunDownload and RunResume pass false after an install.
  // Without a store the reply is still built.
  if (store) store(runtimes, true);
  nlohmann::ordered_json j;
  j["ok"] = true;
  j["runtimes"] = cfg::ToJSON(runtimes);
  return j.dump();
}

util::Result<DownloadRequest> ParseDownload(std::string_view body, const std::string& configuredSource) {
  auto parsed = util::ParseBody(body);
  if (!parsed) return parsed.error();
  DownloadRequest req;
  try {
    util::Get(*parsed, "major", req.major);
    util::Get(*parsed, "source", req.source);
  } catch (const util::JsonTypeError& e) {
    return util::Error(e.what());
  }
  if (req.major < 8 || req.major > 30) return util::Error(fmt::format("不支持的 Java 版本: {}", req.major));
  // The request's own source wins, then the configured one, then tuna. An unknown id is not
  // refused here: Install counts it as one failed attempt and goes on to the known sources.
  if (req.source.empty()) req.source = configuredSource;
  if (req.source.empty()) req.source = "tuna";
  return req;
}

util::Result<cfg::JavaRuntime> RunDownload(const DownloadRequest& req, const StageFn& stage, const StoreRuntimes& store) {
  Progress progress;
  if (stage) {
    // stage is held by reference, so this callback must not outlive the call; major is copied.
    // Progress takes the text last, StageFn takes it first.
    progress = [&stage, major = req.major](int64_t done, int64_t total, const std::string& text) {
      stage(fmt::format("下载 Java {} {}", major, text), done, total);
    };
  }
  auto rt = Install(req.major, req.source, progress);
  if (!rt) return rt;
  if (store) store(List(), false);
  return rt;
}

util::Result<cfg::JavaRuntime> RunResume(const resume::Item& item, const StageFn& stage, const StoreRuntimes& store) {
  const int major = ItemMajor(item);
  Progress progress;
  if (stage) {
    progress = [&stage, major](int64_t done, int64_t total, const std::string& text) {
      stage(fmt::format("续传 Java {} {}", major, text), done, total);
    };
  }
  auto rt = ResumeItem(progress, item);
  // Returning here leaves the item pending for another try. After a success it is removed by its
  // own id, which can differ from the java-<major> id a fallback install has already cleared.
  if (!rt) return rt;
  (void)resume::Remove(item.id);
  if (store) store(List(), false);
  return rt;
}

std::string RuntimeJSON(const cfg::JavaRuntime& rt) { return cfg::ToJSON(rt).dump(); }

}  // namespace jre
