// The resource actions of an instance through the instance route, and the
// Fabric API installation, against a mock Modrinth on 127.0.0.1: files
// renamed, moved to the trash, replaced by uploads and by Modrinth versions,
// the update check's rows and request, and downloads refused on a checksum
// mismatch without touching the instance.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.h"
#include "cfg/cfg.h"
#include "inst/inst.h"
#include "modrinth/modrinth.h"
#include "netx/netx.h"
#include "support/apiserver.h"
#include "support/digest.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "support/sandbox.h"
#include "support/zip.h"
#include "util/log.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ReadAll;
using testsupport::WriteAll;

std::string sha1(const std::string& d) { return testsupport::Sha1(d); }
std::string sha512(const std::string& d) { return testsupport::Sha512(d); }

// ASSERT_TRUE leaves the function it stands in, so a failed write is recorded but the calling test
// runs on. It also forces the return type to be void.
void writeZip(const fs::path& path, const std::map<std::string, std::string>& entries) {
  ASSERT_TRUE(testsupport::WriteZip(path, {entries.begin(), entries.end()})) << path;
}

// Fixed replies by path (GET and POST); every request is recorded.
class Modrinth {
 public:
  // A copy of what the service was asked, so it stays valid after httplib drops the request. Query
  // keys may repeat, hence the multimap.
  struct Seen {
    std::string method, path, body;
    std::multimap<std::string, std::string> params;
  };
  Modrinth() = default;
  // A second call for the same path replaces the first reply, which is how tests change the
  // service's behaviour halfway through. A reply still being sent keeps its own reference to the
  // old body.
  void serve(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lk(mu_);
    replies_[path] = {status, std::make_shared<const std::string>(std::move(body))};
  }
  // Without a path it returns the whole record. The result is a copy taken under the lock, so a
  // test can walk through it while the server's threads go on recording.
  std::vector<Seen> seen(const std::string& path = "") {
    std::lock_guard lk(mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (path.empty() || s.path == path) out.push_back(s);
    return out;
  }
  std::string base() const { return srv_.base(); }
  // The official API under /api, the mirror under /mirror, the file host under /cdn.
  std::string endpoints() const {
    return json{{"https://api.modrinth.com", base() + "/api"},
                {"https://mod.mcimirror.top", base() + "/mirror"},
                {"https://cdn.modrinth.com", base() + "/cdn"}}
        .dump();
  }

 private:
  // Runs on the mock server's threads. The request is recorded before the reply is looked up, so a
  // path that ends in 404 still shows up in seen(); the mirror fallback test relies on that.
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(mu_);
    seen_.push_back({req.method, req.path, req.body, {req.params.begin(), req.params.end()}});
    auto it = replies_.find(req.path);
    if (it == replies_.end()) {
      res.status = 404;
      return;
    }
    res.status = it->second.first;
    // A byte range applies to a full reply only, which is then partial.
    if (res.status != 200)
      const_cast<httplib::Request&>(req).ranges.clear();
    else if (!req.ranges.empty())
      res.status = 206;
    // Served from the one stored copy: large files are not copied per request.
    std::shared_ptr<const std::string> body = it->second.second;
    // httplib takes a provider of length 0 for one without a length and calls
    // it until it says done, which it never does: the client would see no
    // reply at all instead of the empty one.
    if (body->empty()) {
      res.set_content("", "application/json");
      return;
    }
    // The lambda holds its own shared_ptr because httplib calls it after answer has returned and
    // released the lock, when serve may already have replaced the stored entry.
    res.set_content_provider(body->size(), "application/json",
                             [body](size_t off, size_t len, httplib::DataSink& sink) {
                               // Writes at most 1 MiB a call, and httplib calls again from the new
                               // offset until the length is reached. A 70 MiB reply to a request
                               // without a range thus takes 70 calls.
                               return sink.write(body->data() + off, std::min<size_t>(len, size_t{1} << 20));
                             });
  }

  // Guards replies_ and seen_, which the test thread and the server's threads both use.
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::shared_ptr<const std::string>>> replies_;
  std::vector<Seen> seen_;
  // Declared last on purpose: the handler uses the members above, so they must exist before the
  // server starts and outlive it when the object is destroyed.
  testsupport::LocalServer srv_{[this](const httplib::Request& req, httplib::Response& res) { answer(req, res); }};
};

// The /api prefix from endpoints() followed by the service's own /v2, so this is the path as the
// mock sees it.
constexpr const char* kAPI = "/api/v2";

// A version JSON with one file, served by the mock's file host; the listed
// checksums are those of `listed` (the bytes served unless a test lies).
// The service's file addresses are percent-encoded.
std::string escapeName(const std::string& name) {
  // Handles just the characters the names in these tests need; a name with another reserved
  // character, such as a percent sign, would need its own case here.
  std::string out;
  for (char c : name) {
    if (c == ' ') out += "%20";
    else if (c == '<') out += "%3C";
    else if (c == '>') out += "%3E";
    else out += c;
  }
  return out;
}

json versionJSON(const std::string& project, const std::string& id, const std::string& filename,
                 const std::string& listed, bool withFile = true) {
  // Without a file the field is an empty array, not left out, which is the shape the tests for
  // versions with nothing to download rely on.
  json files = json::array();
  if (withFile)
    files.push_back({{"url", "https://cdn.modrinth.com/data/" + project + "/versions/" + id + "/" + escapeName(filename)},
                     {"filename", filename},
                     {"primary", true},
                     {"size", listed.size()},
                     {"hashes", {{"sha1", sha1(listed)}, {"sha512", sha512(listed)}}}});
  return {{"id", id},
          {"project_id", project},
          {"version_number", id + "-num"},
          {"date_published", "2024-05-01T00:00:00Z"},
          {"files", files}};
}
// The path the mock sees for a file address (decoded).
std::string filePath(const std::string& project, const std::string& id, const std::string& filename) {
  // For P, V2 and "sodium 0.5.jar" the version JSON lists an address ending in sodium%200.5.jar,
  // but httplib decodes the path before answer looks it up. Replies must therefore be stored under
  // the name with the plain space.
  return "/cdn/data/" + project + "/versions/" + id + "/" + filename;
}

