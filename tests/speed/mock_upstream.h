#pragma once
// A mock upstream on 127.0.0.1 (random port) and the VELMORA_ENDPOINTS file
// that points official and mirror addresses at it. Header-only test helper.
#include <httplib.h>

#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "netx/endpoints.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "support/sandbox.h"

namespace mocktest {

// Routes by whole-path pattern, the first added that matches answering;
// requests are counted by path as they arrive, 404 where none matches.
class MockServer {
 public:
  using Handler = testsupport::LocalServer::Handler;
  MockServer() = default;
  MockServer(const MockServer&) = delete;
  MockServer& operator=(const MockServer&) = delete;

  void on(const std::string& pattern, Handler h) {
    std::lock_guard lock(mu_);
    routes_.emplace_back(std::regex(pattern), std::move(h));
  }
  // Serves on a thread of its own.
  void start() {
    svr_.emplace([this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  }
  void stop() { svr_.reset(); }
  std::string base() const { return svr_ ? svr_->base() : std::string(); }
  int hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }
  int total() {
    std::lock_guard lock(mu_);
    return total_;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      std::lock_guard lock(mu_);
      ++hits_[req.path];
      ++total_;
      for (const auto& [re, fn] : routes_)
        if (std::regex_match(req.path, re)) {
          h = fn;
          break;
        }
    }
    if (h)
      h(req, res);
    else
      res.status = 404;
  }

  std::mutex mu_;
  std::vector<std::pair<std::regex, Handler>> routes_;
  std::map<std::string, int> hits_;
  int total_ = 0;
  std::optional<testsupport::LocalServer> svr_;
};

// Points VELMORA_ENDPOINTS at the prefix map for the life of the object.
class Endpoints {
 public:
  explicit Endpoints(const std::map<std::string, std::string>& prefixes) : map_(dir_.path(), nlohmann::json(prefixes)) {}

 private:
  testsupport::TempDir dir_;
  testsupport::EndpointMap map_;
};

// Every game and mod host the probe and the sources reach, under one mock:
// <base>/<name>/... for each of them.
inline std::map<std::string, std::string> AllHostsTo(const std::string& base) {
  using namespace netx::ep;
  return {
      {std::string(PistonMeta), base + "/meta"},      {std::string(LauncherMeta), base + "/meta"},
      {std::string(PistonData), base + "/data"},      {std::string(Libraries), base + "/libs"},
      {std::string(Resources), base + "/res"},        {std::string(BMCLAPI), base + "/bmcl"},
      {std::string(MCMirror), base + "/mcm"},         {std::string(MCIMMirror), base + "/mcim"},
      {std::string(ModrinthAPI), base + "/modrinth"},
  };
}

}  // namespace mocktest
