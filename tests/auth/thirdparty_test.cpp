// Sign-in through a Yggdrasil-style authentication server and the skin
// lookup on its profile service, against a mock server.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "mock.h"
#include "util/strings.h"

namespace authtest {
namespace {

// EVP_EncodeBlock writes four characters for every three input bytes, rounded up, and then a
// terminating NUL, hence the extra byte. Four input bytes need 4 * ((4 + 2) / 3) + 1 = 9 bytes;
// the call returns 8, and the resize drops the NUL.
std::string B64(const std::string& s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Builds the document that travels inside the "textures" property. A null skin leaves "textures"
// an empty object, which stands for a character without a skin.
json Textures(const json& skin) {
  json t = {{"timestamp", 1}, {"profileId", "p"}, {"profileName", "n"}, {"textures", json::object()}};
  if (!skin.is_null()) t["textures"]["SKIN"] = skin;
  return t;
}

// Taking a vector makes "properties" a JSON array whether it holds no, one or several entries;
// nested braces could turn a name and value pair into something else.
json SessionProfile(std::vector<json> properties) {
  return {{"id", "p"}, {"name", "n"}, {"properties", properties}};
}

json Prop(const std::string& name, const std::string& value) { return {{"name", name}, {"value", value}}; }

// The server root has a path of its own, so the tests also show that the client appends its
// endpoints to that path. The character id in kSession must equal the selected one in serveLogin,
// or the skin lookup after a sign-in would miss the registered reply.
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
  // The skin is wrapped in several layers: a textures document, dumped as JSON, encoded as Base64,
  // placed in a property of the session profile.
  void serveSkin(const json& skin) {
    mock.on(kSession, JSONReply(200, SessionProfile({Prop("textures", B64(Textures(skin).dump()))})));
  }
};

TEST_F(ThirdPartyTest, SignsInAndReadsTheSkin) {
  serveLogin();
  serveSkin({{"url", "http://skins.example/textures/abc"}, {"metadata", {{"model", "slim"}}}});
  // The address has outer spaces and a trailing slash, and both must be gone from the id and
  // serverURL. The password contains spaces too, and those must reach the server unchanged.
  auto a = auth::ThirdPartyLogin("  " + root() + "/ ", "kiwi@example.com", "pa ss word");
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a->id, "tp-" + root() + "-4f2a9c0d11e24f4fb8e2d5a7c6b1e3f0");
  EXPECT_EQ(a->kind, "thirdparty");
  EXPECT_EQ(a->name, "Kiwi");  // the selected profile, not the list beside it
  EXPECT_EQ(a->uuid, "4f2a9c0d11e24f4fb8e2d5a7c6b1e3f0");
  EXPECT_EQ(a->accessToken, "ygg-access-token-1");
  EXPECT_EQ(a->refreshToken, "ygg-client-token-1");
  EXPECT_EQ(a->serverURL, root());
  // The profile service gave an http address, which is stored as https.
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
  // At least one character must follow the eight of "velmora-", otherwise the digit check below
  // would pass on an empty remainder.
  ASSERT_GT(ct.size(), 8u);
  EXPECT_EQ(ct.substr(0, 8), "velmora-");
  // Starting at index 8, right behind the prefix, a search for a non-digit must find nothing.
  EXPECT_EQ(ct.find_first_not_of("0123456789", 8), std::string::npos) << ct;
}

TEST_F(ThirdPartyTest, OneTrailingSlashIsRemoved) {
  serveLogin();
  // Converts to a null JSON value, so the profile carries textures without a skin.
  serveSkin(nullptr);
  auto plain = auth::ThirdPartyLogin(root(), "u", "p");
  auto slash = auth::ThirdPartyLogin(root() + "/", "u", "p");
  ASSERT_TRUE(plain.ok() && slash.ok());
  EXPECT_EQ(plain->serverURL, slash->serverURL);
  EXPECT_EQ(plain->id, slash->id);

  // Of two slashes only one goes: the request goes to "<root>//authserver/...".
  auto twice = auth::ThirdPartyLogin(root() + "//", "u", "p");
  EXPECT_FALSE(twice.ok());
  // The mock counts by exact path, so the remaining double slash shows that the second one was
  // passed on instead of being collapsed.
  EXPECT_EQ(mock.count("/api/yggdrasil//authserver/authenticate"), 1u);
}

// Covers a refusal by the server, successful replies without a usable character, a page that is
// not JSON, and addresses that are blank once cleaned up.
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
    // Registering the same path again replaces the previous reply, so each case sees its own.
    mock.on(kAuth, c.reply);
    auto a = auth::ThirdPartyLogin(root(), "u", "p");
    ASSERT_FALSE(a.ok()) << c.name;
    EXPECT_EQ(a.error().text(), c.want) << c.name;
  }
  // Status 200 alone is not enough: an HTML page must be reported as invalid JSON, not as an
  // account without characters.
  mock.on(kAuth, Reply{200, "<!doctype html>"});
  auto a = auth::ThirdPartyLogin(root(), "u", "p");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().text().rfind("内容不是有效的 JSON", 0), 0u) << a.error().text();

  // The single slash belongs here because removing the trailing slash leaves an empty address.
  for (const char* blank : {"", "  ", "/"}) EXPECT_EQ(auth::ThirdPartyLogin(blank, "u", "p").error().text(), "请填写皮肤站地址");
  // None of these sign-ins succeeded, so none may go on to the skin lookup.
  EXPECT_EQ(mock.count(kSession), 0u);
}

