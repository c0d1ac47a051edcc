// Backgrounds through the real routes: the settings' save and clear rules,
// the local folder's listing, serving (ranges, conditional requests) and
// uploads, the remote picture cache against a stand-in image service, and
// the wallpaper-workshop scan over a fake Steam tree in the test's HOME.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "api/background.h"
#include "api/fixture.h"
#include "netx/netx.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "util/strings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::MockHTTP;
using testsupport::ReadAll;
using testsupport::WriteAll;
using namespace std::chrono_literals;

// Twenty-four bytes: the eight of the PNG signature and sixteen of filler. That is over the twelve
// bytes the type check needs, so the body counts as a picture although nothing could draw it.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "0123456789abcdef";
// Thirty-two bytes with "ftyp" at offset 4, which is where the type check finds an MP4. The
// explicit length 4 matters: built from a plain C string, the leading zero bytes would end the
// text at once and "ftyp" would move to the front.
const std::string kMP4 = std::string("\0\0\0\x18", 4) + "ftypisom" + std::string(20, 'v');

// SetUp starts no server, so a test can first lay out its files and then pick the stored settings
// through startWith. A test that needs other settings has to stop the server and call startWith
// again.
class BackgroundTest : public apitest::ServerTest {
 protected:
  void SetUp() override {
    apitest::ServerTest::SetUp();
    testsupport::NoProxy();
  }
  // Begins with the default configuration and lets the edit touch the background part alone;
  // without an edit the defaults stand. The client is used only after start, and its encoding
  // switch is set again here on each restart.
  void startWith(const std::function<void(cfg::BackgroundSettings&)>& edit = nullptr) {
    cfg::Config c = cfg::Default();
    if (edit) edit(c.appearance.background);
    start(c);
    // Queries are sent as the tests escape them ("+" for a blank).
    client->set_url_encode(false);
  }
  fs::path bgdir() const { return fs::path(data) / "backgrounds"; }
  // Uses the same key names as the "bg" object of the replies, so a test can compare a reply with
  // the stored settings as whole objects. A setting the route answers but this list lacks, or the
  // reverse, makes those comparisons fail.
  static json bgOf(const cfg::Config& c) {
    const auto& b = c.appearance.background;
    return json{{"enabled", b.enabled}, {"kind", b.kind},       {"from", b.from}, {"to", b.to},
                {"file", b.file},       {"apiURL", b.apiURL},   {"apiMinutes", b.apiMinutes},
                {"wallpaper", b.wallpaper}, {"dim", b.dim},     {"blur", b.blur},
                {"panel", b.panel},     {"panelBlur", b.panelBlur}};
  }
  httplib::Result post(const std::string& path, const std::string& body) {
    return client->Post(path.c_str(), body, "application/json");
  }
};

// ---------------------------------------------------------------------------
// Settings

