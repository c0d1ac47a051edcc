#pragma once
// The server-status lookup behind /api/mcstatus: address cleaning, the
// public status service, the direct status ping of a Java Edition server,
// and the answer cache. Declared here so tests can reach each piece.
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

// Whether the status service's address names a real host (the built-in one
// is a placeholder until it is set, or rewritten through VELMORA_ENDPOINTS).
bool statusServiceConfigured();

// Looks the cleaned address up: through the status service when it is
// configured, else, for Java Edition, by asking the server itself.
util::Status fetchMCStatus(const std::string& addr, const std::string& edition, mcStatusResp& out);

// The service's reply body read into the record (refusal or status form).
util::Status parseServiceReply(std::string_view body, const std::string& edition, mcStatusResp& out);

// ---- the direct status ping (Java Edition) ----

// Host and port of a cleaned address for a direct connection: a name or an
// IP literal ("[v6]:port" and a bare IPv6 literal included), the port
// 1-65535, 25565 when none is given.
struct mcHostPort {
  std::string host;
  int port = 25565;
};
util::Result<mcHostPort> splitPingAddr(std::string_view addr);

// The longest status reply accepted from a server.
inline constexpr std::size_t kMaxPingPacket = 4u << 20;

// Asks the server at addr for its status. A server that cannot be resolved
// or reached is an answer (offline); a connection that then stalls past the
// deadline or speaks something else is an error.
util::Status pingJavaServer(const std::string& addr, mcStatusResp& out);

// The server's status JSON (version, players, description, favicon) read
// into the record.
util::Status parsePingStatus(std::string_view json, mcStatusResp& out);

// The message of the day of a chat component (a text, or an object with
// text, color, bold, extra) in § codes.
std::string chatToLegacy(std::string_view componentJSON);
// Text without its § codes.
std::string stripLegacyCodes(std::string_view s);

// ---- test seams ----
void resetMCStatusCacheForTests();
std::size_t mcStatusCacheSizeForTests();
// Makes every cached answer older by d.
void ageMCStatusCacheForTests(std::chrono::seconds d);
// The deadline of one direct ping (18 s unless changed).
void setMCPingDeadlineForTests(std::chrono::milliseconds d);

}  // namespace api
