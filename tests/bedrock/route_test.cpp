// /api/bedrock, the registration of a Bedrock copy through the instance
// creation route, and its start through the launch action.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api/api.h"
#include "bedrock/bedrock.h"
#include "cfg/cfg.h"
#include "inst/inst.h"
#include "support/apiserver.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using bedrock::App;
using nlohmann::json;

// The two versions differ, so a default name such as "基岩版 1.21.4401.0" shows which copy a record
// was made from.
const App kRelease{"Microsoft.MinecraftUWP", "Microsoft.MinecraftUWP_8wekyb3d8bbwe", "1.21.4401.0", "C:\\uwp",
                   "release"};
const App kPreview{"Microsoft.MinecraftWindowsBeta", "Microsoft.MinecraftWindowsBeta_8wekyb3d8bbwe", "1.21.5022.0",
                   "C:\\beta", "preview"};

// Each test drives a real server over loopback while the hooks replace the system underneath it in
// the same process. Creating and launching answer with a task id at once; the outcome is read by
// polling that task.
class BedrockRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paths are redirected before any folder is made or the server is built, so both work inside
    // the temporary directory.
    cfg::OverridePaths((tmp_.path() / ".minecraft").string(), (tmp_.path() / "data").string());
    ASSERT_TRUE(cfg::EnsureDirs().ok());
    server_ = api::New(cfg::Default(), api::DirWeb((tmp_.path() / "ui").string()));
    testsupport::KeepLogs(*server_, mu_, logs_);
    client_ = testsupport::StartOnLoopback(*server_, 10);
    ASSERT_TRUE(client_);
  }
  // GoogleTest calls this even after a fatal failure in SetUp, hence the check for a null server.
  // The server stops before the hooks are cleared; otherwise a request still in progress could
  // meet the platform's query.
  void TearDown() override {
    client_.reset();
    if (server_) server_->Stop();
    bedrock::testing::SetQuery(nullptr);
    bedrock::testing::SetStart(nullptr);
    ::unsetenv("LOCALAPPDATA");
  }
  // May be called again in the middle of a test: the next request must see the new list, even
  // within the cache's 60 seconds.
  void installed(std::vector<App> apps) {
    bedrock::testing::SetQuery([apps]() -> util::Result<std::vector<App>> { return apps; });
  }
  json get(const std::string& path) {
    auto r = client_->Get(path);
    EXPECT_TRUE(r);
    // With exceptions turned off, a malformed body gives a discarded JSON value instead of
    // throwing. EXPECT is used above because ASSERT cannot return from a function that has a
    // result.
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  json post(const std::string& path, const json& body) {
    auto r = client_->Post(path, body.dump(), "application/json");
    EXPECT_TRUE(r);
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  // Polls up to 500 times with 10 ms pauses, so it gives up after roughly five seconds plus
  // request time. The finished task comes back whole, holding either an error or a result for the
  // caller to check.
  json waitTask(const json& started) {
    EXPECT_EQ(started.value("ok", false), true) << started.dump();
    for (int i = 0; i < 500; i++) {
      json j = get("/api/tasks/" + started.value("task", ""));
      if (j.value("finished", false)) return j;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "task did not finish";
    return json();
  }
  json create(const json& body) { return waitTask(post("/api/instances", body)); }

  testsupport::Sandbox sandbox_;
  testsupport::TempDir tmp_;
  std::unique_ptr<api::Server> server_;
  std::unique_ptr<httplib::Client> client_;
  // Guards logs_; hold it while reading the messages, since the server is still running.
  std::mutex mu_;
  std::vector<std::string> logs_;
};

TEST_F(BedrockRoute, LinuxHasNoCopies) {
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    json r = std::string(method) == "GET" ? get("/api/bedrock") : post("/api/bedrock", json::object());
    // Having no copy is a normal answer, not a failed request: ok stays true, and the page gets a
    // reason and a download entry.
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["installed"], false);
    EXPECT_EQ(r["reason"], "Linux 上没有 Minecraft 基岩版：基岩版只发布了 Windows、主机和手机版本");
    EXPECT_FALSE(r.value("download", "").empty());
    EXPECT_FALSE(r.contains("apps"));
  }
  // The request itself is accepted and only the task fails, which is why the message is read from
  // the finished task.
  json t = create({{"edition", "bedrock"}, {"name", "BE"}});
  EXPECT_EQ(t["error"], "Linux 上没有 Minecraft 基岩版：基岩版只发布了 Windows、主机和手机版本");
  EXPECT_TRUE(inst::List().empty());
}

