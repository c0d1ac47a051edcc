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

// Direct connections whatever the machine's proxy variables say, and the
// tuning given.
inline void DirectNet(const netx::Tuning& tuning) {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                        "no_proxy", "NO_PROXY"})
    ::unsetenv(v);
  netx::SetProxy("");
  netx::SetTuning(tuning);
}

class Redirect {
 public:
  static netx::Tuning Quick() {
    netx::Tuning t;
    t.getStep = std::chrono::milliseconds(1);
    return t;
  }

  // map: real base address -> replacement (a JSON object); the file goes
  // into dir.
  Redirect(const std::filesystem::path& dir, const nlohmann::json& map, const netx::Tuning& tuning = Quick()) {
    auto file = dir / "endpoints.json";
    WriteAll(file, map.dump());
    ::setenv("VELMORA_ENDPOINTS", file.c_str(), 1);
    netx::ReloadEndpoints();
    DirectNet(tuning);
  }
  ~Redirect() {
    ::unsetenv("VELMORA_ENDPOINTS");
    netx::ReloadEndpoints();
    netx::SetTuning(netx::Tuning{});
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
};

}  // namespace testsupport
