// The Windows rules of a launch on x64, checked on real version descriptions
// in a game folder with a Chinese name: which jars go on the class path
// (joined with ';') and which are unpacked, the .dll natives, and the
// library path and rule-gated arguments of the command line.
#include <gtest/gtest.h>

#include <windows.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "mc/install.h"
#include "mc/launch.h"
#include "mc/mc.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sys.h"

namespace {

namespace fs = std::filesystem;

// Chinese letters and a space together, used as folder name, file name and id, so each path built
// from the instance has to carry both.
const std::string kInstance = "我的世界 1.20";

// A function that returns a value cannot use ASSERT, so a missing file is reported and an empty
// string returned; parsing that as JSON in Game then throws.
std::string readData(const std::string& rel) {
  auto body = util::ReadFile(util::U8Path(std::string(VELMORA_WIN_TEST_DATA) + "/" + rel));
  EXPECT_TRUE(body.ok()) << rel;
  return body.ok() ? *body : std::string();
}

// WriteFile gets its parent folders made first. A failed ASSERT ends only this helper, not its
// caller.
void put(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(util::WriteFile(p, data).ok()) << util::U8String(p);
}

// Turns a library's name into its path in the repository layout:
// org.lwjgl:lwjgl:3.3.3:natives-windows becomes
// org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar. Only the group's dots become slashes, and
// the fourth part is optional. With fewer than three parts, at() throws.
std::string mavenPath(const std::string& name) {
  auto p = util::Split(name, ':');
  std::string file = p.at(1) + "-" + p.at(2) + (p.size() > 3 ? "-" + p[3] : "");
  return util::ReplaceAll(p.at(0), ".", "/") + "/" + p[1] + "/" + p[2] + "/" + file + ".jar";
}

// Every jar a description names, for every system, so that only the rules
// decide what the game gets.
void placeEveryJar(const fs::path& libraries, const nlohmann::json& desc) {
  for (const auto& lib : desc["libraries"]) {
    const nlohmann::json dl = lib.value("downloads", nlohmann::json::object());
    // A library without an artifact entry, such as one that lists only classifiers, still gets a
    // jar at the path its name gives. A jar absent from the class path was therefore left out by
    // choice, not because its file was missing.
    std::string rel = dl.contains("artifact") ? dl["artifact"]["path"].get<std::string>() : mavenPath(lib["name"]);
    put(libraries / util::U8Path(rel), "jar");
    const nlohmann::json classifiers = dl.value("classifiers", nlohmann::json::object());
    // The classifier jars of every system are placed, so picking the Windows one is left to the
    // code under test.
    for (const auto& [name, c] : classifiers.items())
      put(libraries / util::U8Path(c["path"].get<std::string>()), "jar");
  }
}

// A game folder under a Chinese name holding the real description and, as
// the instance, "我的世界 1.20" that inherits from it.
struct Game {
  fs::path root;
  fs::path mc;
  cfg::Paths paths;
  explicit Game(const std::string& id) {
    // The description's id is part of the name, so the folders of several descriptions can stand
    // side by side in one process.
    root = fs::temp_directory_path() / util::U8Path("柚岚测试-" + std::to_string(::GetCurrentProcessId()) + "-" + id);
    fs::remove_all(root);
    mc = root / util::U8Path("游戏");
    paths = cfg::Paths{util::U8String(root), util::U8String(mc), util::U8String(root / "data")};
    const std::string body = readData("mc/versions/" + id + ".json");
    put(mc / "versions" / util::U8Path(id) / util::U8Path(id + ".json"), body);
    // The client jar lies only under the description's own id; the instance folder gets none.
    put(mc / "versions" / util::U8Path(id) / util::U8Path(id + ".jar"), "client");
    // The instance states nothing but its id and its parent, so libraries, arguments and client
    // jar all have to come through inheritance.
    put(mc / "versions" / util::U8Path(kInstance) / util::U8Path(kInstance + ".json"),
        nlohmann::json{{"id", kInstance}, {"inheritsFrom", id}}.dump());
    placeEveryJar(mc / "libraries", nlohmann::json::parse(body));
  }
  ~Game() {
    std::error_code ec;
    util::RemoveAll(root, ec);
  }
  // The tests compare these paths as text with what the launcher returns, so the forward slashes
  // of the tables must become backslashes over the whole path.
  std::string lib(const std::string& rel) const { return util::U8String((mc / "libraries" / util::U8Path(rel)).make_preferred()); }
};

// One game folder per description for the whole run: laying out every jar
// is the slow part under Wine.
const Game& game(const std::string& id) {
  // The map lives until the process ends, and only then do the destructors remove the folders. The
  // tests share these games and get them as const, so none may change the files in them.
  static std::map<std::string, std::unique_ptr<Game>> games;
  auto& g = games[id];
  // If the constructor throws, the slot stays null and the next call for this id tries again.
  if (!g) g = std::make_unique<Game>(id);
  return *g;
}

// The two class path lists are samples, checked entry by entry. The native list is complete: a jar
// too many fails as surely as one too few.
struct Case {
  std::string id;
  std::vector<std::string> onClasspath;   // relative to libraries/, '/'-separated
  std::vector<std::string> offClasspath;
  std::vector<std::string> nativeJars;    // exactly these are unpacked
};

// The three descriptions treat natives differently. In 1.12.2 and 1.16.5 they are classifiers,
// unpacked only; the 1.16.5 case names the lwjgl 3.2.2 natives jar as unpacked and as off the
// class path. In 1.21.4 the Windows natives are on the class path and unpacked too, while the x86
// and arm64 jars are on the class path but not unpacked.
const Case kCases[] = {
    {"1.12.2",
     {"org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar",
      "net/java/jinput/jinput/2.0.5/jinput-2.0.5.jar", "com/mojang/text2speech/1.10.3/text2speech-1.10.3.jar"},
     {"org/lwjgl/lwjgl/lwjgl/2.9.2-nightly-20140822/lwjgl-2.9.2-nightly-20140822.jar",
      "ca/weblite/java-objc-bridge/1.0.0/java-objc-bridge-1.0.0.jar"},
     {"org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar",
      "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-windows.jar",
      "com/mojang/text2speech/1.10.3/text2speech-1.10.3-natives-windows.jar"}},
    {"1.16.5",
     {"org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2.jar", "org/lwjgl/lwjgl-glfw/3.2.2/lwjgl-glfw-3.2.2.jar",
      "com/mojang/text2speech/1.11.3/text2speech-1.11.3.jar"},
     {"org/lwjgl/lwjgl/3.2.1/lwjgl-3.2.1.jar", "org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2-natives-windows.jar",
      "ca/weblite/java-objc-bridge/1.0.0/java-objc-bridge-1.0.0.jar"},
     {"org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2-natives-windows.jar",
      "org/lwjgl/lwjgl-jemalloc/3.2.2/lwjgl-jemalloc-3.2.2-natives-windows.jar",
      "org/lwjgl/lwjgl-openal/3.2.2/lwjgl-openal-3.2.2-natives-windows.jar",
      "org/lwjgl/lwjgl-opengl/3.2.2/lwjgl-opengl-3.2.2-natives-windows.jar",
      "org/lwjgl/lwjgl-glfw/3.2.2/lwjgl-glfw-3.2.2-natives-windows.jar",
      "org/lwjgl/lwjgl-stb/3.2.2/lwjgl-stb-3.2.2-natives-windows.jar",
      "org/lwjgl/lwjgl-tinyfd/3.2.2/lwjgl-tinyfd-3.2.2-natives-windows.jar",
      "com/mojang/text2speech/1.11.3/text2speech-1.11.3-natives-windows.jar"}},
    {"1.21.4",
     {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar",
      "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows-x86.jar",
      "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows-arm64.jar",
      "com/mojang/jtracy/1.0.29/jtracy-1.0.29-natives-windows.jar"},
     {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-macos.jar",
      "io/netty/netty-transport-native-epoll/4.1.115.Final/netty-transport-native-epoll-4.1.115.Final-linux-x86_64.jar",
      "ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar"},
     {"com/mojang/jtracy/1.0.29/jtracy-1.0.29-natives-windows.jar",
      "org/lwjgl/lwjgl-freetype/3.3.3/lwjgl-freetype-3.3.3-natives-windows.jar",
      "org/lwjgl/lwjgl-glfw/3.3.3/lwjgl-glfw-3.3.3-natives-windows.jar",
      "org/lwjgl/lwjgl-jemalloc/3.3.3/lwjgl-jemalloc-3.3.3-natives-windows.jar",
      "org/lwjgl/lwjgl-openal/3.3.3/lwjgl-openal-3.3.3-natives-windows.jar",
      "org/lwjgl/lwjgl-opengl/3.3.3/lwjgl-opengl-3.3.3-natives-windows.jar",
      "org/lwjgl/lwjgl-stb/3.3.3/lwjgl-stb-3.3.3-natives-windows.jar",
      "org/lwjgl/lwjgl-tinyfd/3.3.3/lwjgl-tinyfd-3.3.3-natives-windows.jar",
      "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"}},
};

std::string lower(std::string s) { return util::ToLower(std::move(s)); }

TEST(WindowsLaunchRules, RealDescriptionsGiveTheWindowsJars) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    const Game& g = game(c.id);
    // Resolved by the instance's name, so RootID below shows that the parent was followed: for
    // 我的世界 1.20 it must be, say, 1.16.5.
    auto v = mc::Resolve(g.paths, kInstance, mc::Source{"official", false});
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->RootID, c.id);

    const std::string cpText = mc::BuildClasspath(g.paths.MC, *v);
    auto cp = util::Split(cpText, ';');
    ASSERT_FALSE(cp.empty());
    // The client jar comes first and is taken from the parent's folder, not the instance's.
    EXPECT_EQ(cp.front(), util::U8String(g.mc / "versions" / util::U8Path(c.id) / util::U8Path(c.id + ".jar")));
    std::set<std::string> entries(cp.begin(), cp.end());
    // A set drops repeats, so the sizes differ as soon as one path is listed twice.
    EXPECT_EQ(entries.size(), cp.size()) << "an entry listed twice";
    for (const auto& e : cp) {
      util::sys::StatInfo st;
      // Every jar the description names was placed, so an entry that cannot be found points to a
      // wrongly built path.
      EXPECT_EQ(util::sys::Stat(util::U8Path(e), &st), 0) << e;
      // Covers the whole class path, where the off list covers only a few jars. The Windows x86
      // and arm64 names contain none of these parts and pass.
      for (const char* other : {"natives-linux", "natives-macos", "natives-osx", "linux-x86_64", "linux-aarch_64"})
        EXPECT_EQ(lower(e).find(other), std::string::npos) << e;
    }
    for (const auto& rel : c.onClasspath) EXPECT_TRUE(entries.count(g.lib(rel))) << rel;
    for (const auto& rel : c.offClasspath) EXPECT_FALSE(entries.count(g.lib(rel))) << rel;

    std::vector<std::string> want;
    for (const auto& rel : c.nativeJars) want.push_back(g.lib(rel));
    auto got = mc::detail::planLibraries(g.paths.MC, *v).nativeJars;
    // The order of unpacking is not under test, so both sides are sorted. They stay vectors
    // because a set would hide a jar planned twice.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

