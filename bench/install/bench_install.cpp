// Installs and launches as a player has them: the real launcher (-headless,
// default settings: 8 download workers, automatic source) against a
// vanilla-shaped version served by nginx on 127.0.0.1.
//
// 1. Install: the instance is created through POST /api/instances, then its
//    files are fetched by the verify task (POST /api/instances/<id>/verify,
//    every file checked against its SHA-1), in rounds alternating with
//    `curl --parallel --parallel-max 64` fetching the same files, followed by
//    `sha1sum -c` checking what curl wrote. The launcher and its peers run
//    pinned to the same two cores (nginx on the others), so the ratios say
//    what the work costs, not how many idle cores each side found. Wall time
//    and CPU seconds (the launcher process; curl and sha1sum with their
//    children) beside each other, where the launcher's threads spent the
//    round, and its peak memory; then a fresh launcher installs a set with
//    three times the files for the memory goal. With --load N, the rounds run
//    again beside N busy processes on the same cores.
// 2. Warm launch: POST /api/instances/<id>/launch on the installed instance,
//    timed to the moment the Java executable starts (a stand-in that notes
//    the time and waits like a game).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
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
  int rounds = 3;
  int launches = 7;
  double scale = 1.0;
  double memScale = 3.0;  // the memory round's set, in multiples of the usual one; 0: none
  int load = 0;
  bool keep = false;
  bool pinned = true;
  std::vector<int> cores;  // empty: the two idlest at the start
  std::string also;        // another build of the launcher, installing in the same rounds
};

json post(httplib::Client& c, const std::string& path, const json& body = json::object()) {
  auto r = c.Post(path, body.dump(), "application/json");
  if (!r) {
    fmt::print(stderr, "POST {}: no answer\n", path);
    std::exit(1);
  }
  json j = json::parse(r->body, nullptr, false);
  if (r->status != 200 || (j.is_object() && j.contains("error") && j["error"].is_string() &&
                           !j["error"].get<std::string>().empty())) {
    fmt::print(stderr, "POST {}: {} {}\n", path, r->status, r->body);
    std::exit(1);
  }
  return j;
}

// Polls a task until it has finished; its last status.
json waitTask(httplib::Client& c, const std::string& id, std::chrono::milliseconds step) {
  for (;;) {
    auto r = c.Get("/api/tasks/" + id);
    if (r && r->status == 200) {
      json j = json::parse(r->body, nullptr, false);
      if (j.value("finished", false)) return j;
    }
    std::this_thread::sleep_for(step);
  }
}

struct Round {
  double wall = 0, cpu = 0, sys = 0;
};

// What the launcher's threads did over a round: the seconds each ran and
// waited for a core, the busiest first.
struct ThreadShare {
  std::string name;
  double run = 0, ready = 0;
};
std::vector<ThreadShare> threadDelta(const std::map<int, ThreadTime>& before, const std::map<int, ThreadTime>& after) {
  std::vector<ThreadShare> out;
  for (const auto& [tid, t] : after) {
    auto it = before.find(tid);
    double run = t.run - (it == before.end() ? 0 : it->second.run);
    double ready = t.ready - (it == before.end() ? 0 : it->second.ready);
    if (run > 0.001 || ready > 0.001) out.push_back({t.name, run, ready});
  }
  std::sort(out.begin(), out.end(), [](const ThreadShare& a, const ThreadShare& b) { return a.run > b.run; });
  return out;
}

