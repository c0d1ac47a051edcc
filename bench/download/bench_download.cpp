// Download engine benchmark: a game-shaped file set served by nginx on
// 127.0.0.1, fetched by the engine's batch API, by curl's parallel mode and
// by aria2c, with the same parallelism, in alternating rounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <openssl/evp.h>

#include "netx/netx.h"
#include "util/proc.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct File {
  std::string rel;  // path under the served root
  size_t size;
  std::string sha1;
};

std::string hex(const unsigned char* p, unsigned n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Sizes like a modern game version: thousands of small objects (textures,
// sounds, language files), a few hundred mid-sized ones, the music, about
// seventy libraries and one client jar large enough to go segmented.
std::vector<File> makeFiles(const fs::path& root, double scale) {
  std::mt19937_64 rng(42);
  std::vector<File> files;
  auto logUniform = [&](double lo, double hi) {
    std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
    return static_cast<size_t>(std::exp(u(rng)));
  };
  int small = static_cast<int>(3200 * scale), mid = static_cast<int>(300 * scale), big = static_cast<int>(70 * scale);
  int libs = static_cast<int>(70 * std::max(scale, 0.3));
  std::vector<size_t> sizes;
  for (int i = 0; i < small; i++) sizes.push_back(logUniform(300, 64 * 1024));
  for (int i = 0; i < mid; i++) sizes.push_back(logUniform(64 * 1024, 1024 * 1024));
  for (int i = 0; i < big; i++) sizes.push_back(logUniform(1.5 * 1024 * 1024, 6 * 1024 * 1024));
  std::vector<char> buf;
  auto emit = [&](const std::string& rel, size_t size) {
    buf.resize(size);
    for (size_t i = 0; i + 8 <= size; i += 8) {
      uint64_t v = rng();
      std::memcpy(buf.data() + i, &v, 8);
    }
    for (size_t i = size & ~size_t{7}; i < size; i++) buf[i] = static_cast<char>(rng());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(buf.data(), size, md, &len, EVP_sha1(), nullptr);
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(size));
    files.push_back({rel, size, hex(md, len)});
  };
  std::shuffle(sizes.begin(), sizes.end(), rng);
  for (size_t i = 0; i < sizes.size(); i++) {
    std::string name = fmt::format("{:016x}{:016x}{:08x}", rng(), rng(), static_cast<uint32_t>(rng()));
    emit("assets/objects/" + name.substr(0, 2) + "/" + name, sizes[i]);
  }
  for (int i = 0; i < libs; i++) emit(fmt::format("libraries/org/example/lib{0}/1.0/lib{0}-1.0.jar", i), logUniform(20 * 1024, 2 * 1024 * 1024));
  emit("versions/1.21/1.21.jar", 26 * 1024 * 1024);
  return files;
}

int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

bool waitPort(int port) {
  for (int i = 0; i < 200; i++) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (ok) return true;
    usleep(20000);
  }
  return false;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool verify(const fs::path& out, const std::vector<File>& files) {
  for (const auto& f : files) {
    std::error_code ec;
    if (fs::file_size(out / f.rel, ec) != f.size || ec) {
      fmt::print(stderr, "  wrong or missing: {}\n", f.rel);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  double scale = 1.0;
  bool sha1 = false, keep = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (a == "--scale" && i + 1 < argc) scale = std::atof(argv[++i]);
    else if (a == "--sha1") sha1 = true;
    else if (a == "--keep") keep = true;
    else {
      fmt::print(stderr, "usage: bench_download [--rounds N] [--scale F] [--sha1] [--keep]\n");
      return 2;
    }
  }
  for (const char* tool : {"nginx", "curl", "aria2c"})
    if (!util::LookPath(tool) && !fs::exists(std::string("/usr/sbin/") + tool)) {
      fmt::print(stderr, "{} not found\n", tool);
      return 2;
    }

  char tmpl[] = "/tmp/velmora-bench-XXXXXX";
  fs::path base = ::mkdtemp(tmpl);
  // nginx's workers run as another user: the served tree must be readable.
  fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::path root = base / "www";
  fmt::print("generating files in {} ...\n", root.string());
  auto files = makeFiles(root, scale);
  size_t bytes = 0;
  for (auto& f : files) bytes += f.size;
  fmt::print("{} files, {:.1f} MB\n", files.size(), bytes / 1e6);

  int port = freePort();
  fs::create_directories(base / "nginx/logs");
  std::ofstream(base / "nginx/nginx.conf") << fmt::format(R"(worker_processes 2;
daemon off;
pid {0}/nginx/nginx.pid;
error_log {0}/nginx/logs/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  keepalive_timeout 60s;
  client_body_temp_path {0}/nginx/body;
  proxy_temp_path {0}/nginx/proxy;
  fastcgi_temp_path {0}/nginx/fastcgi;
  uwsgi_temp_path {0}/nginx/uwsgi;
  scgi_temp_path {0}/nginx/scgi;
  server {{
    listen 127.0.0.1:{1};
    root {2};
  }}
}}
)",
                                                              base.string(), port, root.string());
  std::string nginx = util::LookPath("nginx").value_or("/usr/sbin/nginx");
  auto srv = util::Spawn({{nginx, "-p", (base / "nginx").string(), "-c", (base / "nginx/nginx.conf").string()}});
  if (!srv || !waitPort(port)) {
    fmt::print(stderr, "nginx did not start\n");
    return 1;
  }
  std::string origin = fmt::format("http://127.0.0.1:{}/", port);

  // Input lists for the two command-line tools.
  {
    std::ofstream curlList(base / "curl.cfg"), ariaList(base / "aria2.txt");
    for (const auto& f : files) {
      curlList << "url = \"" << origin << f.rel << "\"\noutput = \"" << (base / "out/curl" / f.rel).string() << "\"\n";
      ariaList << origin << f.rel << "\n  out=" << f.rel << "\n";
    }
  }

  auto runEngine = [&]() -> double {
    fs::path out = base / "out/engine";
    fs::remove_all(out);
    std::vector<netx::BatchItem> items;
    for (const auto& f : files) {
      netx::BatchItem it;
      it.urls = {origin + f.rel};
      it.target = (out / f.rel).string();
      it.size = static_cast<int64_t>(f.size);
      if (sha1) it.expect.sha1 = f.sha1;
      items.push_back(std::move(it));
    }
    netx::BatchOptions opt;
    opt.concurrency = 64;
    auto t0 = Clock::now();
    auto results = netx::DownloadBatch(items, opt);
    double t = seconds(Clock::now() - t0);
    for (size_t i = 0; i < results.size(); i++)
      if (!results[i]) {
        fmt::print(stderr, "  engine: {}: {}\n", files[i].rel, results[i].error().text());
        return -1;
      }
    return verify(out, files) ? t : -1;
  };
  auto runTool = [&](const char* name, std::vector<std::string> args, const fs::path& out) -> double {
    fs::remove_all(out);
    fs::create_directories(out);
    auto t0 = Clock::now();
    auto r = util::Run({args, {}, {}, out.string(), true});
    double t = seconds(Clock::now() - t0);
    if (!r || r->exitCode != 0) {
      fmt::print(stderr, "  {} failed: {}\n", name, r ? r->output.substr(0, 400) : r.error().text());
      return -1;
    }
    return verify(out, files) ? t : -1;
  };
  auto runCurl = [&] {
    return runTool("curl",
                   {"curl", "--parallel", "--parallel-max", "64", "--create-dirs", "-s", "--no-progress-meter", "-f", "-K",
                    (base / "curl.cfg").string()},
                   base / "out/curl");
  };
  auto runAria = [&] {
    return runTool("aria2c",
                   {"aria2c", "-j", "64", "-i", (base / "aria2.txt").string(), "-d", (base / "out/aria2").string(),
                    "--console-log-level=warn", "--summary-interval=0", "--download-result=hide",
                    "--allow-overwrite=true", "--auto-file-renaming=false", "--file-allocation=none", "-q"},
                   base / "out/aria2");
  };

  fmt::print("warm-up round ...\n");
  runCurl();
  runEngine();
  std::vector<double> te, tc, ta;
  for (int r = 0; r < rounds; r++) {
    double e = runEngine(), c = runCurl(), a = runAria();
    fmt::print("round {}: engine {:.2f} s  curl {:.2f} s  aria2c {:.2f} s\n", r + 1, e, c, a);
    if (e > 0) te.push_back(e);
    if (c > 0) tc.push_back(c);
    if (a > 0) ta.push_back(a);
  }
  ::kill(srv->pid, SIGQUIT);
  util::Wait(srv->pid);

  auto line = [&](const char* name, const std::vector<double>& v) {
    double m = median(v);
    if (m <= 0)
      fmt::print("{:<34} failed\n", name);
    else
      fmt::print("{:<34} {:7.2f} s  {:8.1f} MB/s\n", name, m, bytes / 1e6 / m);
  };
  fmt::print("\n{} files, {:.1f} MB, 64 in flight, median of {} rounds\n", files.size(), bytes / 1e6, rounds);
  line(sha1 ? "engine (DownloadBatch, SHA-1)" : "engine (DownloadBatch)", te);
  line("curl --parallel --parallel-max 64", tc);
  line("aria2c -j 64", ta);
  if (!te.empty() && !tc.empty()) fmt::print("engine / curl ratio: {:.2f} (goal <= 1.25)\n", median(te) / median(tc));
  if (!te.empty() && !ta.empty()) fmt::print("engine / aria2c ratio: {:.2f}\n", median(te) / median(ta));
  if (!keep) fs::remove_all(base);
  return te.empty() ? 1 : 0;
}
