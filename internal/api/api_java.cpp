// Java runtimes: the list, a fresh scan, and installs as "java" tasks.
#include "api/api.h"
#include "api/http.h"
#include "inst/inst.h"
#include "jre/jre.h"

namespace api {

jre::StoreRuntimes Server::storeRuntimes() {
  return [this](const std::vector<cfg::JavaRuntime>& list, bool stampScan) {
    // A list that cannot be stored is still the answer (the failure is
    // logged); the next scan stores it.
    (void)editCfg([&](cfg::Config& c) {
      c.java.runtimes = list;
      if (stampScan) c.java.lastScan = cfg::Time::Now();
    });
  };
}

util::Status Server::javaList(const httplib::Request&, httplib::Response& res) {
  std::vector<std::string> versions;
  for (auto& m : inst::List()) versions.push_back(m.gameVersion);
  auto runtimes = javaRuntimes();
  writeJSON(res, 200, nlohmann::json::parse(jre::ListReply(runtimes, versions, Cfg().java.downloadSource)));
  return {};
}

util::Status Server::javaScan(const httplib::Request&, httplib::Response& res) {
  writeJSON(res, 200, nlohmann::json::parse(jre::ScanReply(storeRuntimes())));
  return {};
}

util::Status Server::javaDownload(const httplib::Request& req, httplib::Response& res) {
  auto parsed = jre::ParseDownload(req.body, Cfg().java.downloadSource);
  if (!parsed) return parsed.error();
  auto store = storeRuntimes();
  auto task = startTask("java", [r = *parsed, store](Task& t) -> util::Status {
    auto rt = jre::RunDownload(
        r, [&t](const std::string& stage, int64_t done, int64_t total) { t.update(stage, done, total); }, store);
    if (!rt) return rt.error();
    t.succeed(nlohmann::json::parse(jre::RuntimeJSON(*rt)));
    return {};
  });
  writeJSON(res, 200, nlohmann::json{{"ok", true}, {"task", task->ID}});
  return {};
}

}  // namespace api
