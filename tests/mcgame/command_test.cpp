// The game command line against real version descriptions.
#include <gtest/gtest.h>

#include <algorithm>

#include "common.h"
#include "mc/launch.h"

using namespace mcgame;

namespace {

using Args = std::vector<std::string>;

long indexOf(const Args& a, const std::string& v) {
  auto it = std::find(a.begin(), a.end(), v);
  return it == a.end() ? -1 : static_cast<long>(it - a.begin());
}

// The value right after flag, or "<absent>".
std::string after(const Args& a, const std::string& flag) {
  long i = indexOf(a, flag);
  if (i < 0 || i + 1 >= static_cast<long>(a.size())) return "<absent>";
  return a[static_cast<size_t>(i) + 1];
}

int countIf(const Args& a, const std::function<bool(const std::string&)>& f) {
  return static_cast<int>(std::count_if(a.begin(), a.end(), f));
}

mc::LaunchOptions baseOptions(const Dirs& d, const mc::Version& v) {
  mc::LaunchOptions o;
  o.Version = std::make_shared<mc::Version>(v);
  o.InstanceID = "inst";
  o.GameDir = (d.mc() / "versions" / v.ID).string();
  o.JavaPath = "/usr/bin/java";
  o.PlayerName = "Steve";
  o.UUID = "0123456789abcdef0123456789abcdef";
  o.AccessToken = "tok-abcdefgh";
  o.UserType = "msa";
  return o;
}

Args build(const Dirs& d, const mc::LaunchOptions& o) {
  auto c = mc::BuildCommand(d.paths(), o);
  EXPECT_TRUE(c) << (c ? "" : c.error().text());
  if (!c) return {};
  EXPECT_EQ(c->java, o.JavaPath);
  return c->args;
}

TEST(Command, ModernDescriptionOnLinux) {
  Dirs d;
  mc::Version v = ResolveFixture(d, "1.21.4");
  auto o = baseOptions(d, v);
  Args a = build(d, o);
  const std::string natives = (d.mc() / "versions/1.21.4/natives").string();

  EXPECT_EQ(a.at(0), "-Xmx2048M");
  EXPECT_FALSE(a.at(1).starts_with("-Xms"));
  // The description's own library path and class path are kept, not doubled.
  EXPECT_EQ(countIf(a, [](const std::string& s) { return s.starts_with("-Djava.library.path"); }), 1);
  EXPECT_NE(indexOf(a, "-Djava.library.path=" + natives), -1);
  EXPECT_EQ(countIf(a, [](const std::string& s) { return s == "-cp"; }), 1);
  EXPECT_EQ(after(a, "-cp"), mc::BuildClasspath(d.paths().MC, v));
  EXPECT_NE(indexOf(a, "-Dminecraft.launcher.brand=VelMoraLauncher"), -1);
  EXPECT_NE(indexOf(a, "-Dminecraft.launcher.version=1.0.64"), -1);
  // Rules are judged for this machine: no macOS or Windows-only JVM flags.
  EXPECT_EQ(indexOf(a, "-XstartOnFirstThread"), -1);
  EXPECT_EQ(countIf(a, [](const std::string& s) { return s.starts_with("-XX:HeapDumpPath"); }), 0);

  long main = indexOf(a, "net.minecraft.client.main.Main");
  ASSERT_NE(main, -1);
  EXPECT_EQ(a[static_cast<size_t>(main) - 2], "-cp");
  EXPECT_LT(main, indexOf(a, "--username"));
  EXPECT_EQ(after(a, "--username"), "Steve");
  EXPECT_EQ(after(a, "--version"), "1.21.4");
  EXPECT_EQ(after(a, "--gameDir"), o.GameDir);
  EXPECT_EQ(after(a, "--assetsDir"), (d.mc() / "assets").string());
  EXPECT_EQ(after(a, "--assetIndex"), "19");
  EXPECT_EQ(after(a, "--uuid"), o.UUID);
  EXPECT_EQ(after(a, "--accessToken"), "tok-abcdefgh");
  EXPECT_EQ(after(a, "--userType"), "msa");
  EXPECT_EQ(after(a, "--versionType"), "release");
  EXPECT_EQ(after(a, "--clientId"), "");
  EXPECT_EQ(after(a, "--xuid"), "");
  // Demo and quick play never; no size without a custom one.
  for (const char* flag : {"--demo", "--quickPlayPath", "--quickPlaySingleplayer", "--quickPlayMultiplayer",
                           "--quickPlayRealms", "--width", "--height", "--fullscreen"})
    EXPECT_EQ(indexOf(a, flag), -1) << flag;
  for (const auto& s : a) EXPECT_EQ(s.find("${"), std::string::npos) << s;
}

TEST(Command, MemoryAndWindowSize) {
  Dirs d;
  mc::Version v = ResolveFixture(d, "1.21.4");
  struct Case {
    int maxMB, minMB, w, h;
    std::string first, second;
    bool sized;
  } cases[] = {
      {0, 0, 0, 0, "-Xmx2048M", "", false},
      {-5, -1, 854, 0, "-Xmx2048M", "", false},
      {4096, 1024, 854, 480, "-Xmx4096M", "-Xms1024M", true},
      {3000, 0, 0, 480, "-Xmx3000M", "", false},
  };
  for (const auto& c : cases) {
    auto o = baseOptions(d, v);
    o.MemoryMB = c.maxMB;
    o.MinMemory = c.minMB;
    o.Width = c.w;
    o.Height = c.h;
    Args a = build(d, o);
    SCOPED_TRACE(c.first + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(a.at(0), c.first);
    if (c.second.empty())
      EXPECT_EQ(countIf(a, [](const std::string& s) { return s.starts_with("-Xms"); }), 0);
    else
      EXPECT_EQ(a.at(1), c.second);
    if (c.sized) {
      EXPECT_EQ(after(a, "--width"), "854");
      EXPECT_EQ(after(a, "--height"), "480");
    } else {
      EXPECT_EQ(indexOf(a, "--width"), -1);
    }
  }
}

TEST(Command, LegacyLineGetsLibraryPathAndClassPathBeforeMainClass) {
  Dirs d;
  mc::Version v = ResolveFixture(d, "1.12.2");
  auto o = baseOptions(d, v);
  o.UserType = "legacy";
  o.Width = 854;
  o.Height = 480;  // a legacy line has no size entries: nothing is added
  Args a = build(d, o);
  long main = indexOf(a, "net.minecraft.client.main.Main");
  ASSERT_GE(main, 3);
  auto m = static_cast<size_t>(main);
  EXPECT_EQ(a[m - 3], "-Djava.library.path=" + (d.mc() / "versions/1.12.2/natives").string());
  EXPECT_EQ(a[m - 2], "-cp");
  EXPECT_EQ(a[m - 1], mc::BuildClasspath(d.paths().MC, v));
  Args game(a.begin() + main + 1, a.end());
  Args want = {"--username", "Steve", "--version", "1.12.2", "--gameDir", o.GameDir,
               "--assetsDir", (d.mc() / "assets").string(), "--assetIndex", "1.12", "--uuid", o.UUID,
               "--accessToken", "tok-abcdefgh", "--userType", "legacy", "--versionType", "release"};
  EXPECT_EQ(game, want);
}

TEST(Command, OldestLinePassesSessionWithoutFlag) {
  Dirs d;
  mc::Version v = ResolveFixture(d, "1.5.2");
  auto o = baseOptions(d, v);
  Args a = build(d, o);
  long main = indexOf(a, "net.minecraft.launchwrapper.Launch");
  ASSERT_NE(main, -1);
  Args game(a.begin() + main + 1, a.end());
  Args want = {"Steve", "token:tok-abcdefgh:" + o.UUID, "--gameDir", o.GameDir, "--assetsDir",
               (d.mc() / "assets").string()};
  EXPECT_EQ(game, want);
}

TEST(Command, UserArgumentsAndFullscreen) {
  Dirs d;
  mc::Version v = ResolveFixture(d, "1.21.4");
  {
    // A user class path replaces the launcher's; user lines are not substituted.
    auto o = baseOptions(d, v);
    o.JvmArgs = "  -cp /my/own.jar -Dfoo=\"a b\" -Dx=${natives_directory}  ";
    o.ExtraArgs = " --server example.org ";
    o.Fullscreen = true;
    Args a = build(d, o);
    EXPECT_EQ(countIf(a, [](const std::string& s) { return s == "-cp"; }), 2);  // description's, user's
    EXPECT_NE(indexOf(a, "-Dfoo=a b"), -1);
    EXPECT_NE(indexOf(a, "-Dx=${natives_directory}"), -1);
    long fs = indexOf(a, "--fullscreen");
    ASSERT_NE(fs, -1);
    EXPECT_GT(fs, indexOf(a, "--versionType"));
    EXPECT_EQ(fs + 1, indexOf(a, "--server"));
    EXPECT_EQ(a.back(), "example.org");
  }
  {
    // Old description without JVM arguments: each form of a user class path
    // suppresses the launcher's pair, the user's library path its own.
    mc::Version legacy = ResolveFixture(d, "1.12.2");
    const std::string cp = mc::BuildClasspath(d.paths().MC, legacy);
    for (const char* user : {"-cp /x.jar", "-classpath /x.jar", "-cp=/x.jar", "-classpath=/x.jar"}) {
      auto o = baseOptions(d, legacy);
      o.JvmArgs = std::string(user) + " -Djava.library.path=/lib";
      Args a = build(d, o);
      EXPECT_EQ(indexOf(a, cp), -1) << user;
      EXPECT_EQ(countIf(a, [](const std::string& s) { return s.starts_with("-Djava.library.path"); }), 1) << user;
    }
  }
  {
    // Already in the description's game arguments: not added again.
    mc::Version own = v;
    own.GameArgs.push_back(mc::Arg{{"--fullscreen"}, {}});
    auto o = baseOptions(d, own);
    o.Fullscreen = true;
    Args a = build(d, o);
    EXPECT_EQ(countIf(a, [](const std::string& s) { return s == "--fullscreen"; }), 1);
  }
}

TEST(Command, NoVersion) {
  Dirs d;
  mc::LaunchOptions o;
  auto c = mc::BuildCommand(d.paths(), o);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "版本为空");
}

TEST(Command, ClasspathListsClientJarThenExistingLibrariesOnce) {
  Dirs d;
  auto touch = [&](const std::string& rel) { testsupport::WriteAll(d.mc() / rel, "x"); };
  mc::Version v;
  v.ID = "pack";
  v.RootID = "1.20.1";
  auto lib = [](std::string name) {
    mc::Library l;
    l.Name = std::move(name);
    return l;
  };
  mc::Library natived = lib("org.lwjgl.lwjgl:lwjgl-platform:2.9.4");
  natived.Natives["linux"] = "natives-linux";
  mc::Library mac = lib("ca.weblite:java-objc-bridge:1.0.0");
  mac.Rules.push_back(mc::Rule{"allow", mc::OSRule{"osx", "", ""}, {}});
  mc::Library upper = lib("com.example:Dup:1.0");
  mc::Library lower = lib("com.example:dup:1.0");
  lower.Downloads.Artifact = mc::Download{"com/example/Dup/1.0/Dup-1.0.jar", "", 0, ""};
  upper.Downloads.Artifact = mc::Download{"com/example/dup/1.0/DUP-1.0.jar", "", 0, ""};
  v.Libraries = {lib("com.example:a:1"), lib("com.example:missing:1"), natived, lib("org.lwjgl:lwjgl:3.3.1:natives-linux"),
                 mac, lower, upper, lib("com.example:a:1")};
  touch("versions/1.20.1/1.20.1.jar");
  touch("libraries/com/example/a/1/a-1.jar");
  touch("libraries/org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4.jar");
  touch("libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar");
  touch("libraries/ca/weblite/java-objc-bridge/1.0.0/java-objc-bridge-1.0.0.jar");
  touch("libraries/com/example/Dup/1.0/Dup-1.0.jar");
  touch("libraries/com/example/dup/1.0/DUP-1.0.jar");
  const std::string m = d.paths().MC;
  EXPECT_EQ(mc::BuildClasspath(m, v), m + "/versions/1.20.1/1.20.1.jar:" + m + "/libraries/com/example/a/1/a-1.jar:" + m +
                                          "/libraries/com/example/Dup/1.0/Dup-1.0.jar");
  fs::remove(d.mc() / "versions/1.20.1/1.20.1.jar");
  EXPECT_EQ(mc::BuildClasspath(m, v).substr(0, m.size() + 10), m + "/libraries");
}

TEST(Command, SplitArgs) {
  struct Case {
    std::string line;
    Args want;
  } cases[] = {
      {" -Dfoo=\"a b\"  -Xss1M", {"-Dfoo=a b", "-Xss1M"}},
      {"\"\"", {}},
      {"a \"\" b", {"a", "b"}},
      {"tab\there", {"tab\there"}},
      {"x\"y z", {"xy z"}},  // an open quote runs to the end of the line
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mc::detail::splitArgs(c.line), c.want) << c.line;
}

TEST(Command, Substitute) {
  std::map<std::string, std::string> t = {
      {"${a}", "A"}, {"${name}", "${a}"}, {"${b}", "B"}};
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"${a}-${b}-${a}", "A-B-A"},
      {"${unknown}/${a}", "${unknown}/A"},
      {"${name}", "${a}"},  // a value is not filled in again
      {"${a", "${a"},
      {"x${${a}}", "x${A}"},
  };
  for (const auto& c : cases) EXPECT_EQ(mc::detail::substitute(c.in, t), c.want) << c.in;
}

