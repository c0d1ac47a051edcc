// Game installation benchmark.
//
// 1. A vanilla-shaped version (a few thousand asset objects with skewed
//    sizes, about seventy libraries, a natives jar, a client jar; about
//    400 MB) is served by nginx on 127.0.0.1 and installed with EnsureFiles,
//    every file verified against its SHA-1, in alternating rounds with
//    `curl --parallel --parallel-max 64` fetching the same files without
//    verification. Prints both medians and the ratio (goal: at most 1.5).
// 2. A second start of the installed version with nothing to download: the
//    time from the call (Resolve, EnsureFiles, Start) to the moment the Java
//    process exists. Goal: under 150 ms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <openssl/evp.h>

#include "cfg/cfg.h"
#include "mc/install.h"
#include "mc/launch.h"
#include "mc/mc.h"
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

std::string sha1Hex(const void* p, size_t n) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(p, n, md, &len, EVP_sha1(), nullptr);
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; i++) {
    s += d[md[i] >> 4];
    s += d[md[i] & 15];
  }
  return s;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

File writeFile(const fs::path& root, const std::string& rel, const std::string& data) {
  fs::create_directories((root / rel).parent_path());
  std::ofstream(root / rel, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  return {rel, data.size(), sha1Hex(data.data(), data.size())};
}

bool makeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries, bool store) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (i < 0) return false;
    if (store) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  return zip_close(z) == 0;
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

const char* kMain = R"java(package net.minecraft.client.main;
public class Main {
  public static void main(String[] args) throws Exception { Thread.sleep(600000); }
}
)java";

// The served tree (www/data, www/lib, www/meta, www/res, as the official
// hosts map onto it) and the version description that names it.
struct Served {
  std::vector<File> files;  // every file a fresh install fetches
  mc::VersionJSON desc;
  size_t objects = 0;
};