// Each test gets its own game and data folders and its own mock. SetUp leaves the server
// unstarted: a test calls start() first, choosing the mirror setting there, then makes instances
// and talks to the routes through action() and upload().
class ResActions : public ::testing::Test {
 protected:
  void SetUp() override {
    netx::Tuning tune = testsupport::Redirect::Quick();
    tune.idle = std::chrono::milliseconds(3000);
    tune.downloadStep = std::chrono::milliseconds(1);
    // Answers from the service are cached beyond a single fixture, so a project looked up in one
    // test would otherwise spare the next one a request it expects to see.
    modrinth::ResetCacheForTests();
    mc_ = tmp_.path() / ".minecraft";
    data_ = tmp_.path() / "data";
    // Has to come before EnsureDirs, which would otherwise create the usual folders instead of
    // those in the temporary directory.
    cfg::OverridePaths(mc_.string(), data_.string());
    ASSERT_TRUE(cfg::EnsureDirs().ok());
    // The mock's address is already known here, because up_ is a member and its server starts with
    // the fixture object.
    redirect_.emplace(tmp_.path(), nlohmann::json::parse(up_.endpoints()), tune);
  }
  // The client goes first and the server is stopped while the redirect still stands, so work in
  // progress cannot turn to the real hosts. The check on server_ covers a test that ended before
  // start().
  void TearDown() override {
    client_.reset();
    if (server_) server_->Stop();
    redirect_.reset();
  }

  void start(bool mirror = false) {
    cfg::Config c = cfg::Default();
    // Set before the config is moved into the server. With it on, requests go to the mirror's
    // prefix first and to the official one after that.
    c.network.modrinthMirror = mirror;
    server_ = api::New(std::move(c), api::DirWeb((tmp_.path() / "ui").string()));
    client_ = testsupport::StartOnLoopback(*server_, 60);
    ASSERT_TRUE(client_);
    // The 128 MiB upload may wait on a busy machine's disk longer than the
    // client's 5 s default before the server takes the next block.
    client_->set_write_timeout(60, 0);
  }

  // The loader name is stored exactly as given, odd or empty ones included. The fixed game version
  // 1.20.1 is the one that later checks expect in requests and messages.
  void makeInstance(const std::string& id, const std::string& loaderName) {
    inst::Meta m;
    m.id = id;
    m.name = id;
    m.gameVersion = "1.20.1";
    m.loader = loaderName;
    m.javaMode = "auto";
    m.created = cfg::Time::Now();
    ASSERT_TRUE(inst::Save(m).ok());
    fs::create_directories(dir(id));
  }
  fs::path dir(const std::string& id) const { return mc_ / "versions" / id; }
  fs::path trash(const std::string& id) const { return data_ / "backup/trash" / id; }

  // The files of a folder by name -> bytes ("" when the folder is missing).
  static std::map<std::string, std::string> filesIn(const fs::path& d) {
    // With an error code the iterator of a missing folder is simply the end, so the result is an
    // empty map and no exception. Comparing the whole map shows that no stray file was left beside
    // the expected ones.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(d, ec)) out[e.path().filename().string()] = ReadAll(e.path());
    return out;
  }
  // The trash names without their time stamp ("<8 digits>-<6 digits>_").
  std::vector<std::pair<std::string, std::string>> trashed(const std::string& id) const {
    // The stamp takes 8 digits, a dash, 6 digits and an underscore, 16 characters in all, so
    // "20240501-101500_sodium.jar" becomes "sodium.jar". The order is that of the full names,
    // which puts older entries first.
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [name, bytes] : filesIn(trash(id))) {
      EXPECT_GT(name.size(), 16u);
      EXPECT_EQ(name[8], '-');
      EXPECT_EQ(name[15], '_');
      out.push_back({name.substr(16), bytes});
    }
    return out;
  }
  // No temporary file or folder left behind in the data directory's cache.
  void expectCacheClean() const {
    std::error_code ec;
    // Looks just for names starting with dl-, so other content of the cache folder does not count
    // as a leftover.
    for (const auto& e : fs::directory_iterator(data_ / "cache", ec))
      if (e.path().filename().string().rfind("dl-", 0) == 0)
        ADD_FAILURE() << "left in cache: " << e.path().filename().string();
  }

  // Returns the body whatever the HTTP status is, because refusals are told in the JSON. The
  // parser is told not to throw: text that is not JSON gives a discarded value, on which the
  // callers' checks then fail. The empty default body serves the actions that need no arguments.
  json action(const std::string& id, const std::string& act, const std::string& body = "") {
    auto r = client_->Post("/api/instances/" + id + "/resources/" + act, body, "application/json");
    EXPECT_TRUE(r) << "no answer";
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  // The same route prefix as action(), but as a multipart form. An item whose file name is empty
  // is an ordinary field.
  json upload(const std::string& id, const httplib::MultipartFormDataItems& items) {
    auto r = client_->Post("/api/instances/" + id + "/resources/replace", items);
    EXPECT_TRUE(r) << "no answer";
    return r ? json::parse(r->body, nullptr, false) : json();
  }

  // Destruction runs from the bottom up: client and server go before the mock they talk to, and
  // the temporary folder goes after those that keep files in it.
  testsupport::Sandbox sandbox_;
  testsupport::TempDir tmp_;
  std::optional<testsupport::Redirect> redirect_;
  Modrinth up_;
  fs::path mc_, data_;
  std::unique_ptr<api::Server> server_;
  std::unique_ptr<httplib::Client> client_;
};

