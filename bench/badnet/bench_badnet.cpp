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
// 4. Segmented fall-over: a 42 MB client jar whose first address (the
//    official data host) stops after a third of the file, by stalling or by
//    resetting every connection, while the BMCLAPI copy serves. Both hold
//    each connection to 768 KB/s. Time of the jar against the same launcher
//    fetching it from the healthy host first (goal <= 1.5 x direct).
// 5. kill -9 during an install: the first Launch of a new instance is killed
//    half-way through its files, the launcher started again and Launch
//    pressed at once. Bytes the server sent for the game's files over both
//    runs, less the files' own size (goal <= 1 % of the install).
#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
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

// nginx with one worker serving www, each connection held to `rate` (its
// limit_rate; "" for none), writing every request's path, status and the
// bytes it sent (body, then all) to an access log. A held connection is
// written at most 64 KB at a time: nginx keeps a second's worth of credit
// ahead of its rate, and a process that was killed has closed its end
// without a reset, so nginx's next write into it still succeeds and is
// counted as sent. In one write that could be the whole second, 1 MB a
// connection counted as fetched again though no program ever received it.
class CountingNginx {
 public:
  CountingNginx(const fs::path& work, const fs::path& www, const std::string& rate)
      : log_(work / "logs/access.log"),
        nginx_(work, www,
               NginxOptions{1, "$uri $status $body_bytes_sent $bytes_sent",
                            rate.empty() ? std::string() : "limit_rate " + rate + "; sendfile_max_chunk 64k;"}) {}
  bool ok() const { return nginx_.ok(); }
  std::string origin() const { return nginx_.origin(); }
  // Where the log ends now: a later count starts there.
  size_t mark() const {
    std::error_code ec;
    auto n = fs::file_size(log_, ec);
    return ec ? 0 : static_cast<size_t>(n);
  }
  struct Sent {
    int64_t body = 0;   // body bytes of the requests for the paths asked about
    int64_t all = 0;    // with their reply heads
    int requests = 0;
  };
  // What was sent for the paths in `paths` ("/" + the path under www) in the
  // log from `from` on.
  Sent sent(const std::map<std::string, size_t>& paths, size_t from) const {
    Sent out;
    std::string text = ReadFile(log_);
    std::istringstream in(from < text.size() ? text.substr(from) : std::string());
    std::string uri;
    int status = 0;
    int64_t body = 0, all = 0;
    while (in >> uri >> status >> body >> all) {
      if (!paths.count(uri)) continue;
      out.body += body;
      out.all += all;
      out.requests++;
    }
    return out;
  }

 private:
  fs::path log_;
  Nginx nginx_;
};

// One file behind every path, in byte ranges as a CDN serves them, each
// connection held to `rate` bytes a second. Once `failAfter` bytes have
// gone out in all, it fails: every transfer stops sending (stall) or its
// connection is closed (reset), and so does every later one.
class FailingMirror {
 public:
  enum class Mode { Stall, Reset };
  FailingMirror(std::shared_ptr<const std::string> data, int64_t rate, int64_t failAfter, Mode mode)
      : data_(std::move(data)), rate_(rate), failAfter_(failAfter), mode_(mode) {
    srv_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    srv_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Accept-Ranges", "bytes");
      res.set_content_provider(data_->size(), "application/octet-stream",
                               [this](size_t off, size_t len, httplib::DataSink& sink) { return send(off, len, sink); });
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FailingMirror() {
    stop_ = true;
    srv_.stop();
    thread_.join();
  }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  bool send(size_t off, size_t len, httplib::DataSink& sink) {
    if (stop_) return false;
    if (sent_.load() >= failAfter_) {
      if (mode_ == Mode::Reset) return false;
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return false;
    }
    size_t n = std::min<size_t>(len, 64 * 1024);
    if (!sink.write(data_->data() + off, n)) return false;
    sent_ += static_cast<int64_t>(n);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(n) * 1000000 / rate_));
    return !stop_;
  }

  std::shared_ptr<const std::string> data_;
  int64_t rate_;
  int64_t failAfter_;
  Mode mode_;
  std::atomic<int64_t> sent_{0};
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// A file put at dst as a hard link to src (a copy where no link can be made).
void placeLike(const fs::path& src, const fs::path& dst) {
  fs::create_directories(dst.parent_path());
  std::error_code ec;
  fs::remove(dst, ec);
  fs::create_hard_link(src, dst, ec);
  if (ec) fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
}

