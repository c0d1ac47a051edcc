// Texts the player reads when saving or moving fails, and the proxy forms
// the settings accept.
#include <regex>

#include "cfg_fixture.h"

namespace cfgtest {
namespace {

using testsupport::WriteAll;

// A word of the system's English ("Permission", "directory") in a text
// once the paths it names are taken out.
bool englishLeft(std::string text, const std::vector<fs::path>& paths) {
  for (const auto& p : paths) {
    for (auto at = text.find(p.string()); at != std::string::npos; at = text.find(p.string()))
      text.erase(at, p.string().size());
  }
  return std::regex_search(text, std::regex("[A-Za-z]{4,}"));
}

class PlayerText : public CfgTest {};

TEST_F(PlayerText, SaveAndMoveFailuresSayTheCauseInChinese) {
  // The data folder's place is taken by a file: nothing can be written there.
  fs::path data = root() / "data";
  WriteAll(data, "not a folder");
  useFolders(root() / "mc", data);
  auto saved = cfg::Default().Save();
  ASSERT_FALSE(saved.ok());
  EXPECT_FALSE(englishLeft(saved.error().text(), {data})) << saved.error().text();
  EXPECT_NE(saved.error().text().find(data.string()), std::string::npos) << saved.error().text();

  // A move whose target lies under a file.
  fs::path src = root() / "src";
  WriteAll(src / "keep.txt", "x");
  WriteAll(root() / "blocker", "x");
  fs::path dst = root() / "blocker" / "inside";
  auto moved = cfg::MoveDir(src.string(), dst.string());
  ASSERT_FALSE(moved.ok());
  EXPECT_FALSE(englishLeft(moved.error().text(), {dst, root() / "blocker", src})) << moved.error().text();
}

TEST_F(PlayerText, ProxyTypedAsHostAndPortIsAnHttpProxy) {
  struct Case {
    const char* typed;
    const char* stored;
    bool usable;
  } const cases[] = {
      {"127.0.0.1:7890", "http://127.0.0.1:7890", true},
      {"  localhost:1080 ", "http://localhost:1080", true},
      {"proxy.example.com:8080", "http://proxy.example.com:8080", true},
      {"[::1]:7890", "http://[::1]:7890", true},
      {"http://127.0.0.1:7890", "http://127.0.0.1:7890", true},
      {" http://127.0.0.1:7890 ", " http://127.0.0.1:7890 ", true},
      {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080", true},
      {"http://user:pw@10.0.0.1:3128", "http://user:pw@10.0.0.1:3128", true},
      {"", "", true},
      {"127.0.0.1", "127.0.0.1", false},
      {"127.0.0.1:99999", "127.0.0.1:99999", false},
      {"ftp://127.0.0.1:21", "ftp://127.0.0.1:21", false},
      {"代理", "代理", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cfg::NormalizeProxy(c.typed), c.stored) << c.typed;
    EXPECT_EQ(cfg::ProxyUsable(cfg::NormalizeProxy(c.typed)), c.usable) << c.typed;
  }
  // A stored host:port from an older version is read as the proxy it means.
  cfg::Config c;
  c.network.proxy = "127.0.0.1:7890";
  cfg::Repair(c);
  EXPECT_EQ(c.network.proxy, "http://127.0.0.1:7890");
}

}  // namespace
}  // namespace cfgtest