// The ways server frameworks write a string back, each written out here on
// its own so that the masking is checked against them, not against itself.
std::string GoJSON(const std::string& p) {  // encoding/json: <, > and & as \u escapes
  std::string out;
  for (char c : p) {
    // Works on single bytes, so the two UTF-8 bytes of an accented letter pass through unchanged,
    // unlike in the PHP form below.
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out;
}
std::string PHPJSON(const std::string& p) {  // json_encode: "\/" and \u escapes for non-ASCII
  // The third argument makes dump() escape non-ASCII characters. The result includes the
  // surrounding quotes, which the next line cuts off.
  std::string out = json(p).dump(-1, ' ', true);
  out = out.substr(1, out.size() - 2);
  std::string slashed;
  for (char c : out) slashed += c == '/' ? std::string("\\/") : std::string(1, c);
  return slashed;
}
std::string URLEncode(const std::string& p, bool plus) {  // urlencode / rawurlencode
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up format as two hex digits: an accented
  // e, stored as C3 A9, becomes %C3%A9.
  for (unsigned char c : p) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
    else if (c == ' ' && plus) out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}
std::string HTMLEscape(const std::string& p) {  // htmlspecialchars with ENT_QUOTES
  std::string out;
  // One pass over the input means that the ampersand of an entity just written is not escaped a
  // second time.
  for (char c : p) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c == '\'') out += "&#039;";
    else out += c;
  }
  return out;
}
std::string Upper(std::string p) {
  // The inner cast is needed because toupper is undefined for negative values, which the bytes of
  // non-ASCII characters can be where char is signed.
  for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return p;
}

