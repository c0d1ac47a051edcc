// The real executable, headless, against mock game servers, a mock BMCLAPI
// and a mock Java mirror on 127.0.0.1: instances made from real version
// descriptions are created and launched over the API into a javac-built
// game that writes down what it was started with.
#include <httplib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "jre/archive_builder.h"
#include "netx/endpoints.h"
#include "support/digest.h"
#include "support/javac.h"
#include "support/mockhttp.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "util/strings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::LauncherProcess;
using testsupport::ReadAll;
using testsupport::Sha1;
using testsupport::WriteAll;

std::string JavaPath() {
  std::error_code ec;
  auto p = fs::canonical("/usr/bin/java", ec);
  return ec ? "/usr/bin/java" : p.string();
}

// A game under the given main class that writes down its JVM arguments, its
// own arguments, which runtime home started it and the log4j configuration
// it was given.
const char* kGame = R"java(package PKG;

import java.lang.management.ManagementFactory;
import java.nio.file.*;
import java.util.*;

public class CLS {
  public static void main(String[] args) throws Exception {
    List<String> out = new ArrayList<>();
    out.add("build=BUILD");
    out.add("runtime=" + System.getProperty("velmora.test.runtime"));
    String log4j = System.getProperty("log4j.configurationFile");
    out.add("log4j=" + log4j);
    if (log4j != null && Files.exists(Paths.get(log4j))) out.add("log4jText=" + new String(Files.readAllBytes(Paths.get(log4j))).trim());
    for (String a : ManagementFactory.getRuntimeMXBean().getInputArguments()) out.add("jvm=" + a);
    for (String a : args) out.add("arg=" + a);
    Files.write(Paths.get("game-args.tmp"), out);
    Files.move(Paths.get("game-args.tmp"), Paths.get("game-args.txt"), StandardCopyOption.ATOMIC_MOVE);
    System.out.println("game started");
    System.out.flush();
    Thread.sleep(60000);  // ends on its own should a failed test leave it behind
  }
}
)java";

// The client jar of a main class, one build per version (so each version has
// a jar of its own hash), made once for the whole binary.
const std::string& GameJar(const std::string& mainClass, const std::string& build) {
  static std::mutex mu;
  static auto* built = new std::map<std::string, std::string>;
  static auto* dir = new testsupport::TempDir;
  std::lock_guard lk(mu);
  auto& jar = (*built)[build];
  if (!jar.empty()) return jar;
  auto dot = mainClass.rfind('.');
  std::string pkg = mainClass.substr(0, dot), cls = mainClass.substr(dot + 1);
  std::string src = util::ReplaceAll(util::ReplaceAll(util::ReplaceAll(kGame, "PKG", pkg), "CLS", cls), "BUILD", build);
  fs::path base = dir->path() / build;
  std::string log;
  if (!testsupport::CompileJava(base, {{util::ReplaceAll(pkg, ".", "/") + "/" + cls + ".java", src}}, &log))
    ADD_FAILURE() << "javac could not build " << mainClass << ": " << log;
  jar = testsupport::PackJar(base, ".");
  return jar;
}

const std::string kTuna8 = "OpenJDK8U-jdk_x64_linux_hotspot_8u452b09.tar.gz";

class Exe : public ::testing::Test {
 protected:
  void SetUp() override {
    serveVersion("1.5.2");
    serveVersion("1.12.2");
    serveJava8();
    writeConfig(true);
  }
  void TearDown() override {
    client.reset();
    if (proc) proc->kill();
  }

  testsupport::Reply file(std::string body) { return {200, std::move(body), "application/octet-stream"}; }

