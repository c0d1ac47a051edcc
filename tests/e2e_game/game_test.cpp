// End to end with a real Java: a tiny game jar built with javac is served
// with a library, a natives jar and an asset index by a mock upstream,
// installed with EnsureFiles, started with Start, checked from the inside
// (the arguments and properties it received), and stopped.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "mc/install.h"
#include "mc/launch.h"
#include "mc/linux_lists.h"
#include "mcgame/common.h"
#include "support/wait.h"
#include "support/javac.h"
#include "util/proc.h"
#include "util/strings.h"

using namespace mcgame;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// The report goes to game-args.tmp and is moved into place atomically, so a test polling for
// game-args.txt can't read half of it. "game started" is printed after the move, which makes that
// line a signal that the file is complete. With --exit-now the program prints an out-of-memory
// line itself and exits with 1; otherwise it sleeps for ten minutes, long enough that any earlier
// end comes from outside.
const char* kMain = R"java(package net.minecraft.client.main;

import java.nio.file.*;
import java.util.*;

public class Main {
  public static void main(String[] args) throws Exception {
    List<String> out = new ArrayList<>();
    out.add("helper=" + velmora.testlib.Helper.hello());
    out.add("library.path=" + System.getProperty("java.library.path"));
    out.add("brand=" + System.getProperty("minecraft.launcher.brand"));
    out.add("launcher.version=" + System.getProperty("minecraft.launcher.version"));
    out.add("cwd=" + Paths.get("").toAbsolutePath());
    for (String a : args) out.add("arg=" + a);
    Files.write(Paths.get("game-args.tmp"), out);
    Files.move(Paths.get("game-args.tmp"), Paths.get("game-args.txt"), StandardCopyOption.ATOMIC_MOVE);
    System.out.println("game started");
    System.out.flush();
    if (Arrays.asList(args).contains("--exit-now")) {
      System.err.println("java.lang.OutOfMemoryError: Java heap space (test)");
      System.exit(1);
    }
    Thread.sleep(600000);
  }
}
)java";

// Main calls this class, but it is served as a library of its own, so "helper=helper-ok" in the
// report shows that the library jar reached the class path.
const char* kHelper = R"(package velmora.testlib;

public class Helper {
  public static String hello() { return "helper-ok"; }
}
)";

// Symbolic links are resolved, so the launch options name the real java binary. The error_code
// overload doesn't throw on a failed lookup; the plain path is returned instead.
std::string javaPath() {
  std::error_code ec;
  auto p = fs::canonical("/usr/bin/java", ec);
  return ec ? "/usr/bin/java" : p.string();
}

// The jars, built once for the whole binary.
struct Jars {
  // These are the bytes of the jars, not paths to them: the tests hash them and hand them to the
  // mock as response bodies.
  std::string client, helper, natives;
};