// Busy processes that load every core they get, until stopped.
class Load {
 public:
  explicit Load(int n) {
    for (int i = 0; i < n; ++i) {
      pid_t p = ::fork();
      if (p == 0) {
        volatile unsigned long x = 0;
        for (;;) x = x + 1;
      }
      pids_.push_back(p);
    }
  }
  ~Load() {
    for (pid_t p : pids_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }
 private:
  std::vector<pid_t> pids_;
};


// One launcher with its instance created on a served set.
struct Side {
  std::unique_ptr<Launcher> l;
  std::unique_ptr<httplib::Client> c;
  std::string id;
};

Side startSide(const fs::path& dir, const fs::path& home, const fs::path& endpoints, const fs::path& mark,
               const std::string& gameVersion, const std::vector<int>& cores) {
  auto env = SandboxEnv(home);
  env["VELMORA_ENDPOINTS"] = endpoints.string();
  env["VELMORA_BENCH_MARK"] = mark.string();
  Side s;
  {
    Pinned pin(cores);
    s.l = std::make_unique<Launcher>(dir, env);
  }
  if (!s.l->ok()) {
    fmt::print(stderr, "the launcher did not answer\n");
    std::exit(1);
  }
  s.c = s.l->client();
  post(*s.c, "/api/accounts/offline", {{"name", "Bench"}});
  json created = waitTask(*s.c,
                          post(*s.c, "/api/instances",
                               {{"name", "bench"},
                                {"gameVersion", gameVersion},
                                {"javaMode", "custom"},
                                {"javaPath", VELMORA_BENCH_FAKE_JAVA}})["task"],
                          std::chrono::milliseconds(20));
  if (!created.value("error", std::string()).empty()) {
    fmt::print(stderr, "creation failed: {}\n", created.dump());
    std::exit(1);
  }
  s.id = created["result"]["id"];
  return s;
}

// A fresh install through the verify task: the game files gone, the
// launcher's own record too.
Round installOnce(Side& s, std::vector<ThreadShare>* threads = nullptr) {
  Launcher& l = *s.l;
  for (const char* d : {"libraries", "assets"}) fs::remove_all(l.mc() / d);
  fs::remove(l.mc() / "versions" / s.id / (s.id + ".jar"));
  fs::remove_all(l.mc() / "versions" / s.id / "natives");
  fs::remove_all(l.data() / "state/verified");
  // The launcher keeps one copy of each client jar for every instance of
  // its version; without this the rounds after the first would take the
  // jar from there while curl fetches it.
  fs::remove_all(l.data() / "cache/client-jars");
  ProcUse before = l.use();
  auto tBefore = ThreadTimes(l.pid());
  auto start = Clock::now();
  // Polled often enough to time it within a percent, rarely enough that
  // the polls do not weigh on the launcher's CPU.
  json t = waitTask(*s.c, post(*s.c, "/api/instances/" + s.id + "/verify")["task"], std::chrono::milliseconds(20));
  ProcUse after = l.use();
  Round r{Seconds(Clock::now() - start), after.cpu - before.cpu, after.sys - before.sys};
  if (threads) *threads = threadDelta(tBefore, ThreadTimes(l.pid()));
  if (!t.value("error", std::string()).empty()) {
    fmt::print(stderr, "install failed: {}\n", t.dump());
    std::exit(1);
  }
  return r;
}

// The files of the set that the verify task fetches: everything but the
// description, which the creation already fetched.
std::vector<ServedFile> fetchedFiles(const GameSet& set, size_t* bytes) {
  std::vector<ServedFile> out;
  *bytes = 0;
  for (const auto& f : set.files) {
    if (f.rel.size() > set.id.size() + 5 &&
        f.rel.compare(f.rel.size() - set.id.size() - 5, std::string::npos, set.id + ".json") == 0)
      continue;
    out.push_back(f);
    *bytes += f.size;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) o.rounds = std::atoi(argv[++i]);
    else if (a == "--launches" && i + 1 < argc) o.launches = std::atoi(argv[++i]);
    else if (a == "--scale" && i + 1 < argc) o.scale = std::atof(argv[++i]);
    else if (a == "--mem-scale" && i + 1 < argc) o.memScale = std::atof(argv[++i]);
    else if (a == "--load" && i + 1 < argc) o.load = std::atoi(argv[++i]);
    else if (a == "--cores" && i + 1 < argc) {
      o.cores = ParseCores(argv[++i]);
      if (o.cores.empty()) {
        fmt::print(stderr, "--cores takes a list such as 2,3\n");
        return 2;
      }
    } else if (a == "--also" && i + 1 < argc) o.also = argv[++i];
    else if (a == "--unpinned") o.pinned = false;
    else if (a == "--keep") o.keep = true;
    else {
      fmt::print(stderr,
                 "usage: bench_install [--rounds N] [--launches N] [--scale F] [--mem-scale F] [--load N] "
                 "[--cores A,B | --unpinned] [--also EXE] [--keep]\n");
      return 2;
    }
  }
  for (const char* tool : {"nginx", "curl", "sha1sum"})
    if (Tool(tool).empty()) {
      fmt::print(stderr, "{} not found (VELMORA_DEPS_BENCH=1 scripts/deps)\n", tool);
      return 2;
    }

