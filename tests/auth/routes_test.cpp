// The account routes of the local API against mock sign-in services.
#include <gtest/gtest.h>

#include "api/api.h"
#include "support/apiserver.h"
#include "cfg/cfg_json.h"
#include "mock.h"

namespace authtest {
namespace {

namespace fs = std::filesystem;

// Puts a real API server on top of the redirected services. Requests travel over loopback HTTP,
// while the tests also look at the server's configuration in memory and at the file it saves,
// because tokens are hidden in replies but kept in the stored records.
class RoutesTest : public ServicesTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, so the service addresses already lead to the mock before a test
    // starts a server.
    ServicesTest::SetUp();
    mcDir = (tmp.path() / "game" / ".minecraft").string();
    dataDir = (tmp.path() / "game" / "VELMORA").string();
    // The paths have to be replaced before EnsureDirs, so that the directories are created inside
    // the temporary directory.
    cfg::OverridePaths(mcDir, dataDir);
    ASSERT_TRUE(cfg::EnsureDirs().ok());
    // Gives the web directory that start() hands to the server a minimal index page.
    testsupport::WriteAll(tmp.path() / "ui" / "index.html", "<html></html>");
  }
  void TearDown() override {
    // Teardown runs from the outside in: the client goes first, then the server is stopped and
    // destroyed, and the service redirect is undone last, when no server is left that could use
    // it. The server pointer is null if the test never called start().
    client.reset();
    if (server) server->Stop();
    server.reset();
    ServicesTest::TearDown();
  }

  // May be called again within a test, once the previous server has been stopped and released. The
  // fatal assertion at the end returns from this helper alone, not from the test that called it.
  void start(cfg::Config c = cfg::Default()) {
    server = api::New(std::move(c), api::DirWeb((tmp.path() / "ui").string()));
    client = testsupport::StartOnLoopback(*server, 30);
    ASSERT_TRUE(client);
  }