// ---------------------------------------------------------------------------
// toggle, delete, unknown actions

TEST_F(ResActions, ToggleRenamesBothWaysAndDeleteMovesToTrash) {
  start();
  makeInstance("A", "fabric");
  WriteAll(dir("A") / "mods/sodium.jar", "mod");
  WriteAll(dir("A") / "saves/World/level.dat", "world");

  // Requests give a bare file name without its folder; the server finds it among the instance's
  // resources. The answer carries the new name, which the next call has to use, as the second
  // toggle does.
  json t = action("A", "toggle", R"({"file":"sodium.jar"})");
  EXPECT_EQ(t, json({{"ok", true}, {"file", "sodium.jar.disabled"}}));
  EXPECT_TRUE(fs::exists(dir("A") / "mods/sodium.jar.disabled"));
  t = action("A", "toggle", R"({"file":"sodium.jar.disabled"})");
  EXPECT_EQ(t, json({{"ok", true}, {"file", "sodium.jar"}}));

  // A world is found by name like a file, but it is a directory, so it can be deleted and not
  // toggled.
  t = action("A", "toggle", R"({"file":"World"})");
  EXPECT_EQ(t.value("error", ""), "存档是目录，不支持启用/停用");

  EXPECT_EQ(action("A", "delete", R"({"file":"sodium.jar"})"), json({{"ok", true}}));
  EXPECT_FALSE(fs::exists(dir("A") / "mods/sodium.jar"));
  EXPECT_EQ(trashed("A"), (std::vector<std::pair<std::string, std::string>>{{"sodium.jar", "mod"}}));
  EXPECT_EQ(action("A", "delete", R"({"file":"World"})"), json({{"ok", true}}));
  EXPECT_FALSE(fs::exists(dir("A") / "saves/World"));

  t = action("A", "delete", R"({"file":"gone.jar"})");
  EXPECT_EQ(t.value("error", ""), "找不到资源文件 gone.jar");
}

TEST_F(ResActions, ARefusedToggleIsToldInChineseAndLogged) {
  start();
  std::mutex logMu;
  std::vector<std::string> lines;
  // The sink may be called from the server's threads, hence the mutex around lines. It refers to
  // locals of this test, so it has to be taken out again before they go.
  util::SetLogSink([&](std::string_view l) {
    std::lock_guard lk(logMu);
    lines.emplace_back(l);
  });
  makeInstance("A", "fabric");
  // Both forms of one mod: neither may take the other's place.
  WriteAll(dir("A") / "mods/sodium.jar", "new");
  WriteAll(dir("A") / "mods/sodium.jar.disabled", "old");
  struct Case {
    const char* file;
    const char* error;
  } cases[] = {
      {"sodium.jar.disabled", "已有同名文件 sodium.jar，无法启用 sodium.jar.disabled"},
      {"sodium.jar", "已有同名文件 sodium.jar.disabled，无法停用 sodium.jar"},
  };
  for (const auto& c : cases) {
    json r = action("A", "toggle", json{{"file", c.file}}.dump());
    // The default is the wrong answer on purpose: a reply that lacks the field counts as true and
    // fails the check.
    EXPECT_EQ(r.value("ok", true), false) << c.file;
    EXPECT_EQ(r.value("error", ""), c.error);
  }
  // Both files keep their own bytes, which shows that neither refused rename overwrote its
  // neighbour.
  EXPECT_EQ(ReadAll(dir("A") / "mods/sodium.jar"), "new");
  EXPECT_EQ(ReadAll(dir("A") / "mods/sodium.jar.disabled"), "old");
  util::SetLogSink(nullptr);
  // The system's own words stay in the log for whoever reads it.
  std::lock_guard lk(logMu);
  bool logged = false;
  for (const auto& l : lines)
    if (l.find("[inst] rename") != std::string::npos && l.find("sodium.jar") != std::string::npos) logged = true;
  EXPECT_TRUE(logged);
}

TEST_F(ResActions, NamesThatLeaveTheFolderAndBadBodiesAreRefused) {
  start();
  makeInstance("A", "fabric");
  makeInstance("B", "fabric");
  // What an unchecked join of each name would reach.
  WriteAll(dir("A") / "mods/x.jar", "x");
  // Seen from A's mods folder, ../../B/mods/x.jar climbs to versions and comes down in B, so this
  // file would be the one hit.
  WriteAll(dir("B") / "mods/x.jar", "other instance");
  WriteAll(mc_ / "versions/x.jar", "outside");

  struct Case {
    const char* body;
    const char* error;  // "" : any decoding error
  };
  // Backslashes are refused along with slashes, even on systems where they are ordinary characters
  // in a file name. A missing name counts as an empty one, while a number, an array or text that
  // is not JSON fails earlier, in decoding, and its message is left open.
  const Case cases[] = {
      {R"({"file":"../x.jar"})", "非法文件名"},
      {R"({"file":"..\\x.jar"})", "非法文件名"},
      {R"({"file":"../../B/mods/x.jar"})", "非法文件名"},
      {R"({"file":"..\\..\\B\\mods\\x.jar"})", "非法文件名"},
      {R"({"file":".."})", "非法文件名"},
      {R"({"file":""})", "非法文件名"},
      {R"({})", "非法文件名"},
      {R"({"file":1})", ""},
      {R"(not json)", ""},
      {R"(["x.jar"])", ""},
  };
  for (const char* act : {"toggle", "delete"}) {
    for (const auto& c : cases) {
      json r = action("A", act, c.body);
      EXPECT_EQ(r.value("ok", true), false) << act << " " << c.body;
      if (*c.error) EXPECT_EQ(r.value("error", ""), c.error) << act << " " << c.body;
      else EXPECT_NE(r.value("error", ""), "") << act << " " << c.body;
    }
  }
  EXPECT_EQ(ReadAll(dir("A") / "mods/x.jar"), "x");
  EXPECT_EQ(ReadAll(dir("B") / "mods/x.jar"), "other instance");
  EXPECT_EQ(ReadAll(mc_ / "versions/x.jar"), "outside");
  // Not even the trash folder exists, so the refusals came before any step that moves a file.
  EXPECT_FALSE(fs::exists(data_ / "backup/trash"));
}

