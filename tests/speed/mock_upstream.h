#pragma once
// A mock upstream on 127.0.0.1 (random port) and the VELMORA_ENDPOINTS file
// that points official and mirror addresses at it. Header-only test helper.
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "netx/endpoints.h"
#include "support/sandbox.h"

namespace mocktest {

class MockServer {
 public:
  MockServer() = default;
  ~MockServer() { stop(); }
  MockServer(const MockServer&) = delete;
  MockServer& operator=(const MockServer&) = delete;

  httplib::Server& srv() { return srv_; }

  // Binds and serves on a thread of its own; call after the routes are set.
  void start() {
    // One request per connection: stop() then never waits for idle
    // keep-alive connections of the client's pool.
    srv_.set_keep_alive_max_count(1);
    // Counted as the request arrives: a logger runs only after the reply
    // was sent, when the client may already have moved on.
    srv_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu_);
      ++hits_[req.path];
      ++total_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    // stop() only reaches a server whose accept loop runs.
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (thread_.joinable()) {
      srv_.stop();
      thread_.join();
    }
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }
  int total() {
    std::lock_guard lock(mu_);
    return total_;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, int> hits_;
  int total_ = 0;
};

// Writes the prefix map into a file and points VELMORA_ENDPOINTS at it for
// the life of the object. Call netx::ReloadEndpoints() after constructing.
class Endpoints {
 public:
  explicit Endpoints(const std::map<std::string, std::string>& prefixes) {
    nlohmann::json j = prefixes;
    testsupport::WriteAll(dir_ / "endpoints.json", j.dump());
    ::setenv("VELMORA_ENDPOINTS", (dir_ / "endpoints.json").c_str(), 1);
  }
  ~Endpoints() { ::unsetenv("VELMORA_ENDPOINTS"); }

 private:
  testsupport::TempDir dir_;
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
