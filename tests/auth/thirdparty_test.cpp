// Sign-in through a Yggdrasil-style authentication server and the skin
// lookup on its profile service, against a mock server.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "mock.h"

namespace authtest {
namespace {

std::string B64(const std::string& s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

json Textures(const json& skin) {
  json t = {{"timestamp", 1}, {"profileId", "p"}, {"profileName", "n"}, {"textures", json::object()}};
  if (!skin.is_null()) t["textures"]["SKIN"] = skin;
  return t;
}

json SessionProfile(std::vector<json> properties) {
  return {{"id", "p"}, {"name", "n"}, {"properties", properties}};
}

json Prop(const std::string& name, const std::string& value) { return {{"name", name}, {"value", value}}; }

class ThirdPartyTest : public ServicesTest {
 protected:
  std::string root() const { return mock.base() + "/api/yggdrasil"; }
  static constexpr const char* kAuth = "/api/yggdrasil/authserver/authenticate";
  static constexpr const char* kSession = "/api/yggdrasil/sessionserver/session/minecraft/profile/4f2a9c0d11e24f4fb8e2d5a7c6b1e3f0";

  void serveLogin() {
    mock.on(kAuth, JSONReply(200, {{"accessToken", "ygg-access-token-1"},
                                   {"clientToken", "ygg-client-token-1"},
                                   {"availableProfiles", {{{"id", "other"}, {"name", "Other"}}}},
                                   {"selectedProfile", {{"id", "4f2a9c0d11e24f4fb8e2d5a7c6b1e3f0"}, {"name", "Kiwi"}}}}));
  }
  void serveSkin(const json& skin) {
    mock.on(kSession, JSONReply(200, SessionProfile({Prop("textures", B64(Textures(skin).dump()))})));
  }
};

TEST_F(ThirdPartyTest, SignsInAndReadsTheSkin) {
  serveLogin();
  serveSkin({{"url", "http://skins.example/textures/abc"}, {"metadata", {{"model", "slim"}}}});
  auto a = auth::ThirdPartyLogin("  " + root() + "/ ", "kiwi@example.com", "pa ss word");
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a->id, "tp-" + root() + "-4f2a9c0d11e24f4fb8e2d5a7c6b1e3f0");
  EXPECT_EQ(a->kind, "thirdparty");
  EXPECT_EQ(a->name, "Kiwi");  // the selected profile, not the list beside it
  EXPECT_EQ(a->uuid, "4f2a9c0d11e24f4fb8e2d5a7c6b1e3f0");
  EXPECT_EQ(a->accessToken, "ygg-access-token-1");
  EXPECT_EQ(a->refreshToken, "ygg-client-token-1");
  EXPECT_EQ(a->serverURL, root());
  EXPECT_EQ(a->skinURL, "https://skins.example/textures/abc");
  EXPECT_EQ(a->skinModel, "slim");
  EXPECT_EQ(a->capeURL, "");
  EXPECT_FALSE(a->capeOn);
  EXPECT_FALSE(a->created.IsZero());

  auto sent = mock.seen(kAuth);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].contentType, "application/json");
  auto body = json::parse(sent[0].body);
  EXPECT_EQ(body["username"], "kiwi@example.com");
  EXPECT_EQ(body["password"], "pa ss word");
  EXPECT_EQ(body["agent"], json({{"name", "Minecraft"}, {"version", 1}}));
  EXPECT_EQ(body["requestUser"], true);
  std::string ct = body["clientToken"];
  ASSERT_GT(ct.size(), 8u);
  EXPECT_EQ(ct.substr(0, 8), "velmora-");
  EXPECT_EQ(ct.find_first_not_of("0123456789", 8), std::string::npos) << ct;
}

TEST_F(ThirdPartyTest, OneTrailingSlashIsRemoved) {
  serveLogin();
  serveSkin(nullptr);
  auto plain = auth::ThirdPartyLogin(root(), "u", "p");
  auto slash = auth::ThirdPartyLogin(root() + "/", "u", "p");
  ASSERT_TRUE(plain.ok() && slash.ok());
  EXPECT_EQ(plain->serverURL, slash->serverURL);
  EXPECT_EQ(plain->id, slash->id);

  // Of two slashes only one goes: the request goes to "<root>//authserver/...".
  auto twice = auth::ThirdPartyLogin(root() + "//", "u", "p");
  EXPECT_FALSE(twice.ok());
  EXPECT_EQ(mock.count("/api/yggdrasil//authserver/authenticate"), 1u);
}

TEST_F(ThirdPartyTest, SignInFailures) {
  struct Case {
    const char* name;
    Reply reply;
    std::string want;
  } cases[] = {
      {"wrong password",
       JSONReply(403, {{"error", "ForbiddenOperationException"}, {"errorMessage", "Invalid credentials. Invalid username or password."}}),
       "皮肤站认证失败: HTTP 403: "
       R"({"error":"ForbiddenOperationException","errorMessage":"Invalid credentials. Invalid username or password."})"},
      {"no selected profile", JSONReply(200, {{"accessToken", "t-000000001"}, {"clientToken", "c"}, {"availableProfiles", json::array()}}),
       "该账号还没有游戏角色，请先在皮肤站创建"},
      {"selected profile without name", JSONReply(200, {{"accessToken", "t"}, {"selectedProfile", {{"id", "x"}}}}),
       "该账号还没有游戏角色，请先在皮肤站创建"},
  };
  for (const auto& c : cases) {
    mock.on(kAuth, c.reply);
    auto a = auth::ThirdPartyLogin(root(), "u", "p");
    ASSERT_FALSE(a.ok()) << c.name;
    EXPECT_EQ(a.error().text(), c.want) << c.name;
  }
  mock.on(kAuth, Reply{200, "<!doctype html>"});
  auto a = auth::ThirdPartyLogin(root(), "u", "p");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().text().rfind("内容不是有效的 JSON", 0), 0u) << a.error().text();

  for (const char* blank : {"", "  ", "/"}) EXPECT_EQ(auth::ThirdPartyLogin(blank, "u", "p").error().text(), "请填写皮肤站地址");
  EXPECT_EQ(mock.count(kSession), 0u);
}