  // A real description with our game as its client jar, no libraries or
  // assets, and (where it has one) its logging file replaced by ours, served
  // the way BMCLAPI serves descriptions.
  void serveVersion(const std::string& id) {
    json desc = json::parse(ReadAll(fs::path(VELMORA_TEST_DATA) / "mc/versions" / (id + ".json")));
    const std::string& jar = GameJar(desc["mainClass"], id);
    const std::string jarURL = "https://piston-data.mojang.com/v1/objects/" + Sha1(jar) + "/client.jar";
    desc["downloads"] = {{"client", {{"sha1", Sha1(jar)}, {"size", jar.size()}, {"url", jarURL}}}};
    up.on("/data/v1/objects/" + Sha1(jar) + "/client.jar", file(jar));
    jarPaths[id] = "/data/v1/objects/" + Sha1(jar) + "/client.jar";
    desc["libraries"] = json::array();
    desc.erase("assetIndex");
    if (desc.contains("logging")) {
      auto& f = desc["logging"]["client"]["file"];
      std::string xml = "<Configuration status=\"WARN\"><!-- " + id + " --></Configuration>";
      f["sha1"] = Sha1(xml);
      f["size"] = xml.size();
      std::string url = f["url"];
      std::string path = url.substr(url.find('/', std::string("https://").size()));
      up.on("/bmcl" + path, file(xml));
      logging[id] = xml;
    }
    up.on("/bmcl/version/" + id + "/json", file(desc.dump(2)));
  }

  // Java 8 on the TUNA mirror: a home whose java starts this machine's JVM
  // with a mark, so the game can tell which home started it.
  void serveJava8() {
    fs::path tgz = tmp.path() / kTuna8;
    const std::string top = "jdk8u452-b09";
    jretest::BuildTarGz(tgz, {
                                 jretest::D(top + "/"),
                                 jretest::D(top + "/bin/"),
                                 jretest::F(top + "/bin/java",
                                            "#!/bin/sh\nexec '" + JavaPath() + "' -Dvelmora.test.runtime=8 \"$@\"\n", 0755),
                                 jretest::F(top + "/release", "IMPLEMENTOR=\"Eclipse Adoptium\"\nJAVA_VERSION=\"1.8.0_452\"\n"),
                             });
    std::string archive = ReadAll(tgz);
    const std::string dir = "/tuna/8/jdk/x64/linux/";
    up.on(dir, testsupport::Reply{200, "<a href=\"" + kTuna8 + "\">" + kTuna8 + "</a>", "text/html"});
    up.on(dir + kTuna8, file(archive));
    up.on(dir + kTuna8 + ".sha256.txt", file(jretest::Sha256Hex(archive) + "  " + kTuna8 + "\n"));
  }

