// The skin routes of a real server: the library (list, serve, upload,
// delete to the trash, player-name lookup), remote skins with their disk
// cache, skin source addresses, variants with their cache, and the skin
// pack applied to instances. Outside services are a mock on 127.0.0.1.
#include <gtest/gtest.h>
#include <zip.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>

#include "api/fixture.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "skin/pngs.h"
#include "skin/skin.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "util/strings.h"

namespace {

using nlohmann::json;
using testsupport::MockHTTP;
using namespace skintest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Standard base64 with "=" padding, used to build upload bodies. For example "Ma" gives n =
// 0x4D6100, whose six-bit groups 19, 22 and 4 become "TWE", and one "=" fills the place of the
// absent third byte.
std::string b64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size, not i < size - 2, because size() is unsigned and the subtraction
  // would wrap round for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts matter where char is signed: a byte such as 0x89, the first of every PNG, would
    // otherwise widen to a negative number and push the index into t out of range.
    unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    // n holds at most 24 bits here, so n >> 18 is already below 64 and needs no mask, unlike the
    // lower groups.
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], t[n & 63]};
  }
  // One byte left over: its eight bits fill one character and the top two bits of the next, and
  // the other four bits stay zero.
  if (in.size() - i == 1) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    out += {t[n >> 18], t[(n >> 12) & 63], '=', '='};
  } else if (in.size() - i == 2) {
    unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], '='};
  }
  return out;
}

// The size is free, so a test can ask for a legacy 64x32 picture or for one that is no skin size,
// such as 64x48.
std::string pngOf(int w, int h, RGBA c = {10, 20, 30, 255}) { return toPNG(Pic(w, h, c)); }

// Fixture that runs the server with its player-info and texture addresses pointed at the mock svc.
// Tests plant files directly under skins, talk to the server through client, and then check both
// the reply and the folder.
class SkinRoutes : public apitest::ServerTest {
 protected:
  // The order counts: the base SetUp comes first, then the redirect and the built-in skin, and
  // start() runs only when both are in place. The client is adjusted last.
  void SetUp() override {
    apitest::ServerTest::SetUp();
    json map = {{std::string(netx::ep::PlayerInfo), svc.base() + "/info"},
                {std::string(netx::ep::Textures), svc.base() + "/tex"}};
    // Keys are the real service addresses and values are paths on the mock, so a request for
    // <Textures>/texture/abc arrives at svc as /tex/texture/abc.
    redirect.emplace(tmp.path(), map);
    skins = fs::path(data) / "skins";
    // A real classic skin among the built-in assets. SourceAddresses expects exactly these bytes
    // back when it asks for the classic model.
    testsupport::WriteAll(web / "assets/skins/official/steve-classic.png", toPNG(skinPic(false)));
    start();
    // Query texts here are escaped already ("+" for a blank).
    client->set_url_encode(false);
  }
  // The reverse of SetUp: the redirect stays in force until the base fixture has been taken down,
  // and is dropped afterwards.
  void TearDown() override {
    apitest::ServerTest::TearDown();
    redirect.reset();
  }
  // The parameter hides the inherited body() helper, hence the explicit this->.
  json upload(const json& body) { return this->body(client->Post("/api/skin/upload", body.dump(), "application/json")); }
  // The reply of a GET as (status, body).
  std::pair<int, std::string> get(const std::string& path) {
    // Without any answer the result is status 0, so a comparison with an expected status fails
    // cleanly and no null result is dereferenced.
    auto r = client->Get(path.c_str());
    if (!r) return {0, ""};
    return {r->status, r->body};
  }
  // For GET routes that refuse with 400 and a JSON "error" text. A JSON object without that field
  // gives "", which then fails the caller's comparison.
  std::string errorOf(const std::string& path) {
    auto [status, b] = get(path);
    EXPECT_EQ(status, 400) << path;
    return json::parse(b, nullptr, false).value("error", "");
  }
  // Asks for src converted to model and returns the PNG bytes. Both values are escaped here, so
  // callers pass plain text; a src that itself holds an escaped address is escaped a second time,
  // as it must be.
  std::string variant(const std::string& src, const std::string& model) {
    auto r = client->Get(("/api/skin/variant?src=" + util::QueryEscape(src) + "&model=" + util::QueryEscape(model)).c_str());
    EXPECT_TRUE(r && r->status == 200) << src << ": " << (r ? r->body : "no answer");
    // EXPECT_TRUE above does not leave the function, so a missing answer has to be guarded against
    // again here and in the return.
    if (r) {
      EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
    }
    return r ? r->body : "";
  }
  // The file clock may count from another epoch than Unix time, so the value goes through
  // from_sys. Whole seconds let a test compare the listed modTime exactly.
  void setMTime(const fs::path& p, std::int64_t unixSeconds) {
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unixSeconds))));
  }

  MockHTTP svc;
  // Optional because it cannot be built with the fixture: it needs tmp and the mock's address,
  // which SetUp supplies.
  std::optional<testsupport::Redirect> redirect;
  // SetUp sets only the path. A test that plants links makes sure of the folder itself first.
  fs::path skins;
};