TEST_F(BedrockRoute, ListsReleaseFirstWithItsDataFolder) {
  ::setenv("LOCALAPPDATA", "/home/u/AppData/Local", 1);
  installed({kPreview});
  json r = get("/api/bedrock");
  EXPECT_EQ(r["installed"], true);
  ASSERT_EQ(r["apps"].size(), 1u);
  EXPECT_EQ(r["apps"][0]["channel"], "preview");

  installed({kPreview, kRelease});
  r = get("/api/bedrock");
  ASSERT_EQ(r["apps"].size(), 2u);
  // Compares the whole object, so an added or missing key fails too.
  EXPECT_EQ(r["apps"][0], (json{{"name", kRelease.name},
                                 {"family", kRelease.family},
                                 {"version", kRelease.version},
                                 {"path", kRelease.path},
                                 {"channel", "release"}}));
  // The folder belongs to the first listed copy, here the release one, although preview was
  // supplied first.
  EXPECT_EQ(r["gameDir"],
            "/home/u/AppData/Local/Packages/Microsoft.MinecraftUWP_8wekyb3d8bbwe/LocalState/games/com.mojang");

  ::unsetenv("LOCALAPPDATA");
  // Without the base folder only gameDir is left out; the copies are still listed.
  r = get("/api/bedrock");
  EXPECT_EQ(r["installed"], true);
  EXPECT_FALSE(r.contains("gameDir"));
}

TEST_F(BedrockRoute, Registration) {
  installed({kRelease, kPreview});
  // An already pinned Java record, needed at the end to show that pinning a new instance takes the
  // pin away from the old one.
  inst::Meta pinned;
  pinned.id = "Java";
  pinned.name = "Java";
  pinned.gameVersion = "1.20.1";
  pinned.loader = "vanilla";
  pinned.pinned = true;
  ASSERT_TRUE(inst::Save(pinned).ok());

  struct Case {
    const char* label;
    json body;
    std::string name;  // empty: the task fails with err
    std::string family, icon, err;
  } cases[] = {
      {"empty name, first copy", {{"edition", "bedrock"}}, "基岩版 1.21.4401.0", kRelease.family, "草方块", ""},
      {"name equal to the version",
       {{"edition", "bedrock"}, {"name", "1.21.5022.0"}, {"bedrockFamily", kPreview.family}, {"icon", "钻石"}},
       "基岩版 1.21.5022.0", kPreview.family, "钻石", ""},
      {"same name again takes a new id", {{"edition", "bedrock"}}, "基岩版 1.21.4401.0", kRelease.family, "草方块", ""},
      {"family not installed",
       {{"edition", "bedrock"}, {"name", "X"}, {"bedrockFamily", "Gone_1"}},
       "", "", "", "这台机器上找不到该基岩版（可能已卸载）"},
      {"family in another case",
       {{"edition", "bedrock"}, {"name", "Y"}, {"bedrockFamily", "microsoft.minecraftuwp_8wekyb3d8bbwe"}},
       "", "", "", "这台机器上找不到该基岩版（可能已卸载）"},
  };
  std::set<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    size_t before = inst::List().size();
    // Must be computed before the creation. Afterwards the id is taken, and UniqueID would answer
    // with a different one.
    std::string want = c.name.empty() ? "" : inst::UniqueID(c.name);
    json t = create(c.body);
    if (c.name.empty()) {
      EXPECT_EQ(t["error"], c.err);
      EXPECT_EQ(inst::List().size(), before) << "no record is written";
      continue;
    }
    ASSERT_EQ(t.value("error", ""), "") << t.dump();
    std::string id = t["result"]["id"];
    EXPECT_EQ(id, want) << "the id follows from the name";
    // The first and third cases share a name, so a reused id would be caught here.
    EXPECT_TRUE(ids.insert(id).second);
    auto rec = inst::Get(id);
    ASSERT_TRUE(rec.ok());
    EXPECT_EQ(rec->name, c.name);
    EXPECT_EQ(rec->edition, "bedrock");
    EXPECT_EQ(rec->loader, "bedrock");
    EXPECT_EQ(rec->bedrockFamily, c.family);
    EXPECT_EQ(rec->icon, c.icon);
    EXPECT_EQ(rec->javaMode, "auto");
    // The size counts bytes: in UTF-8 the prefix is three characters of three bytes plus a space,
    // 10 in all, leaving "1.21.4401.0".
    EXPECT_EQ(rec->gameVersion, c.name.substr(std::string("基岩版 ").size()));
    EXPECT_FALSE(fs::exists(inst::Dir(id))) << "a Bedrock record has no folder";
  }

  // Exactly one record may be pinned afterwards, and it must be the new one.
  json t = create({{"edition", "bedrock"}, {"name", "Top"}, {"pinned", true}});
  ASSERT_EQ(t.value("error", ""), "") << t.dump();
  int pinnedCount = 0;
  for (const auto& m : inst::List()) pinnedCount += m.pinned ? 1 : 0;
  EXPECT_EQ(pinnedCount, 1);
  EXPECT_TRUE(inst::Get(t["result"]["id"].get<std::string>())->pinned);
  EXPECT_FALSE(inst::Get("Java")->pinned);
}