  // The two cores of the comparison and the rest for nginx, which stands
  // for the network and should not take the cores it is compared on.
  std::vector<int> cores, rest;
  if (o.pinned) {
    cores = o.cores.empty() ? QuietCores(2) : o.cores;
    for (int c : AllowedCores())
      if (std::find(cores.begin(), cores.end(), c) == cores.end()) rest.push_back(c);
  }
  const std::string pinText = o.pinned ? fmt::format("launcher, curl and sha1sum pinned to cores {}, nginx on {}",
                                                     CoresText(cores), rest.empty() ? "the same" : CoresText(rest))
                                       : "unpinned";

  TempRoot root("install", o.keep);
  fmt::print("generating a version in {} ...\n", root.path().string());
  GameSet set = MakeGameSet(root / "gen", root / "www", o.scale);
  std::optional<Nginx> nginx;
  {
    Pinned pin(rest);
    nginx.emplace(root / "nginx", root / "www", 2);
  }
  if (!nginx->ok()) {
    fmt::print(stderr, "nginx did not start\n");
    return 1;
  }
  WriteFile(root / "endpoints.json", set.endpointsJSON(nginx->origin()));

  size_t bytes = 0;
  std::vector<ServedFile> fetched = fetchedFiles(set, &bytes);
  fmt::print("{} files ({} asset objects), {:.1f} MB; {}\n", fetched.size(), set.objects,
             static_cast<double>(bytes) / 1e6, pinText);
  {
    std::ofstream cfgFile(root / "curl.cfg");
    std::ofstream sums(root / "curl.sha1");
    for (const auto& f : fetched) {
      cfgFile << "url = \"" << nginx->origin() << "/" << f.rel << "\"\noutput = \"" << (root / "curl" / f.rel).string()
              << "\"\n";
      sums << f.sha1 << "  " << (root / "curl" / f.rel).string() << "\n";
    }
  }
  const std::vector<std::string> curl = {Tool("curl"),  "--parallel",  "--parallel-max", "64",        "-s",
                                         "--create-dirs", "-K", (root / "curl.cfg").string()};
  const std::vector<std::string> sha1sum = {Tool("sha1sum"), "--quiet", "--strict", "-c", (root / "curl.sha1").string()};

  Side side = startSide(root / "app", root / "home", root / "endpoints.json", root / "java-started", set.id, cores);
  Launcher& l = *side.l;
  httplib::Client* c = side.c.get();
  const std::string id = side.id;
  // Another build beside this one (an earlier commit, say), on its own folder.
  std::optional<Side> also;
  if (!o.also.empty()) {
    fs::create_directories(root / "app-also");
    fs::copy_file(o.also, root / "app-also" / "velmora-launcher");
    also = startSide(root / "app-also", root / "home-also", root / "endpoints.json", root / "java-started-also",
                     set.id, cores);
  }

