// Finding Java homes, reading their versions, and choosing one for a game.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "fake_java.h"
#include "jre/jre.h"
#include "jre/jre_internal.h"

namespace {

namespace fs = std::filesystem;
using namespace jretest;
using jre::detail::SearchRoots;
using testsupport::TempDir;
using testsupport::WriteAll;

cfg::JavaRuntime RT(int major, std::string version, std::string home = "") {
  cfg::JavaRuntime r;
  r.major = major;
  r.version = std::move(version);
  r.home = home.empty() ? "/h/" + r.version : std::move(home);
  return r;
}

TEST(MajorOf, ReadsEveryVersionStyle) {
  struct Case {
    const char* version;
    int major;
  } cases[] = {
      {"1.8.0_392", 8}, {"17.0.9", 17}, {"21", 21},       {"21+35", 21}, {"25-ea", 25},  {" 11.0.2 ", 11},
      {"1.7.0-b12", 7}, {"9", 9},       {"abc", 0},       {"", 0},       {"1.x", 0},     {"17.0.15+6-Debian", 17},
  };
  for (auto& c : cases) EXPECT_EQ(jre::MajorOf(c.version), c.major) << c.version;
}

TEST(CompareVersions, ComparesNumbersAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"17.0.10", "17.0.9", 1},  {"17.0.9", "17.0.10", -1}, {"1.8.0_432", "1.8.0_92", 1},
      {"21.0.5", "21.0.5", 0},   {"21.0.5+11", "21.0.5", 1}, {"21.0.05", "21.0.5", 0},
      {"25-ea", "25", 1},        {"8", "11", -1},
  };
  for (auto& c : cases) {
    int r = jre::CompareVersions(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(PickFor, ExactThenNearestNewer) {
  std::vector<cfg::JavaRuntime> three = {RT(21, "21.0.5"), RT(17, "17.0.9"), RT(8, "1.8.0_432")};
  struct Case {
    std::vector<cfg::JavaRuntime> list;
    int want;
    std::string pickedVersion;  // "" = none
  } cases[] = {
      {three, 8, "1.8.0_432"}, {three, 16, "17.0.9"}, {three, 11, "17.0.9"}, {three, 25, ""},
      // However far above: a Java 8 game takes the 17 of a list sorted newest
      // first, not the 25.
      {{RT(25, "25.0.1"), RT(17, "17.0.9")}, 8, "17.0.9"},
      {{RT(21, "21.0.5"), RT(25, "25.0.1")}, 8, "21.0.5"},
      {{RT(25, "25.0.1")}, 8, "25.0.1"},
      {{}, 17, ""},
      {{RT(8, "1.8.0_1"), RT(11, "11.0.2")}, 17, ""},
      // The nearest newer major wins over a farther one, whatever the order.
      {{RT(21, "21.0.5"), RT(18, "18.0.2")}, 17, "18.0.2"},
  };
  for (auto& c : cases) {
    auto got = jre::PickFor(c.list, c.want);
    if (c.pickedVersion.empty()) {
      EXPECT_FALSE(got.has_value()) << "required " << c.want;
    } else {
      ASSERT_TRUE(got.has_value()) << "required " << c.want;
      EXPECT_EQ(got->version, c.pickedVersion) << "required " << c.want;
    }
  }
}

TEST(PickFor, NewestVersionOfTheExactMajorAndEarlierOnTies) {
  std::vector<cfg::JavaRuntime> list = {RT(17, "17.0.9", "/a"), RT(17, "17.0.10", "/b"), RT(17, "17.0.10", "/c")};
  auto got = jre::PickFor(list, 17);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->home, "/b");  // 17.0.10 is newer than 17.0.9; of two equal ones the first
}

TEST(Need, DistinctPositiveMissingMajorsAscending) {
  std::vector<cfg::JavaRuntime> list = {RT(8, "1.8.0_1"), RT(21, "21.0.1")};
  EXPECT_EQ(jre::Need(list, {21, 17, 0, 17, 25, -1}), (std::vector<int>{17, 25}));
  EXPECT_TRUE(jre::Need(list, {}).empty());
}

TEST(SortRuntimes, GreaterMajorFirstThenNewerVersionStable) {
  std::vector<cfg::JavaRuntime> list = {RT(17, "17.0.9", "/a"), RT(21, "21.0.1", "/b"), RT(17, "17.0.10", "/c"),
                                        RT(17, "17.0.9", "/d"), RT(0, "weird", "/e")};
  jre::detail::SortRuntimes(list);
  std::vector<std::string> homes;
  for (auto& r : list) homes.push_back(r.home);
  EXPECT_EQ(homes, (std::vector<std::string>{"/b", "/c", "/a", "/d", "/e"}));
}

TEST(ReadRelease, PairsQuotesAndOverlongLines) {
  TempDir d;
  WriteAll(d / "release",
           "JAVA_VERSION=\"17.0.1\"\n"
           "=\"ignored\"\n"
           "no equals here\n"
           "  IMPLEMENTOR  =  \"First\"  \n"
           "IMPLEMENTOR=\"Second\"\r\n"
           "EMPTY=\n"
           "A=b=c\n" +
               std::string(70 * 1024, 'x') + "=long\n" + "AFTER=\"never read\"\n");
  auto p = jre::detail::ReadRelease(d.path());
  EXPECT_EQ(p["JAVA_VERSION"], "\"17.0.1\"");
  EXPECT_EQ(p["IMPLEMENTOR"], "\"Second\"");
  EXPECT_EQ(p["A"], "b=c");
  EXPECT_EQ(p.count("EMPTY"), 1u);
  EXPECT_EQ(p.count("AFTER"), 0u);
  EXPECT_EQ(p.count(""), 0u);
  EXPECT_TRUE(jre::detail::ReadRelease(d / "missing").empty());
}

TEST(VendorFromProps, ImplementorElseJavaVendorElseUnknown) {
  using jre::detail::VendorFromProps;
  EXPECT_EQ(VendorFromProps({{"IMPLEMENTOR", "\"Eclipse Adoptium\""}, {"JAVA_VENDOR", "\"x\""}}), "Eclipse Adoptium");
  EXPECT_EQ(VendorFromProps({{"IMPLEMENTOR", ""}, {"JAVA_VENDOR", "\"Oracle\""}}), "Oracle");
  EXPECT_EQ(VendorFromProps({{"IMPLEMENTOR", "\"\""}}), "Unknown");
  EXPECT_EQ(VendorFromProps({}), "Unknown");
}

TEST(Inspect, ReleaseFileGivesEverythingWithoutRunningJava) {
  TempDir d;
  fs::path home = MakeReleaseHome(d / "jdk8", testsupport::ReadAll(DataFile("release-temurin-8")));
  auto rt = jre::detail::Inspect(home.string(), (home / "bin/java").string());
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->version, "1.8.0_432");
  EXPECT_EQ(rt->major, 8);
  EXPECT_EQ(rt->vendor, "Eclipse Adoptium");
  EXPECT_EQ(rt->arch, "amd64");
  EXPECT_EQ(rt->path, (home / "bin/java").string());
  EXPECT_FALSE(fs::exists(home / "ran"));
}

