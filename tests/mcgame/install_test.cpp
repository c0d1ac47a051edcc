// Game file installation against a mock upstream, and the planning pieces
// against real version descriptions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "common.h"
#include "dl/dl.h"
#include "mc/install.h"
#include "mc/launch.h"
#include "util/fs.h"
#include "util/strings.h"

using namespace mcgame;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

struct Report {
  std::string stage;
  int64_t done, total;
  bool operator==(const Report&) const = default;
};

class Reports {
 public:
  mc::StageProgress fn() {
    return [this](const std::string& s, int64_t d, int64_t t) {
      std::lock_guard lk(mu_);
      all_.push_back({s, d, t});
    };
  }
  std::vector<Report> of(const std::string& stage) {
    std::lock_guard lk(mu_);
    std::vector<Report> out;
    for (auto& r : all_)
      if (r.stage == stage) out.push_back(r);
    return out;
  }
  bool has(const std::string& stage, int64_t d, int64_t t) {
    auto v = of(stage);
    return std::find(v.begin(), v.end(), Report{stage, d, t}) != v.end();
  }

 private:
  std::mutex mu_;
  std::vector<Report> all_;
};

// A small version whose every file the upstream serves: a client jar, a
// plain library, a Maven-style library, an old natives library with a Linux
// classifier, a new-style natives library, and a virtual asset index with
// two objects under three names.
struct Game {
  std::string jar = std::string(3000, 'j');
  std::string libA = "library a bytes";
  std::string libB = "library b bytes";
  std::string oldNatives, newNatives;
  std::string obj1 = "first object", obj2 = "second object, longer";
  std::string index;
  mc::Version v;

  std::string h1() const { return Sha1(obj1); }
  std::string h2() const { return Sha1(obj2); }
  std::string jarPath() const { return "/data/v1/objects/" + Sha1(jar) + "/client.jar"; }
  std::string indexPath() const { return "/meta/v1/packages/" + Sha1(index) + "/test.json"; }
  static std::string objPath(const std::string& prefix, const std::string& h) {
    return prefix + h.substr(0, 2) + "/" + h;
  }

  explicit Game(const fs::path& scratch) {
    oldNatives = ZipBytes(scratch / "old.zip", {{"liblwjgl64.so", "old lwjgl"},
                                                {"META-INF/MANIFEST.MF", "m"},
                                                {"META-INF/skip.so", "no"},
                                                {"sub/dir/LIBOPENAL64.SO", "openal"},
                                                {"readme.txt", "text"}});
    newNatives = ZipBytes(scratch / "new.zip", {{"linux/x64/org/lwjgl/liblwjgl.so", "new lwjgl"}});
    index = "{\"objects\":{\"icons/a.png\":{\"hash\":\"" + h1() + "\",\"size\":" + std::to_string(obj1.size()) +
            "},\"copy/a.png\":{\"hash\":\"" + h1() + "\",\"size\":" + std::to_string(obj1.size()) +
            "},\"sounds/b.ogg\":{\"hash\":\"" + h2() + "\",\"size\":" + std::to_string(obj2.size()) +
            "}},\"virtual\":true}";

    v.ID = "test-1";
    v.RootID = "test-1";
    v.MainClass = "net.minecraft.client.main.Main";
    v.ClientJar = mc::Download{"", "https://piston-data.mojang.com/v1/objects/" + Sha1(jar) + "/client.jar",
                               static_cast<int64_t>(jar.size()), Sha1(jar)};
    mc::Library a;
    a.Name = "com.example:a:1.0";
    a.Downloads.Artifact = mc::Download{"com/example/a/1.0/a-1.0.jar",
                                        "https://libraries.minecraft.net/com/example/a/1.0/a-1.0.jar",
                                        static_cast<int64_t>(libA.size()), Sha1(libA)};
    mc::Library b;
    b.Name = "net.fabricmc:b:2.0";
    b.URL = "https://libraries.minecraft.net/";
    mc::Library oldN;
    oldN.Name = "org.lwjgl.lwjgl:lwjgl-platform:2.9.4";
    oldN.Natives = {{"linux", "natives-linux"}, {"windows", "natives-windows"}};
    oldN.Downloads.Classifiers["natives-linux"] = mc::Download{
        "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar",
        "https://libraries.minecraft.net/org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar",
        static_cast<int64_t>(oldNatives.size()), Sha1(oldNatives)};
    oldN.Downloads.Classifiers["natives-windows"] = mc::Download{
        "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-windows.jar",
        "https://libraries.minecraft.net/org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-windows.jar",
        10, "0000000000000000000000000000000000000000"};
    mc::Library newN;
    newN.Name = "org.lwjgl:lwjgl:3.3.3:natives-linux";
    newN.Downloads.Artifact = mc::Download{
        "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
        "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
        static_cast<int64_t>(newNatives.size()), Sha1(newNatives)};
    newN.Rules.push_back(mc::Rule{"allow", mc::OSRule{"linux", "", ""}, {}});
    mc::Library winN;
    winN.Name = "org.lwjgl:lwjgl:3.3.3:natives-windows";
    winN.Downloads.Artifact = mc::Download{
        "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar",
        "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar", 5, ""};
    v.Libraries = {a, b, oldN, newN, winN};
    v.JVMArgs = {mc::Arg{{"-Dx=${natives_directory}/sub"}, {}}};
    v.AssetIndex = mc::AssetIndex{"test", Sha1(index), static_cast<int64_t>(index.size()), 0,
                                  "https://piston-meta.mojang.com/v1/packages/" + Sha1(index) + "/test.json", false};
  }

