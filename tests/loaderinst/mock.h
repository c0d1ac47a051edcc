#pragma once
// A mock upstream for the loader services: one server on 127.0.0.1 serving
// exact paths (everything else is a 404), counting the requests per path.
// endpoints() is the VELMORA_ENDPOINTS map that sends the official loader
// services, the game servers, BMCLAPI and Modrinth to prefixes of it.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/mockhttp.h"
#include "support/sandbox.h"

namespace loaderinst {

// The endpoint map: official loader services under /fabric, /quilt,
// /forge and /neo, BMCLAPI under /bmcl, the game servers under /meta,
// /data, /lib and /res, Modrinth under /modrinth, its mirror under /mcim
// and its file host under /cdn, all below base.
inline nlohmann::json LoaderHosts(const std::string& b) {
  return {{"https://meta.fabricmc.net", b + "/fabric"},
          {"https://meta.quiltmc.org", b + "/quilt"},
          {"https://maven.minecraftforge.net", b + "/forge"},
          {"https://maven.neoforged.net", b + "/neo"},
          {"https://bmclapi2.bangbang93.com", b + "/bmcl"},
          {"https://piston-meta.mojang.com", b + "/meta"},
          {"https://launchermeta.mojang.com", b + "/meta"},
          {"https://piston-data.mojang.com", b + "/data"},
          {"https://libraries.minecraft.net", b + "/lib"},
          {"https://maven.fabricmc.net", b + "/fabricmaven"},
          {"https://maven.quiltmc.org/repository/release", b + "/quiltmaven"},
          {"https://resources.download.minecraft.net", b + "/res"},
          {"https://api.modrinth.com", b + "/modrinth"},
          {"https://mod.mcimirror.top", b + "/mcim"},
          {"https://cdn.modrinth.com", b + "/cdn"}};
}

class Upstream {
 public:
  Upstream() = default;
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;

  std::string base() const { return srv_.base(); }

  void serve(const std::string& path, std::string body) {
    std::lock_guard lk(mu_);
    files_[path] = std::move(body);
  }
  // Holds each answer of one path back for ms milliseconds.
  void delay(const std::string& path, int ms) {
    std::lock_guard lk(mu_);
    delays_[path] = ms;
  }
  void remove(const std::string& path) {
    std::lock_guard lk(mu_);
    files_.erase(path);
  }
  int hits(const std::string& path) {
    std::lock_guard lk(mu_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  int totalHits() {
    std::lock_guard lk(mu_);
    int n = 0;
    for (auto& [p, c] : hits_) n += c;
    return n;
  }

  nlohmann::json endpoints() const { return LoaderHosts(base()); }
  // Writes the map into dir and returns its path, for a launcher started
  // as a process of its own.
  std::filesystem::path writeEndpoints(const std::filesystem::path& dir) const {
    auto p = dir / "endpoints.json";
    testsupport::WriteAll(p, endpoints().dump());
    return p;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    int delay = 0;
    {
      std::lock_guard lk(mu_);
      auto d = delays_.find(req.path);
      if (d != delays_.end()) delay = d->second;
    }
    if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard lk(mu_);
    hits_[req.path]++;
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = 200;
    res.set_content(it->second, "application/octet-stream");
  }

  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> hits_;
  std::map<std::string, int> delays_;
  testsupport::LocalServer srv_{[this](const httplib::Request& req, httplib::Response& res) { answer(req, res); }};
};

}  // namespace loaderinst