// Rows come newest first, and equal times fall back to the name. Six entries are planted and three
// must show.
TEST_F(SkinRoutes, ListingReadsTheFolder) {
  // Asked before any skin is written: the reply must be an empty array, not null and not an error.
  auto empty = body(client->Get("/api/skins"));
  EXPECT_EQ(empty["ok"], true);
  EXPECT_EQ(empty["skins"], json::array());

  // The extension is matched in any letter case. The name loses it, while src keeps the file's own
  // spelling, "x.PNG".
  testsupport::WriteAll(skins / "x.PNG", toPNG(skinPic(true)));
  testsupport::WriteAll(skins / "b.png", pngOf(64, 32));
  testsupport::WriteAll(skins / "a.png", pngOf(64, 64));
  // This one and the next two must stay out of the list: a remote cache file, a file with another
  // extension, and a directory whose name merely ends in .png.
  testsupport::WriteAll(skins / "remote-1a2b.png", pngOf(64, 64));
  testsupport::WriteAll(skins / "notes.txt", "hi");
  fs::create_directories(skins / "y.png");
  // Times are set after all the writes, since writing a file would reset its time. x is the
  // newest; a and b tie, although b was written first.
  setMTime(skins / "x.PNG", 1700000000);
  setMTime(skins / "a.png", 1600000000);
  setMTime(skins / "b.png", 1600000000);

  auto j = body(client->Get("/api/skins"));
  ASSERT_EQ(j["skins"].size(), 3u) << j.dump();
  EXPECT_EQ(j["skins"][0]["name"], "x");
  EXPECT_EQ(j["skins"][0]["src"], "/api/skins/x.PNG");
  EXPECT_EQ(j["skins"][0]["model"], "slim");
  EXPECT_EQ(j["skins"][0]["modTime"], 1700000000);
  EXPECT_EQ(j["skins"][0]["size"], fs::file_size(skins / "x.PNG"));
  // equal times keep the name order
  EXPECT_EQ(j["skins"][1]["name"], "a");
  EXPECT_EQ(j["skins"][2]["name"], "b");
  EXPECT_EQ(j["skins"][2]["model"], "classic");
  // keys in the row's fixed order
  EXPECT_EQ(client->Get("/api/skins")->body.find(R"({"name":"x","src":"/api/skins/x.PNG","model":"slim","size":)") !=
                std::string::npos,
            true);
}

// One table covers accepted and refused uploads; the later blocks cover a blank name and a
// repeated one.
TEST_F(SkinRoutes, UploadRules) {
  struct Case {
    const char* name;
    json body;
    // Compared as a prefix of the reply's error, so a case can leave out wording that varies, such
    // as the JSON library's detail after "请求解析失败: ".
    const char* err;   // nullptr: success
    const char* file;  // the saved file on success
  } cases[] = {
      {"64x32 data URL", {{"name", "old"}, {"data", "data:image/png;base64," + b64(pngOf(64, 32))}}, nullptr, "old.png"},
      {"64x64 bare", {{"name", " plain "}, {"data", b64(pngOf(64, 64))}}, nullptr, "plain.png"},
      {"128x128", {{"name", "hd"}, {"data", b64(pngOf(128, 128))}}, nullptr, "hd.png"},
      {"cleaned name", {{"name", "a/b:c"}, {"data", b64(pngOf(64, 64))}}, nullptr, "a_b_c.png"},
      {"64x48", {{"name", "x"}, {"data", b64(pngOf(64, 48))}}, "皮肤图片比例不对（应为 64×32 或 64×64）", nullptr},
      {"jpeg", {{"name", "x"}, {"data", b64(std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11))}}, "这不是有效的 PNG 图片", nullptr},
      {"bad base64", {{"name", "x"}, {"data", "data:,@@@@"}}, "图片数据解析失败: illegal base64 data at input byte 0", nullptr},
      {"name not text", {{"name", 5}, {"data", ""}}, "请求解析失败: ", nullptr},
  };
  // Cases share one library folder, so each accepted one has a file name of its own. The jpeg
  // bytes are built with an explicit length of 11, because they contain zero bytes that would end
  // a C string early.
  for (auto& c : cases) {
    auto j = upload(c.body);
    if (!c.err) {
      ASSERT_EQ(j["ok"], true) << c.name << ": " << j.dump();
      EXPECT_EQ(j["src"], std::string("/api/skins/") + c.file) << c.name;
      EXPECT_TRUE(fs::is_regular_file(skins / c.file)) << c.name;
    } else {
      EXPECT_EQ(j["ok"], false) << c.name;
      // rfind(text, 0) looks at position 0 only, so a result of 0 means "starts with".
      EXPECT_EQ(j["error"].get<std::string>().rfind(c.err, 0), 0u) << c.name << ": " << j.dump();
    }
  }
  EXPECT_EQ(body(client->Get("/api/skin/upload"))["error"], "不支持的方法");

  // A name of blanks alone is replaced by a generated one: "skin-" and at least nine digits.
  // regex_match tests the whole name, so nothing may follow the digits.
  auto blank = upload({{"name", "   "}, {"data", b64(pngOf(64, 64))}});
  EXPECT_TRUE(std::regex_match(blank["name"].get<std::string>(), std::regex("skin-[0-9]{9,}"))) << blank.dump();

  // The second upload under one name wins; what is kept is the image, not
  // bytes that trailed it.
  upload({{"name", "same"}, {"data", b64(pngOf(64, 64, {1, 1, 1, 255}))}});
  // The two uploads differ in pixels and in arm model, so the reply's model and the stored pixels
  // both show which one was kept.
  auto second = upload({{"name", "same"}, {"data", b64(toPNG(skinPic(true)) + "trailing junk")}});
  EXPECT_EQ(second["model"], "slim");
  std::string kept = testsupport::ReadAll(skins / "same.png");
  EXPECT_EQ(fromPNG(kept).px, skinPic(true).px);
  EXPECT_EQ(kept.find("trailing junk"), std::string::npos);
}

