// Skin upload to the official profile (forms, error texts, cooldowns, the
// cape switch and what the stored account records), the cape list and the
// account's own skin, against a stand-in for the Minecraft services.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <regex>

#include "api/fixture.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "skin/pngs.h"
#include "skin/skin.h"
#include "support/mockhttp.h"
#include "support/redirect.h"

namespace {

using nlohmann::json;
using namespace skintest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The Minecraft services: one reply function per "METHOD path", every
// request recorded (multipart fields included).
class Services {
 public:
  // A copy of one request, which stays valid after the HTTP library has dropped its own. files is
  // keyed by form field name.
  struct Seen {
    std::string method, path, body, contentType, auth;
    std::map<std::string, httplib::MultipartFormData> files;
  };
  using Reply = testsupport::Reply;
  std::string base() const { return svr_.base(); }
  // Fixed replies go through the function overload, so both kinds share one table.
  void on(const std::string& key, Reply r) { on(key, [r](const Seen&) { return r; }); }
  // Registering a key again replaces its earlier reply, which lets a test change the service's
  // answer halfway. The lock is needed because requests are answered on the server's threads.
  void on(const std::string& key, std::function<Reply(const Seen&)> fn) {
    std::lock_guard<std::mutex> l(mu_);
    routes_[key] = std::move(fn);
  }
  // Returns copies in order of arrival, so the caller can inspect them without holding the lock
  // while further requests come in.
  std::vector<Seen> seen(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Seen> out;
    for (auto& s : seen_)
      if (s.method == method && s.path == path) out.push_back(s);
    return out;
  }

 private:
  // Recording happens before the route lookup, so a request to an unregistered path also shows up
  // in seen(). Such a request gets a 404 with an empty JSON object.
  void answer(const httplib::Request& req, httplib::Response& res) {
    Seen s{req.method, req.path, req.body, req.get_header_value("Content-Type"), req.get_header_value("Authorization"), {}};
    for (auto& [k, v] : req.files) s.files[k] = v;
    // The function is copied out under the lock and run after it is released. A reply function may
    // therefore call on() or seen(), which would otherwise deadlock on the non-recursive mutex.
    std::function<Reply(const Seen&)> fn;
    {
      std::lock_guard<std::mutex> l(mu_);
      seen_.push_back(s);
      auto it = routes_.find(req.method + " " + req.path);
      if (it != routes_.end()) fn = it->second;
    }
    testsupport::Answer(req, res, fn ? fn(s) : Reply{404, "{}"});
  }

  // Guards routes_ and seen_.
  std::mutex mu_;
  std::map<std::string, std::function<Reply(const Seen&)>> routes_;
  std::vector<Seen> seen_;
  // Must stay the last member. Members are built in declaration order and destroyed in reverse, so
  // the mutex and both containers exist before the server can call answer() and outlive it.
  testsupport::LocalServer svr_{[this](const httplib::Request& req, httplib::Response& res) { answer(req, res); }};
};

// These keys must match what answer() builds, the method, one space and the path; a key spelled
// differently would silently yield the 404.
constexpr const char* kSkins = "POST /minecraft/profile/skins";
constexpr const char* kCape = "PUT /minecraft/profile/capes/active";
constexpr const char* kProfile = "GET /minecraft/profile";

cfg::Account account(const std::string& id, const std::string& kind, const std::string& name = "Player") {
  cfg::Account a;
  a.id = id;
  a.kind = kind;
  a.name = name;
  a.uuid = "0000";
  // Deriving the token from the id lets a test see from the Authorization header which account a
  // request was made for.
  a.accessToken = "tok-" + id;
  return a;
}

class ProfileRoutes : public apitest::ServerTest {
 protected:
  void SetUp() override {
    apitest::ServerTest::SetUp();
    json map = {{std::string(netx::ep::MinecraftServices), svc.base()},
                {std::string(netx::ep::Textures), svc.base() + "/tex"}};
    redirect.emplace(tmp.path(), map);
    // The skin that the uploads name as /api/skins/me.png. It is a classic one, so asking for slim
    // forces a conversion.
    testsupport::WriteAll(fs::path(data) / "skins/me.png", toPNG(skinPic(false)));
    start();
  }
  void TearDown() override {
    apitest::ServerTest::TearDown();
    redirect.reset();
  }
  // Makes a the only stored account and the current one.
  void use(const std::optional<cfg::Account>& a) {
    // With nullopt both the account list and the current id end up empty, the state the checks
    // without an account need.
    ASSERT_TRUE(server->editCfg([&](cfg::Config& c) {
      c.accounts.clear();
      c.currentAccount.clear();
      if (a) {
        c.accounts.push_back(*a);
        c.currentAccount = a->id;
      }
    }).ok());
  }
  // Relies on use() having stored an account; on an empty list at() throws.
  cfg::Account stored() { return server->Cfg().accounts.at(0); }
  json upload(const json& b) { return body(client->Post("/api/skin/mojang", b.dump(), "application/json")); }