  // An index of today's form (no named copies), for the verified record.
  void modernIndex() {
    index = "{\"objects\":{\"icons/a.png\":{\"hash\":\"" + h1() + "\",\"size\":" + std::to_string(obj1.size()) +
            "},\"sounds/b.ogg\":{\"hash\":\"" + h2() + "\",\"size\":" + std::to_string(obj2.size()) + "}}}";
    v.AssetIndex = mc::AssetIndex{"test", Sha1(index), static_cast<int64_t>(index.size()), 0,
                                  "https://piston-meta.mojang.com/v1/packages/" + Sha1(index) + "/test.json", false};
  }

  void serveAll(Upstream& up, const std::string& lib = "/lib/") const {
    up.serve(jarPath(), jar);
    up.serve(lib + "com/example/a/1.0/a-1.0.jar", libA);
    up.serve(lib + "net/fabricmc/b/2.0/b-2.0.jar", libB);
    up.serve(lib + "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar", oldNatives);
    up.serve(lib + "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar", newNatives);
    up.serve(indexPath(), index);
    up.serve(objPath("/res/", h1()), obj1);
    up.serve(objPath("/res/", h2()), obj2);
  }
};

mc::Source official() { return mc::Source{"official", false}; }

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    QuickNet();
    up.route(d.root());
  }
  Dirs d;
  Upstream up;
  Game g{d.root()};
  Reports reports;
  fs::path lib(const std::string& rel) const { return d.mc() / "libraries" / rel; }
  fs::path natives() const { return d.mc() / "versions/test-1/natives"; }
};

std::optional<dl::Item> groupEntry(const std::string& name) {
  auto snap = dl::Get();
  for (auto& list : {snap.done, snap.active})
    for (auto& it : list)
      if (it.name == name) return it;
  return std::nullopt;
}

TEST_F(Install, InstallsEverythingAndASecondRunFetchesNothing) {
  g.serveAll(up);
  auto st = mc::EnsureFiles(d.paths(), g.v, official(), 0, reports.fn());
  ASSERT_TRUE(st) << st.error().text();

  EXPECT_EQ(ReadAll(d.mc() / "versions/test-1/test-1.jar"), g.jar);
  EXPECT_EQ(ReadAll(lib("com/example/a/1.0/a-1.0.jar")), g.libA);
  EXPECT_EQ(ReadAll(lib("net/fabricmc/b/2.0/b-2.0.jar")), g.libB);
  EXPECT_FALSE(fs::exists(lib("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar")));
  EXPECT_EQ(up.hits("/lib/org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-windows.jar"), 0);
  // Shared libraries only, flattened, into the natives folder and the one a JVM argument names.
  for (const fs::path& dir : {natives(), natives() / "sub"}) {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"liblwjgl64.so", "LIBOPENAL64.SO", "liblwjgl.so"})) << dir;
  }
  EXPECT_EQ(ReadAll(natives() / "liblwjgl.so"), "new lwjgl");
  EXPECT_EQ(ReadAll(d.mc() / "assets/indexes/test.json"), g.index);
  EXPECT_EQ(ReadAll(d.mc() / "assets/objects" / g.h2().substr(0, 2) / g.h2()), g.obj2);
  EXPECT_EQ(ReadAll(d.mc() / "assets/virtual/test/copy/a.png"), g.obj1);
  EXPECT_EQ(ReadAll(d.mc() / "assets/virtual/test/sounds/b.ogg"), g.obj2);

  EXPECT_TRUE(reports.has("客户端", 0, 1));
  EXPECT_TRUE(reports.has("依赖库", 4, 4));
  EXPECT_TRUE(reports.has("资源索引", 0, 1));
  EXPECT_TRUE(reports.has("资源文件", 3, 3));
  EXPECT_TRUE(reports.of("客户端已切备用源").empty());
  auto entry = groupEntry("资源文件（3 个）");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->status, "done");
  EXPECT_EQ(entry->note, "资源文件");
  EXPECT_EQ(entry->done, static_cast<int64_t>(2 * g.obj1.size() + g.obj2.size()));

  auto missing = mc::CountMissing(d.paths(), g.v);
  EXPECT_EQ(missing.libraries, 1);  // the old natives entry's own Maven path never has a file
  EXPECT_EQ(missing.assets, 0);
  EXPECT_TRUE(missing.clientJar);

  int before = up.totalHits();
  fs::remove(natives() / "liblwjgl.so");
  Reports again;
  st = mc::EnsureFiles(d.paths(), g.v, official(), 0, again.fn());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(up.totalHits(), before);
  EXPECT_TRUE(fs::exists(natives() / "liblwjgl.so"));  // natives are unpacked on every run
  EXPECT_TRUE(again.of("客户端").empty());
  EXPECT_TRUE(again.of("依赖库").empty());
}

