// The replies and request checks of the Java routes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jre/jre.h"

namespace {

cfg::JavaRuntime Runtime(int major, std::string version) {
  cfg::JavaRuntime r;
  r.major = major;
  r.version = std::move(version);
  return r;
}

TEST(ListReply, MissingMajorsSourcesAndTheConfiguredSource) {
  auto j = nlohmann::json::parse(
      jre::ListReply({Runtime(17, "17.0.9")}, {"1.20.1", "1.16.5", "1.21.4", "1.12.2"}, "zulu"));
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["missing"], nlohmann::json({8, 21}));
  EXPECT_EQ(j["source"], "zulu");
  ASSERT_EQ(j["sources"].size(), 3u);
  EXPECT_EQ(j["sources"][0]["id"], "tuna");
  EXPECT_EQ(j["sources"][1]["id"], "zulu");
  EXPECT_EQ(j["sources"][2]["id"], "ms");
  EXPECT_EQ(j["mirror"], j["sources"][0]["site"]);
  EXPECT_EQ(j["runtimes"][0]["version"], "17.0.9");
  // The source rows keep their fixed key order.
  std::vector<std::string> keys;
  auto ordered = nlohmann::ordered_json::parse(jre::ListReply({}, {}, ""));
  for (auto& [k, v] : ordered["sources"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "desc", "site", "majors", "direct"}));
}

TEST(ListReply, NoInstancesGiveAnEmptyMissingList) {
  auto j = nlohmann::json::parse(jre::ListReply({}, {}, "tuna"));
  ASSERT_TRUE(j["missing"].is_array());
  EXPECT_TRUE(j["missing"].empty());
}

TEST(ParseDownload, ChecksTheMajorAndFillsTheSource) {
  struct Case {
    const char* body;
    const char* configured;
    int major;         // 0: refused
    const char* source;
    const char* error;
  } cases[] = {
      {R"({"major":21,"source":"ms"})", "zulu", 21, "ms", ""},
      {R"({"major":17})", "zulu", 17, "zulu", ""},
      {R"({"major":8,"source":""})", "", 8, "tuna", ""},
      {R"({"major":7})", "", 0, "", "不支持的 Java 版本: 7"},
      {R"({"major":31})", "", 0, "", "不支持的 Java 版本: 31"},
      {R"({})", "", 0, "", "不支持的 Java 版本: 0"},
      {R"({"major":"21"})", "", 0, "", nullptr},
      {"", "", 0, "", nullptr},
      {"{", "", 0, "", nullptr},
  };
  for (auto& c : cases) {
    auto r = jre::ParseDownload(c.body, c.configured);
    if (c.major) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().text();
      EXPECT_EQ(r->major, c.major);
      EXPECT_EQ(r->source, c.source);
    } else {
      ASSERT_FALSE(r) << c.body;
      if (c.error) EXPECT_EQ(r.error().text(), c.error);
      else EXPECT_FALSE(r.error().text().empty());
    }
  }
}

}  // namespace
