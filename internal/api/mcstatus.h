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

// One exchange with the status service: the status and the body up to
// 4 MiB, whatever the status.
struct ServiceReply {
  int status = 0;
  std::string body;
};
util::Result<ServiceReply> getStatusService(const std::string& url);

// The service's refusal form: {code, message} where code is a name
// ("NOT_FOUND"). False for any other body.
bool readRefusal(std::string_view body, std::string& code, std::string& message);

// Whether a reply of that status is the service being unavailable for the
// moment (too many requests, a gateway or server failure), not an answer.
bool transientStatus(int status);

// A lookup of the service answered once it is definite: the body of a
// reply that is no refusal, or an error with the service's own message for
// a refusal. Only failures to get an answer (no connection, a transient
// status) are tried again, up to attempts times in all, waiting pause, then
// twice pause.
util::Result<std::string> askStatusService(const std::string& url, int attempts,
                                           std::chrono::milliseconds pause = std::chrono::milliseconds(1000));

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
