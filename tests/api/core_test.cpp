// The core routes and the small shared functions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "api/firstscreen.h"
#include "cfg/cfg_json.h"
#include "inst/inst.h"
#include "fixture.h"
#include "util/strings.h"

namespace apitest {
namespace {

// The token texts are long and distinctive so that a test can search a raw reply for them without
// chance matches.
cfg::Config withAccount() {
  cfg::Config c = cfg::Default();
  cfg::Account a;
  a.id = "acc1";
  a.kind = "microsoft";
  a.name = "Steve";
  a.accessToken = "access-token-0123456789";
  a.refreshToken = "refresh-token-0123456789";
  c.accounts.push_back(a);
  return c;
}

// The version is derived from the major number, so runtime(17, path) reports 17.0.1.
cfg::JavaRuntime runtime(int major, const std::string& path) {
  cfg::JavaRuntime r;
  r.major = major;
  r.path = path;
  r.version = std::to_string(major) + ".0.1";
  return r;
}

class CoreTest : public ServerTest {
 protected:
  fs::path configFile() const { return fs::path(data) / "config.json"; }
};

// ---- bootstrap ----

TEST_F(CoreTest, BootstrapGathersTheFirstScreenInOrder) {
  // The version is set through a free function, not on a server object, so a test that checks it
  // sets it itself.
  api::SetVersion("1.0.64");
  int scans = 0;
  start(withAccount(), [&](api::Server& s) {
    s.links.encodedInstances = nullptr;  // the list below is the one encoded
    s.links.listInstances = [] {
      return nlohmann::ordered_json::parse(R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])");
    };
    s.links.runningIDs = [] { return std::vector<std::string>{"b"}; };
    s.links.localVersions = [] { return nlohmann::ordered_json::parse(R"([{"id":"1.20.1"}])"); };
    s.links.scanJava = [&] {
      ++scans;
      return std::vector<cfg::JavaRuntime>{runtime(17, "/jvm/17/bin/java")};
    };
  });
  auto r = client->Get("/api/bootstrap");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  auto j = nlohmann::ordered_json::parse(r->body);
  std::vector<std::string> keys;
  // ordered_json keeps the keys as they stand in the reply. The plain json type would sort them
  // and hide a wrong order.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "version", "paths", "config", "instances", "java", "localVersions",
                                            "running"}));
  EXPECT_EQ(j["version"], "1.0.64");
  EXPECT_EQ(j["paths"]["mc"], mc);
  EXPECT_EQ(j["paths"]["data"], data);
  EXPECT_EQ(j["paths"]["gameRoot"], fs::path(mc).parent_path().string());
  EXPECT_EQ(j["instances"].size(), 2u);
  EXPECT_EQ(j["running"], nlohmann::ordered_json::parse(R"(["b"])"));
  EXPECT_EQ(j["localVersions"][0]["id"], "1.20.1");
  ASSERT_EQ(j["java"].size(), 1u);
  EXPECT_EQ(j["java"][0]["major"], 17);

  // The first scan is kept in memory, not saved (a GET changes no stored
  // file); later calls use the kept list.
  EXPECT_EQ(server->Cfg().java.runtimes.size(), 1u);
  EXPECT_FALSE(server->Cfg().java.lastScan.IsZero());
  EXPECT_EQ(testsupport::ReadAll(configFile()).find("/jvm/17/bin/java"), std::string::npos);
  (void)client->Get("/api/bootstrap");
  // The second request found the list kept in memory, so the scan hook ran just once.
  EXPECT_EQ(scans, 1);
}

TEST_F(CoreTest, RepliesNeverCarryAccountTokensOrTheTranslationKey) {
  cfg::Config c = withAccount();
  c.translate.apiKey = "sk-translate-key-0123456789";
  start(c);
  for (const char* path : {"/api/bootstrap", "/api/settings"}) {
    auto r = client->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.find("access-token-0123456789"), std::string::npos) << path;
    EXPECT_EQ(r->body.find("refresh-token-0123456789"), std::string::npos) << path;
    EXPECT_EQ(r->body.find("sk-translate-key"), std::string::npos) << path;
    json j = json::parse(r->body);
    // Bootstrap nests the configuration under "config", while the settings route answers with the
    // configuration itself.
    json conf = j.contains("config") ? j["config"] : j;
    EXPECT_EQ(conf["accounts"][0]["name"], "Steve") << path;
    EXPECT_EQ(conf["translate"]["apiKey"], cfg::kKeyMask) << path;
  }
  // The tokens are left out of the reply only. The live record must still hold them.
  EXPECT_EQ(server->Cfg().accounts[0].accessToken, "access-token-0123456789");

  // The page sends back what it was shown: the key stays. A new value or an
  // empty one replaces it.
  struct Case {
    // The cases share one server and build on each other. The mask has to come first, while the
    // original key is still stored; the second case then replaces it and the third clears it.
    std::string sent, want;
  } cases[] = {{cfg::kKeyMask, "sk-translate-key-0123456789"}, {"sk-new-key-987654321", "sk-new-key-987654321"}, {"", ""}};
  for (const auto& k : cases) {
    json reply = body(client->Post("/api/settings", json{{"translate", {{"enabled", true}, {"apiKey", k.sent}}}}.dump(),
                                   "application/json"));
    EXPECT_EQ(server->Cfg().translate.apiKey, k.want) << k.sent;
    // An empty key is shown as empty and not as the mask, so the page can tell "no key" from "key
    // hidden".
    EXPECT_EQ(reply["translate"]["apiKey"], k.want.empty() ? "" : cfg::kKeyMask) << k.sent;
  }
}