// The directory and the result are allocated once and kept until the process ends, so the returned
// reference stays valid in every test. There is no lock here, so the first call must not race with
// another.
const Jars& BuiltJars() {
  static testsupport::TempDir* dir = new testsupport::TempDir;
  static Jars* jars = nullptr;
  if (jars) return *jars;
  std::string log;
  if (!testsupport::CompileJava(dir->path(), {{"net/minecraft/client/main/Main.java", kMain},
                                               {"velmora/testlib/Helper.java", kHelper}},
                                &log))
    ADD_FAILURE() << "javac could not build the test game: " << log;
  // The .so is plain text, which is enough because the game reports java.library.path and never
  // loads anything from it. The nested folders matter: the install test expects the file directly
  // under natives.
  MakeZip(dir->path() / "natives.jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                        {"linux/x64/org/velmora/libvelmoratest.so", "not really a library"}});
  jars = new Jars{testsupport::PackJar(dir->path(), "net"), testsupport::PackJar(dir->path(), "velmora"),
                  ReadAll(dir->path() / "natives.jar")};
  return *jars;
}

// Builds one download object of a version description, with hash and size taken from the very
// bytes the mock serves. Nothing is escaped, so url and path must not contain quotes or
// backslashes. The client jar passes no path, and the key is then left out altogether.
std::string download(const std::string& url, const std::string& data, const std::string& path = "") {
  std::string out = "{";
  if (!path.empty()) out += "\"path\":\"" + path + "\",";
  return out + "\"sha1\":\"" + Sha1(data) + "\",\"size\":" + std::to_string(data.size()) + ",\"url\":\"" + url +
         "\"}";
}

// Each test gets fresh directories, a fresh mock upstream and a handwritten description in the
// versions folder; only the built jars are shared. A test then resolves the version, installs it
// with EnsureFiles and starts it, while the game's output collects in lines through OnLog.
class Game : public ::testing::Test {
 protected:
  void SetUp() override {
    QuickNet();
    up.route(d.root());
    const Jars& j = BuiltJars();
    // A failed javac run only records a failure and carries on, so this stops the fixture before a
    // description is made around an empty client jar.
    ASSERT_FALSE(j.client.empty());
    objects = {{"minecraft/sounds/a.ogg", "sound a"}, {"minecraft/lang/b.json", "{\"b\":1}"}};
    std::string index = "{\"objects\":{";
    bool first = true;
    for (auto& [name, data] : objects) {
      // The index lists each object by name with its hash and size. The comma goes before every
      // entry but the first, which keeps the hand-joined JSON valid.
      index += std::string(first ? "" : ",") + "\"" + name + "\":{\"hash\":\"" + Sha1(data) +
               "\",\"size\":" + std::to_string(data.size()) + "}";
      first = false;
      // Objects are addressed by hash, under a folder named after its first two hex digits: a hash
      // starting "ab12" is served at /res/ab/ab12... The install test looks for the same layout
      // under assets/objects.
      up.serve("/res/" + Sha1(data).substr(0, 2) + "/" + Sha1(data), data);
    }
    index += "}}";
    const std::string jarURL = "https://piston-data.mojang.com/v1/objects/" + Sha1(j.client) + "/client.jar";
    // The address contains the hash of the index, so the index text has to be finished before this
    // line; any later change to it would break both the address and the sha1 in the description.
    const std::string indexURL = "https://piston-meta.mojang.com/v1/packages/" + Sha1(index) + "/e2e.json";
    // The mock keeps the upstream hosts apart by prefix: piston-data is /data, piston-meta is
    // /meta and the library host is /lib. The rest of the path must match the address in the
    // description exactly.
    up.serve("/data/v1/objects/" + Sha1(j.client) + "/client.jar", j.client);
    up.serve("/meta/v1/packages/" + Sha1(index) + "/e2e.json", index);
    up.serve("/lib/velmora/testlib/helper/1.0/helper-1.0.jar", j.helper);
    up.serve("/lib/velmora/testlib/natives/1.0/natives-1.0-natives-linux.jar", j.natives);

    std::string desc = R"({"id":"e2e-1.0","type":"release","mainClass":"net.minecraft.client.main.Main","assets":"e2e",)";
    desc += "\"assetIndex\":{\"id\":\"e2e\",\"sha1\":\"" + Sha1(index) + "\",\"size\":" + std::to_string(index.size()) +
            ",\"totalSize\":100,\"url\":\"" + indexURL + "\"},";
    desc += "\"downloads\":{\"client\":" + download(jarURL, j.client) + "},";
    desc += "\"libraries\":[";
    desc += "{\"name\":\"velmora.testlib:helper:1.0\",\"downloads\":{\"artifact\":" +
            download("https://libraries.minecraft.net/velmora/testlib/helper/1.0/helper-1.0.jar", j.helper,
                     "velmora/testlib/helper/1.0/helper-1.0.jar") +
            "}},";
    desc += "{\"name\":\"velmora.testlib:natives:1.0:natives-linux\",\"downloads\":{\"artifact\":" +
            download("https://libraries.minecraft.net/velmora/testlib/natives/1.0/natives-1.0-natives-linux.jar",
                     j.natives, "velmora/testlib/natives/1.0/natives-1.0-natives-linux.jar") +
            "},\"rules\":[{\"action\":\"allow\",\"os\":{\"name\":\"linux\"}}]},";
    // This entry is allowed on Windows only and its jar is never served. On Linux it must drop out
    // before downloading, which is why the install test expects a library total of 2 and not 3.
    desc += R"({"name":"velmora.testlib:natives:1.0:natives-windows","downloads":{"artifact":{"path":"velmora/testlib/natives/1.0/natives-1.0-natives-windows.jar","sha1":"","size":1,"url":"https://libraries.minecraft.net/velmora/testlib/natives/1.0/natives-1.0-natives-windows.jar"}},"rules":[{"action":"allow","os":{"name":"windows"}}]}],)";
    // The width and height pair depends on the has_custom_resolution feature. The options set 854
    // by 480, so the expected argument list ends with those four values.
    desc += R"("arguments":{"game":["--username","${auth_player_name}","--version","${version_name}","--gameDir","${game_directory}","--assetsDir","${assets_root}","--assetIndex","${assets_index_name}","--uuid","${auth_uuid}","--accessToken","${auth_access_token}","--userType","${user_type}","--versionType","${version_type}",{"rules":[{"action":"allow","features":{"has_custom_resolution":true}}],"value":["--width","${resolution_width}","--height","${resolution_height}"]}],)";
    // The three -D placeholders come back as the system properties that the game writes into its
    // report, which is how their substitution is checked from the inside.
    desc += R"("jvm":[{"rules":[{"action":"allow","os":{"name":"osx"}}],"value":["-XstartOnFirstThread"]},"-Djava.library.path=${natives_directory}","-Dminecraft.launcher.brand=${launcher_name}","-Dminecraft.launcher.version=${launcher_version}","-cp","${classpath}"]},)";
    desc += R"("javaVersion":{"component":"java-runtime-gamma","majorVersion":17},"releaseTime":"2024-01-01T00:00:00+00:00"})";
    WriteAll(d.mc() / "versions/e2e-1.0/e2e-1.0.json", desc);
  }

  // A failed resolve is recorded but doesn't end the test here; the caller then gets an empty
  // Version instead of reading a missing value.
  mc::Version resolve() {
    auto v = mc::Resolve(d.paths(), "e2e-1.0", mc::Source{"official", false});
    EXPECT_TRUE(v) << v.error().text();
    return v.value_or(mc::Version{});
  }

  // The game directory follows from id and not from the version, so a test can run the same
  // installed version as another instance, as "e2e-exit" does.
  mc::LaunchOptions options(const mc::Version& v, const std::string& id) {
    mc::LaunchOptions o;
    o.Version = std::make_shared<mc::Version>(v);
    o.InstanceID = id;
    o.GameDir = (d.mc() / "versions" / id).string();
    o.JavaPath = javaPath();
    o.MemoryMB = 256;
    o.Width = 854;
    o.Height = 480;
    o.PlayerName = "Tester";
    o.UUID = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    o.AccessToken = "e2e-access-token-987654321";
    o.UserType = "msa";
    // The callback holds a pointer to the fixture and may run on a different thread from the test,
    // hence the lock that sawLine takes as well.
    o.OnLog = [this](const std::string& l) {
      std::lock_guard lk(mu);
      lines.push_back(l);
    };
    return o;
  }

  // Compares whole lines, so a longer line that merely contains the text doesn't count.
  bool sawLine(const std::string& l) {
    std::lock_guard lk(mu);
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  }

  static bool waitUntil(const std::function<bool()>& f, int ms) {
    return testsupport::WaitUntil(f, std::chrono::milliseconds(ms));
  }

  Dirs d;
  Upstream up;
  std::map<std::string, std::string> objects;
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(Game, InstallStartAndStop) {
  mc::Version v = resolve();
  std::vector<std::string> stages;
  // Progress may be reported from download threads, so the list of stages has its own lock.
  std::mutex smu;
  auto st = mc::EnsureFiles(d.paths(), v, mc::Source{"official", false}, 0,
                            [&](const std::string& s, int64_t done, int64_t total) {
                              std::lock_guard lk(smu);
                              stages.push_back(fmt::format("{} {}/{}", s, done, total));
                            });
  ASSERT_TRUE(st) << st.error().text();
  // Each entry is a stage name with done/total. "0/1" is the report made before a single file is
  // fetched and "2/2" the one after the last of two. Only presence is checked, not order. The
  // library total counts the helper and the Linux natives, and the asset total counts the two
  // objects.
  for (const char* want : {"客户端 0/1", "依赖库 2/2", "资源索引 0/1", "资源文件 2/2"})
    EXPECT_NE(std::find(stages.begin(), stages.end(), want), stages.end()) << want;
  EXPECT_TRUE(fs::exists(d.mc() / "versions/e2e-1.0/natives/libvelmoratest.so"));
  for (auto& [name, data] : objects)
    EXPECT_EQ(ReadAll(d.mc() / "assets/objects" / Sha1(data).substr(0, 2) / Sha1(data)), data) << name;

  auto o = options(v, "e2e-1.0");
  auto r = mc::Start(d.paths(), o);
  ASSERT_TRUE(r) << r.error().text();
  // Waiting for this line, and not just for the process, guarantees that the report file is
  // already in place when it is read next.
  ASSERT_TRUE(waitUntil([&] { return sawLine("game started"); }, 20000));
  ASSERT_TRUE(fs::exists(fs::path(o.GameDir) / "game-args.txt"));
  auto got = util::Split(util::Trim(ReadAll(fs::path(o.GameDir) / "game-args.txt")), '\n');
  // The whole list is compared, so order counts and an extra or missing argument fails the test.
  // The first five lines follow the order in which Main writes its properties; the rest follow the
  // "game" arguments of the description.
  std::vector<std::string> want = {
      "helper=helper-ok",
      "library.path=" + (d.mc() / "versions/e2e-1.0/natives").string(),
      "brand=VelMoraLauncher",
      "launcher.version=1.0.64",
      "cwd=" + o.GameDir,
  };
  for (const char* a : {"--username", "Tester", "--version", "e2e-1.0", "--gameDir"}) want.push_back(std::string("arg=") + a);
  want.push_back("arg=" + o.GameDir);
  want.push_back("arg=--assetsDir");
  want.push_back("arg=" + (d.mc() / "assets").string());
  // The c_str() calls give all the elements one type, const char*, which the braced list needs;
  // each is turned into a std::string as the loop reaches it.
  for (const std::string a : {"--assetIndex", "e2e", "--uuid", o.UUID.c_str(), "--accessToken",
                              o.AccessToken.c_str(), "--userType", "msa", "--versionType", "release", "--width", "854",
                              "--height", "480"})
    want.push_back("arg=" + a);
  EXPECT_EQ(got, want);

  auto ids = mc::RunningIDs();
  EXPECT_NE(std::find(ids.begin(), ids.end(), "e2e-1.0"), ids.end());
  EXPECT_TRUE(mc::IsRunning("e2e-1.0"));
  std::string log = ReadAll(d.data() / "logs/launch-e2e-1.0.log");
  EXPECT_NE(log.find("游戏版本: e2e-1.0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("内存: 256 MB\n"), std::string::npos);
  EXPECT_NE(log.find("本机库文件: 1 个\n"), std::string::npos);
  // The launch log shows the command line with the token masked, and the check for o.AccessToken
  // below makes sure the real value appears nowhere else in the log, the game's own output
  // included.
  EXPECT_NE(log.find("--accessToken ***"), std::string::npos);
  EXPECT_NE(log.find("\ngame started\n"), std::string::npos);
  EXPECT_EQ(log.find(o.AccessToken), std::string::npos);

  ASSERT_TRUE(mc::Stop("e2e-1.0"));
  // The instance may still be listed when Stop returns, so its disappearance is polled for. The
  // game would sleep for ten minutes, so an end within ten seconds is the work of Stop, and the
  // last log line must say it was killed.
  ASSERT_TRUE(waitUntil([] { return !mc::IsRunning("e2e-1.0"); }, 10000));
  EXPECT_TRUE(util::EndsWith(ReadAll(d.data() / "logs/launch-e2e-1.0.log"), "\n[进程退出] signal: killed\n"));

  // An installed version fetches nothing the second time.
  int before = up.totalHits();
  // The count covers all requests to the mock, so even a request that only checked whether a file
  // is current would make this fail.
  ASSERT_TRUE(mc::EnsureFiles(d.paths(), v, mc::Source{"official", false}, 0, {}));
  EXPECT_EQ(up.totalHits(), before);
}

TEST_F(Game, GameThatExitsAtOnceFailsTheStart) {
  mc::Version v = resolve();
  ASSERT_TRUE(mc::EnsureFiles(d.paths(), v, mc::Source{"official", false}, 0, {}));
  auto o = options(v, "e2e-exit");
  // Main looks for this word among its own arguments, so the extra arguments have to reach the
  // game and not the JVM.
  o.ExtraArgs = "--exit-now";
  auto r = mc::Start(d.paths(), o);
  ASSERT_FALSE(r);
  auto parts = util::Split(r.error().text(), '\n');
  // Guards the indexed reads below, the highest of which is parts[3].
  ASSERT_GE(parts.size(), 4u);
  EXPECT_EQ(parts[0], "游戏进程启动后立即退出（exit status 1）");
  // The reason is worked out from what the game printed: Main only writes the OutOfMemoryError
  // text to stderr and exits with 1, without running out of memory.
  EXPECT_EQ(parts[1], "原因判断：内存不足，把实例内存调大一点再试");
  EXPECT_EQ(parts[3], "—— 启动日志末尾 ——");
  EXPECT_NE(r.error().text().find("\njava.lang.OutOfMemoryError: Java heap space (test)\n"), std::string::npos);
  // The error text quotes the end of the launch log, so the token must be masked there too.
  EXPECT_EQ(r.error().text().find(o.AccessToken), std::string::npos);
  EXPECT_FALSE(mc::IsRunning("e2e-exit"));
}

// ---------------------------------------------------------------------------
// Real descriptions with our own small files behind every download: what the
// game receives on Linux (class path, unpacked natives, the JVM arguments,
// and the assets folder with the files the game of that age reads).

// A game whose main class has the given name; it writes down what it got.
const char* kReporter = R"java(package PKG;

import java.io.File;
import java.lang.management.ManagementFactory;
import java.nio.file.*;
import java.util.*;

public class CLS {
  public static void main(String[] args) throws Exception {
    List<String> out = new ArrayList<>();
    out.add("classpath=" + System.getProperty("java.class.path"));
    for (String a : ManagementFactory.getRuntimeMXBean().getInputArguments()) out.add("jvm=" + a);
    for (String a : args) out.add("arg=" + a);
    int at = Arrays.asList(args).indexOf("--assetsDir");
    if (at >= 0 && at + 1 < args.length && Files.isDirectory(Paths.get(args[at + 1]))) {
      Path root = Paths.get(args[at + 1]);
      List<String> names = new ArrayList<>();
      Files.walk(root).filter(Files::isRegularFile).forEach(p -> names.add(root.relativize(p).toString()));
      Collections.sort(names);
      for (String n : names) out.add("asset=" + n + "=" + new String(Files.readAllBytes(root.resolve(n))));
    }
    Files.write(Paths.get("game-args.tmp"), out);
    Files.move(Paths.get("game-args.tmp"), Paths.get("game-args.txt"), StandardCopyOption.ATOMIC_MOVE);
    System.out.println("game started");
    System.out.flush();
    Thread.sleep(600000);
  }
}
)java";

// The client jar of a main class, built once per class for the whole binary.
const std::string& ReporterJar(const std::string& mainClass) {
  // The lock covers the lookup and the build, so a class is compiled once even with concurrent
  // callers. An empty string marks a jar not built yet. References into a std::map survive later
  // insertions, so a returned jar stays valid while others are added.
  static std::mutex mu;
  static auto* built = new std::map<std::string, std::string>;
  static auto* dir = new testsupport::TempDir;
  std::lock_guard lk(mu);
  auto& jar = (*built)[mainClass];
  if (!jar.empty()) return jar;
  // Splits at the last dot: "net.minecraft.client.main.Main" gives the package
  // "net.minecraft.client.main" and the class "Main". The main class must therefore be in a
  // package.
  auto dot = mainClass.rfind('.');
  std::string pkg = mainClass.substr(0, dot), cls = mainClass.substr(dot + 1);
  std::string src = util::ReplaceAll(util::ReplaceAll(kReporter, "PKG", pkg), "CLS", cls);
  fs::path base = dir->path() / mainClass;
  std::string log;
  if (!testsupport::CompileJava(base, {{util::ReplaceAll(pkg, ".", "/") + "/" + cls + ".java", src}}, &log))
    ADD_FAILURE() << "javac could not build " << mainClass << ": " << log;
  jar = testsupport::PackJar(base, ".");
  return jar;
}

// The shared library a native jar of ours holds: its file name with ".so".
std::string SoName(const std::string& jarPath) {
  // Turns "a/b/x-natives-linux.jar" into "x-natives-linux.so". Four characters are cut off
  // unchecked, so the path must end in ".jar". Since the name comes from the jar, a listing of the
  // natives folder tells which jars were unpacked.
  std::string base = fs::path(jarPath).filename().string();
  return base.substr(0, base.size() - 4) + ".so";
}

// The test resolves, installs and starts several real descriptions in one set of directories.
// install must come first for each version: it serves the replacement files and writes the
// description whose hashes match them.
class RealShape : public ::testing::Test {
 protected:
  void SetUp() override {
    QuickNet();
    up.route(d.root());
  }

  nlohmann::json download(const std::string& url, const std::string& data, const std::string& path = "") {
    nlohmann::json j = {{"sha1", Sha1(data)}, {"size", data.size()}, {"url", url}};
    if (!path.empty()) j["path"] = path;
    return j;
  }

  // A library jar of ours at a Maven path, served where the description's
  // address points (the official library host).
  // Entries that share a path (a plain jar and the natives entry of the
  // same name) share its bytes.
  nlohmann::json libraryFile(const std::string& path, bool native) {
    // An empty string means the path hasn't been made yet. The first request decides the contents,
    // and later ones ignore native, because a path can be served with only one body and every
    // entry naming it must carry that body's hash.
    std::string& data = made[path];
    if (data.empty()) {
      data = native ? ZipBytes(d.root() / "zip.tmp", {{"META-INF/MANIFEST.MF", "m"},
                                                       {"linux/x64/" + SoName(path), "so " + path}})
                    : ZipBytes(d.root() / "zip.tmp", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
      up.serve("/lib/" + path, data);
    }
    return download("https://libraries.minecraft.net/" + path, data, path);
  }

  // The real description of id with every download replaced by ours, and an
  // asset index of two objects with the flags Mojang gives that index.
  void install(const std::string& id, const std::string& indexFlags) {
    auto desc = nlohmann::json::parse(ReadAll(fs::path(VELMORA_TEST_DATA) / "mc/versions" / (id + ".json")));
    for (auto& lib : desc["libraries"]) {
      // Libraries without a downloads block stay as the description has them.
      if (!lib.contains("downloads")) continue;
      auto& dl = lib["downloads"];
      std::string name = lib["name"];
      if (dl.contains("artifact")) {
        std::string path = dl["artifact"]["path"];
        // Newer descriptions list natives as libraries of their own, recognised by ":natives-" in
        // the name; older ones put them under classifiers, handled next.
        dl["artifact"] = libraryFile(path, name.find(":natives-") != std::string::npos);
      }
      // Jars for other systems get a Linux .so too. Should the rules pick a wrong one, its name
      // would turn up in the natives folder as an extra entry.
      if (dl.contains("classifiers"))
        for (auto& [cls, c] : dl["classifiers"].items()) c = libraryFile(c["path"].get<std::string>(), true);
    }
    // The logging file: ours behind the description's own address.
    if (desc.contains("logging")) {
      auto& file = desc["logging"]["client"]["file"];
      const std::string xml = "<Configuration><!-- " + id + " --></Configuration>";
      file["sha1"] = Sha1(xml);
      file["size"] = xml.size();
      std::string url = file["url"];
      std::string path = url.substr(url.find('/', std::string("https://").size()));
      up.serve((url.starts_with("https://launcher.mojang.com") ? "/ldata" : "/data") + path, xml);
    }
    const std::string& jar = ReporterJar(desc["mainClass"]);
    desc["downloads"]["client"] = download("https://piston-data.mojang.com/v1/objects/" + Sha1(jar) + "/client.jar", jar);
    up.serve("/data/v1/objects/" + Sha1(jar) + "/client.jar", jar);

    std::string index = "{\"objects\":{";
    bool first = true;
    for (const auto& [name, data] : objects) {
      index += std::string(first ? "" : ",") + "\"" + name + "\":{\"hash\":\"" + Sha1(data) +
               "\",\"size\":" + std::to_string(data.size()) + "}";
      first = false;
      up.serve("/res/" + Sha1(data).substr(0, 2) + "/" + Sha1(data), data);
    }
    // The flags are spliced in after the closed objects map, so a non-empty value must bring its
    // own leading comma, as in {"objects":{...},"virtual":true}.
    index += "}" + indexFlags + "}";
    std::string indexID = desc["assetIndex"]["id"];
    desc["assetIndex"]["url"] = "https://piston-meta.mojang.com/v1/packages/" + Sha1(index) + "/" + indexID + ".json";
    desc["assetIndex"]["sha1"] = Sha1(index);
    desc["assetIndex"]["size"] = index.size();
    up.serve("/meta/v1/packages/" + Sha1(index) + "/" + indexID + ".json", index);
    WriteAll(d.mc() / "versions" / id / (id + ".json"), desc.dump(2));
  }

  Dirs d;
  Upstream up;
  std::map<std::string, std::string> made;  // library path -> bytes
  std::map<std::string, std::string> objects = {{"sound/step/grass1.ogg", "grass"}, {"music/calm1.ogg", "calm"}};
};

TEST_F(RealShape, GameGetsWhatTheRulesGiveOnLinux) {
  struct Case {
    std::string id;
    std::string indexFlags;  // as Mojang's index of that version has them
    std::string assetsDir;   // relative to the game directory
    bool namedCopies;        // the assets folder holds the files by name
    const char* logConfig;   // the logging file it names, or ""
  } cases[] = {
      {"1.16.5", "", "assets", false, "client-1.12.xml"},
      {"1.6.4", ",\"virtual\":true", "assets/virtual/legacy", true, ""},
      {"1.5.2", ",\"map_to_resources\":true", "versions/1.5.2/resources", true, ""},
      {"1.7.10", "", "assets", false, "client-1.7.xml"},
  };
  // All cases share the directories and the made map, so a library used by two versions keeps the
  // same bytes and hash from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    install(c.id, c.indexFlags);
    auto v = mc::Resolve(d.paths(), c.id, mc::Source{"official", false});
    ASSERT_TRUE(v) << v.error().text();
    ASSERT_TRUE(mc::EnsureFiles(d.paths(), *v, mc::Source{"official", false}, 0, {}));

    mc::LaunchOptions o;
    o.Version = std::make_shared<mc::Version>(*v);
    o.InstanceID = c.id;
    o.GameDir = (d.mc() / "versions" / c.id).string();
    o.JavaPath = javaPath();
    o.MemoryMB = 256;
    o.PlayerName = "Tester";
    o.UUID = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    o.AccessToken = "real-shape-token-123456789";
    o.UserType = "legacy";
    auto r = mc::Start(d.paths(), o);
    ASSERT_TRUE(r) << r.error().text();
    fs::path args = fs::path(o.GameDir) / "game-args.txt";
    // Waits up to 20 seconds, 1000 rounds of 20 ms, and leaves as soon as the report exists.
    for (int i = 0; i < 1000 && !fs::exists(args); i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(args)) << ReadAll(d.data() / ("logs/launch-" + c.id + ".log"));
    auto lines = util::Split(util::Trim(ReadAll(args)), '\n');
    // The game is stopped before its report is examined, so a failing check below can't leave it
    // running.
    ASSERT_TRUE(mc::Stop(c.id));

    const mctest::LinuxLists want = mctest::ReadLinuxLists(c.id);
    // The client jar comes first and the libraries follow in the order of the reference list; the
    // comparison is sensitive to that order.
    std::vector<std::string> cp = {(d.mc() / "versions" / c.id / (c.id + ".jar")).string()};
    for (const auto& p : want.classpath) cp.push_back((d.mc() / "libraries" / p).string());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(util::Split(lines[0].substr(std::string("classpath=").size()), ':'), cp);

    // Sets are used because directory iteration has no fixed order. Equality also catches natives
    // that should not have been unpacked.
    std::set<std::string> so, wantSo;
    for (const auto& p : want.natives) wantSo.insert(SoName(p));
    for (const auto& e : fs::directory_iterator(d.mc() / "versions" / c.id / "natives"))
      so.insert(e.path().filename().string());
    EXPECT_EQ(so, wantSo);
    // The description's log4j configuration, where it names one.
    const std::string log4j = "jvm=-Dlog4j.configurationFile=" + (d.mc() / "assets/log_configs" / c.logConfig).string();
    // Tests the first character, so an empty name means that the version has no logging file.
    if (*c.logConfig) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), log4j), lines.end());
      EXPECT_EQ(ReadAll(d.mc() / "assets/log_configs" / c.logConfig), "<Configuration><!-- " + c.id + " --></Configuration>");
    }
    // Counting catches a repeated argument, and for versions without a logging file it demands
    // that there is none.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("jvm=-Dlog4j"); }),
              *c.logConfig ? 1 : 0);
    // The os.arch "x86" rule of 1.16.5's -Xss1M is for a 32-bit machine.
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "jvm=-Xss1M"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "jvm=-Djava.library.path=" + (d.mc() / "versions" / c.id / "natives").string()),
              lines.end());

    auto at = std::find(lines.begin(), lines.end(), "arg=--assetsDir");
    ASSERT_NE(at, lines.end());
    // The value is the next line of the report, so its existence is checked before at + 1 is read.
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(*(at + 1), "arg=" + (d.mc() / c.assetsDir).string());
    std::vector<std::string> assets;
    for (const auto& l : lines)
      if (util::StartsWith(l, "asset=")) assets.push_back(l);
    // A folder of named copies holds just the two objects, so the full list is compared, in the
    // sorted order the reporter writes: music before sound.
    if (c.namedCopies) {
      EXPECT_EQ(assets, (std::vector<std::string>{"asset=music/calm1.ogg=calm", "asset=sound/step/grass1.ogg=grass"}));
    } else {
      // The hashed store is shared by the cases and grows as they run, so one known file is looked
      // for instead of a full list. The first case, 1.16.5, puts this index there, and 1.7.10
      // finds it again; the row order matters.
      EXPECT_NE(std::find(assets.begin(), assets.end(), "asset=indexes/1.16.json=" + ReadAll(d.mc() / "assets/indexes/1.16.json")),
                assets.end());
    }
  }
}

}  // namespace
