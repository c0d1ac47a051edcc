// Version descriptions: decoding real descriptions of every format, the file
// form, rules on this machine, library paths, and the merge of a chain.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <nlohmann/json.hpp>

#include "mc/mc.h"
#include "mc/meta_internal.h"
#include "speed/speed.h"
#include "support/sandbox.h"
#include "util/fs.h"

using namespace mc;
using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteAll;

namespace {

const std::string kMcData = std::string(VELMORA_TEST_DATA) + "/mc";

std::string fixture(const std::string& id) { return ReadAll(kMcData + "/versions/" + id + ".json"); }

// A game directory whose versions folder is filled by the test.
class GameDir {
 public:
  // The same three folders that put() writes beneath: the game folder is mc in the temporary root,
  // so a description stored by put() is where Resolve looks for it.
  cfg::Paths paths() const { return {dir_.path().string(), (dir_ / "mc").string(), (dir_ / "data").string()}; }
  // The folder and file take the name id, whatever id the body itself states. Tests use this to
  // store a description under another name.
  void put(const std::string& id, const std::string& body) {
    auto d = dir_ / ("mc/versions/" + id);
    std::filesystem::create_directories(d);
    WriteAll(d / (id + ".json"), body);
  }
  void putFixture(const std::string& id) { put(id, fixture(id)); }
  std::filesystem::path path(const std::string& rel) const { return dir_ / rel; }

