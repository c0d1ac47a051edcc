#pragma once
// A sandboxed home and a private folder triple for each test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cfg/cfg.h"
#include "cfg/cfg_internal.h"
#include "support/sandbox.h"

namespace cfgtest {

namespace fs = std::filesystem;

class CfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The defaults start from a fake executable inside the sandbox, so no
    // test creates folders beside the real test binary.
    exeDir_ = box_.root() / "app";
    testsupport::WriteAll(exeDir_ / "velmora-launcher", "");
    cfg::detail::SetExePathForTest(std::optional<std::string>((exeDir_ / "velmora-launcher").string()));
    cfg::detail::ResetPathsForTest();
  }
  void TearDown() override {
    cfg::detail::ResetPathsForTest();
    cfg::detail::SetExePathForTest(std::nullopt);
  }
  fs::path root() const { return box_.root(); }
  fs::path exeDir() const { return exeDir_; }
  fs::path roaming() const { return box_.roaming(); }
  fs::path pointerPath() const { return roaming() / "VelMoraLauncher" / "velmora-dirs.json"; }
  // Points the triple at folders of the sandbox.
  void useFolders(const fs::path& mc, const fs::path& data) { cfg::OverridePaths(mc.string(), data.string()); }

  testsupport::Sandbox box_;
  fs::path exeDir_;
};

}  // namespace cfgtest
