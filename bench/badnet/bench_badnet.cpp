// Misbehaving mirrors, as a player meets them: the real launcher (-headless,
// default settings) creates an instance and fetches its files from a
// vanilla-shaped version served by nginx on 127.0.0.1, while the BMCLAPI
// addresses point at a host that is broken in one way. curl and aria2c fetch
// the same files from the same servers beside it.
//
// 1. Hung mirror: BMCLAPI takes connections and never answers; source
//    "auto". Time to the created instance (goal <= 10 s).
// 2. Refusing mirror: BMCLAPI refuses every connection; source "bmclapi",
//    so every one of about 500 files asks it first. Time of the file fetch
//    against the same launcher setup with a healthy mirror (goal <= 2 x).
// 3. Dripping mirror: BMCLAPI's asset objects come at one byte a second;
//    source "bmclapi". Time of the file fetch (goal <= 15 s).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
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

json post(httplib::Client& c, const std::string& path, const json& body = json::object()) {
  auto r = c.Post(path, body.dump(), "application/json");
  if (!r) {
    fmt::print(stderr, "POST {}: no answer\n", path);
    std::exit(1);
  }
  return json::parse(r->body, nullptr, false);
}

json waitTask(httplib::Client& c, const std::string& id) {
  for (;;) {
    auto r = c.Get("/api/tasks/" + id);
    if (r && r->status == 200) {
      json j = json::parse(r->body, nullptr, false);
      if (j.value("finished", false)) return j;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A host that takes connections and never says a word.
class Hung {
 public:
  Hung() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 512);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard lk(mu_);
        held_.push_back(c);
      }
    });
  }
  ~Hung() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<int> held_;
};

