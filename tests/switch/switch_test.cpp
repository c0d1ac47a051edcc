// The loader switch through the instance route, against a mock of the loader
// services on 127.0.0.1: the description, jar and record rewritten, mods
// disabled or moved to the trash, the temporary folder always gone, the
// refusals, and edits or a deletion made while the installer runs.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "api/api.h"
#include "cfg/cfg.h"
#include "inst/inst.h"
#include "loaderinst/fake_installer.h"
#include "loaderinst/mock.h"
#include "netx/netx.h"
#include "support/apiserver.h"
#include "support/digest.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ReadAll;
using testsupport::WriteAll;

const fs::path kData = fs::path(VELMORA_TEST_DATA) / "switch";
// The two Fabric requests of a switch on game 1.20.1: the list of loader versions, and the profile
// of loader 0.15.0. Tests pass the second to hold() to stop a switch halfway.
constexpr const char* kFabricList = "/fabric/v2/versions/loader/1.20.1";
constexpr const char* kFabricProfile = "/fabric/v2/versions/loader/1.20.1/0.15.0/profile/json";

using testsupport::Sha1;

// Exact paths with fixed bodies; a gated path holds its answer until open().
class Upstream {
 public:
  Upstream() = default;
  // A handler may still be waiting at the gate, so it is released before the members it uses are
  // destroyed.
  ~Upstream() { open(); }
  void serve(const std::string& path, std::string body) {
    std::lock_guard lk(mu_);
    // Assignment replaces an earlier body, so a test can change an answer that SetUp() served.
    files_[path] = std::move(body);
  }
  void hold(const std::string& path) {
    std::lock_guard lk(mu_);
    gate_ = path;
    // Cleared so that waitHeld() cannot be satisfied by a request from an earlier gate;
    // WhileTheInstallerRuns closes the gate twice.
    waiting_ = false;
  }
  // Waits until a request reached the gate.
  bool waitHeld() {
    std::unique_lock lk(mu_);
    // The result is the predicate's value: false means that no request reached the gate within 10
    // seconds.
    return cv_.wait_for(lk, std::chrono::seconds(10), [this] { return waiting_; });
  }
  void open() {
    std::lock_guard lk(mu_);
    // An empty gate_ is what the held handler waits for, and it matches no request path, so later
    // requests pass straight through.
    gate_.clear();
    cv_.notify_all();
  }
  nlohmann::json endpoints() const { return loaderinst::LoaderHosts(srv_.base()); }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lk(mu_);
    if (req.path == gate_) {
      waiting_ = true;
      // One condition variable serves both sides: waitHeld() wakes on waiting_, a held handler on
      // an empty gate_. That is why both use notify_all().
      cv_.notify_all();
      // The wait gives up mu_, so serve() and open() can still take the lock while a request is
      // held.
      cv_.wait(lk, [this] { return gate_.empty(); });
    }
    // Looked up after the gate has opened, so a body served in the meantime is the one sent.
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      // A path that no test served gets a 404, which is how the Quilt service appears to be down.
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/json");
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::string gate_;
  bool waiting_ = false;
  std::map<std::string, std::string> files_;
  // Declared last: the mutex, gate and files exist before the handler can run, and they are
  // destroyed after the server.
  testsupport::LocalServer srv_{[this](const httplib::Request& req, httplib::Response& res) { answer(req, res); }};
};

