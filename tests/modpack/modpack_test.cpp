// Modrinth modpack import: a real .mrpack built here with libzip is served
// with its listed files, the Modrinth API and the game metadata by one mock
// on 127.0.0.1; the import runs through the launcher's own route and task.
// Also the pieces that stand alone: path safety, index reading, the loader
// and game-version choice, the pack icon.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "api/api.h"
#include "api/modpack.h"
#include "cfg/cfg.h"
#include "inst/inst.h"
#include "modrinth/modrinth.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "resume/resume.h"
#include "support/apiserver.h"
#include "support/digest.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "support/sandbox.h"
#include "support/zip.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::MockHTTP;
using testsupport::ReadAll;
using testsupport::WriteAll;
using Reply = MockHTTP::Reply;
using namespace std::chrono_literals;

// Hex digests in the form an index and the Modrinth API list them; the tests put them into
// descriptions so that the import has something real to check the served bytes against.
std::string sha1(const std::string& d) { return testsupport::Sha1(d); }
std::string sha512(const std::string& d) { return testsupport::Sha512(d); }

using Entries = testsupport::ZipEntries;

// A zip archive holding the entries (names stored exactly as given).
std::string makeZip(const Entries& entries) { return testsupport::ZipBytes(entries); }

const char* const kCDN = "https://cdn.modrinth.com";

// One listed file of an index, served at /cdn/data/<name>.
json indexFile(const std::string& path, const std::string& bytes, const std::string& name, json env = nullptr) {
  // The hashes and the size come from the bytes passed here, not from what the mock serves. A test
  // can therefore list one content and serve another to get a failed check.
  json f = {{"path", path},
            {"hashes", {{"sha1", sha1(bytes)}, {"sha512", sha512(bytes)}}},
            {"downloads", {std::string(kCDN) + "/data/" + name}},
            {"fileSize", bytes.size()}};
  // Without an env argument the key is left out altogether, which is a different case from an env
  // with values: the index reader reports it through hasEnv.
  if (!env.is_null()) f["env"] = env;
  return f;
}

// Only the dependencies and the files vary between tests. An empty deps object stands for a pack
// that names neither a game version nor a loader.
json indexOf(json deps, json files) {
  return {{"formatVersion", 1},
          {"game", "minecraft"},
          {"versionId", "1.0"},
          {"name", "Cozy Pack"},
          {"summary", "a small pack"},
          {"files", std::move(files)},
          {"dependencies", std::move(deps)}};
}

// A vanilla description the instance creation accepts.
std::string versionJSON(const std::string& id) {
  return json{{"id", id},
              {"type", "release"},
              {"mainClass", "net.minecraft.client.main.Main"},
              {"assets", id},
              {"downloads",
               {{"client", {{"sha1", sha1("client " + id)}, {"size", 9}, {"url", "https://piston-data.mojang.com/c.jar"}}}}},
              {"libraries", json::array()},
              {"releaseTime", "2023-06-12T13:25:51+00:00"}}
      .dump(2);
}

