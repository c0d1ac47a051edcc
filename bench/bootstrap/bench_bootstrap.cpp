// Load on the first-screen route: an in-process API server with a realistic
// configuration and instance list, driven by wrk over many connections.
// Prints wrk's figures and a one-line summary; not part of the test suite.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/api.h"
#include "cfg/cfg.h"
#include "util/proc.h"
#include "util/strings.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  int threads = 4;
  int connections = 64;
  int seconds = 10;
  int instances = 40;
  int accounts = 5;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    int v = std::atoi(argv[i + 1]);
    if (k == "--threads") o.threads = v;
    else if (k == "--connections") o.connections = v;
    else if (k == "--duration") o.seconds = v;
    else if (k == "--instances") o.instances = v;
    else if (k == "--accounts") o.accounts = v;
    else {
      std::fprintf(stderr, "usage: bench_bootstrap [--threads N] [--connections N] [--duration S] [--instances N] [--accounts N]\n");
      std::exit(2);
    }
  }
  return o;
}

cfg::Config config(const Options& o) {
  cfg::Config c = cfg::Default();
  for (int i = 0; i < o.accounts; ++i) {
    cfg::Account a;
    a.id = fmt::format("acc{}", i);
    a.kind = i % 2 ? "offline" : "microsoft";
    a.name = fmt::format("Player{}", i);
    a.uuid = fmt::format("{:032x}", i + 1);
    a.accessToken = std::string(600, 'a');
    a.refreshToken = std::string(400, 'r');
    c.accounts.push_back(a);
  }
  for (int major : {8, 17, 21}) {
    cfg::JavaRuntime r;
    r.major = major;
    r.version = fmt::format("{}.0.9", major);
    r.vendor = "Eclipse Adoptium";
    r.arch = "x64";
    r.home = fmt::format("/usr/lib/jvm/temurin-{}", major);
    r.path = r.home + "/bin/java";
    r.source = "system";
    c.java.runtimes.push_back(r);
  }
  return c;
}

nlohmann::ordered_json instances(int n) {
  auto list = nlohmann::ordered_json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back({{"id", fmt::format("inst-{:04d}", i)},
                    {"name", fmt::format("整合包 {}", i)},
                    {"gameVersion", "1.20.1"},
                    {"loader", i % 3 ? "fabric" : "vanilla"},
                    {"loaderVersion", "0.15.11"},
                    {"edition", "java"},
                    {"pinned", i < 3},
                    {"memoryMB", 6144},
                    {"javaMode", "auto"},
                    {"created", "2026-01-01T08:00:00+08:00"},
                    {"lastPlayed", "2026-12-01T20:00:00+08:00"}});
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  auto wrk = util::LookPath("wrk");
  if (!wrk) {
    std::fprintf(stderr, "bench_bootstrap: wrk is not on the PATH (Debian package wrk)\n");
    return 1;
  }
  char tmpl[] = "/tmp/velmora-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  fs::path root = tmpl;
  cfg::OverridePaths((root / ".minecraft").string(), (root / "VELMORA").string());
  if (!cfg::EnsureDirs().ok()) return 1;
  api::SetVersion("1.0.64");

  auto server = api::New(config(o), api::EmbeddedWeb());
  auto list = instances(o.instances);
  server->links.listInstances = [list] { return list; };
  server->links.isRunning = [](const std::string& id) { return id == "inst-0001"; };
  server->links.localVersions = [] { return nlohmann::ordered_json::parse(R"([{"id":"1.20.1"},{"id":"1.21.4"}])"); };
  auto base = server->Start("127.0.0.1:0");
  if (!base) {
    std::fprintf(stderr, "bench_bootstrap: %s\n", base.error().text().c_str());
    return 1;
  }
  std::string url = *base + "/api/bootstrap";
  std::printf("bootstrap benchmark: %d instances, %d accounts, wrk -t%d -c%d -d%ds %s\n", o.instances, o.accounts,
              o.threads, o.connections, o.seconds, url.c_str());
  std::fflush(stdout);

  util::SpawnOptions so;
  so.argv = {*wrk, fmt::format("-t{}", o.threads), fmt::format("-c{}", o.connections), fmt::format("-d{}s", o.seconds),
             "--latency", url};
  auto r = util::Run(so, (o.seconds + 30) * 1000);
  server->Stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!r) {
    std::fprintf(stderr, "bench_bootstrap: %s\n", r.error().text().c_str());
    return 1;
  }
  std::fputs(r->output.c_str(), stdout);
  std::string rps, p99, errors = "0";
  for (auto& line : util::Split(r->output, '\n')) {
    std::string t = util::Trim(line);
    if (util::StartsWith(t, "Requests/sec:")) rps = util::Trim(t.substr(13));
    if (util::StartsWith(t, "99%")) p99 = util::Trim(t.substr(3));
    if (util::StartsWith(t, "Non-2xx or 3xx responses:")) errors = util::Trim(t.substr(26));
  }
  std::printf("summary: %s requests/s, p99 latency %s, non-2xx answers %s\n", rps.c_str(), p99.c_str(), errors.c_str());
  return r->exitCode == 0 ? 0 : 1;
}