TEST(Command, PlaceholderTable) {
  Dirs d;
  mc::Version v = ResolveFixture(d, "1.21.4");
  auto o = baseOptions(d, v);
  auto t = o.placeholders(d.paths().MC, "/n", "/cp");
  EXPECT_EQ(t.size(), 22u);
  EXPECT_EQ(t["${classpath_separator}"], ":");
  EXPECT_EQ(t["${launcher_name}"], "VelMoraLauncher");
  EXPECT_EQ(t["${user_properties}"], "{}");
  EXPECT_EQ(t["${library_directory}"], (d.mc() / "libraries").string());
  EXPECT_EQ(t["${resolution_width}"], "0");
  // A virtual index in the description moves ${game_assets}; Assets falls back to the index id.
  v.AssetIndex->Virtual = true;
  v.Assets.clear();
  o.Version = std::make_shared<mc::Version>(v);
  t = o.placeholders(d.paths().MC, "/n", "/cp");
  EXPECT_EQ(t["${game_assets}"], (d.mc() / "assets/virtual/19").string());
  EXPECT_EQ(t["${assets_index_name}"], "19");
  mc::SetLauncherVersion("2.0.0");
  EXPECT_EQ(o.placeholders(d.paths().MC, "", "")["${launcher_version}"], "2.0.0");
  mc::SetLauncherVersion("1.0.64");
}

}  // namespace
