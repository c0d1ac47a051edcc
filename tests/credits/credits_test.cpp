#include <gtest/gtest.h>

#include <set>

#include "credits/credits.h"

namespace {

TEST(Credits, TheFourCreditedComponentsComeFirst) {
  const auto& list = credits::List();
  ASSERT_GE(list.size(), 4u);
  const char* keys[] = {"terracotta", "skinview3d", "cubiomes", "nbtexplorer"};
  const char* versions[] = {"v0.4.2", "3.4.2", nullptr, "2.8.0"};
  const char* licences[] = {"AGPL-3.0-or-later（附例外条款）", "MIT", "MIT", "MIT"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].key, keys[i]);
    if (versions[i]) {
      EXPECT_EQ(list[i].version, versions[i]);
    }
    EXPECT_EQ(list[i].license, licences[i]);
  }
  EXPECT_EQ(list[0].name, "陶瓦联机（Terracotta）");
}

TEST(Credits, EveryComponentHasItsOwnFullLicence) {
  std::set<std::string> keys;
  for (const auto& c : credits::List()) {
    EXPECT_TRUE(keys.insert(c.key).second) << "duplicate key " << c.key;
    for (const std::string* f : {&c.name, &c.version, &c.author, &c.license, &c.url, &c.usage, &c.embeds})
      EXPECT_FALSE(f->empty()) << c.key;
    EXPECT_EQ(c.url.rfind("https://", 0), 0u) << c.key;
    auto text = credits::License(c.key);
    ASSERT_TRUE(text) << c.key;
    EXPECT_GT(text->size(), 500u) << c.key;
  }
}

TEST(Credits, LicenceTextsBelongToTheirComponents) {
  const std::pair<const char*, const char*> marks[] = {
      {"terracotta", "GNU AFFERO GENERAL PUBLIC LICENSE"},
      {"skinview3d", "Kent Rasmussen"},
      {"cubiomes", "Copyright (c) 2020 Cubitect"},
      {"nbtexplorer", "Justin Aquadro"},
      {"threejs", "three.js authors"},
      {"cpp-httplib", "Yuji Hirose"},
      {"curl", "Daniel Stenberg"},
      {"openssl", "Apache License"},
      {"gtk", "GNU LESSER GENERAL PUBLIC LICENSE"},
      {"velmora", "Copyright (c) 2026 VelMora Studio"},
  };
  for (auto& [key, mark] : marks) {
    auto text = credits::License(key);
    ASSERT_TRUE(text) << key;
    EXPECT_NE(text->find(mark), std::string_view::npos) << key;
  }
  // The terracotta text is the whole licence, through its last section.
  EXPECT_NE(credits::License("terracotta")->find("Remote Network Interaction"), std::string_view::npos);
}

TEST(Credits, KeysMatchExactly) {
  for (const char* k : {"Terracotta", "", "terracotta ", "SKINVIEW3D"}) EXPECT_FALSE(credits::License(k)) << k;
}

}  // namespace
