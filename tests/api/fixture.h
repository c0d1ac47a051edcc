#pragma once
// A server of its own per test: sandboxed home, game and data folders in a
// temporary folder, a small interface tree, and a client on 127.0.0.1.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/api.h"
#include "cfg/cfg.h"
#include "support/sandbox.h"

namespace apitest {

namespace fs = std::filesystem;
using nlohmann::json;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mc = (tmp.path() / "game" / ".minecraft").string();
    data = (tmp.path() / "game" / "VELMORA").string();
    cfg::OverridePaths(mc, data);
    ASSERT_TRUE(cfg::EnsureDirs().ok());
    web = tmp.path() / "ui";
    testsupport::WriteAll(web / "index.html", "<html>main</html>");
    testsupport::WriteAll(web / "float.html", "<html>widget</html>");
    testsupport::WriteAll(web / "app.js", "console.log(1);");
    testsupport::WriteAll(web / "assets/img/logo.png", "\x89PNG\r\n\x1a\nlogo");
    testsupport::WriteAll(web / "assets/skins/steve.png", "\x89PNG\r\n\x1a\nsteve");
    testsupport::WriteAll(web / "assets/icons/grass.png", "\x89PNG\r\n\x1a\ngrass");
  }
  void TearDown() override {
    client.reset();
    if (server) server->Stop();
  }

  // Builds and starts the server; configure it (links, hooks) through setup.
  void start(cfg::Config c = cfg::Default(), const std::function<void(api::Server&)>& setup = nullptr) {
    server = api::New(std::move(c), api::DirWeb(web.string()));
    if (setup) setup(*server);
    auto base = server->Start("127.0.0.1:0");
    ASSERT_TRUE(base.ok()) << base.error().text();
    baseURL = *base;
    port = server->port();
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(20, 0);
  }

  static json body(const httplib::Result& r) {
    EXPECT_TRUE(r) << "no answer";
    if (!r) return json();
    return json::parse(r->body, nullptr, false);
  }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  std::string mc, data;
  fs::path web;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<httplib::Client> client;
  std::string baseURL;
  int port = 0;
};

}  // namespace apitest
