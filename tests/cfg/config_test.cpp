#include <sys/stat.h>

#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "cfg/cfg_json.h"
#include "cfg_fixture.h"
#include "util/json.h"
#include "util/log.h"

namespace cfgtest {
namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

class ConfigTest : public CfgTest {
 protected:
  void SetUp() override {
    CfgTest::SetUp();
    data_ = root() / "data";
    useFolders(root() / "mc", data_);
  }
  fs::path file() const { return data_ / "config.json"; }
  static std::string dump(const cfg::Config& c) { return cfg::ToJSON(c).dump(); }
  std::vector<std::string> dataEntries() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(data_)) out.push_back(e.path().filename().string());
    return out;
  }
  fs::path data_;
};

TEST_F(ConfigTest, MissingFileGivesTheDefaultsAndWritesThem) {
  auto l = cfg::Load();
  ASSERT_FALSE(l.error);
  EXPECT_EQ(dump(l.config), dump(cfg::Default()));
  ASSERT_TRUE(fs::exists(file()));
  std::string text = ReadAll(file());
  EXPECT_NE(text.back(), '\n');
  auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "updateMode", "theme", "language", "font", "luckAPI",
                                            "floatWindow", "floatTop", "floatMovable", "instanceRoot", "dirs", "game",
                                            "network", "java", "translate", "appearance", "accounts",
                                            "currentAccount", "azureClientID", "pinnedDefault", "closeToTray",
                                            "closeAction", "firstRun"}));
  EXPECT_EQ(j["accounts"], nlohmann::ordered_json::array());
  EXPECT_TRUE(j["java"]["runtimes"].is_null());
  EXPECT_EQ(j["java"]["lastScan"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(j["game"]["jvmArgs"], "-XX:+UseG1GC -XX:-UseAdaptiveSizePolicy -XX:-OmitStackTraceInFastThrow");
  EXPECT_EQ(text.substr(0, 17), "{\n  \"version\": 1,") << "two-space indentation";
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the file is private to the user";
  EXPECT_TRUE(fs::is_directory(data_ / "cache" / "icons")) << "Save creates the folder set first";
}

TEST_F(ConfigTest, SuccessfulLoadWritesNothing) {
  WriteAll(file(), R"({"game": {"memoryMB": 0}})");
  auto l = cfg::Load();
  ASSERT_FALSE(l.error);
  EXPECT_EQ(l.config.game.memoryMB, 4096);
  EXPECT_EQ(ReadAll(file()), R"({"game": {"memoryMB": 0}})");
  EXPECT_EQ(dataEntries(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigTest, RepairsAndReadingRules) {
  using cfg::Config;
  struct Case {
    const char* name;
    const char* json;
    std::function<void(const Config&)> check;
  };
  // The defaults as Load gives them: the close repair makes closeToTray
  // follow the default "ask".
  static const std::string repairedDefault = [] {
    Config d = cfg::Default();
    cfg::Repair(d);
    EXPECT_FALSE(d.closeToTray);
    return dump(d);
  }();
  const Case cases[] = {
      {"empty object", "{}", [](const Config& c) { EXPECT_EQ(dump(c), repairedDefault); }},
      {"null document", "null", [](const Config& c) { EXPECT_EQ(dump(c), repairedDefault); }},
      {"partial section keeps its defaults", R"({"game": {"width": 1600}})",
       [](const Config& c) {
         EXPECT_EQ(c.game.width, 1600);
         EXPECT_EQ(c.game.memoryMB, 4096);
         EXPECT_EQ(c.game.height, 720);
         EXPECT_EQ(c.game.jvmArgs, cfg::GameSettings{}.jvmArgs);
       }},
      {"keys in any case, unknown keys ignored", R"({"GAME": {"MemoryMb": 2048}, "Theme": "light", "bogus": [1]})",
       [](const Config& c) {
         EXPECT_EQ(c.game.memoryMB, 2048);
         EXPECT_EQ(c.theme, "light");
       }},
      {"nulls keep values and empty lists",
       R"({"game": null, "language": null, "accounts": null, "java": {"runtimes": null, "lastScan": null}})",
       [](const Config& c) {
         EXPECT_EQ(c.game.memoryMB, 4096);
         EXPECT_EQ(c.language, "zh-CN");
         EXPECT_TRUE(c.accounts.empty());
         EXPECT_TRUE(c.java.runtimes.empty());
       }},
      {"memory and threads", R"({"game": {"memoryMB": -1}, "network": {"downloadThread": -3}})",
       [](const Config& c) {
         EXPECT_EQ(c.game.memoryMB, 4096);
         EXPECT_EQ(c.network.downloadThread, 8);
       }},
      {"threads have no upper bound", R"({"network": {"downloadThread": 64}})",
       [](const Config& c) { EXPECT_EQ(c.network.downloadThread, 64); }},
      {"background ranges",
       R"({"appearance": {"background": {"panel": 5, "dim": 95, "blur": -1, "panelBlur": 41, "apiMinutes": -5}}})",
       [](const Config& c) {
         const auto& b = c.appearance.background;
         EXPECT_EQ(b.panel, 20);
         EXPECT_EQ(b.dim, 80);
         EXPECT_EQ(b.blur, 0);
         EXPECT_EQ(b.panelBlur, 40);
         EXPECT_EQ(b.apiMinutes, 0);
       }},
      {"panel 0 becomes 88", R"({"appearance": {"background": {"panel": 0}}})",
       [](const Config& c) { EXPECT_EQ(c.appearance.background.panel, 88); }},
      {"panel above 100", R"({"appearance": {"background": {"panel": 150}}})",
       [](const Config& c) { EXPECT_EQ(c.appearance.background.panel, 100); }},
      {"kind compared exactly", R"({"appearance": {"background": {"kind": "Local"}}})",
       [](const Config& c) { EXPECT_EQ(c.appearance.background.kind, "gradient"); }},
      {"empty kind", R"({"appearance": {"background": {"kind": ""}}})",
       [](const Config& c) { EXPECT_EQ(c.appearance.background.kind, "gradient"); }},
      {"known kind kept", R"({"appearance": {"background": {"kind": "wallpaper"}}})",
       [](const Config& c) { EXPECT_EQ(c.appearance.background.kind, "wallpaper"); }},
      {"mode and accent", R"({"appearance": {"mode": "blue", "accent": ""}})",
       [](const Config& c) {
         EXPECT_EQ(c.appearance.mode, "dark");
         EXPECT_EQ(c.appearance.accent, "#f2a8ad");
       }},
      {"light theme turns a missing mode light", R"({"theme": "light"})",
       [](const Config& c) { EXPECT_EQ(c.appearance.mode, "light"); }},
      {"empty Java source", R"({"java": {"downloadSource": ""}})",
       [](const Config& c) { EXPECT_EQ(c.java.downloadSource, "tuna"); }},
      {"empty close action with close-to-tray", R"({"closeAction": "", "closeToTray": true})",
       [](const Config& c) {
         EXPECT_EQ(c.closeAction, "tray");
         EXPECT_TRUE(c.closeToTray);
       }},
      {"unknown close action without close-to-tray", R"({"closeAction": "never", "closeToTray": false})",
       [](const Config& c) { EXPECT_EQ(c.closeAction, "ask"); }},
      {"exit clears close-to-tray", R"({"closeAction": "exit", "closeToTray": true})",
       [](const Config& c) {
         EXPECT_EQ(c.closeAction, "exit");
         EXPECT_FALSE(c.closeToTray);
       }},
      {"no close action reads as ask", R"({"closeToTray": true})",
       [](const Config& c) {
         EXPECT_EQ(c.closeAction, "ask");
         EXPECT_FALSE(c.closeToTray);
       }},
      {"older game root fills an empty dirs.mc", R"({"instanceRoot": "/old/root"})",
       [](const Config& c) {
         EXPECT_EQ(c.dirs.mc, "/old/root");
         EXPECT_EQ(c.instanceRoot, "/old/root");
       }},
      {"a chosen dirs.mc wins over the older name", R"({"instanceRoot": "/old/root", "dirs": {"mc": "/new"}})",
       [](const Config& c) { EXPECT_EQ(c.dirs.mc, "/new"); }},
      // A byte-order mark and repeated keys read as the document without them.
      {"byte-order mark", "\xEF\xBB\xBF{\"theme\": \"light\", \"game\": {\"width\": 1600}}",
       [](const Config& c) {
         EXPECT_EQ(c.theme, "light");
         EXPECT_EQ(c.game.width, 1600);
       }},
      {"repeated section merges in order",
       R"({"game": {"width": 1600, "height": 900}, "language": "en-US", "GAME": {"height": 1000}, "game": {"memoryMB": 2048}})",
       [](const Config& c) {
         EXPECT_EQ(c.game.width, 1600);
         EXPECT_EQ(c.game.height, 1000);
         EXPECT_EQ(c.game.memoryMB, 2048);
         EXPECT_EQ(c.language, "en-US");
       }},
      {"repeated value: the later one", R"({"Theme": "dark", "theme": "light", "accounts": [{"id": "a"}], "accounts": []})",
       [](const Config& c) {
         EXPECT_EQ(c.theme, "light");
         EXPECT_TRUE(c.accounts.empty());
       }},
      // Numbers beyond 32 bits are repaired to the default, never clamped
      // to the end of the range nor wrapped round; the largest 32-bit
      // values still read as themselves.
      {"huge numbers are repaired", R"({"game": {"memoryMB": 1099511627776, "minMemory": -4294967296, "width": 4294967296,
           "height": 2147483647},
           "network": {"downloadThread": 99999999999999999999},
           "appearance": {"background": {"dim": 4294967377, "blur": -99999999999, "panel": 1e40, "panelBlur": -2147483648}}})",
       [](const Config& c) {
         const Config d = cfg::Default();
         EXPECT_EQ(c.game.memoryMB, 4096);
         EXPECT_EQ(c.game.minMemory, d.game.minMemory);
         EXPECT_EQ(c.game.width, d.game.width);
         EXPECT_EQ(c.game.height, std::numeric_limits<int>::max());
         EXPECT_EQ(c.network.downloadThread, 8);
         EXPECT_EQ(c.appearance.background.dim, d.appearance.background.dim);
         EXPECT_EQ(c.appearance.background.blur, d.appearance.background.blur);
         EXPECT_EQ(c.appearance.background.panel, 88);
         EXPECT_EQ(c.appearance.background.panelBlur, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(file(), c.json);
    auto l = cfg::Load();
    ASSERT_FALSE(l.error) << l.error->text();
    c.check(l.config);
  }
}

TEST_F(ConfigTest, UndecodableFileIsKeptAsideBeforeAnySave) {
  const char* damaged[] = {
      R"({"game": {"memoryMB": "4096"}})",
      R"({"theme": "dark",)",
      R"([1, 2])",
      R"({"accounts": {"id": "a"}})",
      R"({"java": {"lastScan": "yesterday"}})",
      R"({"game": {"memoryMB": 4096.5}})",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    fs::remove_all(data_);
    WriteAll(file(), text);
    auto l = cfg::Load();
    ASSERT_TRUE(l.error);
    EXPECT_EQ(dump(l.config), dump(cfg::Default()));
    std::string bad = (data_ / "config.json.bad").string();
    EXPECT_NE(l.error->text().find(bad), std::string::npos) << l.error->text();
    EXPECT_EQ(ReadAll(bad), text);
    // The defaults may now be saved without touching the kept copy.
    ASSERT_TRUE(l.config.Save().ok());
    EXPECT_EQ(ReadAll(bad), text);
  }
  // A second damaged file does not replace the first kept copy.
  WriteAll(file(), "{broken again");
  auto l = cfg::Load();
  ASSERT_TRUE(l.error);
  EXPECT_EQ(ReadAll(data_ / "config.json.bad"), damaged[std::size(damaged) - 1]);
  int stamped = 0;
  for (auto& e : fs::directory_iterator(data_)) {
    if (e.path().filename().string().rfind("config.json.bad-", 0) == 0) {
      stamped++;
      EXPECT_EQ(ReadAll(e.path()), "{broken again");
      EXPECT_NE(l.error->text().find(e.path().string()), std::string::npos);
    }
  }
  EXPECT_EQ(stamped, 1);
}

TEST_F(ConfigTest, UnreadableFileGivesDefaultsAndIsKeptAside) {
  WriteAll(file() / "inside", "a folder stands where the file should be");
  auto l = cfg::Load();
  EXPECT_FALSE(l.error);
  EXPECT_EQ(dump(l.config), dump(cfg::Default()));
  EXPECT_EQ(ReadAll(data_ / "config.json.bad" / "inside"), "a folder stands where the file should be");
  EXPECT_TRUE(l.config.Save().ok());
}

cfg::Config sample() {
  cfg::Config c;
  c.version = 3;
  c.updateMode = "auto";
  c.theme = "light";
  c.language = "ja-JP";
  c.font = "Noto Sans CJK SC";
  c.luckAPI = "https://luck.example/api";
  c.floatWindow = false;
  c.floatTop = false;
  c.floatMovable = false;
  c.instanceRoot = "/old";
  c.dirs = {"/g/.minecraft", "/g/data"};
  c.game = {2048, 256, "-Xss2m", 800, 600, true, false, true, "--demo"};
  c.network = {"bmclapi", false, "http://127.0.0.1:7890", 32};
  cfg::JavaRuntime r;
  r.major = 17;
  r.version = "17.0.9";
  r.vendor = "Eclipse Adoptium";
  r.arch = "x64";
  r.path = "/usr/lib/jvm/java-17/bin/java";
  r.home = "/usr/lib/jvm/java-17";
  r.source = "system";
  r.detected = cfg::Time::ParseRFC3339("2024-05-01T08:30:00.1234+08:00").value();
  c.java.runtimes = {r};
  c.java.lastScan = cfg::Time::ParseRFC3339("2024-05-02T00:00:00Z").value();
  c.java.autoDownload = false;
  c.java.defaultPath = "/opt/java";
  c.java.downloadSource = "zulu";
  c.java.discreteGPU = true;
  c.translate = {true, "http://127.0.0.1:9/v1", "sk-test-translate-key-0001", "small"};
  c.appearance.mode = "light";
  c.appearance.accent = "#112233";
  c.appearance.background = {false, "api", "#000000", "#ffffff", "/p.png", "https://img", 30, "w1", 10, 5, 70, 3};
  cfg::Account a;
  a.id = "acc-1";
  a.kind = "microsoft";
  a.name = "Steve";
  a.uuid = "0123456789abcdef0123456789abcdef";
  a.accessToken = "eyJ-access-token-value-0001";
  a.refreshToken = "M.R3_refresh-token-value-0001";
  a.skinModel = "slim";
  a.capeOn = true;
  a.created = cfg::Time::ParseRFC3339("2023-12-31T23:59:59-05:30").value();
  c.accounts = {a};
  c.currentAccount = "acc-1";
  c.azureClientID = "client-id";
  c.pinnedDefault = "inst";
  c.closeToTray = true;
  c.closeAction = "tray";
  c.firstRun = false;
  return c;
}

TEST_F(ConfigTest, SaveAndLoadRoundTrip) {
  cfg::Config c = sample();
  ASSERT_TRUE(c.Save().ok());
  auto l = cfg::Load();
  ASSERT_FALSE(l.error) << l.error->text();
  EXPECT_EQ(dump(l.config), dump(c));
  std::string text = ReadAll(file());
  EXPECT_NE(text.find("\"2024-05-01T08:30:00.1234+08:00\""), std::string::npos) << "zone offset and fraction kept";
  EXPECT_NE(text.find("\"2023-12-31T23:59:59-05:30\""), std::string::npos);
  // Only config.json: the temporary file was renamed, not left behind.
  for (const auto& name : dataEntries()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(ConfigTest, SecretsAreProtectedAtRestAndClearInMemory) {
  cfg::Config c = sample();
  ASSERT_TRUE(c.Save().ok());
  std::string text = ReadAll(file());
  for (const char* secret : {"eyJ-access-token-value-0001", "M.R3_refresh-token-value-0001", "sk-test-translate-key-0001"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  auto j = nlohmann::json::parse(text);
  EXPECT_TRUE(cfg::detail::IsProtected(j["accounts"][0]["accessToken"].get<std::string>()));
  EXPECT_TRUE(cfg::detail::IsProtected(j["translate"]["apiKey"].get<std::string>()));
  EXPECT_EQ(j["accounts"][0]["serverURL"], "") << "empty values stay empty";

  fs::path key = roaming() / "VelMoraLauncher" / "secret.key";
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  auto l = cfg::Load();
  ASSERT_FALSE(l.error);
  EXPECT_EQ(l.config.accounts[0].accessToken, "eyJ-access-token-value-0001");
  EXPECT_EQ(l.config.accounts[0].refreshToken, "M.R3_refresh-token-value-0001");
  EXPECT_EQ(l.config.translate.apiKey, "sk-test-translate-key-0001");
  // Loaded secrets are masked in log lines.
  EXPECT_EQ(util::MaskSecrets("token eyJ-access-token-value-0001").find("eyJ-access-token-value-0001"),
            std::string::npos);
}

TEST_F(ConfigTest, ClearValuesAreAcceptedAndProtectedAtTheNextSave) {
  WriteAll(file(), R"({"accounts": [{"id": "a", "accessToken": "clear-access-0002", "refreshToken": ""}],
                       "translate": {"apiKey": "clear-key-0002"}})");
  auto l = cfg::Load();
  ASSERT_FALSE(l.error);
  EXPECT_EQ(l.config.accounts[0].accessToken, "clear-access-0002");
  EXPECT_EQ(l.config.translate.apiKey, "clear-key-0002");
  ASSERT_TRUE(l.config.Save().ok());
  std::string text = ReadAll(file());
  EXPECT_EQ(text.find("clear-access-0002"), std::string::npos);
  EXPECT_EQ(text.find("clear-key-0002"), std::string::npos);
  EXPECT_EQ(cfg::Load().config.accounts[0].accessToken, "clear-access-0002");
}

TEST_F(ConfigTest, ProtectedValuesThatCannotBeTurnedBackReadAsEmpty) {
  ASSERT_TRUE(sample().Save().ok());
  fs::path key = roaming() / "VelMoraLauncher" / "secret.key";
  std::string saved = ReadAll(file());

  struct Case {
    const char* name;
    std::function<void()> damage;
  } const cases[] = {
      {"key file gone (another user or machine)", [&] { fs::remove(key); }},
      {"another key", [&] { WriteAll(key, std::string(32, 'k')); }},
      {"key file of the wrong size", [&] { WriteAll(key, "short"); }},
      {"tampered value",
       [&] {
         auto j = nlohmann::ordered_json::parse(saved);
         std::string v = j["translate"]["apiKey"];
         v[v.size() - 3] = v[v.size() - 3] == 'A' ? 'B' : 'A';
         j["translate"]["apiKey"] = v;
         auto a = j["accounts"][0]["accessToken"].get<std::string>();
         j["accounts"][0]["accessToken"] = a.substr(0, a.size() / 2);
         j["accounts"][0]["refreshToken"] = std::string(cfg::detail::kProtectedPrefix) + "!!not base64!!";
         WriteAll(file(), j.dump(2));
       }},
      {"protected by Windows (a copied file)",
       [&] {
         auto j = nlohmann::ordered_json::parse(saved);
         const std::string dpapi = std::string(cfg::detail::kWindowsProtectedPrefix) + "AQAAANCMnd8BFdERjHoAwE/Cl+s=";
         j["translate"]["apiKey"] = dpapi;
         j["accounts"][0]["accessToken"] = dpapi;
         j["accounts"][0]["refreshToken"] = dpapi;
         WriteAll(file(), j.dump(2));
       }},
  };
  std::string goodKey = ReadAll(key);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(file(), saved);
    WriteAll(key, goodKey);
    c.damage();
    auto l = cfg::Load();
    ASSERT_FALSE(l.error);
    EXPECT_EQ(l.config.translate.apiKey, "");
    EXPECT_EQ(l.config.accounts[0].accessToken, "");
    EXPECT_EQ(l.config.accounts[0].refreshToken, "");
    EXPECT_EQ(l.config.accounts[0].name, "Steve") << "the rest of the record is read";
  }
  // With no usable key a save makes a new one and protects with it.
  WriteAll(key, "short");
  cfg::Config c = sample();
  ASSERT_TRUE(c.Save().ok());
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(cfg::Load().config.translate.apiKey, "sk-test-translate-key-0001");
}

TEST_F(ConfigTest, SaveReportsFailuresAndKeepsTheOldFile) {
  ASSERT_TRUE(cfg::Default().Save().ok());
  std::string before = ReadAll(file());
  WriteAll(root() / "blocker", "a file where a folder should be");
  useFolders(root() / "blocker" / "mc", data_);
  cfg::Config c = cfg::Default();
  c.theme = "light";
  EXPECT_FALSE(c.Save().ok());
  EXPECT_EQ(ReadAll(file()), before);
}

TEST_F(ConfigTest, ConcurrentSavesNeverMixTheirFiles) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([i] {
      cfg::Config c;
      c.font = "font-" + std::to_string(i);
      c.game.jvmArgs = std::string(4000 + i * 100, 'x');
      for (int k = 0; k < 5; k++) EXPECT_TRUE(c.Save().ok());
    });
  }
  for (auto& t : threads) t.join();
  auto l = cfg::Load();
  ASSERT_FALSE(l.error);
  ASSERT_EQ(l.config.font.rfind("font-", 0), 0u);
  int i = std::stoi(l.config.font.substr(5));
  EXPECT_EQ(l.config.game.jvmArgs.size(), static_cast<size_t>(4000 + i * 100));
  // config.json beside instances, runtime, cache, logs and backup; no temporary files.
  EXPECT_EQ(dataEntries().size(), 6u);
}

TEST(DecodeOver, WrongTypeLeavesThatFieldAndGoesOn) {
  cfg::GameSettings g;
  g.memoryMB = 3000;
  auto st = cfg::DecodeOver(nlohmann::json::parse(R"({"memoryMB": "6144", "width": 1600, "fullscreen": 1})"), g);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(g.memoryMB, 3000);
  EXPECT_EQ(g.width, 1600);
  EXPECT_FALSE(g.fullscreen);

  cfg::Config c;
  st = cfg::DecodeOver(nlohmann::json::parse(R"({"game": 5, "theme": "light", "accounts": [{"name": "A"}, 7]})"), c);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(c.game.memoryMB, 4096);
  EXPECT_EQ(c.theme, "light");
  ASSERT_EQ(c.accounts.size(), 2u);
  EXPECT_EQ(c.accounts[0].name, "A");

  cfg::JavaSettings j;
  j.runtimes.resize(2);
  ASSERT_TRUE(cfg::DecodeOver(nlohmann::json::parse(R"({"runtimes": []})"), j).ok());
  EXPECT_TRUE(j.runtimes.empty()) << "an empty list replaces the old one";
}

TEST(PublicJSON, EmptiesAccountTokensOnly) {
  cfg::Config c = sample();
  auto j = cfg::ToPublicJSON(c);
  EXPECT_EQ(j["accounts"][0]["accessToken"], "");
  EXPECT_EQ(j["accounts"][0]["refreshToken"], "");
  EXPECT_EQ(j["accounts"][0]["name"], "Steve");
  EXPECT_EQ(c.accounts[0].accessToken, "eyJ-access-token-value-0001") << "the record itself keeps them";
}

TEST(Time, FormatAndParse) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } const cases[] = {
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"2024-02-29T12:00:00.500000000+08:00", "2024-02-29T12:00:00.5+08:00"},
      {"1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.999999999Z"},
      {"2024-01-01t00:00:00z", "2024-01-01T00:00:00Z"},
      {"2024-06-01T10:00:00-00:30", "2024-06-01T10:00:00-00:30"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-01-01 00:00:00Z", nullptr},
      {"2024-01-01T00:00:00", nullptr},
      {"2024-01-01T00:00:00.Z", nullptr},
      {"2024-01-01T24:00:00Z", nullptr},
      {"2024-01-01T00:00:00Zjunk", nullptr},
  };
  for (const auto& c : cases) {
    auto t = cfg::Time::ParseRFC3339(c.in);
    if (!c.out) {
      EXPECT_FALSE(t.ok()) << c.in;
      continue;
    }
    ASSERT_TRUE(t.ok()) << c.in;
    EXPECT_EQ(t->RFC3339(), c.out);
  }
  EXPECT_TRUE(cfg::Time{}.IsZero());
  EXPECT_EQ(cfg::Time::ParseRFC3339("1970-01-01T08:00:00+08:00")->unixSec, 0);
  auto now = cfg::Time::Now();
  EXPECT_EQ(cfg::Time::ParseRFC3339(now.RFC3339()).value(), now);
  EXPECT_EQ(cfg::Time::FromSystem(now.ToSystem()), now);
}

TEST(JavaMajorForMC, Table) {
  struct Case {
    const char* v;
    int want;
  } const cases[] = {
      {"1.12.2", 8},  {"1.16.5", 8},  {"1.17", 16},   {"1.19.4", 17},  {"1.20", 17},    {"1.20.4", 17},
      {"1.20.5", 21}, {"1.21.4", 21}, {"26.1", 25},   {"24w14a", 21},  {"1.16-pre1", 8}, {"b1.7.3", 8},
      {"1..2", 25},   {"1.", 8},      {"", 25},       {"1.2.3.4", 8},  {"1.21", 21},    {"1.18.2", 17},
  };
  for (const auto& c : cases) EXPECT_EQ(cfg::JavaMajorForMC(c.v), c.want) << c.v;
}

}  // namespace
}  // namespace cfgtest