 private:
  TempDir dir_;
};

// The fixed official source: nothing here may reach the speed probe.
const Source kOfficialSource{"official", false};

// Joins the values of all entries in order and ignores their rules, so entries for other systems
// are in the result too.
std::vector<std::string> flat(const std::vector<Arg>& args) {
  std::vector<std::string> out;
  for (const auto& a : args)
    for (const auto& v : a.Values) out.push_back(v);
  return out;
}

// The kernel's name for the processor, such as x86_64, or an empty text if uname fails. The
// expectations for arch rules are worked out from it.
std::string machine() {
  struct utsname u{};
  return ::uname(&u) == 0 ? u.machine : "";
}

// An empty name or arch puts no condition on that part, so a rule with both empty would match on
// any system.
Rule osRule(const std::string& action, const std::string& name, const std::string& arch = "") {
  Rule r;
  r.Action = action;
  r.OS = OSRule{name, "", arch};
  return r;
}

Rule plain(const std::string& action) {
  Rule r;
  r.Action = action;
  return r;
}

// An allow rule that holds only while the feature has the given value; a feature not in the set
// counts as false.
Rule feature(const std::string& name, bool value) {
  Rule r;
  r.Action = "allow";
  r.Features[name] = value;
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoding and the file form

TEST(VersionJSON, RealDescriptionsOfEveryFormatDecode) {
  // libs counts the entries as written, before rules or merging take any out. modernArgs serves
  // two checks, since these descriptions have either the arguments object or the older single
  // line: 1.12.2 has the line, 1.13.2 the object.
  struct Case {
    const char* id;
    bool modernArgs;
    size_t libs;
    const char* mainClass;
    int java;
  } cases[] = {
      {"rd-20090515", false, 11, "com.mojang.minecraft.RubyDung", 8},
      {"1.7.10", false, 33, "net.minecraft.client.main.Main", 8},
      {"1.12.2", false, 39, "net.minecraft.client.main.Main", 8},
      {"1.13.2", true, 45, "net.minecraft.client.main.Main", 8},
      {"1.19.2", true, 88, "net.minecraft.client.main.Main", 17},
      {"26.2", true, 131, "net.minecraft.client.main.Main", 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto v = ParseVersionJSON(fixture(c.id));
    ASSERT_TRUE(v.ok()) << v.error().text();
    EXPECT_EQ(v->ID, c.id);
    EXPECT_EQ(v->MainClass, c.mainClass);
    EXPECT_EQ(v->Arguments.has_value(), c.modernArgs);
    EXPECT_EQ(v->MinecraftArguments.empty(), c.modernArgs);
    EXPECT_EQ(v->Libraries.size(), c.libs);
    // JavaVersion and AssetIndex are optional, so each is asserted before it's read; at() throws
    // if there's no client download, which fails the test as well.
    ASSERT_TRUE(v->JavaVersion);
    EXPECT_EQ(v->JavaVersion->MajorVersion, c.java);
    ASSERT_TRUE(v->AssetIndex);
    EXPECT_FALSE(v->AssetIndex->URL.empty());
    EXPECT_FALSE(v->Downloads.at("client").URL.empty());
  }
}

TEST(VersionJSON, ModernArgumentsKeepValuesAndRules) {
  auto v = ParseVersionJSON(fixture("1.19.2"));
  ASSERT_TRUE(v.ok());
  const auto& game = v->Arguments->Game;
  ASSERT_FALSE(game.empty());
  EXPECT_EQ(game.front().Values, std::vector<std::string>{"--username"});
  // The resolution entry: one object, two rules-gated values pairs.
  const Arg& res = game.back();
  // One entry holds all four values, so its single rule lets them through or keeps them out
  // together.
  EXPECT_EQ(res.Values, (std::vector<std::string>{"--width", "${resolution_width}", "--height", "${resolution_height}"}));
  ASSERT_EQ(res.Rules.size(), 1u);
  EXPECT_TRUE(res.Rules[0].Features.at("has_custom_resolution"));
  const Arg& osx = v->Arguments->JVM.front();
  ASSERT_TRUE(osx.Rules[0].OS);
  EXPECT_EQ(osx.Rules[0].OS->Name, "osx");
}

TEST(VersionJSON, ArgumentFormsAndErrors) {
  struct Case {
    const char* arg;
    bool ok;
    std::vector<std::string> values;
  } cases[] = {
      {R"("-Xss1M")", true, {"-Xss1M"}},
      {R"({"value":"a","rules":[{"action":"allow"}]})", true, {"a"}},
      {R"({"value":["a","b"]})", true, {"a", "b"}},
      {R"({"value":42})", true, {}},       // neither form: the entry has no values
      {R"({"value":["a",1]})", true, {}},  // a list that is not all text
      {R"(42)", false, {}},                // any other form fails the whole description
      {R"(["a"])", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto v = ParseVersionJSON(std::string(R"({"id":"x","arguments":{"game":[)") + c.arg + "]}}");
    ASSERT_EQ(v.ok(), c.ok) << (v.ok() ? "" : v.error().text());
    if (c.ok) {
      EXPECT_EQ(v->Arguments->Game.at(0).Values, c.values);
    }
  }
}

TEST(VersionJSON, LenientKeysNullsAndTypeErrors) {
  // Keys match whatever their case, null counts as absent, and unknown keys are passed over.
  auto v = ParseVersionJSON(R"({"ID":"a","MainClass":"M","assetIndex":null,"libraries":null,"unknown":{"x":1}})");
  ASSERT_TRUE(v.ok()) << v.error().text();
  EXPECT_EQ(v->ID, "a");
  EXPECT_EQ(v->MainClass, "M");
  EXPECT_FALSE(v->AssetIndex);
  EXPECT_TRUE(v->Libraries.empty());

  // In order: a number for text, an object for a list, text for a number, a list at the top, and a
  // text cut off before its closing brace. Being lenient about keys doesn't extend to types.
  for (const char* bad : {R"({"id":5})", R"({"libraries":{}})", R"({"downloads":{"client":{"size":"big"}}})",
                          R"([1,2])", R"({"id":"x")"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseVersionJSON(bad).ok());
  }
}

TEST(VersionJSON, ArgumentWriteForm) {
  struct Case {
    // The rows show when the short form is used: one value and no rules gives bare text, two
    // values or a rule need the object, and within it a lone value is still text, not a list. An
    // entry without values becomes an empty value.
    Arg arg;
    const char* want;
  } cases[] = {
      {{{"a"}, {}}, R"("a")"},
      {{{"a", "b"}, {}}, R"({"value":["a","b"]})"},
      {{{"a"}, {plain("allow")}}, R"({"value":"a","rules":[{"action":"allow"}]})"},
      {{{}, {}}, R"({"value":""})"},
  };
  for (const auto& c : cases) {
    // ordered_json keeps the order in which the encoder adds the keys, so the comparison covers
    // value before rules.
    nlohmann::ordered_json j = c.arg;
    EXPECT_EQ(j.dump(), c.want);
  }
}

TEST(VersionJSON, FileFormRoundTripsAndKeepsKeyOrder) {
  for (const char* id : {"rd-20090515", "1.12.2", "26.2", "fabric-loader-0.16.10-1.19.2"}) {
    SCOPED_TRACE(id);
    auto v = ParseVersionJSON(fixture(id));
    ASSERT_TRUE(v.ok());
    std::string text = EncodeVersionJSON(*v);
    auto again = ParseVersionJSON(text);
    ASSERT_TRUE(again.ok()) << again.error().text();
    // Compares two encodings with each other instead of with the fixture, whose spacing, key order
    // and unknown keys needn't survive. Equal texts mean that nothing the encoder writes is lost
    // on reading.
    EXPECT_EQ(EncodeVersionJSON(*again), text);
    EXPECT_EQ(again->Libraries.size(), v->Libraries.size());

    // A plain nlohmann::json would sort the keys and hide the order under test.
    auto j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> want{"id",          "type",      "mainClass", "assets", "assetIndex",
                                  "downloads",   "libraries", "arguments", "minecraftArguments",
                                  "javaVersion", "releaseTime", "time"};
    // inheritsFrom goes third, after type, and logging before the last two keys, after
    // javaVersion. Counting from the end keeps the second position right whether or not the first
    // key was inserted.
    if (!v->InheritsFrom.empty()) want.insert(want.begin() + 2, "inheritsFrom");
    if (v->Logging) want.insert(want.end() - 2, "logging");
    EXPECT_EQ(keys, want);
  }
}

TEST(VersionJSON, AbsentObjectsAreWrittenAsNull) {
  // Nothing but the id is set, so the output shows three treatments of missing data: null for
  // absent objects, an empty text for the argument line, and no key at all for inheritsFrom.
  VersionJSON v;
  v.ID = "x";
  auto j = nlohmann::json::parse(EncodeVersionJSON(v));
  EXPECT_TRUE(j.at("assetIndex").is_null());
  EXPECT_TRUE(j.at("arguments").is_null());
  EXPECT_TRUE(j.at("javaVersion").is_null());
  EXPECT_EQ(j.at("minecraftArguments"), "");
  EXPECT_FALSE(j.contains("inheritsFrom"));
}

TEST(Manifest, RealManifestDecodesAndEmptyIsInvalid) {
  auto m = ParseManifest(ReadAll(kMcData + "/version_manifest_v2.json"));
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->LatestRelease, "26.2");
  EXPECT_GT(m->Versions.size(), 800u);
  EXPECT_EQ(m->Versions.back().ID, "rd-132211");
  EXPECT_EQ(m->Versions.back().Type, "old_alpha");

  // An empty list and a missing one are refused alike, so a manifest that decodes has at least one
  // version.
  for (const char* bad : {R"({"versions":[]})", R"({"latest":{}})", "not json", R"({"versions":{}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseManifest(bad).ok());
  }
}

// ---------------------------------------------------------------------------
// Rules

TEST(Rules, AgainstThisMachine) {
  // x86_64 is called amd64 in the rules, as in Java's os.arch, so the expected arch is mapped for
  // that machine and taken as it is for others.
  const std::string m = machine();
  const bool x64 = m == "x86_64";
  const Features custom{{"has_custom_resolution", true}};
  const Features none{};
  // The last rule that matches decides. On Linux, allow followed by disallow osx stays allowed,
  // because the second doesn't match; with disallow linux it turns to false. In a non-empty list
  // where nothing matches the answer is false, as the windows-only row shows, while an empty list
  // allows.
  struct Case {
    const char* name;
    std::vector<Rule> rules;
    const Features* features;
    bool want;
  } cases[] = {
      {"empty list allows", {}, nullptr, true},
      {"allow", {plain("allow")}, nullptr, true},
      {"unknown action changes nothing", {plain("allow"), plain("maybe")}, nullptr, true},
      {"allow then disallow linux", {plain("allow"), osRule("disallow", "linux")}, nullptr, false},
      {"allow then disallow osx", {plain("allow"), osRule("disallow", "osx")}, nullptr, true},
      {"allow windows only", {osRule("allow", "windows")}, nullptr, false},
      {"allow osx only", {osRule("allow", "osx")}, nullptr, false},
      {"allow linux only", {osRule("allow", "linux")}, nullptr, true},
      {"os without a name", {osRule("allow", "")}, nullptr, true},
      // "x86" is a 32-bit machine, as the JVM's own os.arch says.
      {"arch x86", {osRule("allow", "", "x86")}, nullptr, m == "i386" || m == "i686"},
      {"arch of this machine", {osRule("allow", "", x64 ? "amd64" : m)}, nullptr, true},
      {"arch of another machine", {osRule("allow", "linux", "sparc")}, nullptr, false},
      {"feature without a set", {feature("has_custom_resolution", true)}, nullptr, false},
      {"feature in the set", {feature("has_custom_resolution", true)}, &custom, true},
      {"feature missing counts false", {feature("is_demo_user", true)}, &custom, false},
      {"feature wanted false, missing", {feature("is_demo_user", false)}, &none, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Allowed(c.rules, c.features), c.want) << c.name;
}

TEST(Rules, RealLibraryListsOnLinux) {
  // 1.19.2 names its natives per OS: only the Linux ones (and the shared
  // libraries) pass.
  auto v = ParseVersionJSON(fixture("1.19.2"));
  ASSERT_TRUE(v.ok());
  std::vector<std::string> natives;
  for (const auto& l : v->Libraries)
    if (l.Name.find(":natives-") != std::string::npos && Allowed(l.Rules, nullptr)) natives.push_back(l.Name);
  // Without this check an empty list would let the loop below pass with nothing examined.
  ASSERT_FALSE(natives.empty());
  for (const auto& n : natives) EXPECT_NE(n.find(":natives-linux"), std::string::npos) << n;
}

// ---------------------------------------------------------------------------
// Library paths and addresses

TEST(Libraries, PathsAndAddresses) {
  // Sets an artifact only if a path or address is given; otherwise the library has none, and path
  // and address have to be formed from its name and repository.
  auto lib = [](std::string name, std::string url = "", std::string artPath = "", std::string artURL = "") {
    Library l;
    l.Name = std::move(name);
    l.URL = std::move(url);
    if (!artPath.empty() || !artURL.empty()) l.Downloads.Artifact = Download{artPath, artURL, 0, ""};
    return l;
  };
  struct Case {
    Library lib;
    const char* path;
    const char* url;
  } cases[] = {
      {lib("net.fabricmc:fabric-loader:0.15.0", "https://maven.fabricmc.net/"),
       "net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar",
       "https://maven.fabricmc.net/net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar"},
      {lib("net.fabricmc:fabric-loader:0.15.0:natives-linux", "https://maven.fabricmc.net"),
       "net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0-natives-linux.jar",
       "https://maven.fabricmc.net/net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0-natives-linux.jar"},
      {lib("org.lwjgl:lwjgl:3.3.1"), "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
       "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"},
      {lib("a:b:1", "", "x/y/b.jar", "https://example.org/b.jar"), "x/y/b.jar", "https://example.org/b.jar"},
      {lib("only:two"), "", "https://libraries.minecraft.net/"},
      // Names and paths that would leave the libraries folder form no path.
      {lib("a:..:1"), "", "https://libraries.minecraft.net/"},
      {lib("a..b:c:1"), "", "https://libraries.minecraft.net/"},
      {lib("a:b:1", "", "../../etc/x.jar"), "", "https://libraries.minecraft.net/"},
      {lib("a:b:1", "", "/etc/x.jar"), "", "https://libraries.minecraft.net/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lib.Name);
    // An artifact's own path comes before the name. From org.lwjgl:lwjgl:3.3.1 the group's dots
    // become slashes, giving org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar, and a fourth part is added to
    // the file name. A refused artifact path gives an empty path; it does not fall back to the
    // name, as a:b:1 with ../../etc/x.jar shows.
    EXPECT_EQ(LibPath(c.lib), c.path);
    // The repository address works with or without its final slash. If there is no path, the bare
    // default address remains.
    EXPECT_EQ(LibURL(c.lib), c.url);
  }
}

TEST(Libraries, MergeKeyIgnoresVersionKeepsClassifier) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> natives;
    const char* key;
  } cases[] = {
      {"org.ow2.asm:asm:9.6", {}, "org.ow2.asm:asm"},
      {"org.lwjgl:lwjgl:3.3.1:natives-Linux", {}, "org.lwjgl:lwjgl:natives-linux"},
      // A natives entry stands for its Linux jar, not for the plain one of its name.
      {"org.lwjgl:lwjgl:3.1.6", {{"linux", "natives-linux"}, {"windows", "natives-windows"}},
       "org.lwjgl:lwjgl:natives-linux"},
      {"tv.twitch:twitch-platform:5.16", {{"linux", "natives-linux-${arch}"}}, "tv.twitch:twitch-platform:natives-linux-64"},
      {"ca.weblite:java-objc-bridge:1.0.0", {{"osx", "natives-osx"}}, "ca.weblite:java-objc-bridge:natives"},
      {"a:b", {}, "a:b"},
  };
  for (const auto& c : cases) {
    Library l;
    l.Name = c.name;
    l.Natives = c.natives;
    // The version is left out and the classifier lowercased, so 9.6 and 9.7 of one artifact share
    // a key. A natives map supplies the classifier: natives-linux-${arch} becomes
    // natives-linux-64. With no linux entry in the map the key ends in plain natives.
    EXPECT_EQ(detail::libKey(l), c.key) << c.name;
  }
}

TEST(Libraries, MergeKeepsWhatTheRulesGiveHere) {
  auto lib = [](std::string name, std::vector<Rule> rules = {}, std::map<std::string, std::string> natives = {}) {
    Library l;
    l.Name = std::move(name);
    l.Rules = std::move(rules);
    l.Natives = std::move(natives);
    return l;
  };
  const std::vector<Rule> macOnly = {osRule("allow", "osx")};
  const std::vector<Rule> notMac = {plain("allow"), osRule("disallow", "osx")};
  const std::map<std::string, std::string> natives = {{"linux", "natives-linux"}, {"osx", "natives-macos"}};
  struct Case {
    const char* what;
    std::vector<Library> child, parent;
    std::vector<std::string> want;
  } cases[] = {
      {"a macOS-only entry first takes no place",
       {},
       {lib("org.lwjgl:lwjgl:3.2.1", macOnly), lib("org.lwjgl:lwjgl:3.2.2", notMac)},
       {"org.lwjgl:lwjgl:3.2.1", "org.lwjgl:lwjgl:3.2.2"}},
      {"plain jar and natives entry of one name both stay",
       {},
       {lib("org.lwjgl:lwjgl:3.1.6"), lib("org.lwjgl:lwjgl:3.1.6", {}, natives)},
       {"org.lwjgl:lwjgl:3.1.6", "org.lwjgl:lwjgl:3.1.6"}},
      {"a later entry of the same artifact in one list is dropped",
       {},
       {lib("org.ow2.asm:asm:9.7"), lib("org.ow2.asm:asm:9.3")},
       {"org.ow2.asm:asm:9.7"}},
      {"the child's entry wins over the parent's artifact",
       {lib("com.google.guava:guava:33.0")},
       {lib("com.google.guava:guava:31.0"), lib("com.google.code.gson:gson:2.8")},
       {"com.google.guava:guava:33.0", "com.google.code.gson:gson:2.8"}},
      {"a child's entry for another system replaces nothing",
       {lib("com.google.guava:guava:33.0", macOnly)},
       {lib("com.google.guava:guava:31.0")},
       {"com.google.guava:guava:33.0", "com.google.guava:guava:31.0"}},
      {"other classifiers are other artifacts",
       {},
       {lib("org.lwjgl:lwjgl:3.3.1"), lib("org.lwjgl:lwjgl:3.3.1:natives-linux"),
        lib("io.netty:epoll:4.1:linux-x86_64"), lib("io.netty:epoll:4.1:linux-aarch_64")},
       {"org.lwjgl:lwjgl:3.3.1", "org.lwjgl:lwjgl:3.3.1:natives-linux", "io.netty:epoll:4.1:linux-x86_64",
        "io.netty:epoll:4.1:linux-aarch_64"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // The lists go in by priority, and the first allowed entry with a given key wins. An entry the
    // rules exclude here is kept but claims no key: guava 33.0 for macOS stays in the list and the
    // parent's 31.0 is still added after it.
    for (const auto& l : MergeLibraries({&c.child, &c.parent})) got.push_back(l.Name);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Resolve over local descriptions

TEST(Resolve, LoaderProfileOverGameVersion) {
  GameDir g;
  g.putFixture("1.19.2");
  g.putFixture("fabric-loader-0.16.10-1.19.2");
  auto v = Resolve(g.paths(), "fabric-loader-0.16.10-1.19.2", kOfficialSource);
  ASSERT_TRUE(v.ok()) << v.error().text();

  // ID and MetaID describe the version asked for, RootID and RootMetaID the one at the end of the
  // chain. The two of a pair part when a folder name differs from the id inside, as in the
  // instance test below.
  EXPECT_EQ(v->ID, "fabric-loader-0.16.10-1.19.2");
  EXPECT_EQ(v->MetaID, "fabric-loader-0.16.10-1.19.2");
  EXPECT_EQ(v->RootID, "1.19.2");
  EXPECT_EQ(v->RootMetaID, "1.19.2");
  EXPECT_EQ(v->MainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(v->Type, "release");
  EXPECT_EQ(v->JavaMajor, 17);
  ASSERT_TRUE(v->AssetIndex);
  EXPECT_EQ(v->AssetIndex->ID, "1.19");
  EXPECT_EQ(v->Assets, "1.19");
  ASSERT_TRUE(v->ClientJar);
  EXPECT_EQ(v->ClientJar->Size, 21644740);
  // The profile's own time is not RFC 3339 (no colon in the offset), so the
  // game's counts.
  EXPECT_EQ(v->ReleaseTime.RFC3339().substr(0, 19), "2022-08-05T11:57:05");

  // Game arguments run from the root's to the profile's, JVM the other way.
  auto game = flat(v->GameArgs);
  ASSERT_GE(game.size(), 2u);
  EXPECT_EQ(game.front(), "--username");
  EXPECT_EQ(game.back(), "--fabric.demo-flag");
  auto jvm = flat(v->JVMArgs);
  EXPECT_EQ(jvm.front(), "-DFabricMcEmu= net.minecraft.client.main.Main ");
  EXPECT_EQ(jvm.back(), "${classpath}");

  // The profile's libraries come first; its guava replaces the game's, and
  // its second asm is dropped.
  std::vector<std::string> names;
  for (const auto& l : v->Libraries) names.push_back(l.Name);
  EXPECT_EQ(names.at(0), "org.ow2.asm:asm:9.7.1");
  EXPECT_EQ(names.at(1), "com.google.guava:guava:33.0.0-jre");
  EXPECT_EQ(std::count(names.begin(), names.end(), "org.ow2.asm:asm:9.3"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "com.google.guava:guava:31.0.1-jre"), 0);
  // Same artifact with and without a classifier are different libraries.
  EXPECT_EQ(std::count(names.begin(), names.end(), "org.lwjgl:lwjgl:3.3.1"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "org.lwjgl:lwjgl:3.3.1:natives-linux"), 1);
  EXPECT_EQ(names.size(), 88u + 5u - 2u);  // the later asm and the game's guava are dropped
}

TEST(Resolve, LegacyVersionKeepsItsArgumentLine) {
  GameDir g;
  g.putFixture("1.12.2");
  auto v = Resolve(g.paths(), "1.12.2", kOfficialSource);
  ASSERT_TRUE(v.ok()) << v.error().text();
  EXPECT_TRUE(v->GameArgs.empty());
  EXPECT_TRUE(v->JVMArgs.empty());
  // The first 31 characters: 10 for --username, 19 for the placeholder and two spaces.
  // Placeholders are left unfilled at this stage.
  EXPECT_EQ(v->LegacyArgs.substr(0, 31), "--username ${auth_player_name} ");
  EXPECT_EQ(v->RootID, "1.12.2");
}

TEST(Resolve, InstanceFolderNameDiffersFromItsId) {
  // An instance keeps its description under its own folder name.
  GameDir g;
  g.putFixture("1.19.2");
  g.put("my-world", fixture("1.19.2"));
  auto v = Resolve(g.paths(), "my-world", kOfficialSource);
  ASSERT_TRUE(v.ok()) << v.error().text();
  // ID follows the folder and MetaID the description. Since nothing is inherited, the version is
  // its own root, and RootID is the folder name too.
  EXPECT_EQ(v->ID, "my-world");
  EXPECT_EQ(v->MetaID, "1.19.2");
  EXPECT_EQ(v->RootID, "my-world");
}

TEST(Resolve, ChainDepthAndCycles) {
  // mainClass is put in where main is true, so in the straight chain only the last description has
  // it and a resolved M proves that it was passed down all the way.
  auto desc = [](const std::string& id, const std::string& parent, bool main) {
    nlohmann::json j{{"id", id}};
    if (!parent.empty()) j["inheritsFrom"] = parent;
    if (main) j["mainClass"] = "M";
    return j.dump();
  };
  struct Case {
    const char* name;
    int length;  // a straight chain v0 -> v1 -> ... of this many descriptions
    const char* want;
  } cases[] = {
      {"six descriptions resolve", 6, ""},
      {"seven are too deep", 7, "版本继承层级过深: v6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameDir g;
    // Length 6 gives v0 to v5, where v5 names no parent. Length 7 adds v6, the seventh description
    // visited, and the error names that one.
    for (int i = 0; i < c.length; ++i) {
      std::string parent = i + 1 < c.length ? "v" + std::to_string(i + 1) : "";
      g.put("v" + std::to_string(i), desc("v" + std::to_string(i), parent, i + 1 == c.length));
    }
    auto v = Resolve(g.paths(), "v0", kOfficialSource);
    if (std::string(c.want).empty()) {
      ASSERT_TRUE(v.ok()) << v.error().text();
      EXPECT_EQ(v->RootID, "v" + std::to_string(c.length - 1));
      EXPECT_EQ(v->MainClass, "M");
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().text(), c.want);
    }
  }

  GameDir g;
  // Each of the three has a main class, so the chain itself is the only thing wrong. self is
  // caught as its own parent with a message of its own; a and b take turns until the depth limit:
  // a, b, a, b, a, b, and the seventh is a, the name in the error.
  g.put("self", desc("self", "self", true));
  g.put("a", desc("a", "b", true));
  g.put("b", desc("b", "a", true));
  auto self = Resolve(g.paths(), "self", kOfficialSource);
  ASSERT_FALSE(self.ok());
  EXPECT_EQ(self.error().text(), "版本 self 的元数据继承了自身（实例名与游戏版本重名），请删除该实例后重新创建");
  auto cycle = Resolve(g.paths(), "a", kOfficialSource);
  ASSERT_FALSE(cycle.ok());
  EXPECT_EQ(cycle.error().text(), "版本继承层级过深: a");
}

TEST(Resolve, MissingMainClassAndJavaFallback) {
  GameDir g;
  g.put("nomain", R"({"id":"nomain","libraries":[]})");
  auto v = Resolve(g.paths(), "nomain", kOfficialSource);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().text(), "版本 nomain 缺少 mainClass");

  // Without javaVersion anywhere, the root's own id decides.
  g.put("child", R"({"id":"child","inheritsFrom":"1.20.6","javaVersion":{"majorVersion":0}})");
  // majorVersion 0 in the child counts as no statement. The root has no javaVersion either, so its
  // id decides, and 1.20.6 asks for 21.
  g.put("1.20.6", R"({"id":"1.20.6","mainClass":"M"})");
  auto c = Resolve(g.paths(), "child", kOfficialSource);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->JavaMajor, 21);
}

TEST(Resolve, UnsafeNamesNeverBecomePaths) {
  struct Case {
    const char* name;
    const char* id;
    // Every body has a mainClass, so a missing one can't be the cause of the failure. The library
    // named a:..:1 has an empty path from LibPath, and here such an entry makes the whole
    // description fail instead of being skipped.
    const char* body;
  } cases[] = {
      {"parent id leaves versions/", "child", R"({"id":"child","mainClass":"M","inheritsFrom":"../../x"})"},
      {"library artifact path", "lib",
       R"({"id":"lib","mainClass":"M","libraries":[{"name":"a:b:1","downloads":{"artifact":{"path":"../../../evil.jar","url":"https://x/y"}}}]})"},
      {"library name", "name", R"({"id":"name","mainClass":"M","libraries":[{"name":"a:..:1"}]})"},
      {"native classifier path", "nat",
       R"({"id":"nat","mainClass":"M","libraries":[{"name":"a:b:1","natives":{"linux":"natives-linux"},"downloads":{"classifiers":{"natives-linux":{"path":"/etc/x.jar","url":"https://x/y"}}}}]})"},
      {"asset index id", "idx", R"({"id":"idx","mainClass":"M","assetIndex":{"id":"../../x","url":"https://x/y"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameDir g;
    g.put(c.id, c.body);
    auto v = Resolve(g.paths(), c.id, kOfficialSource);
    EXPECT_FALSE(v.ok());
  }
  GameDir g;
  // FetchVersionJSON takes an id straight from a caller, so it has to refuse a parent folder, a
  // separator and an empty name itself.
  for (const char* id : {"..", "a/b", ""}) {
    auto v = FetchVersionJSON(g.paths(), id, kOfficialSource);
    EXPECT_FALSE(v.ok()) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(g.path("mc/x")));
}

// ---------------------------------------------------------------------------
// Version folders

TEST(LocalVersions, ScanListsFoldersInNameOrder) {
  TempDir d;
  auto mcDir = d.path() / "mc";
  // A missing versions folder gives no value, which callers can tell from an empty list.
  EXPECT_FALSE(ScanLocalVersions(mcDir.string()).has_value());  // no versions folder

  auto put = [&](const std::string& rel, const std::string& body) {
    std::filesystem::create_directories((mcDir / rel).parent_path());
    WriteAll(mcDir / rel, body);
  };
  put("versions/b-fabric/b-fabric.json", R"({"id":"b-fabric","inheritsFrom":"a","type":"release"})");
  put("versions/a/a.json", R"({"id":"a","type":"snapshot"})");
  put("versions/a/a.jar", "jar");
  // hasJSON speaks of the file, not its content: the broken description is listed with true, but
  // with empty type and parent.
  put("versions/c-broken/c-broken.json", "{not json");
  std::filesystem::create_directories(mcDir / "versions/d-empty");
  put("versions/stray.txt", "not a folder");

  auto list = ScanLocalVersions(mcDir.string());
  ASSERT_TRUE(list.has_value());
  // Four folders; the stray text file beside them isn't counted.
  ASSERT_EQ(list->size(), 4u);
  struct Want {
    const char* id;
    bool json, jar;
    const char* inherits;
    const char* type;
  } want[] = {{"a", true, true, "", "snapshot"},
              {"b-fabric", true, false, "a", "release"},
              {"c-broken", true, false, "", ""},
              {"d-empty", false, false, "", ""}};
  for (size_t i = 0; i < 4; ++i) {
    const auto& lv = (*list)[i];
    EXPECT_EQ(lv.id, want[i].id);
    EXPECT_EQ(lv.hasJSON, want[i].json) << lv.id;
    EXPECT_EQ(lv.hasJar, want[i].jar) << lv.id;
    EXPECT_EQ(lv.inherits, want[i].inherits) << lv.id;
    EXPECT_EQ(lv.type, want[i].type) << lv.id;
    // The scan leaves sizes at 0, even for a, whose folder holds a jar.
    EXPECT_EQ(lv.size, 0);
  }
  nlohmann::ordered_json j = list->front();
  EXPECT_EQ(j.dump(), R"({"id":"a","hasJSON":true,"hasJar":true,"inherits":"","type":"snapshot","size":0})");
}

// ---------------------------------------------------------------------------
// Java majors

namespace {

// Every real description: the major its javaVersion names (1.6.4 has none).
struct JavaCase {
  const char* id;
  int java;
  bool declared;
};
// Also drives the logging test, so a description added here is checked there as well and may
// change the count expected there.
const JavaCase kJavaCases[] = {
    {"rd-20090515", 8, true}, {"1.5.2", 8, true},  {"1.6.4", 8, false},  {"1.7.10", 8, true},
    {"1.8.9", 8, true},       {"1.12.2", 8, true}, {"1.13.2", 8, true},  {"1.16.5", 8, true},
    {"1.19.2", 17, true},     {"1.20.1", 17, true}, {"1.21.4", 21, true}, {"26.2", 25, true},
};

}  // namespace

TEST(JavaMajor, TheDescriptionDecidesAndTheRulesStandInWithoutIt) {
  for (const auto& c : kJavaCases) {
    SCOPED_TRACE(c.id);
    GameDir g;
    g.putFixture(c.id);
    auto v = Resolve(g.paths(), c.id, kOfficialSource);
    ASSERT_TRUE(v.ok()) << v.error().text();
    EXPECT_EQ(v->JavaMajor, c.java);
    EXPECT_EQ(v->JavaFromDescription, c.declared);

    // Under a name no id rule knows and without javaVersion, the release time
    // gives the same Java.
    auto doc = nlohmann::json::parse(fixture(c.id));
    doc.erase("javaVersion");
    // The name contains no version number, so the id rule has nothing to offer and the release
    // time in the document has to decide.
    doc["id"] = "我的整合包";
    g.put("我的整合包", doc.dump());
    auto renamed = Resolve(g.paths(), "我的整合包", kOfficialSource);
    ASSERT_TRUE(renamed.ok()) << renamed.error().text();
    EXPECT_EQ(renamed->JavaMajor, c.java);
    EXPECT_FALSE(renamed->JavaFromDescription);

    // A description that names a Java is believed over its id: here one that
    // the id rule would give 8.
    doc = nlohmann::json::parse(fixture(c.id));
    doc["id"] = "1.12.2-pack";
    g.put("1.12.2-pack", doc.dump());
    auto named = Resolve(g.paths(), "1.12.2-pack", kOfficialSource);
    ASSERT_TRUE(named.ok());
    // The name 1.12.2-pack alone would give 8. For 26.2 the description still yields 25; 1.6.4,
    // which declares nothing, gets 8.
    EXPECT_EQ(named->JavaMajor, c.declared ? c.java : 8);
  }
}

TEST(JavaMajor, IdRuleFollowsTheReleaseOrderOfTheWholeManifest) {
  auto m = ParseManifest(ReadAll(kMcData + "/version_manifest_v2.json"));
  ASSERT_TRUE(m.ok()) << m.error().text();
  int byType[4] = {0, 0, 0, 0};
  // Compares the two fallback rules over the whole manifest: for each entry the Java worked out
  // from the release date must equal the one worked out from the id. A new version on which they
  // disagree shows up here by name.
  for (const auto& e : m->Versions) {
    auto t = cfg::Time::ParseRFC3339(e.ReleaseTime);
    ASSERT_TRUE(t.ok()) << e.ID;
    const int byDate = JavaMajorForRelease(*t);
    EXPECT_EQ(cfg::JavaMajorForID(e.ID), std::optional<int>(byDate)) << e.ID << " " << e.ReleaseTime;
    EXPECT_EQ(JavaMajorFor(e), byDate) << e.ID;
    // The comparison adds 1 for Java 8 and 0 otherwise, so an alpha or beta with another result
    // lowers the sum below 61.
    if (e.Type == "old_alpha" || e.Type == "old_beta") byType[0] += byDate == 8;
  }
  EXPECT_EQ(byType[0], 61);  // every alpha and beta runs on Java 8

  struct Case {
    const char* id;
    // Empty where the id holds no version. Several rows come in pairs around a change of Java,
    // such as 21w18a and 21w19a or 1.18-pre1 and 1.18-pre2, so a limit that is off by one is
    // caught.
    std::optional<int> java;
  } const cases[] = {
      {"rd-20090515", 8},
      {"c0.30_01c", 8},
      {"a1.2.6", 8},
      {"b1.7.3", 8},
      {"1.16.5", 8},
      {"21w18a", 8},
      {"21w19a", 16},
      {"1.17", 16},
      {"1.17.1-rc2", 16},
      {"1.18-pre1", 16},
      {"1.18-pre2", 17},
      {"1.20.4", 17},
      {"24w13a", 17},
      {"24w14a", 21},
      {"1.21.11", 21},
      {"26.1-snapshot-1", 25},
      {"26w14a", 25},
      // Loader-made ids carry their game version.
      {"1.20.1-forge-47.2.0", 17},
      {"fabric-loader-0.16.10-1.19.2", 17},
      {"quilt-loader-0.27.1-1.12.2", 8},
      {"neoforge-20.4.237", 17},
      {"neoforge-21.1.77", 21},
      {"Forge 1.7.10", 8},
      // No version in it at all.
      {"我的整合包", std::nullopt},
      {"", std::nullopt},
  };
  // neoforge-20.4.237 is read as game version 1.20.4, hence 17, and neoforge-21.1.77 as 1.21.1,
  // hence 21.
  for (const auto& c : cases) EXPECT_EQ(cfg::JavaMajorForID(c.id), c.java) << c.id;
  // JavaMajorForMC gives a number even here: for a name without a version it's 25, where
  // JavaMajorForID gives none.
  EXPECT_EQ(cfg::JavaMajorForMC("我的整合包"), 25);

  // A manifest entry without a usable release time falls back to its id.
  EXPECT_EQ(JavaMajorFor(ManifestVersion{"b1.7.3", "old_beta", "", "", ""}), 8);
  EXPECT_EQ(JavaMajorFor(ManifestVersion{"1.17", "release", "", "soon", ""}), 16);
}

// ---------------------------------------------------------------------------
// Logging configuration

TEST(Logging, EveryDescriptionWithTheBlockKeepsItThroughWritingAndLoaders) {
  int withBlock = 0;
  for (const auto& c : kJavaCases) {
    SCOPED_TRACE(c.id);
    // The raw document is the yardstick, so the expected values come from the fixture and not from
    // a second copy in the test.
    auto raw = nlohmann::json::parse(fixture(c.id));
    auto v = ParseVersionJSON(fixture(c.id));
    ASSERT_TRUE(v.ok()) << v.error().text();
    ASSERT_EQ(v->Logging.has_value(), raw.contains("logging")) << c.id;
    // Descriptions without the block are left out of the count, and the total of 9 at the end
    // keeps the test from passing on skips alone.
    if (!v->Logging) continue;
    withBlock++;
    const auto& file = raw["logging"]["client"]["file"];
    EXPECT_EQ(v->Logging->Argument, "-Dlog4j.configurationFile=${path}");
    EXPECT_EQ(v->Logging->Type, "log4j2-xml");
    EXPECT_EQ(v->Logging->File.ID, file["id"]);
    EXPECT_EQ(v->Logging->File.SHA1, file["sha1"]);
    EXPECT_EQ(v->Logging->File.Size, file["size"]);
    EXPECT_EQ(v->Logging->File.URL, file["url"]);

    // Written and read again, the block is the one Mojang wrote.
    auto again = nlohmann::json::parse(EncodeVersionJSON(*v));
    EXPECT_EQ(again["logging"], raw["logging"]);

    // A loader profile over the version has none of its own and takes it.
    GameDir g;
    g.putFixture(c.id);
    // The loader has an empty logging object, not a missing key, and even so must take over its
    // parent's block.
    g.put("loader", nlohmann::json{{"id", "loader"}, {"inheritsFrom", c.id}, {"mainClass", "L"}, {"logging", nlohmann::json::object()}}.dump());
    auto merged = Resolve(g.paths(), "loader", kOfficialSource);
    ASSERT_TRUE(merged.ok()) << merged.error().text();
    ASSERT_TRUE(merged->Logging);
    EXPECT_EQ(merged->Logging->File.SHA1, file["sha1"]);
  }
  EXPECT_EQ(withBlock, 9);

  // An id that would leave the folder is refused like any other path.
  GameDir g;
  g.put("evil", R"({"id":"evil","mainClass":"M","logging":{"client":{"argument":"-D=${path}","file":{"id":"../../x.xml","url":"https://x/y"}}}})");
  auto v = Resolve(g.paths(), "evil", kOfficialSource);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().text(), "版本 evil 的元数据含有不安全的路径: ../../x.xml");
}
