// The Bedrock package: reading the query's output, the 60-second cache, the
// lookup by family, the data folder, and what Linux itself reports.
#include "bedrock/bedrock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using bedrock::App;

// The version is the same for each copy made here, so the cache, lookup and launch tests tell
// copies apart by family.
App app(std::string name, std::string family, std::string channel) {
  return App{std::move(name), std::move(family), "1.21.4401.0", "C:\\apps\\" + family, std::move(channel)};
}

// The query and start hooks belong to the bedrock package, not to the fixture, so whatever a test
// installs would carry over into the next one. TearDown puts back null hooks, with which the
// package uses the platform's own query and start.
class BedrockCache : public ::testing::Test {
 protected:
  void TearDown() override {
    bedrock::testing::SetQuery(nullptr);
    bedrock::testing::SetStart(nullptr);
    ::unsetenv("LOCALAPPDATA");
  }
  // A query that counts its runs and answers `answer`.
  void serve(util::Result<std::vector<App>> answer) {
    // The lambda keeps its own copy of the answer but reaches the counter through this, so it must
    // not outlive the fixture; TearDown removes it in time.
    bedrock::testing::SetQuery([this, answer] {
      ++runs;
      return answer;
    });
  }
  int runs = 0;
};

TEST(BedrockParse, QueryOutput) {
  // In a raw string the doubled backslashes reach the parser as JSON escapes, so the decoded path
  // has single ones.
  const std::string release =
      R"({"Name":"Microsoft.MinecraftUWP","PackageFamilyName":"Microsoft.MinecraftUWP_8wekyb3d8bbwe",)"
      R"("Version":"1.21.4401.0","InstallLocation":"C:\\Program Files\\WindowsApps\\uwp"})";
  const std::string preview =
      R"({"Name":"Microsoft.MinecraftWindowsBeta","PackageFamilyName":"Microsoft.MinecraftWindowsBeta_8wekyb3d8bbwe",)"
      R"("Version":"1.21.5022.0","InstallLocation":"C:\\beta"})";
  // Lacks InstallLocation as well. In a mixed list this entry has to be dropped without failing
  // the whole parse.
  const std::string noFamily = R"({"Name":"Microsoft.MinecraftUWP","PackageFamilyName":"","Version":"1.0.0.0"})";
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> families;  // expected order; empty with an error
    // Compared in full, which keeps two near-identical messages apart: blank, null and [] output
    // end in "（Minecraft for Windows）", while a list whose entries all lack a family does not.
    std::string err;
  } cases[] = {
      {"empty", "  \r\n", {}, "没有检测到已安装的基岩版（Minecraft for Windows）"},
      {"null", "null\n", {}, "没有检测到已安装的基岩版（Minecraft for Windows）"},
      {"empty array", " [] ", {}, "没有检测到已安装的基岩版（Minecraft for Windows）"},
      {"not json", "Get-AppxPackage : error", {}, "解析基岩版信息失败"},
      {"object, not array", release, {}, "解析基岩版信息失败"},
      {"wrong type", R"([{"Name":3,"PackageFamilyName":"x"}])", {}, "解析基岩版信息失败"},
      {"only entries without family", "[" + noFamily + "]", {}, "没有检测到已安装的基岩版"},
      {"preview only", "[" + preview + "]", {"Microsoft.MinecraftWindowsBeta_8wekyb3d8bbwe"}, ""},
      {"release sorted before preview",
       "[" + preview + "," + noFamily + "," + release + "]",
       {"Microsoft.MinecraftUWP_8wekyb3d8bbwe", "Microsoft.MinecraftWindowsBeta_8wekyb3d8bbwe"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = bedrock::ParseQueryOutput(c.output);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().text();
    std::vector<std::string> families;
    for (const auto& a : *got) families.push_back(a.family);
    EXPECT_EQ(families, c.families);
  }
  // Preview goes in first, so the indexes below also depend on the sorting. The JSON has no
  // channel field; it is derived from name and family.
  auto both = bedrock::ParseQueryOutput("[" + preview + "," + release + "]");
  ASSERT_TRUE(both.ok());
  EXPECT_EQ((*both)[0].name, "Microsoft.MinecraftUWP");
  EXPECT_EQ((*both)[0].version, "1.21.4401.0");
  EXPECT_EQ((*both)[0].path, "C:\\Program Files\\WindowsApps\\uwp");
  EXPECT_EQ((*both)[0].channel, "release");
  EXPECT_EQ((*both)[1].channel, "preview");
}

TEST(BedrockParse, ChannelLooksAtNameAndFamilyInAnyCase) {
  EXPECT_EQ(bedrock::ChannelOf("Microsoft.MinecraftWindowsBeta", "x"), "preview");
  // Only the family holds the word here, and in capitals, so neither a check of the name alone nor
  // a case-sensitive one would pass.
  EXPECT_EQ(bedrock::ChannelOf("Microsoft.MinecraftUWP", "Some.BETA_1"), "preview");
  EXPECT_EQ(bedrock::ChannelOf("Microsoft.MinecraftEducationEdition", "Edu_1"), "release");
}

TEST_F(BedrockCache, LinuxQueryFindsNone) {
  bedrock::testing::SetQuery(nullptr);
  auto list = bedrock::List();
  ASSERT_FALSE(list.ok());
  // Linux has no Bedrock Edition at all: the page must not speak of a
  // Windows copy that was not found.
  EXPECT_EQ(list.error().text(), "Linux 上没有 Minecraft 基岩版：基岩版只发布了 Windows、主机和手机版本");
  // An empty family stands for the first copy, so without a list there is nothing to pick and both
  // calls must fail.
  EXPECT_FALSE(bedrock::Find("").ok());
  EXPECT_FALSE(bedrock::Launch("").ok());
}

TEST_F(BedrockCache, SuccessIsCachedAndFailureIsNot) {
  serve(util::Error("没有检测到已安装的基岩版（Minecraft for Windows）"));
  EXPECT_FALSE(bedrock::List().ok());
  EXPECT_FALSE(bedrock::List().ok());
  EXPECT_EQ(runs, 2) << "a failed query must be run again";

  // Counting restarts so that the final check covers the successful phase alone: List, Find and
  // List again share one run.
  runs = 0;
  // These records bypass the parser and arrive preview first, so the order checked below must come
  // from List.
  serve(std::vector<App>{app("Microsoft.MinecraftWindowsBeta", "Beta_1", "preview"),
                         app("Microsoft.MinecraftUWP", "UWP_1", "release")});
  auto first = bedrock::List();
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].family, "UWP_1") << "release copies come first";
  ASSERT_TRUE(bedrock::Find("Beta_1").ok());
  ASSERT_TRUE(bedrock::List().ok());
  EXPECT_EQ(runs, 1);
}

