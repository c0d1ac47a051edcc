// The level.dat reader: what it collects from real-shaped files, and that
// cut, damaged, oversized or too deeply nested data neither crashes it nor
// reads past the end, keeping what came before the damage.
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "api/leveldat.h"
#include "nbt.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using api::LevelMap;
using savestest::Nbt;
using namespace savestest;

// Keys are the compound names joined by dots; the root's empty name adds nothing, so LevelName in
// Data becomes Data.LevelName. Values are text, even for the seed. The whole map is compared, so
// an extra entry fails the test as well.
TEST(ReadNBT, ModernWorldGivesStringsAndSeedOnly) {
  LevelMap want{
      {"Data.LevelName", "New World"},
      {"Data.Version.Name", "1.20.4"},
      {"Data.Version.Series", "main"},
      {"Data.Player.Dimension", "minecraft:overworld"},
      {"Data.GameRules.doDaylightCycle", "true"},
      {"Data.GameRules.keepInventory", "false"},
      {"Data.WorldGenSettings.seed", "-4530634556500121041"},
      {"Data.WorldGenSettings.dimensions.minecraft:overworld.type", "minecraft:overworld"},
      {"Data.WorldGenSettings.dimensions.minecraft:overworld.generator.type", "minecraft:noise"},
      {"Data.WorldGenSettings.dimensions.minecraft:overworld.generator.settings", "minecraft:overworld"},
  };
  // Strings inside lists (the inventory's item ids, the server brands) leave
  // no entry; every number but the seed is walked over.
  EXPECT_EQ(api::readNBT(modernLevel("New World", -4530634556500121041LL, "1.20.4")), want);
}

