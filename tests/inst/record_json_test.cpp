// Records as text: what a record file decodes to, and the list's encoding of
// a record, which the first screen writes without building a JSON tree.
#include <gtest/gtest.h>

#include "fixture.h"
#include "inst/inst.h"
#include "inst/inst_json.h"
#include "util/json.h"

namespace insttest {
namespace {

using testsupport::WriteAll;

using RecordText = Folders;

// Every field set, with what JSON must escape and what it must keep.
inst::Meta everyField() {
  inst::Meta m;
  m.id = "整合包 \"一\"";
  m.name = "tab\there, quote \" back \\ slash, newline\n, bell \x07, del \x7f, 😀 ✓";
  m.gameVersion = "1.20.1";
  m.loader = "neoforge";
  m.loaderVersion = "47.1.106";
  m.edition = "";
  m.bedrockFamily = "Microsoft.MinecraftUWP_8wekyb3d8bbwe";
  m.icon = "data:image/png;base64,iVBORw0KGgo=";
  m.pinned = true;
  m.javaMode = "custom";
  m.javaPath = "C:\\Program Files\\Java\\bin\\javaw.exe";
  m.memoryMB = -1;
  m.jvmArgs = "-Dfile.encoding=UTF-8 \"-Dx=y z\"";
  m.width = 1920;
  m.height = 1080;
  m.extraArgs = "--quickPlaySingleplayer 新世界";
  m.accountID = "acc\r\n\f\b";
  m.created = cfg::Time{1700000000, 120000000, 28800};
  m.lastPlayed = cfg::Time{1731000000, 0, -18000};
  m.playSeconds = 0;
  m.totalSize = 9007199254740993;  // above 2^53: no detour through a double
  return m;
}

std::string appended(const inst::Meta& m) {
  std::string out;
  inst::AppendMetaJSON(out, m);
  return out;
}

TEST(RecordEncoding, AppendedTextIsTheTreesDump) {
  inst::Meta plain;
  plain.id = "a";
  for (const inst::Meta& m : {plain, everyField()}) {
    SCOPED_TRACE(m.id);
    EXPECT_EQ(appended(m), inst::MetaJSON(m).dump());
  }
}

TEST(RecordEncoding, BytesThatAreNoUTF8BecomeReplacementCharacters) {
  inst::Meta m;
  m.id = "a";
  m.name = "bad \xff lead, cut \xe4\xb8";
  std::string text = appended(m);
  auto j = util::ojson::parse(text, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << text;
  EXPECT_EQ(j["name"], "bad \xEF\xBF\xBD lead, cut \xEF\xBF\xBD\xEF\xBF\xBD");
}

// A record as the launcher writes it and records written otherwise (by hand,
// by older versions) read the same through Get and List.
TEST_F(RecordText, EveryFieldReadsBackAsSaved) {
  inst::Meta m = everyField();
  m.id = "every";
  ASSERT_TRUE(inst::Save(m).ok());
  auto back = inst::Get("every");
  ASSERT_TRUE(back.ok()) << back.error().text();
  back->totalSize = m.totalSize;  // a size comes from the folder, never from the file
  EXPECT_EQ(inst::MetaJSON(*back).dump(), inst::MetaJSON(m).dump());
  auto list = inst::List();
  ASSERT_EQ(list.size(), 1u);
  list[0].totalSize = m.totalSize;
  EXPECT_EQ(inst::MetaJSON(list[0]).dump(), inst::MetaJSON(m).dump());
}

TEST_F(RecordText, RecordsNotWrittenByTheLauncherReadTheLenientWay) {
  struct Case {
    const char* file;
    const char* text;
    const char* name;
    int memoryMB;
    bool pinned;
  } cases[] = {
      {"dup", R"({"id":"dup","name":"first","name":"second"})", "second", 0, false},
      {"upper", R"({"id":"upper","Name":"Upper","MemoryMB":2048})", "Upper", 2048, false},
      {"nulls", R"({"id":"nulls","name":null,"pinned":null,"memoryMB":null})", "", 0, false},
      {"extra", R"({"id":"extra","name":"E","mods":[{"id":"x"}],"pinned":true})", "E", 0, true},
      {"nested", R"({"id":"nested","name":"N","icon":{"kind":"grass"}})", nullptr, 0, false},
      {"huge", R"({"id":"huge","memoryMB":4294967296})", nullptr, 0, false},
  };
  for (const auto& c : cases) WriteAll(instances() / (std::string(c.file) + ".json"), c.text);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = inst::Get(c.file);
    if (!c.name) {
      ASSERT_FALSE(r.ok()) << "a field of the wrong type is damage";
      EXPECT_NE(r.error().text().find("的记录已损坏"), std::string::npos) << r.error().text();
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->memoryMB, c.memoryMB);
    EXPECT_EQ(r->pinned, c.pinned);
  }
}

}  // namespace
}  // namespace insttest