TEST_F(ResActions, UnknownActionIsNamed) {
  start();
  makeInstance("A", "fabric");
  // Sent directly and not through action(), because the HTTP status matters here and the helper
  // drops it.
  auto r = client_->Post("/api/instances/A/resources/frobnicate", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  json j = json::parse(r->body);
  EXPECT_EQ(j.value("ok", true), false);
  EXPECT_EQ(j.value("error", ""), "未知资源操作: frobnicate");
}

// ---------------------------------------------------------------------------
// replace (upload)

TEST_F(ResActions, ReplaceWithUploadKeepingOrTakingTheName) {
  start();
  makeInstance("A", "fabric");
  WriteAll(dir("A") / "mods/old.jar.disabled", "old disabled");
  WriteAll(dir("A") / "mods/other.jar", "old other");

  // keepName 1: the old name, suffix included; nothing removed.
  json r = upload("A", {{"file", "new bytes", "fresh-2.0.jar", "application/java-archive"},
                        {"name", "old.jar.disabled", "", ""},
                        {"keepName", "1", "", ""}});
  EXPECT_EQ(r, json({{"ok", true}, {"file", "old.jar.disabled"}}));
  EXPECT_EQ(filesIn(dir("A") / "mods"),
            (std::map<std::string, std::string>{{"old.jar.disabled", "new bytes"}, {"other.jar", "old other"}}));
  // The name stays in use, but the replaced bytes are still kept: the old file goes to the trash
  // before the new one takes its place.
  EXPECT_EQ(trashed("A"), (std::vector<std::pair<std::string, std::string>>{{"old.jar.disabled", "old disabled"}}));
  expectCacheClean();

  // Without keepName: the upload's own name, made safe; the old file goes.
  r = upload("A", {{"file", "newer", "dir/fresh:2.1?.jar", "application/java-archive"},
                   {"name", "other.jar", "", ""},
                   {"keepName", "0", "", ""}});
  // The directory part of the upload's name is dropped, and the colon and question mark become
  // underscores: dir/fresh:2.1?.jar ends up as fresh_2.1_.jar.
  EXPECT_EQ(r, json({{"ok", true}, {"file", "fresh_2.1_.jar"}}));
  EXPECT_EQ(filesIn(dir("A") / "mods"),
            (std::map<std::string, std::string>{{"old.jar.disabled", "new bytes"}, {"fresh_2.1_.jar", "newer"}}));
  expectCacheClean();
}

TEST_F(ResActions, ReplaceRefusals) {
  start();
  makeInstance("A", "fabric");
  WriteAll(dir("A") / "mods/old.jar", "old");

  json r = upload("A", {{"name", "old.jar", "", ""}});
  EXPECT_EQ(r.value("error", ""), "没有收到文件");
  // A field called file that carries no file name is a value, not an upload.
  r = upload("A", {{"file", "text", "", ""}, {"name", "old.jar", "", ""}});
  EXPECT_EQ(r.value("error", ""), "没有收到文件");

  // A JSON body is no multipart form, so reading the upload itself fails. Just the start of the
  // message is fixed; the rest gives the cause.
  r = action("A", "replace", R"({"name":"old.jar"})");
  EXPECT_EQ(r.value("error", "").rfind("读取上传文件失败: ", 0), 0u) << r.dump();

  // Seen from the instance folder, the first name leads right back to old.jar, and it is refused
  // all the same: the form of the name decides before any lookup. The well-formed name below that
  // does not exist gets a different message.
  for (const char* name : {"../A/mods/old.jar", "..\\old.jar", ""}) {
    r = upload("A", {{"file", "evil", "x.jar", ""}, {"name", name, "", ""}});
    EXPECT_EQ(r.value("error", ""), "非法文件名") << name;
  }
  r = upload("A", {{"file", "new", "x.jar", ""}, {"name", "missing.jar", "", ""}});
  EXPECT_EQ(r.value("error", ""), "找不到资源文件 missing.jar");

  // One comparison for the whole series: after these refusals the folder holds the old file with
  // its old bytes and nothing else.
  EXPECT_EQ(filesIn(dir("A") / "mods"), (std::map<std::string, std::string>{{"old.jar", "old"}}));
  expectCacheClean();
}

TEST_F(ResActions, ReplaceAcceptsAnUploadOfTheFullSize) {
  start();
  makeInstance("A", "fabric");
  WriteAll(dir("A") / "mods/big.jar", "old");
  std::string big(size_t{128} << 20, 'x');
  // Changes one byte in every 4093, for example 'l' at offset 4093, since 4093 % 26 is 11. The
  // marks do not line up with blocks of a power of two, so a lost or swapped block shows in the
  // checksum.
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
  // The reply comes once the whole body is spooled, checked and placed,
  // which on a busy machine takes longer than the usual minute.
  client_->set_read_timeout(300, 0);
  // The upload has the same name as the file it replaces and keepName is left out, so the new file
  // has to take the very place the old one leaves.
  json r = upload("A", {{"file", big, "big.jar", "application/java-archive"}, {"name", "big.jar", "", ""}});
  EXPECT_EQ(r, json({{"ok", true}, {"file", "big.jar"}}));
  // Comparing checksums keeps a failure message short, where comparing the strings could print 128
  // MiB.
  EXPECT_EQ(sha1(ReadAll(dir("A") / "mods/big.jar")), sha1(big));
  expectCacheClean();
}

// ---------------------------------------------------------------------------
// replace-modrinth

TEST_F(ResActions, ReplaceModrinthBringsADisabledModBackEnabledUnderTheNewName) {
  start();
  makeInstance("A", "fabric");
  WriteAll(dir("A") / "mods/sodium-0.4.jar.disabled", "old sodium");
  // The listed checksums are computed from "new sodium", the same bytes served on the next line,
  // so the download passes its check.
  up_.serve(std::string(kAPI) + "/version/V2", versionJSON("P", "V2", "sodium 0.5.jar", "new sodium").dump());
  up_.serve(filePath("P", "V2", "sodium 0.5.jar"), "new sodium");

  json r = action("A", "replace-modrinth", R"({"file":"sodium-0.4.jar.disabled","versionID":"V2"})");
  // The .disabled suffix belongs to the old name and is not carried over, unlike an upload with
  // keepName 1, which keeps it.
  EXPECT_EQ(r, json({{"ok", true}, {"file", "sodium 0.5.jar"}}));
  EXPECT_EQ(filesIn(dir("A") / "mods"), (std::map<std::string, std::string>{{"sodium 0.5.jar", "new sodium"}}));
  EXPECT_EQ(trashed("A"),
            (std::vector<std::pair<std::string, std::string>>{{"sodium-0.4.jar.disabled", "old sodium"}}));
  expectCacheClean();
}

TEST_F(ResActions, ReplaceModrinthTakesFilesLargerThanAnInMemoryReply) {
  // 70 MiB: beyond the 64 MiB that an in-memory request keeps.
  std::string big(size_t{70} << 20, '\0');
  // Derives each byte from its position, so pieces of the download written to the wrong place
  // would not match.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  start();
  makeInstance("A", "fabric");
  WriteAll(dir("A") / "resourcepacks/huge-1.zip", "old pack");
  up_.serve(std::string(kAPI) + "/version/BIG", versionJSON("P", "BIG", "huge-2.zip", big).dump());
  up_.serve(filePath("P", "BIG", "huge-2.zip"), big);

  json r = action("A", "replace-modrinth", R"({"file":"huge-1.zip","versionID":"BIG"})");
  EXPECT_EQ(r, json({{"ok", true}, {"file", "huge-2.zip"}}));
  std::string got = ReadAll(dir("A") / "resourcepacks/huge-2.zip");
  EXPECT_EQ(got.size(), big.size());
  // A plain comparison inside EXPECT_TRUE, since EXPECT_EQ could print both 70 MiB strings on
  // failure.
  EXPECT_TRUE(got == big);
  EXPECT_FALSE(fs::exists(dir("A") / "resourcepacks/huge-1.zip"));
  expectCacheClean();
}

TEST_F(ResActions, ReplaceModrinthRefusals) {
  start();
  makeInstance("A", "fabric");
  WriteAll(dir("A") / "mods/old.jar", "old");
  // The file host serves other bytes than the version lists.
  up_.serve(std::string(kAPI) + "/version/BAD", versionJSON("P", "BAD", "new.jar", "listed bytes").dump());
  up_.serve(filePath("P", "BAD", "new.jar"), "tampered bytes");
  up_.serve(std::string(kAPI) + "/version/EMPTY", versionJSON("P", "EMPTY", "", "", false).dump());
  up_.serve(std::string(kAPI) + "/version/OK", versionJSON("P", "OK", "new.jar", "good").dump());
  up_.serve(filePath("P", "OK", "new.jar"), "good");
  up_.serve(std::string(kAPI) + "/version/UNSAFE", versionJSON("P", "UNSAFE", "a<b>.jar", "good").dump());
  up_.serve(filePath("P", "UNSAFE", "a<b>.jar"), "good");

  json r = action("A", "replace-modrinth", R"({"file":"old.jar","versionID":"BAD"})");
  EXPECT_NE(r.value("error", "").find("文件校验失败"), std::string::npos) << r.dump();
  r = action("A", "replace-modrinth", R"({"file":"old.jar","versionID":"EMPTY"})");
  EXPECT_EQ(r.value("error", ""), "该版本没有可下载文件");
  // Nothing is served for NOPE, so the mock answers 404 and the action has to report the failure.
  r = action("A", "replace-modrinth", R"({"file":"old.jar","versionID":"NOPE"})");
  EXPECT_EQ(r.value("ok", true), false);
  r = action("A", "replace-modrinth", R"({"file":"../old.jar","versionID":"OK"})");
  EXPECT_EQ(r.value("error", ""), "非法文件名");
  r = action("A", "replace-modrinth", R"({"file":"old.jar","versionID":7})");
  EXPECT_EQ(r.value("ok", true), false);
  // The old file is still in place and the trash folder was not even created, so the old file is
  // moved away after the download has passed its checksum, not before.
  EXPECT_EQ(filesIn(dir("A") / "mods"), (std::map<std::string, std::string>{{"old.jar", "old"}}));
  EXPECT_FALSE(fs::exists(trash("A")));

  // A file name from the service is made safe like any other.
  r = action("A", "replace-modrinth", R"({"file":"old.jar","versionID":"UNSAFE"})");
  // The cleaning applies to the name on disk. The download address keeps the service's own
  // spelling, with %3C and %3E, or the mock would not find the file.
  EXPECT_EQ(r, json({{"ok", true}, {"file", "a_b_.jar"}}));
  expectCacheClean();
}

// ---------------------------------------------------------------------------
// check-updates

TEST_F(ResActions, CheckUpdatesWithoutFilesAsksNothing) {
  // W holds just a world, which is a folder and has no file checksum to ask about, and E holds
  // nothing. With no hashes to send, the service must not be contacted at all.
  start();
  makeInstance("W", "fabric");
  WriteAll(dir("W") / "saves/World/level.dat", "world");
  makeInstance("E", "fabric");
  for (const char* id : {"W", "E"}) {
    json r = action(id, "check-updates");
    EXPECT_EQ(r, json({{"ok", true}, {"updates", json::array()}})) << id;
  }
  EXPECT_TRUE(up_.seen().empty());
}

TEST_F(ResActions, CheckUpdatesRowsOnlyForNewerVersions) {
  start();
  makeInstance("A", "fabric");
  // The jar's fabric.mod.json gives the old version.
  writeZip(dir("A") / "mods/old.jar", {{"fabric.mod.json", R"({"id":"oldmod","version":"1.4.2","name":"Old"})"}});
  WriteAll(dir("A") / "mods/current.jar.disabled", "current bytes");
  WriteAll(dir("A") / "resourcepacks/unknown.zip", "pack bytes");
  WriteAll(dir("A") / "saves/World/level.dat", "world");
  // The zip is built on the fly, so its checksum is taken from the bytes on disk; the other two
  // are known from the text written above.
  std::string hOld = sha1(ReadAll(dir("A") / "mods/old.jar")), hCur = sha1("current bytes"),
              hPack = sha1("pack bytes");
  std::string hCurUpper = hCur;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (auto& c : hCurUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Three entries for three sent hashes, but not the same three. The first gives a row. The second
  // lists the installed file's own checksum, and not in its first file, so that whole list has to
  // be searched without regard to case. The third was not asked for, and unknown.zip gets no
  // entry; neither may give a row.
  json answer = {
      {hOld,
       {{"version_id", "NEW"},
        {"project_id", "P1"},
        {"version_number", "2.0"},
        {"files",
         {{{"filename", "mod-2.0.jar"}, {"url", "https://cdn/mod-2.0.jar"}, {"hashes", {{"sha1", sha1("new")}}}},
          {{"filename", "mod-2.0-sources.jar"}, {"url", "https://cdn/src.jar"}}}}}},
      // The newest version is the one already there (hash in upper case).
      {hCur,
       {{"version_id", "CUR"},
        {"project_id", "P2"},
        {"version_number", "1.0"},
        {"files", {{{"filename", "current.jar"}, {"hashes", {{"sha1", "x"}}}},
                   {{"filename", "current-b.jar"}, {"hashes", {{"sha1", hCurUpper}}}}}}}},
      // A hash that was never sent.
      {sha1("elsewhere"), {{"version_id", "X"}, {"project_id", "P3"}, {"files", json::array()}}},
  };
  up_.serve(std::string(kAPI) + "/version_files/update", answer.dump());

  json r = action("A", "check-updates");
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  // New name and download come from the version's first file, not from the sources jar listed
  // after it.
  EXPECT_EQ(r["updates"], json::parse(R"([{"file":"old.jar","name":"old","oldVersion":"1.4.2","newVersion":"2.0",
      "newName":"mod-2.0.jar","versionID":"NEW","projectID":"P1","download":"https://cdn/mod-2.0.jar"}])"));

  auto sent = up_.seen(std::string(kAPI) + "/version_files/update");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  json body = json::parse(sent[0].body);
  // Compared as sets because the order of the hashes carries no meaning. The disabled mod and the
  // resource pack are asked about too, in the same single request.
  EXPECT_EQ(std::set<std::string>(body["hashes"].begin(), body["hashes"].end()),
            (std::set<std::string>{hOld, hCur, hPack}));
  EXPECT_EQ(body["algorithm"], "sha1");
  EXPECT_EQ(body["game_versions"], json::array({"1.20.1"}));
  EXPECT_EQ(body["loaders"], json::array({"fabric"}));
}

TEST_F(ResActions, CheckUpdatesOfAVanillaInstanceSendsNoLoaderAndReportsErrors) {
  start();
  makeInstance("V", "");
  WriteAll(dir("V") / "resourcepacks/pack.zip", "pack");
  up_.serve(std::string(kAPI) + "/version_files/update", "{}");
  json r = action("V", "check-updates");
  EXPECT_EQ(r, json({{"ok", true}, {"updates", json::array()}}));
  auto sent = up_.seen(std::string(kAPI) + "/version_files/update");
  ASSERT_EQ(sent.size(), 1u);
  json body = json::parse(sent[0].body);
  // The field must be missing, not an empty list, when the instance has no loader.
  EXPECT_FALSE(body.contains("loaders")) << body.dump();
  EXPECT_EQ(body["hashes"], json::array({sha1("pack")}));

  // The same path now fails, and the failure has to reach the user instead of looking like an
  // empty list of updates.
  up_.serve(std::string(kAPI) + "/version_files/update", "oops", 500);
  r = action("V", "check-updates");
  EXPECT_EQ(r.value("ok", true), false);
  EXPECT_NE(r.value("error", ""), "");
}

TEST_F(ResActions, CheckUpdatesTakesTheOfficialAnswerOverAMirrorPage) {
  // A mirror in trouble answers with its HTML page and status 200.
  start(true);
  makeInstance("A", "fabric");
  WriteAll(dir("A") / "mods/old.jar", "old bytes");
  // Status 200 means the status alone cannot show the trouble; the body has to be recognised as no
  // JSON before the official address is tried.
  up_.serve("/mirror/modrinth/v2/version_files/update", "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>");
  // Modrinth API docs, "Latest versions of multiple project from hashes":
  // {<hash>: <version>}.
  json answer = {{sha1("old bytes"),
                  {{"id", "NEW"},
                   {"project_id", "P1"},
                   {"version_number", "2.0"},
                   {"files", {{{"filename", "mod-2.0.jar"}, {"url", "https://cdn/mod-2.0.jar"}}}}}}};
  up_.serve(std::string(kAPI) + "/version_files/update", answer.dump());
  json r = action("A", "check-updates");
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  ASSERT_EQ(r["updates"].size(), 1u) << r.dump();
  // This answer names the version in id, while the one in the row test used version_id; both have
  // to end up in versionID.
  EXPECT_EQ(r["updates"][0]["versionID"], "NEW");
  // One entry shows that the mirror was really asked first and that its page was not requested a
  // second time.
  EXPECT_EQ(up_.seen("/mirror/modrinth/v2/version_files/update").size(), 1u);
}

// ---------------------------------------------------------------------------
// complete

TEST_F(ResActions, CompleteNeedsFabricOrQuilt) {
  start();
  struct Case {
    const char* loader;
    const char* error;
  };
  // The loader is compared exactly, so "Fabric" with a capital letter is refused like forge. The
  // message quotes the stored name between the brackets, which stay empty for an instance without
  // a loader.
  for (const Case& c : {Case{"", "当前加载器（）的资源补全需要手动装前置"},
                        Case{"vanilla", "当前加载器（vanilla）的资源补全需要手动装前置"},
                        Case{"forge", "当前加载器（forge）的资源补全需要手动装前置"},
                        Case{"Fabric", "当前加载器（Fabric）的资源补全需要手动装前置"}}) {
    std::string id = std::string("I") + c.loader;
    makeInstance(id, c.loader);
    EXPECT_EQ(action(id, "complete").value("error", ""), c.error) << c.loader;
  }
  // The refusal comes before any request, so the service sees nothing.
  EXPECT_TRUE(up_.seen().empty());
}

TEST_F(ResActions, CompleteInstallsTheNewestFittingFabricAPI) {
  start();
  makeInstance("Q", "quilt");
  // An earlier Fabric API under another name stays where it is: this action adds a file and does
  // not clean up.
  WriteAll(dir("Q") / "mods/fabric-api-old.jar", "old api");
  up_.serve(std::string(kAPI) + "/search", json{{"hits", {{{"project_id", "FAPI"}}}}}.dump());
  json versions = json::array({versionJSON("FAPI", "NEWER", "fabric-api-0.92.jar", "api bytes"),
                               versionJSON("FAPI", "OLDER", "fabric-api-0.91.jar", "older")});
  // versionJSON gives both entries the same date, so the second is moved back to 2023 to make
  // NEWER the newest.
  versions[1]["date_published"] = "2023-01-01T00:00:00Z";
  up_.serve(std::string(kAPI) + "/project/FAPI/version", versions.dump());
  up_.serve(filePath("FAPI", "NEWER", "fabric-api-0.92.jar"), "api bytes");

  json r = action("Q", "complete");
  EXPECT_EQ(r, json({{"ok", true}, {"installed", "fabric-api-0.92.jar"}}));
  EXPECT_EQ(filesIn(dir("Q") / "mods"), (std::map<std::string, std::string>{{"fabric-api-old.jar", "old api"},
                                                                            {"fabric-api-0.92.jar", "api bytes"}}));
  auto search = up_.seen(std::string(kAPI) + "/search");
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0].params.find("query")->second, "fabric api");
  EXPECT_EQ(search[0].params.find("limit")->second, "1");
  EXPECT_EQ(search[0].params.find("index")->second, "relevance");
  // Parsed before comparing, so spacing does not matter. In Modrinth's facets the outer groups
  // must all match, which here means a mod, for quilt, for 1.20.1.
  EXPECT_EQ(json::parse(search[0].params.find("facets")->second),
            json::parse(R"([["project_type:mod"],["categories:quilt"],["versions:1.20.1"]])"));
  auto listed = up_.seen(std::string(kAPI) + "/project/FAPI/version");
  ASSERT_EQ(listed.size(), 1u);
  // The list travels as JSON text inside a single query parameter and is compared as text, so a
  // space after a bracket would fail this check.
  EXPECT_EQ(listed[0].params.find("loaders")->second, R"(["quilt"])");
  EXPECT_EQ(listed[0].params.find("game_versions")->second, R"(["1.20.1"])");
  expectCacheClean();
}

