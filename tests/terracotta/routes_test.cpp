// The multiplayer routes through a real local API server, with no tool, with
// the process-wide manager of this build, and with a manager running the
// stand-in tool.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "api/api.h"
#include "support/apiserver.h"
#include "common.h"

namespace tctest {
namespace {

using nlohmann::json;

class RoutesTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    testsupport::WriteAll(tmp / "ui/index.html", "<html></html>");
  }
  // The order matters: the server holds a plain pointer to the manager, so it is stopped before
  // the manager goes away. The server is null if a test ended before start created it.
  void TearDown() override {
    client.reset();
    if (srv) srv->Stop();
    tool.reset();
    ToolTest::TearDown();
  }

  // The server; with withTool its routes drive a manager of the stand-in.
  void start(bool withTool, const std::string& accountName = "") {
    cfg::Config c = cfg::Default();
    if (!accountName.empty()) {
      cfg::Account a;
      a.id = "acc-1";
      a.kind = "offline";
      a.name = accountName;
      c.accounts.push_back(a);
      // The account becomes the current one only through this id; adding it to the list is not
      // enough.
      c.currentAccount = a.id;
    }
    if (withTool) tool = manager();
    srv = api::New(std::move(c), api::DirWeb((tmp / "ui").string()));
    // Null without a tool, in which case the routes fall back to the process-wide manager. It is
    // set before the server starts, so no request can see it change.
    srv->multiTool = tool.get();
    testsupport::KeepLogs(*srv, logMu, logs);
    client = testsupport::StartOnLoopback(*srv, 30);
    ASSERT_TRUE(client);
  }
  // Posts even where the route only reports, as for the status. A missing response gives a null
  // value, and a body that is not JSON gives a discarded one instead of an exception, so the
  // caller's own comparison fails.
  json call(const std::string& path, const std::string& body = "", int want = 200) {
    auto r = client->Post(path, body, "application/json");
    EXPECT_TRUE(r) << path;
    if (!r) return json();
    EXPECT_EQ(r->status, want) << path << " " << r->body;
    return json::parse(r->body, nullptr, false);
  }
  std::vector<std::string> logLines() {
    // The log lines are shared with the server under logMu, so a copy is handed out instead of a
    // reference.
    std::lock_guard l(logMu);
    return logs;
  }
  // The requests the stand-in received, without the probes.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (auto& r : requests())
      if (r != "/meta") out.push_back(r);
    return out;
  }

  std::unique_ptr<terracotta::Manager> tool;
  std::unique_ptr<api::Server> srv;
  std::unique_ptr<httplib::Client> client;
  std::mutex logMu;
  std::vector<std::string> logs;
};

TEST_F(RoutesTest, StatusWithoutATool) {
  start(false);
  auto r = client->Get("/api/terracotta");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json j = json::parse(r->body);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["available"], false);  // this build carries no tool
  EXPECT_EQ(j["running"], false);
  EXPECT_EQ(j["port"], 0);
  EXPECT_EQ(j["player"], "");
  EXPECT_EQ(j["upstream"], json({{"name", "陶瓦联机"},
                                 {"nameEn", "Terracotta"},
                                 {"version", "v0.4.2"},
                                 {"project", "https://github.com/burningtnt/Terracotta"},
                                 {"author", "burningtnt 及贡献者"},
                                 {"license", "AGPL-3.0-or-later（附例外条款）"}}));
  // Without a running tool there is nothing to ask, so both the state and its error are absent,
  // not null.
  EXPECT_FALSE(j.contains("state"));
  EXPECT_FALSE(j.contains("stateError"));
}

TEST_F(RoutesTest, StatusNamesTheCurrentAccount) {
  start(false, "Alex");
  EXPECT_EQ(call("/api/terracotta")["player"], "Alex");
}

