// The download source speed probe: five fixed targets, measured in parallel,
// cached for ten minutes, and the pick of the fastest game-file source.
#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "netx/netx.h"
#include "speed/speed.h"
#include "speed/speed_internal.h"
#include "util/log.h"
#include "util/strings.h"

namespace speed {

namespace {

using detail::Clock;

constexpr auto kFresh = std::chrono::seconds(600);

// The cache, its running flag and the pick share one lock, never held while
// probing. Kept alive for the whole process: background probes may still run
// while static objects are torn down.
struct State {
  std::mutex mu;
  std::vector<Result> results;
  Clock::time_point stored{};
  bool running = false;
  std::string pick = "bmclapi";
  std::optional<Clock::time_point> pickedAt;
  std::function<Clock::time_point()> clock;

  Clock::time_point now() const { return clock ? clock() : Clock::now(); }
};

State& state() {
  static State* s = new State;
  return *s;
}

// Under the lock: the results become the cache and the pick is made from them.
void storeLocked(State& s, std::vector<Result> results) {
  s.results = std::move(results);
  s.stored = s.now();
  s.pick = detail::Pick(s.results);
  s.pickedAt = s.stored;
}

// Probes with the running flag already set by the caller, stores and clears it.
std::vector<Result> probeAndStore() {
  std::vector<Result> results;
  try {
    results = Run();
  } catch (const std::exception& e) {
    util::Logf("测速异常: {}", e.what());
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  s.running = false;
  if (!results.empty()) storeLocked(s, results);
  return results;
}

}  // namespace

namespace detail {

void SetClock(std::function<Clock::time_point()> now) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.clock = std::move(now);
}

void Reset() {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.results.clear();
  s.stored = {};
  s.running = false;
  s.pick = "bmclapi";
  s.pickedAt.reset();
}

bool Probing() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.running;
}

void Sort(std::vector<Result>& results) {
  std::stable_sort(results.begin(), results.end(), [](const Result& a, const Result& b) {
    if (a.OK != b.OK) return a.OK;
    if (a.Speed != b.Speed) return a.Speed > b.Speed;
    return a.MS < b.MS;
  });
}

std::string Pick(const std::vector<Result>& results) {
  const Result* best = nullptr;
  for (const auto& r : results) {
    if (r.Kind != "game" || !r.OK) continue;
    if (!best || r.Speed > best->Speed) best = &r;
  }
  if (!best) return "bmclapi";
  if (best->Key == "mojang") return "official";
  if (best->Key == "mcmirror") return "mcmirror";
  return "bmclapi";
}

std::vector<Result> RunTargets(const std::vector<Target>& targets) {
  std::vector<Result> results(targets.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(targets.size());
    for (size_t i = 0; i < targets.size(); ++i)
      threads.emplace_back([&, i] { results[i] = Probe(targets[i]); });
  }
  Sort(results);
  return results;
}

}  // namespace detail

std::vector<Result> Run() { return detail::RunTargets(Targets()); }

std::vector<Result> Snapshot() {
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    if (!s.results.empty() && s.now() - s.stored < kFresh) return s.results;
    if (s.running) return s.results;
    s.running = true;
  }
  return probeAndStore();
}

void Commit(const std::vector<Result>& results) {
  if (results.empty()) return;
  State& s = state();
  std::lock_guard lock(s.mu);
  storeLocked(s, results);
}

std::string BestGameSource() {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.pickedAt && s.now() - *s.pickedAt < kFresh) return s.pick;
  if (!s.running) {
    // The flag is set here, not by the thread, so a second call right after
    // this one cannot start a parallel probe.
    s.running = true;
    std::thread([] { probeAndStore(); }).detach();
  }
  return s.pick;
}

void Warm() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    (void)Snapshot();
  }).detach();
}

// ---------------------------------------------------------------------------
// Targets and one probe

std::vector<Target> Targets() {
  using namespace netx::ep;
  return {
      {"bmclapi", "BMCLAPI 镜像 · 游戏文件", "game", std::string(BMCLAPI) + "/mc/game/version_manifest_v2.json"},
      {"mcmirror", "MC Mirror · 游戏文件", "game", std::string(MCMirror) + "/version_manifest_v2.json"},
      {"mojang", "Mojang 官方 · 游戏文件", "game", std::string(PistonMeta) + "/mc/game/version_manifest_v2.json"},
      {"mcimirror", "MCIM 镜像 · 模组资源", "mod", std::string(MCIMMirror) + "/modrinth/v2/search?query=sodium&limit=1"},
      {"modrinth", "Modrinth 官方 · 模组资源", "mod", std::string(ModrinthAPI) + "/v2/search?query=sodium&limit=1"},
  };
}