  void writeConfig(bool autoDownload) {
    json c = {{"language", "zh-CN"},
              {"network", {{"source", "bmclapi"}, {"downloadThread", 4}}},
              {"game", {{"memoryMB", 256}, {"minMemory", 64}, {"jvmArgs", ""}}},
              {"java",
               {{"autoDownload", autoDownload},
                {"runtimes", json::array({{{"major", 17},
                                           {"version", "17.0.15"},
                                           {"path", JavaPath()},
                                           {"home", fs::path(JavaPath()).parent_path().parent_path().string()},
                                           {"source", "system"}}})}}},
              {"accounts", json::array({{{"id", "acc-1"},
                                         {"kind", "offline"},
                                         {"name", "Tester"},
                                         {"uuid", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
                                         {"accessToken", "offline-token-0123456789"}}})},
              {"currentAccount", "acc-1"}};
    WriteAll(tmp.path() / "app/VELMORA/config.json", c.dump());
  }

  void run() {
    // Every outside address goes to the mock; the ones a test serves below
    // their own prefixes, the rest to a path that answers 404 at once.
    json map = json::object();
    for (const auto& e : netx::Endpoints()) map[std::string(e.base)] = up.base() + "/none/" + std::string(e.key);
    map["https://piston-data.mojang.com"] = up.base() + "/data";
    map["https://launcher.mojang.com"] = up.base() + "/ldata";
    map["https://bmclapi2.bangbang93.com"] = up.base() + "/bmcl";
    map["https://mirrors.tuna.tsinghua.edu.cn/Adoptium"] = up.base() + "/tuna";
    WriteAll(tmp.path() / "endpoints.json", map.dump());
    auto env = sandbox.env();
    env["VELMORA_ENDPOINTS"] = (tmp.path() / "endpoints.json").string();
    proc = std::make_unique<LauncherProcess>(tmp.path() / "app", std::vector<std::string>{"-headless"}, env);
    std::string base = proc->waitBase();
    ASSERT_FALSE(base.empty()) << proc->output();
    client = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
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
    json status;
    std::vector<std::string> stages;  // distinct stages seen, in order
    std::vector<std::string> texts;   // distinct texts seen, in order
  };
  Finished waitTask(const json& id, int ms = 90000) {
    Finished f;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      json s = get("/api/tasks/" + id.get<std::string>());
      std::string stage = s.value("stage", ""), text = s.value("text", "");
      if (f.stages.empty() || f.stages.back() != stage) f.stages.push_back(stage);
      if (!text.empty() && (f.texts.empty() || f.texts.back() != text)) f.texts.push_back(text);
      if (s.value("finished", false)) {
        f.status = s;
        return f;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "task " << id << " did not finish";
    return f;
  }

  void create(const std::string& name, const std::string& game) {
    json r = post("/api/instances", {{"name", name}, {"gameVersion", game}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    auto f = waitTask(r["task"]);
    ASSERT_EQ(f.status["error"], "") << f.status.dump() << "\n" << launcherLog();
  }

  Finished launch(const std::string& id) {
    json r = post("/api/instances/" + util::PathEscape(id) + "/launch");
    EXPECT_EQ(r["ok"], true) << r.dump();
    if (!r.contains("task")) return {};
    return waitTask(r["task"]);
  }

  // What the game of an instance wrote down, once it has.
  std::vector<std::string> gameLines(const std::string& id) {
    fs::path f = fs::path(mcDir) / "versions" / id / "game-args.txt";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return fs::exists(f); }, std::chrono::seconds(20))) << id;
    return fs::exists(f) ? util::Split(util::Trim(ReadAll(f)), '\n') : std::vector<std::string>{};
  }
  static bool has(const std::vector<std::string>& lines, const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  }

  void stop(const std::string& id) {
    json r = post("/api/instances/" + util::PathEscape(id) + "/stop");
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          const json running = get("/api/running")["running"];
          return std::find(running.begin(), running.end(), id) == running.end();
        },
        std::chrono::seconds(10)));
  }

  std::string launcherLog() const { return ReadAll(proc->logPath()); }
  std::string launchLog(const std::string& id) const { return ReadAll(fs::path(dataDir) / "logs" / ("launch-" + id + ".log")); }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  testsupport::MockHTTP up;
  std::unique_ptr<LauncherProcess> proc;
  std::unique_ptr<httplib::Client> client;
  std::string mcDir, dataDir;
  std::map<std::string, std::string> jarPaths;  // game version -> its client jar's path on the mock
  std::map<std::string, std::string> logging;   // game version -> its logging file's bytes
};

