// The real executable, headless, against mock loader services, a mock Maven
// and a mock BMCLAPI: instances of every loader are created over the API
// (Forge and NeoForge through a javac-built installer run with the real
// Java), and one is launched with an offline account into a javac-built
// game that writes down the arguments it received.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <functional>
#include <thread>
#include <tuple>

#include "loaderinst/fake_installer.h"
#include "loaderinst/mock.h"
#include "resume/resume.h"
#include "support/wait.h"
#include "support/digest.h"
#include "support/javac.h"
#include "support/sandbox.h"
#include "util/proc.h"
#include "util/strings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::LauncherProcess;
using testsupport::ReadAll;
using testsupport::WriteAll;

using testsupport::Sha1;

std::string JavaPath() {
  std::error_code ec;
  auto p = fs::canonical("/usr/bin/java", ec);
  return ec ? "/usr/bin/java" : p.string();
}

const char* kGameMain = R"java(package net.minecraft.client.main;

import java.nio.file.*;
import java.util.*;

public class Main {
  public static void main(String[] args) throws Exception {
    List<String> out = new ArrayList<>();
    out.add("helper=" + velmora.testlib.Helper.hello());
    out.add("cwd=" + Paths.get("").toAbsolutePath());
    for (String a : args) out.add("arg=" + a);
    Files.write(Paths.get("game-args.tmp"), out);
    Files.move(Paths.get("game-args.tmp"), Paths.get("game-args.txt"), StandardCopyOption.ATOMIC_MOVE);
    System.out.println("game started");
    System.out.flush();
    Thread.sleep(60000);  // ends on its own should a failed test leave it behind
  }
}
)java";

const char* kHelper = R"(package velmora.testlib;

public class Helper {
  public static String hello() { return "helper-ok"; }
}
)";

struct GameJars {
  std::string client, helper;
};

// Built once for the whole binary.
const GameJars& Jars() {
  static GameJars* jars = [] {
    auto* dir = new testsupport::TempDir;  // kept for the life of the process
    if (!testsupport::CompileJava(dir->path(), {{"net/minecraft/client/main/Main.java", kGameMain},
                                                 {"velmora/testlib/Helper.java", kHelper}}))
      return new GameJars{};
    return new GameJars{testsupport::PackJar(dir->path(), "net"), testsupport::PackJar(dir->path(), "velmora")};
  }();
  return *jars;
}

std::string download(const std::string& url, const std::string& data, const std::string& path = "") {
  json d = {{"sha1", Sha1(data)}, {"size", data.size()}, {"url", url}};
  if (!path.empty()) d["path"] = path;
  return d.dump();
}

