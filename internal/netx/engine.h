#pragma once
// The event loop behind every transfer of the package: one thread drives a
// curl multi handle, so connections (and TLS sessions, HTTP/2 streams) are
// shared by all requests and thousands of files cost no thread each.
// Private to package netx.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netx/netx.h"

namespace netx::detail {

using SteadyClock = std::chrono::steady_clock;

enum class DataAction { Continue, Pause, Stop };

struct ExchangeResult {
  int code = 0;              // CURLcode of the transport
  int status = 0;            // status of the final reply, 0 without one
  bool headersDone = false;  // the final reply's headers were seen
  bool stopped = false;      // a callback asked to stop
  bool aborted = false;      // Engine::Abort
  bool idle = false;         // no data for the idle limit, or a stall
  bool stalled = false;      // the stall limit, not the idle limit, ended it
  bool slow = false;         // the host stayed below the speed floor (stalled is set too)
  bool anyByte = false;      // a byte of the reply (headers or body) arrived
  int64_t bodyBytes = 0;     // body bytes of the final reply
  std::string error;         // why the transport failed ("" when it did not)
  bool transportOK() const { return code == 0 && !aborted && !idle; }
};

// One HTTP exchange. Fill the request fields and the callbacks, then Submit.
// The callbacks run on the engine thread.
class Exchange {
 public:
  std::string url;  // as given; rewritten when sent
  std::string method = "GET";
  std::vector<Header> headers;
  std::optional<std::string> body;
  std::vector<MimePart> multipart;
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds idle{0};  // 0: no watchdog
  // 0: none. The exchange ends when neither it nor any other exchange with
  // the same host has seen a byte for this long: a hung host, not a busy
  // one (many transfers sharing one slow link each wait their turn).
  std::chrono::milliseconds stall{0};
  // 0: none. Bytes per second: the exchange ends (as a stall, slow set) when
  // its host has sent fewer than floor x floorWindow bytes over the last
  // floorWindow, counted over all the host's exchanges, once this exchange
  // has run that long. Only for transfers with another address waiting.
  int64_t floor = 0;
  std::chrono::milliseconds floorWindow{0};
  bool plain = false;
  bool direct = false;  // never through a proxy
  bool fileTransfer = false;  // identity encoding, large receive buffer
  int maxRedirects = 5;

  // Final headers; return false to stop the exchange.
  std::function<bool(int status, const std::vector<Header>& headers)> onHeaders;
  // Body bytes of the final reply.
  std::function<DataAction(const char* data, size_t n)> onData;
  // Asked while paused: true keeps the exchange paused.
  std::function<bool()> stillPaused;
  std::function<void(const ExchangeResult&)> onDone;

  // ---- engine state ----
  struct State;
  std::unique_ptr<State> st;
  std::atomic<bool> abortFlag{false};
  Exchange();
  ~Exchange();
};

class Engine {
 public:
  static Engine& Instance();
  void Submit(std::shared_ptr<Exchange> x);
  // Ends x at once with aborted set (no effect when it has ended).
  void Abort(const std::shared_ptr<Exchange>& x);
  void Post(std::function<void()> fn);
  void After(std::chrono::milliseconds d, std::function<void()> fn);
  bool OnEngineThread() const;

  // The shared client's proxy, captured when an exchange starts.
  void SetProxy(const std::string& proxy);
  std::shared_ptr<const ClientInfo> Client();

 private:
  Engine();
  struct Impl;
  Impl* impl_;
};

// "scheme://host:port" of an address (the default port filled in), lower
// case; "" when it does not parse.
std::string OriginOf(std::string_view url);
// Headers that carry credentials (Authorization, cookies, tokens, keys):
// they go only to the origin of the address they were set for.
bool IsCredentialHeader(std::string_view name);

// Header lookup, any case.
std::string FindHeader(const std::vector<Header>& hs, std::string_view name);

}  // namespace netx::detail