  Services svc;
  std::optional<testsupport::Redirect> redirect;
};

TEST_F(ProfileRoutes, WhoMayUpload) {
  EXPECT_EQ(body(client->Get("/api/skin/mojang"))["error"], "不支持的方法");
  EXPECT_EQ(upload({{"src", "/api/skins/me.png"}})["error"], "还没有账号");
  // The whole object is compared, so without an account the reply may carry no other field.
  EXPECT_EQ(body(client->Get("/api/skin/cooldown")), json({{"ok", true}, {"remaining", 0}}));
  for (const char* kind : {"offline", "thirdparty"}) {
    use(account("x-" + std::string(kind), kind));
    EXPECT_EQ(upload({{"src", "/api/skins/me.png"}})["error"], "只有正版账号能上传到 Mojang；离线 / 第三方账号请用「应用到实例」") << kind;
  }
  // The refusals above must happen locally: not one upload request may have reached the service.
  EXPECT_TRUE(svc.seen("POST", "/minecraft/profile/skins").empty());
}

// The expected values leave room for a slow run: 59.2 s still rounds up to 60 after almost 200 ms
// have passed. A later mark replaces the earlier one, even with a shorter time, and an unknown id
// has nothing left.
TEST(SkinCooldown, WholeSecondsRoundUp) {
  api::skinMarkCool("cool-a", 300ms);
  EXPECT_EQ(api::skinCoolLeft("cool-a"), 1);
  api::skinMarkCool("cool-a", 59200ms);
  EXPECT_EQ(api::skinCoolLeft("cool-a"), 60);
  api::skinMarkCool("cool-a", 0ms);
  EXPECT_EQ(api::skinCoolLeft("cool-a"), 0);
  EXPECT_EQ(api::skinCoolLeft("never"), 0);
}

TEST_F(ProfileRoutes, UploadConvertsRecordsAndCoolsDown) {
  use(account("ms-ok", "microsoft"));
  // The active skin is deliberately second and its variant padded and capitalised, so taking the
  // first entry or the raw text would fail the checks on the stored account.
  svc.on(kSkins, Services::Reply{200, R"({"skins":[{"state":"INACTIVE","url":"https://t/old","variant":"CLASSIC"},
                                           {"state":"ACTIVE","url":"https://t/new","variant":" Slim "}],"capes":[]})"});
  svc.on(kCape, Services::Reply{200, R"({"capes":[{"id":"c0","state":"INACTIVE","url":"https://t/c0"},
                                                  {"id":"c1","state":"ACTIVE","url":"https://t/c1"}]})"});
  auto before = std::chrono::system_clock::now();
  // The model is sent with a leading space and in capitals; the reply and the form field must both
  // carry plain slim.
  auto j = upload({{"src", "/api/skins/me.png"}, {"model", " SLIM"}, {"capeId", "c1"}});
  ASSERT_EQ(j["ok"], true) << j.dump();
  EXPECT_EQ(j["model"], "slim");
  EXPECT_EQ(j["cooldown"], 60);
  EXPECT_EQ(j["capeWarning"], "");
  auto until = j["cooldownUntil"].get<std::int64_t>();
  // Taken before the request and cut to whole seconds, hence the window. If the request begins at
  // 100.9 and the mark is set at 101.0, the end is 161, which is now + 61.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(until, now + 59);
  EXPECT_LE(until, now + 62);

  auto sent = svc.seen("POST", "/minecraft/profile/skins");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].auth, "Bearer tok-ms-ok");
  EXPECT_EQ(sent[0].contentType.rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_EQ(sent[0].files["variant"].content, "slim");
  EXPECT_EQ(sent[0].files["file"].filename, "skin.png");
  EXPECT_EQ(sent[0].files["file"].content_type, "image/png");
  EXPECT_EQ(skin::Detect(sent[0].files["file"].content), "slim");  // converted before the upload
  auto cape = svc.seen("PUT", "/minecraft/profile/capes/active");
  ASSERT_EQ(cape.size(), 1u);
  EXPECT_EQ(json::parse(cape[0].body), json({{"capeId", "c1"}}));

  auto a = stored();
  EXPECT_EQ(a.skinURL, "https://t/new");
  EXPECT_EQ(a.skinModel, "slim");
  // This address can only come from the reply to the cape switch, since the upload's reply lists
  // no capes.
  EXPECT_EQ(a.capeURL, "https://t/c1");
  EXPECT_TRUE(a.capeOn);

  EXPECT_EQ(upload({{"src", "/api/skins/me.png"}})["error"], "刚上传过，请等 60 秒再试（防止被 Mojang 限流）");
  // Still one request, so the cooldown refused the second upload before anything was sent.
  EXPECT_EQ(svc.seen("POST", "/minecraft/profile/skins").size(), 1u);
  auto cd = body(client->Get("/api/skin/cooldown"));
  EXPECT_EQ(cd["kind"], "microsoft");
  EXPECT_EQ(cd["remaining"], 60);
}

