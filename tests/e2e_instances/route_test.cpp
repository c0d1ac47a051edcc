// The instance routes through an in-process server: the per-instance actions
// and their errors, the verify task with its pending item, the version list
// filter, the account and Java choices, the game language and the busy state
// between a launch and a loader switch.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "api/api.h"
#include "cfg/cfg.h"
#include "inst/inst.h"
#include "loaderinst/mock.h"
#include "netx/netx.h"
#include "resume/resume.h"
#include "support/apiserver.h"
#include "support/digest.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "util/strings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ReadAll;
using testsupport::WriteAll;

using testsupport::Sha1;

// Each test gets its own temporary game and data folders and a mock upstream. The server is not
// started in SetUp: a test calls start itself, so it can first write records, change the redirect
// or pass another config.
class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    mc = tmp.path() / ".minecraft";
    data = tmp.path() / "VELMORA";
    // The paths must point into the temporary folder before EnsureDirs runs, or the folders would
    // be created at the default places.
    cfg::OverridePaths(mc.string(), data.string());
    ASSERT_TRUE(cfg::EnsureDirs().ok());
    redirect.emplace(tmp.path(), up.endpoints(), testsupport::QuickTuning(std::chrono::milliseconds(1)));
    testsupport::WriteAll(tmp.path() / "ui/index.html", "<html></html>");
  }
  // The server stops while the redirect is still in place, so a task that is still running cannot
  // reach the real hosts. A test that never calls start leaves server and client empty, hence the
  // check.
  void TearDown() override {
    client.reset();
    if (server) server->Stop();
    redirect.reset();
  }

  // One known runtime, Java 17, which is enough for 1.20.1 but not for 1.21.4; JavaForInstallers
  // relies on this. The path is only a string here, and the launch test counts on no Java being
  // there.
  static cfg::Config config() {
    cfg::Config c = cfg::Default();
    c.network.source = "bmclapi";
    cfg::JavaRuntime rt;
    rt.major = 17;
    rt.path = "/opt/jdk-17/bin/java";
    c.java.runtimes = {rt};
    return c;
  }

  // An ASSERT in a helper leaves only the helper, so after a failed start the test body would go
  // on with an empty client.
  void start(cfg::Config c = config()) {
    server = api::New(std::move(c), api::DirWeb((tmp.path() / "ui").string()));
    testsupport::KeepLogs(*server, logMu, logs);
    client = testsupport::StartOnLoopback(*server, 20);
    ASSERT_TRUE(client);
    client->set_follow_location(true);
  }

  // No answer is recorded as a failure and gives a null value. A body that is not JSON gives a
  // discarded value instead of an exception, because parse is told not to throw.
  json get(const std::string& path) {
    auto r = client->Get(path);
    EXPECT_TRUE(r) << path;
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  json post(const std::string& path, const std::string& body = "{}") {
    auto r = client->Post(path, body, "application/json");
    EXPECT_TRUE(r) << path;
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  // Polls up to 3000 times with 10 ms between, so at least 30 seconds, and returns the final state
  // with its error and result. A timeout is a recorded failure and a null value.
  json waitTask(const std::string& id) {
    for (int i = 0; i < 3000; i++) {
      json s = get("/api/tasks/" + id);
      if (s.value("finished", false)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "task " << id << " did not finish";
    return json();
  }

  // Saves a vanilla 1.20.1 record and makes its version folder, but no description or jar;
  // standalone adds the description. It needs only the paths set in SetUp, so it works before
  // start as well as after.
  void record(const std::string& id, bool pinned = false) {
    inst::Meta m;
    m.id = id;
    m.name = id + " name";
    m.gameVersion = "1.20.1";
    m.loader = "vanilla";
    m.pinned = pinned;
    ASSERT_TRUE(inst::Save(m).ok());
    fs::create_directories(mc / "versions" / id);
  }

  // A description as the layout work writes it now, with a client jar and
  // one library (their contents jar and lib) at the official addresses.
  static json layoutDescription(const std::string& id, const std::string& jar, const std::string& lib) {
    // Hashes and sizes are computed from the same strings the mock serves, so a fetched file
    // matches its description. Serving other contents at the address would make the check fail.
    return json{{"id", id},
                {"type", "release"},
                {"mainClass", "net.minecraft.client.main.Main"},
                {"downloads",
                 {{"client",
                   {{"sha1", Sha1(jar)},
                    {"size", jar.size()},
                    {"url", "https://piston-data.mojang.com/v1/objects/" + Sha1(jar) + "/client.jar"}}}}},
                {"libraries",
                 json::array({{{"name", "velmora.test:lib:1.0"},
                               {"downloads",
                                {{"artifact",
                                  {{"path", "velmora/test/lib/1.0/lib-1.0.jar"},
                                   {"sha1", Sha1(lib)},
                                   {"size", lib.size()},
                                   {"url", "https://libraries.minecraft.net/velmora/test/lib/1.0/lib-1.0.jar"}}}}}}})},
                {"velmoraLayout", 2}};
  }

  // A standalone description with its client jar and library behind the
  // mock BMCLAPI; served unless told otherwise.
  void standalone(const std::string& id, bool serve = true) {
    // The id is part of both contents, so each instance has its own jar hash. The library path has
    // no id in it: two instances name the same library file with different hashes.
    std::string jar = "client jar of " + id, lib = "library of " + id;
    json desc = layoutDescription(id, jar, lib);
    desc["javaVersion"] = {{"component", ""}, {"majorVersion", 17}};
    const std::string d = desc.dump(2);
    WriteAll(mc / "versions" / id / (id + ".json"), d);
    if (serve) {
      // Both files are served at mirrored paths: the jar keeps the path of its official url behind
      // /data, the library its artifact path behind /bmcl/maven.
      up.serve("/data/v1/objects/" + Sha1(jar) + "/client.jar", jar);
      up.serve("/bmcl/maven/velmora/test/lib/1.0/lib-1.0.jar", lib);
    }
  }

  // Item ids are "instance-" plus the record's id, so callers pass "instance-Ok" and not "Ok".
  bool pending(const std::string& id) {
    for (const auto& it : resume::List())
      if (it.id == id) return true;
    return false;
  }

  bool logged(const std::string& text) {
    std::lock_guard lk(logMu);
    for (const auto& l : logs)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  // Declared before redirect and server, so it is destroyed after them and its endpoints last as
  // long as they are used.
  loaderinst::Upstream up;
  // Optional so that TearDown can end it at a chosen moment and a test can replace it with another
  // mapping.
  std::optional<testsupport::Redirect> redirect;
  fs::path mc, data;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<httplib::Client> client;
  // Guards logs; KeepLogs receives both, since lines can arrive from server threads while a test
  // reads.
  std::mutex logMu;
  std::vector<std::string> logs;
};

TEST_F(Routes, PathsWithoutARecord) {
  start();
  record("A");
  // An id of nothing but slashes counts as missing, while a trailing slash after a real id is
  // ignored, as the next check shows.
  for (const char* p : {"/api/instances/", "/api/instances///"}) EXPECT_EQ(get(p)["error"], "缺少实例 id") << p;
  EXPECT_EQ(get("/api/instances/A/")["instance"]["id"], "A");
  for (const char* action : {"", "/log"})
    EXPECT_EQ(get(std::string("/api/instances/Nope") + action)["error"], "实例 Nope 不存在") << action;
  // The same actions are sent twice to show the order of the checks: a POST gets as far as the
  // missing record, a GET is already refused for its method. Even the unknown action fly follows
  // this order.
  for (const char* action : {"/stop", "/update", "/verify", "/launch", "/fly"}) {
    EXPECT_EQ(post(std::string("/api/instances/Nope") + action)["error"], "实例 Nope 不存在") << action;
    // An action is refused to a plain read before the record is looked up.
    EXPECT_EQ(get(std::string("/api/instances/Nope") + action)["error"], "不支持的方法") << action;
  }
  // The resource list still answers, for the folder the path names.
  json res = get("/api/instances/Nope/resources");
  EXPECT_EQ(res["ok"], true);
  EXPECT_EQ(res["resources"], json::array());
  // The empty id shows that no record was found, although the answer is ok.
  EXPECT_EQ(res["instance"]["id"], "");
  // Resource actions need a record.
  EXPECT_EQ(post("/api/instances/Nope/resources/toggle")["error"], "实例 Nope 不存在");
  // Only with an existing record does the route get to the action's name, so this is where an
  // unknown one is reported.
  EXPECT_EQ(post("/api/instances/A/fly")["error"], "未知操作: fly");
}

// One body mixes accepted, mistyped and protected fields. A wrong type or a locked field is
// skipped without failing the request, so the good fields beside it are still saved.
TEST_F(Routes, UpdateMergesOnlyEditableFieldsOfTheRightType) {
  start();
  record("A", /*pinned=*/true);
  record("B");
  json r = post("/api/instances/B/update",
                R"({"memoryMB":"4096","width":1024,"NAME":"Renamed","loader":"forge","id":"X",)"
                R"("pinned":true,"javaPath":null,"extraArgs":7,"gameVersion":"1.8.9"})");
  ASSERT_EQ(r["ok"], true) << r.dump();
  auto b = inst::Get("B");
  ASSERT_TRUE(b.ok());
  // The memory was sent as a string, so the record keeps its 0; the width was a number and is
  // taken.
  EXPECT_EQ(b->memoryMB, 0);
  EXPECT_EQ(b->width, 1024);
  // The key was sent as NAME, so field names are matched without regard to case.
  EXPECT_EQ(b->name, "Renamed");
  EXPECT_EQ(b->loader, "vanilla");
  EXPECT_EQ(b->id, "B");
  EXPECT_EQ(b->gameVersion, "1.20.1");  // only a Bedrock record's can change
  EXPECT_TRUE(b->pinned);
  // At most one record is pinned here: pinning B has taken the pin from A, which was saved with
  // it.
  EXPECT_FALSE(inst::Get("A")->pinned);
  EXPECT_EQ(r["instance"]["name"], "Renamed");

  // A body that is JSON but not an object has no fields to merge and must end in an error.
  EXPECT_NE(post("/api/instances/B/update", "[1]")["error"], nullptr);
}

TEST_F(Routes, LogAndFolderActions) {
  start();
  record("A");
  // With no log file yet the route still answers with every field, including the path where the
  // file will be.
  json log = get("/api/instances/A/log");
  EXPECT_EQ(log["exists"], false);
  EXPECT_EQ(log["size"], 0);
  EXPECT_EQ(log["text"], "");
  EXPECT_EQ(log["running"], false);
  EXPECT_EQ(log["instance"], "A name");
  EXPECT_EQ(log["path"], (data / "logs/launch-A.log").string());

  // Clearing a log that does not exist succeeds, while opening one is an error. A body that is not
  // JSON is treated as an empty action name, hence the message that ends after the colon.
  struct Case {
    std::string body;
    std::string error;  // "" for ok
  } posts[] = {
      {R"({"action":"open"})", "还没有启动日志，先启动一次游戏"},
      {R"({"action":"clear"})", ""},
      {R"({"action":"burn"})", "未知操作: burn"},
      {"not json", "未知操作: "},
  };
  for (const auto& c : posts) {
    json r = post("/api/instances/A/log", c.body);
    if (c.error.empty()) EXPECT_EQ(r["ok"], true) << c.body;
    else EXPECT_EQ(r["error"], c.error) << c.body;
  }

  WriteAll(data / "logs/launch-A.log", "one\r\ntwo\n");
  log = get("/api/instances/A/log");
  EXPECT_EQ(log["exists"], true);
  // The size counts the bytes on disk, the text has its line ends converted: "one\r\n" is 5 bytes
  // and "two\n" is 4, which makes 9, but the returned text has 8.
  EXPECT_EQ(log["size"], 9);
  EXPECT_EQ(log["text"], "one\ntwo\n");

  EXPECT_EQ(get("/api/instances/A/opendir")["error"], "不支持的方法");
  EXPECT_EQ(post("/api/instances/A/opendir", R"({"subdir":"crash-reports"})")["error"],
            "不支持的目录: crash-reports");
  EXPECT_EQ(post("/api/instances/A/opendir", R"({"subdir":"../.."})")["error"], "不支持的目录: ../..");

  // The desktop opener gets the (created) folder as its one argument.
  fs::path bin = tmp.path() / "bin";
  WriteAll(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (tmp.path() / "opened.txt").string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The folder with the script goes in front of PATH so it is found before an installed opener.
  // The old value is put back right after the request, before any check can leave the test.
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  json r = post("/api/instances/A/opendir", R"({"subdir":"shaderpacks"})");
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(r["ok"], true) << r.dump();
  fs::path want = mc / "versions/A/shaderpacks";
  EXPECT_EQ(r["path"], want.string());
  // record made only versions/A, so the subfolder can come only from the action.
  EXPECT_TRUE(fs::is_directory(want));
  // The opener's shell makes the file before it writes the line: wait for the line.
  testsupport::WaitUntil([&] { return util::EndsWith(ReadAll(tmp.path() / "opened.txt"), "\n"); },
                         std::chrono::seconds(5), std::chrono::milliseconds(10));
  EXPECT_EQ(ReadAll(tmp.path() / "opened.txt"), want.string() + "\n");
}

// A record edited to name another folder is refused by every action, so
// nothing is created or opened outside the game folder.
TEST_F(Routes, StoredIdOutsideTheGameFolderIsRefused) {
  start();
  // Three ways out of the folder H: relative, absolute, and a plain sibling name. The absolute one
  // matters because joining a path with an absolute path drops the left side.
  for (const char* stored : {"../../escaped", "/tmp/escaped-abs", "Other"}) {
    SCOPED_TRACE(stored);
    // Written directly because the file name H and the id inside must disagree, which record
    // cannot produce.
    WriteAll(data / "instances/H.json", json{{"id", stored}, {"name", "H"}, {"gameVersion", "1.20.1"}}.dump());
    // The body names a permitted folder, so opendir cannot be refused for its subdir and must fail
    // on the record itself.
    for (const char* action : {"opendir", "launch", "update", "verify"}) {
      json r = post(std::string("/api/instances/H/") + action, R"({"subdir":"mods"})");
      EXPECT_NE(r.value("error", "").find("实例 H 的记录已损坏"), std::string::npos) << action << " " << r.dump();
    }
  }
  // From versions, "../../escaped" goes up past .minecraft and lands in the temporary folder, so
  // that is where a leak would appear.
  EXPECT_FALSE(fs::exists(tmp.path() / "escaped"));
  EXPECT_FALSE(fs::exists(mc / "versions/Other"));
  EXPECT_FALSE(fs::exists("/tmp/escaped-abs"));
}

TEST_F(Routes, DeleteAndStopOfAnIdleInstance) {
  start();
  record("A");
  record("B");
  EXPECT_EQ(post("/api/instances/A/stop")["error"], "实例未在运行");
  // Deletion has two forms, the DELETE method and a POST to /delete; each is tried on its own
  // record.
  auto r = client->Delete("/api/instances/A");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body), json({{"ok", true}, {"error", nullptr}}));
  EXPECT_FALSE(fs::exists(mc / "versions/A"));
  EXPECT_EQ(post("/api/instances/B/delete")["ok"], true);
  EXPECT_FALSE(inst::Exists("B"));
}

// The pending item is what lets a verify be taken up again at the next start. It stays when a
// fetch failed, and goes when the task succeeded or when repeating it could not help.
TEST_F(Routes, VerifyCompletesFilesAndKeepsThePendingItemOnlyOnFailure) {
  start();
  record("Ok");
  standalone("Ok");
  json t = post("/api/instances/Ok/verify");
  ASSERT_EQ(t["ok"], true) << t.dump();
  json s = waitTask(t["task"]);
  EXPECT_EQ(s["error"], "");
  // Libs and assets count what is missing, while client says whether the jar is present. Assets
  // are 0 because the description has no asset index.
  EXPECT_EQ(s["result"]["before"], json({{"libs", 1}, {"assets", 0}, {"client", false}}));
  EXPECT_EQ(s["result"]["after"], json({{"libs", 0}, {"assets", 0}, {"client", true}}));
  EXPECT_FALSE(pending("instance-Ok"));
  // Everything present: nothing missing before or after.
  s = waitTask(post("/api/instances/Ok/verify")["task"]);
  EXPECT_EQ(s["result"]["before"], s["result"]["after"]);

  // Files that cannot be fetched: the error and the item stay.
  record("Gone");
  // The mock does not know this jar's hash, and what it still serves at the shared library path is
  // the other instance's library.
  standalone("Gone", /*serve=*/false);
  s = waitTask(post("/api/instances/Gone/verify")["task"]);
  EXPECT_NE(s["error"], "");
  EXPECT_EQ(s["result"]["after"]["client"], false);
  EXPECT_TRUE(pending("instance-Gone"));

  // A damaged description is written anew from the record's game version;
  // when that cannot be fetched either, the reason ends the task and the
  // item is dropped.
  WriteAll(mc / "versions/Gone/Gone.json", "{broken");
  s = waitTask(post("/api/instances/Gone/verify")["task"]);
  // A prefix check: rfind from position 0 returns 0 only when the message starts with this text.
  // The cause after the colon is left open.
  EXPECT_EQ(s["error"].get<std::string>().rfind("获取 1.20.1 原版元数据失败: ", 0), 0u) << s.dump();
  EXPECT_TRUE(s["result"].is_null());
  EXPECT_FALSE(pending("instance-Gone"));
  // The damaged file must be kept under a new name. Its ending is not fixed, so the folder is
  // searched for the prefix.
  bool kept = false;
  for (const auto& e : fs::directory_iterator(mc / "versions/Gone"))
    kept = kept || e.path().filename().string().rfind("Gone.json.damaged-", 0) == 0;
  EXPECT_TRUE(kept);

  // A description that reads but cannot be resolved drops the item too.
  WriteAll(mc / "versions/Gone/Gone.json", json{{"id", "Gone"}, {"inheritsFrom", "Gone"}}.dump());
  s = waitTask(post("/api/instances/Gone/verify")["task"]);
  EXPECT_NE(s["error"], "");
  EXPECT_TRUE(s["result"].is_null());
  EXPECT_FALSE(pending("instance-Gone"));
}

// A verify whose client jar is still arriving while its library and asset
// are done: the task's last word is the jar's stage in bytes, never the
// finished asset or library stage at 100 %.
TEST_F(Routes, VerifyShowsTheClientJarBytesWhileItArrives) {
  // 256 KiB, so a piece of one sixteenth is 16 KiB and eight pieces make 128 KiB, sent over
  // roughly half a second.
  const std::string jar(256 * 1024, 'j');
  const std::string lib = "library bytes", object = "asset bytes";
  const std::string index = json{{"objects", {{"a.ogg", {{"hash", Sha1(object)}, {"size", object.size()}}}}}}.dump();
  // Half the jar comes in eight pieces, the rest when the test says so.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Declared after the jar, the mutex, the condition and the flag its handler refers to, so it is
  // destroyed before them.
  testsupport::LocalServer jarHost([&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(jar.size(), "application/java-archive",
                             [&](size_t off, size_t, httplib::DataSink& sink) {
                               if (off < jar.size() / 2) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(60));
                                 return sink.write(jar.data() + off, jar.size() / 16);
                               }
                               std::unique_lock lk(mu);
                               // The wait is capped at 30 seconds so that a test that fails to
                               // release it cannot hang the server's shutdown.
                               cv.wait_for(lk, std::chrono::seconds(30), [&] { return release; });
                               return sink.write(jar.data() + off, jar.size() - off);
                             });
  });
  json map = up.endpoints();
  // Only the jar's host goes to the slow server; the other addresses stay with the mock.
  map["https://piston-data.mojang.com"] = jarHost.base();
  netx::Tuning patient = testsupport::QuickTuning(std::chrono::milliseconds(1));
  // The jar host goes silent on purpose for up to 30 seconds. All four limits are set above that,
  // so the pause is not treated as a dead transfer and retried.
  patient.idle = patient.hung = patient.stall = patient.floorWindow = std::chrono::seconds(60);
  // Replaced before start, so the server never works with the quick limits from SetUp.
  redirect.reset();
  redirect.emplace(tmp.path(), map, patient);

  up.serve("/bmcl/maven/velmora/test/lib/1.0/lib-1.0.jar", lib);
  up.serve("/bmcl/v1/packages/" + Sha1(index) + "/t.json", index);
  // Asset objects are stored under the first two digits of their hash, here on the mirror and
  // below in the assets folder.
  up.serve("/bmcl/assets/" + Sha1(object).substr(0, 2) + "/" + Sha1(object), object);
  record("Slow");
  json slow = layoutDescription("Slow", jar, lib);
  slow["assetIndex"] = {{"id", "t"},
                        {"sha1", Sha1(index)},
                        {"size", index.size()},
                        {"url", "https://piston-meta.mojang.com/v1/packages/" + Sha1(index) + "/t.json"}};
  WriteAll(mc / "versions/Slow/Slow.json", slow.dump());
  start();
  json t = post("/api/instances/Slow/verify");
  ASSERT_EQ(t["ok"], true) << t.dump();
  const std::string id = t["task"];
  json seen;
  // All three conditions must hold in one poll: both small files on disk and the stage naming the
  // jar. The last answer stays in seen for the checks below.
  bool jarsWord = testsupport::WaitUntil(
      [&] {
        seen = get("/api/tasks/" + id);
        bool othersDone = fs::exists(mc / "libraries/velmora/test/lib/1.0/lib-1.0.jar") &&
                          fs::exists(mc / "assets/objects" / Sha1(object).substr(0, 2) / Sha1(object));
        return othersDone && seen["stage"] == "下载客户端";
      },
      std::chrono::seconds(20));
  {
    // The rest of the jar is released before any check, whatever the wait returned. Setting the
    // flag under the mutex keeps the wake-up from falling between the handler's test of the flag
    // and its sleep.
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(jarsWord) << seen.dump();
  EXPECT_GT(seen["done"], 0) << seen.dump();
  // Only the first 131072 of 262144 bytes can have arrived before the release, so a larger number
  // would belong to another stage or be made up.
  EXPECT_LE(seen["done"], jar.size() / 2) << seen.dump();
  EXPECT_EQ(seen["total"], jar.size()) << seen.dump();
  json end = waitTask(id);
  EXPECT_EQ(end["error"], "") << end.dump();
  EXPECT_EQ(ReadAll(mc / "versions/Slow/Slow.jar"), jar);
}

TEST_F(Routes, InterruptedCompletionIsReplayedAtStart) {
  record("Ok");
  standalone("Ok");
  // Items as an interrupted run would leave them, one for an existing record and one whose record
  // is gone. The second has nothing to complete and must be dropped instead of coming back at
  // every start.
  for (const char* id : {"Ok", "Deleted"}) {
    resume::Item it;
    it.id = std::string("instance-") + id;
    it.kind = "instance";
    it.label = std::string(id) + " 游戏文件";
    it.extra = {{"instanceID", id}};
    ASSERT_TRUE(resume::Add(it).ok());
  }
  start();
  // Starting the server does not replay anything in this test; the items are taken up by this
  // call. Its work goes on in the background, hence the polling for up to about 5 seconds.
  server->ResumePending();
  auto done = [&] { return !pending("instance-Ok") && !pending("instance-Deleted"); };
  for (int i = 0; i < 500 && !done(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done());
  EXPECT_TRUE(fs::exists(mc / "versions/Ok/Ok.jar"));
}

TEST_F(Routes, VersionListFiltersByType) {
  up.serve("/bmcl/mc/game/version_manifest_v2.json",
           R"({"latest":{"release":"1.21.4","snapshot":"25w02a"},"versions":[)"
           R"({"id":"25w02a","type":"snapshot","url":"u1","releaseTime":"2025-01-08T12:00:00+00:00"},)"
           R"({"id":"1.21.4","type":"release","url":"u2","releaseTime":"2024-12-03T10:12:57+00:00"},)"
           R"({"id":"1.12.2","type":"release","url":"u3","releaseTime":"2017-09-18T08:39:46+00:00"}]})");
  start();
  // The order of the manifest is kept, and a type with no entries gives an empty list and not an
  // error.
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"25w02a", "1.21.4", "1.12.2"}},
      {"?type=all", {"25w02a", "1.21.4", "1.12.2"}},
      {"?type=snapshot", {"25w02a"}},
      {"?type=old_alpha", {}},
  };
  for (const auto& c : cases) {
    json r = get("/api/versions" + c.query);
    ASSERT_EQ(r["ok"], true) << r.dump();
    std::vector<std::string> ids;
    for (auto& v : r["versions"]) ids.push_back(v["id"]);
    EXPECT_EQ(ids, c.ids) << c.query;
  }
  json all = get("/api/versions");
  EXPECT_EQ(all["latest"], json({{"release", "1.21.4"}, {"snapshot", "25w02a"}}));
  // An entry is reshaped: releaseTime becomes time, the url is left out, and the needed Java is
  // added from the version, 21 for 1.21.4 and 8 for 1.12.2.
  EXPECT_EQ(all["versions"][1], json({{"id", "1.21.4"}, {"type", "release"},
                                      {"time", "2024-12-03T10:12:57+00:00"}, {"java", "21"}}));
  EXPECT_EQ(all["versions"][2]["java"], "8");
}