// The loader's profile builds on the vanilla description through inheritsFrom, so an import of a
// Fabric pack needs both this and versionJSON for the same game version.
std::string fabricProfile(const std::string& game, const std::string& loader) {
  return json{{"id", "fabric-loader-" + loader + "-" + game},
              {"inheritsFrom", game},
              {"type", "release"},
              {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
              {"arguments", {{"game", json::array()}, {"jvm", json::array()}}},
              {"libraries", json::array({{{"name", "net.fabricmc:fabric-loader:" + loader},
                                          {"url", "https://maven.fabricmc.net/"}}})}}
      .dump(2);
}

// Both pieces are built with explicit lengths because the second one holds zero bytes, at which a
// plain C string would end. The result is 8 signature bytes plus 18 more, 26 in all, and the
// base64 texts expected below encode exactly these.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR tiny icon", 18);

// Each test first stages the project, its packs and files on the mock, then calls start() and
// posts an import. The launcher's requests reach the mock through the redirect table, so the tests
// can check both what ended up on disk and which addresses were asked for.
class Modpack : public ::testing::Test {
 public:
  void SetUp() override {
    // The mock's address is known only at run time, so the table from real hosts to mock paths has
    // to be built here. The path prefixes keep the services apart: the same project asked from the
    // mirror would show up under /mirror and not under /official.
    std::string b = mock.base();
    json map = {{std::string(netx::ep::ModrinthAPI), b + "/official"},
                {std::string(netx::ep::MCIMMirror), b + "/mirror"},
                {std::string(netx::ep::ModrinthCDN), b + "/cdn"},
                {std::string(netx::ep::BMCLAPI), b + "/bmcl"},
                {std::string(netx::ep::FabricMeta), b + "/fabric"},
                {std::string(netx::ep::PistonMeta), b + "/meta"},
                {std::string(netx::ep::PistonData), b + "/data"},
                {"https://icons.example.org", b + "/icons"}};
    netx::Tuning t = testsupport::Redirect::Quick();
    t.idle = 5s;
    t.downloadStep = 1ms;
    // The redirect is an optional because it can be made only once the table is ready, and because
    // TearDown must be able to end it at a chosen moment.
    redirect.emplace(tmp.path(), map, t);
    // The cache is shared by the whole process while the tests all serve the same project "cozy"
    // with different versions. Without the reset a test could get the answers of the one before
    // it.
    modrinth::ResetCacheForTests();
    game = tmp / "game/.minecraft";
    // The paths must point into the temporary folder before EnsureDirs creates anything, or the
    // folders would be made somewhere else.
    cfg::OverridePaths(game.string(), (tmp / "game/VELMORA").string());
    ASSERT_TRUE(cfg::EnsureDirs().ok());
    WriteAll(tmp / "ui/index.html", "<html></html>");
    // Only game 1.20.1 and Fabric loader 0.16.9 are served here, so a test whose import gets as
    // far as creating the instance has to end up with these versions.
    mock.on("/bmcl/version/1.20.1/json", Reply{200, versionJSON("1.20.1")});
    mock.on("/fabric/v2/versions/loader/1.20.1/0.16.9/profile/json", Reply{200, fabricProfile("1.20.1", "0.16.9")});
  }
  void TearDown() override {
    // The client goes first and the server is stopped next, while the redirect, the mock and the
    // log buffer still exist. The logs and their mutex are declared after the server and so are
    // destroyed before it; stopping here keeps late log lines from reaching them.
    client.reset();
    // A test that fails before start() has no server yet.
    if (server) server->Stop();
    redirect.reset();
  }

  void start() {
    cfg::Config c = cfg::Default();
    // With the mirror off the API is asked under its own host, which is why the project routes
    // below are registered under /official.
    c.network.modrinthMirror = false;
    server = api::New(std::move(c), api::DirWeb((tmp / "ui").string()));
    // Attached before the server starts, so that lines logged during the start are kept too.
    testsupport::KeepLogs(*server, logMu, logs);
    client = testsupport::StartOnLoopback(*server, 60);
    ASSERT_TRUE(client);
  }

  // The project "cozy" with its versions, newest first as given.
  void serveProject(const json& versions, const std::string& iconURL = "") {
    // The project is asked for by its slug "cozy", while its id is "CozyID"; the versions refer to
    // it by that id.
    mock.on("/official/v2/project/cozy", Reply{200, json{{"id", "CozyID"},
                                                         {"slug", "cozy"},
                                                         {"title", "Cozy Pack"},
                                                         {"project_type", "modpack"},
                                                         {"icon_url", iconURL}}
                                                        .dump()});
    mock.on("/official/v2/project/cozy/version", Reply{200, versions.dump()});
  }
  // A version whose primary file is the pack bytes served at /cdn/<id>/<filename>.
  json packVersion(const std::string& id, const std::string& date, const std::string& pack,
                   const std::string& filename = "cozy.mrpack", json gameVersions = {"1.20.1"}) {
    // Registers the download as a side effect of describing it. A test may register the same path
    // again afterwards to replace the reply, and the version then still lists the hashes and size
    // of the original pack.
    mock.on("/cdn/" + id + "/" + filename, Reply{200, pack, "application/octet-stream"});
    return {{"id", id},
            {"project_id", "CozyID"},
            {"name", "Cozy " + id},
            {"version_number", id},
            {"date_published", date},
            {"version_type", "release"},
            {"game_versions", std::move(gameVersions)},
            {"loaders", {"fabric"}},
            {"files", json::array({{{"url", std::string(kCDN) + "/" + id + "/" + filename},
                                    {"filename", filename},
                                    {"primary", true},
                                    {"size", pack.size()},
                                    {"hashes", {{"sha1", sha1(pack)}, {"sha512", sha512(pack)}}}}})}};
  }
  void serveFile(const std::string& name, const std::string& bytes) {
    mock.on("/cdn/data/" + name, Reply{200, bytes, "application/octet-stream"});
  }

  // A status of 0 means that the request got no reply at all.
  struct Answer {
    int status = 0;
    json body;
  };
  Answer post(const json& body) { return postRaw(body.dump()); }
  Answer postRaw(const std::string& body) {
    auto r = client->Post("/api/resources/install-modpack", body, "application/json");
    if (!r) return {};
    // Parsing without exceptions turns a body that is not JSON into a discarded value, so the
    // caller's checks fail instead of the helper throwing.
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  // Posts an import and waits for its task; the task's final status.
  json import(const json& body) {
    // Goes through the same route as the user interface: the reply carries only a task id, and the
    // outcome, good or bad, is read from the task's status once it has finished.
    auto a = post(body);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    // EXPECT_EQ does not leave the function, and ASSERT_EQ cannot be used in one that returns a
    // value, so the early return is needed before the task id is read from the body.
    if (a.status != 200) return json();
    std::string id = a.body["task"].get<std::string>();
    // A limit on the wait, so that a task that hangs is reported as a failure and does not block
    // the whole run.
    auto end = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < end) {
      auto t = server->findTask(id);
      if (t && t->finished()) return t->status();
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "task " << id << " did not finish";
    return json();
  }

  std::vector<std::string> logLines() {
    // The server's threads append to the same vector, so a copy is taken under the lock and
    // callers can walk through it without holding the mutex.
    std::lock_guard<std::mutex> l(logMu);
    return logs;
  }
  bool logged(const std::string& prefix) {
    // Lines are compared by their beginning only, because some of them end in an error text that
    // the tests do not fix. rfind with position 0 tests just the start of the line.
    for (const auto& l : logLines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Reads the stored list anew on each call, so it shows the state at that moment and can be asked
  // before and after an import.
  static bool pending(const std::string& id) {
    for (const auto& it : resume::List())
      if (it.id == id) return true;
    return false;
  }
  // Every regular file below the test's folder whose name starts with stem.
  std::vector<fs::path> filesNamed(const std::string& stem) const {
    // Searches the whole temporary folder and not just the instance, since a file that got out of
    // the instance folder would lie somewhere above it.
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(tmp.path()))
      if (e.is_regular_file() && e.path().filename().string().rfind(stem, 0) == 0) out.push_back(e.path());
    return out;
  }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  // Built in SetUp and ended in TearDown; it has to be in place for as long as the server can send
  // requests.
  std::optional<testsupport::Redirect> redirect;
  MockHTTP mock;
  fs::path game;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<httplib::Client> client;
  // Guards logs, which the server writes from its own threads.
  std::mutex logMu;
  std::vector<std::string> logs;
};

// Covers a whole import in one go: choice of version, loader, filtering of the listed files, the
// order of the overrides, the icon, and the pending item's life from download to success.
TEST_F(Modpack, FabricPackBecomesInstanceWithOverridesFilesAndIcon) {
  const std::string modA = "mod a bytes", opt = "optional client file", dup = "duplicate mod", serverOnly = "server only";
  // Each entry stands for one rule: a plain file, an optional client file that is still installed,
  // a server-only file that is skipped, one path listed twice, and a path that the overrides
  // already fill.
  json files = json::array({
      indexFile("mods/a.jar", modA, "a.jar"),
      indexFile("config/opt.txt", opt, "opt.txt", {{"client", "optional"}, {"server", "optional"}}),
      indexFile("mods/server.jar", serverOnly, "server.jar", {{"client", "unsupported"}, {"server", "required"}}),
      indexFile("mods/dup.jar", dup, "dup.jar"),
      indexFile("mods/dup.jar", dup, "dup-again.jar"),
      // Already supplied by the overrides: not fetched.
      indexFile("config/b.txt", "from the index", "b.txt"),
  });
  // options.txt comes in both override folders to show which one wins. The bare folder entry and
  // the server-overrides entry must not be counted as written files.
  std::string pack = makeZip({
      {"modrinth.index.json", indexOf({{"minecraft", "1.20.1"}, {"fabric-loader", "0.16.9"}}, files).dump()},
      {"overrides/config/b.txt", "from overrides"},
      {"overrides/options.txt", "lang:en_us"},
      {"overrides/config/", ""},
      {"client-overrides/options.txt", "lang:zh_cn"},
      {"server-overrides/server.properties", "motd=x"},
  });
  ASSERT_FALSE(pack.empty());
  // The files that must not be fetched are served as well, so a request count of 0 later shows
  // that the import chose not to ask, and not that the file was missing.
  for (auto [name, bytes] : {std::pair{"a.jar", modA}, {"opt.txt", opt}, {"server.jar", serverOnly}, {"dup.jar", dup},
                             {"dup-again.jar", dup}, {"b.txt", std::string("from the index")}})
    serveFile(name, bytes);
  mock.on("/icons/cozy.png", Reply{200, kPNG, "image/png"});

  // The pending item must be on disk while the pack is being fetched.
  json v2 = packVersion("V2", "2024-05-01T00:00:00Z", pack);
  // The handler runs on one of the mock's threads, not on the thread of the test.
  std::mutex seenMu;
  bool pendingDuringDownload = false;
  mock.on("/cdn/V2/cozy.mrpack", [&](const MockHTTP::Seen&) {
    std::lock_guard<std::mutex> l(seenMu);
    for (const auto& it : resume::List()) {
      // The whole map is compared, so it also shows that no name is stored when the request gave
      // none, and that the version is the resolved "V2" although the request did not mention a
      // version.
      std::map<std::string, std::string> want = {{"kind", "modpack"}, {"projectID", "cozy"}, {"versionID", "V2"}};
      if (it.id == "modpack-V2" && it.kind == "resource" && it.extra == want && it.note == "整合包" &&
          it.label == "cozy.mrpack" && !it.dst.empty())
        pendingDuringDownload = true;
    }
    return Reply{200, pack, "application/octet-stream"};
  });
  // V1 holds an empty index, so picking it by mistake could not give the expected instance.
  json v1 = packVersion("V1", "2023-01-01T00:00:00Z", makeZip({{"modrinth.index.json", "{}"}}));
  // V1 is listed first but dated 2023, V2 second but dated 2024. The import without a version must
  // take V2, so the date decides and not the place in the list.
  serveProject(json::array({v1, v2}), "https://icons.example.org/cozy.png");
  start();

  json st = import({{"projectID", "cozy"}});
  // The error is checked apart from the finished flag because a failed task is finished too.
  ASSERT_TRUE(st.value("finished", false)) << st.dump();
  ASSERT_EQ(st.value("error", ""), "") << st.dump();
  EXPECT_EQ(st["stage"], "完成");

  // The result is the stored record.
  const json& r = st["result"];
  ASSERT_TRUE(r.is_object()) << st.dump();
  std::string id = r.value("id", "");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(r["name"], "Cozy Pack");
  EXPECT_EQ(r["gameVersion"], "1.20.1");
  EXPECT_EQ(r["loader"], "fabric");
  EXPECT_EQ(r["loaderVersion"], "0.16.9");
  // Reads the instance back from the store, to show that the icon was saved with it and is not
  // just part of the task's result.
  auto stored = inst::Get(id);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->icon, r["icon"].get<std::string>());
  // The 26 bytes of kPNG in base64, 36 characters with one padding sign.
  EXPECT_EQ(r["icon"], "data:image/png;base64,iVBORw0KGgoAAAANSUhEUiB0aW55IGljb24=");
  EXPECT_EQ(r["failedCount"], 0);
  // An empty array and not null, so a reader of the result can walk through it without a special
  // case.
  EXPECT_EQ(r["failedFiles"], json::array());

  fs::path dir = inst::Dir(id);
  EXPECT_EQ(ReadAll(dir / "mods/a.jar"), modA);
  EXPECT_EQ(ReadAll(dir / "config/opt.txt"), opt);
  EXPECT_EQ(ReadAll(dir / "mods/dup.jar"), dup);
  EXPECT_FALSE(fs::exists(dir / "mods/server.jar"));
  // The index lists this path with other content, but the file from the overrides stays and the
  // listed one is not downloaded.
  EXPECT_EQ(ReadAll(dir / "config/b.txt"), "from overrides");
  // Both override folders hold this file; the client's copy is written later and replaces the
  // common one.
  EXPECT_EQ(ReadAll(dir / "options.txt"), "lang:zh_cn");
  EXPECT_FALSE(fs::exists(dir / "server.properties"));
  EXPECT_FALSE(fs::exists(dir / "server-overrides"));

  EXPECT_EQ(mock.count("/cdn/data/server.jar"), 0u);
  EXPECT_EQ(mock.count("/cdn/data/b.txt"), 0u);
  // Of two entries with the same path the first is fetched and the second dropped, hence one
  // request for dup.jar and none for dup-again.jar.
  EXPECT_EQ(mock.count("/cdn/data/dup.jar"), 1u);
  EXPECT_EQ(mock.count("/cdn/data/dup-again.jar"), 0u);
  EXPECT_EQ(mock.count("/cdn/V1/cozy.mrpack"), 0u);

  EXPECT_TRUE(pendingDuringDownload);
  // Success removes the pending item; left in place, it would make the next start import the pack
  // again.
  EXPECT_FALSE(pending("modpack-V2"));
  // The count is of writes, not of distinct files: config/b.txt and options.txt from overrides
  // plus options.txt from client-overrides make 3.
  EXPECT_TRUE(logged("整合包已敷入 3 个覆盖文件")) << ::testing::PrintToString(logLines());
  // No temporary pack is left in the cache.
  for (auto& e : fs::directory_iterator(tmp / "game/VELMORA/cache"))
    EXPECT_FALSE(e.path().filename().string().rfind("dl-", 0) == 0) << e.path();
}

// The request's own choices win over the project's, and what the index leaves out is filled from
// the version's data. An icon that cannot be used leaves the field empty and does not fail the
// import.
TEST_F(Modpack, ChosenVersionVanillaWithoutMinecraftKeyAndNoUsableIcon) {
  // The index lies in a folder and is spelled in capitals, and its dependencies are empty, so the
  // game version has to come from elsewhere.
  std::string pack = makeZip({{"pack/MODRINTH.INDEX.JSON", indexOf(json::object(), json::array()).dump()}});
  json newest = packVersion("NEW", "2024-05-01T00:00:00Z", makeZip({{"x.txt", "x"}}));
  // With no minecraft key the version's own list is used: 23w31a and 1.20-snapshot-1 are passed
  // over as snapshots, and 1.20.1 is taken.
  json older = packVersion("OLD", "2023-05-01T00:00:00Z", pack, "old.mrpack", {"23w31a", "1.20-snapshot-1", "1.20.1"});
  mock.on("/icons/text", Reply{200, "<html>not an image</html>", "text/html"});
  // More than 3 MiB, above the 2 MiB that an icon may have, though it starts like a proper PNG.
  mock.on("/icons/big.png", Reply{200, kPNG + std::string(3 << 20, 'x'), "image/png"});
  serveProject(json::array({newest, older}), "https://icons.example.org/big.png");
  start();

  json st = import({{"projectID", "cozy"}, {"versionID", "OLD"}, {"name", "Mine"},
                    {"iconURL", "https://icons.example.org/text"}});
  ASSERT_EQ(st.value("error", ""), "") << st.dump();
  const json& r = st["result"];
  EXPECT_EQ(r["name"], "Mine");
  EXPECT_EQ(r["gameVersion"], "1.20.1");
  EXPECT_EQ(r["loader"], "vanilla");
  EXPECT_EQ(r["icon"], "");
  EXPECT_EQ(mock.count("/cdn/NEW/cozy.mrpack"), 0u);
  // The icon named in the request is tried first and turns out to be HTML; the project's icon is
  // then tried as well and is too big. One request for each shows that both were looked at.
  EXPECT_EQ(mock.count("/icons/text"), 1u);
  EXPECT_EQ(mock.count("/icons/big.png"), 1u);
}

// Entries with such paths are left out one by one, while the import goes on and still installs the
// proper ones.
TEST_F(Modpack, PathsThatLeaveTheInstanceAreRefused) {
  // An absolute path, but inside the temporary folder, so that a file written there by mistake is
  // found by filesNamed and is removed with the folder.
  std::string abs = (tmp / "escape-abs.txt").string();
  json files = json::array({
      indexFile("../escape-up.txt", "x", "e1"),
      indexFile("mods/../../escape-mid.txt", "x", "e2"),
      indexFile("mods\\..\\..\\escape-back.txt", "x", "e3"),
      indexFile(abs, "x", "e4"),
      indexFile("mods/fine.jar", "fine", "fine.jar"),
  });
  // The same tricks with archive entries: dots after either prefix, an absolute path behind the
  // prefix, and backslashes. For the absolute one the last 4 characters, ".txt", are cut off and
  // "-ovabs.txt" is added, so its name still starts with "escape".
  std::string pack = makeZip({
      {"modrinth.index.json", indexOf({{"minecraft", "1.20.1"}}, files).dump()},
      {"overrides/../escape-ov.txt", "x"},
      {"client-overrides/config/../../../escape-cov.txt", "x"},
      {"overrides/" + abs.substr(0, abs.size() - 4) + "-ovabs.txt", "x"},
      {"overrides\\..\\escape-ovback.txt", "x"},
      {"overrides/config/kept.txt", "kept"},
  });
  ASSERT_FALSE(pack.empty());
  serveFile("fine.jar", "fine");
  // Served although they must not be asked for, so that the zero counts below mean something.
  for (const char* e : {"e1", "e2", "e3", "e4"}) serveFile(e, "x");
  serveProject(json::array({packVersion("V1", "2024-01-01T00:00:00Z", pack)}));
  start();

  json st = import({{"projectID", "cozy"}});
  ASSERT_EQ(st.value("error", ""), "") << st.dump();
  fs::path dir = inst::Dir(st["result"]["id"].get<std::string>());
  EXPECT_EQ(ReadAll(dir / "mods/fine.jar"), "fine");
  EXPECT_EQ(ReadAll(dir / "config/kept.txt"), "kept");
  // Looks through the whole temporary folder, so a file that landed next to or above the instance
  // would be found too.
  EXPECT_EQ(filesNamed("escape"), std::vector<fs::path>{});
  for (const char* e : {"e1", "e2", "e3", "e4"}) EXPECT_EQ(mock.count(std::string("/cdn/data/") + e), 0u) << e;
  // Only config/kept.txt is counted; refused entries do not add to the number.
  EXPECT_TRUE(logged("整合包已敷入 1 个覆盖文件")) << ::testing::PrintToString(logLines());
}

// A listed file that cannot be had does not fail the import: the instance is made without it, and
// the result and the log name what is missing.
TEST_F(Modpack, ListedFileWithWrongBytesIsLoggedAndLeftOut) {
  // The index carries the hashes of "published", while the mock serves "tampered" for the same
  // file.
  json files = json::array({indexFile("mods/good.jar", "good", "good.jar"), indexFile("mods/bad.jar", "published", "bad.jar"),
                            indexFile("mods/gone.jar", "gone", "gone.jar")});
  std::string pack = makeZip({{"modrinth.index.json", indexOf({{"minecraft", "1.20.1"}}, files).dump()}});
  serveFile("good.jar", "good");
  serveFile("bad.jar", "tampered");  // gone.jar answers 404
  serveProject(json::array({packVersion("V1", "2024-01-01T00:00:00Z", pack)}));
  start();

  json st = import({{"projectID", "cozy"}});
  ASSERT_EQ(st.value("error", ""), "") << st.dump();
  EXPECT_EQ(st["stage"], "完成");
  fs::path dir = inst::Dir(st["result"]["id"].get<std::string>());
  EXPECT_EQ(ReadAll(dir / "mods/good.jar"), "good");
  EXPECT_FALSE(fs::exists(dir / "mods/bad.jar"));
  EXPECT_FALSE(fs::exists(dir / "mods/gone.jar"));
  // Lists the folder itself, so a partial or temporary file left by a failed download would show
  // up as well.
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(dir / "mods")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"good.jar"});
  // The result says what is missing, in the order of the index.
  EXPECT_EQ(st["result"]["failedCount"], 2);
  EXPECT_EQ(st["result"]["failedFiles"], json::array({"mods/bad.jar", "mods/gone.jar"}));
  // Just the fixed beginning is compared; the reason that follows differs between a wrong hash and
  // a 404.
  EXPECT_TRUE(logged("整合包文件 mods/bad.jar 下载失败: ")) << ::testing::PrintToString(logLines());
  EXPECT_TRUE(logged("整合包文件 mods/gone.jar 下载失败: ")) << ::testing::PrintToString(logLines());
  EXPECT_FALSE(logged("整合包文件 mods/good.jar"));
  // The import counts as done even with two files missing, so nothing is left to be resumed.
  EXPECT_FALSE(pending("modpack-V1"));
}

