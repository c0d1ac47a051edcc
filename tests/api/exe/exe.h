#pragma once
// The real launcher in server-only mode, its folders in a sandbox, and a
// client for its address.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/sandbox.h"

namespace apiexe {

namespace fs = std::filesystem;
using nlohmann::json;

class ExeTest : public ::testing::Test {
 protected:
  // Starts (or starts again) the launcher; the folders stay between starts.
  void run() {
    client.reset();
    proc = std::make_unique<testsupport::LauncherProcess>(tmp.path() / "app", std::vector<std::string>{"-headless"},
                                                          sandbox.env());
    base = proc->waitBase();
    ASSERT_FALSE(base.empty()) << proc->output();
    port = std::stoi(base.substr(base.rfind(':') + 1));
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(20, 0);
  }
  void TearDown() override {
    client.reset();
    if (proc) proc->kill();
  }
  // Whether the launcher still runs (a crash ends it).
  bool alive() const { return proc && ::kill(proc->pid(), 0) == 0 && !zombie(); }
  bool zombie() const {
    std::string st = testsupport::ReadAll("/proc/" + std::to_string(proc->pid()) + "/stat");
    auto close = st.rfind(')');
    return close == std::string::npos || st.substr(close + 2, 1) == "Z";
  }
  fs::path data() const { return proc->dataDir(); }
  fs::path mc() const { return tmp.path() / "app/.minecraft"; }
  static json body(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  std::unique_ptr<testsupport::LauncherProcess> proc;
  std::unique_ptr<httplib::Client> client;
  std::string base;
  int port = 0;
};

}  // namespace apiexe
