// The manifest and version descriptions from mock servers: source order,
// fallbacks, stale copies, and what is written to disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <regex>

#include "mc/mc.h"
#include "mc/meta_internal.h"
#include "netx/netx.h"
#include "speed/mock_upstream.h"
#include "support/sandbox.h"

using namespace mc;
using mocktest::MockServer;
using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteAll;

namespace {

const std::string kData = std::string(VELMORA_TEST_DATA) + "/mc";
// The hosts are redirected to one mock server, with a path prefix for each: /meta is the official
// host, /bmcl the mirror. The prefix in a hit count therefore tells who was asked.
const std::string kOfficialManifest = "/meta/mc/game/version_manifest_v2.json";
const std::string kBMCLManifest = "/bmcl/mc/game/version_manifest_v2.json";
// Without a prefix, since the same path is served under /meta and under /bmcl and the tests put
// the one they mean in front.
const std::string k1192Package = "/v1/packages/ed548106acf3ac7e8205a6ee8fd2710facfa164f/1.19.2.json";

const Source kOfficialSrc{"official", false};
const Source kBMCLSrc{"bmclapi", false};
const Source kMCMSrc{"mcmirror", false};

// Each test gets a new fixture with its own mock server and folder. A single catch-all route
// answers from replies_, and a path nobody scripted gets 404, so a test has to name every address
// that is meant to work, and no request falls through to a default answer.
class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manifest cache outlives a test because it isn't part of the fixture; a copy left in it
    // would answer without a request and spoil the hit counts.
    detail::ResetManifestCache();
    netx::Tuning t = netx::GetTuning();
    saved_ = t;
    t.getStep = netx::Millis(1);
    netx::SetTuning(t);
    m.on(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's threads while the test may be changing replies_ through
      // reply(), so both take mu_.
      std::lock_guard lock(mu_);
      auto it = replies_.find(req.path);
      if (it == replies_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    });
    m.start();
    // The redirect needs the server's base address, so it's set up after start(). TearDown drops
    // it by hand and restores the tuning, so neither carries over to the next test.
    eps_ = std::make_unique<mocktest::Endpoints>(mocktest::AllHostsTo(m.base()));
  }
  void TearDown() override {
    netx::SetTuning(saved_);
    eps_.reset();
    detail::ResetManifestCache();
  }

  // Replaces what was scripted for the path, which lets a test turn a working address into a
  // failing one halfway through.
  void reply(const std::string& path, int status, const std::string& body) {
    std::lock_guard lock(mu_);
    replies_[path] = {status, body};
  }
  cfg::Paths paths() const { return {dir.path().string(), (dir / "mc").string(), (dir / "data").string()}; }
  std::filesystem::path versionFile(const std::string& id) const {
    return dir / ("mc/versions/" + id + "/" + id + ".json");
  }

  MockServer m;
  TempDir dir;
  const std::string manifest = ReadAll(kData + "/version_manifest_v2.json");
  const std::string desc1192 = ReadAll(kData + "/versions/1.19.2.json");

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> replies_;
  std::unique_ptr<mocktest::Endpoints> eps_;
  netx::Tuning saved_;
};

}  // namespace

TEST_F(FetchTest, ManifestFromTheSourceIsKeptInMemoryAndOnDisk) {
  reply(kBMCLManifest, 200, manifest);
  auto mf = FetchManifest(paths(), kBMCLSrc);
  ASSERT_TRUE(mf.ok()) << mf.error().text();
  EXPECT_EQ(mf->LatestRelease, "26.2");
  EXPECT_EQ(ReadAll(dir / "data/cache/version_manifest.json"), manifest);
  // The chosen source answered. (On a busy machine a reply slower than the
  // stall limit also has the other host asked, so the count is not fixed.)
  EXPECT_GE(m.hits(kBMCLManifest), 1);

  // Within ten minutes no request at all, whichever source asks.
  const int asked = m.total();
  // The official address is not scripted, so a request to it would get 404 and raise the total.
  ASSERT_TRUE(FetchManifest(paths(), kOfficialSrc).ok());
  EXPECT_EQ(m.total(), asked);
}

