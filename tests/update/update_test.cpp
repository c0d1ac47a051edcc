// The launcher's own update against stand-ins on 127.0.0.1 for the manifest
// site, the mirror and the file-share service: version rules, the manifest's
// checks, the share fallback and installer lookup, and the download task
// with its checks, its one-at-a-time rule and what open and install answer
// on this system.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "api/fixture.h"
#include "api/update.h"
#include "dl/dl.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "support/mockhttp.h"
#include "support/redirect.h"

namespace {

using nlohmann::json;
using testsupport::MockHTTP;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The installer's content, 22 bytes long. The size cases below depend on that length, for example
// 22 + 1 in the text that expects 23.
const std::string kBytes = "installer-bytes-v1.2.3";
// Published as the SHA-256 of kBytes. The two must change together, or the downloads that should
// pass their checks start failing.
const std::string kSHA = "1a9507d11d49c043db449a045a1f3947942e9c08953225bba9692041703c8659";

// Takes what follows "/s/" in the built-in share link, so a link ending in /s/abc gives "abc". The
// mock paths are built from it and keep matching if the link changes.
std::string shareToken() {
  std::string link = api::updateShareLink();
  return link.substr(link.find("/s/") + 3);
}

MockHTTP::Reply js(const json& j) { return MockHTTP::Reply{200, j.dump(), "application/json"}; }
// The delay holds the reply back, which lets a test look at a download while it is still running.
MockHTTP::Reply file(const std::string& b, std::chrono::milliseconds delay = 0ms) {
  return MockHTTP::Reply{200, b, "application/octet-stream", delay};
}

// Runs the API server against one mock site that plays three services, told apart by their path
// prefixes. The helpers below set the site's answers, call the routes and wait for download tasks.
class UpdateTest : public apitest::ServerTest {
 protected:
  void SetUp() override {
    // The base goes first because the redirect below works in its temporary folder. A
    // VELMORA_UPDATE_URL left in the environment would replace the built-in manifest address, so
    // it is cleared before the server starts.
    apitest::ServerTest::SetUp();
    ::unsetenv("VELMORA_UPDATE_URL");
    // The keys are the addresses built into the program and the values are folders on the mock
    // site. A request for the manifest thus arrives at /m/latest.json.
    json map = {{std::string(netx::ep::UpdateManifest), site.base() + "/m"},
                {std::string(netx::ep::UpdateMirror), site.base() + "/mirror"},
                {std::string(netx::ep::FileShare), site.base() + "/share"}};
    redirect.emplace(tmp.path(), map, testsupport::Redirect::QuickDownloads());
    // Older than the v1.2.3 that manifest() publishes by default, so an update is on offer unless
    // a test overrides the version.
    api::SetVersion("1.0.64");
    // The exit hook only sets a flag, so a request to quit can be observed without ending the test
    // process.
    start(cfg::Default(), [this](api::Server& s) { s.OnExit = [this] { exited = true; }; });
  }
  // Undoes SetUp in reverse: the server's fixture is taken down while the redirect still stands.
  // The variable is cleared because one test sets it, and it would otherwise carry over into later
  // tests of the same process.
  void TearDown() override {
    apitest::ServerTest::TearDown();
    redirect.reset();
    ::unsetenv("VELMORA_UPDATE_URL");
  }

  // The manifest at the built-in address, naming the installer on the site.
  void manifest(json extra = json::object()) {
    json m = {{"version", "v1.2.3"}, {"url", site.base() + "/files/setup.exe"}, {"sha256", kSHA},
              {"size", kBytes.size()}, {"notes", "line one\nline two"}, {"published", "2026-11-20"}};
    // Fields in extra replace the defaults, and a null removes the field: {"sha256", nullptr}
    // publishes a manifest without a digest.
    for (auto& [k, v] : extra.items()) {
      if (v.is_null())
        m.erase(k);
      else
        m[k] = v;
    }
    // Setting the path again replaces its answer, so a test can call this repeatedly to change
    // what the next request sees.
    site.on("/m/latest.json", js(m));
  }
  // A share listing with these children and a prepare answer per file id.
  void share(const json& children) {
    site.on("/share/api/s/" + shareToken(), js({{"children", children}}));
    // Answers with a blob address made from the requested file id, so the address a test gets back
    // shows which child was picked. The size of 0 leaves the size to the listing.
    site.on("/share/api/egress/prepare", [this](const MockHTTP::Seen& s) {
      // Parsing without exceptions gives a discarded value for a bad body. That value is no
      // object, so the id stays empty.
      auto b = json::parse(s.body, nullptr, false);
      // dump() keeps the JSON quotes around the id, and the parse on the next line takes them off
      // again.
      std::string id = b.is_object() && b.contains("file_id") ? b["file_id"].dump() : "";
      return js({{"url", site.base() + "/share/blob/" + json::parse(id).get<std::string>()}, {"size", 0}});
    });
  }

