// The Windows executable end to end: build-windows/velmora-launcher.exe runs
// -headless under Wine and serves its interface and API to this (Linux) side.
// Instances of real version descriptions are created, verified and launched
// from mock upstreams on 127.0.0.1 with the Windows rules: the descriptions
// keep their structure, every file they name is a small one of ours with its
// checksum and size put in. The game's Java is a stand-in javaw.exe (built
// with the Windows tests) that writes down its command line, which is held
// against the rules for Windows x64 worked out here from the description.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "support/digest.h"
#include "support/mockhttp.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "support/zip.h"
#include "util/child.h"
#include "util/proc.h"
#include "util/strings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ReadAll;
using testsupport::Sha1;
using testsupport::WriteAll;

const fs::path kWindowsBuild = fs::path(VELMORA_SOURCE_DIR) / "build-windows";

// The Windows path Wine gives a Linux path (drive Z: is the root).
std::string WinPath(const fs::path& p) {
  std::string s = "Z:" + fs::absolute(p).lexically_normal().string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// What the official launcher decides for a rule list on Windows x64: the
// last matching rule wins, an os rule matches on its name and (when given)
// its arch, and "x86" is not this machine.
bool Allowed(const json& lib) {
  if (!lib.contains("rules")) return true;
  bool allow = false;
  for (const auto& r : lib["rules"]) {
    bool match = true;
    if (r.contains("os")) {
      const json& os = r["os"];
      if (os.contains("name") && os["name"] != "windows") match = false;
      if (os.contains("arch") && os["arch"] != "x86_64" && os["arch"] != "amd64") match = false;
    }
    if (r.contains("features")) match = false;  // none of the launch features is a library's
    if (match) allow = r.value("action", "") == "allow";
  }
  return allow;
}

struct Expected {
  std::vector<std::string> classpath;  // library paths (relative, '/'), in order, then the client jar
  std::set<std::string> dlls;          // file names unpacked into the natives folder
  std::set<std::string> fetched;       // library paths that must be downloaded
  std::set<std::string> refused;       // library paths that must not be
};

// One served game version: the description rewritten to our files, and
// what a Windows launch of it must give.
struct Game {
  std::string id;
  json desc;
  Expected want;
};

// What one list has that the other lacks, for a readable failure.
std::string Difference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  std::string out;
  for (const auto& g : got)
    if (std::find(want.begin(), want.end(), g) == want.end()) out += "\n  extra: " + g;
  for (const auto& w : want)
    if (std::find(got.begin(), got.end(), w) == got.end()) out += "\n  missing: " + w;
  return out.empty() ? "same entries, other order" : out;
}

class WindowsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = kWindowsBuild / "velmora-launcher.exe";
    standin = kWindowsBuild / "tests/windows/standin/bin/javaw.exe";
    if (!fs::exists(exe) || !fs::exists(standin)) {
      if (std::getenv("VELMORA_REQUIRE_WINDOWS")) FAIL() << "missing " << exe << " or " << standin;
      GTEST_SKIP() << "the Windows build is not there (scripts/build-windows makes it)";
    }
    wineRun = fs::path(VELMORA_SOURCE_DIR) / "scripts/wine-run";
  }

  void TearDown() override {
    client.reset();
    // What the launcher said is the way to tell a refused connection from
    // a launcher that stopped answering.
    if (HasFailure() && !app.empty() && fs::exists(app / "VELMORA/logs/launcher.log")) {
      std::string text = ReadAll(app / "VELMORA/logs/launcher.log");
      std::cerr << "launcher.log (last 4 KB):\n" << text.substr(text.size() > 4096 ? text.size() - 4096 : 0) << "\n";
    }
    if (HasFailure() && pid > 0) {
      if (getenv("E2E_DEBUG_WAIT")) std::this_thread::sleep_for(std::chrono::seconds(40));
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::cerr << "the launcher's process has ended: "
                  << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status)))
                  << "\n";
        pid = -1;
      } else {
        std::cerr << "the launcher's process is still running\n";
      }
      fs::path out = tmp.path() / "wine-output.txt";
      std::string said = fs::exists(out) ? ReadAll(out) : "";
      std::cerr << "its output under Wine (last 4 KB):\n"
                << said.substr(said.size() > 4096 ? said.size() - 4096 : 0) << "\n";
    }
    if (pid > 0) {
      util::WatchedChild c(pid);
      c.Kill();
      (void)c.Wait();
      pid = -1;
    }
  }

  // Serves one real description with our own files, and works out the
  // Windows expectation from its rules.
  Game serve(const std::string& id) {
    Game g;
    g.id = id;
    g.desc = json::parse(ReadAll(fs::path(VELMORA_FIXTURES) / (id + ".json")));
    // One path, one file: descriptions list some artifacts twice, and a zip
    // made a second later differs in its times.
    auto file = [&](const std::string& urlPath, const std::string& data, json& dl) {
      auto [it, fresh] = servedFiles.emplace(urlPath, data);
      dl["sha1"] = Sha1(it->second);
      dl["size"] = it->second.size();
      if (fresh) up.on(urlPath, testsupport::Reply{200, it->second, "application/octet-stream"});
    };
    auto libURL = [](const std::string& path) { return "https://libraries.minecraft.net/" + path; };

    for (json& lib : g.desc["libraries"]) {
      const bool allowed = Allowed(lib);
      json& dls = lib["downloads"];
      if (dls.contains("artifact")) {
        json& a = dls["artifact"];
        std::string path = a["path"];
        std::string bytes =
            testsupport::ZipBytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"lib.txt", path}});
        a["url"] = libURL(path);
        file("/lib/" + path, bytes, a);
        if (allowed) {
          // A library with a natives map gives only its natives, unpacked.
          const bool natives = lib.contains("natives") && !lib["natives"].empty();
          if (!natives && std::find(g.want.classpath.begin(), g.want.classpath.end(), path) == g.want.classpath.end())
            g.want.classpath.push_back(path);
          g.want.fetched.insert(path);
        } else if (!g.want.fetched.count(path)) {
          g.want.refused.insert(path);
        }
      }
      if (dls.contains("classifiers")) {
        const std::string nativeKey =
            lib.contains("natives") && lib["natives"].contains("windows") ? lib["natives"]["windows"].get<std::string>()
                                                                          : "";
        std::string winKey = util::ReplaceAll(nativeKey, "${arch}", "64");
        for (auto& [key, c] : dls["classifiers"].items()) {
          std::string path = c["path"];
          // Each natives jar holds one library named after its classifier, a
          // file the unpacking leaves out, and its manifest.
          std::string base = util::ReplaceAll(lib["name"].get<std::string>(), ":", "_");
          std::string ext = key.find("windows") != std::string::npos ? ".dll"
                            : key.find("linux") != std::string::npos ? ".so"
                                                                     : ".dylib";
          std::string lib1 = base + "_" + key + ext;
          std::string bytes = testsupport::ZipBytes(
              {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {lib1, "native " + key}, {"README.txt", "x"}});
          c["url"] = libURL(path);
          file("/lib/" + path, bytes, c);
          if (allowed && key == winKey) {
            g.want.fetched.insert(path);
            g.want.dlls.insert(lib1);
          } else {
            g.want.refused.insert(path);
          }
        }
      }
    }
    for (const auto& p : g.want.fetched) g.want.refused.erase(p);

    // The client jar, the logging file and a two-object asset index.
    std::string jar = "client jar of " + id;
    g.desc["downloads"]["client"]["url"] = "https://piston-data.mojang.com/v1/objects/" + Sha1(jar) + "/client.jar";
    file("/data/v1/objects/" + Sha1(jar) + "/client.jar", jar, g.desc["downloads"]["client"]);
    g.desc["downloads"].erase("server");
    g.desc["downloads"].erase("client_mappings");
    g.desc["downloads"].erase("server_mappings");
    if (g.desc.contains("logging")) {
      json& f = g.desc["logging"]["client"]["file"];
      std::string xml = "<Configuration/>";
      f["url"] = "https://piston-data.mojang.com/v1/objects/" + Sha1(xml) + "/" + f["id"].get<std::string>();
      file("/data/v1/objects/" + Sha1(xml) + "/" + f["id"].get<std::string>(), xml, f);
    }
    std::string a = "sound " + id, b = "{\"lang\":\"" + id + "\"}";
    json index = {{"objects",
                   {{"minecraft/sounds/a.ogg", {{"hash", Sha1(a)}, {"size", a.size()}}},
                    {"minecraft/lang/b.json", {{"hash", Sha1(b)}, {"size", b.size()}}}}}};
    for (const auto& data : {a, b})
      up.on("/res/" + Sha1(data).substr(0, 2) + "/" + Sha1(data), testsupport::Reply{200, data, "application/octet-stream"});
    std::string indexBody = index.dump();
    json& ai = g.desc["assetIndex"];
    ai["url"] = "https://piston-meta.mojang.com/v1/packages/" + Sha1(indexBody) + "/" + ai["id"].get<std::string>() + ".json";
    file("/meta/v1/packages/" + Sha1(indexBody) + "/" + ai["id"].get<std::string>() + ".json", indexBody, ai);
    ai["totalSize"] = a.size() + b.size();

    std::string body = g.desc.dump();
    std::string url = "https://piston-meta.mojang.com/v1/packages/" + Sha1(body) + "/" + id + ".json";
    up.on("/meta/v1/packages/" + Sha1(body) + "/" + id + ".json", testsupport::Reply{200, body});
    manifest["versions"].push_back({{"id", id},
                                    {"type", g.desc["type"]},
                                    {"url", url},
                                    {"time", g.desc["time"]},
                                    {"releaseTime", g.desc["releaseTime"]},
                                    {"sha1", Sha1(body)},
                                    {"complianceLevel", 1}});
    return g;
  }

  // Two fake Java homes (8 and 21) holding the stand-in as javaw.exe and java.exe.
  json runtimes() {
    json list = json::array();
    for (auto [major, version] : {std::pair{8, "1.8.0_412"}, std::pair{21, "21.0.5"}}) {
      fs::path bin = tmp.path() / ("jdk-" + std::to_string(major)) / "bin";
      fs::create_directories(bin);
      fs::copy_file(standin, bin / "javaw.exe", fs::copy_options::overwrite_existing);
      fs::copy_file(standin, bin / "java.exe", fs::copy_options::overwrite_existing);
      list.push_back({{"major", major},
                      {"version", version},
                      {"vendor", "Stand-in"},
                      {"arch", "amd64"},
                      {"path", WinPath(bin / "javaw.exe")},
                      {"home", WinPath(bin.parent_path())},
                      {"source", "system"}});
    }
    return list;
  }

  void start() {
    manifest["latest"] = {{"release", "1.21.4"}, {"snapshot", "1.21.4"}};
    std::string m = manifest.dump();
    for (const char* p : {"/meta/mc/game/version_manifest_v2.json", "/lmeta/mc/game/version_manifest_v2.json"})
      up.on(p, testsupport::Reply{200, m});

    app = tmp.path() / "应用";
    fs::create_directories(app / "VELMORA");
    fs::copy_file(exe, app / "velmora-launcher.exe");
    json c = {{"language", "zh-CN"},
              {"network", {{"source", "official"}, {"downloadThread", 4}}},
              {"game", {{"memoryMB", 512}, {"minMemory", 128}, {"width", 854}, {"height", 480}, {"jvmArgs", ""}}},
              {"java", {{"runtimes", runtimes()}, {"autoDownload", false}}},
              {"accounts", json::array({{{"id", "acc-1"},
                                         {"kind", "offline"},
                                         {"name", "张三"},
                                         {"uuid", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
                                         {"accessToken", "offline-token-0123456789"}}})},
              {"currentAccount", "acc-1"}};
    WriteAll(app / "VELMORA/config.json", c.dump());

    const std::string mock = up.base();
    json map = {{"https://piston-meta.mojang.com", mock + "/meta"},
                {"https://launchermeta.mojang.com", mock + "/lmeta"},
                {"https://piston-data.mojang.com", mock + "/data"},
                {"https://launcher.mojang.com", mock + "/data"},
                {"https://libraries.minecraft.net", mock + "/lib"},
                {"https://resources.download.minecraft.net", mock + "/res"},
                {"https://bmclapi2.bangbang93.com", mock + "/bmcl"}};
    // Every other outside address the launcher may ask at start (the source
    // probe, Modrinth, Java listings...) answers 404 here, never the internet.
    for (const char* other :
         {"https://60s.viki.moe", "https://aka.ms", "https://api.adoptium.net", "https://api.minecraftservices.com",
          "https://api.modrinth.com", "https://api.mslmc.cn", "https://api.purpurmc.org",
          "https://authlib-injector.yushi.moe", "https://cdn.azul.com", "https://cdn.modrinth.com",
          "https://files.minecraftforge.net", "https://fill.papermc.io", "https://launchercontent.mojang.com",
          "https://login.microsoftonline.com", "https://maven.fabricmc.net", "https://maven.minecraftforge.net",
          "https://maven.neoforged.net", "https://maven.quiltmc.org", "https://meta.fabricmc.net",
          "https://meta.quiltmc.org", "https://mirrors.tuna.tsinghua.edu.cn", "https://mod.mcimirror.top",
          "https://sessionserver.mojang.com", "https://textures.minecraft.net", "https://uapis.cn",
          "https://user.auth.xboxlive.com", "https://www.minecraft.net", "https://www.mslmc.cn",
          "https://xsts.auth.xboxlive.com"})
      map[other] = mock + "/elsewhere";
    WriteAll(tmp.path() / "endpoints.json", map.dump());

    util::SpawnOptions o;
    // Wine's own words (an unhandled exception, a crash) go to a file the
    // failure prints: the launcher's log cannot tell of its own end.
    o.argv = {"/bin/sh", "-c", "exec \"$@\" >\"$VELMORA_TEST_OUT\" 2>&1", "sh", wineRun.string(),
              (app / "velmora-launcher.exe").string(), "-headless", "-port", "0"};
    o.setEnv["VELMORA_TEST_OUT"] = (tmp.path() / "wine-output.txt").string();
    o.setEnv["VELMORA_ENDPOINTS"] = WinPath(tmp.path() / "endpoints.json");
    o.setEnv["WINEDEBUG"] = "-all";
    o.cwd = app.string();
    auto child = util::Spawn(o);
    ASSERT_TRUE(child.ok()) << child.error().text();
    pid = child->pid;

    // The log line "柚岚启动器 v… 已启动: http://127.0.0.1:<port>" gives the address.
    fs::path log = app / "VELMORA/logs/launcher.log";
    std::string base;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          std::string text = fs::exists(log) ? ReadAll(log) : "";
          auto at = text.find("已启动: http://127.0.0.1:");
          if (at == std::string::npos) return false;
          auto end = text.find('\n', at);
          if (end == std::string::npos) return false;
          base = text.substr(at + std::string("已启动: ").size(), end - at - std::string("已启动: ").size());
          return true;
        },
        std::chrono::seconds(120)))
        << (fs::exists(log) ? ReadAll(log) : "no log");
    int port = std::stoi(base.substr(base.rfind(':') + 1));
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(60, 0);
    json sys = get("/api/system");
    mcDir = sys["paths"]["mc"].get<std::string>();
  }

  json get(const std::string& path) {
    auto r = client->Get(path);
    EXPECT_TRUE(r) << path << ": " << httplib::to_string(r.error());
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  json post(const std::string& path, const json& body = json::object()) {
    auto r = client->Post(path, body.dump(), "application/json");
    EXPECT_TRUE(r) << path << ": " << httplib::to_string(r.error());
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  // Polls a task as the interface does. A poll that gets no answer is asked
  // again at the next turn, as the interface's next poll would be (under
  // Wine on a busy machine a fresh connection now and then ends unanswered);
  // three in a row fail the test.
  json waitTask(const std::string& id, int seconds = 180) {
    json s;
    int unanswered = 0;
    std::string why;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          auto r = client->Get("/api/tasks/" + id);
          if (!r) {
            why = httplib::to_string(r.error());
            return ++unanswered >= 3;
          }
          unanswered = 0;
          s = json::parse(r->body, nullptr, false);
          return s.is_object() && s.value("finished", false);
        },
        std::chrono::seconds(seconds)))
        << "task " << id << ": " << s.dump();
    EXPECT_LT(unanswered, 3) << "task " << id << ": three polls in a row got no answer: " << why;
    if (!s.is_object()) s = json::object();
    return s;
  }

  // The Linux folder behind a Windows path of the launcher's ("Z:\..." ).
  static fs::path LinuxPath(std::string win) {
    if (win.size() > 2 && (win[0] == 'Z' || win[0] == 'z') && win[1] == ':') win = win.substr(2);
    std::replace(win.begin(), win.end(), '\\', '/');
    return fs::path(win);
  }

  std::string launcherLog() const { return ReadAll(app / "VELMORA/logs/launcher.log"); }

  testsupport::TempDir tmp;
  testsupport::MockHTTP up;
  std::map<std::string, std::string> servedFiles;  // mock path -> its bytes
  json manifest = {{"versions", json::array()}};
  fs::path exe, standin, wineRun, app;
  pid_t pid = -1;
  std::unique_ptr<httplib::Client> client;
  std::string mcDir;
};