TEST_F(BedrockRoute, LaunchNeedsNoAccountAndIsNeverRunning) {
  installed({kRelease});
  // Atomic because the hook runs on the server's side, possibly for both launches at once, while
  // the test reads the count.
  std::atomic<int> starts{0};
  bedrock::testing::SetStart([&](const App& a) -> util::Status {
    EXPECT_EQ(a.family, kRelease.family);
    starts++;
    return {};
  });
  json made = create({{"edition", "bedrock"}, {"name", "BE"}});
  ASSERT_EQ(made.value("error", ""), "") << made.dump();
  std::string id = made["result"]["id"];
  auto before = inst::Get(id)->lastPlayed;
  // The later comparison is strict, so the clock has to move on between creation and launch.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // No account is stored; two starts at once are both handed to the system.
  json a = post("/api/instances/" + id + "/launch", json::object());
  json b = post("/api/instances/" + id + "/launch", json::object());
  for (const json& started : {a, b}) {
    json t = waitTask(started);
    ASSERT_EQ(t.value("error", ""), "") << t.dump();
    EXPECT_EQ(t["result"], (json{{"bedrock", true}, {"note", "基岩版由系统直接运行，启动器不跟踪进程"}}));
  }
  // Both launches must reach the system; a first start does not block a second.
  EXPECT_EQ(starts.load(), 2);
  EXPECT_TRUE(before < inst::Get(id)->lastPlayed);
  json running = get("/api/running");
  // Searches the serialized answer, so the id must not turn up in any field.
  EXPECT_EQ(running.dump().find(id), std::string::npos) << running.dump();
  {
    std::lock_guard lk(mu_);
    EXPECT_NE(std::find(logs_.begin(), logs_.end(), "已启动基岩版：BE（版本 1.21.4401.0）"), logs_.end());
  }

  // An uninstalled copy fails the start with the lookup's message.
  installed({kPreview});
  // The record remembers its own family. Another installed copy does not stand in for it, even
  // though an empty family would have picked that one.
  json t = waitTask(post("/api/instances/" + id + "/launch", json::object()));
  EXPECT_EQ(t["error"], "这台机器上找不到该基岩版（可能已卸载）");
}

TEST_F(BedrockRoute, SwitchingLoaderIsRefused) {
  installed({kRelease});
  json made = create({{"edition", "bedrock"}});
  std::string id = made["result"]["id"];
  // The refusal is in the direct reply, so there is no task to wait for.
  json r = post("/api/instances/" + id + "/switch-loader", {{"loader", "fabric"}, {"mods", "disable"}});
  EXPECT_EQ(r["error"], "基岩版实例不能切换 Java 加载器");
}

}  // namespace
