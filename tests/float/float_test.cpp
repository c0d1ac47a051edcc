// The desktop widget's routes: the one-answer data of /api/float, the state
// the settings page reads, closing for this run, and the permanent switch
// that the tray uses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <vector>

#include "api/fixture.h"
#include "dl/dl.h"
#include "inst/inst.h"

namespace {

using nlohmann::json;

// The token starts with "secret-" so that a test can search a whole answer for it and notice a
// leak in any field.
cfg::Account account(const std::string& id, const std::string& name, const std::string& kind) {
  cfg::Account a;
  a.id = id;
  a.name = name;
  a.kind = kind;
  a.accessToken = "secret-" + id;
  a.skinURL = "https://skins.example/" + name + ".png";
  return a;
}

// The play time is in Unix seconds and decides which of several pinned records comes first.
inst::Meta instance(const std::string& id, const std::string& name, bool pinned, std::int64_t played) {
  inst::Meta m;
  m.id = id;
  m.name = name;
  m.gameVersion = "1.21.4";
  m.loader = "vanilla";
  m.pinned = pinned;
  m.lastPlayed.unixSec = played;
  return m;
}

// Adds the float hook to the common server fixture. A test that wants the calls recorded passes
// recordFloat to start; without it OnFloat stays unset.
class FloatRoutes : public apitest::ServerTest {
 protected:
  json get(const std::string& path) { return body(client->Get(path)); }

