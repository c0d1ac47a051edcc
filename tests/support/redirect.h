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
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"})
      ::unsetenv(v);
    auto file = dir / "endpoints.json";
    WriteAll(file, map.dump());
    ::setenv("VELMORA_ENDPOINTS", file.c_str(), 1);
    netx::ReloadEndpoints();
    netx::SetProxy("");
    netx::SetTuning(tuning);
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