// Modified UTF-8 writes a character beyond U+FFFF as two surrogate halves of three bytes each, and
// U+0000 as C0 80. The halves D83D and DE00 join as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
// half without its partner becomes one U+FFFD for its three bytes, whereas a cut sequence gives
// one per byte: E4 B8 turns into two.
TEST(ReadNBT, StringsAreDecodedFromModifiedUTF8) {
  struct Case {
    const char* what;
    std::string in, want;
  } cases[] = {
      {"ASCII", "New World", "New World"},
      {"BMP text is the same in both", "\xe4\xb8\x96\xe7\x95\x8c caf\xc3\xa9", "\xe4\xb8\x96\xe7\x95\x8c caf\xc3\xa9"},
      {"an emoji as two halves", "a\xed\xa0\xbd\xed\xb8\x80" "b", "a\xf0\x9f\x98\x80" "b"},  // U+1F600
      {"the last code point", "\xed\xaf\xbf\xed\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF
      {"U+0000 in two bytes", std::string("x\xc0\x80y"), std::string("x\0y", 3)},
      {"plain four-byte UTF-8 of other tools", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"a high half alone", "\xed\xa0\xbdz", "\xef\xbf\xbdz"},
      {"a low half alone", "\xed\xb8\x80", "\xef\xbf\xbd"},
      {"a high half at the end", "q\xed\xa0\xbd", "q\xef\xbf\xbd"},
      {"a cut sequence", "\xe4\xb8", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"a stray continuation byte", "\x80" "A", "\xef\xbf\xbd" "A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api::fromModifiedUTF8(c.in), c.want) << c.what;
    Nbt n;
    n.begin("").begin("Data").str("LevelName", c.in).end().end();
    EXPECT_EQ(api::readNBT(n.bytes()), (LevelMap{{"Data.LevelName", c.want}})) << c.what;
  }
}

// Two rules lead to the key "seed": a long or an int named exactly RandomSeed, and a long named
// seed in another letter case such as SeeD. An int named seed and other spellings of RandomSeed
// leave no entry. The path in front is kept, so a seed inside G becomes Data.G.seed.
TEST(ReadNBT, SeedTags) {
  struct Case {
    const char* what;
    Nbt data;
    LevelMap want;
  };
  // Opens the root and Data; a case closes them with two end() calls, and the one that opens G
  // needs a third.
  auto root = [] { return Nbt().begin("").begin("Data"); };
  Case cases[] = {
      {"long RandomSeed of old worlds", root().i64("RandomSeed", -5).end().end(), {{"Data.seed", "-5"}}},
      {"int RandomSeed is 32-bit signed", root().i32("RandomSeed", -123456).end().end(), {{"Data.seed", "-123456"}}},
      {"long seed in any letter case", root().begin("G").i64("SeeD", 9223372036854775807LL).end().end().end(),
       {{"Data.G.seed", "9223372036854775807"}}},
      {"int named seed is no seed", root().i32("seed", 7).end().end(), {}},
      {"RandomSeed must match exactly", root().i64("randomseed", 7).i32("Randomseed", 8).end().end(), {}},
      {"a later entry replaces an earlier one", root().str("LevelName", "a").str("LevelName", "b").end().end(),
       {{"Data.LevelName", "b"}}},
      {"bytes of names and texts are kept as they are",
       root().str("LevelName", std::string("caf\xc3\xa9\x00!", 7)).end().end(),
       {{"Data.LevelName", std::string("caf\xc3\xa9\x00!", 7)}}},
  };
  for (auto& c : cases) EXPECT_EQ(api::readNBT(c.data.bytes()), c.want) << c.what;
}

// Every cut of a real-shaped file reads without fault, and whatever it
// collects is what the whole file says: nothing is made up from the bytes
// after the cut.
TEST(ReadNBT, EveryCutKeepsOnlyWhatWasRead) {
  std::string full = modernLevel("Cut World", 42, "1.21.1");
  LevelMap whole = api::readNBT(full);
  ASSERT_EQ(whole.at("Data.WorldGenSettings.seed"), "42");
  std::size_t grew = 0, last = 0;
  // Runs from the empty input to the full file, both included. The view ends at the cut while the
  // remaining bytes still lie behind it in memory, so a read past the end would pick up real data
  // and could show as a wrong value.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    LevelMap part = api::readNBT(std::string_view(full).substr(0, n));
    for (const auto& [k, v] : part) {
      auto it = whole.find(k);
      ASSERT_NE(it, whole.end()) << "cut at " << n << " made up " << k;
      EXPECT_EQ(it->second, v) << "cut at " << n;
    }
    if (part.size() > last) ++grew;
    last = part.size();
  }
  EXPECT_EQ(last, whole.size());
  EXPECT_GT(grew, 3u);  // entries appear one by one as the cut moves on
}

// Damage ends the compound it sits in: A stays and B is not read. The cases with bRead true are
// the counterparts that show a valid list being passed over, with reading going on at B.
TEST(ReadNBT, DamagedTagsStopTheirCompound) {
  // Data holds A, then the damaged tag, then B; the root holds Z after Data.
  struct Case {
    const char* what;
    std::string damaged;
    bool bRead;  // whether Data.B is still read
  };
  auto list = [](Tag elem, std::int32_t n, std::string payload = "") {
    return Nbt().list("L", elem, n).raw(payload).bytes();
  };
  // The two byte lists around the limit carry as many bytes as they declare, so 0x400001 elements
  // are refused for their number and not for lack of data. A list of end tags is accepted while
  // empty, but not with one element.
  Case cases[] = {
      {"list at the element limit", list(kByte, 0x400000, std::string(0x400000, '\1')), true},
      {"list above the element limit", list(kByte, 0x400001, std::string(0x400001, '\1')), false},
      {"list of compounds above the limit", list(kCompound, 0x400001), false},
      {"negative list count", list(kInt, -1), false},
      {"empty list of end tags", list(kEnd, 0), true},
      {"end tags as list elements", list(kEnd, 1), false},
      {"list of an unknown type", list(static_cast<Tag>(13), 1, "x"), false},
      {"list whose elements run past the end", list(kLong, 1000), false},
      {"negative byte array count", Nbt().head(kByteArray, "A7").be(0xFFFFFFFF, 4).bytes(), false},
      {"negative long array count", Nbt().head(kLongArray, "A12").be(0x80000000, 4).bytes(), false},
      {"huge int array count", Nbt().head(kIntArray, "A11").be(0x7FFFFFFF, 4).bytes(), false},
      {"unknown tag type", Nbt().head(13, "X").raw("\0\0\0\0").bytes(), false},
      {"string longer than the data", Nbt().head(kString, "S").be(0xFFFF, 2).raw("abc").bytes(), false},
  };
  for (auto& c : cases) {
    Nbt n;
    n.begin("").begin("Data").str("A", "a").raw(c.damaged).str("B", "b").end().end();
    LevelMap m = api::readNBT(n.bytes());
    EXPECT_EQ(m["Data.A"], "a") << c.what;
    // count is used because operator[] would insert a missing key.
    EXPECT_EQ(m.count("Data.B"), c.bRead ? 1u : 0u) << c.what;
  }
}

TEST(ReadNBT, NestingLimit) {
  // A, then an element nested `levels` deep, then B in Data and Z in the
  // root. The root compound is level 1 and Data level 2.
  enum Kind { Compounds, Lists, CompoundsInLists };
  auto build = [](Kind kind, int levels) {
    Nbt n;
    n.begin("").begin("Data").str("A", "a");
    // The root and Data take two levels, so for 64 levels 62 containers are made here, the first
    // of them at level 3.
    int inner = levels - 2;  // containers inside Data
    switch (kind) {
      case Compounds:
        for (int i = 0; i < inner; ++i) n.begin("c");
        n.str("s", "deep");
        for (int i = 0; i < inner; ++i) n.end();
        break;
      case Lists:
        // The outermost list has a name; the ones inside it are bare payloads. A list holds one
        // further list until the innermost, which is an empty byte list.
        n.list("l", inner > 1 ? kList : kByte, inner > 1 ? 1 : 0);
        for (int i = 1; i < inner; ++i) n.listPayload(i + 1 < inner ? kList : kByte, i + 1 < inner ? 1 : 0);
        break;
      case CompoundsInLists: {
        // Data > list > compound > list > ...: odd levels are lists.
        std::function<void(int)> payload = [&](int k) {
          // k is the level of the container being written. Level 3 is the list opened below, so
          // odd levels are lists holding one compound and even levels are compounds holding one
          // list. The recursion stops at k == levels: 65 ends in an empty byte list, 64 in an
          // empty compound.
          if (k % 2 == 1) {
            if (k == levels) {
              n.listPayload(kByte, 0);
            } else {
              n.listPayload(kCompound, 1);
              payload(k + 1);
            }
          } else {
            if (k < levels) {
              n.head(kList, "l");
              payload(k + 1);
            }
            // A compound is closed by an end tag, the deepest one included; a list needs none,
            // because its count tells where it stops.
            n.end();
          }
        };
        n.head(kList, "l");
        payload(3);
        break;
      }
    }
    n.str("B", "b").end().str("Z", "z").end();
    return n.bytes();
  };
  struct Case {
    const char* what;
    Kind kind;
    int levels;
    bool read;
  };
  Case cases[] = {
      {"compounds down to level 64", Compounds, 64, true},
      {"a compound at level 65", Compounds, 65, false},
      {"lists down to level 64", Lists, 64, true},
      {"a list at level 65", Lists, 65, false},
      {"compounds in lists down to level 64", CompoundsInLists, 64, true},
      {"compounds in lists to level 65", CompoundsInLists, 65, false},
      {"far too deep", Compounds, 5000, false},
  };
  for (auto& c : cases) {
    LevelMap m = api::readNBT(build(c.kind, c.levels));
    EXPECT_EQ(m["Data.A"], "a") << c.what;  // what came before stays
    if (!c.read) {
      // Too deep ends the whole file: nothing after it is read, at any level.
      EXPECT_EQ(m, (LevelMap{{"Data.A", "a"}})) << c.what;
      continue;
    }
    EXPECT_EQ(m["Data.B"], "b") << c.what;
    EXPECT_EQ(m["Z"], "z") << c.what;
    if (c.kind == Compounds) {
      // For 64 levels the key is Data, then .c 62 times, then .s. The two list shapes hold no
      // string at the bottom to look for.
      std::string key = "Data";
      for (int i = 0; i < c.levels - 2; ++i) key += ".c";
      EXPECT_EQ(m[key + ".s"], "deep") << c.what;
    }
  }
}

class ReadLevelDat : public ::testing::Test {
 protected:
  std::string put(const std::string& name, const std::string& bytes) {
    fs::path p = tmp / name;
    testsupport::WriteAll(p, bytes);
    return p.string();
  }
  testsupport::TempDir tmp;
};

// The expected value comes from readNBT itself, so what is tested here is the decompression in
// front of it.
TEST_F(ReadLevelDat, ReadsGzip) {
  std::string nbt = modernLevel("Gz", 1, "1.21.4");
  auto m = api::readLevelDat(put("level.dat", gzip(nbt)));
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(*m, api::readNBT(nbt));
}

// The file reader does not fall back to reading raw NBT, and it does not hand out a partial
// result: a damaged gzip stream is an error, whereas readNBT keeps what it collected from cut
// data.
TEST_F(ReadLevelDat, FilesThatAreNoGoodGzipFail) {
  std::string gz = gzip(modernLevel("Gz", 1, "1.21.4"));
  std::string badCRC = gz;
  // A gzip file ends in four bytes of checksum and four bytes of length. The sixth byte from the
  // end lies in the checksum, so the compressed data stays intact and the checksum alone is wrong.
  badCRC[badCRC.size() - 6] ^= 0x55;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"uncompressed NBT", modernLevel("Plain", 1, "1.21.4")},
      {"empty file", ""},
      {"gzip cut in half", gz.substr(0, gz.size() / 2)},
      {"gzip without its trailer", gz.substr(0, gz.size() - 8)},
      {"gzip with a wrong checksum", badCRC},
      {"gzip header only", gz.substr(0, 10)},
  };
  for (auto& c : cases) EXPECT_FALSE(api::readLevelDat(put("level.dat", c.bytes)).ok()) << c.what;
  EXPECT_FALSE(api::readLevelDat((tmp / "missing.dat").string()).ok());
  EXPECT_FALSE(api::readLevelDat(tmp.path().string()).ok()) << "a folder";
}

// The limit applies to the decompressed bytes, not to the file's size on disk. A 1 MiB array
// leaves room for Tail; with 33 MiB the data stops inside the array, and LevelName is kept as it
// is for other cut data.
TEST_F(ReadLevelDat, ReadsAtMost32MiB) {
  // LevelName, a byte array, then Tail: with the array ending past 32 MiB the
  // tail is never decompressed, and that is no error.
  struct Case {
    std::int32_t arrayBytes;
    bool tailRead;
  } cases[] = {{1 << 20, true}, {33 << 20, false}};
  for (auto& c : cases) {
    Nbt n;
    n.begin("").begin("Data").str("LevelName", "Big").array(kByteArray, "Blob", c.arrayBytes).str("Tail", "t").end().end();
    auto m = api::readLevelDat(put("level.dat", gzip(n.bytes())));
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ((*m)["Data.LevelName"], "Big");
    EXPECT_EQ(m->count("Data.Tail"), c.tailRead ? 1u : 0u) << c.arrayBytes;
  }
}

}  // namespace