  // Every OnFloat call, in order.
  std::mutex mu;
  // Guarded by mu, because the hook can run on a server thread while the test reads.
  std::vector<bool> calls;
  void recordFloat(api::Server& s) {
    s.OnFloat = [this](bool on) {
      std::lock_guard l(mu);
      calls.push_back(on);
    };
  }
  // Returns a copy, so the caller compares it without holding the lock.
  std::vector<bool> floatCalls() {
    std::lock_guard l(mu);
    return calls;
  }
};

TEST_F(FloatRoutes, WithNothingThereEveryKeyIsStillPresent) {
  // An empty function stands for a missing game list, and the route must not call it. The
  // comparison is with the whole object, so a missing or additional key fails as well.
  start(cfg::Default(), [](api::Server& s) { s.links.runningIDs = nullptr; });
  auto j = get("/api/float");
  EXPECT_EQ(j, json::parse(R"({"ok":true,"account":null,"running":[],"downloads":[],"speed":0.0,"count":0,
                               "pinnedID":"","pinnedName":""})"));
}

TEST_F(FloatRoutes, AccountRunningGamesDownloadsAndThePinnedInstance) {
  // Two pinned records (the more recently played one is listed first), one
  // without a name, and a running id whose record is gone.
  ASSERT_TRUE(inst::Save(instance("old-pin", "Old pin", true, 1000)).ok());
  ASSERT_TRUE(inst::Save(instance("new-pin", "New pin", true, 2000)).ok());
  ASSERT_TRUE(inst::Save(instance("plain", "Plain", false, 3000)).ok());
  ASSERT_TRUE(inst::Save(instance("nameless", "", false, 500)).ok());

  cfg::Config c = cfg::Default();
  c.accounts = {account("a1", "First", "offline"), account("a2", "Steve", "microsoft")};
  // The second account is the current one, so the fallback to the first cannot pass this test by
  // accident.
  c.currentAccount = "a2";
  start(c, [](api::Server& s) {
    // A record with a name is shown by its name. A deleted record and one with an empty name are
    // both shown by their id, in the order given here.
    s.links.runningIDs = [] { return std::vector<std::string>{"plain", "deleted-one", "nameless"}; };
  });

  // The smaller transfer is started first, so an answer in starting order would put it first and
  // fail the check below.
  std::string small = dl::StartNamed("small.jar", "模组", 100);
  std::string big = dl::StartNamed("big.jar", "游戏本体", 1000);
  dl::Update(small, 10, 100);
  dl::Update(big, 600, 1000);
  // Finished before the request, so it counts neither in the list nor in the count of 2.
  std::string ended = dl::StartNamed("ended.jar", "", 10);
  dl::Finish(ended, true);

  auto j = get("/api/float");
  // The transfers are ended before the checks, since an ASSERT that fails would leave them active
  // for later tests in the same process.
  dl::Finish(small, true);
  dl::Finish(big, true);

  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["account"], json::parse(R"({"name":"Steve","kind":"microsoft","skinURL":"https://skins.example/Steve.png"})"));
  EXPECT_EQ(j["running"], json::parse(R"(["Plain","deleted-one","nameless"])"));
  EXPECT_EQ(j["pinnedID"], "new-pin");
  EXPECT_EQ(j["pinnedName"], "New pin");
  EXPECT_EQ(j["count"], 2);
  ASSERT_EQ(j["downloads"].size(), 2u);
  // Most bytes done first; only active transfers.
  EXPECT_EQ(j["downloads"][0]["name"], "big.jar");
  EXPECT_EQ(j["downloads"][0]["note"], "游戏本体");
  EXPECT_EQ(j["downloads"][0]["done"], 600);
  EXPECT_EQ(j["downloads"][0]["total"], 1000);
  // The speed depends on timing, so only its type is checked.
  EXPECT_TRUE(j["downloads"][0]["speed"].is_number());
  EXPECT_EQ(j["downloads"][1]["name"], "small.jar");
  EXPECT_TRUE(j["speed"].is_number());
  EXPECT_EQ(j.dump().find("secret-"), std::string::npos);
}

TEST_F(FloatRoutes, WithoutACurrentIdTheFirstStoredAccountIsShown) {
  cfg::Config c = cfg::Default();
  c.accounts = {account("a1", "First", "offline")};
  c.currentAccount = "missing";
  start(c);
  EXPECT_EQ(get("/api/float")["account"]["name"], "First");
}

TEST_F(FloatRoutes, StateReportsTheStoredSwitchAndTheHook) {
  // The two answers are independent: permanent comes from the config, running from the hook alone.
  // With the switch off and a hook that says true, running is true; with no hook it is false.
  struct Case {
    bool stored;
    int hook;  // -1: none installed
    bool running;
  };
  const Case cases[] = {{true, 1, true}, {true, 0, false}, {false, 0, false}, {true, -1, false}, {false, 1, true}};
  for (const auto& c : cases) {
    cfg::Config conf = cfg::Default();
    conf.floatWindow = c.stored;
    start(conf, [&](api::Server& s) {
      if (c.hook >= 0) s.FloatRunning = [on = c.hook == 1] { return on; };
    });
    auto j = get("/api/float/state");
    EXPECT_EQ(j, (json{{"ok", true}, {"permanent", c.stored}, {"running", c.running}}))
        << c.stored << " " << c.hook;
    // Ends this case's server before the next start. The framework calls TearDown once more after
    // the last case, so it must bear being run twice.
    TearDown();
  }
}

TEST_F(FloatRoutes, SessionCloseStopsTheWidgetAndKeepsTheStoredSwitch) {
  start(cfg::Default(), [this](api::Server& s) { recordFloat(s); });
  EXPECT_EQ(body(client->Post("/api/float/session-close")), json::parse(R"({"ok":true})"));
  // Closing is an action: a GET (an image of another page) does nothing.
  EXPECT_EQ(body(client->Get("/api/float/session-close"))["error"], "不支持的方法");
  // Exactly one call: the POST has sent false, and the refused GET has added nothing.
  EXPECT_EQ(floatCalls(), (std::vector<bool>{false}));
  EXPECT_TRUE(server->Cfg().floatWindow);
  EXPECT_EQ(get("/api/float/state")["permanent"], true);
  // No config file at all shows that closing saves nothing, not even the unchanged value.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data) / "config.json"));
}

// Neither hook is installed, so the route must check OnFloat before calling it.
TEST_F(FloatRoutes, SessionCloseWithoutAWidgetStillAnswers) {
  start();
  EXPECT_EQ(body(client->Post("/api/float/session-close")), json::parse(R"({"ok":true})"));
}

TEST_F(FloatRoutes, ThePermanentSwitchIsSavedBeforeTheHookRuns) {
  start(cfg::Default());
  std::vector<std::pair<bool, bool>> seen;  // (argument, floatWindow on disk at that moment)
  // Reads the config back from disk inside the hook, which is the only moment that shows whether
  // saving came first.
  server->OnFloat = [&](bool on) { seen.emplace_back(on, cfg::Load().config.floatWindow); };

  server->SetFloatPermanent(false);
  EXPECT_FALSE(server->Cfg().floatWindow);
  EXPECT_FALSE(cfg::Load().config.floatWindow);
  EXPECT_EQ(get("/api/float/state")["permanent"], false);

  server->SetFloatPermanent(true);
  EXPECT_TRUE(cfg::Load().config.floatWindow);
  // With the hook called before saving, the first pair would be false and true, because the
  // default is on.
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, false}, {true, true}}));
}

// An unset hook must not keep the value from reaching the disk.
TEST_F(FloatRoutes, ThePermanentSwitchWithoutAHookOnlyStores) {
  start(cfg::Default());
  server->SetFloatPermanent(false);
  EXPECT_FALSE(cfg::Load().config.floatWindow);
}

}  // namespace
