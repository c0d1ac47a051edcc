// The file form of the configuration, held against stored files: every key
// in its place and order, every value read back into the member it came
// from, and a damaged file read over a full one with the repairs applied.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cfg/cfg.h"
#include "cfg/cfg_json.h"
#include "support/sandbox.h"
#include "util/json.h"

namespace cfgtest {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;

const fs::path kData = fs::path(VELMORA_TEST_DATA) / "cfg";

cfg::Time at(const char* s) { return cfg::Time::ParseRFC3339(s).value(); }

// Every member holds a value of its own, unlike its default and unlike every
// other member of the same type, so a key read into the wrong member shows.
cfg::Config full() {
  const cfg::JavaRuntime r17{.major = 17,
                             .version = "17.0.12",
                             .vendor = "Eclipse Adoptium",
                             .arch = "x64",
                             .path = "/usr/lib/jvm/temurin-17-jdk-amd64/bin/java",
                             .home = "/usr/lib/jvm/temurin-17-jdk-amd64",
                             .source = "system",
                             .detected = at("2024-08-03T21:14:05.5+08:00")};
  const cfg::JavaRuntime r21{.major = 21,
                             .version = "21.0.4",
                             .vendor = "Azul Systems, Inc.",
                             .arch = "aarch64",
                             .path = "/home/steve/Games/VELMORA/java/zulu21/bin/java",
                             .home = "/home/steve/Games/VELMORA/java/zulu21",
                             .source = "download",
                             .detected = at("2024-08-04T02:00:00Z")};
  const cfg::Account ms{.id = "9f8e7d6c",
                        .kind = "microsoft",
                        .name = "Steve_Builds",
                        .uuid = "069a79f444e94726a5befca90e38aaf5",
                        .accessToken = "eyJhbGciOiJIUzI1NiJ9.mc-access",
                        .refreshToken = "M.C105_BAY.refresh",
                        .skinModel = "slim",
                        .capeURL = "https://textures.minecraft.net/texture/cape01",
                        .capeOn = true,
                        .skinURL = "https://textures.minecraft.net/texture/skin01",
                        .created = at("2024-07-30T10:20:30+08:00")};
  const cfg::Account yg{.id = "5a4b3c2d",
                        .kind = "thirdparty",
                        .name = "方块工匠",
                        .uuid = "b8c3e1f2a9d04e7c8b6a5f4e3d2c1b0a",
                        .accessToken = "ygg-access-77",
                        .serverURL = "https://skin.example.org/api/yggdrasil",
                        .skinModel = "classic",
                        .created = at("2024-06-01T00:00:00.000000001Z")};
  return {.version = 2,
          .updateMode = "auto",
          .theme = "dark",
          .language = "en-US",
          .font = "思源黑体 CN",
          .luckAPI = "https://luck.example.net/api/today",
          .floatWindow = false,
          .floatTop = false,
          .floatMovable = false,
          .instanceRoot = "/home/steve/Games/instances",
          .dirs = {"/home/steve/Games/.minecraft", "/home/steve/Games/VELMORA"},
          .game = {6144, 1024, "-XX:+UseZGC -XX:+ZGenerational", 1920, 1080, true, false, true,
                   "--quickPlayMultiplayer mc.example.net"},
          .network = {"bmclapi", false, "socks5://127.0.0.1:7891", 24},
          .java = {false, "/usr/lib/jvm/temurin-17-jdk-amd64/bin/java", {r17, r21}, at("2024-08-04T02:00:01.25-03:00"),
                   "adoptium", true},
          .translate = {true, "https://api.deepseek.example/v1", "sk-live-3f9a7c2e", "deepseek-chat"},
          .appearance = {"light", "#7fb3d5",
                         {false, "wallpaper", "#1e3c72", "#2a5298", "/home/steve/Pictures/bg.png",
                          "https://img.example.net/random?type=acg", 15, "/usr/share/backgrounds/hill.jpg", 35, 9, 64,
                          22}},
          .accounts = {ms, yg},
          .currentAccount = "5a4b3c2d",
          .azureClientID = "00000000-4d3c-4b2a-9f8e-7d6c5b4a3f2e",
          .pinnedDefault = "1.21.1-Fabric",
          .closeToTray = true,
          .closeAction = "tray",
          .firstRun = false};
}

std::string fileForm(const cfg::Config& c) { return util::Pretty(cfg::ToJSON(c)); }

TEST(FileForm, WritesTheStoredFullFileAndReadsItBack) {
  const std::string stored = ReadAll(kData / "full.json");
  EXPECT_EQ(fileForm(full()), stored);

  cfg::Config back;
  auto parsed = util::ParseFolded(stored);
  ASSERT_TRUE(parsed.ok());
  ASSERT_TRUE(cfg::DecodeOver(*parsed, back).ok());
  EXPECT_EQ(fileForm(back), stored);
}

TEST(FileForm, DefaultsAreTheStoredFile) { EXPECT_EQ(fileForm(cfg::Default()), ReadAll(kData / "defaults.json")); }

// A value of the wrong type keeps what the full record held, a null keeps it
// too (a null list empties), an absent key keeps it, a bad element of a list
// reads as an empty record, and the repairs then set what is out of range.
TEST(FileForm, DamagedFileReadOverAFullOneAndRepaired) {
  cfg::Config c = full();
  auto parsed = util::ParseFolded(ReadAll(kData / "damaged.json"));
  ASSERT_TRUE(parsed.ok());
  auto st = cfg::DecodeOver(*parsed, c);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "json: cannot unmarshal string into field version of type int");
  cfg::Repair(c);
  EXPECT_EQ(fileForm(c), ReadAll(kData / "damaged-repaired.json"));
}

}  // namespace
}  // namespace cfgtest
