// Download sources and their speed test.
#include "api/api.h"
#include "api/http.h"
#include "mc/mc.h"

namespace api {

util::Status Server::sourcesInfo(const httplib::Request&, httplib::Response& res) {
  writeJSON(res, 200, nlohmann::json::parse(mc::SourcesInfoJSON(Cfg())));
  return {};
}

util::Status Server::sourcesTest(const httplib::Request&, httplib::Response& res) {
  writeJSON(res, 200, nlohmann::json::parse(mc::SourcesTestJSON(Cfg())));
  return {};
}

}  // namespace api