// A server that echoes the password in its error (some debug builds of
// authentication servers do) must not get it into the error text, in any
// of the forms a server writes it, while the rest of its message stays.
TEST_F(ThirdPartyTest, AnEchoedPasswordNeverReachesTheError) {
  // Mixes the characters the encoders treat differently: a slash, an ampersand, angle brackets, an
  // accented letter, a space and both kinds of quote.
  const std::string pw = "Tr0ub/4&<d>\u00e9 r'\"x";
  struct Case {
    const char* name;
    std::string password;
    std::string echo;  // what the server writes where the password was
  } cases[] = {
      {"as typed", pw, pw},
      {"JSON, non-ASCII escaped", pw, [&] { auto e = json(pw).dump(-1, ' ', true); return e.substr(1, e.size() - 2); }()},
      {"Go's encoding/json", pw, GoJSON(pw)},
      {"PHP's json_encode", pw, PHPJSON(pw)},
      {"URL-encoded with +", pw, URLEncode(pw, true)},
      {"URL-encoded with %20", pw, URLEncode(pw, false)},
      {"URL-encoded, lower-case hex", pw, util::ToLower(URLEncode(pw, false))},
      {"HTML-escaped", pw, HTMLEscape(pw)},
      {"Base64", pw, util::Base64Encode(pw)},
      {"upper case", pw, Upper(pw)},
      {"emoji as surrogate escapes", "pw\U0001F600pw", "pw\\ud83d\\ude00pw"},
      {"three characters", "abc", "abc"},
      {"one character, upper case", "p", "P"},
      {"two characters in Base64", "ab", util::Base64Encode("ab")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string echo = c.echo;
    // The lambda captures its own copy of the text, so the stored handler does not depend on the
    // loop variable.
    mock.on(kAuth, [echo](const Seen&) { return Reply{401, "Invalid username or password. You sent: " + echo + " (kiwi)"}; });
    auto a = auth::ThirdPartyLogin(root(), "kiwi@example.com", c.password);
    ASSERT_FALSE(a.ok());
    // Full equality checks both sides: the echo is replaced by exactly three stars, and the words
    // around it survive. With the password "p", the standalone "P" is masked while the p in
    // "password" stays.
    EXPECT_EQ(a.error().text(), "皮肤站认证失败: HTTP 401: Invalid username or password. You sent: *** (kiwi)");
  }

  // The request itself echoed: the password member is masked whatever it
  // holds, and a short password inside ordinary words leaves them alone.
  mock.on(kAuth, [](const Seen& s) { return Reply{400, s.body}; });
  for (const std::string& p : {std::string("hunter2-secret-pw"), std::string("p")}) {
    auto a = auth::ThirdPartyLogin(root(), "kiwi@example.com", p);
    ASSERT_FALSE(a.ok());
    const std::string& text = a.error().text();
    EXPECT_NE(text.find(R"("password":"***")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("username":"kiwi@example.com")"), std::string::npos) << text;
    // A search for the bare "p" would find the key "password" itself, so the absence check makes
    // sense just for the long password.
    if (p.size() > 3) {
      EXPECT_EQ(text.find(p), std::string::npos) << text;
    }
  }
}

// The server selects no character: one alone is taken and bound to the
// token; several are a choice (no tokens in it), none is the old refusal.
TEST_F(ThirdPartyTest, CharactersWithoutASelection) {
  const std::string refresh = "/api/yggdrasil/authserver/refresh";
  mock.on(kAuth, JSONReply(200, {{"accessToken", "unbound-1"}, {"clientToken", "client-1"},
                                 {"availableProfiles", {{{"id", "4f2a9c0d11e24f4fb8e2d5a7c6b1e3f0"}, {"name", "Kiwi"}}}}}));
  mock.on(refresh, [](const Seen& s) {
    json req = json::parse(s.body);
    // Echoes the client token and the chosen character from the request, so the account shows what
    // the client really sent.
    return JSONReply(200, {{"accessToken", "bound-2"}, {"clientToken", req["clientToken"]}, {"selectedProfile", req["selectedProfile"]}});
  });
  auto a = auth::ThirdPartyLogin(root(), "u", "p");
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a->name, "Kiwi");
  EXPECT_EQ(a->accessToken, "bound-2");
  EXPECT_EQ(a->refreshToken, "client-1");
  ASSERT_EQ(mock.count(refresh), 1u);

  // A server that refuses the binding of a lone character: its own token.
  mock.on(refresh, JSONReply(403, {{"error", "ForbiddenOperationException"}, {"errorMessage", "Invalid token."}}));
  a = auth::ThirdPartyLogin(root(), "u", "p");
  // A failed binding does not spoil this sign-in: with one character there is nothing to choose,
  // and the account keeps the token from authenticate.
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a->accessToken, "unbound-1");

  // An explicit null for selectedProfile has to count the same as a missing member.
  mock.on(kAuth, JSONReply(200, {{"accessToken", "unbound-1"}, {"clientToken", "client-1"}, {"selectedProfile", nullptr},
                                 {"availableProfiles", {{{"id", "a1"}, {"name", "One"}}, {{"id", "b2"}, {"name", "Two"}}}}}));
  // ThirdPartySignIn succeeds with either an account or a choice. ThirdPartyLogin, called further
  // down, reports the same situation as an error.
  auto s = auth::ThirdPartySignIn(root(), "u", "p");
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_FALSE(s->account);
  ASSERT_TRUE(s->choice);
  ASSERT_EQ(s->choice->characters.size(), 2u);
  EXPECT_EQ(s->choice->characters[1].name, "Two");
  EXPECT_EQ(auth::ThirdPartyLogin(root(), "u", "p").error().text(), "这个账号有多个游戏角色，请选择一个");
  // A failing binding of the picked one keeps the choice open for another try.
  auto chosen = auth::SelectCharacter(s->choice->ticket, "b2");
  // The refusing refresh reply registered above is still in place, so the binding fails although
  // the ticket and the character are valid.
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().text(),
            R"(选择角色失败: HTTP 403: {"error":"ForbiddenOperationException","errorMessage":"Invalid token."})");
  mock.on(refresh, JSONReply(200, {{"accessToken", "bound-3"}, {"selectedProfile", {{"id", "b2"}, {"name", "Two"}}}}));
  // Uses the same ticket again, which works because the failed attempt did not consume it.
  chosen = auth::SelectCharacter(s->choice->ticket, "b2");
  ASSERT_TRUE(chosen.ok()) << chosen.error().text();
  EXPECT_EQ(chosen->accessToken, "bound-3");
  EXPECT_EQ(chosen->refreshToken, "client-1");  // a reply without clientToken keeps the sign-in's
}

// Once the tokens are there, the skin is optional. A server error, a profile without properties
// and textures without a skin all leave an empty address and the "classic" model.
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
  // Base64 text without its fill has a length that is not a multiple of four; a multiple would
  // mean there was nothing to strip and the value would still decode. Here 144 characters lose two
  // and 142 remain.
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
    // The slash after the root and the spaces around the id must both be removed, or the request
    // would miss kSession.
    auto r = auth::ThirdPartySkin(root() + "/", " 4f2a9c0d11e24f4fb8e2d5a7c6b1e3f0 ");
    // An empty url marks a case that must fail, and then the model column holds the start of the
    // expected error.
    if (c.url.empty()) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().text().rfind(c.model, 0), 0u) << c.name << ": " << r.error().text();
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
      EXPECT_EQ(r->url, c.url) << c.name;
      EXPECT_EQ(r->model, c.model) << c.name;
    }
  }
  // Ten cases with one request each, plus two repeats for the 404, make 12. Another case that gets
  // retried would change this sum.
  EXPECT_EQ(mock.count(kSession), std::size(cases) + 2);  // the missing profile was tried three times

  // Each argument is tried empty and as spaces alone while the other is filled in, so both are
  // required after trimming.
  for (auto [r, u] : std::vector<std::pair<const char*, const char*>>{{"", "x"}, {" ", "x"}, {"http://h", ""}, {"http://h", "  "}})
    EXPECT_EQ(auth::ThirdPartySkin(r, u).error().text(), "缺少皮肤站地址或角色 UUID");
}

}  // namespace
}  // namespace authtest
