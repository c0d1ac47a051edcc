#pragma once
// Shared by the dedicated-server tests: sandboxed data folders and one mock
// upstream standing for the server-core mirror, the PaperMC, Purpur and
// Fabric services and the game's metadata host.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "netx/endpoints.h"
#include "server/server.h"
#include "support/digest.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "support/sandbox.h"
#include "support/zip.h"

namespace srvtest {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::MockHTTP;
using Reply = MockHTTP::Reply;
using namespace std::chrono_literals;

inline Reply J(const json& j, int status = 200) { return Reply{status, j.dump()}; }

using testsupport::Sha256;

// A small real jar standing for a server core; tag tells two jars apart.
// filler: that many bytes more inside, which deflate cannot shrink. The
// same arguments give the same bytes (the archive's entry times would
// not), so a checksum can be taken of one call and the jar served by another.
inline std::string Jar(const std::string& tag, size_t filler = 0) {
  static std::mutex mu;
  static std::map<std::pair<std::string, size_t>, std::string> made;
  std::lock_guard lk(mu);
  auto& out = made[{tag, filler}];
  if (!out.empty()) return out;
  std::string noise(filler, '\0');
  uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  out = testsupport::ZipBytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"tag.txt", tag}, {"noise.bin", noise}});
  return out;
}

class ServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    json map = {{std::string(netx::ep::ServerCoreMirror), up.base() + "/msl"},
                {std::string(netx::ep::PaperAPI), up.base() + "/paper"},
                {std::string(netx::ep::PurpurAPI), up.base() + "/purpur"},
                {std::string(netx::ep::FabricMeta), up.base() + "/fabric"},
                {std::string(netx::ep::PistonMeta), up.base() + "/meta"},
                {std::string(netx::ep::LauncherMeta), up.base() + "/meta"},
                {std::string(netx::ep::PistonData), up.base() + "/data"},
                {std::string(netx::ep::BMCLAPI), up.base() + "/bmcl"},
                {std::string(netx::ep::MCMirror), up.base() + "/mcm"}};
    redirect.emplace(tmp.path(), map, testsupport::Redirect::QuickDownloads());
    server::ResetMirrorCacheForTests();
    server::SetMirrorClockForTests(nullptr);
    mc = (tmp / "game/.minecraft").string();
    data = (tmp / "game/VELMORA").string();
    cfg::OverridePaths(mc, data);
    ASSERT_TRUE(cfg::EnsureDirs().ok());
  }
  void TearDown() override {
    redirect.reset();
    server::ResetMirrorCacheForTests();
    server::SetMirrorClockForTests(nullptr);
  }

  // The mirror's version list of a core.
  void mirrorList(const std::string& core, const std::vector<std::string>& versions) {
    up.on("/msl/v4/mirrors/" + core, J({{"code", 200}, {"data", {{"description", core + " core"}, {"versions", versions}}}}));
  }
  // The mirror's link for a core and version (with the SHA-256 it publishes,
  // when given), and the jar behind it.
  std::string mirrorJar(const std::string& core, const std::string& version, const std::string& file,
                        const std::string& bytes, const std::string& sha256 = "") {
    std::string url = up.base() + "/msl-files/" + file;
    json link = {{"url", url}};
    if (!sha256.empty()) link["sha256"] = sha256;
    up.on("/msl/v4/download/server/" + core + "/" + version, J({{"code", 200}, {"message", "success"}, {"data", link}}));
    up.on("/msl-files/" + file, Reply{200, bytes, "application/java-archive"});
    return url;
  }
  // PaperMC's build list holding one build with its jar and checksum.
  std::string paperBuild(const std::string& version, int build, const std::string& bytes,
                         const std::string& sha256 = "") {
    std::string file = "paper-" + version + "-" + std::to_string(build) + ".jar";
    std::string url = std::string(netx::ep::PaperAPI) + "/files/" + file;
    up.on("/paper/v3/projects/paper/versions/" + version + "/builds",
          J(json::array({{{"id", build},
                          {"channel", "STABLE"},
                          {"downloads",
                           {{"server:default",
                             {{"name", file},
                              {"url", url},
                              {"size", bytes.size()},
                              {"checksums", {{"sha256", sha256.empty() ? Sha256(bytes) : sha256}}}}}}}}})));
    up.on("/paper/files/" + file, Reply{200, bytes, "application/java-archive"});
    return url;
  }

  fs::path serversDir() const { return fs::path(data) / "servers"; }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  MockHTTP up;
  std::optional<testsupport::Redirect> redirect;
  std::string mc, data;
};

}  // namespace srvtest
