// Java downloads when the first address of a listing or a checksum hangs
// or drips while the next road is healthy: the install takes the next road
// after the shared client's stall limit or speed floor, names what it waits
// for, and asks the bad host once, with the launcher's own default timings.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "archive_builder.h"
#include "jre/jre.h"
#include "netx/netx.h"
#include "netx/upstream.h"
#include "support/redirect.h"
#include "support/sandbox.h"

// A named namespace: the folder's tests share one unity file.
namespace jrestall {

namespace fs = std::filesystem;
using namespace jretest;
using nettest::FileSpec;
using nettest::Upstream;
using testsupport::ReadAll;
using testsupport::TempDir;

const std::string kTunaDir = "/tuna/21/jdk/x64/linux/";
const std::string kTuna = "OpenJDK21U-jdk_x64_linux_hotspot_21.0.10_7.tar.gz";
const std::string kZulu = "zulu21.40.17-ca-jdk21.0.6-linux_x64.tar.gz";

std::string DirPage(const std::vector<std::string>& names) {
  std::string html = "<html><body>\n";
  for (auto& n : names) html += fmt::format("<a href=\"{0}\">{0}</a>\n", n);
  return html + "</body></html>\n";
}

class JavaStall : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg::OverridePaths((d_ / "mc").string(), (d_ / "data").string());
    // The first roads on bad_ (127.0.0.2: another host), the next ones on good_.
    redirect_.emplace(d_.path(),
                      nlohmann::json{{"https://mirrors.tuna.tsinghua.edu.cn/Adoptium", bad_.base() + "/tuna"},
                                     {"https://api.adoptium.net", good_.base() + "/adoptium"},
                                     {"https://cdn.azul.com/zulu/bin", good_.base() + "/zulu"},
                                     {"https://aka.ms/download-jdk", good_.base() + "/ms"}},
                      netx::Tuning{});
  }
  void TearDown() override {
    released_ = true;
    redirect_.reset();
  }
  std::string Jdk(const std::string& version) {
    fs::path p = d_ / ("build-" + version + ".tar.gz");
    BuildTarGz(p, JdkEntries("jdk-" + version, version));
    return ReadAll(p);
  }
  // A path of bad_ that takes the request and never answers.
  void hang(const std::string& path) {
    bad_.handle(path, [this](const httplib::Request&, httplib::Response& res) {
      while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      res.status = 503;
    });
  }
  // A path of bad_ that sends body a byte a second.
  void drip(const std::string& path, const std::string& body) {
    FileSpec f;
    f.data = body;
    f.chunk = 1;
    f.dripMs = 1000;
    bad_.serve(path, f);
  }

  TempDir d_;
  std::atomic<bool> released_{false};
  Upstream bad_{"127.0.0.2"};
  Upstream good_;
  std::optional<testsupport::Redirect> redirect_;
};

TEST_F(JavaStall, AHungOrDrippingFirstRoadIsLeftForTheNext) {
  const std::string tunaJdk = Jdk("21.0.10");
  const std::string zuluJdk = Jdk("21.0.6");
  const std::string tunaListing = DirPage({kTuna, kTuna + ".sha256.txt"});
  const std::string tunaSum = Sha256Hex(tunaJdk) + "  " + kTuna + "\n";
  enum Bad { Hung, Drip };
  struct Case {
    const char* name;
    std::string path;  // the first road's address on bad_
    Bad bad;
    std::string wantHome;  // the runtime that gets installed
  } cases[] = {
      // The TUNA listing: the Zulu source serves.
      {"a hung TUNA listing", kTunaDir, Hung, "zulu-21"},
      {"a dripping TUNA listing", kTunaDir, Drip, "zulu-21"},
      // The checksum beside the TUNA archive: Adoptium's API gives it.
      {"a hung checksum file", kTunaDir + kTuna + ".sha256.txt", Hung, "jdk-21"},
      {"a dripping checksum file", kTunaDir + kTuna + ".sha256.txt", Drip, "jdk-21"},
  };
  good_.reply("/zulu/", 200, DirPage({kZulu}));
  good_.reply("/zulu/" + kZulu, 200, zuluJdk);
  good_.reply("/zulu/" + kZulu + ".sha256", 200, Sha256Hex(zuluJdk) + "\n");
  good_.reply("/adoptium/v3/assets/latest/21/hotspot", 200,
              fmt::format(R"([{{"binary":{{"package":{{"name":"{}","checksum":"{}"}}}}}}])", kTuna, Sha256Hex(tunaJdk)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(d_ / "data");
    // Healthy TUNA files, then the bad one in its place.
    bad_.reply(kTunaDir, 200, tunaListing);
    bad_.reply(kTunaDir + kTuna, 200, tunaJdk);
    bad_.reply(kTunaDir + kTuna + ".sha256.txt", 200, tunaSum);
    if (c.bad == Hung) {
      hang(c.path);
    } else {
      bad_.handle(c.path, nullptr);
      drip(c.path, c.path == kTunaDir ? tunaListing : tunaSum);
    }
    const size_t before = bad_.count(c.path);

    std::vector<std::string> waits;
    std::mutex mu;
    netx::ScopedWaitNote note({[&](const std::string& t) {
                                 std::lock_guard lk(mu);
                                 waits.push_back(t);
                               },
                               [] {}});
    auto rt = jre::Install(21, "tuna", {});
    ASSERT_TRUE(rt) << rt.error().text();
    EXPECT_EQ(rt->home, (d_ / "data/runtime" / c.wantHome).string());
    // Asked once, not again after a time limit.
    EXPECT_EQ(bad_.count(c.path) - before, 1u);
    std::lock_guard lk(mu);
    const std::string what = c.path == kTunaDir ? "Java 镜像目录" : "Java 校验值";
    EXPECT_NE(std::find(waits.begin(), waits.end(), what + "：等待 127.0.0.2 回应"), waits.end())
        << "the wait is named: " << (waits.empty() ? "" : waits.front());
  }
}

}  // namespace jrestall
