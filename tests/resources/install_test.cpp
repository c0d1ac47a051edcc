// The install task: the version chosen, the kind folder, the mirror and the
// official file host, the published checksums, the pending item that keeps a
// failed download for the next start, and that replay.
#include "resources/fixture.h"

namespace restest {
namespace {

using Install = ResTest;

// Gives the bare names of the top entries in cache/ that start with "dl-", files and folders
// alike, so dl-2/mod.jar shows up as "dl-2". With the error code a missing cache folder yields an
// empty list instead of an exception.
std::vector<std::string> cacheLeftovers(const std::string& data) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(fs::path(data) / "cache", ec))
    if (e.path().filename().string().rfind("dl-", 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

// The pointer leads into the vector passed in. With a temporary such as resume::List() it may only
// be compared with null in the same expression; to read the item, keep the list in a variable
// first.
const resume::Item* findItem(const std::vector<resume::Item>& items, const std::string& id) {
  for (auto& i : items)
    if (i.id == id) return &i;
  return nullptr;
}

// A kind that is named and known decides the folder, even against the file: the same Terralith zip
// goes to resourcepacks/ with no kind and to datapacks/ with "datapack". An unknown kind does not
// fail; the iris jar still lands in mods/. The extension alone does not settle it either, since
// the BSL zip without a kind goes to shaderpacks/.
TEST_F(Install, KindDecidesTheFolder) {
  makeInstance("fab", "1.20.1", "fabric");
  start();
  struct Case {
    const char* project;
    const char* version;
    const char* kind;
    const char* want;  // path inside the instance
  } cases[] = {
      {"sodium", "", "mod", "mods/sodium-fabric-0.5.8+mc1.20.1.jar"},  // the newest that fits
      {"AANobbMI", "OihdIimA", "", "mods/sodium-fabric-mc1.20.1-0.5.3.jar"},
      {"bsl-shaders", "Rq7hX0d2", "", "shaderpacks/BSL_Shaders_v8.2.09.zip"},
      {"terralith", "Vb9LkT2e", "", "resourcepacks/Terralith_1.20.4_v2.4.11.zip"},
      {"terralith", "Vb9LkT2e", "datapack", "datapacks/Terralith_1.20.4_v2.4.11.zip"},
      {"faithful-32x", "nZ1dCbs8", "resourcepack", "resourcepacks/Faithful 32x - 1.20.1.zip"},
      // No version lists the loader: a pack by its kind takes its newest.
      {"bsl-shaders", "", "shaderpack", "shaderpacks/BSL_Shaders_v8.2.09.zip"},
      {"iris", "s5eFLITc", "something-else", "mods/iris-mc1.20.1-1.6.11.jar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.project) + " " + c.version + " " + c.kind);
    auto t = install({{"projectID", c.project}, {"versionID", c.version}, {"instanceID", "fab"}, {"kind", c.kind}});
    ASSERT_EQ(t["error"], "") << t.dump();
    std::string name = fs::path(c.want).filename().string();
    // A task started by a request reports an object with the file name; a replayed one reports the
    // bare name.
    EXPECT_EQ(t["result"], json({{"file", name}}));
    EXPECT_EQ(t["stage"], "完成");
    EXPECT_EQ(t["done"], 1);
    EXPECT_EQ(t["total"], 1);
    fs::path got = instFile("fab", c.want);
    ASSERT_TRUE(fs::exists(got)) << got;
    EXPECT_EQ(testsupport::ReadAll(got), fileBytes(name));
  }
  // Checked once after all rows, so a pending item or temporary file left by any one of these
  // installs fails the test.
  EXPECT_TRUE(resume::List().empty());
  EXPECT_TRUE(cacheLeftovers(data).empty());
}

TEST_F(Install, PackWithoutFittingVersionTakesTheNewest) {
  makeInstance("fab", "1.20.1", "fabric");
  start(mirrorOff);
  // Hold the unfiltered list, asked only after the fitting one came back empty.
  fake.hold([](const Seen& s) {
    return s.path == "/official/v2/project/faithful-32x/version" && !s.has("loaders") && !s.has("game_versions");
  });
  auto a = post("/api/resources/install", json{{"projectID", "faithful-32x"}, {"instanceID", "fab"}}.dump());
  ASSERT_EQ(a.status, 200) << a.body.dump();
  std::string id = a.body["task"];
  // The task now stands still inside its second request, so its stage can be read without racing
  // the steps that follow and replace it.
  ASSERT_TRUE(fake.waitHeld());
  EXPECT_EQ(server->findTask(id)->status()["stage"], "该资源没标适配版本，取最新版");
  // Needed before the wait below, as the task cannot end while its request is held.
  fake.release();
  auto t = waitTask(id);
  ASSERT_EQ(t["error"], "") << t.dump();
  EXPECT_TRUE(fs::exists(instFile("fab", "resourcepacks/Faithful 32x - 1.21.zip")));

  // The fitting list was asked with the instance's game version and loader.
  auto lists = fake.seen("/official/v2/project/faithful-32x/version");
  // The order counts: entry 0 is the filtered request and entry 1 the held one without filters.
  // The filters travel as JSON arrays in text form.
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].param("game_versions"), R"(["1.20.1"])");
  EXPECT_EQ(lists[0].param("loaders"), R"(["fabric"])");
}

// The server accepts each of these requests and the failure shows only in the task, unlike the
// bodies that are refused with 400. No kind is given for lithium, and still there is no fallback
// to its newest version, as a pack would get.
TEST_F(Install, FailingTasks) {
  makeInstance("old", "1.16.5", "fabric");
  makeInstance("plain", "1.16.5", "vanilla");
  // A copy of a known version with its own id and an empty file list: it can be looked up, but
  // there is nothing to download.
  json bare = fake.version("ZouiUX7t");
  bare["id"] = "NoFiles1";
  bare["files"] = json::array();
  fake.addVersion(bare);
  start();
  // A vanilla instance has an empty loader in the message, hence the two spaces after the slash in
  // its expected text. The unknown version is matched only by the status code within its error.
  struct Case {
    const char* name;
    json body;
    std::string error;  // exact, or a part of it when partial
    bool partial = false;
  } cases[] = {
      {"mod without a fitting version", {{"projectID", "sodium"}, {"instanceID", "old"}, {"kind", "mod"}},
       "该资源没有适配 1.16.5 / fabric 的版本"},
      {"vanilla has no loader", {{"projectID", "sodium"}, {"instanceID", "plain"}}, "该资源没有适配 1.16.5 /  的版本"},
      {"a mod project is no pack", {{"projectID", "lithium"}, {"instanceID", "old"}}, "该资源没有适配 1.16.5 / fabric 的版本"},
      {"version without files", {{"projectID", "lithium"}, {"versionID", "NoFiles1"}, {"instanceID", "old"}},
       "该版本没有可下载文件"},
      {"unknown version", {{"projectID", "lithium"}, {"versionID", "nosuchv1"}, {"instanceID", "old"}}, "404", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = install(c.body);
    std::string err = t["error"];
    if (c.partial) EXPECT_NE(err.find(c.error), std::string::npos) << err;
    else EXPECT_EQ(err, c.error);
    EXPECT_TRUE(t["result"].is_null());
  }
  // None of the rows reaches a download, so nothing may be kept for the next start.
  EXPECT_TRUE(resume::List().empty());
}

// These bodies are turned down while the request is answered. Parse and type errors are only
// required to carry some text, so the wording of the JSON library is not fixed here.
TEST_F(Install, RefusedBeforeAnyTask) {
  makeInstance("plain", "1.20.1", "vanilla");
  start();
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: any text
  } cases[] = {
      {"not JSON", "{projectID", ""},
      {"no object", "[1,2]", ""},
      {"a field of another type", R"({"projectID":"sodium","instanceID":7})", ""},
      {"no instance", R"({"projectID":"sodium","kind":"mod"})", "请先选择要安装到的版本实例"},
      {"unknown instance", R"({"projectID":"sodium","instanceID":"nope"})", "实例 nope 不存在"},
      {"mod into vanilla", R"({"projectID":"sodium","instanceID":"plain","kind":"mod"})",
       "原版实例不能安装模组，请先给它装 Fabric / Forge / NeoForge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = post("/api/resources/install", c.body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["ok"], false);
    if (c.error.empty()) EXPECT_FALSE(a.body["error"].get<std::string>().empty());
    else EXPECT_EQ(a.body["error"], c.error);
  }
  // A server's first task is called t1, so its absence after all refusals shows that none created
  // a task. The zero total shows that no outside service was asked either.
  EXPECT_EQ(server->findTask("t1"), nullptr);
  EXPECT_EQ(fake.total(), 0u);

  // The same mod with the kind left open is installed by its file name.
  auto t = install({{"projectID", "sodium"}, {"versionID", "b4hTi3mo"}, {"instanceID", "plain"}});
  ASSERT_EQ(t["error"], "") << t.dump();
  EXPECT_TRUE(fs::exists(instFile("plain", "mods/sodium-fabric-0.5.8+mc1.20.1.jar")));
}

// Each row runs on a fresh server and states who is asked for the file. A mirror that is on is
// asked first even when it is down. A failure or a wrong checksum there leads to the official host
// and exactly one log line, and the install still succeeds. With the mirror off its state does not
// matter.
TEST_F(Install, MirrorAndOfficialFileHosts) {
  makeInstance("fab", "1.20.1", "fabric");
  const std::string file = "sodium-fabric-0.5.8+mc1.20.1.jar";
  const std::string line = "Modrinth 镜像不可用，已回退官方源：" + file;
  const std::string mirrorPath = "/mirror/data/AANobbMI/versions/b4hTi3mo/" + file;
  const std::string cdnPath = "/cdn/data/AANobbMI/versions/b4hTi3mo/" + file;
  struct Case {
    const char* name;
    bool mirror;
    bool mirrorFilesDown;
    bool mirrorTampered;
    bool fallbackLine;
    bool cdnAsked;
  } cases[] = {
      {"mirror serves", true, false, false, false, false},
      {"mirror fails", true, true, false, true, true},
      {"mirror's copy does not match its checksum", true, false, true, true, true},
      {"mirror off", false, false, false, false, true},
      {"mirror off, its host down anyway", false, true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // start() replaces the server, so the one of the previous row is stopped first. The first row
    // has none yet.
    if (server) server->Stop();
    modrinth::ResetCacheForTests();
    // An empty function leaves the default configuration as it is, and that has the mirror on.
    start(c.mirror ? std::function<void(cfg::Config&)>() : mirrorOff);
    // Forgetting after the start leaves only this row's requests to be counted below.
    fake.forget();
    fake.filesDown(Mirror, c.mirrorFilesDown);
    fake.corrupt(Mirror, c.mirrorTampered);
    {
      // The lock lives in its own block, as it must be free again before the install: logging and
      // logLines() both need it.
      std::lock_guard<std::mutex> l(logMu);
      logs.clear();
    }
    auto t = install({{"projectID", "sodium"}, {"versionID", "b4hTi3mo"}, {"instanceID", "fab"}, {"kind", "mod"}});
    ASSERT_EQ(t["error"], "") << t.dump();
    EXPECT_EQ(testsupport::ReadAll(instFile("fab", "mods/" + file)), fileBytes(file));
    auto lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), c.fallbackLine ? 1 : 0);
    EXPECT_EQ(!fake.seen(cdnPath).empty(), c.cdnAsked);
    EXPECT_EQ(!fake.seen(mirrorPath).empty(), c.mirror);
  }
}

// The same file from the same address would fail its checksum again: the
// pending entry ends with the failure. Only when the last address tried
// failed otherwise is the entry kept for the next start.
TEST_F(Install, ChecksumMismatchEndsThePendingEntry) {
  makeInstance("fab", "1.20.1", "fabric");
  start();
  struct Case {
    const char* name;
    // The flags are applied per host and the mirror is tried first. In the second row the mirror's
    // bytes fail their checksum, then the official host fails without delivering a file. That last
    // failure may pass with time, so the entry stays.
    bool mirrorTampered, officialTampered, officialDown;
    const char* errorStart;
    bool kept;
  } cases[] = {
      {"both copies tampered", true, true, false, "下载失败（文件校验不通过，不再自动续传）: 文件校验失败: ", false},
      {"mirror tampered, official gone", true, false, true, "下载失败（已保留断点）: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without pending items, so what is found afterwards comes from its own
    // install.
    ASSERT_TRUE(resume::Clear().ok());
    fake.corrupt(Mirror, c.mirrorTampered);
    fake.corrupt(Official, c.officialTampered);
    fake.filesDown(Official, c.officialDown);
    auto t = install({{"projectID", "sodium"}, {"versionID", "b4hTi3mo"}, {"instanceID", "fab"}, {"kind", "mod"}});
    std::string err = t["error"];
    EXPECT_EQ(err.rfind(c.errorStart, 0), 0u) << err;
    EXPECT_FALSE(fs::exists(instFile("fab", "mods/sodium-fabric-0.5.8+mc1.20.1.jar")));
    EXPECT_EQ(findItem(resume::List(), "res-fab-b4hTi3mo") != nullptr, c.kept);
    // A kept entry may still own a partial file, so the cache has to be empty only when the entry
    // has ended.
    if (!c.kept) {
      EXPECT_EQ(cacheLeftovers(data), std::vector<std::string>{});
    }
  }
}

// Two server runs share one data folder. In the first both file hosts are down and the install
// leaves a pending item; in the second they work again and the item alone must be enough to finish
// the job.
TEST_F(Install, FailedDownloadIsReplayedAtTheNextStart) {
  makeInstance("fab", "1.20.1", "fabric");
  start();
  fake.filesDown(Mirror, true);
  fake.filesDown(Official, true);
  const std::string file = "sodium-fabric-0.5.8+mc1.20.1.jar";
  // No version named: the pending item records the one that was chosen.
  auto t = install({{"projectID", "sodium"}, {"instanceID", "fab"}, {"kind", "mod"}});
  std::string err = t["error"];
  EXPECT_EQ(err.rfind("下载失败（已保留断点）: ", 0), 0u) << err;

  auto items = resume::List();
  ASSERT_EQ(items.size(), 1u);
  const auto& item = items[0];
  // The id is made of the instance and the version, so it already shows that b4hTi3mo was chosen
  // from the list.
  EXPECT_EQ(item.id, "res-fab-b4hTi3mo");
  EXPECT_EQ(item.kind, "resource");
  EXPECT_EQ(item.label, file);
  EXPECT_EQ(item.note, "模组");
  // Mirror first, then the official host, in the order they are tried. The public addresses are
  // recorded, not those of the fake, because the redirect acts only when a request is made.
  EXPECT_EQ(item.urls, (std::vector<std::string>{"https://mod.mcimirror.top/data/AANobbMI/versions/b4hTi3mo/" + file,
                                                 "https://cdn.modrinth.com/data/AANobbMI/versions/b4hTi3mo/" + file}));
  // Only folder and extension are fixed; the base name is temporary and not known to the test.
  EXPECT_EQ(fs::path(item.dst).parent_path(), fs::path(data) / "cache");
  EXPECT_EQ(fs::path(item.dst).extension(), ".jar");
  EXPECT_EQ(item.extra, (std::map<std::string, std::string>{
                            {"projectID", "sodium"}, {"versionID", "b4hTi3mo"}, {"instanceID", "fab"}, {"kind", "mod"}}));
  EXPECT_NE(item.added, resume::Clock::time_point{});

  // The next start finds the item and finishes the job.
  server->Stop();
  fake.filesDown(Mirror, false);
  fake.filesDown(Official, false);
  fake.forget();
  start();
  // No request returns a task id here. The new server counts from t1 again, and the loop below
  // allows for a task that appears only after this call.
  server->ResumePending();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server->findTask("t1") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto task = server->findTask("t1");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->Kind, "install");
  auto done = waitTask("t1");
  ASSERT_EQ(done["error"], "") << done.dump();
  // The replay reports the plain file name, not the object that a requested install gives.
  EXPECT_EQ(done["result"], file);
  EXPECT_EQ(testsupport::ReadAll(instFile("fab", "mods/" + file)), fileBytes(file));
  EXPECT_TRUE(resume::List().empty());
  // Exactly the recorded version: asked by id, no list.
  EXPECT_FALSE(fake.seen("/mirror/modrinth/v2/version/b4hTi3mo").empty());
  EXPECT_TRUE(fake.seen("/mirror/modrinth/v2/project/sodium/version").empty());
}

// The three items differ in what stops them: the first names an instance that was never created,
// the second has no projectID, and the third could run but finds both file hosts down. The first
// two are dropped without a task, the third fails in its task and stays.
TEST_F(Install, ReplayDropsWhatCannotRunAndKeepsWhatFails) {
  makeInstance("fab", "1.20.1", "fabric");
  resume::Item gone;
  gone.id = "res-gone-b4hTi3mo";
  gone.kind = "resource";
  gone.label = "sodium-fabric-0.5.8+mc1.20.1.jar";
  gone.extra = {{"projectID", "sodium"}, {"versionID", "b4hTi3mo"}, {"instanceID", "gone"}, {"kind", "mod"}};
  resume::Item pack;  // a modpack import's item that names no project
  pack.id = "modpack-Xy12Ab34";
  pack.kind = "resource";
  pack.label = "pack.mrpack";
  pack.extra = {{"kind", "modpack"}, {"versionID", "Xy12Ab34"}};
  resume::Item failing;
  failing.id = "res-fab-ZouiUX7t";
  failing.kind = "resource";
  failing.label = "lithium-fabric-mc1.20.1-0.11.2.jar";
  failing.extra = {{"projectID", "lithium"}, {"versionID", "ZouiUX7t"}, {"instanceID", "fab"}, {"kind", "mod"}};
  // Saved before the server starts, as items left by an earlier run would be.
  for (auto* i : {&gone, &pack, &failing}) ASSERT_TRUE(resume::Add(*i).ok());

  fake.filesDown(Mirror, true);
  fake.filesDown(Official, true);
  start();
  server->ResumePending();

  // Only the failing item gets a task; wait for its end.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server->findTask("t1") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(server->findTask("t1"), nullptr);
  auto t = waitTask("t1");
  EXPECT_EQ(t["error"].get<std::string>().rfind("下载失败（已保留断点）: ", 0), 0u) << t.dump();
  // The dropped item may leave the list later than the task ends, so this waits for it, up to the
  // same deadline as above.
  while (findItem(resume::List(), gone.id) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  auto items = resume::List();
  EXPECT_EQ(findItem(items, gone.id), nullptr);
  EXPECT_EQ(findItem(items, pack.id), nullptr);
  EXPECT_NE(findItem(items, failing.id), nullptr);
  // A second task would mean that one of the two dropped items was run after all.
  EXPECT_EQ(server->findTask("t2"), nullptr);
}

// What a run killed during a resource download leaves behind: its pending
// item and the partial file beside the temporary name it recorded.
struct Interrupted {
  resume::Item item;
  std::string partial;  // bytes already in <dst>.part
};
// Builds the values only; the caller writes the partial bytes to dst plus ".part" and adds the
// item. With have = 10 the partial file holds bytes 0 to 9, which are correct, so a resumed
// download has to go on at byte 10. The "dl-" name makes the file visible to cacheLeftovers.
Interrupted interruptedSodium(const std::string& data, size_t have) {
  const std::string file = "sodium-fabric-0.5.8+mc1.20.1.jar";
  Interrupted out;
  out.item.id = "res-fab-b4hTi3mo";
  out.item.kind = "resource";
  out.item.label = file;
  out.item.urls = {"https://mod.mcimirror.top/data/AANobbMI/versions/b4hTi3mo/" + file,
                   "https://cdn.modrinth.com/data/AANobbMI/versions/b4hTi3mo/" + file};
  out.item.dst = (fs::path(data) / "cache/dl-31337.jar").string();
  out.item.note = "模组";
  out.item.extra = {{"projectID", "sodium"}, {"versionID", "b4hTi3mo"}, {"instanceID", "fab"}, {"kind", "mod"}};
  out.partial = fileBytes(file).substr(0, have);
  return out;
}

TEST_F(Install, AReplayResumesItsOwnPartialFile) {
  makeInstance("fab", "1.20.1", "fabric");
  const std::string file = "sodium-fabric-0.5.8+mc1.20.1.jar";
  auto left = interruptedSodium(data, 10);
  // The name must be the item's dst plus ".part", as that is where the replay looks for bytes it
  // already has.
  testsupport::WriteAll(left.item.dst + ".part", left.partial);
  ASSERT_TRUE(resume::Add(left.item).ok());

  start();
  server->ResumePending();
  auto done = waitTask("t1");  // the replay's task: it fails when none starts
  ASSERT_EQ(done["error"], "") << done.dump();
  EXPECT_EQ(testsupport::ReadAll(instFile("fab", "mods/" + file)), fileBytes(file));
  // The mirror was asked for the missing bytes only.
  auto asks = fake.seen("/mirror/data/AANobbMI/versions/b4hTi3mo/" + file);
  ASSERT_EQ(asks.size(), 1u);
  // Ten bytes are there, at offsets 0 to 9, so the range starts at 10 and stays open to the end of
  // the file. The comparison of the whole file above shows that both parts were joined correctly.
  EXPECT_EQ(asks[0].range, "bytes=10-");
  EXPECT_TRUE(resume::List().empty());
  EXPECT_EQ(cacheLeftovers(data), std::vector<std::string>{});
}

// One replay is enough to end the item here: a checksum mismatch on the last address drops it at
// once, without using up the replays that other failures are granted.
TEST_F(Install, AReplayWhoseChecksumNeverMatchesEndsAtItsFirstRun) {
  makeInstance("fab", "1.20.1", "fabric");
  // Both file hosts serve bytes whose checksum never matches.
  fake.corrupt(Mirror, true);
  fake.corrupt(Official, true);
  auto left = interruptedSodium(data, 10);
  testsupport::WriteAll(left.item.dst + ".part", left.partial);
  ASSERT_TRUE(resume::Add(left.item).ok());

  start();
  server->ResumePending();
  auto t = waitTask("t1");
  // If no task had appeared, waitTask would give null, and reading the error as a string below
  // would throw.
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["error"].get<std::string>().rfind("下载失败（文件校验不通过，不再自动续传）: ", 0), 0u) << t.dump();
  EXPECT_EQ(findItem(resume::List(), left.item.id), nullptr);
  EXPECT_EQ(cacheLeftovers(data), std::vector<std::string>{});
  // The client is closed before its server, as in TearDown; start() makes both anew.
  client.reset();
  server->Stop();

  // The next start has nothing to download again.
  fake.forget();
  start();
  server->ResumePending();
  EXPECT_EQ(server->findTask("t1"), nullptr);
  // The two prefixes cover file downloads from either host, whatever the project or version.
  EXPECT_TRUE(fake.under("/cdn/").empty());
  EXPECT_TRUE(fake.under("/mirror/data/").empty());
}

TEST_F(Install, AReplayThatKeepsFailingIsGivenUpAfterItsLimit) {
  makeInstance("fab", "1.20.1", "fabric");
  // Both file hosts have lost the file.
  fake.filesDown(Mirror, true);
  fake.filesDown(Official, true);
  auto left = interruptedSodium(data, 10);
  testsupport::WriteAll(left.item.dst + ".part", left.partial);
  ASSERT_TRUE(resume::Add(left.item).ok());

  // Each pass is a whole launcher run on the same data folder. The count is saved with the item,
  // so it reads 1 after the first run and kMaxReplays after the last, when the item is still
  // listed.
  for (int run = 1; run <= resume::kMaxReplays; run++) {
    SCOPED_TRACE(run);
    start();
    server->ResumePending();
    auto t = waitTask("t1");
    ASSERT_TRUE(t.is_object());
    EXPECT_EQ(t["error"].get<std::string>().rfind("下载失败（已保留断点）: ", 0), 0u) << t.dump();
    auto items = resume::List();
    ASSERT_NE(findItem(items, left.item.id), nullptr);
    EXPECT_EQ(findItem(items, left.item.id)->replays, run);
    client.reset();
    server->Stop();
  }

  // The next start gives it up, says so, and leaves nothing of it in cache/.
  testsupport::WriteAll(left.item.dst + ".part", left.partial);
  start();
  server->ResumePending();
  // Read without waiting, so the item must be gone by the time ResumePending returns.
  EXPECT_TRUE(resume::List().empty());
  EXPECT_EQ(server->findTask("t1"), nullptr);
  bool said = false;
  // The expected text spells out the number 3, so it has to change together with kMaxReplays. The
  // lines of all runs are searched, which shows that the message was logged but not in which run.
  for (const auto& l : logLines())
    if (l.find("「" + left.item.label + "」已连续 3 次续传失败") != std::string::npos) said = true;
  EXPECT_TRUE(said) << ::testing::PrintToString(logLines());
  EXPECT_EQ(cacheLeftovers(data), std::vector<std::string>{});
}

TEST_F(Install, TheCacheKeepsOnlyWhatPendingWorkOwns) {
  makeInstance("fab", "1.20.1", "fabric");
  // With both hosts down the replay cannot finish, so it cannot use up the partial file before the
  // checks below.
  fake.filesDown(Mirror, true);
  fake.filesDown(Official, true);
  fs::path cache = fs::path(data) / "cache";
  auto left = interruptedSodium(data, 10);
  ASSERT_TRUE(resume::Add(left.item).ok());
  // Leftovers of earlier runs: a partial download and a temporary folder
  // that no pending job owns, the job's own partial file, and a cache file
  // that is no temporary download at all.
  auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"dl-1.jar.part", "orphan"}, {"dl-2/mod.jar", "orphan"}, {"dl-31337.jar.part", left.partial},
           {"manifest.json", "{}"}}) {
    testsupport::WriteAll(cache / name, bytes);
    // The first path component is the entry directly in cache/: for dl-2/mod.jar that is the
    // folder dl-2. The time is set after the write, because creating a file in a folder renews the
    // folder's own time.
    fs::last_write_time(cache / fs::path(name).begin()->string(), earlier);
  }
  start();
  server->ResumePending();
  // The pending item's dst ends in dl-31337.jar, so its ".part" file is owned and stays. dl-1 and
  // dl-2 belong to no item and are gone, and manifest.json is left alone because it lacks the
  // prefix.
  EXPECT_EQ(cacheLeftovers(data), std::vector<std::string>{"dl-31337.jar.part"});
  EXPECT_TRUE(fs::exists(cache / "manifest.json"));
  // Its replay fails: the partial file stays for the next start, with its item.
  waitTask("t1");
  EXPECT_EQ(cacheLeftovers(data), std::vector<std::string>{"dl-31337.jar.part"});
  EXPECT_NE(findItem(resume::List(), left.item.id), nullptr);
}

}  // namespace
}  // namespace restest