TEST_F(BedrockCache, FindAndGameDir) {
  serve(std::vector<App>{app("Microsoft.MinecraftUWP", "UWP_1", "release"),
                         app("Microsoft.MinecraftWindowsBeta", "Beta_1", "preview")});
  EXPECT_EQ(bedrock::Find("")->family, "UWP_1");
  EXPECT_EQ(bedrock::Find("Beta_1")->family, "Beta_1");
  // Family lookup is exact, unlike the channel check, which ignores case.
  auto wrongCase = bedrock::Find("beta_1");
  ASSERT_FALSE(wrongCase.ok());
  EXPECT_EQ(wrongCase.error().text(), "这台机器上找不到该基岩版（可能已卸载）");

  ::unsetenv("LOCALAPPDATA");
  auto noBase = bedrock::GameDir("");
  ASSERT_FALSE(noBase.ok());
  EXPECT_EQ(noBase.error().text(), "读不到 LOCALAPPDATA");
  ::setenv("LOCALAPPDATA", "/base", 1);
  auto dir = bedrock::GameDir("Beta_1");
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  EXPECT_EQ(*dir, "/base/Packages/Beta_1/LocalState/games/com.mojang");
  // The base folder is set at this point, so the failure comes from the unknown family.
  EXPECT_FALSE(bedrock::GameDir("Gone_1").ok());
}

TEST_F(BedrockCache, LaunchStartsTheFoundCopyAndWrapsItsFailure) {
  serve(std::vector<App>{app("Microsoft.MinecraftUWP", "UWP_1", "release")});
  std::string started;
  bedrock::testing::SetStart([&](const App& a) -> util::Status {
    started = a.family;
    return {};
  });
  ASSERT_TRUE(bedrock::Launch("").ok());
  EXPECT_EQ(started, "UWP_1");
  // A failed lookup keeps its own text; the launch prefix is added only when the start itself
  // fails.
  EXPECT_EQ(bedrock::Launch("Gone_1").error().text(), "这台机器上找不到该基岩版（可能已卸载）");

  bedrock::testing::SetStart([](const App&) -> util::Status { return util::Error("no shell"); });
  EXPECT_EQ(bedrock::Launch("UWP_1").error().text(), "启动基岩版失败：no shell");
  bedrock::testing::SetStart(nullptr);
  // The platform's own reason is left open: rfind with position 0 can match only at the beginning,
  // so this checks the prefix alone.
  EXPECT_EQ(bedrock::Launch("UWP_1").error().text().rfind("启动基岩版失败：", 0), 0u);
}

}  // namespace