// A complete run leaves a record of what it found. A launch that trusts it
// looks at no file one by one while every file it lists keeps its size and
// change time (and every asset-object folder its change time); anything
// else, and every verify, looks at all of them again.
TEST_F(Install, VerifiedRecordStandsUntilAFileChanges) {
  struct Case {
    const char* name;
    std::function<void(const Dirs&, Game&)> change;
    bool trusted;
    int wantFetches;
    std::function<void(const Dirs&)> check;
  };
  auto objFile = [](const Dirs& dd, const std::string& h) { return dd.mc() / "assets/objects" / h.substr(0, 2) / h; };
  const Case cases[] = {
      {"nothing changed", [](const Dirs&, Game&) {}, true, 0, nullptr},
      {"library removed",
       [](const Dirs& dd, Game&) { fs::remove(dd.mc() / "libraries/com/example/a/1.0/a-1.0.jar"); }, true, 1, nullptr},
      {"client jar and its shared copy removed",
       [](const Dirs& dd, Game&) {
         fs::remove(dd.mc() / "versions/test-1/test-1.jar");
         fs::remove_all(dd.data() / "cache/client-jars");
       },
       true, 1, nullptr},
      // It comes back from the shared copy by hash, without a fetch.
      {"client jar removed, shared copy kept",
       [](const Dirs& dd, Game&) { fs::remove(dd.mc() / "versions/test-1/test-1.jar"); }, true, 0,
       [](const Dirs& dd) { EXPECT_TRUE(fs::exists(dd.mc() / "versions/test-1/test-1.jar")); }},
      {"asset object removed", [&](const Dirs& dd, Game& gg) { fs::remove(objFile(dd, gg.h2())); }, true, 1, nullptr},
      {"library and object removed: one call before fetching",
       [&](const Dirs& dd, Game& gg) {
         fs::remove(dd.mc() / "libraries/net/fabricmc/b/2.0/b-2.0.jar");
         fs::remove(objFile(dd, gg.h1()));
       },
       true, 2, nullptr},
      {"native library removed: unpacked again",
       [](const Dirs& dd, Game&) { fs::remove(dd.mc() / "versions/test-1/natives/liblwjgl.so"); }, true, 0,
       [](const Dirs& dd) { EXPECT_TRUE(fs::exists(dd.mc() / "versions/test-1/natives/liblwjgl.so")); }},
      {"the description names another library",
       [](const Dirs&, Game& gg) {
         mc::Library c;
         c.Name = "com.example:c:1.0";
         c.URL = "https://libraries.minecraft.net/";
         gg.v.Libraries.push_back(c);
       },
       true, 1, nullptr},
      {"verify looks at every object, record or not",
       [&](const Dirs& dd, Game& gg) {
         // Gone behind the record's back: the folder keeps its change time.
         fs::path f = objFile(dd, gg.h2());
         struct stat st{};
         ::stat(f.parent_path().c_str(), &st);
         fs::remove(f);
         timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, f.parent_path().c_str(), times, 0);
       },
       false, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dirs dd;
    Game gg{dd.root()};
    gg.modernIndex();
    gg.serveAll(up);
    up.serve("/lib/com/example/c/1.0/c-1.0.jar", "library c bytes");
    ASSERT_TRUE(mc::EnsureFiles(dd.paths(), gg.v, official(), 0, {}));
    ASSERT_TRUE(fs::exists(dd.data() / "state/verified/test-1.json"));
    c.change(dd, gg);
    int before = up.totalHits();
    int calls = 0;
    mc::EnsureOptions opt;
    opt.beforeFetch = [&] { ++calls; };
    opt.trustVerified = c.trusted;
    auto st = mc::EnsureFiles(dd.paths(), gg.v, official(), opt);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(up.totalHits() - before, c.wantFetches);
    EXPECT_EQ(calls, c.wantFetches > 0 ? 1 : 0);
    if (c.check) c.check(dd);
    // The run that completed left a record the next launch can trust.
    before = up.totalHits();
    ASSERT_TRUE(mc::EnsureFiles(dd.paths(), gg.v, official(), opt));
    EXPECT_EQ(up.totalHits(), before);
  }
}

TEST_F(Install, NamedCopiesOfOldIndexesLeaveNoRecord) {
  g.serveAll(up);
  ASSERT_TRUE(mc::EnsureFiles(d.paths(), g.v, official(), 0, {}));
  EXPECT_FALSE(fs::exists(d.data() / "state/verified/test-1.json"));
}

TEST_F(Install, ChecksumMismatchMovesToTheNextMirror) {
  g.serveAll(up);
  // The mirror serves damaged copies of a library, an object and the index.
  up.serve("/bmcl/maven/com/example/a/1.0/a-1.0.jar", "damaged library");
  up.serve(Game::objPath("/bmcl/assets/", g.h2()), "damaged object");
  up.serve("/bmcl" + g.indexPath().substr(5), "{\"objects\":{}}");
  auto st = mc::EnsureFiles(d.paths(), g.v, mc::Source{"bmclapi", false}, 0, {});
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_GE(up.hits("/bmcl/maven/com/example/a/1.0/a-1.0.jar"), 1);
  EXPECT_EQ(ReadAll(lib("com/example/a/1.0/a-1.0.jar")), g.libA);
  EXPECT_EQ(ReadAll(d.mc() / "assets/objects" / g.h2().substr(0, 2) / g.h2()), g.obj2);
  EXPECT_EQ(ReadAll(d.mc() / "assets/indexes/test.json"), g.index);
}

// The assets do not wait for the libraries, but a failed library still
// keeps its natives from being unpacked and is the error reported.
TEST_F(Install, LibraryFailureStopsBeforeNatives) {
  g.serveAll(up);
  up.serve("/lib/com/example/a/1.0/a-1.0.jar", "not what the description says");
  up.remove("/lib/net/fabricmc/b/2.0/b-2.0.jar");
  auto st = mc::EnsureFiles(d.paths(), g.v, official(), 0, reports.fn());
  ASSERT_FALSE(st);
  const std::string& msg = st.error().text();
  EXPECT_TRUE(msg.starts_with("下载 a-1.0.jar 失败: ") || msg.starts_with("下载 b-2.0.jar 失败: ")) << msg;
  EXPECT_EQ(msg.find("下载", 1), std::string::npos) << "only the first failure: " << msg;
  EXPECT_FALSE(fs::exists(lib("com/example/a/1.0/a-1.0.jar")));
  // Every queued job still ran.
  EXPECT_TRUE(reports.has("依赖库", 4, 4));
  EXPECT_TRUE(fs::exists(lib("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar")));
  EXPECT_FALSE(fs::exists(natives() / "liblwjgl.so"));
}

