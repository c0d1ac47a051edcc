#pragma once
// A game directory and a data directory of their own for each test, set as
// the process-wide folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "cfg/cfg.h"
#include "inst/inst.h"
#include "support/sandbox.h"

namespace insttest {

namespace fs = std::filesystem;

class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    mc_ = tmp_.path() / "game" / ".minecraft";
    data_ = tmp_.path() / "data";
    fs::create_directories(mc_ / "versions");
    fs::create_directories(data_);
    cfg::OverridePaths(mc_.string(), data_.string());
  }

  fs::path versions() const { return mc_ / "versions"; }
  fs::path instances() const { return data_ / "instances"; }
  fs::path trash() const { return data_ / "backup" / "trash"; }
  fs::path dir(const std::string& id) const { return versions() / id; }

  // A record with the fields most tests care about, saved through the store.
  inst::Meta saved(const std::string& id, const std::string& gameVersion = "", bool pinned = false,
                   std::int64_t lastPlayedUnix = 1700000000) {
    inst::Meta m;
    m.id = id;
    m.name = id;
    m.gameVersion = gameVersion;
    m.loader = "vanilla";
    m.pinned = pinned;
    m.lastPlayed.unixSec = lastPlayedUnix;
    auto st = inst::Save(m);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().text());
    return m;
  }

  testsupport::Sandbox sandbox_;
  testsupport::TempDir tmp_;
  fs::path mc_, data_;
};

// Names of the entries of a folder, sorted.
inline std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A zip archive holding the given entries.
void WriteZip(const fs::path& path, const std::map<std::string, std::string>& entries);

}  // namespace insttest