  // status and decoded body of one request
  std::pair<int, json> post(const std::string& path, const std::string& body) {
    auto r = client->Post(path, body, "application/json");
    // No response at all becomes status 0 with a null body, which fails a status check instead of
    // dereferencing an empty result.
    if (!r) return {0, json()};
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // throwing, so the test's own comparisons report the problem.
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  std::pair<int, json> get(const std::string& path) {
    auto r = client->Get(path);
    if (!r) return {0, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }

  fs::path configFile() const { return fs::path(dataDir) / "config.json"; }
  // Unlike the request helpers, this parse throws on invalid text, so it belongs after a step that
  // is expected to have saved the configuration.
  json storedFile() const { return json::parse(testsupport::ReadAll(configFile())); }

  // Builds the name, uuid and both tokens from the id, so a mixed-up record shows where it came
  // from: id "a" gives the name "Na" and the access token "secret-access-a".
  static cfg::Account account(std::string id, std::string kind) {
    cfg::Account a;
    a.id = std::move(id);
    a.kind = std::move(kind);
    a.name = "N" + a.id;
    a.uuid = "uuid-" + a.id;
    a.accessToken = "secret-access-" + a.id;
    a.refreshToken = "secret-refresh-" + a.id;
    return a;
  }

  std::string mcDir, dataDir;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<httplib::Client> client;
};

// The fields must be present and empty: at() throws on a missing key, so a reply that dropped the
// token fields would fail here too.
void expectNoTokens(const json& record) {
  EXPECT_EQ(record.at("accessToken"), "") << record.dump();
  EXPECT_EQ(record.at("refreshToken"), "") << record.dump();
}

// Runs two servers in turn, one without accounts and one with an account of each kind, and checks
// that hiding the tokens affects the replies but not the configuration in memory.
TEST_F(RoutesTest, ListShowsRecordsWithoutTokens) {
  cfg::Config c = cfg::Default();
  c.azureClientID = "my-client";
  start(c);
  auto [st0, empty] = get("/api/accounts");
  ASSERT_EQ(st0, 200);
  // Comparing the whole object also catches an unexpected extra key, and it requires an empty
  // array, not null, for a list without accounts.
  EXPECT_EQ(empty, json({{"ok", true}, {"accounts", json::array()}, {"current", ""}, {"clientID", "my-client"}}));
  // The first server is shut down before start() builds the next one from the changed
  // configuration.
  server->Stop();
  server.reset();

  c.accounts = {account("ms-1", "microsoft"), account("tp-x-2", "thirdparty"), account("offline-3", "offline")};
  c.currentAccount = "tp-x-2";
  start(c);
  auto [st, list] = get("/api/accounts");
  ASSERT_EQ(st, 200);
  EXPECT_EQ(list["current"], "tp-x-2");
  ASSERT_EQ(list["accounts"].size(), 3u);
  std::vector<std::string> order;
  for (const auto& a : list["accounts"]) {
    order.push_back(a["id"]);
    expectNoTokens(a);
    EXPECT_EQ(a.size(), 12u);  // every field, also the empty ones
  }
  // The list keeps the stored order, although the current account is the second one.
  EXPECT_EQ(order, (std::vector<std::string>{"ms-1", "tp-x-2", "offline-3"}));
  // The first screen's copy of the configuration hides them too.
  auto [bst, boot] = get("/api/bootstrap");
  ASSERT_EQ(bst, 200);
  for (const auto& a : boot["config"]["accounts"]) expectNoTokens(a);
  // The server still holds the real token, so the blanking was done on a copy made for the reply.
  EXPECT_EQ(server->Cfg().accounts[0].accessToken, "secret-access-ms-1");
}

TEST_F(RoutesTest, OfflineAccounts) {
  start();
  // The spaces and the tab around the name are trimmed before the id is made, so "  Steve \t" and
  // the plain "Steve" sent later give the same account.
  auto [st, r] = post("/api/accounts/offline", R"({"name":"  Steve \t"})");
  ASSERT_EQ(st, 200) << r.dump();
  EXPECT_EQ(r["ok"], true);
  // The id is "offline-" plus a UUID fixed by the name, which is why it can be written out here.
  // The 3 that opens its third group marks a name-based UUID.
  EXPECT_EQ(r["account"]["id"], "offline-5627dd98-e6be-3c21-b8a8-e92344183641");
  EXPECT_EQ(r["account"]["name"], "Steve");
  EXPECT_EQ(r["account"]["kind"], "offline");
  expectNoTokens(r["account"]);
  ASSERT_EQ(post("/api/accounts/offline", R"({"name":"Alex"})").first, 200);
  // Steve is added a second time after Alex. The existing record is replaced in its place, so two
  // accounts remain with Steve still at index 0, and Steve becomes current again.
  ASSERT_EQ(post("/api/accounts/offline", R"({"name":"Steve"})").first, 200);

  auto c = server->Cfg();
  ASSERT_EQ(c.accounts.size(), 2u);
  EXPECT_EQ(c.accounts[0].name, "Steve");
  EXPECT_EQ(c.accounts[0].accessToken, "0");  // the stored record keeps its token
  EXPECT_EQ(c.currentAccount, c.accounts[0].id);
  auto file = storedFile();
  ASSERT_EQ(file["accounts"].size(), 2u);
  EXPECT_EQ(file["currentAccount"], c.accounts[0].id);
}

// Covers a blank name, a missing one, wrong field types, broken JSON, and valid JSON that is not
// an object. Each has to give status 400 with an error that says what was wrong.
TEST_F(RoutesTest, BadBodiesChangeNothing) {
  start();
  struct Case {
    const char* path;
    const char* body;
    std::string want;  // start of the error
  } cases[] = {
      {"/api/accounts/offline", R"({"name":"   "})", "请填写玩家名"},
      {"/api/accounts/offline", R"({})", "请填写玩家名"},
      {"/api/accounts/offline", R"({"name":5})", "json: cannot unmarshal number into field name of type string"},
      {"/api/accounts/offline", "not json", "请求内容不是有效的 JSON 对象"},
      {"/api/accounts/offline", R"(["Steve"])", "请求内容不是有效的 JSON 对象"},
      {"/api/accounts/switch", R"({"id":["a"]})", "json: cannot unmarshal array into field id"},
      {"/api/accounts/delete", "{", "请求内容不是有效的 JSON 对象"},
      {"/api/accounts/thirdparty", R"({"server":1})", "json: cannot unmarshal number into field server"},
  };
  for (const auto& c : cases) {
    auto [st, r] = post(c.path, c.body);
    EXPECT_EQ(st, 400) << c.path << " " << c.body;
    EXPECT_EQ(r["ok"], false);
    // rfind with start position 0 can match at the beginning alone, so this is a prefix test; text
    // after the expected start of the message is allowed.
    EXPECT_EQ(r["error"].get<std::string>().rfind(c.want, 0), 0u) << r.dump();
  }
  // The server began without accounts, so one look after the loop covers the add requests of all
  // the cases.
  EXPECT_TRUE(server->Cfg().accounts.empty());
}

// Follows the current account through one switch and four deletions, on the list a, b, c with "a"
// current at the start.
TEST_F(RoutesTest, SwitchAndDelete) {
  cfg::Config c = cfg::Default();
  c.accounts = {account("a", "offline"), account("b", "microsoft"), account("c", "thirdparty")};
  c.currentAccount = "a";
  start(c);
  // With the file out of the way, its presence after a request shows that this request saved the
  // configuration.
  fs::remove(configFile());

  auto [st, r] = post("/api/accounts/switch", R"({"id":"nobody"})");
  EXPECT_EQ(st, 400);
  EXPECT_EQ(r["error"], "账号不存在");
  EXPECT_EQ(server->Cfg().currentAccount, "a");
  EXPECT_FALSE(fs::exists(configFile())) << "a refused switch saves nothing";

  EXPECT_EQ(post("/api/accounts/switch", R"({"id":"b"})"), std::make_pair(200, json({{"ok", true}})));
  EXPECT_EQ(storedFile()["currentAccount"], "b");

  // The list is now a and b, and the selection stays on "b" because another record was removed.
  ASSERT_EQ(post("/api/accounts/delete", R"({"id":"c"})").first, 200);  // not the current one
  EXPECT_EQ(server->Cfg().currentAccount, "b");
  // Deleting the current account moves the selection to a remaining one, here "a", the last record
  // left.
  ASSERT_EQ(post("/api/accounts/delete", R"({"id":"b"})").first, 200);
  EXPECT_EQ(server->Cfg().currentAccount, "a");
  // Deleting an unknown id is answered with 200 as well, and the next step still finds "a" to
  // delete.
  ASSERT_EQ(post("/api/accounts/delete", R"({"id":"zzz"})").first, 200);
  ASSERT_EQ(post("/api/accounts/delete", R"({"id":"a"})").first, 200);
  auto after = server->Cfg();
  EXPECT_TRUE(after.accounts.empty());
  EXPECT_EQ(after.currentAccount, "");
  auto [lst, list] = get("/api/accounts");
  // After the last deletion the reply and the saved file both hold an empty array rather than
  // null.
  EXPECT_EQ(list["accounts"], json::array());
  EXPECT_EQ(storedFile()["accounts"], json::array());
}

TEST_F(RoutesTest, StatusBeforeAnySignInIsNone) {
  // The current sign-in flow belongs to the process, not to the fixture, so an earlier test in the
  // same run may have left one behind. The "none" status can be checked only if that has not
  // happened.
  if (auth::Current()) GTEST_SKIP() << "a sign-in already ran in this process";
  cfg::Config c = cfg::Default();
  start(c);
  EXPECT_EQ(get("/api/accounts/ms/status").second, json({{"ok", true}, {"status", "none"}}));
}

// Goes through the device-code sign-in from the refused start to the stored account, with an older
// record of the same player already in the list.
TEST_F(RoutesTest, MicrosoftSignIn) {
  cfg::Config c = cfg::Default();
  // A client id of spaces alone has to count as missing.
  c.azureClientID = "   ";
  // The id is "ms-" plus the id in SteveProfile, so the sign-in must recognise this record as the
  // same account. The old creation time below shows later whether the record was really replaced.
  cfg::Account old = account("ms-0123456789abcdef0123456789abcdef", "microsoft");
  old.created.unixSec = 1500000000;
  c.accounts = {account("offline-1", "offline"), old};
  c.currentAccount = "offline-1";
  start(c);

  auto [st, r] = post("/api/accounts/ms/start", "");
  EXPECT_EQ(st, 400);
  EXPECT_EQ(r["error"], "请先在设置里填写你自己的 Azure 应用 ClientID");
  // The refusal comes before any network traffic: the mock has not seen a single request.
  EXPECT_EQ(mock.total(), 0u);

  // The saved client id is what the start uses.
  ASSERT_EQ(post("/api/settings", R"({"azureClientID":"client-from-settings"})").first, 200);
  // The service offers an interval of 0, and the start reply below reports 5. At 10 ms per flow
  // second that is about 50 ms between polls.
  serveDeviceCode(0, 600);
  // The first poll is told to wait and the second gets the tokens, so the flow has to poll at
  // least twice before it can succeed.
  mock.sequence(kToken, {JSONReply(400, {{"error", "authorization_pending"}}),
                         JSONReply(200, {{"access_token", "route-ms-access"}, {"refresh_token", "route-ms-refresh"}})});
  serveChain(SteveProfile());
  std::tie(st, r) = post("/api/accounts/ms/start", "");
  ASSERT_EQ(st, 200) << r.dump();
  EXPECT_EQ(r, json({{"ok", true},
                     {"userCode", "ABCD-EFGH"},
                     {"uri", "https://www.microsoft.com/link"},
                     {"expiresIn", 600},
                     {"interval", 5},
                     {"message", "To sign in, enter the code ABCD-EFGH"}}));
  EXPECT_EQ(mock.seen(kDeviceCode).at(0).form["client_id"], "client-from-settings");
  // Read right after the start, while the pending token reply still holds the flow back. Without a
  // result, "account" is an explicit null and "error" an empty string.
  auto [wst, waiting] = get("/api/accounts/ms/status");
  EXPECT_EQ(waiting, json({{"ok", true}, {"status", "waiting"}, {"error", ""}, {"account", nullptr}}));

  // Success in the status reply, then the watcher stores the account.
  json done;
  // Up to 400 tries with 10 ms between them give the flow about four seconds, plus the time of the
  // requests.
  for (int i = 0; i < 400; ++i) {
    done = get("/api/accounts/ms/status").second;
    if (done["status"] != "waiting") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(done["status"], "success") << done.dump();
  EXPECT_EQ(done["account"]["name"], "Steve");
  expectNoTokens(done["account"]);
  cfg::Config now;
  // A "success" status does not mean that the account is stored yet, so the configuration is
  // polled separately until the selection has moved from "offline-1" to the signed-in account.
  for (int i = 0; i < 400; ++i) {
    now = server->Cfg();
    if (now.currentAccount == old.id) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(now.currentAccount, old.id);
  ASSERT_EQ(now.accounts.size(), 2u);
  EXPECT_EQ(now.accounts[1].id, old.id);  // replaced in place
  EXPECT_EQ(now.accounts[1].accessToken, "mc-game-token-9");
  EXPECT_EQ(now.accounts[1].refreshToken, "route-ms-refresh");
  // The access token comes from the end of the service chain and the refresh token from the
  // Microsoft reply, while the old creation time must not be carried over.
  EXPECT_NE(now.accounts[1].created.unixSec, 1500000000);  // a new sign-in is a new record
}

// A refused sign-in stores nothing, and two successful ones for the same character leave a single
// record with the newer tokens.
TEST_F(RoutesTest, ThirdPartySignIn) {
  start();
  const std::string root = mock.base() + "/ygg";
  mock.sequence("/ygg/authserver/authenticate",
                {JSONReply(403, {{"error", "ForbiddenOperationException"}, {"errorMessage", "Invalid credentials."}}),
                 JSONReply(200, {{"accessToken", "tp-access-token-1"}, {"clientToken", "tp-client-token-1"},
                                 {"selectedProfile", {{"id", "abcdef"}, {"name", "Kiwi"}}}}),
                 JSONReply(200, {{"accessToken", "tp-access-token-2"}, {"clientToken", "tp-client-token-2"},
                                 {"selectedProfile", {{"id", "abcdef"}, {"name", "Kiwi"}}}})});
  // The first address ends in a slash and the later one does not. Both must lead to the same
  // account id.
  json body = {{"server", root + "/"}, {"username", "kiwi"}, {"password", "hunter2-secret"}};

  auto [st, r] = post("/api/accounts/thirdparty", body.dump());
  EXPECT_EQ(st, 400);
  // The server's reply body is quoted in the error as it was sent, after the HTTP status.
  EXPECT_EQ(r["error"], R"(皮肤站认证失败: HTTP 403: {"error":"ForbiddenOperationException","errorMessage":"Invalid credentials."})");
  EXPECT_TRUE(server->Cfg().accounts.empty());

  std::tie(st, r) = post("/api/accounts/thirdparty", body.dump());
  ASSERT_EQ(st, 200) << r.dump();
  // The id joins the server address without its slash and the character id, so equal character ids
  // on two servers stay apart.
  EXPECT_EQ(r["account"]["id"], "tp-" + root + "-abcdef");
  EXPECT_EQ(r["account"]["serverURL"], root);
  expectNoTokens(r["account"]);
  auto first = server->Cfg().accounts.at(0);

  body["server"] = root;
  ASSERT_EQ(post("/api/accounts/thirdparty", body.dump()).first, 200);
  auto c = server->Cfg();
  ASSERT_EQ(c.accounts.size(), 1u);
  EXPECT_EQ(c.accounts[0].accessToken, "tp-access-token-2");
  // For this kind of account the refreshToken field holds the server's client token.
  EXPECT_EQ(c.accounts[0].refreshToken, "tp-client-token-2");
  // Tests for "not earlier" instead of "later", since both sign-ins may get the same timestamp.
  EXPECT_FALSE(c.accounts[0].created < first.created);
  EXPECT_EQ(c.currentAccount, c.accounts[0].id);
  // The password is kept nowhere.
  EXPECT_EQ(testsupport::ReadAll(configFile()).find("hunter2-secret"), std::string::npos);
}

// An account with several characters and none selected (the authserver
// reply as authlib-injector documents the Yggdrasil protocol: accessToken,
// clientToken, availableProfiles, no selectedProfile): the reply lists them,
// no token leaves the process, and the character picked is bound to the
// token through /authserver/refresh with selectedProfile, then stored.
TEST_F(RoutesTest, ThirdPartyCharacterChoice) {
  start();
  const std::string root = mock.base() + "/ygg";
  mock.on("/ygg/authserver/authenticate",
          JSONReply(200, {{"accessToken", "tp-unbound-access-1"},
                          {"clientToken", "tp-client-token-1"},
                          {"availableProfiles", {{{"id", "11111111111111111111111111111111"}, {"name", "Builder"}},
                                                 {{"id", "22222222222222222222222222222222"}, {"name", "Miner"}}}},
                          {"user", {{"id", "u1"}, {"properties", json::array()}}}}));
  // Accepts just the token pair handed out by authenticate and sends the requested character back
  // as the selected one, so a wrong token or a wrong character shows up in the result.
  mock.on("/ygg/authserver/refresh", [](const Seen& s) {
    json req = json::parse(s.body);
    if (req["accessToken"] != "tp-unbound-access-1" || req["clientToken"] != "tp-client-token-1")
      return JSONReply(403, {{"error", "ForbiddenOperationException"}, {"errorMessage", "Invalid token."}});
    return JSONReply(200, {{"accessToken", "tp-bound-access-2"},
                           {"clientToken", "tp-client-token-1"},
                           {"selectedProfile", req["selectedProfile"]}});
  });
  json body = {{"server", root}, {"username", "kiwi"}, {"password", "hunter2-secret"}};
  auto [st, r] = post("/api/accounts/thirdparty", body.dump());
  ASSERT_EQ(st, 200) << r.dump();
  EXPECT_EQ(r["choose"], true);
  EXPECT_EQ(r["characters"], json::parse(R"([{"id":"11111111111111111111111111111111","name":"Builder"},
                                              {"id":"22222222222222222222222222222222","name":"Miner"}])"));
  std::string ticket = r["ticket"];
  ASSERT_FALSE(ticket.empty());
  // Searches the whole serialized reply, so a token would be found under whatever key it appeared.
  EXPECT_EQ(r.dump().find("tp-unbound-access-1"), std::string::npos);
  EXPECT_EQ(r.dump().find("tp-client-token-1"), std::string::npos);
  EXPECT_TRUE(server->Cfg().accounts.empty());
  // Until a character is picked, nothing is stored and no token is bound.
  EXPECT_EQ(mock.count("/ygg/authserver/refresh"), 0u);

  // The first two refusals use the real ticket, which must survive them because the successful
  // pick below needs it again.
  struct Case {
    const char* name;
    json body;
    std::string error;
  } refusals[] = {
      {"no character", {{"ticket", ticket}}, "请选择一个角色"},
      {"a character the account lacks", {{"ticket", ticket}, {"character", "33333333333333333333333333333333"}},
       "这个账号没有所选的角色"},
      {"an unknown ticket", {{"ticket", "0123456789abcdef"}, {"character", "11111111111111111111111111111111"}},
       "选择角色已超时，请重新登录"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    auto [code, reply] = post("/api/accounts/thirdparty", c.body.dump());
    EXPECT_EQ(code, 400);
    EXPECT_EQ(reply["error"], c.error);
  }
  // The refusals were decided locally: the authentication server has still not been asked to bind
  // anything.
  EXPECT_EQ(mock.count("/ygg/authserver/refresh"), 0u);

  std::tie(st, r) = post("/api/accounts/thirdparty",
                         json{{"ticket", ticket}, {"character", "22222222222222222222222222222222"}}.dump());
  ASSERT_EQ(st, 200) << r.dump();
  EXPECT_EQ(r["account"]["name"], "Miner");
  EXPECT_EQ(r["account"]["id"], "tp-" + root + "-22222222222222222222222222222222");
  expectNoTokens(r["account"]);
  json sent = json::parse(mock.seen("/ygg/authserver/refresh").at(0).body);
  // The request named the character by id alone, yet both id and name go to the authentication
  // server, so the name has to come from the list received at sign-in.
  EXPECT_EQ(sent["selectedProfile"], json::parse(R"({"id":"22222222222222222222222222222222","name":"Miner"})"));
  auto c = server->Cfg();
  ASSERT_EQ(c.accounts.size(), 1u);
  EXPECT_EQ(c.accounts[0].accessToken, "tp-bound-access-2");
  EXPECT_EQ(c.accounts[0].uuid, "22222222222222222222222222222222");
  EXPECT_EQ(c.currentAccount, c.accounts[0].id);

  // The ticket is used up.
  std::tie(st, r) = post("/api/accounts/thirdparty",
                         json{{"ticket", ticket}, {"character", "11111111111111111111111111111111"}}.dump());
  // A used ticket gives the same message as an unknown one, even though this character does belong
  // to the account.
  EXPECT_EQ(r["error"], "选择角色已超时，请重新登录");
}

}  // namespace
}  // namespace authtest