  struct PeerRound {
    Round curl, sum;
  };
  auto curlOnce = [&]() -> PeerRound {
    fs::remove_all(root / "curl");
    Pinned pin(cores);
    Timed t = Run(curl);
    if (t.code != 0) {
      fmt::print(stderr, "curl failed ({})\n", t.code);
      std::exit(1);
    }
    Timed h = Run(sha1sum);
    if (h.code != 0) {
      fmt::print(stderr, "sha1sum found files that curl did not fetch right ({})\n", h.code);
      std::exit(1);
    }
    return {{t.wall, t.cpu, t.sys}, {h.wall, h.cpu, h.sys}};
  };
  struct Series {
    std::vector<double> wall, cpu, sys, curlWall, curlCpu, curlSys, sumWall, sumCpu, bothWall, bothCpu, alsoWall,
        alsoCpu;
    std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> threads;  // name: run, ready
    std::string load;
  };
  auto series = [&](int rounds) {
    Series s;
    s.load = LoadText();
    for (int i = 0; i < rounds; ++i) {
      PeerRound pr = curlOnce();
      std::vector<ThreadShare> th;
      // The two builds take turns at going first.
      std::optional<Round> ar;
      if (also && i % 2 == 1) ar = installOnce(*also);
      Round lr = installOnce(side, &th);
      if (also && i % 2 == 0) ar = installOnce(*also);
      if (ar) {
        s.alsoWall.push_back(ar->wall);
        s.alsoCpu.push_back(ar->cpu);
      }
      s.curlWall.push_back(pr.curl.wall);
      s.curlCpu.push_back(pr.curl.cpu);
      s.curlSys.push_back(pr.curl.sys);
      s.sumWall.push_back(pr.sum.wall);
      s.sumCpu.push_back(pr.sum.cpu);
      s.bothWall.push_back(pr.curl.wall + pr.sum.wall);
      s.bothCpu.push_back(pr.curl.cpu + pr.sum.cpu);
      s.wall.push_back(lr.wall);
      s.cpu.push_back(lr.cpu);
      s.sys.push_back(lr.sys);
      // Threads of one name summed (the pools' workers are alike).
      std::map<std::string, std::pair<double, double>> byName;
      for (const auto& t : th) {
        byName[t.name].first += t.run;
        byName[t.name].second += t.ready;
      }
      for (const auto& [name, rr] : byName) {
        s.threads[name].first.push_back(rr.first / lr.wall);
        s.threads[name].second.push_back(rr.second / lr.wall);
      }
      fmt::print("  round {}: launcher {:.3f} s, {:.3f} CPU s ({:.2f} system);  curl {:.3f} s, {:.3f} CPU s "
                 "({:.2f} system);  sha1sum {:.3f} s, {:.3f} CPU s\n",
                 i + 1, lr.wall, lr.cpu, lr.sys, pr.curl.wall, pr.curl.cpu, pr.curl.sys, pr.sum.wall, pr.sum.cpu);
      if (ar) fmt::print("           the other build {:.3f} s, {:.3f} CPU s ({:.2f} system)\n", ar->wall, ar->cpu, ar->sys);
    }
    s.load += " .. " + LoadText();
    return s;
  };

  (void)curlOnce();  // warms the page cache of the served tree
  fmt::print("install rounds (machine: {})\n", LoadText());
  Series quiet = series(o.rounds);
  double peakMB = static_cast<double>(l.use().peakKB) / 1024.0;
  std::optional<Series> loaded;
  if (o.load > 0) {
    std::optional<Load> busy;
    {
      Pinned pin(cores);
      busy.emplace(o.load);
    }
    fmt::print("install rounds beside {} busy processes\n", o.load);
    loaded = series(o.rounds);
  }

