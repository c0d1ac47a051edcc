// The first screen under load: the real launcher (-headless, default
// settings) over instance records and version folders laid out on disk,
// GET /api/bootstrap driven by wrk over many kept-alive connections, and
// nginx serving the same reply body with the same wrk as the peer. The
// launcher's CPU per request is measured over the wrk run at 0 instances and
// at the full count, to show that it stays flat.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/bench.h"

using namespace bench;
using json = nlohmann::json;

namespace {

struct Options {
  int threads = 4;
  int connections = 50;
  int seconds = 10;
  int instances = 100;
  int versions = 100;
  bool keep = false;
  // The launcher and nginx each run on these (the idlest two at the start
  // unless named), wrk on the others: the p99s compare the two servers on
  // the same cores, not how many idle cores each found.
  std::vector<int> cores, others;
};

// wrk's figures of one run.
struct WrkRun {
  double rps = 0;
  double p50 = 0, p99 = 0;  // ms
  long requests = 0;
  long errors = 0;
  std::string output;
};

double toMillis(const std::string& v) {
  double x = std::atof(v.c_str());
  if (v.find("us") != std::string::npos) return x / 1000;
  if (v.find("ms") != std::string::npos) return x;
  if (v.find('s') != std::string::npos) return x * 1000;
  return x;
}

WrkRun wrk(const Options& o, const std::string& url, const fs::path& out) {
  WrkRun r;
  Pinned pin(o.others);
  std::string cmd = fmt::format("{} -t{} -c{} -d{}s --latency {} > {} 2>&1", Tool("wrk"), o.threads, o.connections,
                                o.seconds, url, out.string());
  if (std::system(cmd.c_str()) != 0) return r;
  r.output = ReadFile(out);
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "50%") r.p50 = toMillis(second);
    if (first == "99%") r.p99 = toMillis(second);
    if (first == "Requests/sec:") r.rps = std::atof(second.c_str());
    if (line.find("requests in") != std::string::npos) r.requests = std::atol(first.c_str());
    if (first == "Non-2xx") r.errors = std::atol(line.substr(line.rfind(' ') + 1).c_str());
  }
  return r;
}

// A configuration as a player's: default settings, a few accounts and the
// Java runtimes found on an earlier start.
json config() {
  json c = json::object();
  c["accounts"] = json::array();
  for (int i = 0; i < 4; ++i)
    c["accounts"].push_back({{"id", fmt::format("acc{}", i)},
                             {"kind", i % 2 ? "offline" : "microsoft"},
                             {"name", fmt::format("Player{}", i)},
                             {"uuid", fmt::format("{:032x}", i + 1)},
                             {"accessToken", std::string(600, 'a')},
                             {"refreshToken", std::string(400, 'r')}});
  c["currentAccount"] = "acc0";
  json rts = json::array();
  for (int major : {8, 17, 21})
    rts.push_back({{"path", fmt::format("/usr/lib/jvm/temurin-{}/bin/java", major)},
                   {"version", fmt::format("{}.0.9", major)},
                   {"major", major},
                   {"vendor", "Eclipse Adoptium"},
                   {"arch", "x64"},
                   {"home", fmt::format("/usr/lib/jvm/temurin-{}", major)},
                   {"source", "system"}});
  c["java"] = {{"runtimes", rts}};
  return c;
}