// The game's libraries, asset objects and index put in the launcher's game
// folder as an earlier install left them, so a verify fetches the client
// jar alone.
void prefill(const Launcher& l, const fs::path& www, const GameSet& set) {
  for (const auto& f : set.files) {
    if (f.rel.rfind("lib/", 0) == 0) placeLike(www / f.rel, l.mc() / "libraries" / f.rel.substr(4));
    if (f.rel.rfind("res/", 0) == 0) placeLike(www / f.rel, l.mc() / "assets/objects" / f.rel.substr(4));
    if (f.rel.rfind("meta/", 0) == 0 && f.rel.find("/bench.json") != std::string::npos)
      placeLike(www / f.rel, l.mc() / "assets/indexes/bench.json");
    // The logging configuration, where the install keeps it.
    if (f.rel.rfind("data/", 0) == 0 && f.rel.size() > 4 && f.rel.compare(f.rel.size() - 4, 4, ".xml") == 0)
      placeLike(www / f.rel, l.mc() / "assets/log_configs" / fs::path(f.rel).filename());
  }
}

// The instance's client jar becomes `jar` (at the official data host's
// /big/client.jar), and nothing of an earlier fetch of it is left.
void useJar(const Launcher& l, const std::string& id, const ServedFile& jar) {
  fs::path file = l.mc() / "versions" / id / (id + ".json");
  json d = json::parse(ReadFile(file));
  d["downloads"]["client"] = {{"sha1", jar.sha1}, {"size", jar.size}, {"url", "https://piston-data.mojang.com/big/client.jar"}};
  WriteFile(file, d.dump(2));
  fs::remove(l.mc() / "versions" / id / (id + ".jar"));
  fs::remove_all(l.data() / "cache/client-jars");
  fs::remove_all(l.data() / "state/verified");
}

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

// ---- 4. segmented fall-over

// The launcher's verify of an instance whose files are all in place but its
// 42 MB client jar: the jar's first address is `first`, its second the
// BMCLAPI copy on `healthy`. Seconds, or -1.
double jarRound(const fs::path& dir, const std::string& origin, const std::string& first, const std::string& healthy,
                const fs::path& www, const fs::path& bigWWW, const GameSet& set, const ServedFile& jar) {
  json e = json::parse(endpoints(origin, origin, true));
  e["https://piston-data.mojang.com"] = first;
  e["https://bmclapi2.bangbang93.com"] = healthy + "/bmcl";
  Setup s = start(dir, e.dump(2), "official", set);
  if (!s.error.empty()) {
    fmt::print(stderr, "fall-over: {}\n", s.error);
    return -1;
  }
  prefill(*s.launcher, www, set);
  // The mirror keeps the jar under the official address's own path.
  placeLike(bigWWW / "data/big/client.jar", bigWWW / "bmcl/big/client.jar");
  useJar(*s.launcher, s.id, jar);
  auto t0 = Clock::now();
  json t = waitTask(*s.client, post(*s.client, "/api/instances/" + s.id + "/verify")["task"]);
  double secs = Seconds(Clock::now() - t0);
  if (!t.value("error", std::string()).empty()) {
    fmt::print(stderr, "fall-over verify failed: {}\n", t.dump());
    return -1;
  }
  if (SHA1Hex(ReadFile(s.launcher->mc() / "versions" / s.id / (s.id + ".jar"))) != jar.sha1) {
    fmt::print(stderr, "fall-over: the jar in place is not the published one\n");
    return -1;
  }
  return secs;
}

// ---- 5. kill -9 during an install

struct KillFigures {
  double refetchedPct = -1;  // share of the install's bytes sent again
  int64_t installBytes = 0, sentBody = 0, sentAll = 0, atKill = 0;
  int requests = 0;
  double launchSeconds = 0;
};

