// Fonts, credits and outside links through the API.
#include <cstdlib>

#include "fixture.h"
#include "support/wait.h"
#include "util/strings.h"

namespace apitest {
namespace {

TEST_F(ServerTest, FontsAreNeverEmpty) {
  start();
  json j = body(client->Get("/api/fonts"));
  EXPECT_EQ(j["ok"], true);
  ASSERT_TRUE(j["fonts"].is_array());
  EXPECT_FALSE(j["fonts"].empty());
}

TEST_F(ServerTest, CreditsListAndLicences) {
  start();
  auto list = client->Get("/api/credits");
  ASSERT_TRUE(list);
  auto j = nlohmann::ordered_json::parse(list->body);
  EXPECT_EQ(j["ok"], true);
  ASSERT_GE(j["components"].size(), 4u);
  std::vector<std::string> keys;
  for (auto& [k, v] : j["components"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "author", "license", "url", "usage", "embeds", "key"}));

  auto lic = client->Get("/api/credits/license?key=terracotta");
  ASSERT_TRUE(lic);
  EXPECT_EQ(lic->status, 200);
  EXPECT_EQ(lic->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(lic->body.find("GNU AFFERO GENERAL PUBLIC LICENSE"), std::string::npos);

  for (const char* q : {"?key=Terracotta", "?key=", "", "?key=terracotta%20"}) {
    auto e = client->Get((std::string("/api/credits/license") + q).c_str());
    ASSERT_TRUE(e) << q;
    EXPECT_EQ(e->status, 400) << q;
    EXPECT_EQ(json::parse(e->body), json({{"ok", false}, {"error", "没有这个组件的许可"}})) << q;
  }
}

// The route serves the licence files of the source tree byte for byte; the
// three LGPL-2.1 libraries share one copy of that text, joined to their own
// notice (and to the next document by a rule line).
TEST_F(ServerTest, LicenceTextsAreTheLicenceFiles) {
  start();
  const std::string rule = "\n----\n\n";
  const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "internal/credits/licenses";
  auto file = [&](const char* name) { return testsupport::ReadAll(dir / name); };
  const std::string lgpl21 = file("lgpl-2.1.txt");
  ASSERT_NE(lgpl21.find("GNU LESSER GENERAL PUBLIC LICENSE\n                       Version 2.1"), std::string::npos);
  const std::pair<const char*, std::string> cases[] = {
      {"velmora", file("velmora.txt")},
      {"terracotta", file("terracotta.txt")},
      {"opencc", file("opencc.txt")},
      {"gtk", file("gtk.txt") + lgpl21},
      {"webkitgtk", file("webkitgtk.txt") + rule + lgpl21},
      {"appindicator", file("appindicator.txt") + lgpl21 + rule + file("lgpl-3.0.txt")},
  };
  for (const auto& [key, want] : cases) {
    auto r = client->Get((std::string("/api/credits/license?key=") + key).c_str());
    ASSERT_TRUE(r) << key;
    EXPECT_EQ(r->status, 200) << key;
    EXPECT_EQ(r->body.size(), want.size()) << key;
    EXPECT_TRUE(r->body == want) << key;
  }
  // The launcher's own licence is no component of the list.
  const json credits = body(client->Get("/api/credits"));
  for (auto& c : credits["components"]) EXPECT_NE(c["key"], "velmora");
}

class OpenURLTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    fs::path bin = tmp.path() / "bin";
    argsFile = tmp.path() / "args";
    testsupport::WriteAll(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " + argsFile.string() + "\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    if (const char* p = std::getenv("PATH")) oldPath = p;
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    ServerTest::TearDown();
  }
  // What the opener was given, one line an argument: the shell makes the
  // file before it writes the lines, so this waits for the last line's end.
  std::string opened() {
    testsupport::WaitUntil([&] { return util::EndsWith(testsupport::ReadAll(argsFile), "\n"); },
                           std::chrono::seconds(3), std::chrono::milliseconds(10));
    return testsupport::ReadAll(argsFile);
  }
  fs::path argsFile;
  std::string oldPath;
};

TEST_F(OpenURLTest, OpensHttpLinksAsOneArgument) {
  start();
  auto r = client->Post("/api/openurl?url=%20%20https%3A%2F%2Fexample.com%2Fa%20b%3Fx%3D1%26y%3D%24%28id%29");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body), json({{"ok", true}}));
  EXPECT_EQ(opened(), "[https://example.com/a b?x=1&y=$(id)]\n");
}

TEST_F(OpenURLTest, RefusesOtherSchemes) {
  start();
  for (const char* u : {"HTTPS%3A%2F%2Fexample.com", "file%3A%2F%2F%2Fetc%2Fpasswd", "javascript%3Aalert(1)",
                        "example.com", ""}) {
    auto r = client->Post((std::string("/api/openurl?url=") + u).c_str());
    ASSERT_TRUE(r) << u;
    EXPECT_EQ(r->status, 400) << u;
    EXPECT_EQ(json::parse(r->body)["error"], "只允许打开 http/https 链接") << u;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(argsFile));
}

TEST_F(ServerTest, OpenURLWithoutAnOpenerFails) {
  std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (tmp.path() / "nothing").c_str(), 1);
  start();
  auto r = client->Post("/api/openurl?url=https%3A%2F%2Fexample.com");
  ::setenv("PATH", old.c_str(), 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json::parse(r->body)["error"].get<std::string>().rfind("打开链接失败：", 0), 0u) << r->body;
}

}  // namespace
}  // namespace apitest
