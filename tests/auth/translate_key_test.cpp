// The translation service's key through the real executable: the page only
// ever sees the key's mask, and sending the mask back keeps the key only for
// the address it was typed for.
#include "auth/launcher.h"

namespace {

using nlohmann::json;
using testsupport::MockHTTP;

constexpr const char* kOldKey = "sk-first-key-0123456789";
constexpr const char* kNewKey = "sk-second-key-9876543210";

// A chat completion as the OpenAI API reference shows it (POST
// /v1/chat/completions, "The chat completion object").
MockHTTP::Reply completion(const std::string& content) {
  json j = {{"id", "chatcmpl-abc123"},
            {"object", "chat.completion"},
            {"created", 1741569952},
            {"model", "gpt-4o-mini"},
            {"choices", json::array({{{"index", 0},
                                      {"message", {{"role", "assistant"}, {"content", content}}},
                                      {"finish_reason", "stop"}}})},
            {"usage", {{"prompt_tokens", 19}, {"completion_tokens", 2}, {"total_tokens", 21}}}};
  return MockHTTP::Reply{200, j.dump()};
}

class TranslateKey : public authtest::RealLauncher {
 protected:
  void SetUp() override {
    first.on("/v1/chat/completions", completion("sodium"));
    second.on("/v1/chat/completions", completion("sodium"));
    // Modrinth's search reply (docs.modrinth.com, "Search projects"): no hits.
    MockHTTP::Reply none{200, R"({"hits":[],"offset":0,"limit":20,"total_hits":0})"};
    services.on(at(netx::ep::ModrinthAPI, "/v2/search"), none);
    services.on(at(netx::ep::MCIMMirror, "/modrinth/v2/search"), none);
    writeConfig({{"translate",
                  {{"enabled", true}, {"baseURL", first.base() + "/v1"}, {"apiKey", kOldKey}, {"model", "gpt-4o-mini"}}}});
    run();
  }

  json search() { return get("/api/resources/search?query=%E9%92%A0&type=mod"); }  // "钠"
  // The settings route answers the settings as the page sees them.
  bool saveTranslate(const json& t) {
    json r = post("/api/settings", {{"translate", t}});
    EXPECT_TRUE(r.is_object() && r.contains("translate") && !r.contains("error")) << r.dump();
    return r.is_object() && !r.contains("error");
  }

  MockHTTP first, second;
};

TEST_F(TranslateKey, TheMaskKeepsTheKeyOnlyForItsOwnAddress) {
  // The page reads the key as its mask.
  std::string mask = get("/api/settings")["translate"]["apiKey"];
  ASSERT_FALSE(mask.empty());
  ASSERT_NE(mask, kOldKey);

  // The mask sent back for the same address (a trailing slash is the same
  // address) keeps the key for it.
  ASSERT_TRUE(saveTranslate({{"enabled", true}, {"baseURL", first.base() + "/v1/"}, {"apiKey", mask}}));
  json r = search();
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["translated"], "sodium");
  ASSERT_EQ(first.count("/v1/chat/completions"), 1u);
  EXPECT_EQ(first.seen("/v1/chat/completions")[0].authorization, std::string("Bearer ") + kOldKey);

  // A new address with the mask: the key stays behind, nothing goes to the
  // new host, and the search asks for a key.
  ASSERT_TRUE(saveTranslate({{"enabled", true}, {"baseURL", second.base() + "/v1"}, {"apiKey", mask}}));
  r = search();
  EXPECT_EQ(r["needTranslate"], true) << r.dump();
  EXPECT_EQ(get("/api/settings")["translate"]["apiKey"], "");
  EXPECT_EQ(second.total(), 0u);
  EXPECT_EQ(first.count("/v1/chat/completions"), 1u);
  EXPECT_EQ(testsupport::ReadAll(proc->dataDir() / "config.json").find(kOldKey), std::string::npos);

  // The key typed again for the new address is the one sent there.
  ASSERT_TRUE(saveTranslate({{"enabled", true}, {"baseURL", second.base() + "/v1"}, {"apiKey", kNewKey}}));
  r = search();
  ASSERT_EQ(r["ok"], true) << r.dump();
  ASSERT_EQ(second.count("/v1/chat/completions"), 1u);
  EXPECT_EQ(second.seen("/v1/chat/completions")[0].authorization, std::string("Bearer ") + kNewKey);
}

TEST_F(TranslateKey, ANewAddressWithoutAnyKeyFieldDropsTheKey) {
  // A local tool that changes only the address: the old key must not follow.
  ASSERT_TRUE(saveTranslate({{"baseURL", second.base() + "/v1"}}));
  EXPECT_EQ(search()["needTranslate"], true);
  EXPECT_EQ(second.total(), 0u);
  // Other fields alone (same address) keep it.
  ASSERT_TRUE(saveTranslate({{"baseURL", first.base() + "/v1"}, {"apiKey", kOldKey}}));
  ASSERT_TRUE(saveTranslate({{"model", "gpt-4.1-mini"}}));
  ASSERT_EQ(search()["ok"], true);
  ASSERT_EQ(first.count("/v1/chat/completions"), 1u);
  EXPECT_EQ(first.seen("/v1/chat/completions")[0].authorization, std::string("Bearer ") + kOldKey);
}

}  // namespace