class Switch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders and the redirect are set before the server is built, so the code under test
    // starts out with the temporary paths and the mock's addresses.
    mc_ = tmp_.path() / ".minecraft";
    data_ = tmp_.path() / "data";
    cfg::OverridePaths(mc_.string(), data_.string());
    ASSERT_TRUE(cfg::EnsureDirs().ok());
    redirect_.emplace(tmp_.path(), up_.endpoints(), testsupport::QuickTuning(std::chrono::milliseconds(1)));

    // The vanilla parent is present, so only the loader service is asked.
    WriteAll(mc_ / "versions/1.20.1/1.20.1.json", ReadAll(kData / "1.20.1.json"));
    // The jars are short texts that a test can tell apart. After a switch an instance's jar reads
    // "vanilla client"; "old jar" shows that it was not replaced.
    WriteAll(mc_ / "versions/1.20.1/1.20.1.jar", "vanilla client");
    // The order matters: a switch without a loaderVersion takes the first entry, 0.15.0.
    up_.serve(kFabricList, R"([{"loader":{"version":"0.15.0"}},{"loader":{"version":"0.14.9"}}])");
    up_.serve(kFabricProfile, ReadAll(kData / "fabric-loader-0.15.0-1.20.1.json"));

    server_ = api::New(cfg::Default(), api::DirWeb((tmp_.path() / "ui").string()));
    testsupport::KeepLogs(*server_, logMu_, logs_);
    client_ = testsupport::StartOnLoopback(*server_, 20);
    ASSERT_TRUE(client_);
  }
  void TearDown() override {
    // This also runs when an ASSERT in SetUp() failed, so server_ may be empty. The gate opens
    // first, so that no task is left hanging on a held request while the server stops, and the
    // redirect lasts until after the stop.
    up_.open();
    client_.reset();
    if (server_) server_->Stop();
    redirect_.reset();
  }

  // An instance with a description of its loader, an old jar, natives,
  // mods, a world and options.
  void makeInstance(const std::string& id, const std::string& loaderName, const std::string& loaderVersion,
                    const std::string& edition = "") {
    inst::Meta m;
    m.id = id;
    m.name = id;
    m.gameVersion = "1.20.1";
    m.loader = loaderName;
    m.loaderVersion = loaderVersion;
    m.edition = edition;
    m.javaMode = "auto";
    m.created = cfg::Time::Now();
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(inst::Save(m).ok());
    fs::path d = dir(id);
    // "old.Main" comes from no loader, so finding it later proves that the description was not
    // rewritten.
    WriteAll(d / (id + ".json"), json{{"id", id}, {"mainClass", "old.Main"}, {"libraries", json::array()}}.dump());
    WriteAll(d / (id + ".jar"), "old jar");
    WriteAll(d / "natives/liblwjgl.so", "native");
    // Each mod has a body of its own, so a test can follow a file by its content after it was
    // renamed or moved to the trash.
    WriteAll(d / "mods/sodium.jar", "mod a");
    WriteAll(d / "mods/iris.jar", "mod b");
    WriteAll(d / "saves/World/level.dat", "world");
    WriteAll(d / "options.txt", "lang:zh_cn\n");
  }
  fs::path dir(const std::string& id) const { return mc_ / "versions" / id; }

  json post(const std::string& path, const std::string& body) {
    auto r = client_->Post(path, body, "application/json");
    EXPECT_TRUE(r) << "no answer";
    // With the last argument false, a body that is not JSON gives a discarded value instead of an
    // exception.
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  json switchTo(const std::string& id, const json& body) {
    return post("/api/instances/" + id + "/switch-loader", body.dump());
  }
  json waitTask(const std::string& task) {
    // 1000 polls with 10 ms between them give a task about ten seconds, plus the time the requests
    // take.
    for (int i = 0; i < 1000; i++) {
      auto r = client_->Get("/api/tasks/" + task);
      if (r) {
        json j = json::parse(r->body, nullptr, false);
        if (j.value("finished", false)) return j;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "task " << task << " did not finish";
    return json();
  }
  // Starts a switch and waits for its task.
  json runSwitch(const std::string& id, const json& body) {
    json started = switchTo(id, body);
    // An ASSERT needs a function returning void, so a refused start is recorded with EXPECT and
    // the started answer is printed for the diagnosis.
    EXPECT_EQ(started.value("ok", false), true) << started.dump();
    return waitTask(started.value("task", ""));
  }
  bool switchFolderLeft() const {
    // The temporary folder of a switch is recognised by "-switch-" in its name, so the id of a
    // test instance must not contain that text.
    for (const auto& e : fs::directory_iterator(mc_ / "versions"))
      if (e.path().filename().string().find("-switch-") != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> logLines() {
    // The server's threads may be adding lines, so the list is copied under the mutex that
    // KeepLogs() was given.
    std::lock_guard lk(logMu_);
    return logs_;
  }

  // Members are destroyed in reverse order: sandbox_ is built before the others and gives the
  // environment back last, and up_ outlives the redirect that points at it.
  testsupport::Sandbox sandbox_;
  testsupport::TempDir tmp_;
  Upstream up_;
  std::optional<testsupport::Redirect> redirect_;
  fs::path mc_, data_;
  std::unique_ptr<api::Server> server_;
  std::unique_ptr<httplib::Client> client_;
  std::mutex logMu_;
  std::vector<std::string> logs_;
};

TEST_F(Switch, FabricToVanillaDisablesModsAndKeepsTheRest) {
  makeInstance("Fab", "fabric", "0.15.0");
  json t = runSwitch("Fab", {{"loader", "vanilla"}, {"mods", "disable"}});
  ASSERT_EQ(t.value("error", ""), "") << t.dump();
  EXPECT_EQ(t["result"]["loader"], "vanilla");
  // Vanilla has no loader version, so the old "0.15.0" must be cleared in the result and in the
  // record.
  EXPECT_EQ(t["result"]["loaderVersion"], "");

  auto rec = inst::Get("Fab");
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->loader, "vanilla");
  EXPECT_EQ(rec->loaderVersion, "");
  json desc = json::parse(ReadAll(dir("Fab") / "Fab.json"));
  EXPECT_EQ(desc["id"], "Fab");
  EXPECT_EQ(desc["mainClass"], "net.minecraft.client.main.Main");
  EXPECT_FALSE(desc.contains("inheritsFrom"));
  EXPECT_EQ(ReadAll(dir("Fab") / "Fab.jar"), "vanilla client");
  // The natives were unpacked for the old description and must not be mixed with the new one.
  EXPECT_FALSE(fs::exists(dir("Fab") / "natives"));
  // A leftover .part file would mean that the new description never took its final name.
  EXPECT_FALSE(fs::exists(dir("Fab") / "Fab.json.part"));
  EXPECT_TRUE(fs::exists(dir("Fab") / "mods/sodium.jar.disabled"));
  EXPECT_TRUE(fs::exists(dir("Fab") / "mods/iris.jar.disabled"));
  EXPECT_FALSE(fs::exists(dir("Fab") / "mods/sodium.jar"));
  // Worlds and options belong to the player, so a switch must leave their content as it was.
  EXPECT_EQ(ReadAll(dir("Fab") / "saves/World/level.dat"), "world");
  EXPECT_EQ(ReadAll(dir("Fab") / "options.txt"), "lang:zh_cn\n");
  EXPECT_FALSE(switchFolderLeft());
  auto lines = logLines();
  // The blank before the comma is where the version would stand; it is empty for vanilla. The
  // count 2 is sodium.jar and iris.jar.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "实例 Fab 已切换加载器为 vanilla ，处理模组 2 个"), lines.end());
}

// "禁用模组" keeps every file: an older disabled copy of a mod goes to the
// trash instead of being overwritten by the newly disabled one.
TEST_F(Switch, DisablingKeepsAnOlderDisabledCopyInTheTrash) {
  makeInstance("Fab", "fabric", "0.15.0");
  WriteAll(dir("Fab") / "mods/sodium.jar.disabled", "OLD");
  json t = runSwitch("Fab", {{"loader", "vanilla"}, {"mods", "disable"}});
  ASSERT_EQ(t.value("error", ""), "") << t.dump();
  // The name now belongs to the newly disabled file: "mod a" is the body makeInstance() gave
  // sodium.jar.
  EXPECT_EQ(ReadAll(dir("Fab") / "mods/sodium.jar.disabled"), "mod a");
  std::vector<std::string> trashed;
  for (const auto& e : fs::directory_iterator(data_ / "backup/trash/Fab")) trashed.push_back(ReadAll(e.path()));
  // Comparing the whole list also shows that neither sodium.jar nor iris.jar was sent to the trash
  // along with the old copy.
  EXPECT_EQ(trashed, std::vector<std::string>{"OLD"});
}

TEST_F(Switch, VanillaToNewestFabricClearsModsIntoTheTrash) {
  makeInstance("Van", "vanilla", "");
  json t = runSwitch("Van", {{"loader", "fabric"}, {"loaderVersion", ""}, {"mods", "clear"}});
  ASSERT_EQ(t.value("error", ""), "") << t.dump();
  EXPECT_EQ(t["result"]["loaderVersion"], "0.15.0") << "the first entry of the list is the newest";

  auto rec = inst::Get("Van");
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->loader, "fabric");
  EXPECT_EQ(rec->loaderVersion, "0.15.0");
  json desc = json::parse(ReadAll(dir("Van") / "Van.json"));
  EXPECT_EQ(desc["id"], "Van");
  EXPECT_EQ(desc["mainClass"], "net.fabricmc.loader.impl.launch.knot.KnotClient");
  // The parent's content has to be merged in, so that the instance does not lean on the
  // versions/1.20.1 folder.
  EXPECT_FALSE(desc.contains("inheritsFrom"));
  EXPECT_EQ(ReadAll(dir("Van") / "Van.jar"), "vanilla client");

  // The mods folder itself must survive the clearing; is_empty() throws when the path does not
  // exist.
  EXPECT_TRUE(fs::is_empty(dir("Van") / "mods"));
  int trashed = 0;
  for (const auto& e : fs::directory_iterator(data_ / "backup/trash")) {
    // rfind() with position 0 tests for a prefix. The rest of the folder's name is not fixed, so
    // the test searches for it instead of naming it.
    if (e.path().filename().string().rfind("Van-mods-", 0) != 0) continue;
    trashed++;
    EXPECT_EQ(ReadAll(e.path() / "sodium.jar"), "mod a");
    EXPECT_EQ(ReadAll(e.path() / "iris.jar"), "mod b");
  }
  // Exactly one folder: both mods were moved together, not into a folder each.
  EXPECT_EQ(trashed, 1);
  EXPECT_FALSE(switchFolderLeft());
}

// Fabric to Fabric with "disable": Fabric API stays enabled (every Fabric
// mod stands on it and it fits the new loader version); the other mods are
// disabled, and a Fabric API the player had disabled stays so.
TEST_F(Switch, FabricToFabricKeepsFabricAPIEnabled) {
  // Starts on 0.14.9, so the switch changes the loader's version but not its kind.
  makeInstance("Fab", "fabric", "0.14.9");
  WriteAll(dir("Fab") / "mods/fabric-api-0.92.2+1.20.1.jar", "fabric api");
  WriteAll(dir("Fab") / "mods/fabric-api-0.90.0+1.20.1.jar.disabled", "old fabric api");
  json t = runSwitch("Fab", {{"loader", "fabric"}, {"loaderVersion", "0.15.0"}, {"mods", "disable"}});
  ASSERT_EQ(t.value("error", ""), "") << t.dump();
  EXPECT_EQ(ReadAll(dir("Fab") / "mods/fabric-api-0.92.2+1.20.1.jar"), "fabric api");
  EXPECT_FALSE(fs::exists(dir("Fab") / "mods/fabric-api-0.92.2+1.20.1.jar.disabled"));
  EXPECT_TRUE(fs::exists(dir("Fab") / "mods/fabric-api-0.90.0+1.20.1.jar.disabled"));
  EXPECT_FALSE(fs::exists(dir("Fab") / "mods/fabric-api-0.90.0+1.20.1.jar"));
  EXPECT_TRUE(fs::exists(dir("Fab") / "mods/sodium.jar.disabled"));
  EXPECT_TRUE(fs::exists(dir("Fab") / "mods/iris.jar.disabled"));
  auto lines = logLines();
  // Four mod files but a count of 2: the enabled Fabric API is kept and the other copy was
  // disabled already, which leaves sodium.jar and iris.jar.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "实例 Fab 已切换加载器为 fabric 0.15.0，处理模组 2 个"), lines.end());

  // Away from Fabric, Fabric API is disabled with the rest.
  json v = runSwitch("Fab", {{"loader", "vanilla"}, {"mods", "disable"}});
  ASSERT_EQ(v.value("error", ""), "") << v.dump();
  // sodium.jar and iris.jar were disabled by the first switch, so this one has just the Fabric API
  // 0.92.2 left to rename.
  EXPECT_TRUE(fs::exists(dir("Fab") / "mods/fabric-api-0.92.2+1.20.1.jar.disabled"));
}

// The vanilla folder a switch had to fetch the description into goes again:
// left behind it would hold only that description and be listed as a
// version without its jar. A full vanilla version present before stays.
TEST_F(Switch, NoDescriptionOnlyVanillaFolderIsLeftBehind) {
  makeInstance("Fab", "fabric", "0.15.0");
  // In this first half versions/1.20.1 is complete, with description and jar from SetUp(), so the
  // clean-up must not touch it.
  json kept = runSwitch("Fab", {{"loader", "vanilla"}, {"mods", "disable"}});
  ASSERT_EQ(kept.value("error", ""), "") << kept.dump();
  EXPECT_EQ(ReadAll(mc_ / "versions/1.20.1/1.20.1.jar"), "vanilla client") << "the player's own install";

  // Without this folder the switch has to fetch the parent description itself, from the path
  // served next.
  fs::remove_all(mc_ / "versions/1.20.1");
  up_.serve("/bmcl/version/1.20.1/json", ReadAll(kData / "1.20.1.json"));
  json t = runSwitch("Fab", {{"loader", "fabric"}, {"loaderVersion", "0.15.0"}, {"mods", "disable"}});
  ASSERT_EQ(t.value("error", ""), "") << t.dump();
  EXPECT_EQ(inst::Get("Fab")->loader, "fabric");
  EXPECT_FALSE(fs::exists(mc_ / "versions/1.20.1")) << "a folder with only its description stayed";
  EXPECT_FALSE(switchFolderLeft());

  // Also when the switch fails after the description was fetched.
  up_.serve(kFabricProfile, "not a profile");
  // The previous switch removed the vanilla folder, so this one fetches the description again and
  // then fails on a profile that is not JSON. The clean-up must therefore run on the error path
  // too.
  json failed = runSwitch("Fab", {{"loader", "fabric"}, {"loaderVersion", "0.15.0"}, {"mods", "disable"}});
  EXPECT_NE(failed.value("error", ""), "");
  EXPECT_FALSE(fs::exists(mc_ / "versions/1.20.1"));
}

TEST_F(Switch, SameLoaderAndVersionIsNotRefused) {
  makeInstance("Fab", "fabric", "0.15.0");
  json t = runSwitch("Fab", {{"loader", "fabric"}, {"loaderVersion", "0.15.0"}, {"mods", "disable"}});
  ASSERT_EQ(t.value("error", ""), "") << t.dump();
  // The record already named this loader and version, so the new main class in place of "old.Main"
  // proves that the description was rebuilt and the switch was not skipped as a no-op.
  EXPECT_EQ(json::parse(ReadAll(dir("Fab") / "Fab.json"))["mainClass"],
            "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_TRUE(fs::exists(dir("Fab") / "mods/sodium.jar.disabled"));
}

// The installer's own folder is renamed to the temporary one, so neither it
// nor the temporary folder stays behind.
TEST_F(Switch, ForgeRunsItsInstallerWithTheRecordsJava) {
  makeInstance("Fg", "vanilla", "");
  auto m = *inst::Get("Fg");
  // Names the Java outright, so that the switch does not depend on finding one. Forge needs it
  // because its installer is a program that has to be run.
  m.javaMode = "custom";
  m.javaPath = "/usr/bin/java";
  ASSERT_TRUE(inst::Save(m).ok());
  // The fake installer is a jar as well, so a machine without this Java skips the test instead of
  // failing it.
  if (!fs::exists(m.javaPath)) GTEST_SKIP() << "no Java at " << m.javaPath;
  loaderinst::InstallerSpec spec;
  // The same release is spelled in two ways: the installed version is "1.20.1-forge-47.2.0", while
  // the library name and the download path say "1.20.1-47.2.0".
  spec.version = "1.20.1-forge-47.2.0";
  spec.versionJSON = loaderinst::ForgeStyleJSON(spec.version, "1.20.1", "net.minecraftforge:forge:1.20.1-47.2.0:client");
  std::string jar = loaderinst::InstallerJar(spec);
  const std::string path = "/forge/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar";
  up_.serve(path, jar);
  // The checksum is taken from the very bytes served above, so the two must be replaced together.
  up_.serve(path + ".sha1", Sha1(jar));

  json t = runSwitch("Fg", {{"loader", "forge"}, {"loaderVersion", "47.2.0"}, {"mods", "clear"}});
  ASSERT_EQ(t.value("error", ""), "") << t.dump();
  auto rec = inst::Get("Fg");
  EXPECT_EQ(rec->loader, "forge");
  EXPECT_EQ(rec->loaderVersion, "47.2.0");
  // The switch rewrites the loader fields of the record; the player's choice of Java has to
  // survive that.
  EXPECT_EQ(rec->javaPath, "/usr/bin/java");
  json desc = json::parse(ReadAll(dir("Fg") / "Fg.json"));
  EXPECT_EQ(desc["id"], "Fg");
  EXPECT_EQ(desc["mainClass"], "cpw.mods.bootstraplauncher.BootstrapLauncher");
  EXPECT_FALSE(desc.contains("inheritsFrom"));
  EXPECT_EQ(ReadAll(dir("Fg") / "Fg.jar"), "vanilla client");
  EXPECT_FALSE(fs::exists(dir("1.20.1-forge-47.2.0")));
  EXPECT_FALSE(switchFolderLeft());
}

// An installer that hangs holds the switch only until the player cancels it
// from the dialog: the task offers the cancel while the installer runs, the
// installer goes at once, and the instance is left as it was.
TEST_F(Switch, AHangingInstallerIsCancelledFromTheTask) {
  makeInstance("Fg", "vanilla", "");
  auto m = *inst::Get("Fg");
  m.javaMode = "custom";
  m.javaPath = "/usr/bin/java";
  ASSERT_TRUE(inst::Save(m).ok());
  if (!fs::exists(m.javaPath)) GTEST_SKIP() << "no Java at " << m.javaPath;
  loaderinst::InstallerSpec spec;
  spec.version = "1.20.1-forge-47.2.0";
  spec.versionJSON = loaderinst::ForgeStyleJSON(spec.version, "1.20.1", "net.minecraftforge:forge:1.20.1-47.2.0:client");
  // Ten minutes, far longer than waitTask() polls, so the test can pass only when the cancel
  // really ends the installer.
  spec.hangMs = 600000;
  std::string jar = loaderinst::InstallerJar(spec);
  const std::string path = "/forge/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar";
  up_.serve(path, jar);
  up_.serve(path + ".sha1", Sha1(jar));

  json started = switchTo("Fg", {{"loader", "forge"}, {"loaderVersion", "47.2.0"}, {"mods", "clear"}});
  ASSERT_EQ(started.value("ok", false), true) << started.dump();
  const std::string id = started["task"];
  json status = json::object();
  // Polls for up to about 20 seconds. The cancel is offered once the installer runs, after the
  // download, and one sent too early would be refused as in ACancelOutsideAnInstallerIsRefused.
  for (int i = 0; i < 2000 && !status.value("cancellable", false); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = json::parse(client_->Get("/api/tasks/" + id)->body);
  }
  ASSERT_EQ(status["cancellable"], true) << status.dump();
  EXPECT_EQ(status["finished"], false);
  auto get = client_->Get("/api/tasks/" + id + "/cancel");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 400) << "a read never cancels";

  // Taken before the cancel is posted, so the five seconds below cover both the request and the
  // end of the task.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(post("/api/tasks/" + id + "/cancel", "{}"), json({{"ok", true}, {"cancelled", true}}));
  json done = waitTask(id);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(done["error"], "已取消");
  EXPECT_EQ(done["cancellable"], false);
  EXPECT_EQ(inst::Get("Fg")->loader, "vanilla");
  // The installer was stopped before its result reached the instance, so the record and the jar
  // are still the old ones.
  EXPECT_EQ(ReadAll(dir("Fg") / "Fg.jar"), "old jar");
  EXPECT_FALSE(switchFolderLeft());
  // A cancel that comes too late is not an error: a finished task and an unknown id both answer
  // ok, with a field that says why nothing was cancelled.
  EXPECT_EQ(post("/api/tasks/" + id + "/cancel", "{}"), json({{"ok", true}, {"finished", true}}));
  EXPECT_EQ(post("/api/tasks/t999/cancel", "{}"), json({{"ok", true}, {"missing", true}}));

  // No other installer is kept waiting: the next switch runs at once.
  loaderinst::InstallerSpec quick = spec;
  // The copy keeps the version and its JSON and drops just the delay. The jar is built anew, so
  // its checksum has to be served again too.
  quick.hangMs = 0;
  std::string jar2 = loaderinst::InstallerJar(quick);
  up_.serve(path, jar2);
  up_.serve(path + ".sha1", Sha1(jar2));
  json t = runSwitch("Fg", {{"loader", "forge"}, {"loaderVersion", "47.2.0"}, {"mods", "clear"}});
  EXPECT_EQ(t.value("error", ""), "") << t.dump();
  EXPECT_EQ(inst::Get("Fg")->loader, "forge");
}

// A task in a step that cannot stop (here a Fabric switch held at its
// profile request) refuses the cancel instead of claiming it.
TEST_F(Switch, ACancelOutsideAnInstallerIsRefused) {
  makeInstance("Fab", "vanilla", "");
  // The gate is closed before the switch starts, so the profile request cannot slip past it.
  up_.hold(kFabricProfile);
  json started = switchTo("Fab", {{"loader", "fabric"}, {"loaderVersion", "0.15.0"}, {"mods", "clear"}});
  // From here on the task is known to sit in the profile step, which makes the refusal below
  // independent of timing.
  ASSERT_TRUE(up_.waitHeld());
  json r = post("/api/tasks/" + started["task"].get<std::string>() + "/cancel", "{}");
  EXPECT_EQ(r["error"], "这个任务现在不能取消");
  up_.open();
  json t = waitTask(started["task"]);
  // The refused cancel must leave no trace: once released, the switch runs to its end without an
  // error.
  EXPECT_EQ(t["error"], "");
}

TEST_F(Switch, RefusalsStartNoTask) {
  makeInstance("Fab", "fabric", "0.15.0");
  // The record carries the edition "bedrock", so even a valid body has to be refused for it.
  makeInstance("BE", "bedrock", "", "bedrock");
  struct Case {
    const char* name;
    std::string id;
    std::string body;
    std::string err;  // the whole message, or its start when prefix
    bool prefix = false;
  } cases[] = {
      {"bedrock record, valid body", "BE", R"({"loader":"fabric","mods":"disable"})", "基岩版实例不能切换 Java 加载器"},
      {"body that does not decode", "Fab", "{loader", "", true},
      {"body of another type", "Fab", R"({"loader":5})", "", true},
      {"loader in another case", "Fab", R"({"loader":"Fabric","mods":"disable"})", "不支持的加载器: Fabric"},
      {"unknown loader", "Fab", R"({"loader":"liteloader","mods":"clear"})", "不支持的加载器: liteloader"},
      {"mods keep", "Fab", R"({"loader":"vanilla","mods":"keep"})", "请选择模组处理方式"},
      {"mods missing", "Fab", R"({"loader":"vanilla"})", "请选择模组处理方式"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json r = post("/api/instances/" + c.id + "/switch-loader", c.body);
    // The default is true, so an answer without an "ok" field fails the check as well.
    EXPECT_EQ(r.value("ok", true), false) << r.dump();
    EXPECT_FALSE(r.contains("task"));
    std::string err = r.value("error", "");
    // For bodies that cannot be decoded, a message that is not empty is enough; the other rows
    // compare the whole text.
    if (c.prefix) EXPECT_FALSE(err.empty());
    else EXPECT_EQ(err, c.err);
  }
  // The route accepts POST; a GET is turned down with a message in the JSON body.
  auto get = client_->Get("/api/instances/Fab/switch-loader");
  ASSERT_TRUE(get);
  EXPECT_EQ(json::parse(get->body).value("error", ""), "不支持的方法");
  // Checked once after the loop: all rows but the first were aimed at this instance, so a change
  // made by one of them would show here.
  EXPECT_EQ(inst::Get("Fab")->loader, "fabric");
  EXPECT_EQ(ReadAll(dir("Fab") / "Fab.jar"), "old jar");
  EXPECT_TRUE(fs::exists(dir("Fab") / "mods/sodium.jar"));
}

TEST_F(Switch, FailuresBeforeTheCopyLeaveTheInstanceUnchanged) {
  makeInstance("Fab", "fabric", "0.15.0");
  // Replaces the list from SetUp(), so a Fabric switch without a loaderVersion finds no version to
  // choose.
  up_.serve(kFabricList, "[]");
  struct Case {
    const char* name;
    json body;
    std::string err;
  } cases[] = {
      {"no Java for forge", {{"loader", "forge"}, {"mods", "disable"}}, "安装 forge 需要 Java，请先到「设置 → Java」下载"},
      {"no Java for neoforge", {{"loader", "neoforge"}, {"mods", "clear"}},
       "安装 neoforge 需要 Java，请先到「设置 → Java」下载"},
      {"empty Fabric list", {{"loader", "fabric"}, {"mods", "disable"}}, "获取 Fabric 版本失败"},
      {"Quilt service down", {{"loader", "quilt"}, {"mods", "disable"}}, "获取 Quilt 版本失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlike the refusals, these requests are accepted and start a task, and the error arrives in
    // the task's final state. The rows share one instance, so each also starts from what the row
    // before left behind.
    json t = runSwitch("Fab", c.body);
    EXPECT_EQ(t.value("error", ""), c.err);
    EXPECT_FALSE(switchFolderLeft());
    EXPECT_EQ(inst::Get("Fab")->loader, "fabric");
    EXPECT_EQ(json::parse(ReadAll(dir("Fab") / "Fab.json"))["mainClass"], "old.Main");
    EXPECT_EQ(ReadAll(dir("Fab") / "Fab.jar"), "old jar");
    // A successful switch removes the natives, so finding them shows that the failure came before
    // the instance folder was touched.
    EXPECT_TRUE(fs::exists(dir("Fab") / "natives/liblwjgl.so"));
    EXPECT_TRUE(fs::exists(dir("Fab") / "mods/sodium.jar"));
  }
}

TEST_F(Switch, RecordWithoutGameVersionFails) {
  makeInstance("Old", "vanilla", "");
  auto m = *inst::Get("Old");
  // Saved with an empty game version, the record gives the switch nothing to match a loader
  // against; the request is still accepted and the task reports the error.
  m.gameVersion.clear();
  ASSERT_TRUE(inst::Save(m).ok());
  json t = runSwitch("Old", {{"loader", "fabric"}, {"mods", "disable"}});
  EXPECT_EQ(t.value("error", ""), "实例没有记录游戏版本");
}

// While the installer runs: a second switch and a deletion through the
// routes are refused, edits of the record are kept, and an instance deleted
// from outside stays deleted.
TEST_F(Switch, WhileTheInstallerRuns) {
  makeInstance("Edit", "vanilla", "");
  up_.hold(kFabricProfile);
  json started = switchTo("Edit", {{"loader", "fabric"}, {"loaderVersion", "0.15.0"}, {"mods", "disable"}});
  ASSERT_EQ(started.value("ok", false), true) << started.dump();
  ASSERT_TRUE(up_.waitHeld());
  // The first switch is still held at the gate, so its claim on the instance must turn this one
  // away before a task starts.
  json second = switchTo("Edit", {{"loader", "vanilla"}, {"mods", "disable"}});
  EXPECT_EQ(second.value("error", ""), "实例正在切换加载器，请等切换完成");
  // Changes the record while the switch is under way. A switch that saved the copy it had read at
  // its start would bring back the name "Edit" and lose the 4096.
  json upd = post("/api/instances/Edit/update", R"({"name":"Renamed","memoryMB":4096})");
  ASSERT_EQ(upd.value("ok", false), true) << upd.dump();
  up_.open();
  json t = waitTask(started.value("task", ""));
  ASSERT_EQ(t.value("error", ""), "") << t.dump();
  auto rec = inst::Get("Edit");
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->loader, "fabric");
  EXPECT_EQ(rec->name, "Renamed");
  EXPECT_EQ(rec->memoryMB, 4096);
  // The task's result must carry the edited name too, not the one known when the switch began.
  EXPECT_EQ(t["result"]["name"], "Renamed");

  // The claim is released with the task.
  makeInstance("Gone", "vanilla", "");
  // Closes the gate again after the earlier open(), so the switch of the second instance stops at
  // the same request.
  up_.hold(kFabricProfile);
  started = switchTo("Gone", {{"loader", "fabric"}, {"loaderVersion", "0.15.0"}, {"mods", "disable"}});
  ASSERT_EQ(started.value("ok", false), true) << started.dump();
  ASSERT_TRUE(up_.waitHeld());
  // The routes refuse to delete an instance under a switch ...
  json del = post("/api/instances/Gone/delete", "{}");
  EXPECT_EQ(del.value("error", ""), "实例正在切换加载器，请等切换完成后再删除") << del.dump();
  // A refused deletion must not have removed the record before it answered.
  EXPECT_TRUE(inst::Exists("Gone"));
  // ... but another copy of the launcher (-headless runs beside a guarded
  // one) can still remove the record, and the switch must not bring it back.
  ASSERT_TRUE(inst::Delete("Gone").ok());
  // The record is already gone when the profile arrives, so the switch finds out at a point where
  // it has work ready to copy.
  up_.open();
  t = waitTask(started.value("task", ""));
  EXPECT_EQ(t.value("error", ""), "实例已被删除，加载器切换已取消");
  EXPECT_FALSE(inst::Exists("Gone"));
  // Copying the result would have created the folder again, so its absence shows that the switch
  // stopped before that step.
  EXPECT_FALSE(fs::exists(dir("Gone")));
  EXPECT_FALSE(switchFolderLeft());
}

// A record that exists but cannot be read is not a deleted instance: the
// switch stops with an error and the folder with its worlds stays.
TEST_F(Switch, UnreadableRecordStopsTheSwitchAndRemovesNothing) {
  makeInstance("Bad", "vanilla", "");
  up_.hold(kFabricProfile);
  json started = switchTo("Bad", {{"loader", "fabric"}, {"loaderVersion", "0.15.0"}, {"mods", "disable"}});
  ASSERT_EQ(started.value("ok", false), true) << started.dump();
  ASSERT_TRUE(up_.waitHeld());
  // The JSON is cut off after "name", so the file exists but does not parse, unlike the deleted
  // record in the test before.
  WriteAll(data_ / "instances/Bad.json", R"({"id": "Bad", "name": )");
  up_.open();
  json t = waitTask(started.value("task", ""));
  // Searches for the fixed part of the message, so further detail around it does not break the
  // test.
  EXPECT_NE(t.value("error", "").find("读取实例记录失败，加载器切换已停止"), std::string::npos) << t.dump();
  // The world, the mod and the jar are compared by content: the switch must neither delete the
  // folder, as for a deleted instance, nor copy its result into it.
  EXPECT_EQ(ReadAll(dir("Bad") / "saves/World/level.dat"), "world");
  EXPECT_EQ(ReadAll(dir("Bad") / "mods/sodium.jar"), "mod a");
  EXPECT_EQ(ReadAll(dir("Bad") / "Bad.jar"), "old jar");
  EXPECT_FALSE(switchFolderLeft());
}

}  // namespace