class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    const GameJars& j = Jars();
    ASSERT_FALSE(j.client.empty()) << "javac could not build the test game";
    serveGame("1.20.1");
    serveGame("1.21.4");
    serveLoaders();
    writeConfig();
  }
  void TearDown() override {
    client.reset();
    if (proc) proc->kill();
  }

  // A small vanilla version: the test game as client jar, one library, a
  // two-object asset index, all behind BMCLAPI the way the launch fetches them.
  void serveGame(const std::string& id) {
    const GameJars& j = Jars();
    std::string a = "sound " + id, b = "{\"b\":\"" + id + "\"}";
    std::string index = json{{"objects",
                              {{"minecraft/sounds/a.ogg", {{"hash", Sha1(a)}, {"size", a.size()}}},
                               {"minecraft/lang/b.json", {{"hash", Sha1(b)}, {"size", b.size()}}}}}}
                            .dump();
    for (const auto& data : {a, b}) up.serve("/bmcl/assets/" + Sha1(data).substr(0, 2) + "/" + Sha1(data), data);
    up.serve("/data/v1/objects/" + Sha1(j.client) + "/client.jar", j.client);
    up.serve("/bmcl/v1/packages/" + Sha1(index) + "/" + id + ".json", index);
    up.serve("/bmcl/maven/velmora/testlib/helper/1.0/helper-1.0.jar", j.helper);
    std::string desc = R"({"id":")" + id + R"(","type":"release","mainClass":"net.minecraft.client.main.Main",)";
    desc += R"("assets":")" + id + R"(","assetIndex":{"id":")" + id + R"(","sha1":")" + Sha1(index) +
            R"(","size":)" + std::to_string(index.size()) +
            R"(,"totalSize":100,"url":"https://piston-meta.mojang.com/v1/packages/)" + Sha1(index) + "/" + id +
            R"(.json"},)";
    desc += R"("downloads":{"client":)" +
            download("https://piston-data.mojang.com/v1/objects/" + Sha1(j.client) + "/client.jar", j.client) + "},";
    // A macOS-only entry of the same artifact first, as 1.16.5 lists LWJGL.
    desc += R"("libraries":[{"name":"velmora.testlib:helper:0.9","rules":[{"action":"allow","os":{"name":"osx"}}],)"
            R"("downloads":{"artifact":{"path":"velmora/testlib/helper/0.9/helper-0.9.jar","sha1":"",)"
            R"("size":1,"url":"https://libraries.minecraft.net/velmora/testlib/helper/0.9/helper-0.9.jar"}}},)";
    desc += R"({"name":"velmora.testlib:helper:1.0","downloads":{"artifact":)" +
            download("https://libraries.minecraft.net/velmora/testlib/helper/1.0/helper-1.0.jar", j.helper,
                     "velmora/testlib/helper/1.0/helper-1.0.jar") +
            "}}],";
    desc += R"("arguments":{"game":["--username","${auth_player_name}","--version","${version_name}",)"
            R"("--gameDir","${game_directory}","--uuid","${auth_uuid}","--accessToken","${auth_access_token}",)"
            R"("--userType","${user_type}",{"rules":[{"action":"allow","features":{"has_custom_resolution":true}}],)"
            R"("value":["--width","${resolution_width}","--height","${resolution_height}"]}],)"
            R"("jvm":["-Dminecraft.launcher.brand=${launcher_name}","-cp","${classpath}"]},)";
    // The Java each version's own description asks for.
    const int java = id == "1.16.5" ? 8 : id == "1.21.4" ? 21 : 17;
    desc += R"("javaVersion":{"component":"java-runtime-gamma","majorVersion":)" + std::to_string(java) + "},";
    desc += R"("releaseTime":"2023-06-12T13:25:51+00:00"})";
    up.serve("/bmcl/version/" + id + "/json", desc);
    served[id] = desc;
  }

  void serveLoaders() {
    up.serve("/fabric/v2/versions/loader/1.20.1",
             R"([{"loader":{"version":"0.16.9"}},{"loader":{"version":"0.16.8"}}])");
    up.serve("/fabric/v2/versions/loader/1.20.1/0.16.9/profile/json", profile("fabric-loader-0.16.9-1.20.1",
                                                                               "net.fabricmc:fabric-loader:0.16.9",
                                                                               "https://maven.fabricmc.net/"));
    up.serve("/quilt/v3/versions/loader/1.20.1", R"([{"loader":{"version":"0.27.1"}}])");
    up.serve("/quilt/v3/versions/loader/1.20.1/0.27.1/profile/json",
             profile("quilt-loader-0.27.1-1.20.1", "org.quiltmc:quilt-loader:0.27.1",
                     "https://maven.quiltmc.org/repository/release/"));
    up.serve("/forge/net/minecraftforge/forge/maven-metadata.xml",
             "<metadata><versioning><versions><version>1.20.1-47.1.0</version><version>1.20.1-47.2.0</version>"
             "<version>1.19.2-43.3.0</version></versions></versioning></metadata>");
    installer("/forge/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar",
              "1.20.1-forge-47.2.0", "net.minecraftforge:forge:1.20.1-47.2.0:client");
    up.serve("/neo/releases/net/neoforged/neoforge/maven-metadata.xml",
             "<metadata><versioning><versions><version>20.1.5</version><version>20.1.12</version>"
             "<version>21.1.1</version></versions></versioning></metadata>");
    installer("/neo/releases/net/neoforged/neoforge/20.1.12/neoforge-20.1.12-installer.jar", "neoforge-20.1.12",
              "net.neoforged:neoforge:20.1.12:client");
  }

  static std::string profile(const std::string& id, const std::string& lib, const std::string& repo) {
    return json{{"id", id},
                {"inheritsFrom", "1.20.1"},
                {"type", "release"},
                {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                {"arguments", {{"game", json::array()}, {"jvm", json::array({"-DFabricMcEmu=x"})}}},
                {"libraries", json::array({{{"name", lib}, {"url", repo}}})}}
        .dump(2);
  }

  void installer(const std::string& path, const std::string& folder, const std::string& lib, int lingerMs = 0) {
    loaderinst::InstallerSpec s;
    s.version = folder;
    s.versionJSON = loaderinst::ForgeStyleJSON(folder, "1.20.1", lib);
    s.lingerMs = lingerMs;
    std::string jar = loaderinst::InstallerJar(s);
    up.serve(path, jar);
    up.serve(path + ".sha1", Sha1(jar));
  }

  // The configuration the launcher starts with: one offline account, the
  // system's Java 17 as the only known runtime, BMCLAPI as the source.
  void writeConfig(bool withAccount = true) {
    json c = {{"language", "zh-CN"},
              {"network", {{"source", "bmclapi"}, {"downloadThread", 4}}},
              {"game", {{"memoryMB", 256}, {"minMemory", 64}, {"width", 854}, {"height", 480}, {"jvmArgs", ""}}},
              {"java",
               {{"runtimes", json::array({{{"major", 17},
                                           {"version", "17.0.15"},
                                           {"path", JavaPath()},
                                           {"home", fs::path(JavaPath()).parent_path().parent_path().string()},
                                           {"source", "system"}}})}}},
              {"accounts", json::array()},
              {"currentAccount", ""}};
    if (withAccount) {
      c["accounts"] = json::array({{{"id", "acc-1"},
                                    {"kind", "offline"},
                                    {"name", "Tester"},
                                    {"uuid", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
                                    {"accessToken", "offline-token-0123456789"}}});
      c["currentAccount"] = "missing-account";  // the first stored one is taken
    }
    WriteAll(tmp.path() / "app/VELMORA/config.json", c.dump());
  }

  void run() {
    fs::path endpoints = up.writeEndpoints(tmp.path());
    auto env = sandbox.env();
    for (const auto& [k, v] : extraEnv) env[k] = v;
    env["VELMORA_ENDPOINTS"] = endpoints.string();
    proc = std::make_unique<LauncherProcess>(tmp.path() / "app", std::vector<std::string>{"-headless"}, env);
    std::string base = proc->waitBase();
    ASSERT_FALSE(base.empty()) << proc->output();
    auto colon = base.rfind(':');
    port = std::stoi(base.substr(colon + 1));
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(30, 0);
    json sys = get("/api/system");
    mcDir = sys["paths"]["mc"].get<std::string>();
    dataDir = sys["paths"]["data"].get<std::string>();
  }

  json get(const std::string& path) {
    auto r = client->Get(path);
    EXPECT_TRUE(r) << path;
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  json post(const std::string& path, const json& body = json::object()) {
    auto r = client->Post(path, body.dump(), "application/json");
    EXPECT_TRUE(r) << path;
    return r ? json::parse(r->body, nullptr, false) : json();
  }

  struct Finished {
    json status;                      // the final /api/tasks/<id> reply
    std::vector<std::string> stages;  // distinct stages seen, in order
  };
  Finished waitTask(const std::string& id, int ms = 60000) {
    Finished f;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      json s = get("/api/tasks/" + id);
      std::string stage = s.value("stage", "");
      if (f.stages.empty() || f.stages.back() != stage) f.stages.push_back(stage);
      if (s.value("finished", false)) {
        f.status = s;
        return f;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "task " << id << " did not finish";
    return f;
  }

  // Creates over the API and waits for the task.
  Finished create(const json& req) {
    json r = post("/api/instances", req);
    EXPECT_EQ(r["ok"], true) << r.dump();
    if (!r.contains("task")) return {};
    return waitTask(r["task"].get<std::string>());
  }

  fs::path versionJSON(const std::string& id) const { return fs::path(mcDir) / "versions" / id / (id + ".json"); }

  static bool waitUntil(const std::function<bool()>& f, int ms) {
    return testsupport::WaitUntil(f, std::chrono::milliseconds(ms));
  }

  std::string launcherLog() const { return ReadAll(proc->logPath()); }

  // Whether every stage seen lies, in order, on the expected road.
  // seen ends with last, has first (when the polling caught it) before
  // everything else, and only stages of middle in between, in any order.
  static bool framed(const std::vector<std::string>& seen, const std::string& first,
                     const std::vector<std::string>& middle, const std::string& last) {
    std::vector<std::string> s;
    for (const auto& x : seen)
      if (!x.empty()) s.push_back(x);
    if (s.empty() || s.back() != last) return false;
    size_t from = s.front() == first ? 1 : 0;
    for (size_t i = from; i + 1 < s.size(); ++i)
      if (std::find(middle.begin(), middle.end(), s[i]) == middle.end()) return false;
    return true;
  }

  static bool onRoad(const std::vector<std::string>& seen, const std::vector<std::string>& road) {
    size_t at = 0;
    for (const auto& s : seen) {
      while (at < road.size() && road[at] != s) at++;
      if (at == road.size()) return false;
    }
    return true;
  }

  // Waits for the game that an instance started to write down its arguments.
  std::string gameArgs(const std::string& id) {
    fs::path file = fs::path(mcDir) / "versions" / id / "game-args.txt";
    EXPECT_TRUE(waitUntil([&] { return fs::exists(file); }, 10000)) << id;
    return fs::exists(file) ? ReadAll(file) : std::string();
  }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  loaderinst::Upstream up;
  std::unique_ptr<LauncherProcess> proc;
  std::unique_ptr<httplib::Client> client;
  std::string mcDir, dataDir;
  int port = 0;
  std::map<std::string, std::string> served;  // game version -> its description
  std::map<std::string, std::string> extraEnv;  // for the launcher process
};

TEST_F(Instances, EveryLoaderIsCreatedAsAStandaloneInstance) {
  // Fabric API for the new Fabric and Quilt instances, through the mirror
  // (the default), checked against its listed SHA-1.
  const std::string apiJar = "fabric api bytes";
  up.serve("/mcim/modrinth/v2/project/fabric-api", R"({"id":"P7dR8mSH","slug":"fabric-api"})");
  up.serve("/mcim/modrinth/v2/project/fabric-api/version",
           json::array({{{"id", "V1"},
                         {"project_id", "P7dR8mSH"},
                         {"date_published", "2024-01-01T00:00:00Z"},
                         {"files",
                          {{{"filename", "fabric-api-0.92.jar"},
                            {"primary", true},
                            {"url", "https://cdn.modrinth.com/data/P7dR8mSH/versions/V1/fabric-api-0.92.jar"},
                            {"hashes", {{"sha1", Sha1(apiJar)}}}}}}}})
               .dump());
  up.serve("/mcim/data/P7dR8mSH/versions/V1/fabric-api-0.92.jar", apiJar);
  run();
  struct Case {
    json req;
    std::string id, loader, loaderVersion, mainClass;
    std::vector<std::string> road;
  } cases[] = {
      {{{"gameVersion", "1.20.1"}},
       "1.20.1-2",  // the vanilla parent's folder holds the name while the task runs
       "vanilla",
       "",
       "net.minecraft.client.main.Main",
       {"", "准备元数据", "整理实例目录", "完成"}},
      {{{"name", "Fab"}, {"gameVersion", "1.20.1"}, {"loader", "fabric"}},
       "Fab",
       "fabric",
       "0.16.9",
       "net.fabricmc.loader.impl.launch.knot.KnotClient",
       {"", "准备元数据", "安装 Fabric 0.16.9", "整理实例目录", "安装 Fabric API", "完成"}},
      {{{"name", "Quilt"}, {"gameVersion", "1.20.1"}, {"loader", "quilt"}, {"pinned", true}},
       "Quilt",
       "quilt",
       "0.27.1",
       "net.fabricmc.loader.impl.launch.knot.KnotClient",
       {"", "准备元数据", "整理实例目录", "安装 Fabric API", "完成"}},
      {{{"name", "Forge"}, {"gameVersion", "1.20.1"}, {"loader", "forge"}},
       "Forge",
       "forge",
       "47.2.0",
       "cpw.mods.bootstraplauncher.BootstrapLauncher",
       {"", "准备元数据", "运行 forge 安装器（可能需要几分钟）", "整理实例目录", "完成"}},
      {{{"name", "Neo"}, {"gameVersion", "1.20.1"}, {"loader", "neoforge"}},
       "Neo",
       "neoforge",
       "20.1.12",
       "cpw.mods.bootstraplauncher.BootstrapLauncher",
       {"", "准备元数据", "运行 neoforge 安装器（可能需要几分钟）", "整理实例目录", "完成"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loader);
    auto f = create(c.req);
    ASSERT_EQ(f.status["error"], "") << f.status.dump();
    EXPECT_EQ(f.status["stage"], "完成");
    EXPECT_EQ(f.status["done"], 1);
    EXPECT_TRUE(onRoad(f.stages, c.road)) << json(f.stages).dump();
    json rec = f.status["result"];
    std::string id = rec["id"];
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(rec["loader"], c.loader);
    EXPECT_EQ(rec["loaderVersion"], c.loaderVersion);
    EXPECT_EQ(rec["gameVersion"], "1.20.1");
    EXPECT_EQ(rec["javaMode"], "auto");

    json d = json::parse(ReadAll(versionJSON(id)), nullptr, false);
    EXPECT_EQ(d["id"], id);
    EXPECT_FALSE(d.contains("inheritsFrom"));
    EXPECT_EQ(d["mainClass"], c.mainClass);
    for (const char* sub : {"mods", "resourcepacks", "saves", "config", "crash-reports"})
      EXPECT_TRUE(fs::is_directory(fs::path(mcDir) / "versions" / id / sub)) << sub;
  }
  // The installers' own folders were renamed into the instances.
  EXPECT_FALSE(fs::exists(fs::path(mcDir) / "versions/1.20.1-forge-47.2.0"));
  EXPECT_FALSE(fs::exists(fs::path(mcDir) / "versions/neoforge-20.1.12"));
  EXPECT_EQ(ReadAll(fs::path(mcDir) / "launcher_profiles.json"), R"({"profiles":{},"settings":{},"version":3})");

  json list = get("/api/instances");
  ASSERT_EQ(list["instances"].size(), 5u);
  EXPECT_EQ(list["instances"][0]["id"], "Quilt");  // pinned first
  for (const char* id : {"Fab", "Quilt"})
    EXPECT_EQ(ReadAll(fs::path(mcDir) / "versions" / id / "mods/fabric-api-0.92.jar"), apiJar) << id;
  for (const char* id : {"Forge", "Neo", "1.20.1-2"})
    EXPECT_TRUE(fs::is_empty(fs::path(mcDir) / "versions" / id / "mods")) << id;
  EXPECT_EQ(launcherLog().find("自动安装 Fabric API"), std::string::npos) << launcherLog();
}

// Two Forge creations at once: the second one's fresh instance folder
// appears while the first one's slow installer still runs, and must not be
// taken for that installer's output.
TEST_F(Instances, ConcurrentForgeCreationsEachKeepTheirOwnInstallerOutput) {
  installer("/forge/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar", "1.20.1-forge-47.2.0",
            "net.minecraftforge:forge:1.20.1-47.2.0:client", 1500);
  run();
  json forge = {{"gameVersion", "1.20.1"}, {"loader", "forge"}, {"loaderVersion", "47.2.0"}};
  json reqA = forge, reqB = forge;
  reqA["name"] = "Forge A";
  reqB["name"] = "Forge B";
  json a = post("/api/instances", reqA);
  ASSERT_EQ(a["ok"], true) << a.dump();
  ASSERT_TRUE(waitUntil([&] { return fs::exists(versionJSON("1.20.1-forge-47.2.0")); }, 30000));
  json b = post("/api/instances", reqB);
  ASSERT_EQ(b["ok"], true) << b.dump();
  ASSERT_TRUE(waitUntil([&] { return fs::exists(fs::path(mcDir) / "versions/Forge B"); }, 5000));
  auto fa = waitTask(a["task"].get<std::string>());
  auto fb = waitTask(b["task"].get<std::string>());
  for (const auto& [id, f] : {std::pair{std::string("Forge A"), fa}, std::pair{std::string("Forge B"), fb}}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(f.status["error"], "") << f.status.dump();
    EXPECT_EQ(f.status["result"]["id"], id);
    json d = json::parse(ReadAll(versionJSON(id)), nullptr, false);
    EXPECT_EQ(d["id"], id);
    EXPECT_EQ(d["mainClass"], "cpw.mods.bootstraplauncher.BootstrapLauncher");
  }
  EXPECT_FALSE(fs::exists(fs::path(mcDir) / "versions/1.20.1-forge-47.2.0"));
}

// An installer that never ends: the creation offers the cancel from its
// dialog, the cancel ends it with its helpers, and the next Forge creation is
// not held behind it. NeoForge's 1.20.1 builds, published under
// net/neoforged/forge, are offered beside the later ones.
TEST_F(Instances, AHangingInstallerIsCancelledAndHoldsNoLaterCreation) {
  up.serve("/neo/releases/net/neoforged/forge/maven-metadata.xml",
           "<metadata><versioning><versions><version>1.20.1-47.1.104</version><version>1.20.1-47.1.106</version>"
           "</versions></versioning></metadata>");
  installer("/forge/net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar", "1.20.1-forge-47.1.0",
            "net.minecraftforge:forge:1.20.1-47.1.0:client", 3600 * 1000);
  run();
  json neo = get("/api/loaders?game=1.20.1&loader=neoforge");
  ASSERT_TRUE(neo["versions"].is_array()) << neo.dump();
  EXPECT_NE(std::find(neo["versions"].begin(), neo["versions"].end(), "1.20.1-47.1.106"), neo["versions"].end())
      << neo.dump();

  json hang = post("/api/instances", {{"name", "Hangs"}, {"gameVersion", "1.20.1"}, {"loader", "forge"},
                                      {"loaderVersion", "47.1.0"}});
  ASSERT_EQ(hang["ok"], true) << hang.dump();
  const std::string id = hang["task"].get<std::string>();
  ASSERT_TRUE(waitUntil([&] { return get("/api/tasks/" + id).value("cancellable", false); }, 60000))
      << get("/api/tasks/" + id).dump();
  EXPECT_EQ(post("/api/tasks/" + id + "/cancel")["cancelled"], true);
  auto f = waitTask(id, 30000);
  EXPECT_EQ(f.status["error"], "已取消") << f.status.dump();

  auto next = create({{"name", "After"}, {"gameVersion", "1.20.1"}, {"loader", "forge"}, {"loaderVersion", "47.2.0"}});
  EXPECT_EQ(next.status["error"], "") << next.status.dump();
  EXPECT_EQ(post("/api/tasks/" + id + "/cancel")["finished"], true);
}

TEST_F(Instances, ListsAndCreationErrors) {
  run();
  json loaders = get("/api/loaders?game=1.20.1&loader=forge");
  EXPECT_EQ(loaders["versions"], json({"47.2.0", "47.1.0"}));
  EXPECT_EQ(get("/api/loaders?game=1.20.1&loader=vanilla")["versions"], json::array());
  EXPECT_EQ(get("/api/loaders?loader=fabric")["error"], "缺少游戏版本");
  EXPECT_EQ(get("/api/loaders?game=1.20.1&loader=Fabric")["error"], "不支持的加载器: Fabric");
  EXPECT_EQ(get("/api/loaders?game=../x&loader=fabric")["error"], "获取 fabric 版本列表失败: 游戏版本不合法: ../x");

  EXPECT_EQ(post("/api/instances", {{"name", "x"}})["error"], "请选择游戏版本");

  // A loader name in capitals fails after the folder was made; no record.
  auto bad = create({{"name", "Caps"}, {"gameVersion", "1.20.1"}, {"loader", "Fabric"}});
  EXPECT_EQ(bad.status["error"], "不支持的加载器: Fabric");
  EXPECT_TRUE(fs::is_directory(fs::path(mcDir) / "versions/Caps"));
  EXPECT_EQ(get("/api/instances/Caps")["error"], "实例 Caps 不存在");

  // A name that would point at the parent of the versions folder becomes a
  // plain id.
  auto dots = create({{"name", ".."}, {"gameVersion", "1.20.1"}});
  ASSERT_EQ(dots.status["error"], "");
  EXPECT_EQ(dots.status["result"]["id"], "instance");
  EXPECT_EQ(dots.status["result"]["name"], "..");
  EXPECT_TRUE(fs::exists(versionJSON("instance")));

  // Two creations of one name at the same moment get two ids.
  json a = post("/api/instances", {{"name", "Twin"}, {"gameVersion", "1.20.1"}});
  json b = post("/api/instances", {{"name", "Twin"}, {"gameVersion", "1.20.1"}});
  auto fa = waitTask(a["task"]), fb = waitTask(b["task"]);
  ASSERT_EQ(fa.status["error"], "");
  ASSERT_EQ(fb.status["error"], "");
  std::vector<std::string> ids = {fa.status["result"]["id"], fb.status["result"]["id"]};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"Twin", "Twin-2"}));
}

TEST_F(Instances, LaunchStartsTheGameWithTheAccount) {
  run();
  auto made = create({{"name", "Play"}, {"gameVersion", "1.20.1"}});
  ASSERT_EQ(made.status["error"], "") << made.status.dump();
  std::string lastPlayedAtCreation = made.status["result"]["lastPlayed"];
  json upd = post("/api/instances/Play/update",
                  {{"extraArgs", "--demoExtra yes"}, {"memoryMB", "4096"}, {"width", 1000}, {"loader", "forge"}});
  ASSERT_EQ(upd["ok"], true) << upd.dump();
  EXPECT_EQ(upd["instance"]["memoryMB"], 0);  // a string does not decode into a number
  EXPECT_EQ(upd["instance"]["loader"], "vanilla");
  WriteAll(fs::path(mcDir) / "versions/Play/options.txt", "a\r\nlang:en_us\nb\nlang:ja_jp\n");

  json r = post("/api/instances/Play/launch");
  ASSERT_EQ(r["ok"], true) << r.dump();
  auto f = waitTask(r["task"], 90000);
  ASSERT_EQ(f.status["error"], "") << f.status.dump() << "\n" << launcherLog();
  EXPECT_EQ(f.status["stage"], "启动游戏");
  EXPECT_TRUE(f.status["result"].is_null());
  // The file stages run side by side, so they may interleave between the two ends.
  EXPECT_TRUE(framed(f.stages, "解析版本", {"客户端", "下载客户端", "依赖库", "资源索引", "资源文件"}, "启动游戏"))
      << json(f.stages).dump();

  fs::path dir = fs::path(mcDir) / "versions/Play";
  ASSERT_TRUE(waitUntil([&] { return fs::exists(dir / "game-args.txt"); }, 10000));
  std::string args = ReadAll(dir / "game-args.txt");
  for (const char* want : {"helper=helper-ok", "arg=--username\narg=Tester", "arg=--version\narg=Play",
                           "arg=--uuid\narg=0f1e2d3c4b5a69788796a5b4c3d2e1f0",
                           "arg=--accessToken\narg=offline-token-0123456789", "arg=--userType\narg=legacy",
                           "arg=--width\narg=1000\narg=--height\narg=480", "arg=--demoExtra\narg=yes"})
    EXPECT_NE(args.find(want), std::string::npos) << want << "\n" << args;
  EXPECT_NE(args.find("cwd=" + dir.string()), std::string::npos) << args;
  EXPECT_EQ(ReadAll(dir / "options.txt"), "a\nlang:zh_cn\nb\n");

  // The record keeps the edit and gains the start time; the pending item is gone.
  json rec = get("/api/instances/Play")["instance"];
  EXPECT_EQ(rec["extraArgs"], "--demoExtra yes");
  EXPECT_NE(rec["lastPlayed"], lastPlayedAtCreation);
  std::string pending = ReadAll(fs::path(dataDir) / "state/pending.json");
  EXPECT_EQ(pending.find("instance-Play"), std::string::npos) << pending;
  EXPECT_TRUE(waitUntil([&] { return launcherLog().find("[mc] game started") != std::string::npos; }, 5000));
  EXPECT_EQ(launcherLog().find("offline-token-0123456789"), std::string::npos);

  EXPECT_EQ(get("/api/running")["running"], json({"Play"}));
  EXPECT_EQ(post("/api/instances/Play/launch")["error"], "实例已经在运行");
  EXPECT_EQ(post("/api/instances/Play/delete")["error"], "实例正在运行，请先关闭游戏");
  EXPECT_EQ(client->Delete("/api/instances/Play")->status, 400);
  json log = get("/api/instances/Play/log");
  EXPECT_EQ(log["running"], true);
  EXPECT_NE(log["text"].get<std::string>().find("game started"), std::string::npos);

  EXPECT_EQ(post("/api/instances/Play/stop")["ok"], true);
  ASSERT_TRUE(waitUntil([&] { return get("/api/running")["running"].empty(); }, 10000));
  EXPECT_EQ(post("/api/instances/Play/stop")["error"], "实例未在运行");

  // A second start of the installed game: what the first one proved stands,
  // no file stage runs, and the pending list is not written at all.
  struct stat pendingBefore{};
  ASSERT_EQ(::stat((fs::path(dataDir) / "state/pending.json").c_str(), &pendingBefore), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  json again = post("/api/instances/Play/launch");
  ASSERT_EQ(again["ok"], true) << again.dump();
  auto warm = waitTask(again["task"], 90000);
  ASSERT_EQ(warm.status["error"], "") << warm.status.dump();
  EXPECT_TRUE(onRoad(warm.stages, {"", "解析版本", "启动游戏"})) << json(warm.stages).dump();
  struct stat pendingAfter{};
  ASSERT_EQ(::stat((fs::path(dataDir) / "state/pending.json").c_str(), &pendingAfter), 0);
  EXPECT_EQ(pendingAfter.st_ino, pendingBefore.st_ino);
  EXPECT_EQ(pendingAfter.st_mtim.tv_nsec, pendingBefore.st_mtim.tv_nsec);
  EXPECT_EQ(post("/api/instances/Play/stop")["ok"], true);
  ASSERT_TRUE(waitUntil([&] { return get("/api/running")["running"].empty(); }, 10000));
  EXPECT_EQ(post("/api/instances/Play/delete")["ok"], true);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(get("/api/instances/Play")["error"], "实例 Play 不存在");
}

TEST_F(Instances, LaunchRefusals) {
  writeConfig(/*withAccount=*/false);
  run();
  auto made = create({{"name", "New"}, {"gameVersion", "1.21.4"}});
  ASSERT_EQ(made.status["error"], "") << made.status.dump();

  // No account: refused before any task.
  EXPECT_EQ(post("/api/instances/New/launch")["error"], "请先在「账号」页选择一个账号");

  // An account whose record names a deleted one, and no Java 21 known.
  json acc = post("/api/accounts/offline", {{"name", "Steve"}});
  ASSERT_EQ(acc["ok"], true) << acc.dump();
  ASSERT_EQ(post("/api/instances/New/update", {{"accountID", "gone"}})["ok"], true);
  json r = post("/api/instances/New/launch");
  ASSERT_EQ(r["ok"], true) << r.dump();
  auto f = waitTask(r["task"]);
  EXPECT_EQ(f.status["error"], "找不到 Java 21，请到「设置 → Java」下载");
  EXPECT_NE(launcherLog().find("实例指定的账号已不存在，改用当前账号启动"), std::string::npos);
  EXPECT_TRUE(get("/api/running")["running"].empty());
}

TEST_F(Instances, NamesAPlayerTypesMakeInstancesThatStart) {
  serveGame("1.16.5");
  // A bare session's locale: the game must still read its Chinese folder.
  extraEnv = {{"LANG", "C"}, {"LC_ALL", "C"}};
  run();
  struct Case {
    std::string name, game, id;
    bool javaNote;  // the game wants a Java that is not there
  } cases[] = {
      {"我的\U0001F600世界", "1.20.1", "我的世界", false},
      {"第一行\r\n第二行\t", "1.20.1", "第一行第二行", false},
      // Invisible and direction marks, and a blank where the 40-character cut falls.
      {"\u202E\u200B反向" + std::string(37, 'x') + " tail", "1.20.1", "反向" + std::string(37, 'x'), false},
      {"\u3000\U00020BB7野家\u3000", "1.16.5", "野家", true},  // last: its note stays in the launcher log
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto made = create({{"name", c.name}, {"gameVersion", c.game}});
    ASSERT_EQ(made.status["error"], "") << made.status.dump();
    EXPECT_EQ(made.status["result"]["id"], c.id);
    EXPECT_EQ(made.status["result"]["name"], c.name);  // the display name keeps everything

    json r = post("/api/instances/" + util::PathEscape(c.id) + "/launch");
    ASSERT_EQ(r["ok"], true) << r.dump();
    auto f = waitTask(r["task"], 90000);
    ASSERT_EQ(f.status["error"], "") << f.status.dump() << "\n" << launcherLog();
    EXPECT_NE(gameArgs(c.id).find("helper=helper-ok"), std::string::npos);

    // A Java 8 game gets the nearest newer Java there is, and the player is told.
    const std::string note = "没有找到 Java 8，改用 Java 17（" + JavaPath() + "）启动；如果游戏出错，请到「设置 → Java」下载 Java 8";
    std::string launchLog = ReadAll(fs::path(dataDir) / "logs" / ("launch-" + c.id + ".log"));
    EXPECT_EQ(f.status["text"], c.javaNote ? note : "");
    EXPECT_EQ(launchLog.find("\n" + note + "\n") != std::string::npos, c.javaNote) << launchLog;
    EXPECT_EQ(launcherLog().find(note) != std::string::npos, c.javaNote);
    EXPECT_EQ(post("/api/instances/" + util::PathEscape(c.id) + "/stop")["ok"], true);
  }

  // A record made before ids left such characters out: everything but the
  // launch still works; the launch says what to do.
  const std::string old = "旧\U0001F600";
  WriteAll(fs::path(dataDir) / "instances" / (old + ".json"),
           json{{"id", old}, {"name", old}, {"gameVersion", "1.20.1"}, {"loader", "vanilla"}}.dump());
  fs::create_directories(fs::path(mcDir) / "versions" / old);
  EXPECT_EQ(get("/api/instances/" + util::PathEscape(old))["instance"]["name"], old);
  bool listed = false;
  const json list = get("/api/instances");
  for (const auto& m : list["instances"]) listed = listed || m["id"] == old;
  EXPECT_TRUE(listed);
  EXPECT_EQ(post("/api/instances/" + util::PathEscape(old) + "/launch")["error"],
            "这个实例的文件夹名含有 Java 无法使用的字符（表情符号、生僻字或换行等控制字符），游戏无法从这里启动。"
            "请用别的名字重新创建这个实例（新名字里的这些字符不会再进入文件夹名）");
  EXPECT_EQ(post("/api/instances/" + util::PathEscape(old) + "/update", {{"name", "改名"}})["instance"]["name"], "改名");
}

// An instance called "1.20.1" made from 1.21.4 owns versions/1.20.1. Later
// 1.20.1 instances are still built from 1.20.1's own description (fetched
// from the source), and the owner's folder is left as it was.
TEST_F(Instances, AnInstanceNamedLikeAGameVersionNeverBecomesItsParent) {
  up.serve("/bmcl/mc/game/version_manifest_v2.json",
           json{{"latest", {{"release", "1.21.4"}, {"snapshot", "1.21.4"}}},
                {"versions",
                 {{{"id", "1.21.4"}, {"type", "release"}, {"url", "https://piston-meta.mojang.com/v1/packages/a/1.21.4.json"},
                   {"time", "2024-12-03T10:12:57+00:00"}, {"releaseTime", "2024-12-03T10:12:57+00:00"}},
                  {{"id", "1.20.1"}, {"type", "release"}, {"url", "https://piston-meta.mojang.com/v1/packages/b/1.20.1.json"},
                   {"time", "2023-06-12T13:25:51+00:00"}, {"releaseTime", "2023-06-12T13:25:51+00:00"}}}}}
               .dump());
  run();
  // Made before the version list was ever read (no manifest at hand), the
  // way older records got such ids: it owns versions/1.20.1.
  auto owner = create({{"name", "1.20.1"}, {"gameVersion", "1.21.4"}});
  ASSERT_EQ(owner.status["error"], "") << owner.status.dump();
  ASSERT_EQ(owner.status["result"]["id"], "1.20.1");
  const std::string ownerDesc = ReadAll(versionJSON("1.20.1"));
  ASSERT_EQ(json::parse(ownerDesc)["assets"], "1.21.4");

  struct Case {
    std::string name, loader, mainClass;
  } cases[] = {
      {"Van", "vanilla", "net.minecraft.client.main.Main"},
      {"Fab", "fabric", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = create({{"name", c.name}, {"gameVersion", "1.20.1"}, {"loader", c.loader}});
    ASSERT_EQ(made.status["error"], "") << made.status.dump();
    ASSERT_EQ(made.status["result"]["id"], c.name);
    json d = json::parse(ReadAll(versionJSON(c.name)), nullptr, false);
    EXPECT_EQ(d["id"], c.name);
    EXPECT_FALSE(d.contains("inheritsFrom"));
    EXPECT_EQ(d["assets"], "1.20.1");
    EXPECT_EQ(d["assetIndex"]["id"], "1.20.1");
    EXPECT_EQ(d["mainClass"], c.mainClass);
    EXPECT_EQ(ReadAll(versionJSON("1.20.1")), ownerDesc);
  }
  // An installer works in the game directory: it would install 1.20.1 into
  // the owner's folder, so it is not run.
  auto forge = create({{"name", "F"}, {"gameVersion", "1.20.1"}, {"loader", "forge"}});
  EXPECT_EQ(forge.status["error"],
            "版本文件夹 versions/1.20.1 属于实例「1.20.1」，Forge 安装器会把原版 1.20.1 装进这个文件夹并改坏该实例；"
            "请先删除实例「1.20.1」再创建 Forge 实例");
  EXPECT_FALSE(fs::exists(fs::path(mcDir) / "versions/F"));

  // The new instance plays 1.20.1, with 1.20.1's asset index; the owner
  // still asks for 1.21.4's Java (21, which is not installed here).
  json r = post("/api/instances/Van/launch");
  ASSERT_EQ(r["ok"], true) << r.dump();
  auto f = waitTask(r["task"], 90000);
  ASSERT_EQ(f.status["error"], "") << f.status.dump() << "\n" << launcherLog();
  EXPECT_NE(gameArgs("Van").find("arg=--version\narg=Van"), std::string::npos);
  EXPECT_EQ(post("/api/instances/Van/stop")["ok"], true);
  EXPECT_TRUE(fs::exists(fs::path(mcDir) / "assets/indexes/1.20.1.json"));
  EXPECT_FALSE(fs::exists(fs::path(mcDir) / "assets/indexes/1.21.4.json"));
  r = post("/api/instances/1.20.1/launch");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(waitTask(r["task"], 90000).status["error"], "找不到 Java 21，请到「设置 → Java」下载");
  EXPECT_EQ(ReadAll(versionJSON("1.20.1")), ownerDesc);
  EXPECT_EQ(get("/api/instances/1.20.1")["instance"]["gameVersion"], "1.21.4");

  // Once the version list was read, a new instance named like a game
  // version gets a numbered id and owns no version's folder.
  ASSERT_EQ(get("/api/versions")["ok"], true);
  auto later = create({{"name", "1.21.4"}, {"gameVersion", "1.20.1"}});
  ASSERT_EQ(later.status["error"], "") << later.status.dump();
  EXPECT_EQ(later.status["result"]["id"], "1.21.4-2");
  EXPECT_EQ(later.status["result"]["name"], "1.21.4");
}

// A loader profile whose libraries would be written outside the libraries
// folder makes an instance that could never start: creation refuses it with
// the reason and leaves no folder and no record.
TEST_F(Instances, ALoaderProfileWithUnsafeLibraryPathsIsRefused) {
  struct Case {
    std::string name, loaderVersion;
    json library;
    std::string path;
  } cases[] = {
      {"EvilPath", "0.16.7",
       {{"name", "net.fabricmc:fabric-loader:0.16.7"},
        {"downloads",
         {{"artifact", {{"path", "../../../../evil.jar"}, {"url", "https://maven.fabricmc.net/evil.jar"}, {"sha1", ""},
                        {"size", 1}}}}}},
       "../../../../evil.jar"},
      {"EvilName", "0.16.6", {{"name", "net.fabricmc:../../../x:1"}, {"url", "https://maven.fabricmc.net/"}},
       "net/fabricmc/../../../x/1/../../../x-1.jar"},
  };
  for (const auto& c : cases) {
    json p = json::parse(profile("fabric-loader-" + c.loaderVersion + "-1.20.1", "net.fabricmc:fabric-loader:x",
                                 "https://maven.fabricmc.net/"));
    p["libraries"] = json::array({c.library});
    up.serve("/fabric/v2/versions/loader/1.20.1/" + c.loaderVersion + "/profile/json", p.dump());
  }
  run();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = create({{"name", c.name}, {"gameVersion", "1.20.1"}, {"loader", "fabric"}, {"loaderVersion", c.loaderVersion}});
    EXPECT_EQ(f.status["error"], "加载器的版本配置无法使用，未创建实例: 版本 " + c.name + " 的元数据含有不安全的路径: " + c.path);
    EXPECT_FALSE(fs::exists(fs::path(mcDir) / "versions" / c.name));
    EXPECT_EQ(get("/api/instances/" + c.name)["error"], "实例 " + c.name + " 不存在");
  }
  EXPECT_TRUE(get("/api/instances")["instances"].empty());
  EXPECT_FALSE(fs::exists(fs::path(mcDir) / "evil.jar"));
  EXPECT_FALSE(fs::exists(fs::path(mcDir).parent_path() / "evil.jar"));
}

// Damaged records stay in the list as damaged, with their folder and a
// repair; every action answers in Chinese; rebuilding takes the record's
// remains, the folder's description and the manifest's release times. A
// missing or damaged description is rebuilt by verify from the record.
TEST_F(Instances, DamagedRecordsAndDescriptionsAreRepaired) {
  up.serve("/bmcl/mc/game/version_manifest_v2.json",
           json{{"latest", {{"release", "1.21.4"}, {"snapshot", "1.21.4"}}},
                {"versions",
                 {{{"id", "1.21.4"}, {"type", "release"}, {"url", "https://piston-meta.mojang.com/v1/packages/a/1.21.4.json"},
                   {"time", "2024-12-03T10:12:57+00:00"}, {"releaseTime", "2024-12-03T10:12:57+00:00"}},
                  {{"id", "1.20.1"}, {"type", "release"}, {"url", "https://piston-meta.mojang.com/v1/packages/b/1.20.1.json"},
                   {"time", "2023-06-12T13:25:51+00:00"}, {"releaseTime", "2023-06-12T13:25:51+00:00"}}}}}
               .dump());
  for (const char* base : {"/bmcl/maven", "/fabricmaven"})
    up.serve(std::string(base) + "/net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar", "loader jar");
  run();
  for (const auto& [name, game, loader] : {std::tuple{"Cut", "1.20.1", "fabric"}, std::tuple{"Empty", "1.20.1", "vanilla"},
                                           std::tuple{"Typed", "1.21.4", "vanilla"}, std::tuple{"Gone", "1.20.1", "vanilla"}}) {
    auto f = create({{"name", name}, {"gameVersion", game}, {"loader", loader}});
    ASSERT_EQ(f.status["error"], "") << f.status.dump();
  }
  const fs::path records = fs::path(dataDir) / "instances";
  std::string cut = ReadAll(records / "Cut.json");
  WriteAll(records / "Cut.json", cut.substr(0, cut.find("\"loader\"") + 3));
  WriteAll(records / "Empty.json", "");
  json typed = json::parse(ReadAll(records / "Typed.json"));
  typed["memoryMB"] = "4096";
  WriteAll(records / "Typed.json", typed.dump(2));
  WriteAll(records / "Gone.json", "{\"id\": \"Gone\", \"name\"");
  fs::remove_all(fs::path(mcDir) / "versions/Gone");

  json list = get("/api/instances");
  EXPECT_TRUE(list["instances"].empty()) << list.dump();
  struct Damaged {
    std::string id, reason;
    bool folder;
  } damaged[] = {
      {"Cut", "记录文件不完整，不是有效的 JSON，可能是写入时被中断", true},
      {"Empty", "记录文件是空的", true},
      {"Gone", "记录文件不完整，不是有效的 JSON，可能是写入时被中断", false},
      {"Typed", "字段 memoryMB 的类型不对", true},
  };
  ASSERT_EQ(list["damaged"].size(), std::size(damaged)) << list.dump();
  for (size_t i = 0; i < std::size(damaged); ++i) {
    const auto& d = damaged[i];
    SCOPED_TRACE(d.id);
    EXPECT_EQ(list["damaged"][i]["id"], d.id);
    EXPECT_EQ(list["damaged"][i]["reason"], d.reason);
    EXPECT_EQ(list["damaged"][i]["folder"], (fs::path(mcDir) / "versions" / d.id).string());
    EXPECT_EQ(list["damaged"][i]["folderExists"], d.folder);
    const std::string text = "实例 " + d.id + " 的记录已损坏（" + d.reason + "），请在实例列表里重建或删除它";
    EXPECT_EQ(get("/api/instances/" + d.id)["error"], text);
    EXPECT_EQ(post("/api/instances/" + d.id + "/launch")["error"], text);
    EXPECT_NE(launcherLog().find("实例记录已损坏: " + (records / (d.id + ".json")).string() + "（" + d.reason + "）"),
              std::string::npos);
  }

  struct Rebuilt {
    std::string id, name, game, loader, loaderVersion;
  } rebuilt[] = {
      {"Cut", "Cut", "1.20.1", "fabric", "0.16.9"},
      {"Empty", "Empty", "1.20.1", "vanilla", ""},  // by the description's release time
      {"Typed", "Typed", "1.21.4", "vanilla", ""},
  };
  for (const auto& r : rebuilt) {
    SCOPED_TRACE(r.id);
    json rep = post("/api/instances/" + r.id + "/rebuild");
    ASSERT_EQ(rep["ok"], true) << rep.dump();
    EXPECT_EQ(rep["instance"]["name"], r.name);
    EXPECT_EQ(rep["instance"]["gameVersion"], r.game);
    EXPECT_EQ(rep["instance"]["loader"], r.loader);
    EXPECT_EQ(rep["instance"]["loaderVersion"], r.loaderVersion);
    EXPECT_EQ(rep["instance"]["javaMode"], "auto");
  }
  EXPECT_EQ(post("/api/instances/Typed/rebuild")["error"], "实例 Typed 的记录没有损坏，不需要重建");
  EXPECT_EQ(post("/api/instances/Gone/rebuild")["error"],
            "实例 Gone 的文件夹 " + (fs::path(mcDir) / "versions/Gone").string() + " 已不存在，记录无法重建，只能删除");
  EXPECT_EQ(post("/api/instances/Gone/delete")["ok"], true);
  list = get("/api/instances");
  EXPECT_EQ(list["instances"].size(), 3u);
  EXPECT_TRUE(list["damaged"].empty());
  int kept = 0;
  for (const auto& e : fs::directory_iterator(records)) kept += e.path().filename().string().find(".json.damaged-") != std::string::npos;
  EXPECT_EQ(kept, 3);

  // A description deleted, and one damaged: verify writes them anew from
  // the record's game version and loader, and the game starts.
  fs::remove(versionJSON("Typed"));
  WriteAll(versionJSON("Cut"), "{\"id\":");
  for (const auto& [id, mainClass, assets] :
       {std::tuple{"Typed", "net.minecraft.client.main.Main", "1.21.4"},
        std::tuple{"Cut", "net.fabricmc.loader.impl.launch.knot.KnotClient", "1.20.1"}}) {
    SCOPED_TRACE(id);
    json r = post(std::string("/api/instances/") + id + "/verify");
    ASSERT_EQ(r["ok"], true) << r.dump();
    auto f = waitTask(r["task"]);
    ASSERT_EQ(f.status["error"], "") << f.status.dump() << "\n" << launcherLog();
    EXPECT_NE(launcherLog().find(std::string("实例 ") + id + " 的版本描述已按 " + assets), std::string::npos);
    json d = json::parse(ReadAll(versionJSON(id)), nullptr, false);
    EXPECT_EQ(d["id"], id);
    EXPECT_EQ(d["mainClass"], mainClass);
    EXPECT_EQ(d["assets"], assets);
  }
  // The record rebuilt by release time plays its game.
  json r = post("/api/instances/Empty/launch");
  ASSERT_EQ(r["ok"], true) << r.dump();
  auto f = waitTask(r["task"], 90000);
  ASSERT_EQ(f.status["error"], "") << f.status.dump();
  EXPECT_NE(gameArgs("Empty").find("helper=helper-ok"), std::string::npos);
  EXPECT_EQ(post("/api/instances/Empty/stop")["ok"], true);
}

// Ten requests at once on one instance, round after round: whatever order
// they land in, a deletion that answered ok leaves neither record nor
// folder (and nothing writes the record back later), a game that started
// kept its instance, and a record never outlives its folder or the reverse.
TEST_F(Instances, TenRequestsAtOnceOnOneInstanceNeverMixItsState) {
  run();
  struct Req {
    std::string method, action;
    json body;
  } reqs[] = {
      {"POST", "launch", json::object()},
      {"POST", "launch", json::object()},
      {"POST", "delete", json::object()},
      {"DELETE", "", json::object()},
      {"POST", "update", {{"name", "改名"}}},
      {"POST", "update", {{"pinned", true}, {"memoryMB", 512}}},
      {"POST", "verify", json::object()},
      {"POST", "resources/toggle", {{"file", "a.jar"}}},
      {"POST", "update", {{"jvmArgs", "-Dx=1"}}},
      {"GET", "", json::object()},
  };
  constexpr int kRounds = 12;
  int deletedRounds = 0, launchedRounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = "Race" + std::to_string(round);
    SCOPED_TRACE(id);
    auto made = create({{"name", id}, {"gameVersion", "1.20.1"}});
    ASSERT_EQ(made.status["error"], "") << made.status.dump();
    ASSERT_EQ(made.status["result"]["id"], id);
    const fs::path folder = fs::path(mcDir) / "versions" / id;
    const fs::path record = fs::path(dataDir) / "instances" / (id + ".json");
    WriteAll(folder / "mods/a.jar", "mod");

    std::vector<json> replies(std::size(reqs));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(reqs); ++i)
      threads.emplace_back([&, i] {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        const Req& r = reqs[i];
        std::string path = "/api/instances/" + id + (r.action.empty() ? "" : "/" + r.action);
        ready++;
        while (ready.load() < static_cast<int>(std::size(reqs))) std::this_thread::yield();
        httplib::Result res = r.method == "GET"      ? c.Get(path)
                              : r.method == "DELETE" ? c.Delete(path)
                                                     : c.Post(path, r.body.dump(), "application/json");
        replies[i] = res ? json::parse(res->body, nullptr, false) : json{{"transport", "failed"}};
      });
    for (auto& t : threads) t.join();

    bool deleted = false, launched = false;
    for (size_t i = 0; i < std::size(reqs); ++i) {
      const json& r = replies[i];
      ASSERT_TRUE(r.is_object() && !r.contains("transport")) << reqs[i].action << ": " << r.dump();
      const std::string& action = reqs[i].action;
      if ((action == "delete" || reqs[i].method == "DELETE") && r.value("ok", false)) deleted = true;
      if (r.contains("task")) {
        auto f = waitTask(r["task"].get<std::string>(), 90000);
        if (action == "launch" && f.status["error"] == "") launched = true;
      } else if (!r.value("ok", false)) {
        // The refusals the order may give, and nothing else.
        std::string e = r.value("error", "");
        bool known = e == "实例 " + id + " 不存在" || e == "实例正在运行，请先关闭游戏" || e == "实例已经在运行" ||
                     e == "实例正在补全文件，请等补全完成后再删除";
        EXPECT_TRUE(known) << reqs[i].method << " " << action << ": " << e;
      }
    }
    deletedRounds += deleted;
    launchedRounds += launched;
    // A moment for anything late (a launch's last-played write) to land.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(deleted && launched) << json(replies).dump();
    EXPECT_EQ(fs::exists(record), !deleted) << json(replies).dump();
    EXPECT_EQ(fs::exists(folder), fs::exists(record)) << json(replies).dump();
    json running = get("/api/running")["running"];
    bool runs = std::find(running.begin(), running.end(), id) != running.end();
    EXPECT_EQ(runs, launched);
    if (runs) {
      EXPECT_TRUE(fs::exists(record));
      EXPECT_EQ(post("/api/instances/" + id + "/stop")["ok"], true);
      ASSERT_TRUE(waitUntil([&] { return get("/api/running")["running"].empty(); }, 10000));
    }
    if (fs::exists(record)) {
      json rec = get("/api/instances/" + id)["instance"];
      // Each update kept its own field: none saved over another one's change.
      EXPECT_EQ(rec["name"], "改名");
      EXPECT_EQ(rec["memoryMB"], 512);
      EXPECT_EQ(rec["jvmArgs"], "-Dx=1");
      EXPECT_EQ(post("/api/instances/" + id + "/delete")["ok"], true);
    }
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(folder));
  }
  std::printf("rounds: %d deleted first, %d launched first\n", deletedRounds, launchedRounds);
}

