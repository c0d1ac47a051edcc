// The skin resource pack: pack formats, the zip's entries, and the two
// options.txt lines that switch it on.
#include <gtest/gtest.h>
#include <zip.h>

#include <thread>

#include "skin/pngs.h"
#include "skin/skin.h"
#include "support/sandbox.h"

namespace {

using namespace skintest;
namespace fs = std::filesystem;

TEST(Pack, FormatByGameVersion) {
  struct Case {
    const char* v;
    int want;
  } cases[] = {
      {"", 15},        {"24w14a", 15},  {"26.1", 15},     {"1.8.9", 1},     {" 1.7.10 ", 1},  {"1.9", 2},
      {"1.10.2", 2},   {"1.12.2", 3},   {"1.14.4", 4},    {"1.15.2", 5},    {"1.16.1", 5},    {"1.16.2", 6},
      {"1.16.5", 6},   {"1.17.1", 7},   {"1.18.2", 8},    {"1.19.2", 9},    {"1.19.3", 12},   {"1.19.4", 13},
      {"1.20", 15},    {"1.20.1", 15},  {"1.20.2", 18},   {"1.20.4", 22},   {"1.20.5-pre1", 15}, {"1.20.6", 32},
      {"1.21", 34},    {"1.21.1", 34},  {"1.21.3", 42},   {"1.21.4", 46},   {"1.21.5", 55},   {"1.21.6", 63},
      {"1.21.8", 64},  {"1.21.9", 69},  {"1.21.11", 69},  {"1.22", 15},     {"1.21-rc1", 1},  {"1.x.y", 1},
  };
  for (auto& c : cases) EXPECT_EQ(skin::PackFormat(c.v), c.want) << c.v;
}

// Lists are accepted both as JSON strings and as bare words such as [vanilla, fabric]. A comma
// inside quotes belongs to the item, and of the two gaps in the last case only the quoted empty
// string counts as an item.
TEST(Pack, ListTextRoundTrip) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {R"(["vanilla","file/A.zip"])", {"vanilla", "file/A.zip"}},
      {"[]", {}},
      {"  [ ]  ", {}},
      {R"(["file/a,b.zip", "x"])", {"file/a,b.zip", "x"}},
      {R"(["say \"hi\"","back\\slash"])", {"say \"hi\"", "back\\slash"}},
      {"[vanilla, fabric]", {"vanilla", "fabric"}},
      {R"(["中文包.zip",,""])", {"中文包.zip", ""}},
  };
  for (auto& c : cases) EXPECT_EQ(skin::parseList(c.text), c.items) << c.text;

  EXPECT_EQ(skin::encodeList({"vanilla", "file/velmora-skin.zip"}), R"(["vanilla","file/velmora-skin.zip"])");
  EXPECT_EQ(skin::encodeList({}), "[]");
  // One item for each kind of trouble: a quote, a backslash, a tab, non-ASCII text with a comma,
  // and a control byte. The explicit length 4 covers n, u, l and the byte 0x01.
  std::vector<std::string> odd = {"a\"b", "c\\d", "tab\there", "中文,包", std::string("nul\x01", 4)};
  std::string enc = skin::encodeList(odd);
  EXPECT_NE(enc.find("中文,包"), std::string::npos);  // printable text stays unescaped
  EXPECT_EQ(skin::parseList(enc), odd);
}

struct Entry {
  std::string name;
  std::string data;
  int method;
};
// Unpacks an archive held in memory, keeping the archive's own entry order, so the tests below can
// address entries by index. On failure it records a test failure and returns an empty list, which
// the callers' size checks then stop on.
std::vector<Entry> readZip(const std::string& bytes) {
  std::vector<Entry> out;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer. It is only borrowed, so bytes must stay alive until
  // the archive is closed.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  // A successful open hands src over to the archive, which is why only the failure branch frees
  // it. ZIP_CHECKCONS adds libzip's stricter consistency checks to the open.
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) {
    zip_source_free(src);
    ADD_FAILURE() << "not a zip: " << zip_error_strerror(&err);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    // st.name points into memory owned by the archive; the copy into Entry has to happen before
    // zip_close.
    out.push_back({st.name, data, static_cast<int>(st.comp_method)});
  }
  zip_close(z);
  return out;
}

