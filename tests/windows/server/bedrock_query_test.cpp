// The Bedrock package query's hidden run: its time limit, its failures, and
// the query itself where PowerShell cannot answer (Wine has only a stub):
// "none installed" soon, with one line in the launcher log, never a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "bedrock/bedrock.h"
#include "bedrock/hidden_windows.h"
#include "child.h"
#include "util/log.h"
#include "util/wide.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

TEST(BedrockHiddenRun, OutputExitCodesAndTheTimeLimit) {
  const std::wstring self = util::Wide(wintest::SelfPath());
  struct Case {
    std::wstring program;
    std::vector<std::string> args;
    bool ok;
    std::string want;  // the output, or the start of the error
  };
  const Case cases[] = {
      {self, {wintest::kChildFlag, "print", "[{\"Name\":\"我的\"}]"}, true, "[{\"Name\":\"我的\"}]"},
      {self, {wintest::kChildFlag, "exit", "3"}, false, "退出码 3"},
      {self, {wintest::kChildFlag, "sleep"}, false, "超时未结束"},
      {L"C:\\velmora\\no-such-powershell.exe", {}, false, ""},
  };
  for (const auto& c : cases) {
    auto begun = Clock::now();
    auto got = bedrock::platform::RunHidden(c.program, c.args, 1500ms);
    auto took = Clock::now() - begun;
    EXPECT_LT(took, 8s) << c.args.size();
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? *got : got.error().text());
    if (c.ok) EXPECT_EQ(*got, c.want);
    else EXPECT_EQ(got.error().text().rfind(c.want, 0), 0u) << got.error().text();
  }
}

TEST(BedrockQuery, WithoutAWorkingPowerShellNoneIsInstalledSoon) {
  if (!bedrock::platform::PowerShellPath().empty()) {
    // A real PowerShell answers for itself; only a stub or none is the case here.
    auto probe = bedrock::platform::RunHidden(bedrock::platform::PowerShellPath(),
                                              {"-NoProfile", "-NonInteractive", "-Command", "Write-Output 1"}, 20s);
    if (probe.ok() && probe->find('1') != std::string::npos) GTEST_SKIP() << "a working PowerShell is installed";
  }
  std::mutex mu;
  std::vector<std::string> lines;
  util::SetLogSink([&](std::string_view l) {
    std::lock_guard g(mu);
    lines.emplace_back(l);
  });
  auto begun = Clock::now();
  auto got = bedrock::platform::Query();
  auto took = Clock::now() - begun;
  util::SetLogSink(nullptr);
  EXPECT_LT(took, 25s);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "没有检测到已安装的基岩版（Minecraft for Windows）");
  std::lock_guard g(mu);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("基岩版检测"), std::string::npos) << lines[0];
}

}  // namespace