TEST_F(RoutesTest, ErrorsWithoutATool) {
  start(false, "Alex");
  struct Case {
    const char* path;
    const char* body;
    const char* want;  // nullptr: success
  };
  // A blank room is refused before the manager is asked. Join replaces every other failure seen
  // here with one message about the room code, even that no tool runs, while host passes the
  // manager's message on. Reset and stop succeed with nothing running.
  const Case cases[] = {
      {"/api/terracotta/join", R"({"room":"   "})", "房间码不能为空"},
      {"/api/terracotta/join", R"({"room":" U/AAAA-BBBB-CCCC-DDDD "})",
       "加入房间失败，请检查房间码是否完整（形如 U/XXXX-XXXX-XXXX-XXXX）"},
      {"/api/terracotta/host", R"({"room":"","player":""})", "陶瓦联机还没启动"},
      {"/api/terracotta/host", R"({"room":5})", "json: cannot unmarshal number into field room of type string"},
      {"/api/terracotta/reset", "", nullptr},
      {"/api/terracotta/stop", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    json j = call(c.path, c.body, c.want ? 400 : 200);
    if (c.want) {
      EXPECT_EQ(j["ok"], false);
      EXPECT_EQ(j["error"], c.want);
    } else {
      EXPECT_EQ(j, json({{"ok", true}}));
    }
  }
  // An empty body is no JSON: the reader's own message.
  for (const char* path : {"/api/terracotta/host", "/api/terracotta/join"}) {
    // The error must not be the manager's message about a tool that is not started: the body is
    // read first, and a failure there ends the request.
    json j = call(path, "", 400);
    EXPECT_EQ(j["ok"], false);
    EXPECT_NE(j.value("error", ""), "");
    EXPECT_NE(j.value("error", ""), "陶瓦联机还没启动");
  }
}

TEST_F(RoutesTest, StartWithThisBuildsOwnManager) {
  start(false);  // the process-wide manager: no tool travels with a Linux build
  json j = call("/api/terracotta/start", "", 400);
  EXPECT_EQ(j["error"], "释放陶瓦联机主程序失败：这个系统没有附带陶瓦联机");
  // Only a successful start is logged; the failure goes to the caller alone.
  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(launches().empty());
}

TEST_F(RoutesTest, StartHostJoinResetStopWithATool) {
  ::setenv("FAKE_TC_STATE_BODY", R"({"state":"host-ok","room":"U/AAAA-BBBB-CCCC-DDDD","secret":"dropped"})", 1);
  start(true, "Alex");
  json started = call("/api/terracotta/start");
  EXPECT_EQ(started["ok"], true);
  int port = started["port"];
  EXPECT_GT(port, 0);
  // The log line carries the same port as the reply, so the two cannot drift apart.
  EXPECT_EQ(logLines(), (std::vector<std::string>{"陶瓦联机已就绪（端口 " + std::to_string(port) + "）"}));

  json info = call("/api/terracotta");
  EXPECT_EQ(info["available"], true);
  EXPECT_EQ(info["running"], true);
  EXPECT_EQ(info["port"], port);
  EXPECT_EQ(info["player"], "Alex");
  EXPECT_FALSE(info.contains("stateError"));
  EXPECT_EQ(info["state"]["state"], "host-ok");
  EXPECT_EQ(info["state"]["room"], "U/AAAA-BBBB-CCCC-DDDD");
  EXPECT_TRUE(info["state"]["profiles"].is_null());
  EXPECT_FALSE(info["state"].contains("secret"));

  // A blank player is the current account's name; the room is trimmed.
  EXPECT_EQ(call("/api/terracotta/host", R"({"room":"  U/X  ","player":"   "})"), json({{"ok", true}}));
  EXPECT_EQ(call("/api/terracotta/join", R"({"room":"U/Y","player":" Bob "})"), json({{"ok", true}}));
  EXPECT_EQ(call("/api/terracotta/reset"), json({{"ok", true}}));

  // A second start finds the tool running, and says so again.
  EXPECT_EQ(call("/api/terracotta/start")["port"], port);
  // One more log line but no further launch: the route logs each successful start, including one
  // that merely finds the tool running.
  EXPECT_EQ(logLines().size(), 2u);
  EXPECT_EQ(launches().size(), 1u);

  EXPECT_EQ(call("/api/terracotta/stop"), json({{"ok", true}}));
  EXPECT_EQ(call("/api/terracotta")["running"], false);

  // The list begins with /state because the status route asks the running tool for it; the starts
  // add only probes, which sent leaves out.
  auto s = sent();
  ASSERT_GE(s.size(), 5u);
  EXPECT_EQ(s[0], "/state");
  // Either order of the parameters is accepted. The values show the trimmed room and, for the
  // blank player, the name of the account.
  EXPECT_TRUE(s[1] == "/state/scanning?player=Alex&room=U%2FX" || s[1] == "/state/scanning?room=U%2FX&player=Alex")
      << s[1];
  EXPECT_TRUE(s[2] == "/state/guesting?player=Bob&room=U%2FY" || s[2] == "/state/guesting?room=U%2FY&player=Bob")
      << s[2];
  EXPECT_EQ(s[3], "/state/ide");
  EXPECT_EQ(s[4], "/panic?peaceful=true");
}

TEST_F(RoutesTest, WithoutAnAccountNoPlayerIsSent) {
  start(true);
  ASSERT_EQ(call("/api/terracotta/start")["ok"], true);
  EXPECT_EQ(call("/api/terracotta")["player"], "");
  // The body names no player and there is no account to take one from, so the parameter is left
  // out of the request instead of being sent empty.
  EXPECT_EQ(call("/api/terracotta/host", R"({"room":"R"})"), json({{"ok", true}}));
  auto s = sent();
  ASSERT_EQ(s.size(), 2u);  // /state of the status, then the host request
  EXPECT_EQ(s[1], "/state/scanning?room=R");
}

TEST_F(RoutesTest, ToolFailuresInTheReplies) {
  ::setenv("FAKE_TC_STATE_STATUS", "500", 1);
  ::setenv("FAKE_TC_STATE_BODY", "  busy  ", 1);
  ::setenv("FAKE_TC_REFUSE", "/state/guesting", 1);
  start(true, "Alex");
  ASSERT_EQ(call("/api/terracotta/start")["ok"], true);

  json info = call("/api/terracotta");
  EXPECT_EQ(info["running"], true);
  // A tool that fails to give its state does not fail the status route: the reply is still 200 and
  // running stays true, with the error in place of the state.
  EXPECT_EQ(info["stateError"], "上游返回 500：busy");
  EXPECT_FALSE(info.contains("state"));

  // The tool's refusal of a join becomes the one join message.
  json j = call("/api/terracotta/join", R"({"room":"U/AAAA"})", 400);
  EXPECT_EQ(j["error"], "加入房间失败，请检查房间码是否完整（形如 U/XXXX-XXXX-XXXX-XXXX）");
  // The recorded request shows that the join did reach the tool, with the player filled in from
  // the account, so the message above replaces a real refusal.
  EXPECT_TRUE(received("/state/guesting?player=Alex&room=U%2FAAAA") ||
              received("/state/guesting?room=U%2FAAAA&player=Alex"));
}

}  // namespace
}  // namespace tctest