// Blocks until the server has sent half the install's file bytes since
// `from` (false when `running` says the fetcher ended first).
bool waitHalf(const CountingNginx& n, const std::map<std::string, size_t>& install, int64_t bytes, size_t from,
              const std::function<bool()>& running) {
  while (n.sent(install, from).body < bytes / 2) {
    if (!running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

KillFigures killLaunch(const fs::path& dir, const CountingNginx& n, const GameSet& set,
                       const std::map<std::string, size_t>& install, int64_t installBytes) {
  KillFigures out;
  out.installBytes = installBytes;
  fs::create_directories(dir);
  WriteFile(dir / "endpoints.json", set.endpointsJSON(n.origin()));
  auto env = SandboxEnv(dir / "home");
  env["VELMORA_ENDPOINTS"] = (dir / "endpoints.json").string();
  auto l = std::make_unique<Launcher>(dir / "app", env);
  if (!l->ok()) return out;
  auto c = l->client();
  post(*c, "/api/accounts/offline", {{"name", "Bench"}});
  json created = waitTask(*c, post(*c, "/api/instances",
                                   {{"name", "bench"},
                                    {"gameVersion", set.id},
                                    {"javaMode", "custom"},
                                    {"javaPath", VELMORA_BENCH_FAKE_JAVA}})["task"]);
  if (!created.value("error", std::string()).empty()) {
    fmt::print(stderr, "kill -9: creation failed: {}\n", created.dump());
    return out;
  }
  const std::string id = created["result"]["id"];
  const size_t from = n.mark();
  const std::string first = post(*c, "/api/instances/" + id + "/launch")["task"];
  bool half = waitHalf(n, install, installBytes, from, [&] {
    auto r = c->Get("/api/tasks/" + first);
    return !r || !json::parse(r->body, nullptr, false).value("finished", false);
  });
  if (!half) {
    fmt::print(stderr, "kill -9: the install ended before half of it\n");
    return out;
  }
  l->stop();  // SIGKILL
  out.atKill = n.sent(install, from).body;

  l = std::make_unique<Launcher>(dir / "app", env);
  if (!l->ok()) return out;
  c = l->client();
  auto t0 = Clock::now();
  json launched = waitTask(*c, post(*c, "/api/instances/" + id + "/launch")["task"]);
  out.launchSeconds = Seconds(Clock::now() - t0);
  if (!launched.value("error", std::string()).empty()) {
    fmt::print(stderr, "kill -9: the launch after the restart failed: {}\n", launched.dump());
    return out;
  }
  post(*c, "/api/instances/" + id + "/stop");
  l->settle();  // the replay, had the launch not waited for it
  auto sent = n.sent(install, from);
  out.sentBody = sent.body;
  out.sentAll = sent.all;
  out.requests = sent.requests;
  out.refetchedPct = 100.0 * static_cast<double>(sent.body - installBytes) / static_cast<double>(installBytes);
  return out;
}

// aria2c over the same files from the same server, killed at the same share
// and started again with -c: the share it fetched again, or -1.
double aria2Killed(const fs::path& root, const CountingNginx& n, const std::map<std::string, size_t>& install,
                   int64_t installBytes) {
  std::string aria = Tool("aria2c");
  if (aria.empty()) return -1;
  fs::remove_all(root / "aria-kill");
  {
    std::ofstream list(root / "aria-kill.txt");
    for (const auto& [path, size] : install) list << n.origin() << path << "\n  out=" << path.substr(1) << "\n";
  }
  std::vector<std::string> argv = {aria, "-q", "-c", "-j", "8", "-x", "16", "-s", "16", "-d", (root / "aria-kill").string(),
                                   "-i", (root / "aria-kill.txt").string(), "--auto-file-renaming=false"};
  const size_t from = n.mark();
  pid_t pid = Spawn(argv);
  bool half = waitHalf(n, install, installBytes, from, [pid] { return ::waitpid(pid, nullptr, WNOHANG) == 0; });
  if (!half) return -1;
  KillWait(pid);
  if (Run(argv).code != 0) return -1;
  return 100.0 * static_cast<double>(n.sent(install, from).body - installBytes) / static_cast<double>(installBytes);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  double scale = 0.17;  // about 500 files
  bool keep = false;
  std::set<std::string> only;
  const std::set<std::string> rounds = {"hung", "refusing", "drip", "fallover", "kill"};
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc) scale = std::atof(argv[++i]);
    else if (a == "--keep") keep = true;
    else if (a == "--only" && i + 1 < argc && rounds.count(argv[i + 1])) only.insert(argv[++i]);
    else {
      fmt::print(stderr, "usage: bench_badnet [--scale F] [--keep] [--only hung|refusing|drip|fallover|kill]...\n");
      return 2;
    }
  }
  auto runs = [&only](const char* round) { return only.empty() || only.count(round) > 0; };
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
  if (runs("hung")) {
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
  if (runs("refusing")) {
    Setup s = start(root / "healthy", endpoints(origin, origin, true), "bmclapi", set);
    if (!s.error.empty()) {
      fmt::print(stderr, "healthy mirror: {}\n", s.error);
      return 1;
    }
    healthy = fetchFiles(s);
    fmt::print("healthy mirror: files in {:.2f} s\n", healthy);
  }
  if (runs("refusing")) {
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
  if (runs("drip")) {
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

  // ---- 4. segmented fall-over
  if (runs("fallover")) {
    // 768 KB/s a connection: a 42 MB file takes about a minute as one
    // stream and a few seconds in 16 ranges, as the hosts players meet do.
    const std::string rate = "768k";
    const int64_t rateBytes = 768 * 1024;
    auto big = std::make_shared<const std::string>(Filler(11).bytes(42 << 20));
    const fs::path bigWWW = root / "www-big";
    WriteFile(bigWWW / "data/big/client.jar", *big);
    const ServedFile jar{"data/big/client.jar", big->size(), SHA1Hex(*big)};
    CountingNginx healthyHost(root / "nginx-big", bigWWW, rate);
    if (!healthyHost.ok()) {
      fmt::print(stderr, "the rate-held nginx did not start\n");
      return 1;
    }
    const std::string good = healthyHost.origin();
    double direct = jarRound(root / "fall-direct", origin, good + "/data", good, root / "www", bigWWW, set, jar);
    fmt::print("fall-over: the 42 MB jar from the healthy host first: {:.2f} s\n", direct);
    std::string curl = Tool("curl"), aria = Tool("aria2c");
    auto c0 = Clock::now();
    Timed one = Run({curl, "-s", "-o", (root / "curl-big.jar").string(), good + "/data/big/client.jar"});
    double curlSecs = one.code == 0 ? Seconds(Clock::now() - c0) : -1;
    double ariaDirect = -1;
    if (!aria.empty()) {
      Timed t = Run({aria, "-q", "-x", "16", "-s", "16", "-k", "1M", "-d", root.path().string(), "-o", "aria-big.jar",
                     "--allow-overwrite=true", good + "/data/big/client.jar"});
      ariaDirect = t.code == 0 ? t.wall : -1;
    }
    fmt::print("fall-over: direct from the healthy host: curl (one stream) {:.2f} s, aria2c -x16 -s16 {:.2f} s\n",
               curlSecs, ariaDirect);
    for (auto [mode, name] : {std::pair{FailingMirror::Mode::Stall, "stalls"}, std::pair{FailingMirror::Mode::Reset, "resets"}}) {
      double secs = -1, ariaSecs = -1;
      {
        FailingMirror bad(big, rateBytes, static_cast<int64_t>(big->size() / 3), mode);
        secs = jarRound(root / fmt::format("fall-{}", name), origin, bad.origin(), good, root / "www", bigWWW, set, jar);
      }
      if (!aria.empty()) {
        FailingMirror bad(big, rateBytes, static_cast<int64_t>(big->size() / 3), mode);
        Timed t = Run({aria, "-q", "-x", "16", "-s", "16", "-k", "1M", "-d", root.path().string(), "-o", "aria-fall.jar",
                       "--allow-overwrite=true", "--lowest-speed-limit=100K", bad.origin() + "/big/client.jar",
                       good + "/data/big/client.jar"});
        ariaSecs = t.code == 0 ? t.wall : -t.wall;
      }
      fmt::print("fall-over: first host {} after a third: {:.2f} s; aria2c -x16 -s16 with both addresses {:.2f} s\n", name,
                 secs, std::abs(ariaSecs));
      Goal(fmt::format("segmented fall-over ({})", name), secs, "s", "aria2c, both hosts", std::abs(ariaSecs),
           fmt::format("<= 1.5 x direct ({:.2f} s)", direct), secs > 0 && direct > 0 && secs <= 1.5 * direct);
    }
  }

  // ---- 5. kill -9 during an install, then Launch
  if (runs("kill")) {
    // 1 MB/s a connection, so that half the install is a moment one can
    // stop at.
    CountingNginx counted(root / "nginx-kill", root / "www", "1m");
    if (!counted.ok()) {
      fmt::print(stderr, "the counting nginx did not start\n");
      return 1;
    }
    std::map<std::string, size_t> install;
    int64_t installBytes = 0;
    for (const auto& f : set.files) {
      if (f.rel.size() > set.id.size() + 5 && f.rel.compare(f.rel.size() - set.id.size() - 5, std::string::npos, set.id + ".json") == 0)
        continue;  // the description is fetched at creation, before the install
      install["/" + f.rel] = f.size;
      installBytes += static_cast<int64_t>(f.size);
    }
    // What is fetched again depends on the moment of the kill (the bytes
    // under way then are lost): three rounds, and their median.
    std::vector<double> pcts;
    for (int round = 1; round <= 3; round++) {
      KillFigures k = killLaunch(root / fmt::format("kill-{}", round), counted, set, install, installBytes);
      fmt::print("kill -9, round {}: install {:.1f} MB, killed at {:.1f} MB sent; both runs sent {:.1f} MB of file "
                 "bodies ({:.1f} MB with reply heads, {} requests), {:.2f} % fetched again; Launch after the restart "
                 "took {:.2f} s\n",
                 round, static_cast<double>(k.installBytes) / 1e6, static_cast<double>(k.atKill) / 1e6,
                 static_cast<double>(k.sentBody) / 1e6, static_cast<double>(k.sentAll) / 1e6, k.requests,
                 k.refetchedPct, k.launchSeconds);
      if (k.refetchedPct < 0) return 1;
      pcts.push_back(k.refetchedPct);
    }
    double a = aria2Killed(root.path(), counted, install, installBytes);
    double median = Median(pcts);
    Goal("kill -9, then Launch: fetched again", median, "%", "aria2c -c", a, "<= 1 % of the install (median of 3)",
         median <= 1);
  }
  return 0;
}
