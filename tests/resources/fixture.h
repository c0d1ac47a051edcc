/*
 * SetUp only prepares folders, the redirect to the fake and a small web page, so a test can write
 * instances, pending items and faults before start() makes the server and client that the request
 * helpers need. Installing goes over HTTP, while the wait for the task's end polls the server
 * object directly. A test may stop the server and call start() again to play a second launcher
 * run: the folders and the fake live on, so the new server meets what the old one saved. Log lines
 * gather in one mutex-guarded vector across such runs.
 */
#pragma once
// A launcher API server per test in temporary folders, its outside services
// faked on 127.0.0.1 (fake.h), a client on its port, and helpers for
// instances, tasks and the launcher log.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.h"
#include "cfg/cfg.h"
#include "inst/inst.h"
#include "modrinth/modrinth.h"
#include "netx/netx.h"
#include "resources/fake.h"
#include "resume/resume.h"
#include "support/apiserver.h"
#include "support/redirect.h"
#include "support/sandbox.h"

namespace restest {

namespace fs = std::filesystem;

// A translation service configured with a key, on the fake's chat path.
inline constexpr const char* kAPIKey = "sk-test-0123456789abcdef";

// A chat reply whose first choice says text.
inline Reply chatSays(const std::string& text) {
  // The text ends up at choices[0].message.content, and dump() escapes it, so quotes or line
  // breaks in it still give valid JSON.
  return {200, json{{"id", "chatcmpl-9x"},
                    {"object", "chat.completion"},
                    {"created", 1718000000},
                    {"model", "gpt-4o-mini-2024-07-18"},
                    {"choices", json::array({json{{"index", 0},
                                                  {"message", {{"role", "assistant"}, {"content", text}}},
                                                  {"logprobs", nullptr},
                                                  {"finish_reason", "stop"}}})},
                    {"usage", {{"prompt_tokens", 41}, {"completion_tokens", 6}, {"total_tokens", 47}}}}
                   .dump()};
}

struct Answer {
  // Stays 0 when no response came at all, so a check for 200 or 400 fails.
  int status = 0;
  json body;
};

class ResTest : public ::testing::Test {
 protected:
  void SetUp() override {
    netx::Tuning t = testsupport::Redirect::Quick();
    t.idle = std::chrono::milliseconds(5000);
    t.downloadStep = std::chrono::milliseconds(1);
    redirect.emplace(tmp.path(), fake.endpoints(), t);
    // Answers cached by an earlier test would keep requests from reaching this test's fake.
    modrinth::ResetCacheForTests();
    mc = (tmp.path() / "game/.minecraft").string();
    data = (tmp.path() / "game/VELMORA").string();
    cfg::OverridePaths(mc, data);
    ASSERT_TRUE(cfg::EnsureDirs().ok());
    web = tmp.path() / "ui";
    testsupport::WriteAll(web / "index.html", "<html></html>");
  }
  // Held requests are let go first, so a task waiting on one can end while the server stops. The
  // redirect goes last because the server works through it. A test that never called start() has
  // no server to stop.
  void TearDown() override {
    fake.release();
    client.reset();
    if (server) server->Stop();
    redirect.reset();
  }

  // Starts the server on the default configuration changed by edit.
  void start(const std::function<void(cfg::Config&)>& edit = nullptr) {
    cfg::Config c = cfg::Default();
    if (edit) edit(c);
    server = api::New(std::move(c), api::DirWeb(web.string()));
    testsupport::KeepLogs(*server, logMu, logs);
    client = testsupport::StartOnLoopback(*server, 60);
    ASSERT_TRUE(client);
  }
  static void translateOn(cfg::Config& c) {
    c.translate.enabled = true;
    c.translate.apiKey = kAPIKey;
  }
  static void mirrorOff(cfg::Config& c) { c.network.modrinthMirror = false; }

  Answer get(const std::string& path, const httplib::Params& params = {}) {
    auto r = client->Get(path, params, httplib::Headers{}, httplib::Progress{});
    if (!r) return {};
    // Parsing without exceptions turns a body that is not JSON into a discarded value instead of a
    // throw.
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  Answer post(const std::string& path, const std::string& body) {
    auto r = client->Post(path, body, "application/json");
    if (!r) return {};
    return {r->status, json::parse(r->body, nullptr, false)};
  }

  // Posts an install and waits for its task; the task's final status.
  json install(const json& body) {
    auto a = post("/api/resources/install", body.dump());
    EXPECT_EQ(a.status, 200) << a.body.dump();
    // A refusal gives a null value, whose error field is not the empty string, so a caller's check
    // for success fails too.
    if (a.status != 200) return json();
    return waitTask(a.body["task"].get<std::string>());
  }
  // An id not yet known counts as unfinished, which lets a test wait for a task that a replay has
  // still to create.
  json waitTask(const std::string& id, std::chrono::milliseconds within = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      auto t = server->findTask(id);
      if (t && t->finished()) return t->status();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "task " << id << " did not finish";
    auto t = server->findTask(id);
    return t ? t->status() : json();
  }

  static inst::Meta makeInstance(const std::string& id, const std::string& gameVersion, const std::string& loader) {
    inst::Meta m;
    m.id = id;
    m.name = id;
    m.gameVersion = gameVersion;
    m.loader = loader;
    m.javaMode = "auto";
    EXPECT_TRUE(inst::Save(m).ok());
    fs::create_directories(inst::Dir(id));
    return m;
  }
  static fs::path instFile(const std::string& id, const std::string& rel) { return fs::path(inst::Dir(id)) / rel; }

  std::vector<std::string> logLines() {
    // The copy is made under the lock because the server may log while a test reads.
    std::lock_guard<std::mutex> l(logMu);
    return logs;
  }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  std::optional<testsupport::Redirect> redirect;
  FakeServices fake;
  std::string mc, data;
  fs::path web;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<httplib::Client> client;
  std::mutex logMu;
  std::vector<std::string> logs;
};

}  // namespace restest