TEST_F(Install, FailedAssetIsNeverShownAsDone) {
  g.serveAll(up);
  up.remove(Game::objPath("/res/", g.h2()));
  auto st = mc::EnsureFiles(d.paths(), g.v, official(), 0, reports.fn());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("下载资源文件失败: ")) << st.error().text();
  auto entry = groupEntry("资源文件（3 个）");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->status, "fail");
  EXPECT_EQ(entry->done, static_cast<int64_t>(2 * g.obj1.size()));
  EXPECT_TRUE(reports.has("资源文件", 3, 3));
  EXPECT_FALSE(fs::exists(d.mc() / "assets/virtual/test"));
}

TEST_F(Install, ClientJarPresenceAndMirrorSwitch) {
  struct Case {
    const char* name;
    std::string local;  // "" = no file
    mc::Source src;
    bool mirrorServes;
    int wantHits;        // requests to the official address
    bool wantSwitch;
  } cases[] = {
      {"right size", g.jar, official(), false, 0, false},
      {"other size", "short", official(), false, 1, false},
      {"empty file", "\x01", official(), false, 1, false},
      {"mirror serves", "", mc::Source{"mcmirror", false}, true, 0, false},
      {"only official serves", "", mc::Source{"mcmirror", true}, false, 1, true},
  };
  g.serveAll(up);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dirs dd;
    fs::path jar = dd.mc() / "versions/test-1/test-1.jar";
    if (!c.local.empty()) WriteAll(jar, c.local == "\x01" ? "" : c.local);
    if (c.mirrorServes)
      up.serve("/mcm/versions/test-1/test-1.jar", g.jar);
    else
      up.remove("/mcm/versions/test-1/test-1.jar");
    int before = up.hits(g.jarPath());
    mc::Version v = g.v;
    v.AssetIndex.reset();
    v.Libraries.clear();
    Reports r;
    auto st = mc::EnsureFiles(dd.paths(), v, c.src, 0, r.fn());
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(ReadAll(jar), g.jar);
    EXPECT_EQ(up.hits(g.jarPath()) - before, c.wantHits);
    EXPECT_EQ(!r.of("客户端已切备用源").empty(), c.wantSwitch);
    EXPECT_EQ(!r.of("客户端").empty(), c.local != g.jar);
  }
}

// The official host down: the mirror's copy under the jar's own address,
// which serves a folder of any name (a flattened instance's is its own).
TEST_F(Install, ClientJarFallsBackToTheMirrorUnderItsOwnAddress) {
  g.serveAll(up);
  up.remove(g.jarPath());
  const std::string mirrored = "/bmcl" + g.jarPath().substr(std::string("/data").size());
  up.serve(mirrored, g.jar);
  mc::Version v = g.v;
  v.AssetIndex.reset();
  v.Libraries.clear();
  Reports r;
  auto st = mc::EnsureFiles(d.paths(), v, official(), 0, r.fn());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(ReadAll(d.mc() / "versions/test-1/test-1.jar"), g.jar);
  EXPECT_EQ(up.hits(mirrored), 1);
  EXPECT_FALSE(r.of("客户端已切备用源").empty());
}