TEST(Pack, EntriesOfAClassicSkin) {
  std::string png = toPNG(skinPic(false));
  auto pack = skin::BuildPack(png, "1.20.1");
  ASSERT_TRUE(pack.ok()) << pack.error().text();
  auto entries = readZip(*pack);
  // 21 is pack.mcmeta, the two textures directly under entity/, and nine wide/slim pairs under
  // entity/player/.
  ASSERT_EQ(entries.size(), 21u);
  EXPECT_EQ(entries[0].name, "pack.mcmeta");
  EXPECT_EQ(entries[0].data,
            R"({"pack":{"pack_format":15,"description":"柚岚启动器 · 离线皮肤","supported_formats":{"min_inclusive":1,"max_inclusive":9999}}})");
  EXPECT_EQ(entries[1].name, "assets/minecraft/textures/entity/steve.png");
  EXPECT_EQ(entries[2].name, "assets/minecraft/textures/entity/alex.png");
  EXPECT_EQ(entries[3].name, "assets/minecraft/textures/entity/player/wide/steve.png");
  EXPECT_EQ(entries[4].name, "assets/minecraft/textures/entity/player/slim/steve.png");
  EXPECT_EQ(entries[19].name, "assets/minecraft/textures/entity/player/wide/zuri.png");
  EXPECT_EQ(entries[20].name, "assets/minecraft/textures/entity/player/slim/zuri.png");
  auto slim = skin::Convert(png, "slim");
  ASSERT_TRUE(slim.ok());
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << entries[i].name;
    // Entry 1 is wide and entry 2 slim; from 3 on the pairs alternate, wide at odd and slim at
    // even indexes, so 19 is wide and 20 is slim.
    bool wantSlim = i == 2 || (i >= 3 && i % 2 == 0);
    // Both comparisons are byte for byte: wide slots must hold the input unchanged, and slim slots
    // exactly what skin::Convert returns for it.
    EXPECT_EQ(entries[i].data, wantSlim ? slim->png : png) << entries[i].name;
  }
}

// A legacy skin in the layout each game version reads: as it is before 1.8,
// from 1.8 on square, with the left limbs the game itself derives.
TEST(Pack, LegacySkinInTheLayoutTheVersionReads) {
  // The canvas starts fully transparent, and only the arm, body and leg rows get marks. A mark
  // encodes its own position, so a pixel found elsewhere later tells where it came from: mark(50,
  // 25) is {50, 25, 113, 255}.
  Pic old(64, 32);
  for (int y = 16; y < 32; ++y)
    for (int x = 0; x < 56; ++x) old.at(x, y) = mark(x, y);
  old.rect(8, 8, 8, 8, {200, 0, 0, 255});
  old.rect(40, 8, 8, 8, {0, 0, 200, 128});  // a hat with see-through pixels elsewhere
  std::string legacy = toPNG(old);

  // Before 1.8 all twenty images equal the input bytes, the slim slots included, so no arm
  // conversion takes place for these versions.
  for (const char* v : {"1.7.10", " 1.6.4", "1.0"}) {
    auto pack = skin::BuildPack(legacy, v);
    ASSERT_TRUE(pack.ok()) << v;
    auto entries = readZip(*pack);
    ASSERT_EQ(entries.size(), 21u);
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i].data, legacy) << v << " " << entries[i].name;
  }

  // A snapshot name and the unparsable 1.x are expected to get the square layout as well, not the
  // legacy one.
  for (const char* v : {"1.8.9", "1.20.1", "24w14a", "1.x"}) {
    SCOPED_TRACE(v);
    auto pack = skin::BuildPack(legacy, v);
    ASSERT_TRUE(pack.ok());
    auto entries = readZip(*pack);
    ASSERT_EQ(entries.size(), 21u);
    Pic wide = fromPNG(entries[1].data);  // steve.png
    ASSERT_EQ(wide.w, 64);
    ASSERT_EQ(wide.h, 64);
    // The upper half stays; the left leg's and arm's faces are the right
    // ones' mirrored: front to front, back to back, outer side to outer side.
    EXPECT_EQ(wide.at(50, 25), mark(50, 25));
    // A from corner in the right limb, the to corner in the left limb, and the face width they
    // share.
    struct Face {
      int fromX, fromY, toX, toY, w;
    } faces[] = {
        {4, 20, 20, 52, 4},   // leg front
        {12, 20, 28, 52, 4},  // leg back
        {0, 20, 24, 52, 4},   // leg outer side
        {44, 20, 36, 52, 4},  // arm front
        {52, 20, 44, 52, 4},  // arm back
        {4, 16, 20, 48, 4},   // leg top
    };
    // Mirroring reverses the columns within a face. For the leg front, source column 4 must land
    // on 20 + 4 - 1 - 0 = 23 and column 7 on 20. One row is sampled, two below the top edge, which
    // also lies inside the 4 pixel high top face.
    for (const auto& f : faces)
      for (int i = 0; i < f.w; ++i)
        EXPECT_EQ(wide.at(f.toX + f.w - 1 - i, f.toY + 2), mark(f.fromX + i, f.fromY + 2)) << f.fromX << "," << f.fromY;
    // No overlays below the head: nothing drawn there.
    EXPECT_EQ(wide.at(4, 36)[3], 0);
    EXPECT_EQ(wide.at(44, 40)[3], 0);
    EXPECT_EQ(wide.at(2, 52)[3], 0);
    // The hat keeps its see-through pixels; the base layer is opaque.
    EXPECT_EQ(wide.at(44, 12)[3], 128);
    // (0, 0) was left unpainted in the source, with alpha 0, so 255 here can only come from the
    // conversion.
    EXPECT_EQ(wide.at(0, 0)[3], 255);
    // The slim textures are the slim conversion of the square skin.
    Pic slim = fromPNG(entries[2].data);
    ASSERT_EQ(slim.h, 64);
    EXPECT_NE(entries[2].data, entries[1].data);
  }

  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  auto junk = skin::BuildPack("nope", "1.20.1");
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().text().rfind("皮肤图片解析失败: ", 0), 0u);
}