// Instance records and version folders as the launcher leaves them: each
// instance's folder holds its own standalone description (the launcher
// flattens inheritance and prunes the parent folder), and the other version
// folders hold local versions with their jars, all from real descriptions.
void layOut(const fs::path& app, const Options& o) {
  const fs::path src = fs::path(VELMORA_BENCH_SOURCE) / "tests/data/mc/versions";
  std::vector<std::string> realOnes = {"1.19.2", "1.13.2", "1.12.2", "1.7.10", "26.2"};
  std::vector<std::string> texts;
  for (const auto& id : realOnes) texts.push_back(ReadFile(src / (id + ".json")));
  const fs::path versions = app / ".minecraft/versions";
  for (int i = 0; i < o.versions; ++i) {
    std::string id = fmt::format("1.{}.{}", 30 + i / 10, i % 10);
    json d = json::parse(texts[static_cast<size_t>(i) % texts.size()]);
    d["id"] = id;
    WriteFile(versions / id / (id + ".json"), d.dump(2));
    WriteFile(versions / id / (id + ".jar"), "PK\x05\x06" + std::string(18, '\0'));
  }
  for (int i = 0; i < o.instances; ++i) {
    std::string id = fmt::format("整合包-{:03d}", i);
    const std::string& parent = realOnes[static_cast<size_t>(i) % realOnes.size()];
    json d = json::parse(texts[static_cast<size_t>(i) % texts.size()]);
    d["id"] = id;
    WriteFile(versions / id / (id + ".json"), d.dump(2));
    WriteFile(versions / id / (id + ".jar"), "PK\x05\x06" + std::string(18, '\0'));
    WriteFile(versions / id / "options.txt", "lang:zh_cn\n");
    json rec = {{"id", id},
                {"name", fmt::format("整合包 {}", i)},
                {"gameVersion", parent},
                {"loader", i % 3 ? "fabric" : "vanilla"},
                {"loaderVersion", i % 3 ? "0.16.10" : ""},
                {"edition", ""},
                {"bedrockFamily", ""},
                {"icon", "grass"},
                {"pinned", i == 0},
                {"javaMode", "auto"},
                {"javaPath", ""},
                {"memoryMB", 6144},
                {"jvmArgs", ""},
                {"width", 0},
                {"height", 0},
                {"extraArgs", ""},
                {"accountID", ""},
                {"created", "2026-01-01T08:00:00+08:00"},
                {"lastPlayed", fmt::format("2026-12-{:02d}T20:00:00+08:00", 1 + i % 28)},
                {"playSeconds", 0},
                {"totalSize", 0}};
    WriteFile(app / "VELMORA/instances" / (id + ".json"), rec.dump(2));
  }
  WriteFile(app / "VELMORA/config.json", config().dump(2));
}

struct Measured {
  WrkRun run;
  double cpuPerRequest = 0;  // ms
  double firstCPU = 0;       // ms, the first call after the start
  double firstWall = 0;      // ms
  double coldCPU = 0;        // ms, the first call ever on this folder
  double deeperCPU = 0;      // ms, the call a second later: the folder watch's first deeper look
  size_t bodyBytes = 0;
  std::string body;
};