  // ---- warm launches ----
  std::vector<double> launches;
  const fs::path mark = root / "java-started";
  fmt::print("warm launches (machine: {})\n", LoadText());
  for (int i = 0; i < o.launches; ++i) {
    fs::remove(mark);
    auto sent = Clock::now();
    json task = post(*c, "/api/instances/" + id + "/launch");
    long long startedNs = 0;
    while (Clock::now() - sent < std::chrono::seconds(20)) {
      std::string text = ReadFile(mark);
      if (!text.empty() && text.back() == '\n') {
        startedNs = std::atoll(text.c_str());
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!startedNs) {
      fmt::print(stderr, "the game did not start\n");
      return 1;
    }
    double ms = (static_cast<double>(startedNs) -
                 static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(sent.time_since_epoch()).count())) /
                1e6;
    launches.push_back(ms);
    fmt::print("  launch {}: {:.1f} ms to the Java exec\n", i + 1, ms);
    (void)waitTask(*c, task["task"], std::chrono::milliseconds(20));
    post(*c, "/api/instances/" + id + "/stop");
    for (int k = 0; k < 500; ++k) {
      auto r = c->Get("/api/running");
      if (r && json::parse(r->body, nullptr, false)["running"].empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // ---- memory at a larger set: a fresh launcher, its creation and one install ----
  struct MemRound {
    size_t files = 0;
    double bytesMB = 0, wall = 0, peakMB = 0;
  };
  std::optional<MemRound> mem;
  if (o.memScale > 0) {
    side.l->stop();
    if (also) also->l->stop();  // its memory is not the one measured, and its cores are wanted
    fmt::print("memory round: generating a set at {} times the files ...\n", o.memScale);
    GameSet big = MakeGameSet(root / "gen-big", root / "www-big", o.memScale * o.scale);
    std::optional<Nginx> bigNginx;
    {
      Pinned pin(rest);
      bigNginx.emplace(root / "nginx-big", root / "www-big", 2);
    }
    if (!bigNginx->ok()) {
      fmt::print(stderr, "nginx did not start\n");
      return 1;
    }
    WriteFile(root / "endpoints-big.json", big.endpointsJSON(bigNginx->origin()));
    size_t bigBytes = 0;
    auto bigFiles = fetchedFiles(big, &bigBytes);
    Side b = startSide(root / "app-big", root / "home-big", root / "endpoints-big.json", root / "java-started-big",
                       big.id, cores);
    Round r = installOnce(b);
    mem = MemRound{bigFiles.size(), static_cast<double>(bigBytes) / 1e6, r.wall,
                   static_cast<double>(b.l->use().peakKB) / 1024.0};
    fmt::print("  {} files, {:.1f} MB: install {:.3f} s, {:.3f} CPU s; peak memory over the creation and the "
               "install {:.1f} MB\n",
               mem->files, mem->bytesMB, r.wall, r.cpu, mem->peakMB);
    b.l->stop();
  }

  auto report = [&](const Series& s, const std::string& when) {
    double wall = Median(s.wall), cwall = Median(s.curlWall), cpu = Median(s.cpu), ccpu = Median(s.curlCpu);
    double bwall = Median(s.bothWall), bcpu = Median(s.bothCpu);
    fmt::print("install {} ({}):\n  launcher {:.3f} s wall, {:.3f} s CPU ({:.2f} system)\n  curl {:.3f} s wall, "
               "{:.3f} s CPU ({:.2f} system)\n  curl + sha1sum {:.3f} s wall, {:.3f} s CPU (sha1sum alone {:.3f} s, "
               "{:.3f} s CPU)\n",
               when, s.load, wall, cpu, Median(s.sys), cwall, ccpu, Median(s.curlSys), bwall, bcpu, Median(s.sumWall),
               Median(s.sumCpu));
    if (!s.alsoWall.empty())
      fmt::print("  the other build {:.3f} s wall, {:.3f} s CPU (this one / the other: {:.2f} wall, {:.2f} CPU)\n",
                 Median(s.alsoWall), Median(s.alsoCpu), wall / Median(s.alsoWall), cpu / Median(s.alsoCpu));
    fmt::print("  the launcher's threads, share of the install's wall time (median): running / waiting for a core\n");
    std::vector<std::pair<double, std::string>> order;
    for (const auto& [name, rr] : s.threads) order.push_back({Median(rr.first), name});
    std::sort(order.rbegin(), order.rend());
    for (const auto& [run, name] : order) {
      if (run < 0.005) continue;
      fmt::print("    {:<16} {:5.1f} % / {:5.1f} %\n", name, 100 * run, 100 * Median(s.threads.at(name).second));
    }
    Goal("install wall " + when, wall, "s", "curl+sha1sum", bwall, "ratio <= 1.0", wall <= bwall);
    Goal("install wall " + when, wall, "s", "curl", cwall, "ratio <= 1.3", wall <= 1.3 * cwall);
    Goal("install CPU " + when, cpu, "s", "curl+sha1sum", bcpu, "ratio <= 1.0", cpu <= bcpu);
  };
  fmt::print("\n{} files, {:.1f} MB, SHA-1 checked by the launcher and by sha1sum; {}\n", fetched.size(),
             static_cast<double>(bytes) / 1e6, pinText);
  report(quiet, o.pinned ? "(2 pinned cores)" : "(as the machine was)");
  if (loaded) report(*loaded, fmt::format("(+{} busy processes)", o.load));
  Goal("install peak memory", peakMB, "MB", "-", 0, "< 40 MB", peakMB < 40);
  if (mem)
    Goal(fmt::format("install peak memory, {} files", mem->files), mem->peakMB, "MB", "-", 0, "< 40 MB",
         mem->peakMB < 40);
  if (!launches.empty())
    Goal("warm launch to Java exec", Median(launches), "ms", "-", 0, "< 40 ms", Median(launches) < 40);
  fmt::print("machine: {}\n", LoadText());
  return 0;
}
