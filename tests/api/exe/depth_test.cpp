// Request bodies nested deeper than the server walks are refused before any
// handler sees them, and the process lives.
#include "exe.h"

namespace apiexe {
namespace {

// A JSON value nested depth levels deep: arrays inside an object key.
std::string nested(int depth, const std::string& key) {
  std::string inner = std::string(static_cast<size_t>(depth - 1), '[') + std::string(static_cast<size_t>(depth - 1), ']');
  return "{\"" + key + "\":" + inner + "}";
}

TEST_F(ExeTest, DeeplyNestedBodiesAreRefusedAndTheLauncherLives) {
  run();
  const std::string refused = "请求内容嵌套太深（上限 64 层）";
  struct Case {
    std::string name, route, body;
    int status;
  };
  std::string brackets(200, '[');
  std::vector<Case> cases = {
      {"one level", "/api/settings", R"({"theme":"light"})", 200},
      {"at the limit", "/api/settings", nested(64, "game"), 200},
      {"one past the limit", "/api/settings", nested(65, "game"), 400},
      {"fifty thousand deep", "/api/settings", nested(50000, "game"), 400},
      {"objects fifty thousand deep", "/api/settings",
       [] {
         std::string s;
         for (int i = 0; i < 50000; i++) s += "{\"a\":";
         s += "1";
         s += std::string(50000, '}');
         return s;
       }(),
       400},
      {"background fifty thousand deep", "/api/background", nested(50000, "kind"), 400},
      {"unclosed, fifty thousand deep", "/api/background", std::string(50000, '['), 400},
      // Brackets inside a string (an escaped quote before them) are text.
      {"brackets in a string", "/api/settings", "{\"font\":\"\\\"" + brackets + "\"}", 200},
      {"any route", "/api/accounts/offline", nested(50000, "name"), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = client->Post(c.route, c.body, "application/json");
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status, c.status) << r->body.substr(0, 200);
    if (c.status == 400) {
      EXPECT_EQ(body(r)["error"], refused);
    }
    ASSERT_TRUE(alive());
  }
  // The brackets reached the setting whole; nothing deep was stored.
  EXPECT_EQ(body(client->Get("/api/settings"))["font"], "\"" + brackets);
  EXPECT_EQ(body(client->Get("/api/settings"))["theme"], "light");
}

}  // namespace
}  // namespace apiexe