TEST_F(Install, ClientJarThatMatchesNoChecksumFails) {
  g.serveAll(up);
  up.serve(g.jarPath(), std::string(3000, 'x'));
  mc::Version v = g.v;
  auto st = mc::EnsureFiles(d.paths(), v, official(), 0, {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("下载客户端失败: ")) << st.error().text();
  EXPECT_FALSE(fs::exists(d.mc() / "versions/test-1/test-1.jar"));
}

TEST_F(Install, AssetIndexForms) {
  const std::string badHash = "{\"objects\":{\"a\":{\"hash\":\"../../../../etc\",\"size\":1}}}";
  const std::string badName = "{\"objects\":{\"../../x\":{\"hash\":\"" + g.h1() + "\",\"size\":1}}}";
  struct Case {
    const char* name;
    std::string local;   // local index file ("" = none)
    std::string served;  // what the upstream serves ("" = the real index)
    bool checkSHA;       // the description publishes the index's SHA-1
    std::string wantErr; // prefix; "" = success
  } cases[] = {
      {"local not JSON is fetched again", "{broken", "", true, ""},
      {"local with an unsafe hash is fetched again", badHash, "", true, ""},
      {"fetched not JSON", "", "{broken", false, "资源索引格式错误: "},
      {"fetched with an unsafe hash", "", badHash, false, "资源索引格式错误: 资源 a 的哈希无效"},
      {"fetched with an unsafe name", "", badName, false, "资源索引格式错误: 资源名称无效"},
      {"checksum never matches", "", "{\"objects\":{}}", true, "下载资源索引失败: 文件校验失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dirs dd;
    g.serveAll(up);
    // The mirror the official host falls back to serves the same bytes.
    const std::string mirrored = "/bmcl" + g.indexPath().substr(std::string("/meta").size());
    if (!c.served.empty()) {
      up.serve(g.indexPath(), c.served);
      up.serve(mirrored, c.served);
    }
    fs::path idx = dd.mc() / "assets/indexes/test.json";
    if (!c.local.empty()) WriteAll(idx, c.local);
    mc::Version v = g.v;
    v.Libraries.clear();
    v.ClientJar.reset();
    if (!c.checkSHA) v.AssetIndex->SHA1.clear();
    auto st = mc::EnsureFiles(dd.paths(), v, official(), 0, {});
    if (c.wantErr.empty()) {
      ASSERT_TRUE(st) << st.error().text();
      EXPECT_EQ(ReadAll(idx), g.index);
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().text().starts_with(c.wantErr)) << st.error().text();
      EXPECT_FALSE(fs::exists(idx));
      EXPECT_FALSE(fs::exists(dd.root() / "etc"));
    }
  }
}

// A verify reads the local index to count what is missing, to fetch it and
// to count again, and decodes it once for all three. An index that changed
// on disk in between is read again, whichever way it changed.
TEST_F(Install, AnIndexChangedOnDiskIsReadAgain) {
  const std::string obj3 = "third object";  // as long as obj2's size has digits
  const std::string h3 = Sha1(obj3);
  // The index with obj2 swapped for obj3: the same length, another content.
  std::string swapped = util::ReplaceAll(g.index, g.h2(), h3);
  swapped = util::ReplaceAll(swapped, "\"size\":" + std::to_string(g.obj2.size()),
                             "\"size\":" + std::to_string(obj3.size()));
  ASSERT_EQ(swapped.size(), g.index.size());
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    int wantMissing;     // assets counted missing after the change
    bool wantRefetch;    // the index is fetched again (and obj3 is not)
  } cases[] = {
      {"replaced by a file of the same size", [&](const fs::path& p) { ASSERT_TRUE(util::WriteFileAtomic(p, swapped)); },
       1, false},
      {"rewritten in place, longer", [&](const fs::path& p) { WriteAll(p, swapped + " "); }, 1, false},
      {"rewritten in place, undecodable", [&](const fs::path& p) { WriteAll(p, "{broken"); }, 0, true},
      {"removed", [&](const fs::path& p) { fs::remove(p); }, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dirs dd;
    g.serveAll(up);
    up.serve(Game::objPath("/res/", h3), obj3);
    ASSERT_TRUE(mc::EnsureFiles(dd.paths(), g.v, official(), 0, {}));
    ASSERT_EQ(mc::CountMissing(dd.paths(), g.v).assets, 0);
    const fs::path idx = dd.mc() / "assets/indexes/test.json";
    const fs::path third = dd.mc() / "assets/objects" / h3.substr(0, 2) / h3;
    c.change(idx);
    EXPECT_EQ(mc::CountMissing(dd.paths(), g.v).assets, c.wantMissing);
    int fetched = up.hits(g.indexPath());
    ASSERT_TRUE(mc::EnsureFiles(dd.paths(), g.v, official(), 0, {}));
    EXPECT_EQ(up.hits(g.indexPath()), fetched + (c.wantRefetch ? 1 : 0));
    EXPECT_EQ(fs::exists(third), !c.wantRefetch);
    if (c.wantRefetch) {
      EXPECT_EQ(ReadAll(idx), g.index);
    }
  }
}

TEST_F(Install, OldIndexFormsCopyWhereTheGameLooks) {
  // legacy.json is "virtual", pre-1.6.json maps to the game folder's
  // resources; the flags live in the index, not in the description.
  struct Case {
    const char* name;
    std::string flags;
    const char* copies;       // where the named copies go ("" = none)
    const char* gameAssets;   // ${game_assets}
  } cases[] = {
      {"virtual", ",\"virtual\":true", "assets/virtual/test", "assets/virtual/test"},
      {"map_to_resources", ",\"map_to_resources\":true", "versions/test-1/resources", "versions/test-1/resources"},
      {"neither", "", "", "assets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dirs dd;
    std::string index = g.index.substr(0, g.index.rfind(",\"virtual\":true}")) + c.flags + "}";
    mc::Version v = g.v;
    v.Libraries.clear();
    v.ClientJar.reset();
    v.AssetIndex->SHA1 = Sha1(index);
    v.AssetIndex->Size = static_cast<int64_t>(index.size());
    up.serve("/meta/v1/packages/" + Sha1(index) + "/test.json", index);
    v.AssetIndex->URL = "https://piston-meta.mojang.com/v1/packages/" + Sha1(index) + "/test.json";
    up.serve(Game::objPath("/res/", g.h1()), g.obj1);
    up.serve(Game::objPath("/res/", g.h2()), g.obj2);
    ASSERT_TRUE(mc::EnsureFiles(dd.paths(), v, official(), 0, {}));

    for (const char* where : {"assets/virtual/test", "versions/test-1/resources"}) {
      bool want = std::string(where) == c.copies;
      EXPECT_EQ(fs::exists(dd.mc() / where / "sounds/b.ogg"), want) << where;
      if (want) {
        EXPECT_EQ(ReadAll(dd.mc() / where / "copy/a.png"), g.obj1);
      }
    }
    EXPECT_EQ(mc::GameAssetsDir(dd.paths().MC, v), (dd.mc() / c.gameAssets).string());
  }
}

TEST_F(Install, ThreadSettingBoundsBothPools) {
  mc::Version v;
  v.ID = "pool";
  std::string index = "{\"objects\":{";
  for (int i = 0; i < 12; i++) {
    std::string body = "library " + std::to_string(i);
    mc::Library l;
    l.Name = "com.example:l" + std::to_string(i) + ":1";
    l.URL = "https://libraries.minecraft.net/";
    v.Libraries.push_back(l);
    up.serve("/lib/com/example/l" + std::to_string(i) + "/1/l" + std::to_string(i) + "-1.jar", body);
    std::string obj = "object " + std::to_string(i);
    up.serve(Game::objPath("/res/", Sha1(obj)), obj);
    index += std::string(i ? "," : "") + "\"o" + std::to_string(i) + "\":{\"hash\":\"" + Sha1(obj) +
             "\",\"size\":" + std::to_string(obj.size()) + "}";
  }
  index += "}}";
  up.serve("/meta/idx.json", index);
  v.AssetIndex = mc::AssetIndex{"pool", "", 0, 0, "https://piston-meta.mojang.com/idx.json", false};
  up.setDelayMs(60);
  auto st = mc::EnsureFiles(d.paths(), v, official(), 3, {});
  ASSERT_TRUE(st) << st.error().text();
  // Each pool holds to the setting; the two run side by side.
  EXPECT_LE(up.peakUnder("/lib"), 3);
  EXPECT_GE(up.peakUnder("/lib"), 2);
  EXPECT_LE(up.peakUnder("/res"), 3);
  EXPECT_GE(up.peakUnder("/res"), 2);
  EXPECT_GT(up.peak(), 3) << "libraries and assets overlap";
}

TEST_F(Install, PresentObjectsAreReportedEveryTwoHundred) {
  std::string index = "{\"objects\":{";
  for (int i = 0; i < 1000; i++) {
    std::string obj = "o" + std::to_string(i);
    std::string h = Sha1(obj);
    WriteAll(d.mc() / "assets/objects" / h.substr(0, 2) / h, obj);
    index += std::string(i ? "," : "") + "\"n" + std::to_string(i) + "\":{\"hash\":\"" + h +
             "\",\"size\":" + std::to_string(obj.size()) + "}";
  }
  index += "}}";
  WriteAll(d.mc() / "assets/indexes/big.json", index);
  mc::Version v;
  v.ID = "big";
  v.AssetIndex = mc::AssetIndex{"big", "", 0, 0, "https://piston-meta.mojang.com/big.json", false};
  auto st = mc::EnsureFiles(d.paths(), v, official(), 0, reports.fn());
  ASSERT_TRUE(st) << st.error().text();
  std::vector<Report> want;
  for (int n = 200; n <= 1000; n += 200) want.push_back({"资源文件", n, 1000});
  EXPECT_EQ(reports.of("资源文件"), want);
  EXPECT_EQ(up.totalHits(), 0);
  auto entry = groupEntry("资源文件（1000 个）");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->status, "done");
  EXPECT_EQ(entry->done, entry->total);
}

// ---- planning against real descriptions ----

std::set<std::string> fileNames(const std::vector<std::string>& paths) {
  std::set<std::string> out;
  for (auto& p : paths) out.insert(fs::path(p).filename().string());
  return out;
}

// Three instances of one version fetch its client jar once: the first
// download becomes a shared copy by hash that the others link to, also when
// they all start at once; a damaged shared copy is fetched again.
TEST_F(Install, OneClientJarDownloadPerVersion) {
  g.serveAll(up);
  auto instance = [&](const std::string& id) {
    mc::Version v = g.v;
    v.ID = v.RootID = id;
    v.Libraries.clear();
    v.AssetIndex.reset();
    return v;
  };
  std::vector<std::thread> starts;
  std::vector<mc::Version> three = {instance("甲"), instance("乙"), instance("丙")};
  std::vector<util::Status> results(three.size());
  for (size_t i = 0; i < three.size(); i++)
    starts.emplace_back([&, i] { results[i] = mc::EnsureFiles(d.paths(), three[i], official(), 0, {}); });
  for (auto& t : starts) t.join();
  for (const auto& st : results) ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(up.hits(g.jarPath()), 1);

  const fs::path shared = d.data() / "cache/client-jars" / (Sha1(g.jar) + ".jar");
  struct stat sharedSt{};
  ASSERT_EQ(::stat(shared.c_str(), &sharedSt), 0);
  EXPECT_EQ(sharedSt.st_nlink, 4u);  // the shared copy and three instance jars are one file
  for (const auto& v : three) {
    fs::path jar = d.mc() / "versions" / v.ID / (v.ID + ".jar");
    EXPECT_EQ(ReadAll(jar), g.jar) << v.ID;
    struct stat st{};
    ASSERT_EQ(::stat(jar.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, sharedSt.st_ino) << v.ID;
  }

  // A shared copy of the right size but other bytes is not handed on.
  fs::remove(shared);
  WriteAll(shared, std::string(g.jar.size(), 'x'));
  ASSERT_TRUE(mc::EnsureFiles(d.paths(), instance("丁"), official(), 0, {}));
  EXPECT_EQ(up.hits(g.jarPath()), 2);
  EXPECT_EQ(ReadAll(d.mc() / "versions/丁/丁.jar"), g.jar);
  EXPECT_EQ(ReadAll(shared), g.jar);
}

// The logging configuration of every real description that has one: fetched
// into assets/log_configs under its id through the source's addresses,
// checked against its SHA-1 (ours stands in for Mojang's bytes), fetched
// again when the file on disk was changed, and named by the game's JVM
// argument with ${path} filled in.
TEST(LoggingConfig, EveryRealDescriptionWithTheBlock) {
  QuickNet();
  int seen = 0;
  for (const char* id : {"1.5.2", "1.6.4", "1.7.10", "1.8.9", "1.12.2", "1.13.2", "1.16.5", "1.19.2", "1.20.1",
                         "1.21.4", "26.2", "rd-20090515"}) {
    SCOPED_TRACE(id);
    Dirs d;
    Upstream up;
    up.route(d.root());
    auto desc = nlohmann::json::parse(ReadAll(fs::path(VELMORA_TEST_DATA) / "mc/versions" / (std::string(id) + ".json")));
    if (!desc.contains("logging")) {
      fs::create_directories(d.mc() / "versions" / id);
      WriteAll(d.mc() / "versions" / id / (std::string(id) + ".json"), desc.dump());
      auto v = mc::Resolve(d.paths(), id, mc::Source{"official", false});
      ASSERT_TRUE(v) << v.error().text();
      EXPECT_EQ(mc::LoggingConfigPath(d.paths().MC, *v), "");
      auto cmd = mc::BuildCommand(d.paths(), mc::LaunchOptions{.Version = std::make_shared<mc::Version>(*v)});
      ASSERT_TRUE(cmd);
      for (const auto& a : cmd->args) EXPECT_EQ(a.find("log4j"), std::string::npos) << a;
      continue;
    }
    seen++;
    auto& file = desc["logging"]["client"]["file"];
    const std::string fileID = file["id"], url = file["url"];
    const std::string xml = "<Configuration status=\"WARN\"><!-- " + std::string(id) + " --></Configuration>\n";
    file["sha1"] = Sha1(xml);
    file["size"] = xml.size();
    // The host part of the real address, as the mock serves it.
    std::string path = url.substr(url.find('/', std::string("https://").size()));
    const std::string official = (url.starts_with("https://launcher.mojang.com") ? "/ldata" : "/data") + path;
    up.serve(official, xml);
    up.serve("/bmcl" + path, xml);
    desc.erase("libraries");
    desc["downloads"] = nlohmann::json::object();
    desc.erase("assetIndex");
    fs::create_directories(d.mc() / "versions" / id);
    WriteAll(d.mc() / "versions" / id / (std::string(id) + ".json"), desc.dump());
    auto v = mc::Resolve(d.paths(), id, mc::Source{"official", false});
    ASSERT_TRUE(v) << v.error().text();

    const fs::path local = d.mc() / "assets/log_configs" / fileID;
    ASSERT_TRUE(mc::EnsureFiles(d.paths(), *v, mc::Source{"official", false}, 0, {}));
    EXPECT_EQ(ReadAll(local), xml);
    EXPECT_EQ(up.hits(official), 1);

    // Changed on disk: the published bytes come back, here from the mirror.
    WriteAll(local, "<Configuration><!-- lookups on --></Configuration>\n");
    ASSERT_TRUE(mc::EnsureFiles(d.paths(), *v, mc::Source{"bmclapi", false}, 0, {}));
    EXPECT_EQ(ReadAll(local), xml);
    EXPECT_EQ(up.hits("/bmcl" + path), 1);
    EXPECT_EQ(up.hits(official), 1);

    // Bytes that match no checksum are refused from every address.
    fs::remove(local);
    up.serve(official, xml + " ");
    up.serve("/bmcl" + path, xml + " ");
    auto st = mc::EnsureFiles(d.paths(), *v, mc::Source{"bmclapi", false}, 0, {});
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("下载日志配置失败: 文件校验失败: SHA-1 应为 " + Sha1(xml))) << st.error().text();
    EXPECT_FALSE(fs::exists(local));

    // The argument names the local file, before the player's own arguments.
    mc::LaunchOptions o;
    o.Version = std::make_shared<mc::Version>(*v);
    o.JvmArgs = "-Dlog4j.configurationFile=mine.xml";
    auto cmd = mc::BuildCommand(d.paths(), o);
    ASSERT_TRUE(cmd);
    const auto& a = cmd->args;
    auto ours = std::find(a.begin(), a.end(), "-Dlog4j.configurationFile=" + local.string());
    auto theirs = std::find(a.begin(), a.end(), "-Dlog4j.configurationFile=mine.xml");
    ASSERT_NE(ours, a.end());
    EXPECT_LT(ours, theirs);
    EXPECT_LT(ours, std::find(a.begin(), a.end(), v->MainClass));
  }
  EXPECT_EQ(seen, 9);
}

TEST(Plan, OldNativesTakeTheLinuxClassifier) {
  Dirs d;
  mc::Version v = ResolveFixture(d, "1.12.2");
  auto plan = mc::detail::planLibraries(d.paths().MC, v);
  // text2speech is listed twice, plain and with natives: both stay, and the
  // plain jar they share is fetched once.
  EXPECT_EQ(fileNames(plan.nativeJars),
            (std::set<std::string>{"lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
                                   "jinput-platform-2.0.5-natives-linux.jar", "text2speech-1.10.3-natives-linux.jar"}));
  std::vector<std::string> dsts;
  for (auto& j : plan.jobs) dsts.push_back(j.dst);
  auto names = fileNames(dsts);
  EXPECT_EQ(names.size(), dsts.size());
  EXPECT_TRUE(names.count("lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar"));
  EXPECT_TRUE(names.count("text2speech-1.10.3.jar"));
  for (auto& n : names) {
    EXPECT_EQ(n.find("natives-osx"), std::string::npos) << n;
    EXPECT_EQ(n.find("natives-windows"), std::string::npos) << n;
    EXPECT_EQ(n.find("java-objc-bridge"), std::string::npos) << n;
    EXPECT_EQ(n.find("2.9.2-nightly"), std::string::npos) << n;  // allowed on macOS only
  }
  // The native-only entries queue no artifact of their own.
  EXPECT_FALSE(names.count("jinput-platform-2.0.5.jar"));
  for (auto& j : plan.jobs) {
    EXPECT_TRUE(j.url.starts_with("https://libraries.minecraft.net/")) << j.url;
    EXPECT_EQ(j.sha1.size(), 40u) << j.dst;
    if (fs::path(j.dst).filename() == "jinput-platform-2.0.5-natives-linux.jar") {
      EXPECT_GT(j.size, 0);
    }
  }
  // CountMissing counts Maven paths only (each once), also the one with
  // nothing to fetch (jinput-platform), and no classifier jars (three here).
  EXPECT_EQ(mc::CountMissing(d.paths(), v).libraries, static_cast<int>(plan.jobs.size()) - 3 + 1);
}

TEST(Plan, NewNativesAreLibrariesOfTheirOwn) {
  Dirs d;
  mc::Version v = ResolveFixture(d, "1.19.2");
  auto plan = mc::detail::planLibraries(d.paths().MC, v);
  auto jars = fileNames(plan.nativeJars);
  EXPECT_EQ(jars.size(), 7u);
  for (auto& n : jars) EXPECT_TRUE(n.ends_with("-natives-linux.jar")) << n;
  for (auto& j : plan.jobs) {
    EXPECT_EQ(j.dst.find("natives-windows"), std::string::npos) << j.dst;
    EXPECT_EQ(j.dst.find("natives-macos"), std::string::npos) << j.dst;
  }
  // Already present by size: not queued again.
  size_t before = plan.jobs.size();
  WriteAll(plan.jobs.front().dst, "x");
  EXPECT_EQ(mc::detail::planLibraries(d.paths().MC, v).jobs.size(), before - 1);
}

TEST(Plan, ArchInClassifierAndRules) {
  Dirs d;
  mc::Version v = ResolveFixture(d, "1.7.10");
  auto plan = mc::detail::planLibraries(d.paths().MC, v);
  for (auto& j : plan.jobs) {
    // Both platform entries are disallowed on Linux; the plain jar stays.
    EXPECT_EQ(j.dst.find("twitch-platform"), std::string::npos) << j.dst;
    EXPECT_EQ(j.dst.find("twitch-external-platform"), std::string::npos) << j.dst;
  }

  mc::Library l;
  l.Name = "com.example:n:1";
  l.Natives["linux"] = "natives-linux-${arch}";
  l.Downloads.Classifiers["natives-linux-64"] = {"com/example/n/1/n-1-natives-linux-64.jar",
                                                 "https://libraries.minecraft.net/n64.jar", 3, ""};
  mc::Version own;
  own.ID = "own";
  own.Libraries = {l};
  plan = mc::detail::planLibraries(d.paths().MC, own);
  ASSERT_EQ(plan.jobs.size(), 1u);
  EXPECT_EQ(plan.jobs[0].url, "https://libraries.minecraft.net/n64.jar");
  EXPECT_EQ(plan.jobs[0].size, 3);
  EXPECT_EQ(fileNames(plan.nativeJars), std::set<std::string>{"n-1-natives-linux-64.jar"});
}

TEST(Natives, SkipNativeClassifier) {
  struct Case {
    const char* name;
    bool skip;
  } cases[] = {
      {"org.lwjgl:lwjgl:3.3.1", false},
      {"org.lwjgl:lwjgl:3.3.1:natives-linux", false},
      {"org.lwjgl:lwjgl:3.3.1:natives-linux-arm64", true},
      {"org.lwjgl:lwjgl:3.3.1:natives-windows", true},
      {"org.lwjgl:lwjgl:3.3.1:natives-macos", true},
      {"org.lwjgl:lwjgl:3.3.1:natives-linux:extra", true},
      {"org.lwjgl.lwjgl:lwjgl-platform:2.9.4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mc::detail::skipNativeClassifier(c.name), c.skip) << c.name;
}

TEST(Natives, TargetDirsFromJvmArguments) {
  struct Case {
    std::string value;
    std::vector<std::string> extra;
  } cases[] = {
      {"-Dx=${natives_directory}/sub", {"sub"}},
      {"-Dx=${natives_directory}\\sub\\deeper", {"sub"}},
      {"-Dx=${natives_directory}//sub;other", {"sub"}},
      {"-Dx=${natives_directory}/../x", {}},
      {"-Dx=${natives_directory}/a.b", {}},
      {"-Dx=${natives_directory}", {}},
      {"-Dx=${natives_directory}/a:${natives_directory}/b", {"b"}},  // "a:" holds a colon
      {"-Dx=${natives_directory}/a;${natives_directory}/a", {"a"}},
  };
  for (const auto& c : cases) {
    mc::Version v;
    v.JVMArgs = {mc::Arg{{c.value}, {mc::Rule{"allow", mc::OSRule{"osx", "", ""}, {}}}}};  // rules are not applied
    std::vector<std::string> want = {"/n"};
    for (auto& e : c.extra) want.push_back("/n/" + e);
    EXPECT_EQ(mc::detail::nativeTargetDirs(v, "/n"), want) << c.value;
  }
}

TEST(Natives, ExtractTakesSharedLibrariesOnly) {
  testsupport::TempDir t;
  MakeZip(t / "a.jar", {{"META-INF/x.so", "no"}, {"meta-inf/y.so", "no"}, {"deep/er/LibA.SO", "A"},
                        {"libb.so.txt", "no"}, {"empty.so", ""}, {"libc.so", "C"}});
  WriteAll(t / "broken.jar", "not a zip");
  fs::path t1 = t / "n", t2 = t / "n/sub";
  auto st = mc::detail::extractNatives({(t / "missing.jar").string(), (t / "broken.jar").string(), (t / "a.jar").string()},
                                       {t1.string(), t2.string()});
  ASSERT_TRUE(st) << st.error().text();
  for (const auto& dir : {t1, t2}) {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"LibA.SO", "libc.so"})) << dir;
    EXPECT_EQ(ReadAll(dir / "libc.so"), "C");
  }
  // A target that cannot be made fails the step.
  WriteAll(t / "file", "x");
  EXPECT_FALSE(mc::detail::extractNatives({}, {(t / "file/sub").string()}));
}

TEST(Files, PresenceBySize) {
  testsupport::TempDir t;
  WriteAll(t / "five", "12345");
  WriteAll(t / "empty", "");
  struct Case {
    std::string path;
    int64_t size;
    bool ok;
  } cases[] = {
      {(t / "five").string(), 0, true},  {(t / "five").string(), 5, true}, {(t / "five").string(), 6, false},
      {(t / "empty").string(), 0, false}, {(t / "none").string(), 0, false}, {"", 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mc::detail::fileOK(c.path, c.size), c.ok) << c.path << " " << c.size;
}

}  // namespace
