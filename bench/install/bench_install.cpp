// Installs and launches as a player has them: the real launcher (-headless,
// default settings: 8 download workers, automatic source) against a
// vanilla-shaped version served by nginx on 127.0.0.1.
//
// 1. Install: the instance is created through POST /api/instances, then its
//    files are fetched by the verify task (POST /api/instances/<id>/verify,
//    every file checked against its SHA-1), in rounds alternating with
//    `curl --parallel --parallel-max 64` fetching the same files without
//    checks. Wall time and CPU seconds (the launcher process; curl with its
//    children) beside each other, and the launcher's peak memory. With
//    --load N, the rounds run again beside N busy processes.
// 2. Warm launch: POST /api/instances/<id>/launch on the installed instance,
//    timed to the moment the Java executable starts (a stand-in that notes
//    the time and waits like a game).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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
  int load = 0;
  bool keep = false;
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

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) o.rounds = std::atoi(argv[++i]);
    else if (a == "--launches" && i + 1 < argc) o.launches = std::atoi(argv[++i]);
    else if (a == "--scale" && i + 1 < argc) o.scale = std::atof(argv[++i]);
    else if (a == "--load" && i + 1 < argc) o.load = std::atoi(argv[++i]);
    else if (a == "--keep") o.keep = true;
    else {
      fmt::print(stderr, "usage: bench_install [--rounds N] [--launches N] [--scale F] [--load N] [--keep]\n");
      return 2;
    }
  }
  for (const char* tool : {"nginx", "curl"})
    if (Tool(tool).empty()) {
      fmt::print(stderr, "{} not found (VELMORA_DEPS_BENCH=1 scripts/deps)\n", tool);
      return 2;
    }

  TempRoot root("install", o.keep);
  fmt::print("generating a version in {} ...\n", root.path().string());
  GameSet set = MakeGameSet(root / "gen", root / "www", o.scale);
  Nginx nginx(root / "nginx", root / "www", 2);
  if (!nginx.ok()) {
    fmt::print(stderr, "nginx did not start\n");
    return 1;
  }
  WriteFile(root / "endpoints.json", set.endpointsJSON(nginx.origin()));

  // What the verify task fetches: everything but the description, which the
  // creation already fetched. curl gets the same list.
  std::vector<ServedFile> fetched;
  size_t bytes = 0;
  for (const auto& f : set.files) {
    if (f.rel.size() > set.id.size() + 5 && f.rel.compare(f.rel.size() - set.id.size() - 5, std::string::npos,
                                                          set.id + ".json") == 0)
      continue;
    fetched.push_back(f);
    bytes += f.size;
  }
  fmt::print("{} files ({} asset objects), {:.1f} MB\n", fetched.size(), set.objects, static_cast<double>(bytes) / 1e6);
  {
    std::ofstream cfgFile(root / "curl.cfg");
    for (const auto& f : fetched)
      cfgFile << "url = \"" << nginx.origin() << "/" << f.rel << "\"\noutput = \"" << (root / "curl" / f.rel).string()
              << "\"\n";
  }
  const std::vector<std::string> curl = {Tool("curl"),  "--parallel",  "--parallel-max", "64",        "-s",
                                         "--create-dirs", "-K", (root / "curl.cfg").string()};

  auto env = SandboxEnv(root / "home");
  env["VELMORA_ENDPOINTS"] = (root / "endpoints.json").string();
  env["VELMORA_BENCH_MARK"] = (root / "java-started").string();
  Launcher l(root / "app", env);
  if (!l.ok()) {
    fmt::print(stderr, "the launcher did not answer\n");
    return 1;
  }
  auto c = l.client();
  post(*c, "/api/accounts/offline", {{"name", "Bench"}});
  json created = waitTask(*c,
                          post(*c, "/api/instances",
                               {{"name", "bench"},
                                {"gameVersion", set.id},
                                {"javaMode", "custom"},
                                {"javaPath", VELMORA_BENCH_FAKE_JAVA}})["task"],
                          std::chrono::milliseconds(20));
  if (!created.value("error", std::string()).empty()) {
    fmt::print(stderr, "creation failed: {}\n", created.dump());
    return 1;
  }
  const std::string id = created["result"]["id"];

  auto installOnce = [&]() -> Round {
    // A fresh install: the game files gone, the launcher's own record too.
    for (const char* d : {"libraries", "assets"}) fs::remove_all(l.mc() / d);
    fs::remove(l.mc() / "versions" / id / (id + ".jar"));
    fs::remove_all(l.mc() / "versions" / id / "natives");
    fs::remove_all(l.data() / "state/verified");
    ProcUse before = l.use();
    auto start = Clock::now();
    // Polled often enough to time it within a percent, rarely enough that
    // the polls do not weigh on the launcher's CPU.
    json t = waitTask(*c, post(*c, "/api/instances/" + id + "/verify")["task"], std::chrono::milliseconds(20));
    ProcUse after = l.use();
    Round r{Seconds(Clock::now() - start), after.cpu - before.cpu, after.sys - before.sys};
    if (!t.value("error", std::string()).empty()) {
      fmt::print(stderr, "install failed: {}\n", t.dump());
      std::exit(1);
    }
    return r;
  };
  auto curlOnce = [&]() -> Round {
    fs::remove_all(root / "curl");
    Timed t = Run(curl);
    if (t.code != 0) {
      fmt::print(stderr, "curl failed ({})\n", t.code);
      std::exit(1);
    }
    return {t.wall, t.cpu, t.sys};
  };
  struct Series {
    std::vector<double> wall, cpu, sys, curlWall, curlCpu, curlSys;
    std::string load;
  };
  auto series = [&](int rounds) {
    Series s;
    s.load = LoadText();
    for (int i = 0; i < rounds; ++i) {
      Round cr = curlOnce();
      Round lr = installOnce();
      s.curlWall.push_back(cr.wall);
      s.curlCpu.push_back(cr.cpu);
      s.curlSys.push_back(cr.sys);
      s.wall.push_back(lr.wall);
      s.cpu.push_back(lr.cpu);
      s.sys.push_back(lr.sys);
      fmt::print("  round {}: launcher {:.3f} s, {:.3f} CPU s ({:.2f} system);  curl {:.3f} s, {:.3f} CPU s "
                 "({:.2f} system)\n",
                 i + 1, lr.wall, lr.cpu, lr.sys, cr.wall, cr.cpu, cr.sys);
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
    Load busy(o.load);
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

  auto report = [&](const Series& s, const std::string& when) {
    double wall = Median(s.wall), cwall = Median(s.curlWall), cpu = Median(s.cpu), ccpu = Median(s.curlCpu);
    fmt::print("install {}: launcher {:.3f} s wall, {:.3f} s CPU ({:.2f} system); curl {:.3f} s wall, {:.3f} s CPU ({:.2f} "
               "system) ({})\n",
               when, wall, cpu, Median(s.sys), cwall, ccpu, Median(s.curlSys), s.load);
    Goal("install wall " + when, wall, "s", "curl", cwall, "ratio <= 1.3", wall <= 1.3 * cwall);
    Goal("install CPU " + when, cpu, "s", "curl", ccpu, "ratio <= 1.2", cpu <= 1.2 * ccpu);
  };
  fmt::print("\n{} files, {:.1f} MB, SHA-1 checked by the launcher\n", fetched.size(), static_cast<double>(bytes) / 1e6);
  report(quiet, "(as the machine was)");
  if (loaded) report(*loaded, fmt::format("(+{} busy processes)", o.load));
  Goal("install peak memory", peakMB, "MB", "-", 0, "< 40 MB", peakMB < 40);
  Goal("warm launch to Java exec", Median(launches), "ms", "-", 0, "< 40 ms", Median(launches) < 40);
  fmt::print("machine: {}\n", LoadText());
  return 0;
}