TEST_F(FetchTest, ManifestFallsBackToOfficialThenToOlderCopies) {
  reply(kBMCLManifest, 500, "down");
  reply(kOfficialManifest, 200, manifest);
  auto first = FetchManifest(paths(), kBMCLSrc);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(m.hits(kOfficialManifest), 1);

  // No network: the copy in memory, however old, without an error.
  reply(kOfficialManifest, 404, "");
  // Expiring ages the copy in memory, whereas the reset further down removes it and leaves the
  // cache file as the only copy.
  detail::ExpireManifestCache();
  auto stale = FetchManifest(paths(), kBMCLSrc);
  ASSERT_TRUE(stale.ok()) << stale.error().text();
  EXPECT_EQ(stale->LatestRelease, "26.2");

  // A fresh process: the cache file, which then serves for ten minutes.
  detail::ResetManifestCache();
  int before = m.total();
  auto fromFile = FetchManifest(paths(), kBMCLSrc);
  ASSERT_TRUE(fromFile.ok()) << fromFile.error().text();
  // An older file is the last resort, so the servers are asked first and the total must rise. The
  // copy then taken from the file counts as new, and the next call asks nobody.
  EXPECT_GT(m.total(), before);
  before = m.total();
  ASSERT_TRUE(FetchManifest(paths(), kBMCLSrc).ok());
  EXPECT_EQ(m.total(), before);

  // Nothing at hand at all: both failures in one error.
  detail::ResetManifestCache();
  // Either copy alone would turn the failure into a success, so the file has to go as well as the
  // memory.
  std::filesystem::remove(dir / "data/cache/version_manifest.json");
  auto none = FetchManifest(paths(), kBMCLSrc);
  ASSERT_FALSE(none.ok());
  const std::string& e = none.error().text();
  EXPECT_NE(e.find("返回 HTTP 500"), std::string::npos) << e;
  EXPECT_NE(e.find("；回退源也失败: piston-meta.mojang.com 返回 HTTP 404"), std::string::npos) << e;
}

TEST_F(FetchTest, InvalidManifestBodies) {
  struct Case {
    const char* name;
    int officialStatus;
    const char* officialBody;
    bool combined;  // the official failure is appended
  } cases[] = {
      {"official refuses too", 404, "", true},
      {"official body empty of versions too", 200, R"({"versions":[]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detail::ResetManifestCache();
    // Status 200 with an empty version list still counts as a failure of this source and sends the
    // request on to the official one.
    reply(kBMCLManifest, 200, R"({"latest":{},"versions":[]})");
    reply(kOfficialManifest, c.officialStatus, c.officialBody);
    auto r = FetchManifest(paths(), kBMCLSrc);
    ASSERT_FALSE(r.ok());
    std::string want = "版本清单内容为空（" + kBMCLSrc.ManifestURL() + "）";
    if (c.combined) {
      EXPECT_EQ(r.error().text().rfind(want + "；回退源也失败: piston-meta.mojang.com 返回 HTTP 404", 0), 0u) << r.error().text();
    } else {
      // When both bodies are empty of versions, the error names the first address alone.
      EXPECT_EQ(r.error().text(), want);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "data/cache/version_manifest.json"));
  }
}