// A server that echoes the request in its error page (some debug builds of
// authentication servers do) must not get the password into the error text.
TEST_F(ThirdPartyTest, AnEchoedPasswordNeverReachesTheError) {
  struct Case {
    const char* name;
    std::string password;
    std::function<Reply(const Seen&)> reply;
  } cases[] = {
      {"echoed body", "hunter2-secret-pw", [](const Seen& s) { return Reply{400, s.body}; }},
      {"escaped forms", "quote\"and\u00e9-pw",
       [](const Seen& s) { return Reply{500, "bad request: " + json::parse(s.body).dump(-1, ' ', true)}; }},
      {"short password in its member", "abc", [](const Seen& s) { return Reply{403, s.body}; }},
      {"bare value in a sentence", "Tr0ub4dor&3",
       [](const Seen& s) { return Reply{401, "wrong password " + json::parse(s.body)["password"].get<std::string>()}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mock.on(kAuth, c.reply);
    auto a = auth::ThirdPartyLogin(root(), "kiwi@example.com", c.password);
    ASSERT_FALSE(a.ok());
    const std::string& text = a.error().text();
    EXPECT_EQ(text.find(c.password), std::string::npos) << text;
    std::string escaped = json(c.password).dump(-1, ' ', true);
    EXPECT_EQ(text.find(escaped.substr(1, escaped.size() - 2)), std::string::npos) << text;
    EXPECT_NE(text.find("***"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("皮肤站认证失败: HTTP ", 0), 0u) << text;
  }
}

TEST_F(ThirdPartyTest, AFailingSkinLookupDoesNotFailTheSignIn) {
  serveLogin();
  for (auto reply : {Reply{500, "{}"}, JSONReply(200, SessionProfile({})),
                     JSONReply(200, SessionProfile({Prop("textures", B64(Textures(nullptr).dump()))}))}) {
    mock.on(kSession, reply);
    auto a = auth::ThirdPartyLogin(root(), "u", "p");
    ASSERT_TRUE(a.ok()) << a.error().text();
    EXPECT_EQ(a->skinURL, "");
    EXPECT_EQ(a->skinModel, "classic");
  }
}

TEST_F(ThirdPartyTest, SkinLookup) {
  const std::string skin = B64(Textures({{"url", "http://a.example/http://b"}, {"metadata", {{"model", "SLIM"}}}}).dump());
  std::string unpadded = B64(Textures({{"url", "https://x.example/unpadded"}}).dump());
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  if (unpadded.size() % 4 == 0) unpadded = "";  // the fixture needs fill to drop

  struct Case {
    const char* name;
    Reply reply;
    std::string url;    // expected address, or empty for an error
    std::string model;  // or the error
  } cases[] = {
      {"first http becomes https", JSONReply(200, SessionProfile({Prop("textures", skin)})), "https://a.example/http://b", "slim"},
      {"no model is classic",
       JSONReply(200, SessionProfile({Prop("textures", B64(Textures({{"url", "https://x.example/s"}}).dump()))})),
       "https://x.example/s", "classic"},
      {"undecodable values are skipped",
       JSONReply(200, SessionProfile({Prop("other", skin), Prop("textures", "%%%not base64"), Prop("textures", B64("not json")),
                                      Prop("textures", unpadded), Prop("textures", skin)})),
       "https://a.example/http://b", "slim"},
      {"empty skin address", JSONReply(200, SessionProfile({Prop("textures", B64(Textures({{"url", ""}}).dump()))})), "",
       "这个角色还没有设置皮肤"},
      {"no skin at all", JSONReply(200, SessionProfile({Prop("textures", B64(Textures(nullptr).dump()))})), "",
       "这个角色还没有设置皮肤"},
      {"no textures property", JSONReply(200, SessionProfile({Prop("Textures", skin)})), "", "皮肤站没有返回皮肤信息"},
      {"only unusable textures", JSONReply(200, SessionProfile({Prop("textures", "e30")})), "", "皮肤站没有返回皮肤信息"},
      {"not JSON", Reply{200, "oops"}, "", "皮肤站档案解析失败: 内容不是有效的 JSON"},
      {"wrong shape", JSONReply(200, {{"properties", "x"}}), "", "皮肤站档案解析失败: json: cannot unmarshal string"},
      {"missing profile", Reply{404, ""}, "",
       "读取皮肤站档案失败: 127.0.0.1 返回 HTTP 404：" + mock.base() + kSession},
  };
  for (const auto& c : cases) {
    mock.on(kSession, c.reply);
    auto r = auth::ThirdPartySkin(root() + "/", " 4f2a9c0d11e24f4fb8e2d5a7c6b1e3f0 ");
    if (c.url.empty()) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().text().rfind(c.model, 0), 0u) << c.name << ": " << r.error().text();
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
      EXPECT_EQ(r->url, c.url) << c.name;
      EXPECT_EQ(r->model, c.model) << c.name;
    }
  }
  EXPECT_EQ(mock.count(kSession), std::size(cases) + 2);  // the missing profile was tried three times

  for (auto [r, u] : std::vector<std::pair<const char*, const char*>>{{"", "x"}, {" ", "x"}, {"http://h", ""}, {"http://h", "  "}})
    EXPECT_EQ(auth::ThirdPartySkin(r, u).error().text(), "缺少皮肤站地址或角色 UUID");
}

}  // namespace
}  // namespace authtest
