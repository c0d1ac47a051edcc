// Download engine benchmark: a game-shaped file set served by nginx on
// 127.0.0.1, fetched by the engine's batch API, by curl's parallel mode and
// by aria2c, with the same parallelism, in alternating rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "common/bench.h"
#include "netx/netx.h"
#include "util/proc.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using File = bench::ServedFile;

// Sizes like a modern game version: thousands of small objects (textures,
// sounds, language files), a few hundred mid-sized ones, the music, about
// seventy libraries and one client jar large enough to go segmented.
std::vector<File> makeFiles(const fs::path& root, double scale) {
  bench::Filler fill(42);
  std::vector<File> files;
  // Writes one file under the served root and records its relative path, size and SHA-1. The same
  // relative path later forms the URL and the place under each tool's output folder.
  auto emit = [&](const std::string& rel, size_t size) {
    std::string data = fill.bytes(size);
    bench::WriteFile(root / rel, data);
    files.push_back({rel, size, bench::SHA1Hex(data)});
  };
  // The counts are cut to whole numbers: a scale of 0.5 asks for 1600, 150 and 35.
  std::vector<size_t> sizes = fill.assetSizes(static_cast<int>(3200 * scale), static_cast<int>(300 * scale),
                                              static_cast<int>(70 * scale), 6 * 1024 * 1024);
  for (size_t size : sizes) {
    // Forty hex digits (16 + 16 + 8), the first two doubling as the folder. The name is not
    // derived from the content; the real hash is the one emit records.
    std::string name = fmt::format("{:016x}{:016x}{:08x}", fill.next(), fill.next(), static_cast<uint32_t>(fill.next()));
    emit("assets/objects/" + name.substr(0, 2) + "/" + name, size);
  }
  // The floor of 0.3 keeps at least 21 libraries in a small run; a scale of 2 gives 140.
  int libs = static_cast<int>(70 * std::max(scale, 0.3));
  for (int i = 0; i < libs; i++)
    emit(fmt::format("libraries/org/example/lib{0}/1.0/lib{0}-1.0.jar", i), fill.logUniform(20 * 1024, 2 * 1024 * 1024));
  // Not scaled, so even a small run has one large file.
  emit("versions/1.21/1.21.jar", 26 * 1024 * 1024);
  return files;
}

// Compares sizes only and stops at the first mismatch. A missing file sets ec. Callers run it
// after taking their time, so it costs no tool anything.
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

// Exits with 2 for bad arguments or a missing tool, and with 1 when nginx does not start or no
// engine round succeeded. Failures of curl or aria2c alone leave it at 0.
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

  // Declared before srv and so destroyed after it: the server goes before the folder it serves.
  // base refers into this object.
  bench::TempRoot tmp("download", keep);
  const fs::path& base = tmp.path();
  fs::path root = base / "www";
  fmt::print("generating files in {} ...\n", root.string());
  auto files = makeFiles(root, scale);
  size_t bytes = 0;
  for (auto& f : files) bytes += f.size;
  fmt::print("{} files, {:.1f} MB\n", files.size(), bytes / 1e6);

  bench::Nginx srv(base / "nginx", root, 2);
  if (!srv.ok()) {
    fmt::print(stderr, "nginx did not start\n");
    return 1;
  }
  std::string origin = srv.origin() + "/";

  // Input lists for the two command-line tools.
  {
    // The enclosing block closes both streams, which flushes the lists before a tool reads them.
    std::ofstream curlList(base / "curl.cfg"), ariaList(base / "aria2.txt");
    for (const auto& f : files) {
      curlList << "url = \"" << origin << f.rel << "\"\noutput = \"" << (base / "out/curl" / f.rel).string() << "\"\n";
      // aria2c ties the indented line to the URL above it and takes out= relative to its -d
      // folder.
      ariaList << origin << f.rel << "\n  out=" << f.rel << "\n";
    }
  }

  // Returns the seconds taken, or -1 if any item fails. The items are built before the clock
  // starts, so only DownloadBatch is timed.
  auto runEngine = [&]() -> double {
    fs::path out = base / "out/engine";
    fs::remove_all(out);
    std::vector<netx::BatchItem> items;
    for (const auto& f : files) {
      netx::BatchItem it;
      it.urls = {origin + f.rel};
      it.target = (out / f.rel).string();
      it.size = static_cast<int64_t>(f.size);
      // curl and aria2c get no hashes, so --sha1 adds work to the engine's side alone.
      if (sha1) it.expect.sha1 = f.sha1;
      items.push_back(std::move(it));
    }
    netx::BatchOptions opt;
    // Must match --parallel-max and -j below, and the 64 in the report's text.
    opt.concurrency = 64;
    auto t0 = Clock::now();
    auto results = netx::DownloadBatch(items, opt);
    double t = bench::Seconds(Clock::now() - t0);
    for (size_t i = 0; i < results.size(); i++)
      if (!results[i]) {
        fmt::print(stderr, "  engine: {}: {}\n", files[i].rel, results[i].error().text());
        return -1;
      }
    return verify(out, files) ? t : -1;
  };
  // Same contract as runEngine, but the time also covers the start and exit of the process.
  auto runTool = [&](const char* name, std::vector<std::string> args, const fs::path& out) -> double {
    fs::remove_all(out);
    fs::create_directories(out);
    auto t0 = Clock::now();
    auto r = util::Run({args, {}, {}, out.string(), true});
    double t = bench::Seconds(Clock::now() - t0);
    if (!r || r->exitCode != 0) {
      fmt::print(stderr, "  {} failed: {}\n", name, r ? r->output.substr(0, 400) : r.error().text());
      return -1;
    }
    return verify(out, files) ? t : -1;
  };
  auto runCurl = [&] {
    // -f turns an HTTP error into a failing exit code instead of a saved error page.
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
  // Both results are dropped; these runs read the served files once so that the first timed round
  // does not pay for a cold page cache.
  runCurl();
  runEngine();
  std::vector<double> te, tc, ta;
  for (int r = 0; r < rounds; r++) {
    double e = runEngine(), c = runCurl(), a = runAria();
    fmt::print("round {}: engine {:.2f} s  curl {:.2f} s  aria2c {:.2f} s\n", r + 1, e, c, a);
    // A failed run is -1 and stays out of the median, which may then rest on fewer rounds than the
    // heading says.
    if (e > 0) te.push_back(e);
    if (c > 0) tc.push_back(c);
    if (a > 0) ta.push_back(a);
  }

  auto line = [&](const char* name, const std::vector<double>& v) {
    double m = bench::Median(v);
    if (m <= 0)
      fmt::print("{:<34} failed\n", name);
    else
      fmt::print("{:<34} {:7.2f} s  {:8.1f} MB/s\n", name, m, bytes / 1e6 / m);
  };
  fmt::print("\n{} files, {:.1f} MB, 64 in flight, median of {} rounds\n", files.size(), bytes / 1e6, rounds);
  line(sha1 ? "engine (DownloadBatch, SHA-1)" : "engine (DownloadBatch)", te);
  line("curl --parallel --parallel-max 64", tc);
  line("aria2c -j 64", ta);
  // Below 1 the engine is faster: 2.5 s against 2.0 s gives 1.25, just within the goal. The goal
  // is only printed and does not affect the exit code.
  if (!te.empty() && !tc.empty()) fmt::print("engine / curl ratio: {:.2f} (goal <= 1.25)\n", bench::Median(te) / bench::Median(tc));
  if (!te.empty() && !ta.empty()) fmt::print("engine / aria2c ratio: {:.2f}\n", bench::Median(te) / bench::Median(ta));
  return te.empty() ? 1 : 0;
}
