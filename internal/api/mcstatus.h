#pragma once
// The server-status lookup behind /api/mcstatus: address cleaning, the
// public status service and the answer cache. Declared here so tests can
// reach each piece.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace api {

// The status record the route answers under "status".
struct mcStatusResp {
  bool online = false;
  std::string edition;  // "java" or "bedrock": the edition asked for
  std::string query;    // the cleaned address
  std::string ip;
  int port = 0;
  std::string version;
  int protocol = 0;
  int players = 0;
  int maxPlayers = 0;
  std::string motdHtml;  // markup or § codes: data for the page's sanitiser, never trusted
  std::string motdClean;
  std::string subMotd;
  std::string gameMode;
  std::int64_t latencyMs = 0;
  std::string favicon;
  std::string message;
  bool refused = false;
};

// The cleaned address of what the user typed (scheme, path, query and
// fragment removed; host and port checked, nothing resolved), or its fault.
util::Result<std::string> normalizeMCAddr(std::string_view addr, std::string_view edition);

// One GET on the status service: the body up to 4 MiB, whatever the status,
// unless it is empty.
util::Result<std::string> getMCStatusRaw(const std::string& url);

// Looks the cleaned address up through the status service.
util::Status fetchMCStatus(const std::string& addr, const std::string& edition, mcStatusResp& out);

// The service's reply body read into the record (refusal or status form).
util::Status parseServiceReply(std::string_view body, const std::string& edition, mcStatusResp& out);

// ---- test seams ----
void resetMCStatusCacheForTests();
std::size_t mcStatusCacheSizeForTests();
// Makes every cached answer older by d.
void ageMCStatusCacheForTests(std::chrono::seconds d);

}  // namespace api