TEST_F(FetchTest, DescriptionSourcesInOrder) {
  struct Case {
    const char* name;
    Source src;
    std::vector<std::pair<std::string, int>> serve;  // path, status (body: the 1.19.2 description)
    std::string servedBy;
    bool manifestAsked;
  } cases[] = {
      {"official: through the manifest", kOfficialSrc, {{"/meta" + k1192Package, 200}}, "/meta" + k1192Package, true},
      {"BMCLAPI: direct address first",
       kBMCLSrc,
       {{"/bmcl/version/1.19.2/json", 200}, {"/bmcl" + k1192Package, 200}},
       "/bmcl/version/1.19.2/json",
       false},
      {"BMCLAPI direct fails: the manifest entry, mirror first",
       kBMCLSrc,
       {{"/bmcl/version/1.19.2/json", 404}, {"/bmcl" + k1192Package, 200}},
       "/bmcl" + k1192Package,
       true},
      {"MC Mirror: its versions folder", kMCMSrc, {{"/mcm/versions/1.19.2/1.19.2.json", 200}},
       "/mcm/versions/1.19.2/1.19.2.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A description left by the previous row would be answered from disk without any request, so
    // the folder goes, and the manifest cache with it.
    detail::ResetManifestCache();
    std::filesystem::remove_all(dir / "mc");
    reply(kOfficialManifest, 200, manifest);
    reply(kBMCLManifest, 200, manifest);
    reply("/mcm/version_manifest_v2.json", 200, manifest);
    for (const auto& [path, status] : c.serve) reply(path, status, status == 200 ? desc1192 : "");
    // Hit counts run on through the rows, so each row compares against its own starting value.
    int servedBefore = m.hits(c.servedBy);
    int manifestsBefore = m.hits(kOfficialManifest) + m.hits(kBMCLManifest);

    auto v = FetchVersionJSON(paths(), "1.19.2", c.src);
    ASSERT_TRUE(v.ok()) << v.error().text();
    EXPECT_EQ(v->ID, "1.19.2");
    EXPECT_EQ(m.hits(c.servedBy), servedBefore + 1);
    EXPECT_EQ(m.hits(kOfficialManifest) + m.hits(kBMCLManifest) > manifestsBefore, c.manifestAsked);
    // Stored exactly as received.
    EXPECT_EQ(ReadAll(versionFile("1.19.2")), desc1192);
    // Withdraws this row's addresses so that the next row can't be served by them.
    for (const auto& [path, status] : c.serve) reply(path, 404, "");
  }
}

TEST_F(FetchTest, LocalDescriptionsAndFailures) {
  // A good local file is the answer; nothing is asked.
  std::filesystem::create_directories(versionFile("1.19.2").parent_path());
  WriteAll(versionFile("1.19.2"), desc1192);
  ASSERT_TRUE(FetchVersionJSON(paths(), "1.19.2", kOfficialSrc).ok());
  EXPECT_EQ(m.total(), 0);

  // One without an id is fetched again by its folder name and replaced.
  WriteAll(versionFile("1.19.2"), R"({"mainClass":"stale"})");
  reply(kOfficialManifest, 200, manifest);
  reply("/meta" + k1192Package, 200, desc1192);
  auto again = FetchVersionJSON(paths(), "1.19.2", kOfficialSrc);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again->MainClass, "net.minecraft.client.main.Main");
  EXPECT_EQ(ReadAll(versionFile("1.19.2")), desc1192);

  // An id the manifest does not list: nothing to request.
  auto missing = FetchVersionJSON(paths(), "no-such-version", kOfficialSrc);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "找不到版本 no-such-version 的元数据");
  EXPECT_FALSE(std::filesystem::exists(dir / "mc/versions/no-such-version"));

  // A body that does not decode is an error and is not written.
  reply("/bmcl/version/1.12.2/json", 200, "<html>busy</html>");
  // The server says 200, so only decoding can reveal that the page isn't a description.
  auto broken = FetchVersionJSON(paths(), "1.12.2", kBMCLSrc);
  EXPECT_FALSE(broken.ok());
  EXPECT_FALSE(std::filesystem::exists(versionFile("1.12.2")));

  // A body without an id gets the asked one.
  reply("/bmcl/version/b/json", 200, R"({"mainClass":"M"})");
  auto noID = FetchVersionJSON(paths(), "b", kBMCLSrc);
  ASSERT_TRUE(noID.ok()) << noID.error().text();
  EXPECT_EQ(noID->ID, "b");
}

TEST_F(FetchTest, ResolveFetchesTheMissingParent) {
  std::filesystem::create_directories(versionFile("fabric-loader-0.16.10-1.19.2").parent_path());
  WriteAll(versionFile("fabric-loader-0.16.10-1.19.2"), ReadAll(kData + "/versions/fabric-loader-0.16.10-1.19.2.json"));
  // The profile is on disk but its parent is not; the parent comes from the mirror's direct
  // address and is then stored, so a later resolve finds it locally.
  reply("/bmcl/version/1.19.2/json", 200, desc1192);
  auto v = Resolve(paths(), "fabric-loader-0.16.10-1.19.2", kBMCLSrc);
  ASSERT_TRUE(v.ok()) << v.error().text();
  EXPECT_EQ(v->RootID, "1.19.2");
  EXPECT_EQ(v->JavaMajor, 17);
  EXPECT_TRUE(std::filesystem::exists(versionFile("1.19.2")));
}