TEST_F(ResActions, CompleteFailures) {
  start();
  makeInstance("F", "fabric");
  const std::string search = std::string(kAPI) + "/search";
  const std::string list = std::string(kAPI) + "/project/FAPI/version";

  // The steps build on each other: each serve() below lets the action get one stage further, from
  // search to version list to file to checksum, so their order matters. A failing search and an
  // empty one give the same message.
  EXPECT_EQ(action("F", "complete").value("error", ""), "没找到适配的 Fabric API");  // search fails
  up_.serve(search, R"({"hits":[]})");
  EXPECT_EQ(action("F", "complete").value("error", ""), "没找到适配的 Fabric API");
  up_.serve(search, R"({"hits":[{"project_id":"FAPI"}]})");
  EXPECT_EQ(action("F", "complete").value("error", ""), "Fabric API 没有适配 1.20.1 的版本");  // list fails
  up_.serve(list, "[]");
  EXPECT_EQ(action("F", "complete").value("error", ""), "Fabric API 没有适配 1.20.1 的版本");
  // The version fits but lists no file, so the message differs from the one for having no fitting
  // version.
  up_.serve(list, json::array({versionJSON("FAPI", "V", "", "", false)}).dump());
  EXPECT_EQ(action("F", "complete").value("error", ""), "没有可下载文件");
  up_.serve(list, json::array({versionJSON("FAPI", "V", "fabric-api.jar", "listed")}).dump());
  up_.serve(filePath("FAPI", "V", "fabric-api.jar"), "tampered");
  EXPECT_NE(action("F", "complete").value("error", "").find("文件校验失败"), std::string::npos);
  // The mismatch is found before the file reaches the mods folder, so the bad download does not
  // appear there.
  EXPECT_FALSE(fs::exists(dir("F") / "mods/fabric-api.jar"));
  expectCacheClean();
}

