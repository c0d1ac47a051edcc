/*
 * Each request goes through dispatch(), which records it, may park it or delay it, and then has
 * route() pick the API, file or translation answer by path prefix. Chat requests go to a handler
 * the test supplies. Test threads and server threads share the catalogue, fault switches, counters
 * and request log, and one mutex guards them all. Faults and holds take effect on a running
 * server, so a test may change them between requests or while one is parked.
 */
#pragma once
// A stand-in for the outside services of the resource routes, on 127.0.0.1:
// the Modrinth API (official under /official, the mirror's copy under
// /mirror/modrinth), both file hosts (/cdn and /mirror/data), the mirror's
// summary translations and an OpenAI-compatible chat service (/chat). The
// API answers from a small catalogue (tests/data/resources/catalogue.json)
// the way the real service does: projects by id or slug, version lists
// filtered by game version and loader, versions by id. Every request is
// recorded.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/digest.h"
#include "support/mockhttp.h"
#include "support/sandbox.h"

namespace restest {

using nlohmann::json;

// The bytes served for a file name.
inline std::string fileBytes(const std::string& filename) {
  // The bytes depend on the name alone, so the checksums computed in fill() match what file()
  // later serves without storing any archive. The first four bytes are the ZIP local header
  // signature.
  return "PK\x03\x04 test archive of " + filename + "\n";
}

using Seen = testsupport::Seen;
using Reply = testsupport::Reply;

// The values index the two-element fault arrays, so they must stay 0 and 1.
enum Side { Official = 0, Mirror = 1 };

class FakeServices {
 public:
  FakeServices() {
    load(testsupport::ReadAll(std::filesystem::path(VELMORA_TEST_DATA) / "resources/catalogue.json"));
  }
  // A parked handler waits without a timeout, so it must be let go here, before the members are
  // destroyed.
  ~FakeServices() { release(); }
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  std::string base() const { return svr_.base(); }

  // The VELMORA_ENDPOINTS map that sends the real addresses here.
  json endpoints() const {
    // The values must agree with the prefixes route() tests. The mirror has a single entry because
    // its API, files and translations share one host.
    return {{"https://api.modrinth.com", base() + "/official"},
            {"https://mod.mcimirror.top", base() + "/mirror"},
            {"https://cdn.modrinth.com", base() + "/cdn"},
            {"https://api.openai.com", base() + "/chat"}};
  }

  // ---- catalogue ----
  // Adds a version (real shape); its files' hashes and sizes are filled in.
  void addVersion(json v) {
    // An id already present is not replaced: lookups by id keep finding the earlier version, while
    // the project's list shows both.
    std::lock_guard<std::mutex> l(mu_);
    fill(v);
    versions_.push_back(std::move(v));
  }
  // A copy of a catalogue version by id.
  json version(const std::string& id) const {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& v : versions_)
      if (v["id"] == id) return v;
    // An unknown id gives a null value, which turns into an object when a test assigns to its
    // keys, so a mistyped id shows up only later.
    return json();
  }
  // Only the project goes. Its versions still answer by id, by hash and as files, but its version
  // list becomes a 404.
  void removeProject(const std::string& id) {
    std::lock_guard<std::mutex> l(mu_);
    projects_.erase(std::remove_if(projects_.begin(), projects_.end(), [&](const json& p) { return p["id"] == id; }),
                    projects_.end());
  }

  // ---- faults ----
  void apiDown(Side s, bool down) { set(apiDown_[s], down); }
  void filesDown(Side s, bool down) { set(filesDown_[s], down); }
  // Serves other bytes than the published checksums describe.
  void corrupt(Side s, bool on) { set(corrupt_[s], on); }
  void translation(const std::string& projectID, const std::string& text) {
    std::lock_guard<std::mutex> l(mu_);
    translations_[projectID] = text;
  }
  void onChat(std::function<Reply(const Seen&)> h) {
    std::lock_guard<std::mutex> l(mu_);
    chat_ = std::move(h);
  }
  // Project reads wait this long (to see lookups overlap).
  void projectDelay(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> l(mu_);
    projectDelay_ = d;
  }
  // This is a peak over the object's whole life; forget() does not reset it.
  int maxProjectsInFlight() const {
    std::lock_guard<std::mutex> l(mu_);
    return maxInFlight_;
  }