// A Fabric pack ends with one Fabric API: its own copy when it brings one
// (listed by name or from the project, or in its overrides), else the one
// the instance creation adds.
TEST_F(Modpack, FabricAPIIsInstalledOnlyWhenThePackLacksIt) {
  const std::string autoJar = "the automatic fabric api", packJar = "the pack's fabric api";
  const std::string autoName = "fabric-api-0.92.2+1.20.1.jar";
  mock.on("/official/v2/project/fabric-api",
          Reply{200, json{{"id", "P7dR8mSH"}, {"slug", "fabric-api"}, {"title", "Fabric API"}, {"project_type", "mod"}}.dump()});
  // Matches game 1.20.1 and the fabric loader, so the instance creation can pick it when it adds
  // Fabric API by itself.
  json apiVersion = {{"id", "FAPI1"},
                     {"project_id", "P7dR8mSH"},
                     {"name", "Fabric API"},
                     {"version_number", "0.92.2"},
                     {"date_published", "2024-01-01T00:00:00Z"},
                     {"version_type", "release"},
                     {"game_versions", {"1.20.1"}},
                     {"loaders", {"fabric"}},
                     {"files", json::array({{{"url", std::string(kCDN) + "/auto/" + autoName},
                                             {"filename", autoName},
                                             {"primary", true},
                                             {"size", autoJar.size()},
                                             {"hashes", {{"sha1", sha1(autoJar)}, {"sha512", sha512(autoJar)}}}}})}};
  mock.on("/official/v2/project/fabric-api/version", Reply{200, json::array({apiVersion}).dump()});
  mock.on("/cdn/auto/" + autoName, Reply{200, autoJar, "application/octet-stream"});
  serveFile("a.jar", "mod a");
  serveFile("fapi-by-name.jar", packJar);
  // The address carries the project's id, P7dR8mSH, which is the only hint in the case where the
  // jar's own name says nothing.
  serveFile("P7dR8mSH/versions/PK/fapi.jar", packJar);

  struct Case {
    const char* name;
    json files;
    Entries overrides;
    std::string wantFile, wantBytes;
    bool automatic;
  } cases[] = {
      {"pack without it", json::array({indexFile("mods/a.jar", "mod a", "a.jar")}), {}, autoName, autoJar, true},
      {"listed by file name", json::array({indexFile("mods/Fabric-API-0.90.0+1.20.1.jar", packJar, "fapi-by-name.jar")}), {},
       "Fabric-API-0.90.0+1.20.1.jar", packJar, false},
      {"listed from its project", json::array({indexFile("mods/fapi.jar", packJar, "P7dR8mSH/versions/PK/fapi.jar")}), {},
       "fapi.jar", packJar, false},
      {"in the overrides", json::array(), {{"overrides/mods/fabric-api-0.90.0+1.20.1.jar", packJar}},
       "fabric-api-0.90.0+1.20.1.jar", packJar, false},
  };
  // One server runs through all the cases, so each builds on the state of the mock and the caches
  // left by the one before.
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case serves another pack under the same project and version, so a cached answer would
    // bring the hashes of the previous pack.
    modrinth::ResetCacheForTests();
    Entries entries = c.overrides;
    entries.push_back({"modrinth.index.json", indexOf({{"minecraft", "1.20.1"}, {"fabric-loader", "0.16.9"}}, c.files).dump()});
    serveProject(json::array({packVersion("V1", "2024-01-01T00:00:00Z", makeZip(entries))}));
    // The mock's counts add up over the cases, so just the increase since this point tells whether
    // this import asked for Fabric API.
    size_t asked = mock.count("/official/v2/project/fabric-api/version");
    json st = import({{"projectID", "cozy"}});
    ASSERT_EQ(st.value("error", ""), "") << st.dump();
    fs::path mods = fs::path(inst::Dir(st["result"]["id"].get<std::string>())) / "mods";
    // Everything in mods except a.jar is collected. Comparing with a list of one name catches both
    // a missing Fabric API and a second one beside the pack's own.
    std::vector<std::string> apis;
    for (auto& e : fs::directory_iterator(mods)) {
      std::string n = e.path().filename().string();
      if (n != "a.jar") apis.push_back(n);
    }
    EXPECT_EQ(apis, std::vector<std::string>{c.wantFile});
    EXPECT_EQ(ReadAll(mods / c.wantFile), c.wantBytes);
    EXPECT_EQ(mock.count("/official/v2/project/fabric-api/version") > asked, c.automatic);
  }
}