// ---------------------------------------------------------------------------
// installFabricAPI (instance creation's form)

TEST_F(ResActions, InstallFabricAPIByProjectOrBySearch) {
  start();
  makeInstance("F", "fabric");
  // A callable member that instance creation goes through; it has to be set once the server is
  // built.
  ASSERT_TRUE(server_->installFabricAPI);
  const std::string byKey = std::string(kAPI) + "/project/fabric-api/version";
  up_.serve(std::string(kAPI) + "/project/fabric-api", R"({"id":"P7","slug":"fabric-api"})");
  // Versions are requested by the key fabric-api, although the project's answer gives the id P7;
  // the file address still contains P7.
  up_.serve(byKey, json::array({versionJSON("P7", "V1", "fabric-api-1.jar", "one")}).dump());
  up_.serve(filePath("P7", "V1", "fabric-api-1.jar"), "one");

  auto got = server_->installFabricAPIImpl("F", "1.20.1", "fabric");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, "fabric-api-1.jar");
  EXPECT_EQ(ReadAll(dir("F") / "mods/fabric-api-1.jar"), "one");
  // Finding the project directly makes the search unnecessary.
  EXPECT_TRUE(up_.seen(std::string(kAPI) + "/search").empty());
  auto listed = up_.seen(byKey);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].params.find("loaders")->second, R"(["fabric"])");
  expectCacheClean();

  // Without the project (nor a cached one), the first of five search hits.
  modrinth::ResetCacheForTests();
  makeInstance("G", "quilt");
  up_.serve(std::string(kAPI) + "/project/fabric-api", "", 404);
  // Just HIT1 gets a version list, so choosing the second hit would end in a 404.
  up_.serve(std::string(kAPI) + "/search", R"({"hits":[{"project_id":"HIT1"},{"project_id":"HIT2"}]})");
  up_.serve(std::string(kAPI) + "/project/HIT1/version",
            json::array({versionJSON("HIT1", "V9", "qfapi.jar", "nine")}).dump());
  up_.serve(filePath("HIT1", "V9", "qfapi.jar"), "nine");
  // Through the seam instance creation calls.
  auto st = server_->installFabricAPI("G", "1.21", "quilt");
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_EQ(ReadAll(dir("G") / "mods/qfapi.jar"), "nine");
  auto search = up_.seen(std::string(kAPI) + "/search");
  ASSERT_EQ(search.size(), 1u);
  // Five hits are requested here and one by the complete action, so the two searches are separate
  // requests with their own limits.
  EXPECT_EQ(search[0].params.find("limit")->second, "5");
  EXPECT_EQ(json::parse(search[0].params.find("facets")->second),
            json::parse(R"([["project_type:mod"],["categories:quilt"],["versions:1.21"]])"));
  expectCacheClean();
}