TEST(Pack, AnOldHatWithoutSeeThroughPixelsIsDropped) {
  // Painted all over, as editors of the time saved it: the game shows no hat.
  Pic old(64, 32, {9, 9, 9, 255});
  auto wide = fromPNG(*skin::Modernize(toPNG(old)));
  ASSERT_EQ(wide.h, 64);
  EXPECT_EQ(wide.at(40, 8)[3], 0);
  // (60, 4) lies outside the hat's front face, so this shows that clearing reaches further than
  // the pixels around (40, 8).
  EXPECT_EQ(wide.at(60, 4)[3], 0);
  EXPECT_EQ(wide.at(8, 8), (RGBA{9, 9, 9, 255}));   // the head stays
  EXPECT_EQ(wide.at(44, 20), (RGBA{9, 9, 9, 255}));  // the arm too
  // A square skin is not touched.
  std::string square = toPNG(skinPic(true));
  // Equal bytes, not just equal pixels: a square skin must come back without being encoded again.
  EXPECT_EQ(*skin::Modernize(square), square);
}

// Each case gives the file before and the exact file after. The skin pack must end up last in
// resourcePacks: vanilla, skin, Faithful becomes vanilla, Faithful, skin. In
// incompatibleResourcePacks it only has to be present. Unrelated lines keep their inner spacing,
// while trailing blank lines go and the file ends in one newline.
TEST(Pack, OptionsLines) {
  const std::string rp = R"(resourcePacks:["vanilla","file/velmora-skin.zip"])";
  const std::string inc = R"(incompatibleResourcePacks:["file/velmora-skin.zip"])";
  struct Case {
    const char* name;
    const char* before;  // nullptr: no options.txt
    std::string after;
  } cases[] = {
      {"no file", nullptr,
       "resourcePacks:[\"file/velmora-skin.zip\"]\nincompatibleResourcePacks:[\"file/velmora-skin.zip\"]\n"},
      // Last is on top: no other pack hides the skin.
      {"above every other pack", "resourcePacks:[\"vanilla\",\"file/A.zip\"]\n",
       "resourcePacks:[\"vanilla\",\"file/A.zip\",\"file/velmora-skin.zip\"]\n" + inc + "\n"},
      {"empty lists", "resourcePacks:[]\nincompatibleResourcePacks:[]\n",
       "resourcePacks:[\"file/velmora-skin.zip\"]\n" + inc + "\n"},
      {"no vanilla: appended", "resourcePacks:[\"fabric\",\"file/a,b.zip\"]",
       "resourcePacks:[\"fabric\",\"file/a,b.zip\",\"file/velmora-skin.zip\"]\n" + inc + "\n"},
      {"other lines kept, CRLF to LF",
       "version:3465\r\n  odd spacing : x \r\nresourcePacks:[\"vanilla\"]\r\nlang:zh_cn\r\n\r\n\r\n",
       "version:3465\n  odd spacing : x \n" + rp + "\nlang:zh_cn\n" + inc + "\n"},
      // A pack added later (or the old placement) is moved under it again.
      {"already there, below others",
       "resourcePacks:[\"vanilla\",\"file/velmora-skin.zip\", \"file/Faithful.zip\"]\nincompatibleResourcePacks:[\"x\",\"file/velmora-skin.zip\"]\n",
       "resourcePacks:[\"vanilla\",\"file/Faithful.zip\",\"file/velmora-skin.zip\"]\nincompatibleResourcePacks:[\"x\",\"file/velmora-skin.zip\"]\n"},
      {"empty file", "",
       "resourcePacks:[\"file/velmora-skin.zip\"]\nincompatibleResourcePacks:[\"file/velmora-skin.zip\"]\n"},
  };
  for (auto& c : cases) {
    // A fresh directory per case keeps one case's options.txt from becoming the input of the next.
    testsupport::TempDir dir;
    // A null before leaves the file absent, which is a different case from an empty one, though
    // both expect the same result.
    if (c.before) testsupport::WriteAll(dir / "options.txt", c.before);
    ASSERT_TRUE(skin::enablePack(dir.path().string()).ok()) << c.name;
    EXPECT_EQ(testsupport::ReadAll(dir / "options.txt"), c.after) << c.name;
    // A second run changes nothing.
    ASSERT_TRUE(skin::enablePack(dir.path().string()).ok()) << c.name;
    EXPECT_EQ(testsupport::ReadAll(dir / "options.txt"), c.after) << c.name;
  }
}

