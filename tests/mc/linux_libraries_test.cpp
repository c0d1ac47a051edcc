// Every real version description resolved for Linux x86-64: the class path
// the game gets and the jars whose shared libraries are unpacked, against
// lists written out by hand from the descriptions' rules (tests/data/mc/linux).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

#include "mc/install.h"
#include "mc/launch.h"
#include "mc/linux_lists.h"
#include "mc/mc.h"
#include "support/sandbox.h"
#include "util/strings.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::WriteAll;

const fs::path kMcDir = fs::path(VELMORA_TEST_DATA) / "mc";

// The Maven path of a name, for entries without an artifact path.
std::string mavenPath(const std::string& name) {
  auto p = util::Split(name, ':');
  std::string group = util::ReplaceAll(p.at(0), ".", "/");
  std::string file = p.at(1) + "-" + p.at(2) + (p.size() > 3 ? "-" + p[3] : "");
  return group + "/" + p[1] + "/" + p[2] + "/" + file + ".jar";
}

// Every jar a description names, for every system, so that only the rules
// decide what the game gets.
void placeEveryJar(const fs::path& libraries, const nlohmann::json& desc) {
  for (const auto& lib : desc["libraries"]) {
    const nlohmann::json dl = lib.value("downloads", nlohmann::json::object());
    if (dl.contains("artifact"))
      WriteAll(libraries / dl["artifact"]["path"].get<std::string>(), "jar");
    else
      WriteAll(libraries / mavenPath(lib["name"]), "jar");
    const nlohmann::json classifiers = dl.value("classifiers", nlohmann::json::object());
    for (const auto& [name, c] : classifiers.items()) WriteAll(libraries / c["path"].get<std::string>(), "jar");
  }
}

std::vector<std::string> relativeTo(const fs::path& base, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).lexically_relative(base).string());
  return out;
}

TEST(LinuxLibraries, EveryRealDescriptionGivesWhatItsRulesGive) {
  std::set<std::string> listed;
  for (const auto& e : fs::directory_iterator(kMcDir / "linux")) listed.insert(e.path().stem().string());
  // Every real description (those that inherit nothing) has its list.
  for (const auto& e : fs::directory_iterator(kMcDir / "versions")) {
    auto desc = nlohmann::json::parse(ReadAll(e.path()));
    if (!desc.contains("inheritsFrom")) {
      EXPECT_TRUE(listed.count(desc["id"])) << e.path();
    }
  }
  ASSERT_GE(listed.size(), 12u);

  for (const auto& id : listed) {
    SCOPED_TRACE(id);
    testsupport::TempDir dir;
    const fs::path mc = dir.path() / "mc";
    const cfg::Paths paths{dir.path().string(), mc.string(), (dir.path() / "data").string()};
    const std::string body = ReadAll(kMcDir / "versions" / (id + ".json"));
    WriteAll(mc / "versions" / id / (id + ".json"), body);
    WriteAll(mc / "versions" / id / (id + ".jar"), "client");
    placeEveryJar(mc / "libraries", nlohmann::json::parse(body));

    auto v = mc::Resolve(paths, id, mc::Source{"official", false});
    ASSERT_TRUE(v) << v.error().text();
    const mctest::LinuxLists want = mctest::ReadLinuxLists(id);

    auto cp = util::Split(mc::BuildClasspath(mc.string(), *v), ':');
    ASSERT_FALSE(cp.empty());
    EXPECT_EQ(cp.front(), (mc / "versions" / id / (id + ".jar")).string());
    cp.erase(cp.begin());
    EXPECT_EQ(relativeTo(mc / "libraries", cp), want.classpath);
    EXPECT_EQ(relativeTo(mc / "libraries", mc::detail::planLibraries(mc.string(), *v).nativeJars), want.natives);
  }
}

}  // namespace