namespace {

constexpr auto kDeadline = std::chrono::seconds(9);
constexpr auto kReadWindow = std::chrono::milliseconds(1200);
constexpr size_t kReadCap = 524288;
constexpr long kReadChunk = 32768;
constexpr int kMaxRedirects = 5;

using Steady = std::chrono::steady_clock;

// What one exchange of the probe saw.
struct Exchange {
  long status = 0;
  bool headersDone = false;  // the final reply's headers arrived
  Steady::time_point headersAt{};
  size_t bytes = 0;
  bool full = false;  // the byte cap was reached
  std::string location;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    auto sp = line.find(' ');
    x->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    x->location.clear();
  } else if (line.size() > 9 && util::EqualFold(line.substr(0, 9), "location:")) {
    x->location = util::Trim(line.substr(9));
  } else if (line == "\r\n" || line == "\n") {
    bool interim = x->status >= 100 && x->status < 200;
    bool redirect = x->status >= 300 && x->status < 400 && !x->location.empty();
    if (!interim && !redirect && !x->headersDone) {
      x->headersDone = true;
      x->headersAt = Steady::now();
      if (x->status >= 400) return 0;  // refused: its body is not measured
    }
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  (void)data;
  auto* x = static_cast<Exchange*>(user);
  if (!x->headersDone) return size * n;  // the body of a redirect
  x->bytes += size * n;
  if (x->bytes >= kReadCap) {
    x->full = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * n;
}

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs one exchange until its reply ends, the byte cap is reached, the read
// window after the headers closes or the deadline passes. The transport error
// text, or "" when it ended without one (or was stopped on purpose).
std::string exchange(const std::string& url, Steady::time_point deadline, Exchange& x) {
  CURL* h = curl_easy_init();
  if (!h) return "curl_easy_init failed";
  char errbuf[CURL_ERROR_SIZE] = {0};
  auto info = netx::Client();
  std::string ua(netx::kUserAgent);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, ua.c_str());
  curl_easy_setopt(h, CURLOPT_RANGE, "0-524287");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left)));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReadChunk);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  if (info && !info->proxy.empty()) curl_easy_setopt(h, CURLOPT_PROXY, info->proxy.c_str());

  CURLM* m = curl_multi_init();
  curl_multi_add_handle(m, h);
  CURLcode code = CURLE_OK;
  bool stopped = false;
  for (;;) {
    int running = 0;
    curl_multi_perform(m, &running);
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued))
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
      break;
    }
    auto now = Steady::now();
    if ((x.headersDone && now - x.headersAt >= kReadWindow) || now >= deadline) {
      stopped = x.headersDone;
      if (!stopped) code = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    curl_multi_poll(m, nullptr, 0, 20, nullptr);
  }
  std::string err;
  // A reply whose headers came is judged by its status, not by how it ended.
  if (!stopped && !x.full && !x.headersDone && code != CURLE_OK)
    err = netx::DescribeFailure(code, url, errbuf[0] ? errbuf : curl_easy_strerror(code));
  curl_multi_remove_handle(m, h);
  curl_multi_cleanup(m);
  curl_easy_cleanup(h);
  return err;
}

}  // namespace

Result Probe(const Target& t) {
  Result r{t.Key, t.Name, t.Kind, false, 0, 0, ""};
  // A source without an address (the MC Mirror until its node is named) is
  // never reachable, so it is never the automatic pick.
  if (!netx::IsSet(t.URL)) {
    r.Err = "未设置节点";
    return r;
  }
  initCurl();
  const auto start = Steady::now();
  const auto deadline = start + kDeadline;
  std::string url = netx::Rewrite(t.URL);
  Exchange x;
  for (int hop = 0;; ++hop) {
    x = Exchange{};
    std::string err = exchange(url, deadline, x);
    if (!x.headersDone) {
      if (!err.empty()) {
        r.Err = err;
        return r;
      }
      // A redirect: follow it (rewritten like the first address).
      if (x.status >= 300 && x.status < 400 && !x.location.empty() && hop < kMaxRedirects) {
        std::string next = x.location;
        if (next.find("://") == std::string::npos) {
          // A relative target keeps the scheme and host of the current one.
          auto schemeEnd = url.find("://");
          auto hostEnd = url.find('/', schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
          std::string origin = hostEnd == std::string::npos ? url : url.substr(0, hostEnd);
          next = origin + (next.front() == '/' ? "" : "/") + next;
        }
        url = netx::Rewrite(next);
        continue;
      }
      r.Err = x.status > 0 ? fmt::format("HTTP {}", x.status) : netx::HostOf(url) + " 没有回应";
      return r;
    }
    break;
  }
  if (x.status >= 400) {
    r.Err = fmt::format("HTTP {}", x.status);
    return r;
  }
  r.MS = std::chrono::duration_cast<std::chrono::milliseconds>(x.headersAt - start).count();
  double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
  if (elapsed > 0.02 && x.bytes > 0) {
    r.Speed = static_cast<std::int64_t>(static_cast<double>(x.bytes) / elapsed);
    r.OK = true;
  }
  return r;
}

// ---------------------------------------------------------------------------
// JSON form

namespace {
template <class J>
void writeResult(J& j, const Result& r) {
  j = J::object();
  j["key"] = r.Key;
  j["name"] = r.Name;
  j["kind"] = r.Kind;
  j["ok"] = r.OK;
  j["ms"] = r.MS;
  j["speed"] = r.Speed;
  if (!r.Err.empty()) j["err"] = r.Err;
}
}  // namespace

void to_json(nlohmann::json& j, const Result& r) { writeResult(j, r); }
void to_json(nlohmann::ordered_json& j, const Result& r) { writeResult(j, r); }

}  // namespace speed