TEST_F(Routes, AccountChoice) {
  auto acc = [](const char* id, const char* name) {
    cfg::Account a;
    a.id = id;
    a.name = name;
    return a;
  };
  // The two lookups differ on a miss: accountByID needs an exact match and otherwise returns
  // nothing, while currentAccount falls back to the first account. "zz" therefore gives none for
  // the one and A for the other.
  struct Case {
    const char* name;
    std::vector<cfg::Account> accounts;
    std::string current, byID;
    std::string wantByID, wantCurrent;  // "" for none
  } cases[] = {
      {"current and own", {acc("a", "A"), acc("b", "B")}, "b", "a", "A", "B"},
      {"current names nobody", {acc("a", "A"), acc("b", "B")}, "zz", "zz", "", "A"},
      {"empty id", {acc("a", "A")}, "a", "", "", "A"},
      {"no accounts", {}, "a", "a", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::Config conf = config();
    conf.accounts = c.accounts;
    conf.currentAccount = c.current;
    // Built directly and never started, since both lookups are plain calls; each case has its own
    // config.
    api::Server s(conf, api::DirWeb((tmp.path() / "ui").string()));
    auto own = s.accountByID(c.byID);
    auto cur = s.currentAccount();
    EXPECT_EQ(own ? own->name : "", c.wantByID);
    EXPECT_EQ(cur ? cur->name : "", c.wantCurrent);
  }
}

TEST_F(Routes, JavaForInstallers) {
  api::Server s(config(), api::DirWeb((tmp.path() / "ui").string()));
  // A custom path is returned as given, without a file there. Custom mode with an empty path falls
  // back to the known runtimes, and auto mode ignores the path.
  struct Case {
    const char* game;
    const char* mode;
    const char* path;
    const char* want;
  } cases[] = {
      {"1.20.1", "custom", "/my/java", "/my/java"},
      {"1.20.1", "custom", "", "/opt/jdk-17/bin/java"},
      {"1.20.1", "auto", "/my/java", "/opt/jdk-17/bin/java"},
      {"1.21.4", "auto", "", ""},  // needs 21; only 17 is known
  };
  for (const auto& c : cases) EXPECT_EQ(s.pickJavaFor(c.game, c.mode, c.path), c.want) << c.game << " " << c.mode;
}

TEST(GameLanguage, CodesAndOptionsFile) {
  // Case and the separator do not matter, and the script names Hans and Hant work like the
  // regions. An empty setting means simplified Chinese, but an unsupported language gives an empty
  // code.
  struct Code {
    const char* setting;
    const char* code;
  } codes[] = {{"", "zh_cn"},        {"zh-CN", "zh_cn"},  {"zh-Hans", "zh_cn"}, {"Chinese", "zh_cn"},
               {"zh-TW", "zh_tw"},   {"zh_HANT", "zh_tw"}, {"zh-Hant", "zh_tw"}, {"en-US", "en_us"},
               {"ja-JP", "ja_jp"},   {"fr-FR", ""}};
  for (const auto& c : codes) EXPECT_EQ(api::mcLangCode(c.setting), c.code) << c.setting;

  testsupport::TempDir dir;
  // The first lang line is rewritten where it stands, later ones are dropped, and without one the
  // line is added at the end. "a:1\n" splits into "a:1" and an empty piece, so the added line
  // follows a blank one. An existing empty file gets that blank line too, a missing file does not.
  struct File {
    const char* name;
    const char* before;  // nullptr: no file
    const char* setting;
    const char* after;
  } files[] = {
      {"no file", nullptr, "zh-CN", "lang:zh_cn\n"},
      {"line replaced in place", "a\nlang:en_us\nb", "zh-CN", "a\nlang:zh_cn\nb\n"},
      {"second lang line dropped", "  lang:x\nk:v\r\nlang:y\r\n", "en-US", "lang:en_us\nk:v\n"},
      {"final line feed keeps its empty piece", "a:1\n", "ja-JP", "a:1\n\nlang:ja_jp\n"},
      {"unknown setting", "", "fr-FR", "\nlang:zh_cn\n"},
  };
  for (const auto& f : files) {
    fs::path p = dir.path() / "options.txt";
    // The file of the previous case must go, or the case without a file would find it.
    fs::remove(p);
    if (f.before) WriteAll(p, f.before);
    api::ensureGameLang(dir.path().string(), f.setting);
    EXPECT_EQ(ReadAll(p), f.after) << f.name;
  }
}

TEST_F(Routes, LaunchAndLoaderSwitchExcludeEachOther) {
  cfg::Config c = config();
  // The launch needs somebody to play as, and config adds no account.
  cfg::Account a;
  a.id = "acc";
  a.kind = "offline";
  a.name = "Tester";
  c.accounts = {a};
  start(c);
  record("A");
  standalone("A");
  // beginSwitch marks the instance busy until endSwitch. A second begin is refused even for the
  // same caller, so every successful one needs its end.
  ASSERT_TRUE(server->beginSwitch("A").ok());
  EXPECT_FALSE(server->beginSwitch("A").ok());
  EXPECT_EQ(post("/api/instances/A/launch")["error"], "实例正在切换加载器，请等切换完成后再启动");
  // Neither form of deletion pulls the folder away from a running switch.
  EXPECT_EQ(post("/api/instances/A/delete")["error"], "实例正在切换加载器，请等切换完成后再删除");
  auto del = client->Delete("/api/instances/A");
  ASSERT_TRUE(del);
  EXPECT_EQ(json::parse(del->body)["error"], "实例正在切换加载器，请等切换完成后再删除");
  EXPECT_TRUE(inst::Exists("A"));
  server->endSwitch("A");

  // While the launch fetches its files, a switch is refused, and so is a
  // deletion; once the launch has ended (here: no Java at that path) both go.
  std::string jarPath = "/data/v1/objects/" + Sha1("client jar of A") + "/client.jar";
  // The jar is held back for 1500 ms and the checks start after 300 ms, so they fall while the
  // launch is still fetching.
  up.delay(jarPath, 1500);
  json r = post("/api/instances/A/launch");
  ASSERT_EQ(r["ok"], true) << r.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto busy = server->beginSwitch("A");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().text(), "实例正在启动或运行中，请先关闭游戏再切换加载器");
  // The same deletion is refused with another reason than during the switch, as it is now the
  // launch that holds the instance.
  EXPECT_EQ(post("/api/instances/A/delete")["error"], "实例正在运行，请先关闭游戏");
  json s = waitTask(r["task"]);
  EXPECT_NE(s["error"], "");
  // One request means that neither the refused switch nor the refused deletion made the launch
  // fetch the jar again.
  EXPECT_EQ(up.hits(jarPath), 1);
  // The launch failed, yet the instance is free again: the busy state must be cleared on the error
  // path too.
  EXPECT_TRUE(server->beginSwitch("A").ok());
  server->endSwitch("A");
}

}  // namespace