Measured measure(const Options& o, const fs::path& app, const std::map<std::string, std::string>& env,
                 const fs::path& out, bool withWrk) {
  Measured m;
  // A folder the launcher has never seen: every description is read once.
  // Then the start a player makes every day, which the goal is about.
  auto firstCall = [](const Launcher& l, httplib::Client& c, double& cpu, double& wall) {
    auto before = ThreadTimes(l.pid());
    double tick0 = l.use().cpu;
    auto t0 = Clock::now();
    auto r = c.Get("/api/bootstrap");
    wall = Millis(Clock::now() - t0);
    // Each thread's own count from before the call (a thread started since
    // counts whole). What a thread that ended during the call ran since is
    // only in the process's ticks, which come in 10 ms steps: they stand in
    // only then, when they are the larger.
    auto after = ThreadTimes(l.pid());
    double ran = 0;
    bool ended = false;
    for (const auto& [tid, t] : after) {
      auto was = before.find(tid);
      ran += was == before.end() ? t.run : std::max(0.0, t.run - was->second.run);
    }
    for (const auto& [tid, t] : before) ended = ended || !after.count(tid);
    cpu = (ended ? std::max(ran, l.use().cpu - tick0) : ran) * 1000;
    return r;
  };
  {
    Pinned pin(o.cores);
    Launcher cold(app, env);
    if (!cold.ok()) {
      fmt::print(stderr, "the launcher did not answer\n");
      std::exit(1);
    }
    cold.settle();
    double wall = 0;
    auto r = firstCall(cold, *cold.client(), m.coldCPU, wall);
    if (!r || r->status != 200) {
      fmt::print(stderr, "bootstrap failed\n");
      std::exit(1);
    }
    cold.stop();
  }
  std::optional<Pinned> pin(std::in_place, o.cores);
  Launcher l(app, env);
  pin.reset();
  if (!l.ok()) {
    fmt::print(stderr, "the launcher did not answer\n");
    std::exit(1);
  }
  // Past the start-up work (the folders' tidying, the source probe).
  l.settle();
  auto c = l.client();
  auto first = firstCall(l, *c, m.firstCPU, m.firstWall);
  if (!first || first->status != 200) {
    fmt::print(stderr, "bootstrap failed\n");
    std::exit(1);
  }
  m.body = first->body;
  m.bodyBytes = first->body.size();
  // The first call leaves the folder watch's stat of every record and
  // version folder to its first deeper look, a second later: shown, so that
  // no cost moved out of the first call goes unseen.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  double deeperWall = 0;
  auto again = firstCall(l, *c, m.deeperCPU, deeperWall);
  if (!again || again->status != 200 || again->body != m.body) {
    fmt::print(stderr, "bootstrap changed without a change\n");
    std::exit(1);
  }
  if (!withWrk) return m;
  double before = l.use().cpu;
  m.run = wrk(o, l.base() + "/api/bootstrap", out);
  double cpu = l.use().cpu - before;
  m.cpuPerRequest = m.run.requests > 0 ? cpu * 1000 / static_cast<double>(m.run.requests) : 0;
  return m;
}