TEST_F(CoreTest, BootstrapWithoutOtherPackagesHasEmptyListsAndDoesNotSave) {
  start();
  json j = body(client->Get("/api/bootstrap"));
  EXPECT_EQ(j["instances"], json::array());
  EXPECT_EQ(j["java"], json::array());
  EXPECT_EQ(j["localVersions"], json::array());
  EXPECT_EQ(j["running"], json::array());
  // No configuration file exists after the start, and reading the first screen must not create
  // one.
  EXPECT_FALSE(fs::exists(configFile()));
}

// The first screen keeps its lists while nothing they show can have changed:
// the stamp of the folders, the launcher's own writing requests and finished
// tasks each make it ask again.
TEST_F(CoreTest, BootstrapReusesItsListsUntilSomethingChanges) {
  // The hooks run on the server's threads while the test reads and changes these values, so the
  // counters are atomic and both strings are guarded by stampMu.
  std::atomic<int> lists{0}, scans{0};
  std::string stamp = "a";
  std::mutex stampMu;
  std::string name = "A";
  start(withAccount(), [&](api::Server& s) {
    s.links.encodedInstances = nullptr;  // the list below is the one encoded
    s.links.listInstances = [&] {
      ++lists;
      std::lock_guard lk(stampMu);
      return nlohmann::ordered_json::array({{{"id", "a"}, {"name", name}}, {{"id", "b"}, {"name", "B"}}});
    };
    s.links.localVersions = [&] {
      ++scans;
      return nlohmann::ordered_json::parse(R"([{"id":"1.20.1"}])");
    };
    // The order is deliberately wrong and "gone" is in no list. The reply is expected to drop it
    // and to follow the instance list, giving a, b.
    s.links.runningIDs = [] { return std::vector<std::string>{"gone", "b", "a"}; };
    s.links.firstScreenStamp = [&] {
      std::lock_guard lk(stampMu);
      return stamp;
    };
  });
  // Each call is one bootstrap request, so calling names() is what gives the server the chance to
  // rebuild. It returns the name of the first instance, which shows whether the list is old or
  // new.
  auto names = [&] {
    json j = body(client->Get("/api/bootstrap"));
    EXPECT_EQ(j["running"], json::parse(R"(["a","b"])")) << "running ids follow the list's order";
    return j["instances"][0]["name"].get<std::string>();
  };
  EXPECT_EQ(names(), "A");
  {
    std::lock_guard lk(stampMu);
    name = "A2";  // changed behind the stamp's back: not seen yet
  }
  EXPECT_EQ(names(), "A");
  // Two requests with the stamp "a" have led to one build, so the new name is still hidden.
  EXPECT_EQ(lists.load(), 1);
  EXPECT_EQ(scans.load(), 1);

  {
    std::lock_guard lk(stampMu);
    stamp = "b";
  }
  EXPECT_EQ(names(), "A2");
  // The new stamp forces the second build, and only now does the name change show.
  EXPECT_EQ(lists.load(), 2);

  // A writing request (whatever its route answers) counts as a change.
  (void)client->Post("/api/cleanup", "{}", "application/json");
  EXPECT_EQ(names(), "A2");
  // The stamp is still "b", so this third build comes from the POST alone.
  EXPECT_EQ(lists.load(), 3);
  (void)client->Get("/api/system");
  EXPECT_EQ(names(), "A2");
  EXPECT_EQ(lists.load(), 3) << "a reading request changes nothing";

  // So does a task that finishes.
  auto t = server->startTask("verify", [](api::Task&) -> util::Status { return {}; });
  // The task runs on its own, so the test polls for at most 500 times 2 ms, about one second, and
  // then asserts that it has ended.
  for (int i = 0; i < 500 && !t->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(t->finished());
  EXPECT_EQ(names(), "A2");
  EXPECT_EQ(lists.load(), 4);
  // The version scan has moved in step with the instance list: first request, new stamp, POST and
  // finished task make four builds of each.
  EXPECT_EQ(scans.load(), 4);
}

// With known runtimes the whole reply is kept; a change that comes from no
// request (the tray's widget switch, a game that ends) still shows at once.
TEST_F(CoreTest, KeptBootstrapReplyFollowsChangesMadeOutsideRequests) {
  cfg::Config c = withAccount();
  // Runtimes are set beforehand so that no scan result has to be added to the configuration during
  // the first request.
  c.java.runtimes = {runtime(17, "/jvm/17/bin/java")};
  std::atomic<int> lists{0};
  std::atomic<bool> playing{false};
  start(c, [&](api::Server& s) {
    s.links.encodedInstances = nullptr;  // the list below is the one encoded
    s.links.listInstances = [&] {
      ++lists;
      return nlohmann::ordered_json::array({{{"id", "a"}}});
    };
    s.links.runningIDs = [&] { return playing.load() ? std::vector<std::string>{"a"} : std::vector<std::string>{}; };
    s.links.firstScreenStamp = [] { return std::string("same"); };
  });
  json first = body(client->Get("/api/bootstrap"));
  EXPECT_EQ(first["config"]["floatWindow"], true);
  // Nothing changed in between, so the second reply must equal the first in every field.
  EXPECT_EQ(body(client->Get("/api/bootstrap")), first);

  // This changes the live configuration without any request and without a new stamp, so the kept
  // reply has to notice it in another way.
  server->SetFloatPermanent(false);
  EXPECT_EQ(body(client->Get("/api/bootstrap"))["config"]["floatWindow"], false);

  // The running state comes from the hook and is switched both ways, since a kept reply could miss
  // the end of a game as easily as its start.
  playing = true;
  EXPECT_EQ(body(client->Get("/api/bootstrap"))["running"], json::array({"a"}));
  playing = false;
  EXPECT_EQ(body(client->Get("/api/bootstrap"))["running"], json::array());
  EXPECT_EQ(lists.load(), 1) << "none of these touched the instance list";
}

// A first screen of several megabytes: the kept reply goes out whole and
// unchanged to later requests, and readers that leave
// mid-way (their socket closed with the reply half-sent) cost the server
// nothing.
TEST_F(CoreTest, AKeptFirstScreenIsSentWholeAndSurvivesReadersThatLeave) {
  // 12000 names of 700 characters give 8400000 bytes, just above the 8388608 that the size check
  // below asks for, even before ids and punctuation are added.
  const std::string filler(700, 'x');
  start(withAccount(), [&](api::Server& s) {
    s.links.encodedInstances = nullptr;  // the list below is the one encoded
    s.links.listInstances = [&] {
      auto list = nlohmann::ordered_json::array();
      for (int i = 0; i < 12000; ++i) list.push_back({{"id", "i" + std::to_string(i)}, {"name", filler}});
      return list;
    };
    s.links.firstScreenStamp = [] { return std::string("same"); };
    s.links.scanJava = [] { return std::vector<cfg::JavaRuntime>{runtime(17, "/jvm/17/bin/java")}; };
  });
  // A reply of this size takes a while to build and send, so the client waits up to 30 seconds for
  // data.
  client->set_read_timeout(30, 0);
  // The first reply is built while the Java scan is new; the second is the
  // one kept.
  ASSERT_TRUE(client->Get("/api/bootstrap"));
  auto first = client->Get("/api/bootstrap");
  ASSERT_TRUE(first);
  const std::string whole = first->body;
  ASSERT_GT(whole.size(), 8u << 20);
  EXPECT_EQ(json::parse(whole)["instances"].size(), 12000u);

  // A raw socket is used because the HTTP client would read the reply to its end. The receive
  // buffer is made small before connecting, so the system can't take in the whole reply and the
  // server is still sending when the socket closes. The result is true only if part of the reply
  // arrived.
  auto leave = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The comma operator closes the socket first and then yields false as the return value.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return ::close(fd), false;
    const std::string get = "GET /api/bootstrap HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it the
    // signal could end the whole test program.
    bool sent = ::send(fd, get.data(), get.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(get.size());
    char buf[2048];
    // One read of at most 2048 bytes proves that the reply had begun. The rest is left unread on
    // purpose.
    bool got = sent && ::recv(fd, buf, sizeof buf, 0) > 0;
    ::close(fd);
    return got;
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(leave()) << i;
    // A complete request follows every departure, so damage to the kept reply or to the server
    // shows in the round that caused it.
    auto again = client->Get("/api/bootstrap");
    ASSERT_TRUE(again) << i;
    EXPECT_EQ(again->status, 200);
    // The comparison is made inside EXPECT_TRUE because EXPECT_EQ would print both texts,
    // megabytes each, on a mismatch.
    EXPECT_TRUE(again->body == whole) << i;
  }
}

TEST_F(CoreTest, BootstrapUnderConcurrentRequestsBuildsOnce) {
  std::atomic<int> lists{0};
  start(withAccount(), [&](api::Server& s) {
    s.links.encodedInstances = nullptr;  // the list below is the one encoded
    s.links.listInstances = [&] {
      ++lists;
      // The pause keeps the first build going while the other requests arrive. Without it they
      // might come one after another and never test the overlap.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return nlohmann::ordered_json::array({{{"id", "a"}}});
    };
    s.links.firstScreenStamp = [] { return std::string("same"); };
  });
  std::vector<std::thread> ts;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      // Each thread has its own client and thus its own connection, so the requests can really run
      // side by side.
      httplib::Client c("127.0.0.1", port);
      auto r = c.Get("/api/bootstrap");
      if (r && r->status == 200 && json::parse(r->body)["instances"].size() == 1) ++good;
    });
  // All threads are joined before the counters are compared, because they refer to local variables
  // of this test.
  for (auto& t : ts) t.join();
  EXPECT_EQ(good.load(), 8);
  EXPECT_EQ(lists.load(), 1);
}