// An instance whose description the first merge rule flattened kept only the
// first entry of each artifact: here the macOS-only helper, so its game
// could not start. The next verify rebuilds it and the game starts.
TEST_F(Instances, FlattenedByTheFirstRuleIsRepairedAtVerify) {
  run();
  json vanilla = json::parse(served.at("1.20.1"));
  json old = vanilla;
  old["id"] = "Old";
  old["libraries"] = json::array({vanilla["libraries"][0]});
  old["downloads"] = {{"client", vanilla["downloads"]["client"]}};
  old["javaVersion"] = {{"component", ""}, {"majorVersion", 17}};
  old["releaseTime"] = "2023-06-12T13:25:51Z";
  old["time"] = "";
  WriteAll(fs::path(mcDir) / "versions/Old/Old.json", old.dump(2));
  WriteAll(fs::path(dataDir) / "instances/Old.json",
           json{{"id", "Old"}, {"name", "Old"}, {"gameVersion", "1.20.1"}, {"loader", "vanilla"}}.dump());

  json r = post("/api/instances/Old/verify");
  ASSERT_EQ(r["ok"], true) << r.dump();
  auto f = waitTask(r["task"]);
  ASSERT_EQ(f.status["error"], "") << f.status.dump() << "\n" << launcherLog();
  json d = json::parse(ReadAll(versionJSON("Old")));
  std::vector<std::string> names, want;
  for (const auto& l : d["libraries"]) names.push_back(l["name"]);
  for (const auto& l : vanilla["libraries"]) want.push_back(l["name"]);
  EXPECT_EQ(names, want);
  EXPECT_EQ(d["id"], "Old");
  EXPECT_EQ(launcherLog().find("整理实例目录失败"), std::string::npos) << launcherLog();

  r = post("/api/instances/Old/launch");
  ASSERT_EQ(r["ok"], true) << r.dump();
  f = waitTask(r["task"], 90000);
  ASSERT_EQ(f.status["error"], "") << f.status.dump();
  EXPECT_NE(gameArgs("Old").find("helper=helper-ok"), std::string::npos);
  EXPECT_EQ(post("/api/instances/Old/stop")["ok"], true);
}