// Upload, list, serve, convert and delete all use the one src the upload returned. The "?" of the
// name is stored as "_", while the blank and "%" stay in the file name and must therefore be
// escaped in the address.
TEST_F(SkinRoutes, NamesWithSpacesAndChineseTravelByTheirAddress) {
  auto up = upload({{"name", "我的 皮肤%?"}, {"data", b64(toPNG(skinPic(false)))}});
  ASSERT_EQ(up["ok"], true) << up.dump();
  std::string src = up["src"];
  EXPECT_EQ(src.find(' '), std::string::npos);
  EXPECT_EQ(src.find('?'), std::string::npos);
  auto list = body(client->Get("/api/skins"));
  ASSERT_EQ(list["skins"].size(), 1u);
  EXPECT_EQ(list["skins"][0]["src"], src);
  EXPECT_EQ(list["skins"][0]["name"], "我的 皮肤%_");

  auto served = client->Get(src.c_str());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(served->body, testsupport::ReadAll(skins / "我的 皮肤%_.png"));
  // Sending the server's own Last-Modified back must give 304, so the two headers have to agree to
  // the second.
  httplib::Headers since = {{"If-Modified-Since", served->get_header_value("Last-Modified")}};
  EXPECT_EQ(client->Get(src.c_str(), since)->status, 304);

  // skinBytes reads it through the same address
  Pic slim = fromPNG(variant(src, "slim"));
  EXPECT_EQ(slim.w, 64);
  EXPECT_EQ(skin::Detect(toPNG(slim)), "slim");

  auto del = client->Delete(src.c_str());
  ASSERT_TRUE(del);
  EXPECT_EQ(body(del)["ok"], true);
  EXPECT_FALSE(fs::exists(skins / "我的 皮肤%_.png"));
}