// A failed pack download is treated differently from a failed listed file: the whole import ends
// in an error, but its pending item stays so that a later start can try again.
TEST_F(Modpack, PackWithWrongBytesFailsAndKeepsItsPendingItem) {
  std::string pack = makeZip({{"modrinth.index.json", indexOf({{"minecraft", "1.20.1"}}, json::array()).dump()}});
  json v = packVersion("V1", "2024-01-01T00:00:00Z", pack);
  // Replaces the reply set by packVersion with another valid archive, so it is the comparison with
  // the version's hashes and size that fails, not the reading of the zip.
  mock.on("/cdn/V1/cozy.mrpack", Reply{200, makeZip({{"modrinth.index.json", "{}"}}), "application/octet-stream"});
  serveProject(json::array({v}));
  start();

  json st = import({{"projectID", "cozy"}});
  EXPECT_EQ(st.value("error", "").rfind("下载整合包失败（已保留断点）: ", 0), 0u) << st.dump();
  EXPECT_TRUE(pending("modpack-V1"));
  // The pack is checked before any instance is created, so nothing has to be undone.
  EXPECT_TRUE(inst::List().empty());
}

// Sets up by hand what a killed run leaves behind, then checks that the resumed import keeps the
// name that was chosen and fetches just the rest of the pack.
TEST_F(Modpack, AnInterruptedImportGoesOnAtTheNextStartFromItsOwnPartialFile) {
  std::string pack = makeZip({{"modrinth.index.json", indexOf({{"minecraft", "1.20.1"}}, json::array()).dump()},
                              {"overrides/options.txt", "lang:zh_cn"}});
  json v = packVersion("V1", "2024-01-01T00:00:00Z", pack);
  serveProject(json::array({v}));
  // What a run killed during the pack's download leaves: its pending item
  // and the first bytes of the pack beside the temporary name it recorded.
  fs::path cache = tmp / "game/VELMORA/cache";
  std::string dst = (cache / "dl-4242.mrpack").string();
  // Half of the pack is on disk already. For a pack of 400 bytes that would be 200, and the
  // resumed request would ask for "bytes=200-".
  const size_t have = pack.size() / 2;
  WriteAll(dst + ".part", pack.substr(0, have));
  // The fields are those the first test sees an import store, plus the name. The extra map is what
  // lets the launcher tell that this download belongs to a pack import and start it again with the
  // same choices.
  resume::Item item;
  item.id = "modpack-V1";
  item.kind = "resource";
  item.label = "cozy.mrpack";
  item.urls = {std::string(kCDN) + "/V1/cozy.mrpack"};
  // The recorded name has to be reused: the partial file lies beside it, and under a fresh
  // temporary name it would not be found.
  item.dst = dst;
  item.note = "整合包";
  item.extra = {{"kind", "modpack"}, {"projectID", "cozy"}, {"versionID", "V1"}, {"name", "我的整合包"}};
  ASSERT_TRUE(resume::Add(item).ok());

  start();
  server->ResumePending();
  // One deadline for both waits, for the task to appear and for it to finish.
  auto end = std::chrono::steady_clock::now() + 60s;
  while (!server->findTask("t1") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  // The server is new, so the resumed import is its first task and has the id t1.
  auto task = server->findTask("t1");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->Kind, "modpack");
  while (!task->finished() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  json st = task->status();
  ASSERT_EQ(st.value("error", ""), "") << st.dump();
  EXPECT_EQ(st["result"]["name"], "我的整合包");

  // Only the missing bytes were asked for.
  auto asks = mock.seen("/cdn/V1/cozy.mrpack");
  ASSERT_EQ(asks.size(), 1u);
  // A request without a Range header, or one starting at 0, would mean that the partial file was
  // thrown away.
  EXPECT_EQ(asks[0].headers["Range"], "bytes=" + std::to_string(have) + "-");
  // The file comes out of the finished archive, so the stored half and the fetched half fit
  // together.
  EXPECT_EQ(ReadAll(fs::path(inst::Dir(st["result"]["id"].get<std::string>())) / "options.txt"), "lang:zh_cn");
  EXPECT_FALSE(pending("modpack-V1"));
  for (auto& e : fs::directory_iterator(cache))
    EXPECT_FALSE(e.path().filename().string().rfind("dl-", 0) == 0) << e.path();
}

// Each case stops the import at another step, from choosing the version to finding the game
// version, and none of them may leave an instance behind.
TEST_F(Modpack, FailuresBeforeTheInstanceIsMade) {
  std::string good = makeZip({{"modrinth.index.json", indexOf({{"minecraft", "1.20.1"}}, json::array()).dump()}});
  struct Case {
    const char* name;
    // A function and not a ready list, because packVersion also registers the download. Most cases
    // use the same path, /cdn/V1/cozy.mrpack, so building all of them beforehand would leave just
    // the last pack served.
    std::function<json(Modpack&)> versions;  // the project's version list
    json body;
    std::string error;  // exact, or a prefix when it ends in ": "
  };
  std::vector<Case> cases = {
      {"unknown version", [&](Modpack& t) { return json::array({t.packVersion("V1", "2024", good)}); },
       {{"projectID", "cozy"}, {"versionID", "V9"}}, "找不到指定的整合包版本"},
      {"no versions", [](Modpack&) { return json::array(); }, {{"projectID", "cozy"}}, "获取整合包版本失败: "},
      {"no files",
       [&](Modpack& t) {
         // Starts from a complete version and empties its file list, so that the missing file is
         // the only thing wrong with it.
         json v = t.packVersion("V1", "2024", good);
         v["files"] = json::array();
         return json::array({v});
       },
       {{"projectID", "cozy"}}, "这个整合包没有可下载文件"},
      {"not an mrpack", [&](Modpack& t) { return json::array({t.packVersion("V1", "2024", good, "cozy.zip")}); },
       {{"projectID", "cozy"}}, "不是标准的 .mrpack 整合包（cozy.zip）"},
      {"no index",
       [](Modpack& t) { return json::array({t.packVersion("V1", "2024", makeZip({{"overrides/a.txt", "a"}}))}); },
       {{"projectID", "cozy"}}, "整合包里没有找到 index.mrpack / modrinth.index.json"},
      {"not a zip", [](Modpack& t) { return json::array({t.packVersion("V1", "2024", "plain text")}); },
       {{"projectID", "cozy"}}, "打开整合包失败: "},
      {"no game version",
       [](Modpack& t) {
         // The index names a loader but no game version, and the version itself lists two
         // snapshots, so the fallback finds nothing either.
         std::string p = makeZip({{"modrinth.index.json", indexOf({{"fabric-loader", "0.16.9"}}, json::array()).dump()}});
         return json::array({t.packVersion("V1", "2024", p, "cozy.mrpack", {"24w10a", "1.21-snapshot-2"})});
       },
       {{"projectID", "cozy"}}, "整合包里没有写明 Minecraft 版本"},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the project's address, so without this the version list of an earlier case
    // could be used again.
    modrinth::ResetCacheForTests();
    serveProject(c.versions(*this));
    json st = import(c.body);
    std::string err = st.value("error", "");
    // The last two bytes decide how to compare. A message ending in ": " is followed by a cause
    // that is not fixed here, so only its beginning is checked; the others must match in full.
    if (c.error.size() > 2 && c.error.substr(c.error.size() - 2) == ": ")
      EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    else
      EXPECT_EQ(err, c.error);
  }
  EXPECT_TRUE(inst::List().empty());
}

TEST_F(Modpack, RequestWithoutProjectIsRefusedWithoutTask) {
  start();
  // A missing key and an empty text are the same mistake and get the same message.
  for (const char* body : {R"({"versionID":"V1"})", R"({"projectID":""})"}) {
    auto a = postRaw(body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.body["error"], "缺少整合包 ID") << body;
  }
  // A number where a text is expected is refused as well, with another message than the one for a
  // missing id.
  auto bad = postRaw(R"({"projectID":7})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.value("error", ""), "缺少整合包 ID");
  // Task ids start at t1, so its absence shows that none of the three requests started a task.
  EXPECT_EQ(server->findTask("t1"), nullptr);
}

// ---------------------------------------------------------------------------
// The pieces on their own

TEST(ModpackPieces, SafeJoinKeepsPathsInsideTheFolder) {
  // Nothing here creates this folder; the expected results follow from the text of the two paths.
  const std::string dir = "/srv/game/versions/pack";
  // Backslashes count as separators, so "config\sub\b.txt" gives config/sub/b.txt. Every ".." part
  // is refused, even in "mods/../a.txt", which would end up inside the folder; the same goes for
  // ".", empty parts, drive letters and an empty path.
  struct Case {
    const char* rel;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"mods/a.jar", "/srv/game/versions/pack/mods/a.jar"},
      {"config\\sub\\b.txt", "/srv/game/versions/pack/config/sub/b.txt"},
      {"options.txt", "/srv/game/versions/pack/options.txt"},
      {"../a.txt", nullptr},
      {"mods/../../a.txt", nullptr},
      {"mods/../a.txt", nullptr},
      {"mods\\..\\..\\a.txt", nullptr},
      {"/etc/passwd", nullptr},
      {"\\etc\\passwd", nullptr},
      {"C:/x.txt", nullptr},
      {"./a.txt", nullptr},
      {"mods//a.jar", nullptr},
      {"", nullptr},
      {"..", nullptr},
  };
  for (const auto& c : cases) {
    auto got = api::safeJoin(dir, c.rel);
    if (c.want) {
      // Asserted before the value is read, since an empty optional has none.
      ASSERT_TRUE(got.has_value()) << c.rel;
      EXPECT_EQ(*got, c.want) << c.rel;
    } else {
      EXPECT_FALSE(got.has_value()) << c.rel << " -> " << got.value_or("");
    }
  }
}

// When a pack names several loaders the choice follows a fixed order: neoforge goes before forge,
// and quilt before forge. A loader with an empty version counts as not named, so an empty
// fabric-loader beside forge 47.2.0 gives forge.
TEST(ModpackPieces, LoaderAndGameVersionChoice) {
  struct Case {
    std::map<std::string, std::string> deps;
    const char *loader, *version;
  } cases[] = {
      {{{"minecraft", "1.20.1"}, {"fabric-loader", "0.16.9"}}, "fabric", "0.16.9"},
      {{{"forge", "47.2.0"}, {"neoforge", "20.1.12"}}, "neoforge", "20.1.12"},
      {{{"quilt-loader", "0.27.1"}, {"forge", "47.2.0"}}, "quilt", "0.27.1"},
      {{{"fabric-loader", ""}, {"forge", "47.2.0"}}, "forge", "47.2.0"},
      {{{"minecraft", "1.20.1"}}, "vanilla", ""},
      {{}, "vanilla", ""},
  };
  for (const auto& c : cases) {
    // Starts with a leftover value to show that mrpackLoader clears the version when the answer is
    // vanilla.
    std::string loader, version = "stale";
    api::mrpackLoader(c.deps, loader, version);
    EXPECT_EQ(loader, c.loader);
    EXPECT_EQ(version, c.version);
  }
  // The first release in the list is taken as given, so 1.20.1 wins because it stands before 1.20.
  // Snapshots are recognised in any mix of upper and lower case.
  EXPECT_EQ(api::firstGameVersion({"23w31a", "1.20-Snapshot-1", "1.20.1", "1.20"}), "1.20.1");
  EXPECT_EQ(api::firstGameVersion({"24w10a", "1.21-SNAPSHOT"}), "");
  EXPECT_EQ(api::firstGameVersion({}), "");
}

TEST(ModpackPieces, ReadIndex) {
  testsupport::TempDir dir;
  // Writes an archive into the temporary folder and returns its path; the same name used again
  // replaces the earlier file.
  auto write = [&](const std::string& name, const std::string& bytes) {
    WriteAll(dir / name, bytes);
    return (dir / name).string();
  };
  // The second file has no hashes, no size, no env and an empty download list, which the reader
  // must accept.
  json files = json::array({{{"path", "mods/a.jar"},
                             {"hashes", {{"sha1", "ab"}, {"sha512", "cd"}}},
                             {"downloads", {"https://cdn.modrinth.com/a.jar"}},
                             {"fileSize", 12},
                             {"env", {{"client", "required"}, {"server", "unsupported"}}}},
                            {{"path", "mods/b.jar"}, {"downloads", json::array()}}});
  // Found in a folder, under a name in other letters, before a later one.
  auto ok = api::readMrpackIndex(write("ok.mrpack", makeZip({{"overrides/a.txt", "a"},
                                                               {"Inner\\Index.MRPACK", indexOf({{"minecraft", "1.19.2"}}, files).dump()},
                                                               {"modrinth.index.json", "{}"}})));
  // The entry found is named index.mrpack in mixed case and lies behind a backslash. The later
  // modrinth.index.json is an empty object, so the dependency checked below shows that the first
  // match was read.
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->dependencies.at("minecraft"), "1.19.2");
  ASSERT_EQ(ok->files.size(), 2u);
  EXPECT_EQ(ok->files[0].path, "mods/a.jar");
  EXPECT_EQ(ok->files[0].hashes.at("sha512"), "cd");
  EXPECT_EQ(ok->files[0].size, 12);
  EXPECT_TRUE(ok->files[0].hasEnv);
  EXPECT_EQ(ok->files[0].envClient, "required");
  // A file without env must be told apart from one whose env has values, since the client value
  // decides whether it is installed.
  EXPECT_FALSE(ok->files[1].hasEnv);

  struct Case {
    const char* name;
    std::string bytes;
    const char* prefix;
  } cases[] = {
      {"files of the wrong type", makeZip({{"modrinth.index.json", R"({"files":"mods/a.jar"})"}}),
       "解析 index.mrpack 失败: "},
      {"a dependency that is no text", makeZip({{"modrinth.index.json", R"({"dependencies":{"minecraft":1}})"}}),
       "解析 index.mrpack 失败: "},
      {"no JSON", makeZip({{"modrinth.index.json", "{"}}), "解析 index.mrpack 失败: "},
      {"no index", makeZip({{"index.json", "{}"}}), "整合包里没有找到 index.mrpack / modrinth.index.json"},
      {"no zip", "just text", "打开整合包失败: "},
  };
  // All cases use one file name, so each archive replaces the previous one.
  for (const auto& c : cases) {
    auto got = api::readMrpackIndex(write("case.mrpack", c.bytes));
    ASSERT_FALSE(got.ok()) << c.name;
    // Just the beginning is compared, as the cause from the JSON or zip library follows it.
    // "index.json" is not taken for an index, and a dependency that is a number fails the whole
    // read instead of being dropped.
    EXPECT_EQ(got.error().text().rfind(c.prefix, 0), 0u) << c.name << ": " << got.error().text();
  }
}