TEST_F(ResActions, InstallFabricAPIFailures) {
  start();
  makeInstance("F", "fabric");
  const std::string search = std::string(kAPI) + "/search";
  const std::string list = std::string(kAPI) + "/project/FAPI/version";
  // Turns either outcome into text. The "ok: " prefix keeps an unexpected success from matching
  // one of the error messages below.
  auto run = [&] {
    auto got = server_->installFabricAPIImpl("F", "1.20.1", "fabric");
    return got ? "ok: " + *got : got.error().text();
  };
  EXPECT_EQ(run(), "没找到 Fabric API");  // no project, search fails
  up_.serve(search, R"({"hits":[]})");
  EXPECT_EQ(run(), "没找到 Fabric API");
  up_.serve(search, R"({"hits":[{"project_id":"FAPI"}]})");
  EXPECT_NE(run(), "");  // the version list's own error
  up_.serve(list, "[]");
  // An empty list gets this fixed message, whereas in the step before, with no list served, the
  // request's own error is passed on. The complete action gives one message for both.
  EXPECT_EQ(run(), "Fabric API 没有适配 1.20.1 的版本");
  up_.serve(list, json::array({versionJSON("FAPI", "V", "", "", false)}).dump());
  EXPECT_EQ(run(), "没有可下载文件");
  up_.serve(list, json::array({versionJSON("FAPI", "V", "fabric-api.jar", "listed")}).dump());
  up_.serve(filePath("FAPI", "V", "fabric-api.jar"), "tampered");
  EXPECT_NE(run().find("文件校验失败"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir("F") / "mods/fabric-api.jar"));
  expectCacheClean();
}

TEST_F(ResActions, InstallFabricAPIFallsBackFromTheMirrorFileToTheOfficialOne) {
  start(true);
  makeInstance("F", "fabric");
  // The mirror answers the API but has not got the file.
  up_.serve("/mirror/modrinth/v2/project/fabric-api", R"({"id":"P7"})");
  // The version still lists the official file address, as the service does. The download turns it
  // into the mirror's address first and falls back to the listed one when the mirror answers 404.
  up_.serve("/mirror/modrinth/v2/project/fabric-api/version",
            json::array({versionJSON("P7", "V1", "fabric-api-1.jar", "one")}).dump());
  up_.serve(filePath("P7", "V1", "fabric-api-1.jar"), "one");

  auto got = server_->installFabricAPIImpl("F", "1.20.1", "fabric");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(ReadAll(dir("F") / "mods/fabric-api-1.jar"), "one");
  // Shows that the mirror was tried for the file before the official host. The number of tries is
  // left open, because a download may repeat a request.
  EXPECT_FALSE(up_.seen("/mirror/data/P7/versions/V1/fabric-api-1.jar").empty());
  expectCacheClean();
}

}  // namespace