TEST_F(WindowsE2E, ServesTheInterfaceAndTheAPI) {
  start();
  auto page = client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  json sys = get("/api/system");
  // The default folders sit beside the executable, as Windows paths.
  EXPECT_EQ(LinuxPath(sys["paths"]["mc"]), app / ".minecraft") << sys.dump();
  EXPECT_EQ(sys["paths"]["mc"].get<std::string>().rfind("Z:\\", 0), 0u) << sys.dump();
  // A page of another origin is still refused.
  auto foreign = client->Get("/api/system", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

TEST_F(WindowsE2E, RealDescriptionsAreCreatedVerifiedAndLaunchedWithTheWindowsRules) {
  std::vector<Game> games = {serve("1.12.2"), serve("1.16.5"), serve("1.21.4")};
  start();
  for (const Game& g : games) {
    SCOPED_TRACE(g.id);
    const std::string name = "我的世界 " + g.id;
    json r = post("/api/instances", {{"name", name}, {"gameVersion", g.id}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    json made = waitTask(r["task"]);
    ASSERT_EQ(made["error"], "") << made.dump() << "\n" << launcherLog();
    const std::string id = made["result"]["id"];
    json v = post("/api/instances/" + util::PathEscape(id) + "/verify");
    ASSERT_EQ(v["ok"], true) << v.dump();
    json verified = waitTask(v["task"]);
    ASSERT_EQ(verified["error"], "") << verified.dump() << "\n" << launcherLog();

    // The libraries of Windows are on disk; no Linux or macOS native was fetched.
    fs::path mc = LinuxPath(mcDir);
    for (const auto& p : g.want.fetched) EXPECT_TRUE(fs::exists(mc / "libraries" / p)) << p;
    for (const auto& p : g.want.refused) {
      EXPECT_FALSE(fs::exists(mc / "libraries" / p)) << p;
      EXPECT_EQ(up.count("/lib/" + p), 0u) << p;
    }

    json l = post("/api/instances/" + util::PathEscape(id) + "/launch");
    ASSERT_EQ(l["ok"], true) << l.dump();
    json launched = waitTask(l["task"]);
    ASSERT_EQ(launched["error"], "") << launched.dump() << "\n" << launcherLog();

    fs::path gameDir = mc / "versions" / id;
    fs::path record = gameDir / "standin-args.txt";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(record); }, std::chrono::seconds(60)))
        << launcherLog();
    std::vector<std::string> args;
    std::string program, cwd;
    for (const auto& line : util::Split(ReadAll(record), '\n')) {
      if (line.rfind("arg=", 0) == 0) args.push_back(line.substr(4));
      else if (line.rfind("program=", 0) == 0) program = line.substr(8);
      else if (line.rfind("cwd=", 0) == 0) cwd = line.substr(4);
    }
    // javaw.exe of the runtime for the description's Java major.
    const int major = g.desc["javaVersion"]["majorVersion"];
    EXPECT_NE(util::ToLower(program).find("jdk-" + std::to_string(major == 8 ? 8 : 21) + "\\bin\\javaw"),
              std::string::npos)
        << program;
    EXPECT_EQ(LinuxPath(cwd), gameDir) << cwd;

    auto after = [&](const std::string& flag) -> std::string {
      auto it = std::find(args.begin(), args.end(), flag);
      return it != args.end() && it + 1 != args.end() ? *(it + 1) : std::string("<missing>");
    };
    // The class path: Windows paths joined with ';', the client jar first,
    // then the libraries the Windows rules allow in their order.
    std::string cp = after("-cp");
    if (cp == "<missing>") cp = after("-classpath");
    std::vector<std::string> entries = util::Split(cp, ';');
    std::vector<std::string> want;
    for (const auto& p : g.want.classpath) want.push_back((mc / "libraries" / p).string());
    std::vector<std::string> got;
    for (const auto& e : entries) got.push_back(LinuxPath(e).string());
    ASSERT_FALSE(got.empty()) << cp;
    EXPECT_EQ(LinuxPath(entries.front()), gameDir / (id + ".jar")) << cp;
    got.erase(got.begin());
    EXPECT_EQ(got, want) << Difference(got, want);
    // Windows paths with the system's separator only.
    for (const auto& e : entries) {
      EXPECT_EQ(e.rfind("Z:\\", 0), 0u) << e;
      EXPECT_EQ(e.find('/'), std::string::npos) << e;
    }

    // The natives folder holds exactly the Windows .dll of each natives jar.
    std::string libPath;
    for (const auto& a : args)
      if (a.rfind("-Djava.library.path=", 0) == 0) libPath = a.substr(std::string("-Djava.library.path=").size());
    ASSERT_FALSE(libPath.empty());
    std::set<std::string> dlls;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(LinuxPath(libPath), ec)) dlls.insert(e.path().filename().string());
    EXPECT_EQ(dlls, g.want.dlls) << libPath;

    // The game's own arguments name the instance's Windows folders.
    EXPECT_EQ(after("--username"), "张三");
    EXPECT_EQ(LinuxPath(after("--gameDir")), gameDir);
    EXPECT_EQ(LinuxPath(after("--assetsDir")), mc / "assets");
    EXPECT_EQ(after("--accessToken"), "offline-token-0123456789");
    EXPECT_EQ(std::find(args.begin(), args.end(), "-XstartOnFirstThread"), args.end());
    // Every path the game is given is a Windows path with '\\' only.
    for (const auto& a : args) {
      if (a.find("Z:\\") != std::string::npos) {
        EXPECT_EQ(a.find('/'), std::string::npos) << a;
      }
    }

    EXPECT_EQ(post("/api/instances/" + util::PathEscape(id) + "/stop")["ok"], true);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return get("/api/running")["running"].empty(); },
                                       std::chrono::seconds(30)));
  }
}

}  // namespace