TEST(Inspect, ProbeReadsTheVersionLineOfEachStyle) {
  struct Case {
    const char* file;
    const char* version;
    int major;
  } cases[] = {
      {"version-openjdk-21.txt", "21.0.5", 21},
      {"version-openjdk-8.txt", "1.8.0_432", 8},
      {"version-oracle-8.txt", "1.8.0_202", 8},
  };
  // The probe must run Java with JAVA_TOOL_OPTIONS empty even when ours is set.
  ::setenv("JAVA_TOOL_OPTIONS", "-javaagent:/nonexistent.jar", 1);
  for (auto& c : cases) {
    TempDir d;
    fs::path home = MakeProbedHome(d / "home", c.file);
    auto rt = jre::detail::Inspect(home.string(), (home / "bin/java").string());
    ASSERT_TRUE(rt) << c.file;
    EXPECT_EQ(rt->version, c.version);
    EXPECT_EQ(rt->major, c.major);
    EXPECT_EQ(rt->vendor, "Unknown");
    EXPECT_EQ(rt->arch, "x64");
  }
  ::unsetenv("JAVA_TOOL_OPTIONS");
}

TEST(RunVersion, NoAnswerMeansNoVersion) {
  TempDir d;
  fs::create_directories(d / "bin");
  struct Case {
    const char* name;
    const char* script;
  } cases[] = {
      {"silent-failure", "#!/bin/sh\nexit 1\n"},
      {"no-version-line", "#!/bin/sh\necho 'Error: could not create the Java VM' >&2\nexit 1\n"},
      {"not-executable", nullptr},
  };
  for (auto& c : cases) {
    fs::path exe = d / "bin" / c.name;
    if (c.script) WriteExecutable(exe, c.script);
    else WriteAll(exe, "#!/bin/sh\necho 'openjdk version \"17\"'\n");
    EXPECT_FALSE(jre::detail::RunVersion(exe.string())) << c.name;
  }
  // A failing exit with the version in its output still counts.
  fs::path noisy = d / "bin/noisy";
  WriteExecutable(noisy, "#!/bin/sh\necho 'openjdk version \"17.0.2\" 2022-01-18' >&2\nexit 1\n");
  EXPECT_EQ(jre::detail::RunVersion(noisy.string()).value_or(""), "17.0.2");
}

