// The local API as the interface feels it: a small route on a kept-alive
// connection, the start of `-headless` to its first answer, and the idle
// server's memory; nginx on the same machine is the peer for each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <httplib.h>

#include "common/bench.h"

using namespace bench;

namespace {

// One kept-alive connection sending the same GET again and again, as the
// page's fetch does; each request's time from send to the whole reply.
std::vector<double> keepAlive(int port, const std::string& path, int count) {
  std::vector<double> ms;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A browser's connection: Nagle on, as it is by default on the client side.
  const std::string req = fmt::format(
      "GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n", path, port);
  std::string buf(1 << 16, '\0');
  int s = -1;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    // A server that ends a connection after its request limit costs the next
    // request a new connection, as it does a browser.
    if (s < 0) {
      s = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
    }
    if (::send(s, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) break;
    // Read the head, then the body by its length.
    std::string got;
    size_t headEnd = std::string::npos, want = 0;
    bool closing = false;
    for (;;) {
      ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
      if (n <= 0) {
        ::close(s);
        return ms;
      }
      got.append(buf.data(), static_cast<size_t>(n));
      if (headEnd == std::string::npos) {
        headEnd = got.find("\r\n\r\n");
        if (headEnd == std::string::npos) continue;
        std::string head = got.substr(0, headEnd);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto cl = head.find("content-length: ");
        want = headEnd + 4 + (cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 16, nullptr, 10));
        closing = head.find("connection: close") != std::string::npos;
      }
      if (got.size() >= want) break;
    }
    ms.push_back(Millis(Clock::now() - start));
    if (closing) {
      ::close(s);
      s = -1;
    }
  }
  if (s >= 0) ::close(s);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 2000, starts = 7;
  bool keep = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--requests" && i + 1 < argc) requests = std::atoi(argv[++i]);
    else if (a == "--starts" && i + 1 < argc) starts = std::atoi(argv[++i]);
    else if (a == "--keep") keep = true;
    else {
      fmt::print(stderr, "usage: bench_api [--requests N] [--starts N] [--keep]\n");
      return 2;
    }
  }
  if (Tool("nginx").empty()) {
    fmt::print(stderr, "nginx not found (VELMORA_DEPS_BENCH=1 scripts/deps)\n");
    return 2;
  }
  TempRoot root("api", keep);
  // The peer serves a body of the size of /api/running's reply.
  WriteFile(root / "www/running.json", "{\"ok\":true,\"running\":[]}\n");
  Nginx nginx(root / "nginx", root / "www", 1);
  if (!nginx.ok()) {
    fmt::print(stderr, "nginx did not start\n");
    return 1;
  }
  // No outside service is ever reached: every address points at nginx.
  WriteFile(root / "endpoints.json", GameSet{}.endpointsJSON(nginx.origin()));
  auto env = SandboxEnv(root / "home");
  env["VELMORA_ENDPOINTS"] = (root / "endpoints.json").string();
  fmt::print("machine: {}\n", LoadText());

  // ---- start and idle memory ----
  std::vector<double> firsts;
  double idleMB = 0;
  for (int i = 0; i < starts; ++i) {
    Launcher l(root / "app", env);
    if (!l.ok()) {
      fmt::print(stderr, "the launcher did not answer\n");
      return 1;
    }
    // The first start makes the folders and the configuration; the others
    // are what a player sees every day.
    if (i > 0 || starts == 1) firsts.push_back(l.firstAnswerMillis());
    if (i == starts - 1) {
      // Past the source probe's start (1.2 s) and its requests.
      std::this_thread::sleep_for(std::chrono::seconds(4));
      idleMB = static_cast<double>(l.use().rssKB) / 1024.0;
    }
  }
  std::vector<double> nginxStarts;
  double nginxMB = 0;
  for (int i = 0; i < 5; ++i) {
    Nginx n(root / fmt::format("nginx-start-{}", i), root / "www", 1);
    nginxStarts.push_back(n.startMillis());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    nginxMB = static_cast<double>(n.use().rssKB) / 1024.0;
  }

  // ---- kept-alive requests ----
  Launcher l(root / "app", env);
  if (!l.ok()) return 1;
  (void)keepAlive(l.port(), "/api/running", 50);  // warm
  auto ours = keepAlive(l.port(), "/api/running", requests);
  (void)keepAlive(nginx.port(), "/running.json", 50);
  auto peer = keepAlive(nginx.port(), "/running.json", requests);
  if (ours.size() != static_cast<size_t>(requests) || peer.size() != static_cast<size_t>(requests)) {
    fmt::print(stderr, "a connection ended early ({} and {} answers)\n", ours.size(), peer.size());
    return 1;
  }

  fmt::print("kept-alive GET /api/running x{}: median {:.3f} ms, p99 {:.3f} ms (nginx: {:.3f} / {:.3f} ms)\n", requests,
             Median(ours), Percentile(ours, 99), Median(peer), Percentile(peer, 99));
  fmt::print("-headless start to first answer, {} starts: median {:.1f} ms, max {:.1f} ms\n", firsts.size(),
             Median(firsts), Percentile(firsts, 100));
  Goal("keep-alive small route (median)", Median(ours), "ms", "nginx", Median(peer), "< 2 ms", Median(ours) < 2);
  Goal("keep-alive small route (p99)", Percentile(ours, 99), "ms", "nginx", Percentile(peer, 99), "< 2 ms",
       Percentile(ours, 99) < 2);
  Goal("-headless exec to first answer", Median(firsts), "ms", "nginx", Median(nginxStarts), "< 100 ms",
       Median(firsts) < 100);
  Goal("-headless idle resident memory", idleMB, "MB", "nginx", nginxMB, "< 30 MB", idleMB < 30);

  // ---- the game-log route over a long log ----
  // A game that has logged for hours: a 50 MB launch log, polled as the log
  // viewer polls it. The peer is tail(1) taking the same 1200 lines.
  const fs::path logApp = root / "logapp";
  const std::string id = "long-log";
  WriteFile(logApp / "VELMORA/instances" / (id + ".json"),
            fmt::format(R"({{"id":"{}","name":"长日志","gameVersion":"1.20.1","loader":"vanilla","javaMode":"auto",)"
                        R"("memoryMB":4096,"created":"2026-01-01T08:00:00+08:00"}})",
                        id));
  const fs::path logFile = logApp / "VELMORA/logs" / ("launch-" + id + ".log");
  {
    std::string line, chunk;
    for (int i = 0; chunk.size() < (1u << 20); ++i)
      chunk += fmt::format("[20:{:02}:{:02}] [Render thread/INFO]: Loaded chunk section {} of the world\n", i / 60 % 60,
                           i % 60, i);
    std::string all;
    while (all.size() < 50u * 1024 * 1024) all += chunk;
    WriteFile(logFile, all);
  }
  Launcher logL(logApp, env);
  if (!logL.ok()) return 1;
  logL.settle();
  auto lc = logL.client();
  const std::string route = "/api/instances/" + id + "/log";
  auto probe = lc->Get(route);
  if (!probe || probe->status != 200 || probe->body.find("Loaded chunk section") == std::string::npos) {
    fmt::print(stderr, "the log route did not answer with the log\n");
    return 1;
  }
  long peakBefore = logL.use().peakKB;
  std::vector<double> polls;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    auto r = lc->Get(route);
    if (!r || r->status != 200) return 1;
    polls.push_back(Millis(Clock::now() - t0));
  }
  double extraMB = static_cast<double>(logL.use().peakKB - peakBefore) / 1024.0;
  std::vector<double> tails;
  for (int i = 0; i < 20; ++i) {
    auto t = Run({"sh", "-c", fmt::format("tail -n 1200 '{}' > /dev/null", logFile.string())});
    tails.push_back(t.wall * 1000);
  }
  fmt::print("GET {} over a {} MB log x{}: median {:.2f} ms, p99 {:.2f} ms, peak memory +{:.1f} MB (tail -n 1200: {:.2f} ms)\n",
             route, fs::file_size(logFile) >> 20, polls.size(), Median(polls), Percentile(polls, 99), extraMB,
             Median(tails));
  Goal("game-log poll over a 50 MB log (median)", Median(polls), "ms", "tail -n 1200", Median(tails), "< 5 ms",
       Median(polls) < 5);
  Goal("game-log poll extra memory", extraMB, "MB", "tail -n 1200", 0, "< 2 MB", extraMB < 2);
  fmt::print("machine: {}\n", LoadText());
  return 0;
}
