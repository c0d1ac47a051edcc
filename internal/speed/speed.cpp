// The download source speed probe: five fixed targets, measured in parallel,
// cached for ten minutes, and the pick of the fastest game-file source.
#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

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

using Steady = std::chrono::steady_clock;

}  // namespace

Result Probe(const Target& t) {
  Result r{t.Key, t.Name, t.Kind, false, 0, 0, ""};
  // A source without an address (the MC Mirror until its node is named) is
  // never reachable, so it is never the automatic pick.
  if (!netx::IsSet(t.URL)) {
    r.Err = "未设置节点";
    return r;
  }
  // Through the shared client like every other request: the proxy setting,
  // the rewrite table and the redirects are the ones the downloads get.
  netx::Request req;
  req.url = t.URL;
  req.headers.push_back({"Range", fmt::format("bytes=0-{}", kReadCap - 1)});
  req.timeout = kDeadline;
  bool headersDone = false;
  int status = 0;
  Steady::time_point headersAt{};
  size_t bytes = 0;
  netx::StreamHandlers h;
  h.window = kReadWindow;
  h.onHeaders = [&](int st, const std::vector<netx::Header>&) {
    headersDone = true;
    status = st;
    headersAt = Steady::now();
    return st < 400;  // refused: its body is not measured
  };
  h.onData = [&](const char*, size_t n) {
    bytes += n;
    return bytes < kReadCap;
  };
  const auto start = Steady::now();
  auto got = netx::Stream(req, h);
  // A reply whose headers came is judged by its status, not by how it ended.
  if (!headersDone) {
    r.Err = got ? netx::HostOf(netx::Rewrite(t.URL)) + " 没有回应" : got.error().text();
    return r;
  }
  if (status >= 400) {
    r.Err = fmt::format("HTTP {}", status);
    return r;
  }
  r.MS = std::chrono::duration_cast<std::chrono::milliseconds>(headersAt - start).count();
  r.Bytes = static_cast<std::int64_t>(bytes);
  double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
  if (elapsed > 0.02 && bytes > 0) {
    r.Speed = static_cast<std::int64_t>(static_cast<double>(bytes) / elapsed);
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