  // Requests that match wait until release().
  void hold(std::function<bool(const Seen&)> match) {
    // The predicate runs with mu_ held, so it must not call the methods here that lock it.
    std::lock_guard<std::mutex> l(mu_);
    hold_ = std::move(match);
    held_ = 0;
  }
  // Returns false if nothing was parked in time. held_ counts arrivals and release() does not
  // lower it, so this stays true until the next hold().
  bool waitHeld(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, within, [this] { return held_ > 0; });
  }
  void release() {
    std::lock_guard<std::mutex> l(mu_);
    hold_ = nullptr;
    cv_.notify_all();
  }

  // ---- what was asked ----
  std::vector<Seen> seen(const std::string& path) const {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.path == path) out.push_back(s);
    return out;
  }
  std::vector<Seen> under(const std::string& prefix) const {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.path.rfind(prefix, 0) == 0) out.push_back(s);
    return out;
  }
  size_t total() const {
    std::lock_guard<std::mutex> l(mu_);
    return seen_.size();
  }
  void forget() {
    std::lock_guard<std::mutex> l(mu_);
    seen_.clear();
  }

 private:
  // The flag is bound by reference before the lock is taken, but written only under it.
  void set(bool& flag, bool v) {
    std::lock_guard<std::mutex> l(mu_);
    flag = v;
  }

  void load(const std::string& text) {
    json c = json::parse(text);
    projects_ = c["projects"].get<std::vector<json>>();
    for (auto v : c["versions"]) {
      fill(v);
      versions_.push_back(std::move(v));
    }
    search_ = c["search"];
  }
  // Overwrites whatever hashes and size the version carried, so a copy with a changed file name
  // becomes consistent again. For "a.jar" the size is 4 + 17 + 5 + 1 = 27 bytes.
  static void fill(json& v) {
    for (auto& f : v["files"]) {
      std::string bytes = fileBytes(f["filename"].get<std::string>());
      f["hashes"] = {{"sha1", testsupport::Sha1(bytes)}, {"sha512", testsupport::Sha512(bytes)}};
      f["size"] = bytes.size();
    }
  }

  // The pointer leads into projects_ and is good only while the caller holds mu_.
  const json* projectLocked(const std::string& key) const {
    for (auto& p : projects_)
      if (p["id"] == key || p["slug"] == key) return &p;
    return nullptr;
  }

  // The filter is a JSON array as text, and one shared value is enough: ["fabric","quilt"] passes
  // a version listing only quilt. An absent filter passes everything; malformed text or an empty
  // array passes nothing.
  static bool listed(const std::string& filter, const json& values) {
    if (filter.empty()) return true;
    json want = json::parse(filter, nullptr, false);
    if (!want.is_array()) return false;
    for (auto& w : want)
      for (auto& v : values)
        if (w == v) return true;
    return false;
  }

  Reply api(Side side, const std::string& rest, const Seen& s) {
    if (apiDown_[side]) return {503, R"({"error":"unavailable"})"};
    if (rest == "/search") {
      json r = search_;
      // Paging is only echoed back; the rest of the stored search reply stays the same for any
      // offset or limit.
      r["offset"] = std::stoll(s.has("offset") ? s.param("offset") : "0");
      r["limit"] = std::stoll(s.has("limit") ? s.param("limit") : "10");
      return {200, r.dump()};
    }
    if (rest == "/version_files" && s.method == "POST") {
      // Modrinth API docs, "Get versions from hashes": {hashes, algorithm}
      // -> {<hash>: <version>} for the hashes it knows.
      json req = json::parse(s.body, nullptr, false);
      // The object test must come first, since indexing an array or a discarded value by key
      // throws. A missing "hashes" reads as null and is refused too.
      if (!req.is_object() || !req["hashes"].is_array() || !req.contains("algorithm")) {
        return {400, R"({"error":"invalid_input","description":"Error while parsing JSON"})"};
      }
      std::string alg = req["algorithm"];
      json out = json::object();
      // Unknown hashes are simply left out of the reply. When several versions carry the same
      // file, the last one in the catalogue wins.
      for (auto& h : req["hashes"]) {
        for (auto& v : versions_)
          for (auto& f : v["files"])
            if (f["hashes"].value(alg, "") == h) out[h.get<std::string>()] = v;
      }
      return {200, out.dump()};
    }
    static const std::string kProject = "/project/", kVersion = "/version/", kList = "/version";
    if (rest.rfind(kProject, 0) == 0) {
      std::string key = rest.substr(kProject.size());
      // "iris/version" is 12 characters ending in the 8 of "/version", so it asks for the list of
      // "iris". The length test also keeps the subtraction from wrapping on short keys.
      bool list = key.size() > kList.size() && key.compare(key.size() - kList.size(), kList.size(), kList) == 0;
      if (list) key = key.substr(0, key.size() - kList.size());
      const json* p = projectLocked(key);
      if (!p) return {404, R"({"error":"not_found","description":"the requested route does not exist"})"};
      if (!list) return {200, p->dump()};
      json out = json::array();
      for (auto& v : versions_) {
        if (v["project_id"] != (*p)["id"]) continue;
        if (!listed(s.param("game_versions"), v["game_versions"]) || !listed(s.param("loaders"), v["loaders"]))
          continue;
        // The order is that of the catalogue, with added versions at the end whatever their date,
        // so a caller wanting the newest must compare dates.
        out.push_back(v);
      }
      return {200, out.dump()};
    }
    if (rest.rfind(kVersion, 0) == 0) {
      std::string id = rest.substr(kVersion.size());
      for (auto& v : versions_)
        if (v["id"] == id) return {200, v.dump()};
      return {404, R"({"error":"not_found","description":"the requested route does not exist"})"};
    }
    return {404, R"({"error":"not_found"})"};
  }

  Reply file(Side side, const std::string& rest) {
    // <project>/versions/<version>/<file name>
    if (filesDown_[side]) return {404, "not found"};
    auto slash = rest.rfind('/');
    if (slash == std::string::npos) return {404, "not found"};
    std::string name = rest.substr(slash + 1);
    std::string prefix = rest.substr(0, slash);
    for (auto& v : versions_) {
      std::string want = v["project_id"].get<std::string>() + "/versions/" + v["id"].get<std::string>();
      if (prefix != want) continue;
      // The corrupt switch appends bytes, so both the size and the checksums differ from the
      // published ones.
      for (auto& f : v["files"])
        if (f["filename"] == name) return {200, fileBytes(name) + (corrupt_[side] ? "tampered" : "")};
    }
    return {404, "not found"};
  }

  // Runs with mu_ held. The API paths keep their leading slash ("/official/v2/search" becomes
  // "/search"), while file paths lose it.
  Reply route(const Seen& s) {
    const std::string& p = s.path;
    auto starts = [&](const std::string& pre) { return p.rfind(pre, 0) == 0; };
    if (starts("/official/v2/")) return api(Official, p.substr(std::string("/official/v2").size()), s);
    if (starts("/mirror/modrinth/v2/")) return api(Mirror, p.substr(std::string("/mirror/modrinth/v2").size()), s);
    if (starts("/cdn/data/")) return file(Official, p.substr(std::string("/cdn/data/").size()));
    if (starts("/mirror/data/")) return file(Mirror, p.substr(std::string("/mirror/data/").size()));
    if (starts("/mirror/translate/modrinth/")) {
      auto it = translations_.find(p.substr(std::string("/mirror/translate/modrinth/").size()));
      if (it == translations_.end()) return {404, R"({"error":"not found"})"};
      return {200, json{{"translated", it->second}}.dump()};
    }
    return {404, R"({"error":"not found"})"};
  }

  void dispatch(const httplib::Request& req, httplib::Response& res) {
    Seen s = testsupport::Record(req);
    // Counts reads of a project itself, not of its version list. The 12 is the length of
    // "/v2/project/", so the second search starts at the key.
    bool isProject = s.path.find("/v2/project/") != std::string::npos &&
                     s.path.find("/version", s.path.find("/v2/project/") + 12) == std::string::npos;
    std::chrono::milliseconds delay{0};
    {
      std::unique_lock<std::mutex> l(mu_);
      // Logged before any waiting, so a test can already see a parked request in seen().
      seen_.push_back(s);
      // Waiting gives up mu_, so other requests and the test's own calls go on meanwhile.
      if (hold_ && hold_(s)) {
        ++held_;
        cv_.notify_all();
        cv_.wait(l, [this] { return !hold_; });
      }
      if (isProject) {
        maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
        delay = projectDelay_;
      }
    }
    // Sleeping under the lock would make project reads queue up and hide the overlap being
    // measured.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    Reply r{404, R"({"error":"not found"})"};
    std::function<Reply(const Seen&)> chat;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Lowered before the reply is sent; otherwise a client that starts its next read on
      // receiving this one could push the peak above its real limit.
      if (isProject) --inFlight_;
      if (s.path.rfind("/chat/", 0) == 0) chat = chat_;
      else r = route(s);
    }
    // The chat handler runs unlocked: it belongs to the test.
    if (chat) r = chat(s);
    testsupport::Answer(req, res, r);
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> projects_, versions_;
  json search_;
  std::map<std::string, std::string> translations_;
  std::function<Reply(const Seen&)> chat_;
  bool apiDown_[2] = {false, false};
  bool filesDown_[2] = {false, false};
  bool corrupt_[2] = {false, false};
  std::function<bool(const Seen&)> hold_;
  int held_ = 0;
  std::chrono::milliseconds projectDelay_{0};
  int inFlight_ = 0, maxInFlight_ = 0;
  std::vector<Seen> seen_;
  // Declared last so that it is built after the state dispatch() uses and destroyed before it.
  testsupport::LocalServer svr_{[this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); }};
};

}  // namespace restest
