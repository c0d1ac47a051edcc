#pragma once
// Shared pieces of the game-file and launch tests: a sandboxed folder pair,
// real version descriptions resolved from tests/data/mcgame, and a mock
// upstream that stands in for the official game servers and the BMCLAPI
// mirror through VELMORA_ENDPOINTS.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "cfg/cfg.h"
#include "mc/mc.h"
#include "netx/netx.h"
#include "support/digest.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "support/sandbox.h"
#include "support/zip.h"

namespace mcgame {

namespace fs = std::filesystem;

using testsupport::Sha1;

// Writes a zip archive holding the given entries.
inline void MakeZip(const fs::path& path, const std::map<std::string, std::string>& entries) {
  ASSERT_TRUE(testsupport::WriteZip(path, {entries.begin(), entries.end()})) << path;
}

inline std::string ZipBytes(const fs::path& tmp, const std::map<std::string, std::string>& entries) {
  MakeZip(tmp, entries);
  return testsupport::ReadAll(tmp);
}

// A game directory and a data directory in a fresh temporary folder; the
// package-wide folders point at them too.
class Dirs {
 public:
  Dirs() {
    paths_.GameRoot = dir_.path().string();
    paths_.MC = (dir_.path() / ".minecraft").string();
    paths_.Data = (dir_.path() / "VELMORA").string();
    fs::create_directories(paths_.MC);
    fs::create_directories(fs::path(paths_.Data) / "logs");
    cfg::OverridePaths(paths_.MC, paths_.Data);
  }
  const cfg::Paths& paths() const { return paths_; }
  fs::path mc() const { return paths_.MC; }
  fs::path data() const { return paths_.Data; }
  fs::path root() const { return dir_.path(); }

 private:
  testsupport::TempDir dir_;
  cfg::Paths paths_;
};

// Copies a real description into versions/<id>/ and resolves it offline.
inline mc::Version ResolveFixture(const Dirs& d, const std::string& id) {
  fs::path dst = d.mc() / "versions" / id / (id + ".json");
  fs::create_directories(dst.parent_path());
  fs::copy_file(fs::path(VELMORA_TEST_DATA) / "mcgame/versions" / (id + ".json"), dst,
                fs::copy_options::overwrite_existing);
  mc::Source src;
  src.Mirror = "official";
  auto v = mc::Resolve(d.paths(), id, src);
  if (!v) ADD_FAILURE() << v.error().text();
  return v.value_or(mc::Version{});
}

// The mock upstream. Paths are served exactly; everything else is a 404.
// Official hosts map to /data (and the older data host to /ldata), /meta,
// /lib, /res and BMCLAPI to /bmcl.
class Upstream {
 public:
  Upstream() = default;
  std::string base() const { return srv_.base(); }

  void serve(const std::string& path, std::string body) {
    std::lock_guard lk(mu_);
    files_[path] = std::move(body);
  }
  void remove(const std::string& path) {
    std::lock_guard lk(mu_);
    files_.erase(path);
  }
  void setDelayMs(int ms) {
    std::lock_guard lk(mu_);
    delayMs_ = ms;
  }
  int hits(const std::string& path) {
    std::lock_guard lk(mu_);
    return hits_.count(path) ? hits_[path] : 0;
  }
  int totalHits() {
    std::lock_guard lk(mu_);
    int n = 0;
    for (auto& [p, c] : hits_) n += c;
    return n;
  }
  int peak() {
    std::lock_guard lk(mu_);
    return peak_;
  }
  // The most requests at once below one root ("/lib", "/res").
  int peakUnder(const std::string& root) {
    std::lock_guard lk(mu_);
    return peakUnder_[root];
  }

  // Points the official hosts and BMCLAPI at this server.
  void route(const fs::path& dir) {
    std::string b = base();
    map_.emplace(dir, nlohmann::json{{"https://piston-data.mojang.com", b + "/data"},
                                     {"https://launcher.mojang.com", b + "/ldata"},
                                     {"https://piston-meta.mojang.com", b + "/meta"},
                                     {"https://libraries.minecraft.net", b + "/lib"},
                                     {"https://resources.download.minecraft.net", b + "/res"},
                                     {"https://bmclapi2.bangbang93.com", b + "/bmcl"},
                                     {"https://mcmirror.invalid", b + "/mcm"}});
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    int now = ++inFlight_;
    const std::string root = req.path.substr(0, req.path.find('/', 1));
    {
      std::lock_guard lk(mu_);
      hits_[req.path]++;
      peak_ = std::max(peak_, now);
      peakUnder_[root] = std::max(peakUnder_[root], ++inFlightUnder_[root]);
    }
    std::string body;
    bool found = false;
    int delay = 0;
    {
      std::lock_guard lk(mu_);
      auto it = files_.find(req.path);
      if (it != files_.end()) {
        body = it->second;
        found = true;
      }
      delay = delayMs_;
    }
    if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (found) {
      res.status = 200;
      res.set_content(body, "application/octet-stream");
    } else {
      res.status = 404;
    }
    --inFlight_;
    std::lock_guard lk(mu_);
    --inFlightUnder_[root];
  }

  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> hits_;
  std::atomic<int> inFlight_{0};
  int peak_ = 0;
  std::map<std::string, int> inFlightUnder_, peakUnder_;
  int delayMs_ = 0;
  std::optional<testsupport::EndpointMap> map_;
  testsupport::LocalServer srv_{[this](const httplib::Request& req, httplib::Response& res) { answer(req, res); }};
};

// Direct connections and short waits between download attempts.
inline void QuickNet() { testsupport::DirectNet(testsupport::QuickTuning(std::chrono::milliseconds(10))); }

}  // namespace mcgame