TEST_F(SkinRoutes, DeleteMovesToTheTrash) {
  testsupport::WriteAll(skins / "Steve.png", pngOf(64, 64));
  // The clock is read on both sides of the request because the second may change in between; the
  // stamp must then equal one of the two readings.
  auto before = util::NowLocal("%Y%m%d-%H%M%S");
  auto del = client->Delete("/api/skins/Steve.png");
  auto after = util::NowLocal("%Y%m%d-%H%M%S");
  EXPECT_EQ(body(del)["ok"], true);
  EXPECT_FALSE(fs::exists(skins / "Steve.png"));
  std::vector<std::string> trashed;
  for (auto& e : fs::directory_iterator(fs::path(data) / "backup/trash/skins")) trashed.push_back(e.path().filename());
  ASSERT_EQ(trashed.size(), 1u);
  // The stamp has 15 characters: eight for the date, a dash and six for the time, as in
  // 20240131-235959. The original file name follows after "_".
  std::string stamp = trashed[0].substr(0, 15);
  EXPECT_TRUE(stamp == before || stamp == after) << trashed[0];
  EXPECT_EQ(trashed[0].substr(15), "_Steve.png");

  testsupport::WriteAll(skins / "notes.txt", "text");
  // Steve.png is already in the trash and notes.txt is there but is no PNG; both get the same
  // answer, and notes.txt must survive.
  for (const char* path : {"/api/skins/Steve.png", "/api/skins/notes.txt"}) {
    auto r = client->Delete(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(body(r)["error"], "皮肤不存在") << path;
  }
  EXPECT_TRUE(fs::exists(skins / "notes.txt"));
  // A name that climbs out of the folder never reaches a file beside it.
  testsupport::WriteAll(fs::path(data) / "keep.png", "x");
  // The slash is sent as %2F, so it reaches the server inside a single path segment. Only "not
  // 200" is required of the status; the file staying in place is what matters.
  auto climb = client->Delete("/api/skins/..%2Fkeep.png");
  ASSERT_TRUE(climb);
  EXPECT_NE(climb->status, 200);
  EXPECT_TRUE(fs::exists(fs::path(data) / "keep.png"));
  EXPECT_EQ(errorOf("/api/skins/missing.png"), "皮肤不存在");
}

// A link planted in the skins folder that leads out of it is a missing
// skin for every route that serves, converts or moves library files.
TEST_F(SkinRoutes, PlantedLinksOutOfTheFolderAreMissing) {
  // A valid 64x64 PNG on purpose: when the routes refuse it, the reason can only be where the link
  // leads, not the contents.
  fs::path secret = fs::path(data) / "private.png";
  testsupport::WriteAll(secret, pngOf(64, 64));
  fs::create_directories(skins);
  // Both forms of link are tried, absolute here and relative next. The relative one is resolved
  // from the skins folder, so ../private.png is the same file.
  fs::create_symlink(secret, skins / "leak.png");
  fs::create_symlink("../private.png", skins / "rel.png");
  // A link that stays inside the folder is an ordinary skin.
  testsupport::WriteAll(skins / "real.png", pngOf(64, 64));
  fs::create_symlink("real.png", skins / "alias.png");

  for (const char* name : {"leak.png", "rel.png"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf(std::string("/api/skins/") + name), "皮肤不存在");
    auto del = client->Delete((std::string("/api/skins/") + name).c_str());
    ASSERT_TRUE(del);
    EXPECT_EQ(body(del)["error"], "皮肤不存在");
    EXPECT_EQ(errorOf("/api/skin/variant?src=" + util::QueryEscape(std::string("/api/skins/") + name) + "&model=slim"),
              "皮肤不存在");
  }
  EXPECT_EQ(get("/api/skins/alias.png").first, 200);
  // A refused delete must leave both ends alone: the target is still a file and the link is still
  // in the folder.
  EXPECT_TRUE(fs::is_regular_file(secret));
  EXPECT_TRUE(fs::is_symlink(skins / "leak.png"));

  // A planted cache entry is not served: the skin is fetched afresh.
  svc.on("/s.png", MockHTTP::Reply{200, toPNG(skinPic(true)), "image/png"});
  std::string url = svc.base() + "/s.png";
  // The link sits at the very path where the cache file for this URL belongs, so the route meets
  // it before it has fetched anything.
  fs::create_symlink(secret, api::remoteSkinPath(url));
  auto r = client->Get(("/api/skin/remote?u=" + util::QueryEscape(url)).c_str());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(svc.count("/s.png"), 1u);
  EXPECT_EQ(fromPNG(r->body).px, skinPic(true).px);
  EXPECT_EQ(testsupport::ReadAll(secret), pngOf(64, 64)) << "the link's target is never written";
}

TEST_F(SkinRoutes, RemoteSkinsAndTheirCache) {
  // Another scheme, no scheme at all, and two addresses without a host are refused.
  for (const char* bad : {"ftp://host/x.png", "no url at all", "http:///x.png", "https://"})
    EXPECT_EQ(errorOf("/api/skin/remote?u=" + util::QueryEscape(bad)), "皮肤地址不合法") << bad;

  std::string img = toPNG(skinPic(true));
  svc.on("/s.png", MockHTTP::Reply{200, img, "image/png"});
  std::string url = svc.base() + "/s.png";
  // Blanks around the address are trimmed before it is used: the cache file below is named by the
  // hash of the bare url.
  auto r = client->Get(("/api/skin/remote?u=" + util::QueryEscape(" " + url + " ")).c_str());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "public, max-age=3600");
  EXPECT_EQ(fromPNG(r->body).px, skinPic(true).px);
  fs::path cache = skins / ("remote-" + api::hashKey(url) + ".png");
  EXPECT_TRUE(fs::is_regular_file(cache));

  // Fresh: answered from the file.
  EXPECT_EQ(get("/api/skin/remote?u=" + util::QueryEscape(url)).first, 200);
  // The count is still 1 after two requests, which shows that the second never reached the mock.
  EXPECT_EQ(svc.count("/s.png"), 1u);
  // Remote cache files never show in the list.
  EXPECT_EQ(body(client->Get("/api/skins"))["skins"].size(), 0u);
  // Older than ten minutes: fetched again.
  fs::last_write_time(cache, fs::file_time_type::clock::now() - 11min);
  EXPECT_EQ(get("/api/skin/remote?u=" + util::QueryEscape(url)).first, 200);
  EXPECT_EQ(svc.count("/s.png"), 2u);

  // Not an image: refused and nothing cached.
  svc.on("/page.png", MockHTTP::Reply{200, "<html><script>x()</script></html>", "image/png"});
  std::string page = svc.base() + "/page.png";
  EXPECT_EQ(errorOf("/api/skin/remote?u=" + util::QueryEscape(page)), "下载皮肤失败: 这不是有效的 PNG 图片");
  EXPECT_FALSE(fs::exists(skins / ("remote-" + api::hashKey(page) + ".png")));
  // No reply is set up for /gone.png. Only the start of the message is checked, since the rest
  // depends on how the download failed.
  EXPECT_EQ(errorOf("/api/skin/remote?u=" + util::QueryEscape(svc.base() + "/gone.png")).rfind("下载皮肤失败: ", 0), 0u);
}