// The order of the prefixes passed in decides which file wins, not the order of the entries in the
// archive.
TEST(ModpackPieces, OverridesLaterPrefixWinsAndOthersStayOut) {
  testsupport::TempDir dir;
  // The client's a.txt is stored before the common one on purpose: writing in archive order would
  // leave "common" in place.
  WriteAll(dir / "p.mrpack", makeZip({{"client-overrides/a.txt", "client"},
                                       {"overrides/a.txt", "common"},
                                       {"overrides/sub/b.txt", "b"},
                                       {"server-overrides/c.txt", "c"},
                                       {"Overrides/d.txt", "d"}}));
  auto got = api::applyOverrides((dir / "p.mrpack").string(), (dir / "inst").string(), {"overrides/", "client-overrides/"});
  ASSERT_TRUE(got.ok()) << got.error().text();
  // a.txt is written twice and sub/b.txt once, so 3 writes leave 2 files.
  EXPECT_EQ(got->written, 3);
  EXPECT_EQ(ReadAll(dir / "inst/a.txt"), "client");
  EXPECT_EQ(ReadAll(dir / "inst/sub/b.txt"), "b");
  EXPECT_FALSE(fs::exists(dir / "inst/c.txt"));
  // The prefix is compared with its exact letters, unlike the name of the index, so "Overrides/"
  // does not count.
  EXPECT_FALSE(fs::exists(dir / "inst/d.txt"));
  EXPECT_FALSE(api::applyOverrides((dir / "missing.mrpack").string(), (dir / "inst").string(), {"overrides/"}).ok());
}