// A mirror that serves the tree's files at one byte a second.
class Drip {
 public:
  explicit Drip(fs::path www) : www_(std::move(www)) {
    srv_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::string data = ReadFile(www_ / req.path.substr(1));
      if (data.empty()) {
        res.status = 404;
        return;
      }
      auto shared = std::make_shared<std::string>(std::move(data));
      res.set_content_provider(shared->size(), "application/octet-stream",
                               [this, shared](size_t off, size_t, httplib::DataSink& sink) {
                                 if (stop_) return false;
                                 sink.write(shared->data() + off, 1);
                                 std::this_thread::sleep_for(std::chrono::seconds(1));
                                 return !stop_;
                               });
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Drip() {
    stop_ = true;
    srv_.stop();
    thread_.join();
  }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  fs::path www_;
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// The game hosts on nginx, the BMCLAPI ones on `mirror` (its own tree
// layout: maven, assets and the rest under one origin).
std::string endpoints(const std::string& origin, const std::string& mirror, bool mirrorIsTree) {
  json j{{"https://piston-meta.mojang.com", origin + "/meta"},
         {"https://launchermeta.mojang.com", origin + "/meta"},
         {"https://piston-data.mojang.com", origin + "/data"},
         {"https://libraries.minecraft.net", origin + "/lib"},
         {"https://resources.download.minecraft.net", origin + "/res"},
         {"https://bmclapi2.bangbang93.com/maven", mirror + (mirrorIsTree ? "/lib" : "")},
         {"https://bmclapi2.bangbang93.com/assets", mirror + (mirrorIsTree ? "/res" : "")},
         {"https://bmclapi2.bangbang93.com", mirror + (mirrorIsTree ? "/meta" : "")}};
  return j.dump(2);
}

struct Setup {
  std::unique_ptr<Launcher> launcher;
  std::unique_ptr<httplib::Client> client;
  std::string id;
  double createSeconds = 0;
  std::string error;
};

// A launcher with its own folders and endpoints, its source set, and one
// instance created (timed).
Setup start(const fs::path& dir, const std::string& endpointsText, const std::string& source, const GameSet& set) {
  Setup s;
  fs::create_directories(dir);
  WriteFile(dir / "endpoints.json", endpointsText);
  auto env = SandboxEnv(dir / "home");
  env["VELMORA_ENDPOINTS"] = (dir / "endpoints.json").string();
  s.launcher = std::make_unique<Launcher>(dir / "app", env);
  if (!s.launcher->ok()) {
    s.error = "the launcher did not answer";
    return s;
  }
  s.client = s.launcher->client();
  s.client->set_read_timeout(300, 0);
  post(*s.client, "/api/settings", {{"network", {{"source", source}}}});
  auto t0 = Clock::now();
  json created = waitTask(*s.client, post(*s.client, "/api/instances", {{"name", "bench"}, {"gameVersion", set.id}})["task"]);
  s.createSeconds = Seconds(Clock::now() - t0);
  if (!created.value("error", std::string()).empty()) {
    s.error = "creation failed: " + created.dump();
    return s;
  }
  s.id = created["result"]["id"];
  return s;
}

// The verify task on a game folder emptied of its files; seconds, or -1.
double fetchFiles(Setup& s) {
  auto& l = *s.launcher;
  for (const char* d : {"libraries", "assets"}) fs::remove_all(l.mc() / d);
  fs::remove(l.mc() / "versions" / s.id / (s.id + ".jar"));
  fs::remove_all(l.data() / "state/verified");
  auto t0 = Clock::now();
  json t = waitTask(*s.client, post(*s.client, "/api/instances/" + s.id + "/verify")["task"]);
  double secs = Seconds(Clock::now() - t0);
  if (!t.value("error", std::string()).empty()) {
    fmt::print(stderr, "verify failed: {}\n", t.dump());
    return -1;
  }
  return secs;
}

// aria2c over the file list, each file with its mirror address first.
double aria2(const fs::path& root, const std::vector<ServedFile>& files, const std::string& mirror,
             const std::string& origin, const std::vector<std::string>& extra) {
  std::string aria = Tool("aria2c");
  if (aria.empty()) return -1;
  fs::remove_all(root / "aria");
  {
    std::ofstream list(root / "aria.txt");
    for (const auto& f : files) {
      std::string rel = f.rel;
      list << mirror << "/" << rel << "\t" << origin << "/" << rel << "\n  out=" << rel << "\n";
    }
  }
  std::vector<std::string> argv = {aria, "-q", "-j", "8", "-d", (root / "aria").string(), "-i",
                                   (root / "aria.txt").string(), "--allow-overwrite=true", "--auto-file-renaming=false"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  Timed t = Run(argv);
  return t.code == 0 ? t.wall : -t.wall;
}

double curlParallel(const fs::path& root, const std::vector<ServedFile>& files, const std::string& origin) {
  fs::remove_all(root / "curl");
  {
    std::ofstream cfgFile(root / "curl.cfg");
    for (const auto& f : files)
      cfgFile << "url = \"" << origin << "/" << f.rel << "\"\noutput = \"" << (root / "curl" / f.rel).string() << "\"\n";
  }
  Timed t = Run({Tool("curl"), "--parallel", "--parallel-max", "8", "-s", "--create-dirs", "-K", (root / "curl.cfg").string()});
  return t.code == 0 ? t.wall : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  double scale = 0.17;  // about 500 files
  bool keep = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc) scale = std::atof(argv[++i]);
    else if (a == "--keep") keep = true;
    else {
      fmt::print(stderr, "usage: bench_badnet [--scale F] [--keep]\n");
      return 2;
    }
  }
  for (const char* tool : {"nginx", "curl"})
    if (Tool(tool).empty()) {
      fmt::print(stderr, "{} not found (VELMORA_DEPS_BENCH=1 scripts/deps)\n", tool);
      return 2;
    }
  TempRoot root("badnet", keep);
  GameSet set = MakeGameSet(root / "gen", root / "www", scale);
  Nginx nginx(root / "nginx", root / "www", 2);
  if (!nginx.ok()) {
    fmt::print(stderr, "nginx did not start\n");
    return 1;
  }
  const std::string origin = nginx.origin();
  std::vector<ServedFile> files;
  for (const auto& f : set.files)
    if (f.rel.rfind("meta/", 0) != 0) files.push_back(f);
  fmt::print("{} files ({} asset objects), {:.1f} MB; {}\n", files.size(), set.objects,
             static_cast<double>(set.bytes) / 1e6, LoadText());

  // ---- 1. hung mirror
  {
    Hung hung;
    Setup s = start(root / "hung", endpoints(origin, hung.origin(), false), "auto", set);
    if (!s.error.empty()) {
      fmt::print(stderr, "hung mirror: {}\n", s.error);
      return 1;
    }
    double files1 = fetchFiles(s);
    fmt::print("hung mirror: instance created in {:.2f} s, its files in {:.2f} s\n", s.createSeconds, files1);
    // curl leaves a silent host only by its speed limit, then the next address.
    std::string desc;
    for (const auto& f : set.files)
      if (f.rel.find(set.id + ".json") != std::string::npos) desc = f.rel;
    auto t0 = Clock::now();
    Run({Tool("curl"), "-s", "-o", "/dev/null", "--speed-limit", "1", "--speed-time", "10", hung.origin() + "/" + desc});
    Run({Tool("curl"), "-s", "-o", "/dev/null", origin + "/" + desc});
    double curlSecs = Seconds(Clock::now() - t0);
    Goal("hung mirror -> instance created", s.createSeconds, "s", "curl --speed-time 10 (one file)", curlSecs, "<= 10 s",
         s.createSeconds <= 10);
    double a = aria2(root.path(), {{desc, 0, ""}}, hung.origin(), origin, {"--lowest-speed-limit=1K", "--timeout=10"});
    fmt::print("aria2c, the description with the hung mirror first: {:.2f} s\n", std::abs(a));
  }

  // ---- 2. refusing mirror against a healthy one
  double healthy = 0;
  {
    Setup s = start(root / "healthy", endpoints(origin, origin, true), "bmclapi", set);
    if (!s.error.empty()) {
      fmt::print(stderr, "healthy mirror: {}\n", s.error);
      return 1;
    }
    healthy = fetchFiles(s);
    fmt::print("healthy mirror: files in {:.2f} s\n", healthy);
  }
  {
    int closed = FreePort();
    std::string refused = fmt::format("http://127.0.0.1:{}", closed);
    Setup s = start(root / "refused", endpoints(origin, refused, false), "bmclapi", set);
    if (!s.error.empty()) {
      fmt::print(stderr, "refusing mirror: {}\n", s.error);
      return 1;
    }
    double secs = fetchFiles(s);
    double a = aria2(root.path(), files, refused, origin, {});
    double c = curlParallel(root.path(), files, origin);
    fmt::print("refusing mirror: created in {:.2f} s, files in {:.2f} s; aria2c (refusing first) {:.2f} s, "
               "curl --parallel 8 (healthy only) {:.2f} s\n",
               s.createSeconds, secs, std::abs(a), c);
    Goal("refusing mirror, ~500 files", secs, "s", "aria2c", std::abs(a), fmt::format("<= 2 x healthy ({:.2f} s)", healthy),
         secs > 0 && secs <= 2 * healthy);
  }

  // ---- 3. dripping mirror
  {
    Drip drip(root / "www");
    Setup s = start(root / "drip", endpoints(origin, drip.origin(), true), "bmclapi", set);
    if (!s.error.empty()) {
      fmt::print(stderr, "dripping mirror: {}\n", s.error);
      return 1;
    }
    double secs = fetchFiles(s);
    double a = aria2(root.path(), files, drip.origin(), origin, {"--lowest-speed-limit=100K"});
    fmt::print("dripping mirror: created in {:.2f} s, files in {:.2f} s; aria2c --lowest-speed-limit=100K {:.2f} s\n",
               s.createSeconds, secs, std::abs(a));
    Goal("dripping mirror, files", secs, "s", "aria2c", std::abs(a), "<= 15 s", secs > 0 && secs <= 15);
  }
  return 0;
}