// Follows the whole chain: the info service names a skin_url, the picture is fetched from the
// texture host (here the mock) and saved in the library under the player's cleaned name.
TEST_F(SkinRoutes, PlayerLookup) {
  std::string img = toPNG(skinPic(true));
  svc.on("/tex/texture/abc", MockHTTP::Reply{200, img, "image/png"});
  // The reply depends on the name asked for: a good answer with "Username" capitalised, one with
  // an empty skin_url, one with an error text, and for other names a username that is no string.
  svc.on("/info/api/v1/game/minecraft/userinfo", [](const MockHTTP::Seen& s) {
    std::string u = s.param("username");
    if (u == "Notch X")
      return MockHTTP::Reply{200, R"({"Username":"No/tch","uuid":"069a","skin_url":"http://textures.minecraft.net/texture/abc"})"};
    if (u == "ghost") return MockHTTP::Reply{200, R"({"username":"ghost","skin_url":""})"};
    if (u == "banned") return MockHTTP::Reply{200, R"({"error":"玩家不存在"})"};
    return MockHTTP::Reply{200, R"({"username":5})"};
  });

  // A lookup writes into the library, so it is an action: POST.
  auto lookup = [&](const std::string& q) { return body(client->Post(("/api/skin/lookup?username=" + q).c_str())); };
  auto j = lookup(util::QueryEscape("  Notch X "));
  ASSERT_EQ(j["ok"], true) << j.dump();
  // The reply gives the name as the service spelled it, while the file name has its slash
  // replaced: No/tch is stored as No_tch.png.
  EXPECT_EQ(j["username"], "No/tch");
  EXPECT_EQ(j["uuid"], "069a");
  EXPECT_EQ(j["skin"], "/api/skins/No_tch.png");
  EXPECT_EQ(j["model"], "slim");
  EXPECT_EQ(fromPNG(testsupport::ReadAll(skins / "No_tch.png")).px, skinPic(true).px);
  EXPECT_EQ(svc.seen("/info/api/v1/game/minecraft/userinfo")[0].param("username"), "Notch X");

  EXPECT_EQ(lookup("%20")["error"], "请输入玩家 ID");
  EXPECT_EQ(lookup("ghost")["error"], "没有找到 ghost 的皮肤");
  EXPECT_EQ(lookup("banned")["error"], "玩家不存在");
  EXPECT_EQ(lookup("other")["error"], "接口返回异常");
  // A second lookup of the same player keeps the first copy in the trash.
  ASSERT_EQ(lookup(util::QueryEscape("Notch X"))["ok"], true);
  // An iterator that differs from the end iterator means the trash folder holds at least one
  // entry.
  EXPECT_EQ(fs::directory_iterator(fs::path(data) / "backup/trash/skins") != fs::directory_iterator(), true);
}

// A player's skin from the lookup, and any skin on the game's texture host,
// is a PNG of a skin's size: anything else the host sends is refused with
// its name, and the library and the cache keep nothing of it.
TEST_F(SkinRoutes, LookedUpSkinsThatAreNoSkinAreRefusedNamingTheHost) {
  struct Case {
    const char* name;
    std::string body;
    // Text expected somewhere inside the error, not the whole message. For the 100x100 picture it
    // includes the measured size.
    std::string reason;
  } cases[] = {
      {"page", "<!doctype html><title>502</title>", "返回了一个网页"},
      {"photo", toPNG(Pic(100, 100, {1, 2, 3, 255})), "100x100，不是皮肤"},
      {"jpeg", "\xff\xd8\xff\xe0 a jpeg", "返回的不是PNG 皮肤图片"},
  };
  // Echoes the name into the texture address, so looking up "page" fetches /tex/texture/page,
  // which the loop sets up for each case.
  svc.on("/info/api/v1/game/minecraft/userinfo", [](const MockHTTP::Seen& s) {
    std::string u = s.param("username");
    return MockHTTP::Reply{200, json{{"username", u}, {"skin_url", "http://textures.minecraft.net/texture/" + u}}.dump()};
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.on(std::string("/tex/texture/") + c.name, MockHTTP::Reply{200, c.body, "image/png"});
    std::string err = body(client->Post((std::string("/api/skin/lookup?username=") + c.name).c_str()))["error"];
    EXPECT_EQ(err.rfind("下载皮肤失败: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // The message has to name the host from the skin's address, although the bytes really came
    // from the mock.
    EXPECT_NE(err.find("textures.minecraft.net 返回"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(skins / (std::string(c.name) + ".png")));

    // The same picture again through the remote route, with no player involved; a refusal there
    // must leave no cache file either.
    const std::string remote = std::string(netx::ep::Textures) + "/texture/" + c.name;
    err = errorOf("/api/skin/remote?u=" + util::QueryEscape(remote));
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(skins / ("remote-" + api::hashKey(remote) + ".png")));
  }
  EXPECT_EQ(fs::directory_iterator(skins) == fs::directory_iterator(), true) << "nothing kept";
}

// Goes through the kinds of src the variant route can read, then the ones it refuses with their
// exact messages.
TEST_F(SkinRoutes, SourceAddresses) {
  std::string img = toPNG(skinPic(false));
  svc.on("/web.png", MockHTTP::Reply{200, img, "image/png"});
  // Each source read through the variant route in the model it already has.
  EXPECT_EQ(variant("assets/skins/official/steve-classic.png", "classic"), img);
  EXPECT_EQ(variant(svc.base() + "/web.png", "classic"), img);
  EXPECT_EQ(fromPNG(variant("/api/skin/remote?u=" + util::QueryEscape(svc.base() + "/web.png"), "classic")).px,
            skinPic(false).px);

  struct Case {
    std::string src;
    std::string err;
  } cases[] = {
      {"", "还没有选择皮肤"},
      {"assets/skins/none.png", "内置皮肤不存在: assets/skins/none.png"},
      {"C:\\skin.png", "不支持的皮肤地址: C:\\skin.png"},
      {"/etc/passwd", "不支持的皮肤地址: /etc/passwd"},
      {"/api/skin/remote?u=%zz", "不支持的皮肤地址: /api/skin/remote?u=%zz"},
      {"/api/skin/remote?u=ftp%3A%2F%2Fx", "皮肤地址不合法"},
      {"/api/skins/..", "皮肤不存在"},
      // the fixture's built-in file starts like a PNG but is none
      {"assets/skins/steve.png", "这不是有效的 PNG 图片"},
  };
  // src is escaped once more for the query, so the server sees the text of the table as written,
  // including the malformed %zz.
  for (auto& c : cases)
    EXPECT_EQ(errorOf("/api/skin/variant?model=slim&src=" + util::QueryEscape(c.src)), c.err) << c.src;
  // A library address reads only from the library folder.
  testsupport::WriteAll(fs::path(data) / "secret.png", img);
  // The planted file is a valid skin, so only its place outside the library can make it a missing
  // one.
  auto r = errorOf("/api/skin/variant?src=" + util::QueryEscape("/api/skins/..%2Fsecret.png"));
  EXPECT_EQ(r, "皮肤不存在");
}

TEST_F(SkinRoutes, VariantCacheHoldsSixtyFourAndFollowsAReplacedFile) {
  // Pixel (12, 12) lies inside the 8x8 square at (8, 8) that withHead paints, so its colour tells
  // which version of the file was converted.
  auto head = [](const std::string& png) { return fromPNG(png).at(12, 12); };
  auto withHead = [](RGBA c) {
    Pic p = skinPic(false);
    p.rect(8, 8, 8, 8, c);
    return toPNG(p);
  };
  const RGBA old{1, 1, 1, 255}, fresh{9, 9, 9, 255};
  // Writes 65 files, s0 to s64: one more than the cache holds.
  for (int i = 0; i <= 64; ++i) testsupport::WriteAll(skins / fmt::format("s{}.png", i), withHead(old));
  auto src = [](int i) { return fmt::format("/api/skins/s{}.png", i); };
  for (int i = 0; i < 64; ++i) variant(src(i), "slim");
  EXPECT_EQ(api::variantCacheEntries(), 64u);
  // The 65th source must push an entry out, not grow the cache. "SLIM " also shows that the model
  // is accepted in capitals and with a trailing blank.
  variant(src(64), "SLIM ");
  EXPECT_EQ(api::variantCacheEntries(), 64u);
  // A file replaced under the same name is converted afresh, held or not.
  testsupport::WriteAll(skins / "s1.png", withHead(fresh));
  EXPECT_EQ(head(variant(src(1), "slim")), fresh);
  EXPECT_EQ(skin::Detect(variant(src(1), "slim")), "slim");
  // The calls just above have put s1 in the cache, so this second replacement tests an entry that
  // is surely held.
  testsupport::WriteAll(skins / "s1.png", withHead(old));
  EXPECT_EQ(head(variant(src(1), "slim")), old);
  // The model is part of the key.
  Pic classic = fromPNG(variant(src(1), "Classic"));
  EXPECT_EQ(skin::Detect(toPNG(classic)), "classic");
  EXPECT_EQ(classic.at(12, 12), old);
  EXPECT_EQ(api::variantCacheEntries(), 64u);
}

// A byte range of a skin is answered 206 with its Content-Range, on every
// route that hands out skin pictures.
TEST_F(SkinRoutes, RangesAreAnsweredPartially) {
  std::string img = toPNG(skinPic(true));
  testsupport::WriteAll(skins / "me.png", img);
  svc.on("/r.png", MockHTTP::Reply{200, img, "image/png"});
  const std::string remote = "/api/skin/remote?u=" + util::QueryEscape(svc.base() + "/r.png");
  // Three routes with one set of cases: a library file, a cached remote skin and a converted
  // variant.
  for (const std::string& path : {std::string("/api/skins/me.png"), remote,
                                  "/api/skin/variant?model=slim&src=" + util::QueryEscape("/api/skins/me.png")}) {
    SCOPED_TRACE(path);
    auto whole = client->Get(path.c_str());
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200);
    // The fixed ranges below reach byte 15 and the last five bytes, so the picture must be longer
    // than that for the expected values to hold.
    ASSERT_GT(whole->body.size(), 20u);
    // Byte positions run from 0 to n - 1. With n = 100, "bytes=96-1100" gives "bytes 96-99/100"
    // and four bytes, and "bytes=-5" gives 95-99.
    const size_t n = whole->body.size();
    struct Case {
      std::string range;
      int status;
      std::string contentRange;
      std::string body;
    } cases[] = {
        {"bytes=8-15", 206, fmt::format("bytes 8-15/{}", n), whole->body.substr(8, 8)},
        // Past the end: what is there, up to the last byte.
        {fmt::format("bytes={}-{}", n - 4, n + 1000), 206, fmt::format("bytes {}-{}/{}", n - 4, n - 1, n),
         whole->body.substr(n - 4)},
        {"bytes=-5", 206, fmt::format("bytes {}-{}/{}", n - 5, n - 1, n), whole->body.substr(n - 5)},
        // Nothing of it there: not satisfiable, with the size (once 206 and a
        // wrapped-round Content-Length).
        {fmt::format("bytes={}-", n), 416, fmt::format("bytes */{}", n), ""},
        {fmt::format("bytes={}-{}", n + 100, n + 200), 416, fmt::format("bytes */{}", n), ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.range);
      auto part = client->Get(path.c_str(), httplib::Headers{{"Range", c.range}});
      ASSERT_TRUE(part);
      EXPECT_EQ(part->status, c.status);
      EXPECT_EQ(part->get_header_value("Content-Range"), c.contentRange);
      EXPECT_EQ(part->body, c.body);
      // Holds for the 416 replies too, where the body is empty and the length must be "0".
      EXPECT_EQ(part->get_header_value("Content-Length"), std::to_string(c.body.size()));
      if (c.status == 206) {
        EXPECT_EQ(part->get_header_value("Content-Type"), "image/png");
      }
    }
  }
}

// The remote cache's file prefix is the library's only reserved name: the
// list would never show such a skin, so it is refused before anything is
// written.
TEST_F(SkinRoutes, ReservedPrefixIsRefusedAndOtherCasesStayAsStored) {
  auto j = upload({{"name", "remote-mine"}, {"data", b64(pngOf(64, 64))}});
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"], "皮肤名不能以 remote- 开头（这个前缀留给网络皮肤的缓存），请换个名字");
  EXPECT_FALSE(fs::exists(skins / "remote-mine.png"));
  // Only the prefix as the list compares it.
  EXPECT_EQ(upload({{"name", "Remote-mine"}, {"data", b64(pngOf(64, 64))}})["ok"], true);
  EXPECT_EQ(upload({{"name", "my-remote-"}, {"data", b64(pngOf(64, 64))}})["ok"], true);

  // A hand-placed file in other letters is served and deleted by the
  // address the list gives, not by a name rebuilt from it.
  testsupport::WriteAll(skins / "X.PNG", pngOf(64, 64));
  std::string src;
  json list = body(client->Get("/api/skins"));
  // The two skins uploaded above are listed as well, so the row is picked by its name and not by
  // position.
  for (const auto& row : list["skins"])
    if (row["name"] == "X") src = row["src"].get<std::string>();
  ASSERT_EQ(src, "/api/skins/X.PNG");
  EXPECT_EQ(get(src).first, 200);
  // X.png differs from the stored X.PNG in letter case alone and must not match it; the address
  // from the list then does.
  EXPECT_EQ(body(client->Delete("/api/skins/X.png"))["error"], "皮肤不存在");
  EXPECT_EQ(body(client->Delete(src.c_str()))["ok"], true);
  EXPECT_FALSE(fs::exists(skins / "X.PNG"));
}

// Entry names of an archive in their stored order. An archive that can't be opened gives an empty
// list, so a missing pack fails the caller's count.
std::vector<std::string> zipNames(const std::string& path) {
  std::vector<std::string> out;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return out;
  // Each name is copied into a std::string, because the pointer from zip_get_name belongs to the
  // archive and is gone after zip_close.
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) out.push_back(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
  zip_close(z);
  return out;
}

// The unpacked contents of one entry, or an empty string when the archive can't be opened or has
// no such entry.
std::string zipEntry(const std::string& path, const std::string& name) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return {};
  std::string data;
  zip_stat_t st;
  if (zip_stat(z, name.c_str(), 0, &st) == 0) {
    // st.size is the uncompressed size, the number of bytes zip_fread delivers.
    data.resize(st.size);
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    if (f) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
  }
  zip_close(z);
  return data;
}

// The refusals come first, while no instance exists; then two instances are planted as JSON files
// and the pack is applied to a mixed, an omitted and a full list.
TEST_F(SkinRoutes, ApplyToInstances) {
  auto apply = [&](const json& b) { return body(client->Post("/api/skin/apply", b.dump(), "application/json")); };
  testsupport::WriteAll(skins / "me.png", toPNG(skinPic(true)));
  EXPECT_EQ(body(client->Get("/api/skin/apply"))["error"], "不支持的方法");
  EXPECT_EQ(apply({{"src", "/api/skins/me.png"}})["error"], "还没有实例，先去「版本实例」建一个");
  // No instance exists yet, but the answer is about the skin: an empty src is reported ahead of
  // the instance problem.
  EXPECT_EQ(apply({{"src", ""}, {"instances", {"a"}}})["error"], "还没有选择皮肤");
  EXPECT_EQ(body(client->Post("/api/skin/apply", "{oops", "application/json"))["error"], "请求内容不是有效的 JSON 对象");

  testsupport::WriteAll(fs::path(data) / "instances/a.json", R"({"id":"a","name":"A","gameVersion":"1.21.4"})");
  testsupport::WriteAll(fs::path(data) / "instances/b.json", R"({"id":"b","name":"B","gameVersion":"1.8.9"})");
  fs::path dirA = fs::path(mc) / "versions/a";
  // Starts with another pack enabled, so the check below can show that existing lines and their
  // order are kept.
  testsupport::WriteAll(dirA / "options.txt", "fov:0.0\nresourcePacks:[\"vanilla\",\"file/A.zip\"]\n");

  // When not one of the named instances can be used, the request fails as a whole; with at least
  // one good id it succeeds and lists the others under "failed".
  EXPECT_EQ(apply({{"src", "/api/skins/me.png"}, {"instances", {"nope"}}})["error"], "实例 nope 不存在");
  // "../a" would lead back to a real instance's folder if it were joined to a path, yet it has to
  // be refused as an id.
  auto j = apply({{"src", "/api/skins/me.png"}, {"model", "slim"}, {"instances", {"nope", "a", "../a"}}});
  ASSERT_EQ(j["ok"], true) << j.dump();
  EXPECT_EQ(j["applied"], json::array({"a"}));
  EXPECT_EQ(j["failed"], json::array({"nope", "../a"}));
  EXPECT_EQ(j["pack"], "velmora-skin.zip");
  EXPECT_EQ(zipNames((dirA / "resourcepacks/velmora-skin.zip").string()).size(), 21u);
  // The pack is appended after the packs already there and is also listed in
  // incompatibleResourcePacks, a line the file did not have before.
  EXPECT_EQ(testsupport::ReadAll(dirA / "options.txt"),
            "fov:0.0\nresourcePacks:[\"vanilla\",\"file/A.zip\",\"file/velmora-skin.zip\"]\n"
            "incompatibleResourcePacks:[\"file/velmora-skin.zip\"]\n");

  // Empty list: every instance.
  auto all = apply({{"src", "/api/skins/me.png"}});
  EXPECT_EQ(all["failed"], json::array());
  EXPECT_EQ(all["applied"].size(), 2u);
  EXPECT_TRUE(fs::is_regular_file(fs::path(mc) / "versions/b/resourcepacks/velmora-skin.zip"));
  // Instance b had no options.txt, so applying the pack has to create one.
  EXPECT_TRUE(fs::is_regular_file(fs::path(mc) / "versions/b/options.txt"));

  // A legacy skin reaches a 1.21.4 instance in the square layout, a 1.8.9
  // one too, since 1.8 reads that layout.
  testsupport::WriteAll(skins / "old.png", pngOf(64, 32));
  ASSERT_EQ(apply({{"src", "/api/skins/old.png"}, {"instances", {"a", "b"}}})["applied"].size(), 2u);
  for (const char* id : {"a", "b"}) {
    // The same entry is read from both packs. Its height must be 64 though old.png has 32, which
    // proves that the layout was converted and the file not just copied.
    std::string steve = zipEntry((fs::path(mc) / "versions" / id / "resourcepacks/velmora-skin.zip").string(),
                                 "assets/minecraft/textures/entity/steve.png");
    Pic p = fromPNG(steve);
    EXPECT_EQ(p.w, 64) << id;
    EXPECT_EQ(p.h, 64) << id;
  }
}

}  // namespace