// 1.5.2 starts through LaunchWrapper: with only Java 17 known it is never
// started on 17; the player is told it needs Java 8, Java 8 is installed from
// the mirror on the way, and the game starts on it.
TEST_F(Exe, LaunchWrapperVersionGetsJava8InstalledThenStarts) {
  run();
  create("lw152", "1.5.2");
  auto f = launch("lw152");
  ASSERT_EQ(f.status["error"], "") << f.status.dump() << "\n" << launcherLog();
  const std::string need = "这个版本需要 Java 8（它通过 LaunchWrapper 启动，在更新的 Java 上会立即崩溃），没有找到 Java 8，正在自动下载 Java 8";
  EXPECT_TRUE(has(f.texts, need)) << json(f.texts).dump();
  bool downloading = false;
  for (const auto& s : f.stages) downloading = downloading || s.starts_with("下载 Java 8 ");
  EXPECT_TRUE(downloading) << json(f.stages).dump();
  EXPECT_EQ(f.status["stage"], "启动游戏");

  auto lines = gameLines("lw152");
  EXPECT_TRUE(has(lines, "runtime=8")) << json(lines).dump();
  EXPECT_TRUE(has(lines, "arg=Tester")) << json(lines).dump();
  const std::string java8 = (fs::path(dataDir) / "runtime/jdk-8/bin/java").string();
  std::string log = launchLog("lw152");
  EXPECT_NE(log.find("\n游戏版本: 1.5.2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nJava: " + java8 + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\n这个版本需要 Java 8，已自动安装 Java 8（" + java8 + "）\n"), std::string::npos) << log;
  EXPECT_NE(launcherLog().find(need), std::string::npos);
  // The new runtime is known from now on.
  bool known = false;
  const json runtimes = get("/api/java")["runtimes"];
  for (const auto& rt : runtimes) known = known || (rt["major"] == 8 && rt["path"] == java8);
  EXPECT_TRUE(known) << runtimes.dump();
  stop("lw152");

  // The next start takes it without asking the mirror again.
  fs::remove(fs::path(mcDir) / "versions/lw152/game-args.txt");
  auto again = launch("lw152");
  ASSERT_EQ(again.status["error"], "") << again.status.dump();
  EXPECT_TRUE(has(gameLines("lw152"), "runtime=8"));
  EXPECT_EQ(up.count("/tuna/8/jdk/x64/linux/" + kTuna8), 1u);
  stop("lw152");
}

TEST_F(Exe, LaunchWrapperVersionWithoutAutoDownloadIsRefusedBeforeTheStart) {
  writeConfig(false);
  run();
  create("lw152", "1.5.2");
  auto f = launch("lw152");
  EXPECT_EQ(f.status["error"],
            "这个版本需要 Java 8（它通过 LaunchWrapper 启动，在更新的 Java 上会立即崩溃），没有找到 Java 8，请到「设置 → Java」下载 Java 8");
  EXPECT_FALSE(fs::exists(fs::path(mcDir) / "versions/lw152/game-args.txt"));
  EXPECT_TRUE(get("/api/running")["running"].empty());
  EXPECT_EQ(up.count("/tuna/8/jdk/x64/linux/"), 0u);
}

// Three instances of 1.12.2: each game gets the version's own log4j
// configuration (fetched once, checked by its hash, through the mirror), and
// the client jar is downloaded once for all three.
TEST_F(Exe, InstancesOfOneVersionShareTheJarAndGetItsLoggingConfiguration) {
  run();
  const std::string config = (fs::path(mcDir) / "assets/log_configs/client-1.12.xml").string();
  for (const std::string id : {"甲", "乙", "丙"}) {
    SCOPED_TRACE(id);
    create(id, "1.12.2");
    auto f = launch(id);
    ASSERT_EQ(f.status["error"], "") << f.status.dump() << "\n" << launcherLog();
    auto lines = gameLines(id);
    EXPECT_TRUE(has(lines, "jvm=-Dlog4j.configurationFile=" + config)) << json(lines).dump();
    EXPECT_TRUE(has(lines, "log4jText=" + logging.at("1.12.2"))) << json(lines).dump();
    EXPECT_TRUE(has(lines, "build=1.12.2"));
    // The description kept its block when it was made standalone.
    json desc = json::parse(ReadAll(fs::path(mcDir) / "versions" / id / (id + ".json")));
    EXPECT_EQ(desc["logging"]["client"]["file"]["id"], "client-1.12.xml");
    EXPECT_NE(launchLog(id).find("\n游戏版本: 1.12.2\n"), std::string::npos);
    stop(id);
  }
  EXPECT_EQ(up.count(jarPaths.at("1.12.2")), 1u);
  struct stat st{};
  ASSERT_EQ(::stat((fs::path(mcDir) / "versions/甲/甲.jar").c_str(), &st), 0);
  EXPECT_GE(st.st_nlink, 4u);  // three instances and the shared copy
}

// An instance made standalone before the block was kept: its first launch
// takes the block from the official description, writes it into the
// instance's own, and the game gets the configuration.
TEST_F(Exe, AnInstanceFlattenedWithoutTheBlockGetsItBack) {
  run();
  create("旧", "1.12.2");
  const fs::path own = fs::path(mcDir) / "versions/旧/旧.json";
  json desc = json::parse(ReadAll(own));
  ASSERT_TRUE(desc.contains("logging"));
  desc.erase("logging");
  WriteAll(own, desc.dump(2));

  auto f = launch("旧");
  ASSERT_EQ(f.status["error"], "") << f.status.dump() << "\n" << launcherLog();
  const std::string config = (fs::path(mcDir) / "assets/log_configs/client-1.12.xml").string();
  auto lines = gameLines("旧");
  EXPECT_TRUE(has(lines, "jvm=-Dlog4j.configurationFile=" + config)) << json(lines).dump();
  EXPECT_TRUE(has(lines, "log4jText=" + logging.at("1.12.2")));
  EXPECT_EQ(json::parse(ReadAll(own))["logging"]["client"]["file"]["id"], "client-1.12.xml");
  stop("旧");
}

}  // namespace