Served makeVersion(const fs::path& base, double scale) {
  const fs::path www = base / "www";
  std::mt19937_64 rng(7);
  auto logUniform = [&](double lo, double hi) {
    std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
    return static_cast<size_t>(std::exp(u(rng)));
  };
  auto randomBytes = [&](size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
      uint64_t v = rng();
      std::memcpy(s.data() + i, &v, 8);
    }
    for (size_t i = n & ~size_t{7}; i < n; i++) s[i] = static_cast<char>(rng());
    return s;
  };
  Served out;
  mc::VersionJSON& d = out.desc;
  d.ID = "bench-1.0";
  d.Type = "release";
  d.MainClass = "net.minecraft.client.main.Main";
  d.Assets = "bench";
  d.JavaVersion = mc::JavaVersion{"java-runtime-gamma", 17};

  // Client jar: the real main class plus stored padding, about 26 MB.
  fs::path src = base / "src";
  fs::create_directories(src / "net/minecraft/client/main");
  std::ofstream(src / "net/minecraft/client/main/Main.java") << kMain;
  util::SpawnOptions javac;
  javac.argv = {"javac", "-d", (base / "classes").string(), (src / "net/minecraft/client/main/Main.java").string()};
  if (auto r = util::Run(javac, 120000); !r || r->exitCode != 0) {
    fmt::print(stderr, "javac failed: {}\n", r ? r->output : r.error().text());
    std::exit(1);
  }
  std::string mainClass = slurp(base / "classes/net/minecraft/client/main/Main.class");
  makeZip(base / "client.jar", {{"net/minecraft/client/main/Main.class", mainClass}, {"padding.bin", randomBytes(26 << 20)}},
          true);
  std::string jar = slurp(base / "client.jar");
  File jf = writeFile(www, "data/v1/objects/" + sha1Hex(jar.data(), jar.size()) + "/client.jar", jar);
  out.files.push_back(jf);
  d.Downloads["client"] = mc::Download{"", "https://piston-data.mojang.com/" + jf.rel.substr(5),
                                       static_cast<int64_t>(jf.size), jf.sha1};

  // Libraries, and one natives jar with a few shared libraries.
  int libs = static_cast<int>(70 * std::max(scale, 0.3));
  for (int i = 0; i < libs; i++) {
    std::string rel = fmt::format("org/example/lib{0}/1.0/lib{0}-1.0.jar", i);
    File f = writeFile(www, "lib/" + rel, randomBytes(logUniform(20 * 1024, 2 * 1024 * 1024)));
    out.files.push_back(f);
    mc::Library l;
    l.Name = fmt::format("org.example:lib{}:1.0", i);
    l.Downloads.Artifact = mc::Download{rel, "https://libraries.minecraft.net/" + rel, static_cast<int64_t>(f.size), f.sha1};
    d.Libraries.push_back(std::move(l));
  }
  makeZip(base / "natives.jar",
          {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
           {"linux/x64/org/lwjgl/liblwjgl.so", randomBytes(600 * 1024)},
           {"linux/x64/org/lwjgl/glfw/libglfw.so", randomBytes(250 * 1024)},
           {"linux/x64/org/lwjgl/openal/libopenal.so", randomBytes(1200 * 1024)},
           {"linux/x64/org/lwjgl/stb/liblwjgl_stb.so", randomBytes(400 * 1024)}},
          false);
  {
    std::string rel = "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar";
    std::string nat = slurp(base / "natives.jar");
    File f = writeFile(www, "lib/" + rel, nat);
    out.files.push_back(f);
    mc::Library l;
    l.Name = "org.lwjgl:lwjgl:3.3.3:natives-linux";
    l.Downloads.Artifact = mc::Download{rel, "https://libraries.minecraft.net/" + rel, static_cast<int64_t>(f.size), f.sha1};
    l.Rules.push_back(mc::Rule{"allow", mc::OSRule{"linux", "", ""}, {}});
    d.Libraries.push_back(std::move(l));
  }

  // Asset objects: many small textures and sounds, fewer mid-sized ones,
  // some music; named by their SHA-1 as the real ones are.
  int small = static_cast<int>(3200 * scale), mid = static_cast<int>(300 * scale), big = static_cast<int>(70 * scale);
  std::vector<size_t> sizes;
  for (int i = 0; i < small; i++) sizes.push_back(logUniform(300, 64 * 1024));
  for (int i = 0; i < mid; i++) sizes.push_back(logUniform(64 * 1024, 1024 * 1024));
  for (int i = 0; i < big; i++) sizes.push_back(logUniform(1.5 * 1024 * 1024, 6 * 1024 * 1024));
  std::shuffle(sizes.begin(), sizes.end(), rng);
  std::string index = "{\"objects\":{";
  for (size_t i = 0; i < sizes.size(); i++) {
    std::string data = randomBytes(sizes[i]);
    std::string h = sha1Hex(data.data(), data.size());
    File f = writeFile(www, "res/" + h.substr(0, 2) + "/" + h, data);
    out.files.push_back(f);
    index += fmt::format("{}\"minecraft/{}/{}.bin\":{{\"hash\":\"{}\",\"size\":{}}}", i ? "," : "",
                         sizes[i] > (1 << 20) ? "music" : "textures", i, h, sizes[i]);
  }
  index += "}}";
  out.objects = sizes.size();
  std::string ih = sha1Hex(index.data(), index.size());
  File idx = writeFile(www, "meta/v1/packages/" + ih + "/bench.json", index);
  out.files.push_back(idx);
  d.AssetIndex = mc::AssetIndex{"bench", ih, static_cast<int64_t>(index.size()), 0,
                                "https://piston-meta.mojang.com/v1/packages/" + ih + "/bench.json", false};
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3, starts = 5, threads = 8;
  double scale = 1.0;
  bool keep = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (a == "--starts" && i + 1 < argc) starts = std::atoi(argv[++i]);
    else if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (a == "--scale" && i + 1 < argc) scale = std::atof(argv[++i]);
    else if (a == "--keep") keep = true;
    else {
      fmt::print(stderr, "usage: bench_install [--rounds N] [--starts N] [--threads N] [--scale F] [--keep]\n");
      return 2;
    }
  }
  for (const char* tool : {"nginx", "curl", "javac", "java"})
    if (!util::LookPath(tool) && !fs::exists(std::string("/usr/sbin/") + tool)) {
      fmt::print(stderr, "{} not found\n", tool);
      return 2;
    }

  char tmpl[] = "/tmp/velmora-bench-install-XXXXXX";
  fs::path base = ::mkdtemp(tmpl);
  // nginx's workers run as another user: the served tree must be readable.
  fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  fmt::print("generating a version in {} ...\n", base.string());
  Served served = makeVersion(base, scale);
  size_t bytes = 0;
  for (auto& f : served.files) bytes += f.size;
  fmt::print("{} files ({} asset objects), {:.1f} MB\n", served.files.size(), served.objects, bytes / 1e6);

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
                                                              base.string(), port, (base / "www").string());
  std::string nginx = util::LookPath("nginx").value_or("/usr/sbin/nginx");
  util::SpawnOptions ngx;
  ngx.argv = {nginx, "-p", (base / "nginx").string(), "-c", (base / "nginx/nginx.conf").string()};
  auto srv = util::Spawn(ngx);
  if (!srv || !waitPort(port)) {
    fmt::print(stderr, "nginx did not start\n");
    return 1;
  }
  const std::string origin = fmt::format("http://127.0.0.1:{}", port);
  std::ofstream(base / "endpoints.json") << fmt::format(
      R"({{"https://piston-data.mojang.com": "{0}/data", "https://piston-meta.mojang.com": "{0}/meta",
"https://libraries.minecraft.net": "{0}/lib", "https://resources.download.minecraft.net": "{0}/res"}})",
      origin);
  ::setenv("VELMORA_ENDPOINTS", (base / "endpoints.json").c_str(), 1);
  netx::ReloadEndpoints();
  {
    std::ofstream curlList(base / "curl.cfg");
    for (const auto& f : served.files)
      curlList << "url = \"" << origin << "/" << f.rel << "\"\noutput = \"" << (base / "out/curl" / f.rel).string()
               << "\"\n";
  }

  const mc::Source official{"official", false};
  auto gameDirs = [&](const std::string& name) {
    cfg::Paths p;
    p.GameRoot = (base / name).string();
    p.MC = (base / name / ".minecraft").string();
    p.Data = (base / name / "VELMORA").string();
    fs::create_directories(fs::path(p.MC) / "versions/bench-1.0");
    fs::create_directories(fs::path(p.Data) / "logs");
    std::ofstream(fs::path(p.MC) / "versions/bench-1.0/bench-1.0.json") << mc::EncodeVersionJSON(served.desc);
    return p;
  };
  // When each stage was first and last reported in the latest run.
  std::mutex stageMu;
  std::vector<std::pair<std::string, std::pair<double, double>>> stageTimes;
  auto runEngine = [&](int workers) -> double {
    fs::remove_all(base / "engine");
    cfg::Paths p = gameDirs("engine");
    stageTimes.clear();
    auto t0 = Clock::now();
    auto progress = [&](const std::string& stage, int64_t, int64_t) {
      double at = seconds(Clock::now() - t0);
      std::lock_guard lk(stageMu);
      for (auto& [name, span] : stageTimes)
        if (name == stage) {
          span.second = at;
          return;
        }
      stageTimes.push_back({stage, {at, at}});
    };
    auto v = mc::Resolve(p, "bench-1.0", official);
    if (!v) {
      fmt::print(stderr, "  resolve: {}\n", v.error().text());
      return -1;
    }
    auto st = mc::EnsureFiles(p, *v, official, workers, progress);
    double t = seconds(Clock::now() - t0);
    if (!st) {
      fmt::print(stderr, "  engine: {}\n", st.error().text());
      return -1;
    }
    auto missing = mc::CountMissing(p, *v);
    if (missing.assets || !missing.clientJar) {
      fmt::print(stderr, "  engine: incomplete install\n");
      return -1;
    }
    return t;
  };
  auto runCurl = [&]() -> double {
    fs::path out = base / "out/curl";
    fs::remove_all(out);
    fs::create_directories(out);
    util::SpawnOptions so;
    so.argv = {"curl", "--parallel", "--parallel-max", "64", "--create-dirs", "-s", "--no-progress-meter", "-f", "-K",
               (base / "curl.cfg").string()};
    so.cwd = out.string();
    so.captureOutput = true;
    auto t0 = Clock::now();
    auto r = util::Run(so);
    double t = seconds(Clock::now() - t0);
    if (!r || r->exitCode != 0) {
      fmt::print(stderr, "  curl failed: {}\n", r ? r->output.substr(0, 400) : r.error().text());
      return -1;
    }
    for (const auto& f : served.files) {
      std::error_code ec;
      if (fs::file_size(out / f.rel, ec) != f.size || ec) return -1;
    }
    return t;
  };

  fmt::print("warm-up round ...\n");
  runCurl();
  runEngine(threads);
  std::vector<double> te, te64, tc;
  for (int r = 0; r < rounds; r++) {
    double e = runEngine(threads), e64 = runEngine(64), c = runCurl();
    fmt::print("round {}: EnsureFiles ({} workers) {:.2f} s  EnsureFiles (64 workers) {:.2f} s  curl {:.2f} s\n", r + 1,
               threads, e, e64, c);
    if (e > 0) te.push_back(e);
    if (e64 > 0) te64.push_back(e64);
    if (c > 0) tc.push_back(c);
  }
  fmt::print("stages of the last install (first and last report):");
  for (auto& [name, span] : stageTimes) fmt::print("  {} {:.2f}-{:.2f} s", name, span.first, span.second);
  fmt::print("\n");

  // Second starts: the engine folder holds the complete install now.
  std::vector<double> startMs, ensureMs;
  cfg::Paths p;
  p.GameRoot = (base / "engine").string();
  p.MC = (base / "engine/.minecraft").string();
  p.Data = (base / "engine/VELMORA").string();
  cfg::OverridePaths(p.MC, p.Data);
  std::string java = fs::canonical(util::LookPath("java").value_or("/usr/bin/java")).string();
  for (int i = 0; i < starts; i++) {
    auto wall0 = std::chrono::system_clock::now();
    auto t0 = Clock::now();
    auto v = mc::Resolve(p, "bench-1.0", official);
    if (!v) break;
    auto st = mc::EnsureFiles(p, *v, official, threads, {});
    double ensured = seconds(Clock::now() - t0) * 1000;
    if (!st) {
      fmt::print(stderr, "  second start: {}\n", st.error().text());
      break;
    }
    mc::LaunchOptions o;
    o.Version = std::make_shared<mc::Version>(*v);
    o.InstanceID = "bench-1.0";
    o.GameDir = p.MC + "/versions/bench-1.0";
    o.JavaPath = java;
    o.MemoryMB = 256;
    o.PlayerName = "Bench";
    o.UUID = "00000000000000000000000000000000";
    o.AccessToken = "bench-token-0000";
    o.UserType = "legacy";
    auto rec = mc::Start(p, o);
    if (!rec) {
      fmt::print(stderr, "  second start: {}\n", rec.error().text());
      break;
    }
    double ms = std::chrono::duration<double, std::milli>((*rec)->Started - wall0).count();
    fmt::print("start {}: {:.1f} ms to the Java process ({:.1f} ms of it resolving and checking files)\n", i + 1, ms,
               ensured);
    startMs.push_back(ms);
    ensureMs.push_back(ensured);
    (void)mc::Stop("bench-1.0");
    for (int w = 0; w < 500 && mc::IsRunning("bench-1.0"); w++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  ::kill(srv->pid, SIGQUIT);
  util::Wait(srv->pid);

  auto line = [&](const std::string& name, const std::vector<double>& v) {
    double m = median(v);
    if (m <= 0)
      fmt::print("{:<40} failed\n", name);
    else
      fmt::print("{:<40} {:7.2f} s  {:8.1f} MB/s\n", name, m, bytes / 1e6 / m);
  };
  fmt::print("\nfresh install: {} files, {:.1f} MB, median of {} rounds\n", served.files.size(), bytes / 1e6, rounds);
  line(fmt::format("EnsureFiles, SHA-1, {} workers", threads), te);
  line("EnsureFiles, SHA-1, 64 workers", te64);
  line("curl --parallel --parallel-max 64", tc);
  if (!tc.empty()) {
    if (!te.empty())
      fmt::print("EnsureFiles ({} workers) / curl ratio: {:.2f} (goal <= 1.5)\n", threads, median(te) / median(tc));
    if (!te64.empty()) fmt::print("EnsureFiles (64 workers) / curl ratio: {:.2f} (goal <= 1.5)\n", median(te64) / median(tc));
  }
  if (!startMs.empty())
    fmt::print("second start, {} asset objects present: median {:.1f} ms to the Java process (goal < 150 ms), "
               "{:.1f} ms of it in Resolve and EnsureFiles\n",
               served.objects, median(startMs), median(ensureMs));
  if (!keep) fs::remove_all(base);
  return te.empty() || startMs.empty() ? 1 : 0;
}