// The previous run died while it completed an instance's files, so the
// start replays that work; the player presses Launch and Verify while it
// still runs on a slow mirror. Both join the replay: every file (the asset
// index too, which is no transfer the download engine could share) is asked
// for once, the Verify is the replay's own task, and the Launch names what
// it waits for before it starts the game.
TEST_F(Instances, LaunchAndVerifyDuringTheReplayFetchEachFileOnce) {
  run();
  auto made = create({{"name", "Replay"}, {"gameVersion", "1.20.1"}});
  ASSERT_EQ(made.status["error"], "") << made.status.dump();
  proc->kill();
  fs::remove(proc->logPath());  // the next start's address is read from a fresh log
  resume::Item item;
  item.id = "instance-Replay";
  item.kind = "instance";
  item.label = "1.20.1 游戏文件";
  item.extra = {{"instanceID", "Replay"}};
  ASSERT_TRUE(resume::Store((fs::path(dataDir) / "state/pending.json").string()).Add(item).ok());

  json desc = json::parse(served.at("1.20.1"));
  auto local = [](std::string url, const char* official, const char* mock) {
    return mock + url.substr(std::string(official).size());
  };
  std::vector<std::string> files = {
      local(desc["downloads"]["client"]["url"], "https://piston-data.mojang.com", "/data"),
      local(desc["libraries"][1]["downloads"]["artifact"]["url"], "https://libraries.minecraft.net", "/bmcl/maven"),
      local(desc["assetIndex"]["url"], "https://piston-meta.mojang.com", "/bmcl")};
  // The two asset objects serveGame puts behind the index.
  for (const std::string& data : {std::string("sound 1.20.1"), json{{"b", "1.20.1"}}.dump()})
    files.push_back("/bmcl/assets/" + Sha1(data).substr(0, 2) + "/" + Sha1(data));
  for (const auto& f : files) up.delay(f, 1500);
  up.delay(files[0], 4000);  // the client jar arrives last

  run();
  // The replay is the first task of the run; it is fetching once a file stage shows.
  ASSERT_TRUE(waitUntil(
      [&] {
        std::string stage = get("/api/tasks/t1").value("stage", "");
        return stage == "客户端" || stage == "依赖库" || stage == "资源索引";
      },
      10000))
      << get("/api/tasks/t1").dump();
  json launch = post("/api/instances/Replay/launch");
  json verify = post("/api/instances/Replay/verify");
  ASSERT_EQ(launch["ok"], true) << launch.dump();
  ASSERT_EQ(verify["ok"], true) << verify.dump();
  EXPECT_EQ(verify["task"], "t1");
  auto l = waitTask(launch["task"], 90000);
  auto v = waitTask(verify["task"], 60000);
  EXPECT_EQ(v.status["error"], "") << v.status.dump();
  ASSERT_EQ(l.status["error"], "") << l.status.dump() << "\n" << launcherLog();
  EXPECT_NE(std::find(l.stages.begin(), l.stages.end(), "等待正在进行的文件补全"), l.stages.end())
      << json(l.stages).dump();
  for (const auto& f : files) EXPECT_EQ(up.hits(f), 1) << f;
  EXPECT_NE(gameArgs("Replay").find("helper=helper-ok"), std::string::npos);
  EXPECT_EQ(ReadAll(fs::path(dataDir) / "state/pending.json").find("instance-Replay"), std::string::npos);
  EXPECT_EQ(post("/api/instances/Replay/stop")["ok"], true);
}

}  // namespace