TEST_F(BackgroundTest, SaveMergesByTheRulesOfEachKey) {
  // Every case starts from the same stored settings.
  auto base = [](cfg::BackgroundSettings& b) {
    // The numbers are non-zero and the strings non-empty, so that a value that was kept, one that
    // was reset and one that was cleared all look different afterwards.
    b.kind = "local";
    b.from = "#111111";
    b.to = "#222222";
    b.file = "old.png";
    b.apiURL = "https://img.example/old";
    b.apiMinutes = 30;
    b.wallpaper = "/w/431960/1/a.mp4";
    b.dim = 10;
    b.blur = 3;
    b.panel = 70;
    b.panelBlur = 9;
  };
  // The body goes to the route as it is. Keys that matter but are not in want are still covered in
  // part, since the reply must equal the stored settings as a whole.
  struct Case {
    const char* name;
    json body;
    json want;  // keys of the stored settings afterwards
  };
  // An absent key does not mean the same for each number: without dim, blur or panelBlur in the
  // body they fall to 0, while an absent panel stays at 70. Out-of-range values differ too: dim 95
  // becomes 80 and blur -1 becomes 0, but panel 101 is ignored, and panelBlur is capped from above
  // (55 gives 40) yet keeps its 9 when sent -3.
  std::vector<Case> cases = {
      {"unknown kind and nothing else: numbers to zero, panel kept",
       {{"kind", "video"}},
       {{"kind", "local"}, {"dim", 0}, {"blur", 0}, {"panelBlur", 0}, {"panel", 70}, {"enabled", true}, {"apiMinutes", 30}}},
      {"panel outside 20..100 is kept", {{"panel", 10}}, {{"panel", 70}}},
      {"panel 101 is kept", {{"panel", 101}}, {{"panel", 70}}},
      {"panel 100 is taken", {{"panel", 100}}, {{"panel", 100}}},
      {"panelBlur capped at 40", {{"panelBlur", 55}}, {{"panelBlur", 40}}},
      {"negative panelBlur keeps the stored one", {{"panelBlur", -3}}, {{"panelBlur", 9}}},
      {"dim and blur brought into range", {{"dim", 95}, {"blur", -1}}, {{"dim", 80}, {"blur", 0}}},
      {"from alone empties to", {{"from", "#abcdef"}, {"to", ""}}, {{"from", "#abcdef"}, {"to", ""}}},
      {"both colours empty change neither", {{"from", ""}, {"to", ""}}, {{"from", "#111111"}, {"to", "#222222"}}},
      {"file reduced to its last element", {{"file", "..\\x\\a.png"}}, {{"file", "a.png"}}},
      {"file with slashes and a drive", {{"file", "C:/pics/../b.jpg"}}, {{"file", "b.jpg"}}},
      {"apiURL trimmed", {{"apiURL", "  https://img.example/new  "}}, {{"apiURL", "https://img.example/new"}}},
      {"apiURL of spaces empties it", {{"apiURL", "   "}}, {{"apiURL", ""}}},
      {"empty strings never clear", {{"file", ""}, {"apiURL", ""}, {"wallpaper", ""}},
       {{"file", "old.png"}, {"apiURL", "https://img.example/old"}, {"wallpaper", "/w/431960/1/a.mp4"}}},
      {"a known kind is taken", {{"kind", "wallpaper"}}, {{"kind", "wallpaper"}}},
      {"enabled false turns the switch off", {{"enabled", false}}, {{"enabled", false}}},
      {"a positive interval is stored", {{"apiMinutes", 180}}, {{"apiMinutes", 180}}},
      // "no automatic change" is a choice the page offers: it must stick.
      {"interval 0 is stored when sent", {{"apiMinutes", 0}}, {{"apiMinutes", 0}}},
      {"a negative interval is ignored", {{"apiMinutes", -5}}, {{"apiMinutes", 30}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A save changes the stored settings, so each case after the first needs a new server. The
    // client is dropped first and the server stopped before it is destroyed, so nothing still
    // talks to it at that point.
    if (server) {
      client.reset();
      server->Stop();
      server.reset();
    }
    startWith(base);
    auto r = post("/api/background", c.body.dump());
    // The result is empty when no answer came at all; stopping here keeps the lines below from
    // reading through it.
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    json reply = json::parse(r->body);
    EXPECT_EQ(reply["ok"], true);
    json now = bgOf(server->Cfg());
    // Checked before the single keys: the reply has to show what was stored after ranges and
    // trimming were applied, not an echo of the body.
    EXPECT_EQ(reply["bg"], now);
    for (auto& [k, v] : c.want.items()) EXPECT_EQ(now[k], v) << k;
  }
}

// The body carries every setting and not just the switch, because a body with enabled alone would
// also set dim, blur and panelBlur to zero. The non-zero 25, 4 and 20 make such a loss visible.
TEST_F(BackgroundTest, FullSettingsWithEnabledFalseChangeOnlyTheSwitch) {
  startWith([](cfg::BackgroundSettings& b) {
    b.kind = "api";
    b.apiURL = "https://img.example/x";
    b.dim = 25;
    b.blur = 4;
    b.panel = 60;
    b.panelBlur = 20;
  });
  // This snapshot serves twice: its copy becomes the request body, and with the switch flipped it
  // becomes the expected result.
  json before = bgOf(server->Cfg());
  json body = before;
  body["enabled"] = false;
  ASSERT_EQ(post("/api/background", body.dump())->status, 200);
  json after = bgOf(server->Cfg());
  before["enabled"] = false;
  EXPECT_EQ(after, before);
  // A body without the key keeps the switch.
  ASSERT_EQ(post("/api/background", json{{"dim", 25}, {"blur", 4}, {"panel", 60}, {"panelBlur", 20}}.dump())->status, 200);
  EXPECT_EQ(server->Cfg().appearance.background.enabled, false);
  // The save reaches config.json.
  json file = json::parse(ReadAll(fs::path(data) / "config.json"));
  EXPECT_EQ(file["appearance"]["background"]["enabled"], false);
  EXPECT_EQ(file["appearance"]["background"]["apiURL"], "https://img.example/x");
}

TEST_F(BackgroundTest, TheUnwrappedRouteAnswersOptionsErrorsAndReads) {
  startWith();
  auto opt = client->Options("/api/background");
  ASSERT_TRUE(opt);
  EXPECT_EQ(opt->status, 200);
  EXPECT_EQ(json::parse(opt->body), json({{"ok", true}}));

  // The first two bodies are no JSON object and share one message. The third is an object whose
  // dim has the wrong type, so it fails later and under another prefix; only the start is compared
  // because details follow it.
  struct Bad {
    const char* body;
    const char* error;  // the start of it
  } bads[] = {{"{", "请求内容不是有效的 JSON 对象"}, {"[1]", "请求内容不是有效的 JSON 对象"}, {R"({"dim": "dark"})", "请求解析失败: "}};
  for (const auto& bad : bads) {
    SCOPED_TRACE(bad.body);
    auto r = post("/api/background", bad.body);
    ASSERT_EQ(r->status, 400);
    json j = json::parse(r->body);
    EXPECT_EQ(j["ok"], false);
    EXPECT_TRUE(util::StartsWith(j["error"].get<std::string>(), bad.error)) << j["error"];
  }
  // Zero is what the server started with, so none of the rejected bodies left anything in the
  // settings.
  EXPECT_EQ(server->Cfg().appearance.background.dim, 0);

  // Any method but POST and OPTIONS reads.
  auto r = client->Delete("/api/background");
  ASSERT_EQ(r->status, 200);
  json info = json::parse(r->body);
  EXPECT_EQ(info["ok"], true);
  EXPECT_EQ(info["bg"]["kind"], "gradient");
  EXPECT_EQ(info["dir"], bgdir().string());
  // The test never creates this folder itself, so it has to exist by the time the page has been
  // told its path.
  EXPECT_TRUE(fs::is_directory(bgdir()));
  EXPECT_TRUE(info["files"].is_array());
  EXPECT_TRUE(info["wallpapers"].is_array());
  EXPECT_TRUE(info.contains("steamNote"));

  // The gate holds for this route too.
  httplib::Headers foreign = {{"Origin", "http://evil.example"}};
  // The body is valid and would store dim 50 if it got through. The 403 together with the
  // unchanged 0 below shows that the request is refused before anything is saved.
  auto refused = client->Post("/api/background", foreign, R"({"dim":50})", "application/json");
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(server->Cfg().appearance.background.dim, 0);
}

// Each round compares all settings, so clearing one choice must leave the others and the kind
// alone: with "api" the address goes, but kind remains "api".
TEST_F(BackgroundTest, ClearEmptiesOneChoiceOnly) {
  auto base = [](cfg::BackgroundSettings& b) {
    b.kind = "api";
    b.from = "#010101";
    b.to = "#020202";
    b.file = "f.png";
    b.apiURL = "https://img.example/a";
    b.wallpaper = "/w/431960/1/v.mp4";
  };
  struct Case {
    const char* what;
    // Keys expected to turn into empty strings. An empty list means the request still succeeds but
    // changes nothing, as for "all" and for no name; " file " shows that blanks around a name are
    // dropped.
    std::vector<std::string> emptied;
  };
  std::vector<Case> cases = {{"api", {"apiURL"}},           {" file ", {"file"}},
                             {"fromto", {"from", "to"}},    {"wallpaper", {"wallpaper"}},
                             {"all", {}},                   {"", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (server) {
      client.reset();
      server->Stop();
      server.reset();
    }
    startWith(base);
    json before = bgOf(server->Cfg());
    // The client does not encode the address itself, so the blanks of " file " have to be escaped
    // here.
    auto r = client->Post(("/api/background/clear?what=" + util::QueryEscape(c.what)).c_str(), "", "text/plain");
    ASSERT_EQ(r->status, 200) << r->body;
    json reply = json::parse(r->body);
    EXPECT_EQ(reply["ok"], true);
    // Expected settings are built from the state before the request, so a key that changed without
    // being listed fails the comparison.
    json want = before;
    for (const auto& k : c.emptied) want[k] = "";
    EXPECT_EQ(reply["bg"], want);
    EXPECT_EQ(bgOf(server->Cfg()), want);
  }
  auto r = client->Get("/api/background/clear?what=api");
  // Clearing changes stored settings, so a plain read of the address is turned down even with a
  // valid name.
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json::parse(r->body)["error"], "不支持的方法");
}

// ---------------------------------------------------------------------------
// Local files

TEST_F(BackgroundTest, ListingKeepsMediaFilesNewestFirst) {
  startWith();
  // The upper-case ending here and the mixed-case one of the next file check that endings are
  // compared without regard to case, while the names are listed as they are on disk.
  WriteAll(bgdir() / "a.PNG", kPNG);
  WriteAll(bgdir() / "clip.WebM", "webm");
  WriteAll(bgdir() / "c d.jpg", "jpg");
  WriteAll(bgdir() / "notes.txt", "text");
  WriteAll(bgdir() / "b.png" / "inside.png", kPNG);  // a folder named like a picture
  // All times derive from this one reading. Two separate readings would differ slightly, and a.PNG
  // and "c d.jpg" would no longer tie; their exact tie is what shows that equal times fall back to
  // the order of names.
  auto now = fs::file_time_type::clock::now();
  fs::last_write_time(bgdir() / "a.PNG", now - 1h);
  fs::last_write_time(bgdir() / "clip.WebM", now);
  fs::last_write_time(bgdir() / "c d.jpg", now - 1h);

  json info = body(client->Get("/api/background"));
  std::vector<std::string> names;
  for (auto& f : info["files"]) names.push_back(f["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"clip.WebM", "a.PNG", "c d.jpg"}));
  EXPECT_EQ(info["files"][0]["video"], true);
  EXPECT_EQ(info["files"][1]["video"], false);
  EXPECT_EQ(info["files"][1]["size"], kPNG.size());
  // The blank in the name arrives as "+", so the page can use the address as it is.
  EXPECT_EQ(info["files"][2]["url"], "/api/background/file?n=c+d.jpg");
}

TEST_F(BackgroundTest, FileRouteServesOnlyMediaOfTheFolder) {
  startWith();
  WriteAll(bgdir() / "a.png", kPNG);
  WriteAll(bgdir() / "b.png" / "x", "");
  WriteAll(fs::path(data) / "secret.png", kPNG);  // beside the folder, not in it
  fs::create_symlink(fs::path(data) / "secret.png", bgdir() / "leak.png");  // a planted link out of it

  // Names are escaped so that slashes, backslashes and blanks reach the route as part of the
  // value.
  auto get = [&](const std::string& n) { return client->Get(("/api/background/file?n=" + util::QueryEscape(n)).c_str()); };
  // Each name fails for its own reason, yet the answer is the same. "../secret.png" is cut to
  // secret.png, which the folder does not hold; b.png is a folder; leak.png has a media name
  // inside the folder but leads to a file outside it.
  for (const char* n : {"..\\config.json", "../secret.png", "", ".", "..", "missing.png", "b.png", "a.txt", "leak.png"}) {
    SCOPED_TRACE(n);
    auto r = get(n);
    ASSERT_EQ(r->status, 400);
    EXPECT_EQ(json::parse(r->body)["error"], "背景文件不存在");
  }
  // A folder part is dropped: sub\a.png is a.png of the folder.
  for (const char* n : {"sub\\a.png", " a.png "}) {
    SCOPED_TRACE(n);
    auto r = get(n);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->body, kPNG);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "public, max-age=86400");
  }
}

TEST_F(BackgroundTest, ServingHonoursRangesAndConditionalRequests) {
  startWith();
  // The size is 32 + 100000 + 3 = 100035 bytes. The closing "END" lets the suffix range below
  // prove that it was counted from the end.
  std::string video = kMP4 + std::string(100000, 'x') + "END";
  WriteAll(bgdir() / "clip.mp4", video);
  WriteAll(bgdir() / "raw.bmp", std::string("BM") + std::string(40, '\0'));
  // Two days back puts the file clearly in the past and still after the 2001 dates used below, so
  // each condition has just one right outcome.
  fs::last_write_time(bgdir() / "clip.mp4", fs::file_time_type::clock::now() - 48h);

  auto full = client->Get("/api/background/file?n=clip.mp4");
  ASSERT_EQ(full->status, 200);
  EXPECT_EQ(full->body, video);
  EXPECT_EQ(full->get_header_value("Content-Type"), "video/mp4");
  std::string lastMod = full->get_header_value("Last-Modified");
  ASSERT_FALSE(lastMod.empty());

  // Both ends of a range are included, so 100-199 is 100 bytes, and the header must read "bytes
  // 100-199/100035".
  auto part = client->Get("/api/background/file?n=clip.mp4", {{"Range", "bytes=100-199"}});
  ASSERT_EQ(part->status, 206);
  EXPECT_EQ(part->body, video.substr(100, 100));
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 100-199/" + std::to_string(video.size()));

  // A range without a start asks for the last bytes: the final three here.
  auto tail = client->Get("/api/background/file?n=clip.mp4", {{"Range", "bytes=-3"}});
  ASSERT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, "END");

  // The date is sent back just as the server gave it. HTTP dates hold whole seconds while file
  // times may hold fractions, so the comparison has to ignore the fraction; otherwise the file
  // would look newer than its own date and be sent again.
  auto same = client->Get("/api/background/file?n=clip.mp4", {{"If-Modified-Since", lastMod}});
  EXPECT_EQ(same->status, 304);
  EXPECT_TRUE(same->body.empty());
  auto older = client->Get("/api/background/file?n=clip.mp4", {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(older->status, 200);

  // A range against an outdated copy gets the whole file.
  auto stale = client->Get("/api/background/file?n=clip.mp4",
                           {{"Range", "bytes=0-9"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(stale->status, 200);
  EXPECT_EQ(stale->body.size(), video.size());
  // With the matching date the range counts again. Together with the outdated case above, this
  // shows that If-Range chooses between part and whole and does not raise an error.
  auto current = client->Get("/api/background/file?n=clip.mp4", {{"Range", "bytes=0-9"}, {"If-Range", lastMod}});
  EXPECT_EQ(current->status, 206);

  // The file is newer than 2001, so the condition fails and the answer is 412 instead of the
  // content.
  auto changed = client->Get("/api/background/file?n=clip.mp4", {{"If-Unmodified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(changed->status, 412);

  auto bmp = client->Get("/api/background/file?n=raw.bmp");
  ASSERT_EQ(bmp->status, 200);
  EXPECT_EQ(bmp->get_header_value("Content-Type"), "image/bmp");
}

TEST_F(BackgroundTest, UploadStoresUnderItsOwnNameAndMakesItCurrent) {
  // The switch starts off, so an upload that turned it on would be noticed.
  startWith([](cfg::BackgroundSettings& b) { b.enabled = false; });
  // Every part is sent as application/octet-stream, and contents such as "first" are no real
  // pictures: what decides on acceptance here is the ending of the file name.
  auto upload = [&](const std::string& filename, const std::string& content, const std::string& field = "file") {
    httplib::MultipartFormDataItems items = {{field, content, filename, "application/octet-stream"}};
    return client->Post("/api/background/upload", items);
  };
  auto r = upload("photo.JPG", "first");
  ASSERT_EQ(r->status, 200) << r->body;
  json j = json::parse(r->body);
  EXPECT_EQ(j["name"], "photo.JPG");
  EXPECT_EQ(j["bg"]["kind"], "local");
  EXPECT_EQ(j["bg"]["file"], "photo.JPG");
  EXPECT_EQ(j["bg"]["enabled"], false);  // the switch is the user's
  EXPECT_EQ(ReadAll(bgdir() / "photo.JPG"), "first");

  // The same name again replaces the old content; no second file with a changed name is made.
  ASSERT_EQ(upload("photo.JPG", "second")->status, 200);
  EXPECT_EQ(ReadAll(bgdir() / "photo.JPG"), "second");

  // Folders in the sent name never reach the disk.
  r = upload("../../escape.png", kPNG);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json::parse(r->body)["name"], "escape.png");
  EXPECT_TRUE(fs::exists(bgdir() / "escape.png"));
  // Two steps up from the backgrounds folder is the parent of the data folder, which is where the
  // name would have landed if taken literally.
  EXPECT_FALSE(fs::exists(fs::path(data).parent_path() / "escape.png"));
  // Backslashes split the name as well, though on this platform they are ordinary characters in a
  // file name.
  r = upload("C:\\Users\\me\\clip.webm", "webm");
  EXPECT_EQ(json::parse(r->body)["name"], "clip.webm");

  struct Bad {
    std::string filename, field, error;
  };
  // After trimming and cutting off folders, "  " and "dir/" leave no name and so no ending, which
  // gives the message for a wrong type. The last entry has a good name under another field, so it
  // counts as no file received.
  for (const auto& b : std::vector<Bad>{{"notes.txt", "file", "只支持 png / jpg / webp / bmp / gif / mp4 / webm"},
                                         {"  ", "file", "只支持 png / jpg / webp / bmp / gif / mp4 / webm"},
                                         {"dir/", "file", "只支持 png / jpg / webp / bmp / gif / mp4 / webm"},
                                         {"a.png", "picture", "没有收到文件"}}) {
    SCOPED_TRACE(b.filename + "/" + b.field);
    auto bad = upload(b.filename, "x", b.field);
    ASSERT_EQ(bad->status, 400);
    EXPECT_EQ(json::parse(bad->body)["error"], b.error);
  }
  // The last accepted upload remains the current one; the rejected ones after it did not touch the
  // setting.
  EXPECT_EQ(server->Cfg().appearance.background.file, "clip.webm");
  EXPECT_FALSE(fs::exists(bgdir() / "notes.txt"));

  auto notForm = post("/api/background/upload", "{}");
  EXPECT_TRUE(util::StartsWith(json::parse(notForm->body)["error"].get<std::string>(), "读取上传文件失败: "));
  auto get = client->Get("/api/background/upload");
  EXPECT_EQ(json::parse(get->body)["error"], "不支持的方法");
  // No temporary upload is left behind in cache.
  std::error_code ec;
  // The error code keeps a missing cache folder from throwing: the loop then has nothing to visit
  // and the check holds.
  for (auto& e : fs::directory_iterator(fs::path(data) / "cache", ec))
    EXPECT_FALSE(util::StartsWith(e.path().filename().string(), "dl-")) << e.path();
}

TEST_F(BackgroundTest, OpenHandsTheFolderToTheDesktop) {
  fs::path bin = tmp.path() / "bin";
  fs::path log = tmp.path() / "opened.txt";
  WriteAll(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + "'\n");
  // A freshly written file is not executable, and the search through PATH needs it to be.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The value is copied because setenv may overwrite what getenv points to, and an unset PATH
  // becomes an empty string because a string cannot be built from null.
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  startWith();
  // PATH is put back right after this call and before the first assertion, since a failing
  // assertion leaves the test at once and later tests would otherwise run with the fake opener.
  auto r = client->Post("/api/background/open", "", "text/plain");
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json::parse(r->body)["dir"], bgdir().string());
  EXPECT_TRUE(fs::is_directory(bgdir()));
  // The shell makes the file before it writes the line: wait for the line.
  for (int i = 0; i < 200 && !util::EndsWith(ReadAll(log), "\n"); ++i) std::this_thread::sleep_for(10ms);
  // The wait above ends after 200 steps of 10 ms, so an opener that never ran shows up here as a
  // mismatch after about two seconds instead of a hang.
  EXPECT_EQ(ReadAll(log), bgdir().string() + "\n");
}

// ---------------------------------------------------------------------------
// Remote pictures

class RemoteTest : public BackgroundTest {
 protected:
  // Takes the name from the server's own hash function, so files placed here are the ones the
  // route looks up. The type lies beside it under the same name with ".type" added.
  fs::path cacheBin(const std::string& url) { return fs::path(data) / "bgcache" / (api::hashKey(url) + ".bin"); }
  // The r value is the same in each request and has no part in the cache name, which comes from
  // the address in u alone.
  httplib::Result remote(const std::string& u, bool fresh = false) {
    std::string q = "/api/background/remote?r=7&u=" + util::QueryEscape(u);
    if (fresh) q += "&fresh=1";
    return client->Get(q.c_str());
  }
  // A cached copy of an address, this old.
  void seed(const std::string& url, const std::string& bytes, std::chrono::minutes age) {
    // Writing sets the file time to now, so the age has to be applied last. Only the .bin file is
    // aged, and its time alone makes the copy old. The type is written with a line break, which
    // must not show up in the Content-Type answered later.
    WriteAll(cacheBin(url), bytes);
    WriteAll(cacheBin(url).string() + ".type", "image/png\n");
    fs::last_write_time(cacheBin(url), fs::file_time_type::clock::now() - age);
  }
  static std::string errorOf(const httplib::Result& r) { return json::parse(r->body, nullptr, false).value("error", ""); }
  MockHTTP site;
};

TEST_F(RemoteTest, AddressesMustBeWebAddressesWithAHost) {
  startWith();
  site.on("/a.png", MockHTTP::Reply{200, kPNG, "image/png"});
  for (const std::string& bad : {std::string("ftp://127.0.0.1/a.png"), std::string("http:///a.png"), std::string("a.png"),
                                 std::string("")}) {
    SCOPED_TRACE(bad);
    auto r = remote(bad);
    ASSERT_EQ(r->status, 400);
    EXPECT_EQ(errorOf(r), "背景地址不合法");
  }
  std::string upper = "HTTP://" + site.base().substr(7) + "/a.png";
  auto r = remote(upper);
  ASSERT_EQ(r->status, 200) << r->body << upper;
  EXPECT_EQ(r->body, kPNG);
  // Unlike the folder's files, which browsers may keep for a day, a remote picture has to be asked
  // for each time, so that the server's own cache decides about its age.
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  // An empty u takes the stored address.
  client.reset();
  server->Stop();
  server.reset();
  startWith([&](cfg::BackgroundSettings& b) { b.apiURL = site.base() + "/a.png"; });
  // Blanks count as empty. The earlier empty address was refused because no address was stored
  // then; now the stored one is fetched and cached under its own hash.
  r = remote("  ");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(ReadAll(cacheBin(site.base() + "/a.png")), kPNG);
  EXPECT_EQ(ReadAll(cacheBin(site.base() + "/a.png").string() + ".type"), "image/png");
}

TEST_F(RemoteTest, CacheAgeComesFromTheInterval) {
  std::string newer = std::string("\xFF\xD8\xFF", 3) + std::string(20, 'n');
  site.on("/pic", MockHTTP::Reply{200, newer, "image/jpeg"});
  std::string url = site.base() + "/pic";
  struct Case {
    int minutes;
    int ageMinutes;
    bool fetches;
  };
  // With a 30 minute interval a copy 20 minutes old is served and one of 40 is fetched again.
  // Interval 0 does not mean that a copy lasts for ever: 300 minutes is still served, 400 is not.
  for (const auto& c : std::vector<Case>{{30, 20, false}, {30, 40, true}, {0, 300, false}, {0, 400, true}}) {
    SCOPED_TRACE(testing::Message() << c.minutes << " min, " << c.ageMinutes << " old");
    if (server) {
      client.reset();
      server->Stop();
      server.reset();
    }
    startWith([&](cfg::BackgroundSettings& b) { b.apiMinutes = c.minutes; });
    // Seeding in each round also undoes the previous one, whose fetch may have left the JPEG and
    // its type under the same name.
    seed(url, kPNG, std::chrono::minutes(c.ageMinutes));
    // Forgets the requests counted so far but keeps the registered reply, which the second and
    // fourth rounds still need.
    site.clear();
    auto r = remote(url);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(site.count("/pic"), c.fetches ? 1u : 0u);
    EXPECT_EQ(r->body, c.fetches ? newer : kPNG);
    EXPECT_EQ(r->get_header_value("Content-Type"), c.fetches ? "image/jpeg" : "image/png");
  }
}

TEST_F(RemoteTest, FreshFetchesAndStillFallsBackToTheCache) {
  startWith();
  std::string url = site.base() + "/pic";
  seed(url, kPNG, 1min);
  // The service gives no useful type, yet video/mp4 is expected below, so the type has to come
  // from the bytes.
  site.on("/pic", MockHTTP::Reply{200, kMP4, "application/octet-stream"});
  auto r = remote(url, true);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kMP4);
  EXPECT_EQ(r->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(ReadAll(cacheBin(url)), kMP4);

  // Registering the path again replaces its reply. The copy to fall back on is now the video
  // fetched a moment ago, not the seeded picture.
  site.on("/pic", MockHTTP::Reply{500, "down", "text/plain"});
  r = remote(url, true);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kMP4);

  // A copy without its type file is answered with an empty type.
  fs::remove(cacheBin(url).string() + ".type");
  r = remote(url, true);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kMP4);
  EXPECT_EQ(r->get_header_value("Content-Type"), "");
}

TEST_F(RemoteTest, FailuresWithoutACachedCopyReachThePage) {
  startWith();
  site.on("/missing", MockHTTP::Reply{404, "nope", "text/plain"});
  site.on("/short", MockHTTP::Reply{200, std::string("\x89PNG", 4) + "1234567", "image/png"});  // 11 bytes
  // This address names itself. The expected message is the one for "not a picture" and not the one
  // for too many steps, so a loop back to the same address ends the search differently from a long
  // chain.
  site.on("/self", [&](const MockHTTP::Seen&) { return MockHTTP::Reply{200, json{{"url", site.base() + "/self"}}.dump()}; });
  // The "url" here starts with "//" and has no scheme, so it does not count as a web address, and
  // the title is no address either.
  site.on("/none", MockHTTP::Reply{200, R"({"data":{"title":"no picture"},"url":"//cdn.example/a.png"})"});
  struct Case {
    std::string path, error;
  };
  for (const auto& c : std::vector<Case>{{"/missing", "背景地址返回 HTTP 404"},
                                         {"/short", "这个地址不是图片"},
                                         {"/self", "这个地址不是图片"},
                                         {"/none", "这个地址不是图片"}}) {
    SCOPED_TRACE(c.path);
    auto r = remote(site.base() + c.path);
    ASSERT_EQ(r->status, 400);
    EXPECT_EQ(errorOf(r), c.error);
    // A failed answer must not be stored, or a later request would be served the error as if it
    // were a cached picture.
    EXPECT_FALSE(fs::exists(cacheBin(site.base() + c.path)));
  }
  // The same 404 with a copy on disk answers the copy, however old.
  seed(site.base() + "/missing", kPNG, std::chrono::minutes(60 * 24 * 30));
  auto r = remote(site.base() + "/missing");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kPNG);
  // A service that is not there at all.
  r = remote("http://127.0.0.1:1/x");
  // Port 1 is expected to have no listener, so the connection itself fails. That gives another
  // message than a service that answers with an error status.
  ASSERT_EQ(r->status, 400);
  EXPECT_TRUE(util::StartsWith(errorOf(r), "下载背景失败: ")) << errorOf(r);
}

TEST_F(RemoteTest, JSONAnswersAreFollowedAtMostThreeTimes) {
  startWith();
  // /<name><i> names /<name><i+1>; /<name><pictureAt> is the picture.
  auto chain = [&](const std::string& name, int pictureAt) {
    // All six steps are registered whatever pictureAt is, so a server that followed too far would
    // find a further answer and be caught by the request count.
    for (int i = 0; i < 6; ++i) {
      std::string path = "/" + name + std::to_string(i);
      if (i == pictureAt) {
        site.on(path, MockHTTP::Reply{200, kPNG, "image/png"});
      } else {
        // Nested the way image services answer: data.url, or a list.
        json next = i % 2 ? json{{"data", {{"url", site.base() + "/" + name + std::to_string(i + 1)}}}}
                          : json::array({json{{"images", json::array({json{{"imgurl", site.base() + "/" + name + std::to_string(i + 1)}}})}}});
        // The leading blanks check that JSON is recognised even when it does not begin at the
        // first byte.
        site.on(path, MockHTTP::Reply{200, "  " + next.dump()});
      }
    }
  };
  // The picture is at step 3: a0, a1 and a2 each name the next and a3 delivers it, which makes
  // three follows and four requests.
  chain("a", 3);
  auto r = remote(site.base() + "/a0");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->body, kPNG);
  EXPECT_EQ(site.total(), 4u);

  site.clear();
  // One step more: the picture at b4 would need a fifth request, so the route gives up after b3.
  // The new letter gives new addresses, so no copy cached from the first chain can answer.
  chain("b", 4);
  r = remote(site.base() + "/b0");
  ASSERT_EQ(r->status, 400);
  EXPECT_EQ(errorOf(r), "背景接口跳转层数过多（已试 4 层），请换一个图片地址");
  EXPECT_EQ(site.total(), 4u);
}

TEST(PickURL, FindsTheFirstWebAddress) {
  struct Case {
    const char* body;
    const char* want;
  };
  // Depth is limited: an address inside four nested objects is found, one inside five is not. A
  // bare string is not taken although it is valid JSON, and text that cannot be parsed gives an
  // empty result rather than an error.
  for (const auto& c : std::vector<Case>{
           {R"({"url":"https://a/1.png"})", "https://a/1.png"},
           {R"({"pic":"http://a/p","url":"https://a/u"})", "https://a/u"},  // "url" is asked first
           {R"({"url":"//a/x","data":{"url":"https://a/d"}})", "https://a/d"},
           {R"({"url":"HTTPS://a/x"})", ""},  // the prefix is compared exactly
           {R"([{"x":1},{"src":"http://a/s"}])", "http://a/s"},
           {R"({"a":{"b":{"c":{"d":{"url":"http://deep/4"}}}}})", "http://deep/4"},
           {R"({"a":{"b":{"c":{"d":{"e":{"url":"http://deep/5"}}}}}})", ""},
           {R"("http://a/plain")", ""},
           {"not json", ""},
       }) {
    EXPECT_EQ(api::pickURLFromJSON(c.body), c.want) << c.body;
  }
}

TEST(SniffMedia, KnowsSevenTypesFromTwelveBytes) {
  // Fills up to sixteen bytes so that the length check passes and only the signature decides. The
  // min keeps the subtraction from wrapping round to a huge count for a head longer than sixteen.
  auto pad = [](std::string head) { return head + std::string(16 - std::min<size_t>(head.size(), 16), '\0'); };
  EXPECT_EQ(api::sniffMediaType(pad("\x89PNG")), "image/png");
  EXPECT_EQ(api::sniffMediaType(pad("\xFF\xD8\xFF")), "image/jpeg");
  EXPECT_EQ(api::sniffMediaType(pad("GIF89a")), "image/gif");
  // The explicit length keeps the zero bytes after RIFF. The word at offset 8 is what counts: with
  // WAVE there, as in the next line, the same container is no picture.
  EXPECT_EQ(api::sniffMediaType(std::string("RIFF\0\0\0\0WEBPVP8 ", 16)), "image/webp");
  EXPECT_EQ(api::sniffMediaType(std::string("RIFF\0\0\0\0WAVEfmt ", 16)), "");
  EXPECT_EQ(api::sniffMediaType(pad("BM")), "image/bmp");
  EXPECT_EQ(api::sniffMediaType(kMP4), "video/mp4");
  EXPECT_EQ(api::sniffMediaType(pad("\x1A\x45\xDF\xA3")), "video/webm");
  EXPECT_EQ(api::sniffMediaType(pad("<html>")), "");
  // A full PNG signature, but eleven bytes in all: one short of twelve gives no type, however
  // clear the start is.
  EXPECT_EQ(api::sniffMediaType(std::string("\x89PNG\r\n\x1a\n123", 11)), "");
}

// ---------------------------------------------------------------------------
// Wallpaper workshop

class WallpaperTest : public BackgroundTest {
 protected:
  void SetUp() override {
    BackgroundTest::SetUp();
    // Only the paths are set and nothing is created, so a test can also see a home without any
    // Steam folder.
    steam = sandbox.home() / ".local/share/Steam";
    ws = steam / "steamapps/workshop/content/431960";
  }
  // A null project writes no project.json, and the folder is made in any case, so an item can be
  // empty. File names may hold a subfolder, as "sub/index.htm" does.
  void item(const std::string& id, const json& project, const std::map<std::string, std::string>& files) {
    if (!project.is_null()) WriteAll(ws / id / "project.json", project.dump());
    fs::create_directories(ws / id);
    for (auto& [n, d] : files) WriteAll(ws / id / n, d);
  }
  json rescan() { return body(client->Post("/api/background/rescan", "", "text/plain")); }
  fs::path steam, ws;
};

TEST_F(WallpaperTest, ScanKeepsPlainMediaAndCountsTheRest) {
  // The blanks around the title must be gone in the result, and the capital in "Video" must not
  // matter.
  item("100", {{"title", "  Beta  "}, {"type", "Video"}, {"file", "clip.mp4"}, {"preview", "preview.gif"}},
       {{"clip.mp4", kMP4}, {"preview.gif", "GIF89a"}});
  item("101", {{"title", "scene"}, {"type", "scene"}, {"file", "scene.pkg"}}, {{"scene.pkg", "pkg"}, {"preview.jpg", "j"}});
  item("102", {{"title", "site"}, {"type", "web"}, {"file", "index.html"}}, {{"index.html", "<html>"}});
  // The named file is a playable video, but the declared type already rules the item out, and it
  // is counted among the skipped ones.
  item("103", {{"title", "app"}, {"type", "Application"}, {"file", "a.mp4"}}, {{"a.mp4", kMP4}});
  item("104", nullptr, {{"sub/index.htm", "<html>"}});                       // web, no project file
  item("105", nullptr, {});                                                   // empty: nothing
  item("106", {{"title", "alpha"}}, {{"z.webm", "webm"}, {"b.png", kPNG}});  // no file: the video of the folder
  item("107", {{"title", "only preview"}}, {{"preview.jpg", "j"}});           // nothing
  item("108", {{"title", ""}, {"file", "x\\y\\a.png"}}, {{"a.png", kPNG}});   // its own preview, titled by id
  item("109", "not an object", {{"c.jpg", "j"}});                             // undecodable: looked into
  item("abc", {{"title", "named"}, {"file", "n.mp4"}}, {{"n.mp4", kMP4}});    // no workshop number
  WriteAll(ws / "110", "a file, not an item folder");
  // ~/.steam/steam is the usual link to the same root: one folder, not two.
  fs::create_directories(sandbox.home() / ".steam");
  fs::create_directory_symlink(steam, sandbox.home() / ".steam/steam");
  startWith();

  json s = rescan();
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["steamDirs"], json::array({ws.string()}));
  std::vector<std::string> ids, titles;
  for (auto& w : s["wallpapers"]) {
    ids.push_back(w["id"]);
    titles.push_back(w["title"]);
  }
  // The order follows the titles without regard to case; compared byte by byte, "Beta" would come
  // before "alpha". Item 108 has an empty title and 109 an undecodable project, so both take part
  // under their ids.
  EXPECT_EQ(ids, (std::vector<std::string>{"108", "109", "106", "100"}));
  EXPECT_EQ(titles, (std::vector<std::string>{"108", "109", "alpha", "Beta"}));
  // The four are 101, 102, 103 and 104. Items with nothing usable, such as 105 and 107, and the
  // folder without a number are left out without being counted.
  EXPECT_EQ(s["steamNote"], "只认视频与图片：另有 4 张网页 / 场景包类壁纸已跳过");

  json beta = s["wallpapers"][3];
  EXPECT_EQ(beta["path"], (ws / "100/clip.mp4").string());
  EXPECT_EQ(beta["video"], true);
  EXPECT_EQ(beta["url"], "/api/background/wallpaper?p=" + util::QueryEscape((ws / "100/clip.mp4").string()));
  EXPECT_EQ(beta["preview"], "/api/background/wallpaper?p=" + util::QueryEscape((ws / "100/preview.gif").string()));
  EXPECT_EQ(s["wallpapers"][2]["path"], (ws / "106/z.webm").string());
  // The folder also holds b.png, but a video gets a preview only when its project names one. A
  // picture, like item 108 below, serves as its own.
  EXPECT_EQ(s["wallpapers"][2]["preview"], "");
  json own = s["wallpapers"][0];
  EXPECT_EQ(own["video"], false);
  EXPECT_EQ(own["preview"], own["url"]);

  // The page's thumbnails and the layer load through the wallpaper route.
  auto r = client->Get(beta["url"].get<std::string>().c_str());
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kMP4);
  EXPECT_EQ(r->get_header_value("Content-Type"), "video/mp4");
}

TEST_F(WallpaperTest, LibrariesOfTheInstallationAreScannedToo) {
  fs::path lib = tmp.path() / "Games Lib";
  // The item has no project.json, so its video has to be found by looking into the folder. The
  // blank in the library's name must survive reading the list.
  WriteAll(lib / "steamapps/workshop/content/431960/7/v.mp4", kMP4);
  item("5", {{"title", "home"}}, {{"h.png", kPNG}});
  // Steam lists its own root among the libraries; that one stays single.
  WriteAll(steam / "steamapps/libraryfolders.vdf",
           "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() + "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
               lib.string() + "\"\n\t\t\"apps\" { \"431960\" \"1\" }\n\t}\n}\n");
  startWith();
  json s = rescan();
  // The installation's own folder comes first and once, although the list names it again as entry
  // "0". The "431960" under "apps" is a key there and must not be taken for a path.
  EXPECT_EQ(s["steamDirs"], json::array({ws.string(), (lib / "steamapps/workshop/content/431960").string()}));
  EXPECT_EQ(s["wallpapers"].size(), 2u);
  EXPECT_EQ(s["steamNote"], "");
}

TEST(SteamLibraries, ReadsPathsWithDoubledBackslashes) {
  testsupport::TempDir t;
  WriteAll(t.path() / "steamapps/libraryfolders.vdf",
           R"("libraryfolders" { "0" { "path"  "C:\\Program Files (x86)\\Steam" } "1" { "path" "D:\\Lib" "label" "" } })");
  // Each doubled backslash in the file stands for one in the path. The order of the file is kept,
  // and a missing file gives an empty list instead of an error.
  EXPECT_EQ(api::steamLibraries(t.path().string()), (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "D:\\Lib"}));
  EXPECT_TRUE(api::steamLibraries((t.path() / "none").string()).empty());
}

TEST(WorkshopRoot, FindsTheFolderOfACandidate) {
  testsupport::TempDir t;
  fs::create_directories(t.path() / "a/steamapps/workshop/content/431960");
  fs::create_directories(t.path() / "b/workshop/content/431960");
  fs::create_directories(t.path() / "c/431960");
  // Blanks around the candidate and a slash at its end are dropped before the known subfolders are
  // tried.
  EXPECT_EQ(api::workshopRoot(" " + (t.path() / "a/").string() + " "), (t.path() / "a/steamapps/workshop/content/431960").string());
  EXPECT_EQ(api::workshopRoot((t.path() / "b").string()), (t.path() / "b/workshop/content/431960").string());
  EXPECT_EQ(api::workshopRoot((t.path() / "c/431960").string()), (t.path() / "c/431960").string());
  EXPECT_EQ(api::workshopRoot((t.path() / "d/431960").string()), "");
  // The 431960 folder lies directly in c, which is neither of the two layouts looked for below a
  // candidate; it is accepted only when named itself, and only if it exists.
  EXPECT_EQ(api::workshopRoot((t.path() / "c").string()), "");
  EXPECT_EQ(api::workshopRoot("  "), "");
}

TEST_F(WallpaperTest, NotesSayWhatWasFound) {
  startWith();
  json s = rescan();
  // With no folder found the list is null, whereas the wallpapers are an empty array; the page
  // gets both forms.
  EXPECT_TRUE(s["steamDirs"].is_null());
  EXPECT_EQ(s["wallpapers"], json::array());
  EXPECT_EQ(s["steamNote"], "没有找到 Steam 创意工坊目录，确认 Steam 和「壁纸引擎」装好并至少订阅过一张壁纸");

  fs::create_directories(ws);
  EXPECT_EQ(rescan()["steamNote"], "找到了创意工坊目录，但里面没有能直接当背景的壁纸（只认视频与图片）");
  // These items hold nothing but a project file, so the declared type alone is enough to count
  // them as skipped.
  item("1", {{"type", "web"}}, {});
  item("2", {{"type", "web"}}, {});
  EXPECT_EQ(rescan()["steamNote"], "只认视频与图片：2 张网页 / 场景包类壁纸已跳过");
}

TEST_F(WallpaperTest, InfoReusesTheScanAndRescanForcesIt) {
  item("1", {{"title", "one"}}, {{"a.png", kPNG}});
  startWith();
  EXPECT_EQ(rescan()["wallpapers"].size(), 1u);
  item("2", {{"title", "two"}}, {{"b.png", kPNG}});
  // The second item is already on disk, but a plain read answers from the earlier scan and still
  // shows one.
  EXPECT_EQ(body(client->Get("/api/background"))["wallpapers"].size(), 1u);
  EXPECT_EQ(body(client->Get("/api/background"))["wallpapers"].size(), 1u);
  EXPECT_EQ(rescan()["wallpapers"].size(), 2u);
  item("3", {{"title", "three"}}, {{"c.png", kPNG}});
  // The second forced scan follows right after the first and must look at the disk again. Its
  // result then replaces what plain reads answer, as the last line checks.
  EXPECT_EQ(rescan()["wallpapers"].size(), 3u);
  EXPECT_EQ(body(client->Get("/api/background"))["wallpapers"].size(), 3u);
}

TEST_F(WallpaperTest, RouteServesOnlyMediaInsideAWorkshopFolder) {
  // The empty braces make a null value, so this item has no project file; the route has to work
  // from the path alone.
  item("1", {}, {{"a.png", kPNG}, {"notes.txt", "t"}});
  fs::create_directories(ws / "1/d.png");
  WriteAll(tmp.path() / "elsewhere/a.png", kPNG);
  // The name merely ends in the workshop number, so comparing the end of the path and not whole
  // folder names would accept it.
  WriteAll(tmp.path() / "x431960/a.png", kPNG);
  // A workshop-shaped folder no scan found, and links inside a real item
  // that lead to a picture of the data folder and to a linked-out folder.
  fs::path stray = tmp.path() / "stray/steamapps/workshop/content/431960";
  WriteAll(stray / "1/a.png", kPNG);
  WriteAll(fs::path(data) / "backgrounds/private.png", kPNG);
  fs::create_symlink(fs::path(data) / "backgrounds/private.png", ws / "1/leak.png");
  fs::create_directory_symlink(fs::path(data) / "backgrounds", ws / "2");
  startWith();
  auto get = [&](const std::string& p) { return client->Get(("/api/background/wallpaper?p=" + util::QueryEscape(p)).c_str()); };
  // The stray folder has the right shape but no scan reported it, so shape alone is not enough.
  // The two links lie inside a real workshop folder by name but lead elsewhere, so the place a
  // path really ends at has to be checked.
  for (const std::string& bad :
       {(stray / "1/a.png").string(), (ws / "1/leak.png").string(), (ws / "2/private.png").string(),
        (tmp.path() / "elsewhere/a.png").string(), (tmp.path() / "x431960/a.png").string(),
        (ws / "1/../../../../../../elsewhere/a.png").string(), std::string("431960/1/a.png"), (ws / "1/d.png").string(),
        (ws / "1/notes.txt").string(), (ws / "1/missing.png").string(), std::string("")}) {
    SCOPED_TRACE(bad);
    auto r = get(bad);
    ASSERT_EQ(r->status, 400);
    EXPECT_EQ(json::parse(r->body)["error"], "壁纸文件不存在");
  }
  // The blanks and the "./" are harmless spelling: the path is tidied before it is compared, so it
  // still counts as lying inside the folder.
  auto r = get(" " + (ws / "1/./a.png").string() + " ");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kPNG);
  EXPECT_EQ(r->get_header_value("Cache-Control"), "public, max-age=86400");
}

}  // namespace
