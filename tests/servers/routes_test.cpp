// The server routes through a real local API server: listing, the creation
// task, the catalogue and version lists, properties, the action table, the
// Java check of a start, and the start-up replay of a server item.
#include <httplib.h>

#include <thread>

#include "api/api.h"
#include "support/apiserver.h"
#include "common.h"
#include "resume/resume.h"
#include "util/strings.h"

namespace srvtest {
namespace {

// Drives the server routes over HTTP against an api::Server on the loopback, with the mock
// upstream `up` of the base fixture standing for the download sources. A test registers the
// upstream answers it needs, calls start() to build the server and its client, and then talks
// through get() and post(), which check the status and return the parsed body. Creation answers
// with a task id that waitTask() polls until the work has ended. Some tests also call server:: and
// resume:: directly to prepare or check state, which the routes see because both sides work on the
// same data folder.
class RoutesTest : public ServersTest {
 protected:
  // The base fixture comes first; the page written after it gives the web folder that start()
  // passes to DirWeb something to hold.
  void SetUp() override {
    ServersTest::SetUp();
    testsupport::WriteAll(tmp / "ui/index.html", "<html></html>");
  }
  // The client goes before the server stops, and the base fixture goes last because a server still
  // running would be using its folders and mock. `srv` is null when a test was skipped before
  // start().
  void TearDown() override {
    client.reset();
    if (srv) srv->Stop();
    ServersTest::TearDown();
  }
  // Each major becomes a configured runtime: 17 gives version "17.0.1" at /opt/java17/bin/java.
  // Nothing is created at that path, so these runtimes exist in the configuration only.
  void start(std::vector<int> javaMajors = {}) {
    cfg::Config c = cfg::Default();
    for (int major : javaMajors) {
      cfg::JavaRuntime r;
      r.major = major;
      r.version = std::to_string(major) + ".0.1";
      r.path = "/opt/java" + std::to_string(major) + "/bin/java";
      c.java.runtimes.push_back(r);
    }
    srv = api::New(std::move(c), api::DirWeb((tmp / "ui").string()));
    client = testsupport::StartOnLoopback(*srv, 30);
    ASSERT_TRUE(client);
  }
  // A request without a response records a failure and returns null JSON. Tests of a refusal pass
  // the status they expect as `want`, since any other status fails here.
  json get(const std::string& path, int want = 200) {
    auto r = client->Get(path);
    EXPECT_TRUE(r) << path;
    if (!r) return json();
    EXPECT_EQ(r->status, want) << path << " " << r->body;
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // ending the test with a parse exception.
    return json::parse(r->body, nullptr, false);
  }
  json post(const std::string& path, const json& body, int want = 200) {
    auto r = client->Post(path, body.dump(), "application/json");
    EXPECT_TRUE(r) << path;
    if (!r) return json();
    EXPECT_EQ(r->status, want) << path << " " << r->body;
    return json::parse(r->body, nullptr, false);
  }
  // Polls up to 300 times with 50 ms between, so about 15 seconds plus the requests. It returns a
  // finished task whether it succeeded or not, so the caller has to look at "error" itself.
  json waitTask(const std::string& id) {
    for (int i = 0; i < 300; i++) {
      json t = get("/api/tasks/" + id);
      if (t.value("finished", false)) return t;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "task " << id << " did not finish";
    return json();
  }

  // Declared before the client, so that member destruction too would drop the client first.
  std::unique_ptr<api::Server> srv;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(RoutesTest, ListAndMethods) {
  start();
  json list = get("/api/servers");
  EXPECT_EQ(list["ok"], true);
  EXPECT_EQ(list["servers"], json::array());
  EXPECT_EQ(list["root"], (fs::path(data) / "servers").string());
  ASSERT_EQ(list["sources"].size(), 2u);
  EXPECT_EQ(list["sources"][0]["id"], "mslmc");
  EXPECT_EQ(list["sources"][1]["id"], "official");
  EXPECT_EQ(list["sources"][1]["name"], "官方直链");

  // A method the route does not know is answered with 400 and a JSON error, not with HTTP's 405.
  auto put = client->Put("/api/servers", "{}", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 400);
  EXPECT_EQ(json::parse(put->body)["error"], "不支持的方法");
}

TEST_F(RoutesTest, CreationRunsAsATask) {
  start();
  json refused = post("/api/servers", {{"name", "x"}, {"gameVersion", "1.21.4"}, {"eula", false}}, 400);
  EXPECT_EQ(refused["error"], "请先勾选同意 Minecraft 最终用户许可协议（EULA）");
  // The refusal comes from the route itself, before any source is asked.
  EXPECT_EQ(up.total(), 0u);

  // The core goes into the mirror's address: one outside the table starts no task.
  for (const char* core : {"leaves", "../x", "Paper"}) {
    json r = post("/api/servers", {{"name", "x"}, {"gameVersion", "1.21.4"}, {"core", core}, {"eula", true}}, 400);
    // "Paper" is refused although "paper" is a core, so the id is compared with its case.
    EXPECT_EQ(r["error"], std::string("不支持的服务端核心: ") + core);
    EXPECT_FALSE(r.contains("task"));
  }
  EXPECT_EQ(up.total(), 0u);

  // A blank name passes the route's own checks: the POST succeeds with a task id, and the refusal
  // only shows as the error of the finished task.
  json blank = post("/api/servers", {{"name", " "}, {"gameVersion", "1.21.4"}, {"eula", true}});
  ASSERT_TRUE(blank["task"].is_string());
  EXPECT_EQ(waitTask(blank["task"])["error"], "请填写服务端名称");

  up.on("/purpur/v2/purpur/1.21.4/latest/download", Reply{200, Jar("purpur"), "application/java-archive"});
  json made = post("/api/servers", {{"name", "Route Made"},
                                    {"gameVersion", "1.21.4"},
                                    {"core", "purpur"},
                                    {"source", "official"},
                                    {"port", 0},
                                    {"memoryMB", 3000},
                                    {"online", true},
                                    {"eula", true}});
  json task = waitTask(made["task"]);
  EXPECT_EQ(task["error"], "");
  // The id is made from the name, with the blank turned into a dash.
  EXPECT_EQ(task["result"]["id"], "Route-Made");
  EXPECT_EQ(task["result"]["coreName"], "Purpur");
  EXPECT_EQ(task["result"]["memoryMB"], 3000);

  json list = get("/api/servers");
  ASSERT_EQ(list["servers"].size(), 1u);
  EXPECT_EQ(list["servers"][0]["id"], "Route-Made");
  EXPECT_EQ(list["servers"][0]["status"], "stopped");
  EXPECT_EQ(list["servers"][0]["online"], true);

  json bad = post("/api/servers", json::array(), 400);
  EXPECT_FALSE(bad["error"].get<std::string>().empty());
  // A port given as a string is refused, not converted. Only the presence of a message is tested,
  // not its wording.
  json wrongType = post("/api/servers", {{"port", "25565"}, {"eula", true}}, 400);
  EXPECT_FALSE(wrongType["error"].get<std::string>().empty());
}

TEST_F(RoutesTest, CoresMarkWhatEachCoreHas) {
  std::vector<std::string> many;
  // Counts down so that the list is already newest first: 1.30.60 to 1.30.1 fill places 1 to 60.
  for (int i = 60; i >= 1; i--) many.push_back("1.30." + std::to_string(i));
  many.push_back("1.21.4");  // the 61st, beyond the 40 shown
  mirrorList("paper", many);
  mirrorList("vanilla", {"1.21.5"});
  mirrorList("fabric", {"1.21.4"});
  // A source that fails must not fail the whole catalogue: purpur is still listed below, with no
  // versions and "has" false.
  up.on("/msl/v4/mirrors/purpur", Reply{500, "down"});
  start();

  // The blanks around the version are encoded as %20 and have to be trimmed, or no core would
  // match it.
  json r = get("/api/servers/cores?ver=%201.21.4%20");
  EXPECT_EQ(r["javaMajor"], 21);
  ASSERT_EQ(r["cores"].size(), 6u);
  std::map<std::string, json> byID;
  for (auto& c : r["cores"]) byID[c["id"]] = c;
  EXPECT_EQ(byID["auto"]["has"], true);
  EXPECT_EQ(byID["auto"]["auto"], true);
  EXPECT_TRUE(byID["auto"]["versions"].is_null());
  // Paper has 1.21.4 only at place 61, so "has" is judged on the full list and not on the 40
  // versions sent to the page.
  EXPECT_EQ(byID["paper"]["has"], true);
  EXPECT_EQ(byID["paper"]["versions"].size(), 40u);
  EXPECT_EQ(byID["paper"]["versions"][0], "1.30.60");
  EXPECT_EQ(byID["vanilla"]["has"], false);
  EXPECT_EQ(byID["fabric"]["has"], true);
  EXPECT_EQ(byID["purpur"]["has"], false);
  EXPECT_TRUE(byID["purpur"]["versions"].is_null());
  EXPECT_EQ(r["sources"].size(), 2u);

  // Without a version there is no Java to name, hence 0, and only the automatic choice stays
  // available.
  json none = get("/api/servers/cores");
  EXPECT_EQ(none["javaMajor"], 0);
  for (auto& c : none["cores"]) EXPECT_EQ(c["has"], c["id"] == "auto") << c["id"];
  EXPECT_EQ(up.count("/msl/v4/mirrors/paper"), 1u) << "the second call is served from the cache";
}

TEST_F(RoutesTest, VersionRows) {
  mirrorList("vanilla", {"1.21.4", "24w14a", "1.21.5-pre1", "1.21.5-rc1", "1.16.5", "1.21.5-Snapshot-2"});
  start();
  json r = get("/api/servers/versions");
  EXPECT_EQ(r["core"], "vanilla");
  std::map<std::string, std::pair<int, bool>> rows;
  // Each row is kept as its Java major and snapshot flag, so both can be compared at once: 1.21.4
  // needs 21, 1.16.5 needs 8.
  for (auto& v : r["versions"]) rows[v["id"]] = {v["java"].get<int>(), v["snapshot"].get<bool>()};
  EXPECT_EQ(rows["1.21.4"], std::make_pair(21, false));
  EXPECT_EQ(rows["1.16.5"], std::make_pair(8, false));
  EXPECT_TRUE(rows["24w14a"].second);
  EXPECT_TRUE(rows["1.21.5-pre1"].second);
  EXPECT_TRUE(rows["1.21.5-rc1"].second);
  EXPECT_TRUE(rows["1.21.5-Snapshot-2"].second);
  // The mirror's own list starts with 1.21.4, so this order is not simply the one received.
  EXPECT_EQ(r["versions"][0]["id"], "1.21.5-pre1") << "newest first";

  // "auto" is echoed back as the core but shows the same versions as the default, vanilla.
  json autoList = get("/api/servers/versions?core=auto");
  EXPECT_EQ(autoList["core"], "auto");
  EXPECT_EQ(autoList["versions"], r["versions"]);
  // Spigot is a known core whose list was not set up here: that is an empty list with status 200,
  // unlike the unknown ids below.
  json failing = get("/api/servers/versions?core=spigot");
  EXPECT_EQ(failing["versions"], json::array());
  // Only ids of the core table reach the mirror's address.
  size_t asked = up.total();
  for (const char* bad : {"../../x", "paper/../../x", "PAPER", "vanilla%2F..%2Fx"}) {
    // Escaping carries slashes and percent signs through the query unchanged. The last id must
    // come back with its %2F still in it, which shows that the value is decoded just once.
    json refused = get(std::string("/api/servers/versions?core=") + util::QueryEscape(bad), 400);
    EXPECT_EQ(refused["error"], std::string("不支持的服务端核心: ") + bad) << bad;
  }
  EXPECT_EQ(up.total(), asked);
}

TEST_F(RoutesTest, ActionTableAndProperties) {
  up.on("/purpur/v2/purpur/1.21.4/latest/download", Reply{200, Jar("purpur"), "application/java-archive"});
  // Created directly in the store before the API server is up. The fields are id, name, game
  // version, core, source, port, memory in MB and online mode; an empty id means one is made from
  // the name.
  auto m = server::Create({"", "props", "1.21.4", "purpur", "official", 25599, 2048, false});
  ASSERT_TRUE(m) << m.error().text();
  start();

  EXPECT_EQ(get("/api/servers/", 400)["error"], "缺少动作");
  EXPECT_EQ(post("/api/servers/frob?id=props", json::object(), 400)["error"], "未知动作 frob");
  // Path parts after the action are ignored, so log/more is handled as log.
  EXPECT_EQ(get("/api/servers/log/more?id=props")["text"], "（还没有日志，启动一次试试）");

  json text = get("/api/servers/props?id=props");
  EXPECT_NE(text["text"].get<std::string>().find("server-port=25599\n"), std::string::npos);
  // The server id may come in the body, as here, or in the query, as in the next save. Both have
  // to reach the record's port.
  post("/api/servers/props", {{"id", "props"}, {"text", "server-port=25600\n"}});
  EXPECT_EQ(server::Get("props")->port, 25600);
  post("/api/servers/props?id=props", {{"text", "server-port=25601\n"}});
  EXPECT_EQ(get("/api/servers/props?id=props")["text"], "server-port=25601\n");
  EXPECT_EQ(server::Get("props")->port, 25601);
  EXPECT_EQ(post("/api/servers/props", {{"id", "../x"}, {"text", "a"}}, 400)["error"], "服务端不存在");
  EXPECT_EQ(get("/api/servers/props?id=nobody", 400)["error"], "读取 server.properties 失败");

  // An empty id stands for the folder of all servers, while ".." is refused below.
  json open = post("/api/servers/open?id=", json::object());
  EXPECT_EQ(open["path"], (fs::path(data) / "servers").string());
  EXPECT_EQ(post("/api/servers/open?id=props", json::object())["path"], (fs::path(data) / "servers/props").string());
  EXPECT_EQ(post("/api/servers/open?id=..", json::object(), 400)["error"], "服务端不存在");

  EXPECT_EQ(post("/api/servers/cmd", {{"id", "props"}, {"command", "list"}}, 400)["error"],
            "服务端没有在运行，先启动再发指令");
  EXPECT_EQ(post("/api/servers/stop?id=props", json::object(), 400)["error"], "服务端没有在运行");
  // Stopping all servers succeeds with none running, whereas stopping a single idle one is an
  // error.
  EXPECT_EQ(post("/api/servers/stopall", json::object())["ok"], true);

  EXPECT_EQ(post("/api/servers/delete?id=props", json::object())["ok"], true);
  EXPECT_FALSE(fs::exists(fs::path(data) / "servers/props"));
}

TEST_F(RoutesTest, StartNeedsAFittingJava) {
  up.on("/purpur/v2/purpur/1.21.4/latest/download", Reply{200, Jar("purpur"), "application/java-archive"});
  ASSERT_TRUE(server::Create({"", "nojava", "1.21.4", "purpur", "official", 25598, 2048, false}));
  // Both runtimes are too old for 1.21.4, which needs Java 21, so the start is refused before a
  // process exists.
  start({8, 17});
  EXPECT_EQ(post("/api/servers/start?id=nojava", json::object(), 400)["error"], "没有可用的 Java 21，请先到「设置 → Java」下载");
  EXPECT_EQ(post("/api/servers/start?id=ghost", json::object(), 400)["error"], "服务端不存在");
  EXPECT_FALSE(server::Running("nojava"));
}

TEST_F(RoutesTest, ReplayCreatesServerItemsAndDropsIncompleteOnes) {
  // The replayed item's port is unusable and falls back to 25565, and creation refuses a port in
  // use.
  if (!server::portFree(25565)) GTEST_SKIP() << "port 25565 is taken on this machine";
  up.on("/purpur/v2/purpur/1.21.4/latest/download", Reply{200, Jar("purpur"), "application/java-archive"});
  resume::Item item;
  item.id = "server-Replayed";
  item.kind = "server";
  item.label = "服务端 Purpur 1.21.4";
  // The extra values are strings and may be damaged. "abc" gives the default port, the absent
  // memoryMB gives 4096, and "yes" does not count as online; the store writes "1" for that.
  item.extra = {{"id", "Replayed"}, {"name", "Replayed"}, {"gameVersion", "1.21.4"}, {"core", "purpur"},
                {"source", "official"}, {"port", "abc"}, {"online", "yes"}};
  ASSERT_TRUE(resume::Add(item));
  // Has a version but no name, so no server can be made of it. It has to leave the list too, or it
  // would come back at each start.
  resume::Item nameless;
  nameless.id = "server-nameless";
  nameless.kind = "server";
  nameless.extra = {{"gameVersion", "1.21.4"}};
  ASSERT_TRUE(resume::Add(nameless));
  start();
  srv->ResumePending();

  bool done = false;
  for (int i = 0; i < 200 && !done; i++) {
    // The empty list shows that both items are dealt with, and the record shows that the complete
    // one became a server. The replay runs in the background, so this waits up to about 10
    // seconds.
    done = resume::List().empty() && server::Get("Replayed").ok();
    if (!done) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(done) << "the items were not worked off";
  auto m = server::Get("Replayed");
  EXPECT_EQ(m->port, 25565);
  EXPECT_EQ(m->memoryMB, 4096);
  EXPECT_FALSE(m->online);
  EXPECT_FALSE(fs::exists(fs::path(data) / "servers/nameless"));
}

}  // namespace
}  // namespace srvtest
