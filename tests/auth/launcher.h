#pragma once
// The real executable, headless, with every outside address of the endpoint
// table sent to a mock on 127.0.0.1 (one prefix per service, so a test serves
// exactly the services it needs and everything else answers 404, never the
// internet).
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "netx/endpoints.h"
#include "support/mockhttp.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace authtest {

class RealLauncher : public ::testing::Test {
 protected:
  void TearDown() override {
    client.reset();
    if (proc) proc->kill();
  }

  // The mock path that stands for a service address: the address without
  // its scheme, then the path ("https://uapis.cn" + "/api" -> "/uapis.cn/api").
  static std::string at(std::string_view base, std::string_view path = "") {
    std::string b(base);
    if (auto p = b.find("://"); p != std::string::npos) b.erase(0, p + 3);
    return "/" + b + std::string(path);
  }

  void writeConfig(const nlohmann::json& c) { testsupport::WriteAll(tmp.path() / "app/VELMORA/config.json", c.dump()); }

  void run() {
    nlohmann::json map = nlohmann::json::object();
    // Placeholders under .invalid stay unmapped: mapped, they would count as set.
    for (const auto& e : netx::Endpoints())
      if (e.base.find(".invalid") == std::string_view::npos) map[std::string(e.base)] = services.base() + at(e.base);
    auto file = tmp.path() / "endpoints.json";
    testsupport::WriteAll(file, map.dump());
    auto env = sandbox.env();
    env["VELMORA_ENDPOINTS"] = file.string();
    proc = std::make_unique<testsupport::LauncherProcess>(tmp.path() / "app", std::vector<std::string>{"-headless"},
                                                          env);
    std::string base = proc->waitBase();
    ASSERT_FALSE(base.empty()) << proc->output();
    client = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
    client->set_read_timeout(60, 0);
  }

  nlohmann::json get(const std::string& path) {
    auto r = client->Get(path);
    EXPECT_TRUE(r) << path;
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }
  nlohmann::json post(const std::string& path, const nlohmann::json& body = nlohmann::json::object()) {
    auto r = client->Post(path, body.dump(), "application/json");
    EXPECT_TRUE(r) << path;
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }
  // The final state of a task, polled until it finishes.
  nlohmann::json waitTask(const std::string& id, int ms = 90000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      nlohmann::json s = get("/api/tasks/" + id);
      if (s.value("finished", false)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "task " << id << " did not finish";
    return {};
  }
  std::string launcherLog() const { return testsupport::ReadAll(proc->logPath()); }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  testsupport::MockHTTP services;
  std::unique_ptr<testsupport::LauncherProcess> proc;
  std::unique_ptr<httplib::Client> client;
};

}  // namespace authtest