// A pack brings Fabric API when a jar in mods is named like it or comes from its project, and the
// client gets that file. Quilted Fabric API counts as well.
TEST(ModpackPieces, WhetherAPackBringsFabricAPI) {
  // Without a client argument the file is built with no env; "unsupported" marks it as not meant
  // for the client.
  auto file = [](const std::string& path, const std::string& url, const char* client = nullptr) {
    api::mrpackFile f;
    f.path = path;
    f.downloads = {url};
    if (client) {
      f.hasEnv = true;
      f.envClient = client;
    }
    return f;
  };
  const std::string cdn = "https://cdn.modrinth.com/data/";
  // The overrides are full entry names from the archive, prefix included, because the prefix tells
  // whether a client gets the file.
  struct Case {
    const char* name;
    std::vector<api::mrpackFile> files;
    std::vector<std::string> overrides;
    bool want;
  } cases[] = {
      {"nothing", {}, {}, false},
      {"other mods", {file("mods/sodium-0.5.3.jar", cdn + "AANobbMI/versions/x/sodium.jar")}, {"overrides/mods/iris.jar"}, false},
      {"Fabric API by name", {file("mods/fabric-api-0.92.2+1.20.1.jar", "https://example.org/f.jar")}, {}, true},
      {"by name in other letters", {file("mods\\FABRIC-API-0.92.2.JAR", "https://example.org/f.jar")}, {}, true},
      {"Quilted Fabric API by name", {file("mods/qfapi-7.4.0_qsl-6.1.2_fapi-0.92.2_mc-1.20.1.jar", "https://example.org/q.jar")}, {}, true},
      {"from the Fabric API project", {file("mods/renamed.jar", cdn + "P7dR8mSH/versions/abc/renamed.jar")}, {}, true},
      {"from the Quilted Fabric API project", {file("mods/renamed.jar", cdn + "qvIfYCYJ/versions/abc/renamed.jar")}, {}, true},
      {"a jar named so outside mods", {file("config/fabric-api-notes.jar", "https://example.org/n.jar")}, {}, false},
      {"only for servers", {file("mods/fabric-api-0.92.2.jar", cdn + "P7dR8mSH/versions/abc/f.jar", "unsupported")}, {}, false},
      {"in the overrides", {}, {"overrides/mods/fabric-api-0.92.2+1.20.1.jar"}, true},
      {"in the client overrides", {}, {"client-overrides/mods/fabric-api-0.92.2.jar"}, true},
      {"in the server overrides", {}, {"server-overrides/mods/fabric-api-0.92.2.jar"}, false},
  };
  for (const auto& c : cases) {
    api::mrpackIndex idx;
    idx.files = c.files;
    EXPECT_EQ(api::packHasFabricAPI(idx, c.overrides), c.want) << c.name;
  }
}

