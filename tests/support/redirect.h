#pragma once
// Sends the launcher's outgoing requests to mock services for the life of the
// object: proxy variables cleared, a VELMORA_ENDPOINTS file mapping real base
// addresses to the mocks, and short pauses between retries (or the tuning
// given). Link netx.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "netx/endpoints.h"
#include "netx/netx.h"
#include "support/sandbox.h"

namespace testsupport {

// Short waits between attempts (step for both kinds) and a three-second idle
// limit, for tests that are not about those waits.
inline netx::Tuning QuickTuning(std::chrono::milliseconds step) {
  netx::Tuning t;
  t.idle = std::chrono::milliseconds(3000);
  t.getStep = step;
  t.downloadStep = step;
  return t;
}

// Direct connections whatever the machine's proxy variables say.
inline void NoProxy() {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                        "no_proxy", "NO_PROXY"})
    ::unsetenv(v);
  netx::SetProxy("");
}

// Direct connections and the tuning given.
inline void DirectNet(const netx::Tuning& tuning) {
  NoProxy();
  netx::SetTuning(tuning);
}

// VELMORA_ENDPOINTS names a map file for the life of the object: real base
// address -> replacement (a JSON object), written to dir/endpoints.json.
// Only the addresses change; proxy and tuning stay as they are.
class EndpointMap {
 public:
  EndpointMap(const std::filesystem::path& dir, const nlohmann::json& map) {
    auto file = dir / "endpoints.json";
    WriteAll(file, map.dump());
    ::setenv("VELMORA_ENDPOINTS", file.c_str(), 1);
    netx::ReloadEndpoints();
  }
  ~EndpointMap() {
    ::unsetenv("VELMORA_ENDPOINTS");
    netx::ReloadEndpoints();
  }
  EndpointMap(const EndpointMap&) = delete;
  EndpointMap& operator=(const EndpointMap&) = delete;
};

// The endpoint map, direct connections and the tuning given; the shipped
// tuning is put back at the end.
class Redirect {
 public:
  static netx::Tuning Quick() {
    netx::Tuning t;
    t.getStep = std::chrono::milliseconds(1);
    return t;
  }
  // Quick() with the same short step between download attempts.
  static netx::Tuning QuickDownloads() {
    netx::Tuning t = Quick();
    t.downloadStep = t.getStep;
    return t;
  }

  Redirect(const std::filesystem::path& dir, const nlohmann::json& map, const netx::Tuning& tuning = Quick())
      : map_(dir, map) {
    DirectNet(tuning);
  }
  ~Redirect() { netx::SetTuning(netx::Tuning{}); }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  EndpointMap map_;
};

}  // namespace testsupport