void printRun(const std::string& who, const WrkRun& r, double cpuPerRequest) {
  fmt::print("{:<28} {:>8.0f} req/s  p50 {:.2f} ms  p99 {:.2f} ms", who, r.rps, r.p50, r.p99);
  if (cpuPerRequest > 0) fmt::print("  CPU {:.3f} ms/request", cpuPerRequest);
  fmt::print("  errors {}\n", r.errors);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<int> counts = {10, 100, 1000};
  for (int i = 1; i < argc; i++) {
    std::string k = argv[i];
    auto next = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (k == "--threads") o.threads = next();
    else if (k == "--connections") o.connections = next();
    else if (k == "--duration") o.seconds = next();
    else if (k == "--counts" && i + 1 < argc) {
      counts.clear();
      std::stringstream list(argv[++i]);
      for (std::string n; std::getline(list, n, ',');) counts.push_back(std::atoi(n.c_str()));
    } else if (k == "--keep") o.keep = true;
    else if (k == "--cores" && i + 1 < argc) o.cores = ParseCores(argv[++i]);
    else {
      std::fprintf(stderr,
                   "usage: bench_bootstrap [--threads N] [--connections N] [--duration S] [--counts 10,100,1000] "
                   "[--cores A,B] [--keep]\n");
      return 2;
    }
  }
  if (Tool("wrk").empty() || Tool("nginx").empty()) {
    std::fprintf(stderr, "bench_bootstrap: needs wrk and nginx (VELMORA_DEPS_BENCH=1 scripts/deps)\n");
    return 2;
  }
  if (o.cores.empty()) o.cores = QuietCores(2);
  for (int c : AllowedCores())
    if (std::find(o.cores.begin(), o.cores.end(), c) == o.cores.end()) o.others.push_back(c);
  TempRoot root("bootstrap", o.keep);
  WriteFile(root / "www/index.html", "");
  std::optional<Pinned> pin(std::in_place, o.cores);
  Nginx nginx(root / "nginx", root / "www", 2);
  pin.reset();
  if (!nginx.ok()) return 1;
  WriteFile(root / "endpoints.json", GameSet{}.endpointsJSON(nginx.origin()));
  auto env = SandboxEnv(root / "home");
  env["VELMORA_ENDPOINTS"] = (root / "endpoints.json").string();
  fmt::print("machine: {}\n", LoadText());
  fmt::print("wrk -t{} -c{} -d{}s on /api/bootstrap; the launcher and nginx on cores {}, wrk on {}\n", o.threads,
             o.connections, o.seconds, CoresText(o.cores), CoresText(o.others));

  // The same launcher with nothing in it, then with N instances and N local
  // versions for each count.
  Options none = o;
  none.instances = 0;
  none.versions = 0;
  layOut(root / "empty", none);
  Measured empty = measure(o, root / "empty", env, root / "wrk-empty.txt", true);
  printRun("launcher, 0 instances", empty.run, empty.cpuPerRequest);
  bool clean = empty.run.errors == 0 && empty.run.requests > 0;

  std::map<int, Measured> at;
  for (int n : counts) {
    Options full = o;
    full.instances = n;
    full.versions = n;
    fs::path app = root / fmt::format("full-{}", n);
    layOut(app, full);
    // Latency under load where a player's library is of that size; the first
    // call alone for the smallest, whose only use is the growth of its cost.
    bool withWrk = n >= 100;
    Measured m = measure(o, app, env, root / fmt::format("wrk-{}.txt", n), withWrk);
    auto reply = json::parse(m.body);
    fmt::print("{} instances and {} local versions: first call after a restart {:.1f} ms CPU, {:.1f} ms wall "
               "(on a folder never seen {:.1f} ms CPU; the call after the folder watch's first deeper look "
               "{:.1f} ms CPU), body {} bytes\n",
               reply["instances"].size(), reply["localVersions"].size(), m.firstCPU, m.firstWall, m.coldCPU,
               m.deeperCPU, m.bodyBytes);
    if (withWrk) {
      printRun(fmt::format("launcher, {} instances", n), m.run, m.cpuPerRequest);
      // The peer: the very body as a file.
      std::string file = fmt::format("bootstrap-{}.json", n);
      WriteFile(root / "www" / file, m.body);
      WrkRun peer = wrk(o, nginx.origin() + "/" + file, root / fmt::format("wrk-nginx-{}.txt", n));
      printRun(fmt::format("nginx, same body ({})", n), peer, 0);
      bool ok = clean && m.run.errors == 0 && m.run.requests > 0 && peer.p99 > 0;
      Goal(fmt::format("first screen p99, {} instances", n), m.run.p99, "ms", "nginx", peer.p99, "<= 2 x nginx",
           ok && m.run.p99 <= 2 * peer.p99);
      if (n == 100) {
        // Flat: the CPU a request costs grows with the bytes it sends, not
        // with the records behind them.
        double growth = empty.cpuPerRequest > 0 ? m.cpuPerRequest / empty.cpuPerRequest : 0;
        Goal("CPU per request, 100 vs 0 instances", m.cpuPerRequest, "ms", "0 instances", empty.cpuPerRequest,
             "flat (ratio < 3)", ok && growth < 3);
      }
    }
    at[n] = std::move(m);
  }
  if (at.count(1000)) {
    Goal("first call CPU after a restart, 1000 instances + 1000 versions", at[1000].firstCPU, "ms", "wall", at[1000].firstWall,
         "< 100 ms", at[1000].firstCPU < 100);
  }
  if (at.count(100) && at.count(1000) && at[100].firstCPU > 0) {
    // Linear: ten times the library costs about ten times the first call.
    double ratio = at[1000].firstCPU / at[100].firstCPU;
    Goal("first call CPU growth, 1000 vs 100", at[1000].firstCPU, "ms", "100 instances", at[100].firstCPU,
         "linear (ratio <= 15)", ratio <= 15);
  }
  fmt::print("machine: {}\n", LoadText());
  return 0;
}