  json post(const std::string& path, const std::string& body = "{}") {
    // The parameter hides the fixture's body() method, hence the this->.
    return this->body(client->Post(path, body, "application/json"));
  }
  json get(const std::string& path) { return this->body(client->Get(path)); }

  // Polls up to 500 times with 10 ms between, so it gives up after about five seconds plus the
  // time of the requests. A timeout marks the test as failed but still returns the last state, and
  // the caller carries on.
  json waitTask(const std::string& id) {
    json t;
    for (int i = 0; i < 500; i++) {
      t = get("/api/tasks/" + id);
      if (t.value("finished", false)) return t;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "task did not finish: " << t.dump();
    return t;
  }
  // Starts a download from source and waits for its task.
  json download(const std::string& source) {
    auto r = post("/api/update/download", json{{"source", source}}.dump());
    EXPECT_EQ(r["ok"], true) << r.dump();
    // A refused download has no task. Its reply is returned as it is, and the expectation above
    // has already recorded the failure.
    if (!r.contains("task")) return r;
    return waitTask(r["task"]);
  }

  std::string installer() const { return api::updateInstallerPath(); }

  // Declared before redirect and so destroyed after it: the addresses stop pointing here before
  // the site goes away.
  MockHTTP site;
  // Optional so that it can be built once the site's address is known, and replaced in the middle
  // of a test.
  std::optional<testsupport::Redirect> redirect;
  // Atomic because the exit hook may run on a thread other than the test's.
  std::atomic<bool> exited{false};
};

TEST(UpdateVersions, ComparisonRules) {
  // Parts compare as numbers from the left: 1.1 beats 1.0.64 because 1 > 0 in the second place.
  // Spaces around a part and a leading v are ignored, and a number too large for its type does not
  // count as a high version.
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"1.1", "1.0.64", true},       {"2", "1.9.9", true},           {"1.0.64", "1.0.64", false},
      {"v1.0.65", "1.0.64", true},   {"1.0.65-beta", "1.0.64", false},  // the third part is no number: 0
      {"1.0.64", "1.1", false},      {" 1 . 0 . 65 ", "1.0.64", true},   {"1.0.64.9", "1.0.64", false},
      {"+1.-2.3", "1.0.0", false},   {"1.0.99999999999999999999", "1.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(api::versionNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  EXPECT_EQ(api::versionParts("v1.2.3"), (std::array<std::int64_t, 3>{1, 2, 3}));
  EXPECT_EQ(api::versionParts("1.2.3.4"), (std::array<std::int64_t, 3>{1, 2, 0}));
  // Signs are accepted and a missing part is 0. A negative part sorts below 0, so +1.-2.3 is older
  // than 1.0.0.
  EXPECT_EQ(api::versionParts("+4.-2"), (std::array<std::int64_t, 3>{4, -2, 0}));
  // A part that is no number becomes 0 by itself; the parts after it are still read.
  EXPECT_EQ(api::versionParts("x.7"), (std::array<std::int64_t, 3>{0, 7, 0}));
}

TEST(UpdateShare, WhichAddressesAreShareLinks) {
  std::string base(netx::ep::FileShare);
  // The host is cut out of the built-in address, so the table follows that address if it changes.
  std::string host = base.substr(base.find("://") + 3);
  // A share link needs the service's host or a sub-domain of it, and a token after /s/. A port and
  // outer spaces are allowed. The row of x's has a host of the same length but another name, so
  // comparing lengths alone would not pass.
  struct Case {
    std::string url;
    bool share;
  } cases[] = {
      {base + "/s/abc", true},
      {"  " + base + "/s/abc/  ", true},
      {"https://cdn." + host + ":8443/s/abc", true},
      {"https://" + std::string(host.size(), 'x') + "/s/abc", false},
      {"https://evil" + host + "/s/abc", false},  // not a sub-domain
      {base + "/s/", false},
      {base + "/s", false},
      {base + "/d/abc", false},
      {"https://" + host + "@other.example/s/abc", false},  // user info, foreign host
      {"no url at all", false},
  };
  for (const auto& c : cases) EXPECT_EQ(api::isTutuShare(c.url), c.share) << c.url;
}

TEST_F(UpdateTest, CheckAnswersTheComparisonAndRefusesBadManifests) {
  // The address and digest are published with spaces around them, and the digest in capitals. The
  // checks below expect both cleaned up.
  manifest({{"url", "  " + site.base() + "/files/setup.exe  "}, {"sha256", "  " + std::string(64, 'A') + " "}});
  auto j = get("/api/update/check");
  // A successful check has no "ok" field, while the refusals further down carry "ok": false.
  EXPECT_FALSE(j.contains("ok"));
  EXPECT_EQ(j["hasUpdate"], true);
  EXPECT_EQ(j["current"], "1.0.64");
  // The manifest says v1.2.3; the answer drops the v.
  EXPECT_EQ(j["latest"], "1.2.3");
  EXPECT_EQ(j["notes"], "line one\nline two");
  EXPECT_EQ(j["published"], "2026-11-20");
  EXPECT_EQ(j["size"], kBytes.size());
  EXPECT_EQ(j["url"], site.base() + "/files/setup.exe");
  EXPECT_EQ(j["canInstall"], false);  // the installer is a Windows program
  // The digest is read from fetchLatest directly. It must come back trimmed and in lower case, the
  // form compared here.
  auto rel = api::fetchLatest();
  ASSERT_TRUE(rel.ok());
  EXPECT_EQ(rel->sha256, std::string(64, 'a'));

  // The same version as the running one is no update.
  manifest({{"version", "1.0.64"}});
  EXPECT_EQ(get("/api/update/check")["hasUpdate"], false);

  struct Case {
    MockHTTP::Reply reply;
    std::string error;  // the reply's error starts with this
  } cases[] = {
      {js({{"version", "1.3"}, {"url", "HTTPS://example.org/a.exe"}}), "更新地址不是 http/https"},
      {js({{"version", "1.3"}, {"url", "ftp://example.org/a.exe"}}), "更新地址不是 http/https"},
      {js({{"version", "1.3"}}), "官网 latest.json 缺少 version 或 url"},
      {js({{"version", "v "}, {"url", "https://example.org/a.exe"}}), "官网 latest.json 缺少 version 或 url"},
      {js({{"version", "1.3"}, {"url", "https://example.org/a.exe"}, {"size", "12"}}), "官网版本信息格式不正确: "},
      {MockHTTP::Reply{200, "<html>maintenance</html>", "text/html"}, "官网版本信息格式不正确: "},
      {MockHTTP::Reply{200, "[1,2]", "application/json"}, "官网版本信息格式不正确: "},
      {MockHTTP::Reply{503, "down", "text/plain"}, "读取官网版本信息失败: "},
  };
  for (const auto& c : cases) {
    site.on("/m/latest.json", c.reply);
    // Goes past the get() helper because the HTTP status is checked too.
    auto r = client->Get("/api/update/check");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.error;
    auto e = json::parse(r->body);
    EXPECT_EQ(e["ok"], false);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the expected one.
    EXPECT_EQ(e["error"].get<std::string>().rfind(c.error, 0), 0u) << e.dump();
  }
  // The decoder's own words follow the format message.
  site.on("/m/latest.json", MockHTTP::Reply{200, "<html>", "text/html"});
  EXPECT_GT(get("/api/update/check")["error"].get<std::string>().size(), std::string("官网版本信息格式不正确: ").size());
}

TEST_F(UpdateTest, TheCheckOffersOnlyTheSourcesThisBuildSets) {
  manifest();
  // SetUp gives both backups an address, so all three sources are offered.
  EXPECT_EQ(get("/api/update/check")["sources"], json({"official", "backup1", "backup2"}));
  struct Case {
    bool mirror, share;
    json sources;
  } cases[] = {
      // As shipped: neither backup has an address.
      {false, false, json({"official"})},
      {true, false, json({"official", "backup1"})},
      {false, true, json({"official", "backup2"})},
  };
  // The server from SetUp keeps running while the addresses change beneath it, so the list must
  // follow what is set at the time of the request. A service left out of the map has no address
  // and its source disappears from the answer.
  for (const auto& c : cases) {
    redirect.reset();
    json map = {{std::string(netx::ep::UpdateManifest), site.base() + "/m"}};
    if (c.mirror) map[std::string(netx::ep::UpdateMirror)] = site.base() + "/mirror";
    if (c.share) map[std::string(netx::ep::FileShare)] = site.base() + "/share";
    redirect.emplace(tmp.path(), map, testsupport::Redirect::QuickDownloads());
    EXPECT_EQ(get("/api/update/check")["sources"], c.sources) << map.dump();
  }
}

TEST_F(UpdateTest, AShareLinkManifestFallsBackToTheSharedLatestJSON) {
  // The environment variable puts this link in place of the built-in manifest address. The spaces
  // around it must not matter.
  std::string link = api::updateShareLink();
  ::setenv("VELMORA_UPDATE_URL", ("  " + link + "  ").c_str(), 1);
  std::string direct = "/share/s/" + shareToken();
  // The name is matched without regard to case, but a folder does not count. LATEST.JSON is
  // therefore passed over and L1 is the file to fetch.
  share({{{"name", "notes.txt"}, {"id", "n1"}, {"kind", "file"}},
         {{"name", "LATEST.JSON"}, {"id", "dir"}, {"kind", "folder"}},
         {{"name", "Latest.json"}, {"id", "L1"}, {"kind", "file"}, {"size", 80}}});
  site.on("/share/blob/L1", js({{"version", "2.0.0"}, {"url", "https://example.org/s.exe"}}));

  // The direct answer is a web page: the shared file is the manifest.
  site.on(direct, MockHTTP::Reply{200, "<html>share page</html>", "text/html"});
  auto j = get("/api/update/check");
  EXPECT_EQ(j["latest"], "2.0.0") << j.dump();
  auto prep = site.seen("/share/api/egress/prepare");
  // Must stop the test on a mismatch, since the lines below read the first element.
  ASSERT_EQ(prep.size(), 1u);
  // Compared as parsed JSON, so the order of the keys in the request is free.
  EXPECT_EQ(json::parse(prep[0].body), (json{{"zip", false}, {"share", shareToken()}, {"file_id", "L1"}}));
  EXPECT_EQ(prep[0].headers["Content-Type"], "application/json");
  // The share service must not see the program's usual user agent.
  EXPECT_NE(prep[0].headers["User-Agent"], std::string(netx::kUserAgent));

  // A failed direct request falls back as well.
  site.off(direct);
  // With its answer taken away the direct request fails, and the listing set up earlier still
  // leads to L1.
  EXPECT_EQ(get("/api/update/check")["latest"], "2.0.0");

  // Without latest.json in the folder: a JSON answer is used, a web page is
  // a format error, a failed request a read error.
  share(json::array({{{"name", "a.exe"}, {"id", "A"}, {"kind", "file"}}}));
  // The listing now has no latest.json, so the outcome rests on what the direct address answers.
  site.on(direct, js({{"version", "1.5"}, {"url", "https://example.org/d.exe"}}));
  EXPECT_EQ(get("/api/update/check")["latest"], "1.5");
  site.on(direct, MockHTTP::Reply{200, "<html>", "text/html"});
  EXPECT_EQ(get("/api/update/check")["error"].get<std::string>().rfind("官网版本信息格式不正确: ", 0), 0u);
  site.off(direct);
  EXPECT_EQ(get("/api/update/check")["error"].get<std::string>().rfind("读取官网版本信息失败: ", 0), 0u);
}

// Walks through the lookup one step at a time: token, listing, prepare, download, JSON check. Each
// stage is first made to fail and then repaired so that the next one is reached.
TEST_F(UpdateTest, SharedLatestJSONErrors) {
  std::string link = api::updateShareLink();
  std::string listing = "/share/api/s/" + shareToken();
  // Gives the file's text on success and the error's text otherwise, so one comparison serves both
  // outcomes.
  auto err = [&](const std::string& l) {
    auto r = api::tutuLatest(l);
    return r.ok() ? *r : r.error().text();
  };
  EXPECT_EQ(err(std::string(netx::ep::FileShare) + "/s//"), "TutuDrive 分享地址缺少 token");
  // No listing is set on the site yet, so this request fails.
  EXPECT_EQ(err(link).rfind("读取 TutuDrive 分享信息失败: ", 0), 0u);
  site.on(listing, MockHTTP::Reply{200, "not json", "text/plain"});
  EXPECT_EQ(err(link).rfind("TutuDrive 分享信息格式不正确: ", 0), 0u);
  // The whole name has to match; latest.json.bak is not taken for latest.json.
  share(json::array({{{"name", "latest.json.bak"}, {"id", "x"}, {"kind", "file"}}}));
  EXPECT_EQ(err(link), "TutuDrive 分享目录里没有 latest.json");

  share(json::array({{{"name", "latest.json"}, {"id", "L"}, {"kind", "file"}}}));
  // Has to come after share(), which installs its own prepare answer. The body holds a url, yet
  // the 403 decides: this lookup does look at the status.
  site.on("/share/api/egress/prepare", MockHTTP::Reply{403, R"({"url":"x"})", "application/json"});
  EXPECT_EQ(err(link), "TutuDrive prepare HTTP 403");
  site.on("/share/api/egress/prepare", js({{"url", ""}}));
  EXPECT_EQ(err(link), "TutuDrive 没有返回下载地址");
  site.on("/share/api/egress/prepare", MockHTTP::Reply{200, "{", "application/json"});
  EXPECT_EQ(err(link).rfind("TutuDrive prepare 返回格式不正确: ", 0), 0u);
  // The address is well formed but the site has nothing there yet, so the failure moves on to the
  // download.
  site.on("/share/api/egress/prepare", js({{"url", site.base() + "/share/blob/L"}}));
  EXPECT_EQ(err(link).rfind("下载 TutuDrive latest.json 失败: ", 0), 0u);
  site.on("/share/blob/L", MockHTTP::Reply{200, "<html>", "text/html"});
  EXPECT_EQ(err(link), "TutuDrive latest.json 不是有效 JSON");
  site.on("/share/blob/L", js({{"version", "3"}}));
  // On success the result is the shared file's text. Whether it holds the fields of a manifest is
  // not judged here: this one has no url.
  EXPECT_EQ(err(link), R"({"version":"3"})");
}

TEST_F(UpdateTest, TheSharedInstallerIsTheNamedFileElseTheFirstExe) {
  std::string link = api::updateShareLink();
  // In the first case the named file wins over an earlier .exe, whatever its case. The second has
  // no such name, so the first .exe is taken. In the third a folder with the right name does not
  // count, and neither does a text file.
  struct Case {
    json children;
    std::string id;  // "" : none found
    std::int64_t size;
  } cases[] = {
      {json::array({{{"name", "a.exe"}, {"id", "A"}, {"kind", "file"}, {"size", 1}},
                    {{"name", "velmoralauncher-setup.EXE"}, {"id", "V"}, {"kind", "file"}, {"size", 7}}}),
       "V", 7},
      {json::array({{{"name", "a.EXE"}, {"id", "A"}, {"kind", "file"}, {"size", 3}},
                    {{"name", "b.exe"}, {"id", "B"}, {"kind", "file"}, {"size", 4}}}),
       "A", 3},
      {json::array({{{"name", "VelMoraLauncher-Setup.exe"}, {"id", "D"}, {"kind", "folder"}},
                    {{"name", "readme.txt"}, {"id", "R"}, {"kind", "file"}}}),
       "", 0},
  };
  for (const auto& c : cases) {
    share(c.children);
    auto f = api::tutuShareFileURL(link, "VelMoraLauncher-Setup.exe");
    // A missing installer is an error with its own text. The error may be read only after the
    // result is known to have failed.
    if (c.id.empty()) {
      ASSERT_FALSE(f.ok());
      EXPECT_EQ(f.error().text(), "TutuDrive 分享目录里没有安装包");
      continue;
    }
    ASSERT_TRUE(f.ok()) << f.error().text();
    EXPECT_EQ(f->url, site.base() + "/share/blob/" + c.id);
    EXPECT_EQ(f->size, c.size);  // the prepare answer gave no size
  }
  // A size in the prepare answer wins, and its status is not looked at.
  share(cases[1].children);
  // The listing gives this file a size of 3, so the 99 expected below can only come from the
  // prepare answer.
  site.on("/share/api/egress/prepare", MockHTTP::Reply{202, R"({"url":"https://example.org/x","size":99})"});
  auto f = api::tutuShareFileURL(link, "VelMoraLauncher-Setup.exe");
  ASSERT_TRUE(f.ok()) << f.error().text();
  EXPECT_EQ(f->size, 99);
}

TEST_F(UpdateTest, EachSourceDownloadsAndChecksTheInstaller) {
  // The one manifest serves the three sources: the mirror and the share must deliver the same
  // bytes to pass its size and digest.
  manifest();
  site.on("/files/setup.exe", file(kBytes));
  site.on("/mirror/downloads/VelMoraLauncher-Setup.exe", file(kBytes));
  share(json::array({{{"name", "VelMoraLauncher-Setup.exe"}, {"id", "S"}, {"kind", "file"}}}));
  site.on("/share/blob/S", file(kBytes));

  // Source names are trimmed and matched without regard to case, and an empty one means the
  // official site. The aliases mirror1 and Tutu fetch from the same places as backup1 and backup2,
  // but their entry carries the official note.
  struct Case {
    std::string source;
    std::string path;  // where the file was fetched
    std::string note;
  } cases[] = {
      {"", "/files/setup.exe", "官网更新1"},
      {"官网", "/files/setup.exe", "官网更新1"},
      {"  BACKUP1 ", "/mirror/downloads/VelMoraLauncher-Setup.exe", "备用更新1"},
      {"mirror1", "/mirror/downloads/VelMoraLauncher-Setup.exe", "官网更新1"},
      {"backup2", "/share/blob/S", "备用更新2"},
      {"Tutu", "/share/blob/S", "官网更新1"},
  };
  for (const auto& c : cases) {
    // Forgets the requests seen so far, not the answers. The count of 1 below then belongs to this
    // case alone, though several cases share a path.
    site.clear();
    auto t = download(c.source);
    EXPECT_EQ(t["error"], "") << c.source;
    EXPECT_EQ(t["stage"], "下载更新包");
    EXPECT_EQ(t["done"], kBytes.size());
    EXPECT_EQ(t["result"], (json{{"path", installer()}, {"version", "1.2.3"}}));
    EXPECT_EQ(site.count(c.path), 1u) << c.source;
    EXPECT_EQ(testsupport::ReadAll(installer()), kBytes);
    // The newest finished download comes first in the list, so entry 0 is the one just made.
    auto snap = dl::Get();
    ASSERT_FALSE(snap.done.empty());
    EXPECT_EQ(snap.done[0].name, "VelMoraLauncher-Setup.exe");
    EXPECT_EQ(snap.done[0].note, c.note) << c.source;
    EXPECT_EQ(snap.done[0].status, "done");
  }

  // The error repeats the source as it was sent, with its spaces and capitals.
  auto bad = post("/api/update/download", R"({"source":" Nowhere "})");
  EXPECT_EQ(bad["error"], "不支持的更新来源:  Nowhere ");
  // A body that does not decode means the official source.
  site.clear();
  auto r = post("/api/update/download", "not json");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(waitTask(r["task"])["error"], "");
  EXPECT_EQ(site.count("/files/setup.exe"), 1u);
}

TEST_F(UpdateTest, AFileThatFailsItsChecksLeavesNothingToOpen) {
  site.on("/files/setup.exe", file(kBytes));
  // The second case is wrong in both size and digest and reports the size, so the size is checked
  // first. The third has the right digest but expects 23 bytes where 22 arrive.
  struct Case {
    json manifest;
    std::string error;
  } cases[] = {
      {{{"sha256", std::string(64, '0')}}, "更新包 SHA-256 校验失败"},
      {{{"sha256", std::string(64, '0')}, {"size", 5}}, "更新包大小不符（期望 5 字节）"},
      {{{"sha256", kSHA}, {"size", kBytes.size() + 1}}, "更新包大小不符（期望 23 字节）"},
  };
  for (const auto& c : cases) {
    // An installer of an earlier download goes too.
    testsupport::WriteAll(installer(), "older installer");
    manifest(c.manifest);
    auto t = download("official");
    EXPECT_EQ(t["error"], c.error);
    EXPECT_FALSE(fs::exists(installer()));
    // The partial file must go as well as the finished one.
    EXPECT_FALSE(fs::exists(installer() + ".part"));
    EXPECT_EQ(dl::Get().done[0].status, "fail");
    EXPECT_EQ(post("/api/update/open")["error"], "更新包还没下载完成");
    EXPECT_EQ(post("/api/update/install")["error"], "更新包还没下载完成");
  }
  // Nothing published to check against: the file is taken as it is.
  manifest({{"sha256", nullptr}, {"size", 0}});
  // The null removes the digest and a size of 0 means unknown, so neither check applies.
  EXPECT_EQ(download("official")["error"], "");
  EXPECT_EQ(testsupport::ReadAll(installer()), kBytes);

  // A transfer that fails is the task's error.
  site.on("/files/setup.exe", MockHTTP::Reply{404, "gone", "text/plain"});
  // The installer from the download just above is still there when this one starts. The failed
  // transfer must leave no file behind.
  EXPECT_NE(download("official")["error"], "");
  EXPECT_FALSE(fs::exists(installer()));
}

TEST_F(UpdateTest, OneDownloadAtATime) {
  manifest();
  // The delay keeps the first download busy through the requests below, yet stays well inside the
  // five seconds that waitTask allows.
  site.on("/files/setup.exe", file(kBytes, 1500ms));
  auto first = post("/api/update/download");
  ASSERT_EQ(first["ok"], true) << first.dump();
  std::this_thread::sleep_for(100ms);
  // The rule holds across sources: a different one does not get a second download.
  for (const char* src : {"official", "backup1"})
    EXPECT_EQ(post("/api/update/download", json{{"source", src}}.dump())["error"], "更新包正在下载，请稍候");
  // An earlier installer is not opened while a new one is on its way.
  testsupport::WriteAll(installer(), "older installer");
  EXPECT_EQ(post("/api/update/open")["error"], "更新包还没下载完成");
  EXPECT_EQ(waitTask(first["task"])["error"], "");
  // The refused requests fetched nothing.
  EXPECT_EQ(site.count("/files/setup.exe"), 1u);
  EXPECT_EQ(testsupport::ReadAll(installer()), kBytes);

  // Once the first task has finished, a new download is accepted again.
  site.on("/files/setup.exe", file(kBytes));
  EXPECT_EQ(download("official")["error"], "");
}

TEST_F(UpdateTest, RefusalsBeforeAnyDownload) {
  manifest({{"version", "v1.0.64"}});
  // The version is compared before the source is looked at, so even the unknown "nowhere" gets the
  // answer about the version.
  for (const char* src : {"official", "backup2", "nowhere"})
    EXPECT_EQ(post("/api/update/download", json{{"source", src}}.dump())["error"], "当前已经是最新版本 v1.0.64");
  // These routes change something and refuse a GET.
  for (const char* route : {"/api/update/download", "/api/update/open", "/api/update/install"})
    EXPECT_EQ(get(route)["error"], "不支持的方法") << route;
  EXPECT_EQ(post("/api/update/open")["error"], "更新包还没下载完成");
  EXPECT_EQ(post("/api/update/install")["error"], "更新包还没下载完成");
  EXPECT_EQ(site.count("/files/setup.exe"), 0u);
}

TEST_F(UpdateTest, OpenAndInstallSayThisSystemHasNoInstallerAndTheLauncherStays) {
  manifest();
  site.on("/files/setup.exe", file(kBytes));
  ASSERT_EQ(download("official")["error"], "");
  EXPECT_EQ(post("/api/update/open")["error"], "打开安装包失败: 此系统上没有可运行的安装程序（更新包是 Windows 安装程序）");
  EXPECT_EQ(post("/api/update/install")["error"],
            "启动静默安装失败: 此系统上没有可运行的安装程序（更新包是 Windows 安装程序）");
  // Leaves time for an exit that is put off until after the reply. Without the wait, the flag
  // could be read too early and the test would pass for the wrong reason.
  std::this_thread::sleep_for(800ms);
  EXPECT_FALSE(exited.load());
  EXPECT_TRUE(fs::exists(installer()));
}

}  // namespace