TEST(RunVersion, AHangingJavaIsKilledAtTheTimeLimit) {
  TempDir d;
  fs::path exe = d / "java";
  WriteExecutable(exe, "#!/bin/sh\nexec sleep 30\n");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(jre::detail::RunVersion(exe.string(), std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

class ListFromTest : public ::testing::Test {
 protected:
  TempDir d;
  SearchRoots roots() const {
    SearchRoots r;
    r.data = (d / "data").string();
    return r;
  }
};

TEST_F(ListFromTest, OneHomeFoundByTwoStepsKeepsTheFirstLabel) {
  fs::path home = MakeProbedHome(d / "data/runtime/jdk-21", "version-openjdk-21.txt");
  auto r = roots();
  r.javaHome = home.string() + "/";
  auto list = jre::detail::ListFrom(r);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source, "velmora");
  EXPECT_EQ(list[0].home, home.string());
  EXPECT_EQ(list[0].major, 21);
  EXPECT_FALSE(list[0].detected.IsZero());
}

TEST_F(ListFromTest, SymlinkedHomesAreOneFolder) {
  fs::create_directories(d / "jvm");
  fs::path home = MakeProbedHome(d / "jvm/java-21-openjdk-amd64", "version-openjdk-21.txt");
  fs::create_directory_symlink("java-21-openjdk-amd64", d / "jvm/java-1.21.0-openjdk-amd64");
  auto r = roots();
  r.systemBases = {(d / "jvm").string()};
  auto list = jre::detail::ListFrom(r);
  ASSERT_EQ(list.size(), 1u);
  // Name order: the symlink's name sorts first and is the form found first.
  EXPECT_EQ(list[0].home, (d / "jvm/java-1.21.0-openjdk-amd64").string());
  EXPECT_EQ(list[0].source, "system");
}

TEST_F(ListFromTest, EveryStepWithItsLabelAndTheListSorted) {
  MakeProbedHome(d / "data/runtime/jdk-8", "version-openjdk-8.txt");
  fs::path jh = MakeReleaseHome(d / "jh", "JAVA_VERSION=\"17.0.9\"\nIMPLEMENTOR=\"Vendor\"\n");
  fs::path onPath = MakeReleaseHome(d / "pathjdk", "JAVA_VERSION=\"17.0.10\"\n");
  fs::create_directories(d / "usrbin");
  fs::create_symlink(onPath / "bin/java", d / "usrbin/java");
  MakeReleaseHome(d / "jvm/temurin-25", "JAVA_VERSION=\"25.0.1\"\n");
  MakeReleaseHome(d / "opt/vendor/jdk-11", "JAVA_VERSION=\"11.0.2\"\n");  // two levels down
  fs::create_directories(d / "opt/empty/nothing");
  fs::create_directories(d / "data/runtime/broken/bin");  // no java: left out

  auto r = roots();
  r.javaHome = jh.string();
  r.pathEnv = (d / "nowhere").string() + ":" + (d / "usrbin").string();
  r.systemBases = {(d / "jvm").string()};
  r.commonBases = {(d / "opt").string(), (d / "missing").string()};
  auto list = jre::detail::ListFrom(r);

  std::vector<std::pair<std::string, std::string>> got;
  for (auto& rt : list) got.emplace_back(rt.version, rt.source);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"25.0.1", "system"},
                                                                   {"17.0.10", "system"},
                                                                   {"17.0.9", "java_home"},
                                                                   {"11.0.2", "scan"},
                                                                   {"1.8.0_432", "velmora"}}));
  EXPECT_EQ(list[1].home, onPath.string());  // the java on PATH, followed through its link
}

TEST_F(ListFromTest, HomeOnPathFollowsLinksToAHome) {
  fs::path home = MakeProbedHome(d / "jdk", "version-openjdk-21.txt");
  fs::create_directories(d / "alt");
  fs::create_symlink(home / "bin/java", d / "alt/java");
  fs::create_directories(d / "bin");
  fs::create_symlink(d / "alt/java", d / "bin/java");
  EXPECT_EQ(jre::detail::HomeOnPath((d / "bin").string()), fs::canonical(home).string());
  EXPECT_EQ(jre::detail::HomeOnPath((d / "empty").string()), "");
}

TEST(List, FindsTheMachinesJava) {
  const fs::path real = "/usr/lib/jvm/java-17-openjdk-amd64";
  if (!fs::exists(real / "bin/java")) GTEST_SKIP() << "no OpenJDK 17 on this machine";
  TempDir d;
  cfg::OverridePaths((d / "mc").string(), (d / "data").string());
  auto list = jre::List();
  bool found = false;
  for (auto& rt : list) {
    if (fs::weakly_canonical(rt.home) != fs::weakly_canonical(real)) continue;
    EXPECT_FALSE(found) << "listed twice: " << rt.home;
    found = true;
    EXPECT_EQ(rt.major, 17);
    EXPECT_EQ(rt.path, (fs::path(rt.home) / "bin/java").string());
  }
  EXPECT_TRUE(found);
  // The real probe reads the same major as the release file.
  auto v = jre::detail::RunVersion((real / "bin/java").string());
  ASSERT_TRUE(v);
  EXPECT_EQ(jre::MajorOf(*v), 17);
}

}  // namespace
