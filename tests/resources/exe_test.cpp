// The dependency check through the real executable: Modrinth played by the
// catalogue fake (shapes of the Modrinth API v2 documents), every other
// outside address sent to a dead end on the same fake, and the product's own
// timings between attempts.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "netx/endpoints.h"
#include "resources/fake.h"
#include "support/sandbox.h"

namespace restest {
namespace {

namespace fs = std::filesystem;

class DepsExe : public ::testing::Test {
 protected:
  void run() {
    json map = json::object();
    for (const auto& e : netx::Endpoints()) map[std::string(e.base)] = fake.base() + "/none/" + std::string(e.key);
    json modrinth = fake.endpoints();
    for (const auto& [k, v] : modrinth.items()) map[k] = v;
    testsupport::WriteAll(tmp / "endpoints.json", map.dump());
    auto env = sandbox.env();
    env["VELMORA_ENDPOINTS"] = (tmp / "endpoints.json").string();
    proc = std::make_unique<testsupport::LauncherProcess>(tmp / "app", std::vector<std::string>{"-headless"}, env);
    std::string base = proc->waitBase();
    ASSERT_FALSE(base.empty()) << proc->output();
    client = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
    client->set_read_timeout(60, 0);
  }
  void TearDown() override {
    client.reset();
    if (proc) proc->kill();
    fake.release();
  }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  FakeServices fake;
  std::unique_ptr<testsupport::LauncherProcess> proc;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(DepsExe, AnInstalledLibraryIsKnownByItsHashAndAVanishedOneCostsNoRetries) {
  // YACL 3.2.2 fits the instance, which holds 3.2.1 under a file name
  // without the slug "yacl"; GoneProj is a project Modrinth no longer has.
  json yacl = fake.version("ho6IBR6E");
  yacl["id"] = "yaclNew1";
  yacl["version_number"] = "3.2.2+1.20.1-fabric";
  yacl["date_published"] = "2024-01-20T09:10:00.000000Z";
  yacl["files"][0]["filename"] = "YetAnotherConfigLib-3.2.2+1.20.1-fabric.jar";
  fake.addVersion(yacl);
  json base = fake.version("kH1sdCgW");
  base["id"] = "ExeDeps1";
  base["date_published"] = "2030-01-01T00:00:00.000000Z";
  base["dependencies"] = json::array(
      {{{"version_id", nullptr}, {"project_id", "1eAoo2KR"}, {"file_name", nullptr}, {"dependency_type", "required"}},
       {{"version_id", nullptr}, {"project_id", "GoneProj"}, {"file_name", nullptr}, {"dependency_type", "required"}}});
  fake.addVersion(base);

  testsupport::WriteAll(tmp / "app/VELMORA/instances/fab.json",
                        json{{"id", "fab"}, {"name", "Fab"}, {"gameVersion", "1.20.1"}, {"loader", "fabric"}}.dump());
  const std::string held = "YetAnotherConfigLib-3.2.1+1.20.1-fabric.jar";
  testsupport::WriteAll(tmp / "app/.minecraft/versions/fab/mods" / held, fileBytes(held));
  run();
  ASSERT_TRUE(fs::exists(tmp / "app/.minecraft/versions/fab/mods" / held));

  fake.forget();
  auto t0 = std::chrono::steady_clock::now();
  auto r = client->Get("/api/resources/deps?project=YL57xq9U&version=ExeDeps1&instance=fab");
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json a = json::parse(r->body);
  EXPECT_EQ(a["instance"], "fab");
  ASSERT_EQ(a["items"].size(), 2u) << a.dump();
  EXPECT_EQ(a["items"][0]["projectID"], "1eAoo2KR");
  EXPECT_EQ(a["items"][0]["versionID"], "yaclNew1");
  EXPECT_EQ(a["items"][0]["installed"], true);
  EXPECT_EQ(a["items"][1]["projectID"], "GoneProj");
  EXPECT_EQ(a["items"][1]["err"], "找不到可安装的版本");
  EXPECT_EQ(a["items"][1]["installed"], false);
  // The instance's file was looked up by its hash, once.
  auto asked = fake.seen("/mirror/modrinth/v2/version_files");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(json::parse(asked[0].body)["hashes"], json::array({testsupport::Sha1(fileBytes(held))}));
  // Each 404 was asked once per service; retries with the shipped pauses
  // once made this take seconds.
  EXPECT_EQ(fake.seen("/mirror/modrinth/v2/project/GoneProj").size(), 1u);
  EXPECT_EQ(fake.seen("/official/v2/project/GoneProj").size(), 1u);
  EXPECT_LT(took, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace restest