TEST(Pack, UnreadableOptionsAreLeftAlone) {
  testsupport::TempDir dir;
  // A directory holding a child stands where the file should be, so the path exists but cannot be
  // read as a file, nor replaced by one without deleting its content.
  fs::create_directories(dir / "options.txt" / "inner");
  EXPECT_FALSE(skin::enablePack(dir.path().string()).ok());
  EXPECT_TRUE(fs::is_directory(dir / "options.txt" / "inner"));
}

TEST(Pack, ConcurrentAppliesToOneInstanceStayWhole) {
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "options.txt", "fov:0.5\nresourcePacks:[\"vanilla\"]\n");
  std::vector<std::string> packs;
  for (int i = 0; i < 6; ++i) {
    // The fill colour differs per pack, so the packs can be told apart by their bytes in the check
    // at the end.
    auto p = skin::BuildPack(toPNG(Pic(64, 32, {static_cast<std::uint8_t>(i), 0, 0, 255})), "1.20.1");
    ASSERT_TRUE(p.ok());
    packs.push_back(*p);
  }
  std::vector<std::thread> ts;
  // Atomic because six threads may count at once. The workers only count; the assertion is made on
  // the main thread after the joins.
  std::atomic<int> failures{0};
  for (auto& p : packs)
    ts.emplace_back([&, p] {
      for (int k = 0; k < 5; ++k)
        if (!skin::ApplyPack(dir.path().string(), p).ok()) ++failures;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string got = testsupport::ReadAll(dir / "resourcepacks" / "velmora-skin.zip");
  // Which thread writes last is not determined, so any of the six packs will do, but it must match
  // one completely; a mix of two writes would match none.
  EXPECT_NE(std::find(packs.begin(), packs.end(), got), packs.end());
  EXPECT_FALSE(fs::exists(dir / "resourcepacks" / "velmora-skin.zip.part"));
  // After thirty applies the skin pack is listed once in each list and fov is still there, so no
  // update was lost or doubled.
  EXPECT_EQ(testsupport::ReadAll(dir / "options.txt"),
            "fov:0.5\nresourcePacks:[\"vanilla\",\"file/velmora-skin.zip\"]\nincompatibleResourcePacks:[\"file/velmora-skin.zip\"]\n");
}

}  // namespace