// Checks that the type in the data address follows from the first bytes of the reply, and that
// everything unusable gives an empty text instead of an error.
TEST(ModpackPieces, PackIcon) {
  testsupport::NoProxy();
  MockHTTP mock;
  mock.on("/a.png", Reply{200, kPNG, "text/plain"});  // the bytes decide, not the header
  mock.on("/a.gif", Reply{200, "GIF89a....", "image/gif"});
  mock.on("/a.jpg", Reply{200, "\xff\xd8\xff\xe0 jfif", "image/jpeg"});
  // Labelled as a PNG but holding HTML, so trusting the header would store a web page as the icon.
  mock.on("/page", Reply{200, "<!DOCTYPE html><p>hi</p>", "image/png"});
  // One byte over the limit: 26 bytes of kPNG and filler up to 2097153. The edge case below is
  // exactly 2097152 bytes, or 2 MiB, and is still accepted.
  mock.on("/big.png", Reply{200, kPNG + std::string((2 << 20) - kPNG.size() + 1, 'x'), "image/png"});
  mock.on("/edge.png", Reply{200, kPNG + std::string((2 << 20) - kPNG.size(), 'x'), "image/png"});
  mock.on("/empty", Reply{200, "", "image/png"});
  netx::Tuning t;
  t.getStep = 1ms;
  // The tuning is global to the process, which is why the last line of this test puts the defaults
  // back.
  netx::SetTuning(t);
  std::string b = mock.base();
  EXPECT_EQ(api::packIconBase64(b + "/a.png"), "data:image/png;base64,iVBORw0KGgoAAAANSUhEUiB0aW55IGljb24=");
  EXPECT_EQ(api::packIconBase64(b + "/a.gif"), "data:image/gif;base64,R0lGODlhLi4uLg==");
  EXPECT_EQ(api::packIconBase64(b + "/a.jpg").rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_EQ(api::packIconBase64(b + "/edge.png").rfind("data:image/png;base64,", 0), 0u);
  // In turn: not an image, too big, no bytes, a path the mock does not know, and no address at
  // all.
  for (const std::string& url : {b + "/page", b + "/big.png", b + "/empty", b + "/missing", std::string("")})
    EXPECT_EQ(api::packIconBase64(url), "") << url;
  // Addresses that are neither http nor https are turned down before any request, so the mock's
  // total must stay as it is here.
  size_t before = mock.total();
  EXPECT_EQ(api::packIconBase64("ftp://127.0.0.1/a.png"), "");
  EXPECT_EQ(api::packIconBase64("file:///etc/passwd"), "");
  EXPECT_EQ(mock.total(), before);
  netx::SetTuning(netx::Tuning{});
}

}  // namespace