// What the folder watch notices at once (two folder change times) and what
// only its deeper look does.
struct WatchCase {
  const char* name;
  // Called between two stamps with the data folder and the game folder. A case uses whichever of
  // them it needs.
  std::function<void(const fs::path& data, const fs::path& mc)> change;
  // In the table, a change that is noticed quickly is also noticed by the deeper look. The reverse
  // does not hold.
  bool quick;  // noticed without the deeper look
  bool deep;   // noticed by it
};

class FolderWatchTest : public CoreTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(FolderWatchTest, NoticesChanges) {
  const auto& c = GetParam();
  // These are the two folders whose own change times give the quick signal: one holds the instance
  // records, the other the version folders.
  fs::path records = fs::path(data) / "instances", versions = fs::path(mc) / "versions";
  testsupport::WriteAll(records / "a.json", R"({"id":"a","name":"A"})");
  testsupport::WriteAll(versions / "a/a.json", R"({"id":"a","type":"release"})");
  testsupport::WriteAll(versions / "1.20.1/1.20.1.json", R"({"id":"1.20.1"})");
  // A library as a player's: written well before the launcher starts.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // The times are set only after all files are written, since creating a file also moves the time
  // of the folder that holds it. With everything an hour old, a write during the test gets a
  // clearly different time.
  for (const fs::path& p : {records / "a.json", versions / "a/a.json", versions / "a", versions / "1.20.1/1.20.1.json",
                            versions / "1.20.1"})
    fs::last_write_time(p, old);
  // An hour outlasts the test, so lazy shows what is noticed without the deeper look. An interval
  // of zero makes that look due whenever eager is asked again.
  api::FolderWatch lazy(std::chrono::hours(1)), eager(std::chrono::milliseconds(0));
  // fresh makes its first deeper look only after the change: it must count
  // what changed since its first call, having no earlier look to compare.
  api::FolderWatch fresh(std::chrono::milliseconds(0));
  // All three take their starting stamp before the change. fresh is asked only once here, while
  // eager is asked again below and so has an earlier look to compare with.
  std::string lazy0 = lazy.stamp(), eager0 = eager.stamp(), fresh0 = fresh.stamp();
  EXPECT_EQ(lazy.stamp(), lazy0);
  EXPECT_EQ(eager.stamp(), eager0) << "nothing changed";
  c.change(data, mc);
  // The inequality is compared with the flag, so a case fails both when a change is missed and
  // when one is reported that should not be.
  EXPECT_EQ(lazy.stamp() != lazy0, c.quick) << c.name;
  EXPECT_EQ(eager.stamp() != eager0, c.deep) << c.name;
  EXPECT_EQ(fresh.stamp() != fresh0, c.deep) << c.name << ", changed before the first deeper look";
  EXPECT_EQ(fresh.stamp(), fresh.stamp()) << "a change counts once";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderWatchTest,
    ::testing::Values(
        WatchCase{"nothing", [](const fs::path&, const fs::path&) {}, false, false},
        WatchCase{"record added by another program",
                  [](const fs::path& d, const fs::path&) {
                    testsupport::WriteAll(d / "instances/b.json", R"({"id":"b"})");
                  },
                  true, true},
        WatchCase{"record edited in place, same size",
                  [](const fs::path& d, const fs::path&) {
                    // Only the letter A becomes B, so the length is the same and no folder entry
                    // changes. The file's own time is what gives the edit away.
                    testsupport::WriteAll(d / "instances/a.json", R"({"id":"a","name":"B"})");
                  },
                  false, true},
        WatchCase{"record saved by the launcher",
                  [](const fs::path&, const fs::path&) {
                    inst::Meta m;
                    m.id = "a";
                    m.name = "Renamed";
                    // In contrast to the edit in place, a save through inst::Save must already
                    // show in the quick look. ASSERT_TRUE is possible here because the lambda
                    // returns nothing.
                    ASSERT_TRUE(inst::Save(m).ok());
                  },
                  true, true},
        WatchCase{"description edited in place",
                  [](const fs::path&, const fs::path& m) {
                    // The file exists already, so neither versions nor 1.20.1 gains an entry and
                    // the quick look stays silent.
                    testsupport::WriteAll(m / "versions/1.20.1/1.20.1.json", R"({"id":"1.20.1","type":"old"})");
                  },
                  false, true},
        WatchCase{"jar put beside a description",
                  [](const fs::path&, const fs::path& m) { testsupport::WriteAll(m / "versions/1.20.1/1.20.1.jar", "PK"); },
                  false, true},
        WatchCase{"version folder removed",
                  [](const fs::path&, const fs::path& m) { fs::remove_all(m / "versions/1.20.1"); }, true, true},
        WatchCase{"file put into an instance folder",
                  [](const fs::path&, const fs::path& m) { testsupport::WriteAll(m / "versions/a/options.txt", "x"); },
                  false, true}),
    [](const auto& p) {
      // Test names may hold only letters, digits and underscores, so "version folder removed"
      // becomes version_folder_removed. Case names must still differ after this replacement. The
      // cast to unsigned char is needed because isalnum is undefined for negative values.
      std::string n = p.param.name;
      for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// ---- settings ----

struct SettingsCase {
  const char* name;
  const char* body;
  // Gets copies of the configuration from before and after the POST, so a case can check what was
  // kept as well as what was changed.
  std::function<void(const cfg::Config& before, const cfg::Config& after)> check;
  // Left empty, it demands that the hook is not called at all.
  std::vector<bool> wantOnFloat;  // the values OnFloat was called with
  int wantPrefs = 0;              // OnFloatPrefs calls
};

class SettingsTest : public CoreTest, public ::testing::WithParamInterface<SettingsCase> {};

// Recognisable values such as width 1111 let a check tell a kept setting from one that was reset.
// The one runtime is what the empty-list case must not lose.
cfg::Config settingsStart() {
  cfg::Config c = withAccount();
  c.appearance.accent = "#123456";
  c.java.runtimes.push_back(runtime(21, "/jvm/21/bin/java"));
  c.game.width = 1111;
  return c;
}

TEST_P(SettingsTest, MergesThePostedKeys) {
  const auto& c = GetParam();
  std::vector<bool> onFloat;
  int prefs = 0;
  std::vector<std::string> proxies;
  start(settingsStart(), [&](api::Server& s) {
    // The hooks only record their calls. The counts are compared after the POST, so a hook that
    // fires twice fails as surely as one that stays silent.
    s.OnFloat = [&](bool on) { onFloat.push_back(on); };
    s.OnFloatPrefs = [&] { ++prefs; };
    s.links.setProxy = [&](const std::string& p) { proxies.push_back(p); };
  });
  cfg::Config before = server->Cfg();
  // Starting the server has already applied the proxy once. Clearing the list leaves only what the
  // POST does.
  proxies.clear();
  auto r = client->Post("/api/settings", c.body, "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  cfg::Config after = server->Cfg();
  // The case's own check comes first, and the expectations common to all cases follow.
  c.check(before, after);
  EXPECT_EQ(onFloat, c.wantOnFloat);
  EXPECT_EQ(prefs, c.wantPrefs);
  // Every POST saves, re-applies the proxy and answers the whole configuration.
  EXPECT_TRUE(fs::exists(configFile()));
  EXPECT_EQ(proxies.size(), 1u);
  json reply = json::parse(r->body);
  // On success the reply is the bare configuration without an "ok" flag. Only errors carry one.
  EXPECT_FALSE(reply.contains("ok"));
  EXPECT_EQ(reply["game"]["width"], after.game.width);
  EXPECT_EQ(reply["closeAction"], after.closeAction);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsTest,
    ::testing::Values(
        SettingsCase{"one game key", R"({"game":{"memoryMB":6144}})",
                     [](const cfg::Config& b, const cfg::Config& a) {
                       // Only the posted key may change. Its neighbours in the same record must
                       // keep their values and not fall back to defaults.
                       EXPECT_EQ(a.game.memoryMB, 6144);
                       EXPECT_EQ(a.game.width, b.game.width);
                       EXPECT_EQ(a.game.jvmArgs, b.game.jvmArgs);
                     }},
        SettingsCase{"wrong type inside a record leaves only that key",
                     R"({"game":{"memoryMB":"lots","width":800}})",
                     [](const cfg::Config& b, const cfg::Config& a) {
                       // The text "lots" is no number, so memoryMB keeps its old value, while
                       // width from the same record is still taken over.
                       EXPECT_EQ(a.game.memoryMB, b.game.memoryMB);
                       EXPECT_EQ(a.game.width, 800);
                     }},
        SettingsCase{"unknown mode", R"({"appearance":{"mode":"blue"}})",
                     [](const cfg::Config&, const cfg::Config& a) {
                       // An unknown mode becomes "dark". The accent was not posted and stays, and
                       // the separate theme value follows the mode.
                       EXPECT_EQ(a.appearance.mode, "dark");
                       EXPECT_EQ(a.appearance.accent, "#123456");
                       EXPECT_EQ(a.theme, "dark");
                     }},
        SettingsCase{"light with empty accent", R"({"appearance":{"mode":"light","accent":""}})",
                     [](const cfg::Config&, const cfg::Config& a) {
                       EXPECT_EQ(a.appearance.mode, "light");
                       // An accent that is posted but empty is replaced by a fixed colour, whereas
                       // one that is left out, as in the case above, keeps its value.
                       EXPECT_EQ(a.appearance.accent, "#f2a8ad");
                       EXPECT_EQ(a.theme, "light");
                     }},
        SettingsCase{"close to tray", R"({"closeAction":"tray"})",
                     [](const cfg::Config&, const cfg::Config& a) {
                       EXPECT_EQ(a.closeAction, "tray");
                       // The flag was not posted. It is derived from the close action.
                       EXPECT_TRUE(a.closeToTray);
                     }},
        SettingsCase{"unknown close action", R"({"closeToTray":true,"closeAction":"never"})",
                     [](const cfg::Config&, const cfg::Config& a) {
                       // The action decides over the flag: "never" is unknown and becomes "ask",
                       // which then turns the posted closeToTray from true to false.
                       EXPECT_EQ(a.closeAction, "ask");
                       EXPECT_FALSE(a.closeToTray);
                     }},
        SettingsCase{"widget flag of the wrong type", R"({"floatWindow":"yes"})",
                     [](const cfg::Config& b, const cfg::Config& a) { EXPECT_EQ(a.floatWindow, b.floatWindow); }},
        SettingsCase{"widget off", R"({"floatWindow":false})",
                     [](const cfg::Config&, const cfg::Config& a) { EXPECT_FALSE(a.floatWindow); }, {false}},
        SettingsCase{"widget null counts as off", R"({"floatWindow":null})",
                     [](const cfg::Config&, const cfg::Config& a) { EXPECT_FALSE(a.floatWindow); }, {false}},
        SettingsCase{"widget preferences restart once", R"({"floatTop":false,"floatMovable":false})",
                     [](const cfg::Config&, const cfg::Config& a) {
                       // Two preferences change in one POST, yet the widget is told once. OnFloat
                       // is not called, as floatWindow itself was not posted.
                       EXPECT_FALSE(a.floatTop);
                       EXPECT_FALSE(a.floatMovable);
                     },
                     {}, 1},
        SettingsCase{"empty runtime list keeps the known runtimes", R"({"java":{"runtimes":[],"discreteGPU":true}})",
                     [](const cfg::Config&, const cfg::Config& a) {
                       // ASSERT stops the check here if the list was emptied, because the next
                       // line reads its first element. The other key of the same record is applied
                       // although the empty list is passed over.
                       ASSERT_EQ(a.java.runtimes.size(), 1u);
                       EXPECT_EQ(a.java.runtimes[0].path, "/jvm/21/bin/java");
                       EXPECT_TRUE(a.java.discreteGPU);
                     }},
        SettingsCase{"keys outside the table are ignored",
                     R"({"accounts":[],"currentAccount":"x","dirs":{"mc":"/elsewhere"},"version":9,"Theme":"light"})",
                     [](const cfg::Config& b, const cfg::Config& a) {
                       // Accounts, folders and the version can't be changed through this route,
                       // even when well-formed values are posted. "Theme" shows that keys are
                       // matched with their case, so it does not count as theme.
                       EXPECT_EQ(a.accounts.size(), b.accounts.size());
                       EXPECT_EQ(a.currentAccount, b.currentAccount);
                       EXPECT_EQ(a.dirs.mc, b.dirs.mc);
                       EXPECT_EQ(a.version, b.version);
                       EXPECT_EQ(a.theme, b.theme);
                     }},
        SettingsCase{"plain strings", R"({"language":"ja-JP","font":"Noto Sans","luckAPI":7})",
                     [](const cfg::Config& b, const cfg::Config& a) {
                       // Both texts are stored, while the number posted for luckAPI is passed over
                       // without spoiling the rest.
                       EXPECT_EQ(a.language, "ja-JP");
                       EXPECT_EQ(a.font, "Noto Sans");
                       EXPECT_EQ(a.luckAPI, b.luckAPI);
                     }}),
    [](const auto& p) {
      // The same naming rule as for the folder table: whatever is not a letter or digit becomes an
      // underscore.
      std::string n = p.param.name;
      for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(CoreTest, SettingsHandsTheTrimmedProxyToTheClient) {
  std::vector<std::string> proxies;
  start(cfg::Default(), [&](api::Server& s) { s.links.setProxy = [&](const std::string& p) { proxies.push_back(p); }; });
  ASSERT_EQ(proxies.size(), 1u);  // Start applies the stored proxy once
  (void)client->Post("/api/settings", R"({"network":{"proxy":"  http://127.0.0.1:7890 "}})", "application/json");
  ASSERT_EQ(proxies.size(), 2u);
  // The blanks are removed only on the way to the client. The stored setting keeps the text
  // exactly as it was posted.
  EXPECT_EQ(proxies[1], "http://127.0.0.1:7890");
  EXPECT_EQ(server->Cfg().network.proxy, "  http://127.0.0.1:7890 ");
}

TEST_F(CoreTest, SettingsRefusesABodyThatIsNotAnObject) {
  start(settingsStart());
  cfg::Config before = server->Cfg();
  // An array, an object that breaks off, a plain string and an empty body: the first and third are
  // valid JSON, so the refusal must depend on the type as well as on parsing.
  for (const char* b : {"[1,2]", "{\"game\":", "\"text\"", ""}) {
    auto r = client->Post("/api/settings", b, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << b;
    json j = json::parse(r->body);
    EXPECT_EQ(j["ok"], false);
    EXPECT_FALSE(j["error"].get<std::string>().empty());
  }
  // Comparing the JSON form covers the whole stored configuration at once instead of field by
  // field.
  EXPECT_EQ(cfg::ToJSON(server->Cfg()), cfg::ToJSON(before));
  EXPECT_FALSE(fs::exists(configFile()));
}

TEST_F(CoreTest, SettingsOtherMethodsOnlyRead) {
  start(settingsStart());
  cfg::Config before = server->Cfg();
  std::vector<httplib::Result> answers;
  answers.push_back(client->Get("/api/settings"));
  // The body would be a valid change if it were posted. The theme staying "dark" below shows that
  // PUT does not apply it.
  answers.push_back(client->Put("/api/settings", R"({"theme":"light"})", "application/json"));
  answers.push_back(client->Delete("/api/settings"));
  for (auto& r : answers) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(json::parse(r->body)["theme"], "dark");
  }
  EXPECT_EQ(cfg::ToJSON(server->Cfg()), cfg::ToJSON(before));
  EXPECT_FALSE(fs::exists(configFile()));
}

// A change that cannot be saved is not kept: the reply is the error, and
// the live record goes on to hold what config.json holds.
TEST_F(CoreTest, SaveFailureIsLoggedAnsweredAndUndone) {
  std::vector<std::string> logs;
  start(cfg::Default(), [&](api::Server& s) { s.Logs = [&](const std::string& l) { logs.push_back(l); }; });
  // A folder where config.json should be makes the rename fail.
  fs::create_directories(configFile() / "x");
  bool widget = false;
  // The flag records that the hook ran at all, whatever value it was given. The hook is set only
  // now so that nothing during the start can touch it.
  server->OnFloat = [&](bool) { widget = true; };
  auto r = client->Post("/api/settings", R"({"language":"en-US","floatWindow":false})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // The player reads the cause in Chinese and the data folder, never the
  // temporary file or the system's English (which the log keeps).
  const std::string said = json::parse(r->body)["error"].get<std::string>();
  // rfind with position 0 looks only at the start of the text, so this is a prefix test.
  EXPECT_EQ(said.rfind("保存配置失败：这是一个文件夹，无法写入配置文件（数据文件夹 ", 0), 0u) << said;
  EXPECT_EQ(said.find("config-"), std::string::npos) << said;
  // Both posted values must be back at what they were, not just the first one.
  EXPECT_EQ(server->Cfg().language, "zh-CN");
  EXPECT_TRUE(server->Cfg().floatWindow);
  EXPECT_FALSE(widget) << "no hook follows a change that was not kept";
  ASSERT_EQ(logs.size(), 1u);
  // The log line has its own wording with an ASCII colon, unlike the full-width one in the reply,
  // so the two prefixes are not interchangeable.
  EXPECT_TRUE(util::StartsWith(logs[0], "保存配置失败: ")) << logs[0];
}

// ---- system and running ----

TEST_F(CoreTest, SystemAndRunning) {
  api::SetVersion("1.0.64");
  start(cfg::Default(), [](api::Server& s) {
    s.links.runningIDs = [] { return std::vector<std::string>{"i1", "i2"}; };
  });
  auto sys = client->Get("/api/system");
  ASSERT_TRUE(sys);
  // These 18 characters end with the first letter of the system's name. The raw text is compared
  // because parsing would lose the order of the keys.
  EXPECT_EQ(sys->body.substr(0, 18), "{\"ok\":true,\"os\":\"l");  // keys sorted
  json j = json::parse(sys->body);
  EXPECT_EQ(j["version"], "1.0.64");
  EXPECT_EQ(j["os"], "linux");
  EXPECT_EQ(j["paths"]["data"], data);
  EXPECT_EQ(body(client->Get("/api/running")), json({{"ok", true}, {"running", {"i1", "i2"}}}));
}

// ---- log ----

TEST_F(CoreTest, LogTail) {
  start();
  fs::path log = fs::path(data) / "logs" / "launcher.log";
  // A log file that does not exist is answered with a placeholder text and not with an error.
  EXPECT_EQ(body(client->Get("/api/log"))["text"], "（还没有日志）");

  testsupport::WriteAll(log, std::string(100, 'a'));
  EXPECT_EQ(body(client->Get("/api/log"))["text"], std::string(100, 'a'));

  std::string big;
  // The loop runs past the limit by part of a line, and the resize cuts the text to exactly 300000
  // bytes. Numbered lines make every stretch different, so a wrong offset can't pass unnoticed.
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + "\n";
  big.resize(300000);
  testsupport::WriteAll(log, big);
  std::string text = body(client->Get("/api/log"))["text"];
  // The reply holds the last 262144 bytes, so the first 37856 are missing. The cut goes by bytes
  // and may fall in the middle of a line.
  EXPECT_EQ(text, big.substr(300000 - 262144));
}

TEST_F(CoreTest, LogTailCutInsideACharacterStaysValidJSON) {
  start();
  // The tail starts one byte into the first character.
  std::string content = "启" + std::string(262136, 'x') + "动器";
  ASSERT_EQ(content.size(), 262144u + 1);
  testsupport::WriteAll(fs::path(data) / "logs" / "launcher.log", content);
  auto r = client->Get("/api/log");
  ASSERT_TRUE(r);
  json j = json::parse(r->body);  // would throw on invalid UTF-8
  std::string text = j["text"];
  EXPECT_TRUE(util::EndsWith(text, "动器"));
  // These bytes are the UTF-8 form of the replacement character, which must stand where the broken
  // one was.
  EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
}

// ---- icons ----

TEST_F(CoreTest, IconFiles) {
  start();
  fs::path icons = fs::path(data) / "cache" / "icons";
  // The leading bytes are the PNG signature. They are what allows the type of the file without an
  // extension to be recognised.
  testsupport::WriteAll(icons / "abc.png", "\x89PNG\r\n\x1a\nicon");
  testsupport::WriteAll(icons / "noext", "\x89PNG\r\n\x1a\nicon");
  testsupport::WriteAll(fs::path(data) / "secret.txt", "no");

  auto r = client->Get("/api/icons/abc.png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "\x89PNG\r\n\x1a\nicon");
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
  std::string lastModified = r->get_header_value("Last-Modified");
  EXPECT_FALSE(lastModified.empty());

  // Sending back the date from the first reply must give 304, so the browser can go on using its
  // own copy.
  auto again = client->Get("/api/icons/abc.png", {{"If-Modified-Since", lastModified}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);

  auto sniffed = client->Get("/api/icons/noext");
  ASSERT_TRUE(sniffed);
  EXPECT_EQ(sniffed->get_header_value("Content-Type"), "image/png");

  // Folders in the name are dropped: only cache/icons is ever read.
  auto nested = client->Get("/api/icons/sub/abc.png");
  ASSERT_TRUE(nested);
  // The file lies directly in the icons folder, so a 200 for sub/abc.png means that only the last
  // part of the name was used.
  EXPECT_EQ(nested->status, 200);

  // A link planted in the folder that leads out of it is a missing icon.
  testsupport::WriteAll(fs::path(data) / "private.png", "\x89PNG\r\n\x1a\nprivate");
  fs::create_symlink(fs::path(data) / "private.png", icons / "leak.png");
  // An empty name, a missing file, an encoded step to the parent folder and the link get the same
  // answer, so the reply does not tell which of them applied.
  for (const char* path : {"/api/icons/", "/api/icons/missing.png", "/api/icons/%2e%2e%2fsecret.txt", "/api/icons/leak.png"}) {
    auto e = client->Get(path);
    ASSERT_TRUE(e) << path;
    // The client does not follow redirects by default, so a redirect arrives here as a 301.
    if (e->status == 301) continue;  // cleaned first, then refused below
    EXPECT_EQ(e->status, 400) << path;
    EXPECT_EQ(json::parse(e->body)["error"], "图标不存在") << path;
  }
  auto up = client->Get("/api/icons/..%2Fsecret.txt");
  ASSERT_TRUE(up);
  // The status is left open here. What counts is that the content of the file outside the folder
  // never comes back.
  EXPECT_NE(up->body, "no");
}

// ---- shared functions ----

TEST(SharedFunctions, HashKey) {
  EXPECT_EQ(api::hashKey(""), "d41d8cd98f00b204e9800998ecf8427e");
  // The key is the MD5 digest in lower-case hex, and this is its well-known value for "abc". Any
  // other digest or notation would fail.
  EXPECT_EQ(api::hashKey("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(api::hashKey("皮肤"), api::hashKey("皮肤"));
}

TEST_F(CoreTest, TempCachePath) {
  // The folder is removed first to show that a missing cache is no reason for tempCachePath to
  // fail.
  fs::remove_all(fs::path(data) / "cache");
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com/mods/sodium-0.5.jar", ".jar"},
      {"pack.v2/readme", ""},
      {"C:\\dl.d\\file", ""},
      {"C:\\dl\\pack.mrpack", ".mrpack"},
      {"noext", ""},
  };
  // Collects the returned paths. If two calls gave the same one, the set would end up smaller than
  // the table.
  std::set<std::string> seen;
  for (auto& [name, ext] : cases) {
    auto p = api::tempCachePath(name);
    ASSERT_TRUE(p.ok()) << p.error().text();
    fs::path path(*p);
    EXPECT_EQ(path.parent_path(), fs::path(data) / "cache") << name;
    std::string file = path.filename().string();
    EXPECT_TRUE(util::StartsWith(file, "dl-")) << file;
    // The extension comes from the part after the last slash or backslash only. So
    // "pack.v2/readme" and the path through dl.d give none, although both have a dot in a folder
    // name.
    EXPECT_EQ(path.extension().string(), std::string(ext)) << name;
    // The function only hands out a path. Creating the file is left to the caller.
    EXPECT_FALSE(fs::exists(path)) << file;
    seen.insert(*p);
  }
  EXPECT_EQ(seen.size(), std::size(cases));
}

TEST_F(CoreTest, FileExists) {
  testsupport::WriteAll(tmp.path() / "f.txt", "x");
  EXPECT_TRUE(api::fileExists((tmp.path() / "f.txt").string()));
  // A folder exists too, but it does not count as a file.
  EXPECT_FALSE(api::fileExists(tmp.path().string()));
  EXPECT_FALSE(api::fileExists((tmp.path() / "missing").string()));
}

}  // namespace
}  // namespace apitest
