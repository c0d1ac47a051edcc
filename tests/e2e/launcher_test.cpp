// The real executable in server-only mode, driven over HTTP.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/sandbox.h"
#include "util/strings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::LauncherProcess;

struct Base {
  std::string host;
  int port = 0;
};

Base split(const std::string& base) {
  Base b;
  auto colon = base.rfind(':');
  b.host = base.substr(7, colon - 7);
  b.port = std::stoi(base.substr(colon + 1));
  return b;
}

class LauncherTest : public ::testing::Test {
 protected:
  void run(std::vector<std::string> args = {"-headless"}) {
    proc = std::make_unique<LauncherProcess>(tmp.path() / "app", std::move(args), sandbox.env());
    base = proc->waitBase();
    ASSERT_FALSE(base.empty()) << proc->output();
    auto b = split(base);
    client = std::make_unique<httplib::Client>(b.host, b.port);
    client->set_read_timeout(20, 0);
  }
  void TearDown() override {
    client.reset();
    if (proc) proc->kill();
  }
  json get(const char* path) {
    auto r = client->Get(path);
    EXPECT_TRUE(r) << path;
    return r ? json::parse(r->body, nullptr, false) : json();
  }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  std::unique_ptr<LauncherProcess> proc;
  std::unique_ptr<httplib::Client> client;
  std::string base;
};

TEST_F(LauncherTest, ServesTheAPIOnAChosenFreePort) {
  run();
  EXPECT_TRUE(util::StartsWith(base, "http://127.0.0.1:")) << base;
  EXPECT_GT(split(base).port, 0);
  json sys = get("/api/system");
  EXPECT_EQ(sys["ok"], true);
  EXPECT_EQ(sys["version"], "1.0.64");
  EXPECT_EQ(sys["paths"]["data"], proc->dataDir().string());

  json boot = get("/api/bootstrap");
  EXPECT_EQ(boot["ok"], true);
  EXPECT_EQ(boot["config"]["language"], "zh-CN");
  EXPECT_TRUE(boot["instances"].is_array() || boot["instances"].is_null());
}

// The version scan's index outlives the process: an entry whose file is
// unchanged is taken from it (so the first screen after a start decodes
// nothing), and a file changed while the launcher was closed is read again.
TEST_F(LauncherTest, VersionScanIndexSurvivesARestartAndFollowsChanges) {
  fs::path versions = tmp.path() / "app/.minecraft/versions";
  auto writeVersion = [&](const std::string& id, const std::string& type) {
    fs::create_directories(versions / id);
    std::ofstream(versions / id / (id + ".json")) << json{{"id", id}, {"type", type}, {"mainClass", "a.B"}}.dump();
  };
  writeVersion("kept", "release");
  writeVersion("changed", "release");
  auto typeOf = [&](const json& boot, const std::string& id) -> std::string {
    for (const auto& v : boot["localVersions"])
      if (v["id"] == id) return v.value("type", "");
    return "missing";
  };
  run();
  json boot = get("/api/bootstrap");
  ASSERT_TRUE(boot.is_object()) << proc->output();
  EXPECT_EQ(typeOf(boot, "kept"), "release");
  proc->kill();
  fs::path index = proc->dataDir() / "cache/version-scan.json";
  ASSERT_TRUE(fs::exists(index));
  EXPECT_EQ(fs::status(index).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  // Mark both entries in the index; then change one file behind its back.
  std::ifstream in(index);
  json idx = json::parse(in);
  ASSERT_EQ(idx["entries"].size(), 2u) << idx.dump();
  for (auto& [key, e] : idx["entries"].items()) e[4] = "from-index";
  std::ofstream(index, std::ios::trunc) << idx.dump();
  writeVersion("changed", "snapshot-with-a-longer-type");

  fs::remove(proc->logPath());  // the next start's address is the only one in it
  run();
  boot = get("/api/bootstrap");
  ASSERT_TRUE(boot.is_object()) << proc->output();
  EXPECT_EQ(typeOf(boot, "kept"), "from-index");
  EXPECT_EQ(typeOf(boot, "changed"), "snapshot-with-a-longer-type");

  // A damaged index is no index.
  proc->kill();
  std::ofstream(index, std::ios::trunc) << "{\"v\":1,\"entries\":[";
  fs::remove(proc->logPath());
  run();
  boot = get("/api/bootstrap");
  EXPECT_EQ(typeOf(boot, "kept"), "release");
}

TEST_F(LauncherTest, SettingsReachConfigFile) {
  run();
  auto r = client->Post("/api/settings", R"({"game":{"memoryMB":6144}})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  json file = json::parse(testsupport::ReadAll(proc->dataDir() / "config.json"));
  EXPECT_EQ(file["game"]["memoryMB"], 6144);
  EXPECT_EQ(file["game"]["width"], 1280);
}

// At start the launcher raises its open-file limit for the API's
// connections, and removes what saves cut short by an earlier end left.
TEST_F(LauncherTest, StartRaisesTheFileLimitAndSweepsInterruptedSaves) {
  fs::path data = tmp.path() / "app/VELMORA", mc = tmp.path() / "app/.minecraft";
  std::vector<fs::path> stale = {data / "config-a1B2c3.tmp", data / "instances/one.json.tmp-4242-0-1f2e3d",
                                 data / "skins/x.png.tmp-17-3-abcdef", mc / "versions/A/mods/m.jar.tmp-9-1-ff"};
  // A partial download is the pending list's business (an orphan goes at its
  // own sweep), so none is planted here.
  std::vector<fs::path> kept = {data / "instances/one.json",
                                data / "runtime/jdk/lib/x.tmp-1-2-a", data / "config-notes.tmp"};
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& p : stale) {
    testsupport::WriteAll(p, "x");
    fs::last_write_time(p, old);
  }
  for (const auto& p : kept) {
    testsupport::WriteAll(p, "x");
    fs::last_write_time(p, old);
  }
  run();
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;

  std::string limits = testsupport::ReadAll("/proc/" + std::to_string(proc->pid()) + "/limits");
  auto at = limits.find("Max open files");
  ASSERT_NE(at, std::string::npos);
  std::istringstream line(limits.substr(at + std::string("Max open files").size()));
  std::string soft, hard;
  line >> soft >> hard;
  EXPECT_EQ(soft, hard) << limits.substr(at, 80);
}

TEST_F(LauncherTest, RefusesForeignPagesAndServesTheInterface) {
  run();
  auto foreign = client->Post("/api/cleanup", {{"Origin", "https://evil.example"}}, "", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  auto rebind = client->Get("/api/bootstrap", {{"Host", "evil.example:80"}});
  ASSERT_TRUE(rebind);
  EXPECT_EQ(rebind->status, 403);

  // The embedded interface: the main page, and a picture with its caching.
  auto page = client->Get("/settings");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  auto logo = client->Get("/assets/img/logo.png?v=1");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->status, 200);
  EXPECT_EQ(logo->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(logo->get_header_value("Cache-Control"), "public, max-age=86400");
  auto tasks = client->Get("/api/tasks/t42");
  ASSERT_TRUE(tasks);
  EXPECT_EQ(json::parse(tasks->body), json({{"ok", true}, {"missing", true}}));
}

TEST_F(LauncherTest, ATakenPortIsFatal) {
  run();
  LauncherProcess second(tmp.path() / "other", {"-headless", "-port", std::to_string(split(base).port)},
                         sandbox.env());
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.output().find("启动本地服务失败: "), std::string::npos) << second.output();
}

}  // namespace