// Whether an argument list holds a value.
bool has(const std::vector<std::string>& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

TEST(WindowsLaunchRules, CommandLineOfANewerDescription) {
  const Game& g = game("1.21.4");
  auto v = mc::Resolve(g.paths, kInstance, mc::Source{"official", false});
  ASSERT_TRUE(v) << v.error().text();
  mc::LaunchOptions o;
  // The options take shared ownership, so they get a copy; v stays usable for the class path
  // comparison below.
  o.Version = std::make_shared<mc::Version>(*v);
  o.GameDir = util::U8String(g.mc / "versions" / util::U8Path(kInstance));
  // Nothing is started here and the test puts no Java at this path; the command is only built.
  o.JavaPath = "C:\\Java\\bin\\javaw.exe";
  o.PlayerName = "张三";
  auto cmd = mc::BuildCommand(g.paths, o);
  ASSERT_TRUE(cmd) << cmd.error().text();
  const auto& args = cmd->args;
  // The natives belong to the instance's folder, even though the jars they come from are named by
  // the parent.
  const std::string natives = util::U8String(g.mc / "versions" / util::U8Path(kInstance) / "natives");
  EXPECT_TRUE(has(args, "-Djava.library.path=" + natives));
  // Makes sure the expected text itself has backslashes and the unaltered Chinese name, since the
  // check above only compares against it.
  EXPECT_NE(natives.find("\\我的世界 1.20\\natives"), std::string::npos) << natives;
  auto cp = std::find(args.begin(), args.end(), "-cp");
  ASSERT_NE(cp, args.end());
  // Needed before cp[1] is read: with -cp as the last argument there would be nothing behind it.
  ASSERT_NE(cp + 1, args.end());
  EXPECT_EQ(cp[1], mc::BuildClasspath(g.paths.MC, *v));
  // A separator shows that more than one entry was joined.
  EXPECT_NE(cp[1].find(';'), std::string::npos);
  // The rule that names Windows applies; macOS's and a 32-bit JVM's do not.
  EXPECT_TRUE(has(args, "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"));
  EXPECT_FALSE(has(args, "-XstartOnFirstThread"));
  EXPECT_FALSE(has(args, "-Xss1M"));
  EXPECT_TRUE(has(args, "张三"));
}

// A zip made with libzip holding the named entries.
void makeJar(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries) {
  fs::create_directories(p.parent_path());
  int err = 0;
  zip_t* z = zip_open(util::U8String(p).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr) << err;
  for (const auto& [name, data] : entries) {
    // The 0 leaves the bytes with the caller. libzip reads them only in zip_close, so entries must
    // stay alive until then.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_NE(src, nullptr);
    // Once added, the source belongs to the archive and must not be freed here.
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  // The archive is written only at this call, so its result tells whether the jar exists.
  ASSERT_EQ(zip_close(z), 0);
}

TEST(WindowsLaunchRules, DllNativesAreUnpackedFlatIntoTheNativesFolder) {
  const fs::path root = fs::temp_directory_path() / util::U8Path("柚岚本机库-" + std::to_string(::GetCurrentProcessId()));
  fs::remove_all(root);
  const fs::path jar = root / "libraries" / "natives-test.jar";
  // Two entries should come out: lwjgl.dll, and glfw.DLL from a deep folder with its ending in
  // capitals. The others are a manifest, a .dll under META-INF, a Linux library and a checksum
  // whose name merely contains .dll.
  makeJar(jar, {{"lwjgl.dll", "x64 lwjgl"},
                {"windows/x64/org/lwjgl/glfw/glfw.DLL", "x64 glfw"},
                {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                {"META-INF/lwjgl.dll", "not this one"},
                {"liblwjgl.so", "linux"},
                {"lwjgl.dll.sha1", "hash"}});
  const fs::path natives = root / "versions" / util::U8Path(kInstance) / "natives";
  // The test does not make the natives folder; listing it below throws unless the unpacking has
  // created it.
  ASSERT_TRUE(mc::detail::extractNatives({util::U8String(jar)}, {util::U8String(natives)}).ok());
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(natives)) names.insert(util::U8String(e.path().filename()));
  // Only bare file names are left, so windows/x64/org/lwjgl/glfw/glfw.DLL arrives as glfw.DLL, its
  // capitals kept.
  EXPECT_EQ(names, (std::set<std::string>{"glfw.DLL", "lwjgl.dll"}));
  auto data = util::ReadFile(natives / "lwjgl.dll");
  ASSERT_TRUE(data.ok());
  // The names alone cannot show which lwjgl.dll was taken, as the META-INF one would land under
  // the same name; the content can.
  EXPECT_EQ(*data, "x64 lwjgl");
  std::error_code ec;
  util::RemoveAll(root, ec);
}

}  // namespace