TEST_F(ProfileRoutes, RefusedUploads) {
  std::string longText(300, 'x');
  struct Case {
    const char* name;
    // When there are more requests than replies the last reply repeats, so an unexpected retry
    // shows up in the request count instead of reading past the end.
    std::vector<Services::Reply> replies;  // the multipart answer, then the JSON form's
    std::string err;                       // "" for success; a regex when it starts with "^"
    size_t requests;
  } cases[] = {
      {"429", {{429, "{}"}}, "^Mojang 暂时拒绝了这次上传（请求太频繁），请在 [0-9]{2}:[0-9]{2}:[0-9]{2} 后再试$", 1},
      {"403 block page, JSON form succeeds", {{403, "<!DOCTYPE html><p>x</p>", "text/html"}, {200, "{}"}}, "", 2},
      {"403 block page twice", {{403, " <html>The request is blocked</html>", "text/html"}, {403, "denied", "text/plain"}},
       "HTTP 403: denied", 2},
      {"403 with errorMessage", {{403, R"({"error":"x","errorMessage":"bad skin"})"}}, "Mojang 拒绝了这个皮肤（HTTP 403）：bad skin", 1},
      {"400 with error only", {{400, R"({"error":"CONSTRAINT_VIOLATION"})"}}, "Mojang 拒绝了这个皮肤（HTTP 400）：CONSTRAINT_VIOLATION", 1},
      {"403 plain", {{403, "nope", "text/plain"}}, "Mojang 拒绝了这次上传（403），可能是这个皮肤被判定为违规内容", 1},
      {"500 long text", {{500, "  " + longText + "  ", "text/plain"}}, "上传皮肤失败: HTTP 500: " + longText.substr(0, 200) + "…", 1},
  };
  int n = 0;
  for (auto& c : cases) {
    // A new id per case, because the cooldown is kept per account: the one left by the 429 case
    // would block the uploads after it.
    std::string id = "ms-case" + std::to_string(n++);
    use(account(id, "microsoft"));
    // The reply function is stored in svc and shares the counter with this loop, so both objects
    // live on the heap with shared ownership.
    auto replies = std::make_shared<std::vector<Services::Reply>>(c.replies);
    auto calls = std::make_shared<size_t>(0);
    // The post-increment gives the first request index 0 and the second index 1, while *calls goes
    // on counting past the end of the list.
    svc.on(kSkins, [replies, calls](const Services::Seen&) { return (*replies)[std::min((*calls)++, replies->size() - 1)]; });
    auto j = upload({{"src", "/api/skins/me.png"}, {"model", "classic"}});
    // Only an HTML block page leads to a second attempt in the JSON form; a 403 with a JSON or
    // plain text body ends after one request. Long texts are trimmed and cut: 300 letters become
    // 200 and an ellipsis.
    if (c.err.empty()) {
      EXPECT_EQ(j["ok"], true) << c.name << ": " << j.dump();
    } else if (c.err[0] == '^') {
      EXPECT_TRUE(std::regex_match(j["error"].get<std::string>(), std::regex(c.err))) << c.name << ": " << j.dump();
    } else {
      EXPECT_EQ(j["error"], c.err) << c.name;
    }
    EXPECT_EQ(*calls, c.requests) << c.name;
    if (std::string(c.name) == "429") {
      // The 429 cooldown is 300 seconds; 299 allows for the time the test itself takes.
      EXPECT_GE(api::skinCoolLeft(id), 299);
      EXPECT_LE(api::skinCoolLeft(id), 300);
    } else if (!c.err.empty()) {
      EXPECT_EQ(api::skinCoolLeft(id), 0) << c.name;  // no cooldown after other failures
    }
  }
  // The JSON form carries the image as a data address.
  auto sent = svc.seen("POST", "/minecraft/profile/skins");
  bool sawJSON = false;
  for (auto& s : sent) {
    if (s.contentType != "application/json") continue;
    auto b = json::parse(s.body);
    EXPECT_EQ(b["variant"], "classic");
    EXPECT_EQ(b["url"].get<std::string>().rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
    sawJSON = true;
  }
  // Without this the loop would also pass if no JSON request had been made at all.
  EXPECT_TRUE(sawJSON);
}

TEST_F(ProfileRoutes, ExpiredTokenWithoutRefreshToken) {
  use(account("ms-old", "microsoft"));
  svc.on(kSkins, Services::Reply{401, "{}"});
  auto err = upload({{"src", "/api/skins/me.png"}})["error"].get<std::string>();
  // Only the start is compared, as the text in the brackets gives details that are not fixed here.
  EXPECT_EQ(err.rfind("登录已过期，请到「账号」页重新登录（", 0), 0u) << err;
  EXPECT_EQ(api::skinCoolLeft("ms-old"), 0);
}

// The upload itself succeeds in all three cases, even with a reply that is not JSON. A failed cape
// switch shows up only in capeWarning, and 204 counts as a failure although it is a 2xx status.
TEST_F(ProfileRoutes, CapeSwitchFailuresOnlyWarn) {
  struct Case {
    int status;
    const char* warning;
  } cases[] = {{400, "该披风不在账号已拥有的列表中"}, {500, "切换披风失败（HTTP 500）"}, {204, "切换披风失败（HTTP 204）"}};
  svc.on(kSkins, Services::Reply{200, "not json"});
  int n = 0;
  for (auto& c : cases) {
    // Each successful upload starts a cooldown, so the next case needs another id.
    cfg::Account a = account("ms-cape" + std::to_string(n++), "microsoft");
    a.skinURL = "https://t/kept";
    use(a);
    svc.on(kCape, Services::Reply{c.status, "{}"});
    auto j = upload({{"src", "/api/skins/me.png"}, {"capeId", "c9"}});
    EXPECT_EQ(j["ok"], true) << j.dump();
    EXPECT_EQ(j["capeWarning"], c.warning);
    EXPECT_EQ(stored().skinURL, "https://t/kept");  // an undecodable reply changes nothing
  }
}

TEST_F(ProfileRoutes, CapeList) {
  for (const char* kind : {"offline", "thirdparty"}) {
    use(account("k", kind));
    EXPECT_EQ(body(client->Get("/api/skin/capes")), json({{"ok", true}, {"capes", json::array()}, {"activeId", ""}}));
  }
  use(std::nullopt);
  EXPECT_EQ(body(client->Get("/api/skin/capes"))["activeId"], "");
  // None of the three requests above may have asked the service for a profile.
  EXPECT_TRUE(svc.seen("GET", "/minecraft/profile").empty());

  use(account("ms-capes", "microsoft"));
  svc.on(kProfile, Services::Reply{200, R"({"id":"abc","name":"P","capes":[
      {"id":"a","state":"INACTIVE","url":"https://t/a","alias":"Founder"},
      {"id":"b","state":"ACTIVE","url":"https://t/b","alias":""}]})"});
  auto r = client->Get("/api/skin/capes");
  auto j = body(r);
  EXPECT_EQ(j["activeId"], "b");
  ASSERT_EQ(j["capes"].size(), 2u);
  EXPECT_EQ(j["capes"][0]["name"], "Founder");
  EXPECT_EQ(j["capes"][1]["name"], "Minecraft 披风");
  EXPECT_EQ(j["capes"][1]["active"], true);
  // Checked on the raw text, because the parsed object sorts its keys and would hide a change in
  // field order.
  EXPECT_NE(r->body.find(R"({"id":"a","name":"Founder","alias":"Founder","url":"https://t/a","active":false})"), std::string::npos);
  EXPECT_EQ(stored().capeURL, "https://t/b");
  EXPECT_TRUE(stored().capeOn);

  // The same account now has no active cape; the address stored by the previous request must be
  // cleared, not kept.
  svc.on(kProfile, Services::Reply{200, R"({"id":"abc","name":"P","capes":[{"id":"a","state":"INACTIVE","url":"https://t/a"}]})"});
  EXPECT_EQ(body(client->Get("/api/skin/capes"))["activeId"], "");
  EXPECT_EQ(stored().capeURL, "");
  EXPECT_FALSE(stored().capeOn);
}

TEST_F(ProfileRoutes, OwnSkinIntoTheLibrary) {
  EXPECT_EQ(body(client->Get("/api/skin/mine"))["error"], "不支持的方法");
  EXPECT_EQ(body(client->Post("/api/skin/mine", "", "application/json"))["error"], "还没有账号");
  use(account("o", "offline"));
  EXPECT_EQ(body(client->Post("/api/skin/mine", "", "application/json"))["error"], "离线账号没有云端皮肤，可以先选一个内置皮肤");

  // The name holds characters unfit for a file name and is 55 long. Colon and slash become
  // underscores and the result is cut to 40: the five characters a_b_c plus 35 times n.
  use(account("ms-mine", "microsoft", "a:b/c" + std::string(50, 'n')));
  svc.on("GET /tex/texture/first", Services::Reply{200, toPNG(skinPic(true)), "image/png"});
  // No skin is ACTIVE: the first one counts.
  svc.on(kProfile, Services::Reply{200, R"({"id":"abc","name":"P","skins":[
      {"state":"INACTIVE","url":"https://textures.minecraft.net/texture/first","variant":"SLIM"},
      {"state":"INACTIVE","url":"https://textures.minecraft.net/texture/second","variant":"CLASSIC"}]})"});
  auto j = body(client->Post("/api/skin/mine", "", "application/json"));
  ASSERT_EQ(j["ok"], true) << j.dump();
  std::string name = "a_b_c" + std::string(35, 'n');
  EXPECT_EQ(j["name"], name);
  EXPECT_EQ(j["src"], "/api/skins/" + name + ".png");
  EXPECT_EQ(j["model"], "slim");
  // Pixels are compared, not bytes, so the library file may be encoded differently from the
  // download.
  EXPECT_EQ(fromPNG(testsupport::ReadAll(fs::path(data) / "skins" / (name + ".png"))).px, skinPic(true).px);
  // The account keeps the public address from the profile, not the redirected one the image was
  // fetched from.
  EXPECT_EQ(stored().skinURL, "https://textures.minecraft.net/texture/first");
  EXPECT_EQ(stored().skinModel, "slim");

  svc.on(kProfile, Services::Reply{200, R"({"id":"abc","name":"P","skins":[]})"});
  EXPECT_EQ(body(client->Post("/api/skin/mine", "", "application/json"))["error"], "这个账号还没有设置皮肤");
}

}  // namespace
