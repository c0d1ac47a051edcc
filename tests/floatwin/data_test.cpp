// The widget's reading of /api/float, its byte texts, the face taken from a
// skin, the texts each page chooses and the menu's items.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "floatwin/widget.h"

namespace {

using namespace floatwin;

// Keys are matched without regard to case ("Account", "KIND" and "skinurl" all land in their
// fields), and keys the widget has no use for, such as "extra" or a download's "url", are skipped
// instead of failing the reply.
TEST(Decode, ReadsTheReplyLeniently) {
  auto d = decodeData(R"({"ok":true,"speed":12.5,"count":1,"extra":{"x":1},
    "Account":{"name":"Alex","KIND":"microsoft","skinurl":"http://s/a.png","uuid":"u"},
    "running":["One","Two"],
    "downloads":[{"name":"a.jar","note":"模组","done":512,"total":1024,"speed":1536},
                 {"name":"b.jar","note":"","done":1,"total":-1,"speed":0, "url":"x"}],
    "pinnedID":"pin-1","pinnedName":"Pinned"})");
  // The ASSERT has to come before any d->, because a failed decode holds an error and no data to
  // read.
  ASSERT_TRUE(d.ok()) << d.error().text();
  ASSERT_TRUE(d->account.has_value());
  EXPECT_EQ(d->account->name, "Alex");
  EXPECT_EQ(d->account->kind, "microsoft");
  EXPECT_EQ(d->account->skinURL, "http://s/a.png");
  EXPECT_EQ(d->running, (std::vector<std::string>{"One", "Two"}));
  ASSERT_EQ(d->downloads.size(), 2u);
  EXPECT_EQ(d->downloads[0].name, "a.jar");
  EXPECT_EQ(d->downloads[0].note, "模组");
  EXPECT_EQ(d->downloads[0].done, 512);
  EXPECT_EQ(d->downloads[0].total, 1024);
  EXPECT_DOUBLE_EQ(d->downloads[0].speed, 1536);
  // A negative total is passed on unchanged. The page text and the bar both take a total of 0 or
  // less as a size that is not known.
  EXPECT_EQ(d->downloads[1].total, -1);
  EXPECT_EQ(d->pinnedID, "pin-1");
  EXPECT_EQ(d->pinnedName, "Pinned");
}

// A null and a missing key give the same result, the field's empty value. A null inside a list
// still counts as an entry, so the two downloads keep their positions and the first is just blank.
// A body that is only null is a success with nothing in it, not an error.
TEST(Decode, NullsAndMissingKeysGiveEmptyValues) {
  auto d = decodeData(R"({"account":null,"running":null,"downloads":[null,{"name":"x"}]})");
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_FALSE(d->account.has_value());
  EXPECT_TRUE(d->running.empty());
  ASSERT_EQ(d->downloads.size(), 2u);
  EXPECT_EQ(d->downloads[0].name, "");
  EXPECT_EQ(d->downloads[1].name, "x");
  EXPECT_EQ(d->downloads[1].total, 0);

  auto empty = decodeData("null");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->account.has_value());
  EXPECT_TRUE(empty->downloads.empty());
}

// One value of the wrong type refuses the whole reply; no half-filled data comes back. pollOnce
// depends on this to keep what it showed before. The integer fields take neither a fraction (1.5)
// nor a number in quotes ("10"), and the last body fails only because its closing brace is
// missing.
TEST(Decode, RefusesWhatIsNoReply) {
  for (const char* body : {"", "<html>502</html>", "[1,2]", "\"text\"", R"({"running":"One"})",
                           R"({"account":"Alex"})", R"({"downloads":{"name":"x"}})", R"({"downloads":[{"done":1.5}]})",
                           R"({"downloads":[{"total":"10"}]})", R"({"pinnedID":7})", R"({"ok":true)"}) {
    EXPECT_FALSE(decodeData(body).ok()) << body;
  }
}

// The unit is chosen from the value before rounding. 1048575 is below 1048576, so it stays in KB,
// and 1023.999 then rounds to "1024.0 KB". Bytes are cut toward zero (-3.7 gives -3), KB and MB
// have one decimal, GB has two.
TEST(Human, Thresholds) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1023.9, "1023 B"},  // cut before the comparison
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {5.5 * 1073741824, "5.50 GB"},
      {-3.7, "-3 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(human(c.v), c.want) << c.v;
}

// A 64x64 skin whose pixel (x, y) carries x and y in red and green.
skin::Image coordinateSkin(int side = 64) {
  skin::Image img;
  img.width = img.height = side;
  // Four bytes per pixel. The cast comes first so that the whole product is computed as size_t.
  img.px.assign(static_cast<size_t>(side) * side * 4, 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      auto* p = img.at(x, y);
      // A coordinate fits in its byte only while side is at most 256; beyond that, two pixels
      // could carry the same colour.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 200;
      p[3] = 255;
    }
  return img;
}

// Pixels are stored row by row, kFaceSide to a row, as 0xAARRGGBB words.
std::uint32_t facePx(const Face& f, int x, int y) { return f.px[static_cast<size_t>(y) * kFaceSide + x]; }

// The 8 by 8 square at (8, 8) is blown up to 42 by 42, with source = 8 + x * 8 / 42 in whole
// numbers. x = 5 gives 40 / 42 = 0, so column 8; x = 6 gives 48 / 42 = 1, so column 9; x = 41
// gives 7, so column 15. Every pixel of this skin is opaque, so a second layer drawn on top would
// show up as a wrong red value.
TEST(FaceTest, NearestNeighbourOfTheFirstLayersFace) {
  Face f = makeFace(coordinateSkin());
  struct Case {
    int x, y, sx, sy;
  } cases[] = {
      {0, 0, 8, 8}, {5, 0, 8, 8}, {6, 0, 9, 8}, {0, 6, 8, 9}, {41, 41, 15, 15}, {21, 10, 12, 9},
  };
  for (const auto& c : cases) {
    // Blue is the constant 200 set by coordinateSkin. For (21, 10) the source is (12, 9) and the
    // word is 0xFF0C09C8.
    std::uint32_t want = 0xFF000000u | std::uint32_t(c.sx) << 16 | std::uint32_t(c.sy) << 8 | 200u;
    EXPECT_EQ(facePx(f, c.x, c.y), want) << c.x << "," << c.y;
  }
}

// Cairo's ARGB32 surfaces expect colours already multiplied by alpha. At alpha 128, red is 255 *
// 128 / 255 = 128 (0x80) and green is 100 * 128 / 255 = 50 (0x32).
TEST(FaceTest, ColoursArePremultiplied) {
  skin::Image img = coordinateSkin();
  for (int y = 8; y < 16; ++y)
    for (int x = 8; x < 16; ++x) {
      auto* p = img.at(x, y);
      p[0] = 255, p[1] = 100, p[2] = 0, p[3] = 128;
    }
  // Only the alpha is cleared; the red and green stay in the source, so a face that skipped the
  // multiplication would give a word other than 0.
  img.at(8, 8)[3] = 0;
  Face f = makeFace(img);
  EXPECT_EQ(facePx(f, 41, 41), 0x80803200u);  // 255 and 100 at half alpha
  EXPECT_EQ(facePx(f, 0, 0), 0u);             // fully transparent stays black
}

TEST(FaceTest, PixelsOutsideASmallImageAreTransparent) {
  // With 12 pixels a side, source columns and rows 8 to 11 exist and 12 to 15 do not. makeFace has
  // to check each source position before reading it.
  Face f = makeFace(coordinateSkin(12));
  EXPECT_NE(facePx(f, 0, 0), 0u);     // source (8, 8) exists
  EXPECT_EQ(facePx(f, 41, 0), 0u);    // source (15, 8) does not
  EXPECT_EQ(facePx(f, 41, 41), 0u);
}

// The text of the element with the given role.
std::string roleText(const std::vector<Text>& texts, const std::string& role) {
  for (const auto& t : texts)
    if (role == t.role) return t.text;
  return "<none>";
}

fData withDownload(std::int64_t done, std::int64_t total, double speed) {
  fData d;
  // The page shows the first download only. The second has other texts and is complete, so taking
  // the wrong entry changes the result.
  d.downloads.push_back({"client.jar", "游戏本体", done, total, speed});
  d.downloads.push_back({"second.jar", "second", 1, 1, 0});
  return d;
}

// The last argument of pageTexts says whether a face is there: without one the page gets a "?"
// mark, with one the mark is left out. A kind that is not matched exactly falls back to the
// offline text.
TEST(PageTexts, Account) {
  struct Case {
    std::optional<fAccount> account;
    const char* name;
    const char* kind;
  } cases[] = {
      {std::nullopt, "未登录", "还没有账号"},
      {fAccount{"Steve", "microsoft", ""}, "Steve", "正版账号"},
      {fAccount{"Ari", "thirdparty", ""}, "Ari", "第三方账号"},
      {fAccount{"Kai", "offline", ""}, "Kai", "离线账号"},
      {fAccount{"Efe", "Microsoft", ""}, "Efe", "离线账号"},  // exact kind names only
  };
  for (const auto& c : cases) {
    fData d;
    d.account = c.account;
    auto texts = pageTexts(d, 0, false);
    EXPECT_EQ(roleText(texts, "label"), "账号");
    EXPECT_EQ(roleText(texts, "name"), c.name);
    EXPECT_EQ(roleText(texts, "kind"), c.kind);
    EXPECT_EQ(roleText(texts, "mark"), "?");
  }
  EXPECT_EQ(roleText(pageTexts(fData{}, 0, true), "mark"), "<none>");
}

// The percentage is done * 100 / total with one decimal and no upper limit, so 1500 of 1000 reads
// 150.0% although the bar stops at full width. With a total of 0 or less a fixed word takes its
// place. The speed joins the note only when it is above 0.
TEST(PageTexts, Download) {
  struct Case {
    fData d;
    const char* name;
    const char* percent;
    const char* note;
  } cases[] = {
      {fData{}, "暂无下载任务进行", "—", "下载文件进度会在这里循环显示"},
      {withDownload(512, 1024, 0), "client.jar", "50.0%", "游戏本体"},
      {withDownload(1, 3, 1536), "client.jar", "33.3%", "游戏本体 · 1.5 KB/s"},
      {withDownload(300, 0, 0), "client.jar", "下载中", "游戏本体"},
      {withDownload(300, -1, 2048), "client.jar", "下载中", "游戏本体 · 2.0 KB/s"},
      {withDownload(1500, 1000, 0), "client.jar", "150.0%", "游戏本体"},
      {withDownload(0, 1000, -5), "client.jar", "0.0%", "游戏本体"},
  };
  for (const auto& c : cases) {
    auto texts = pageTexts(c.d, 1, false);
    EXPECT_EQ(roleText(texts, "label"), "下载进度");
    EXPECT_EQ(roleText(texts, "name"), c.name);
    EXPECT_EQ(roleText(texts, "percent"), c.percent);
    EXPECT_EQ(roleText(texts, "note"), c.note);
  }
}

// The count includes the instance that is named: three running give the first name and the number
// 3. A single one is shown by name alone.
TEST(PageTexts, Running) {
  struct Case {
    std::vector<std::string> running;
    const char* main;
    const char* note;
  } cases[] = {
      {{}, "暂无启动游戏", "运行中的实例会在这里循环显示"},
      {{"A"}, "A", "运行中的实例"},
      {{"A", "B", "C"}, "A 等 3 个", "运行中的实例"},
  };
  for (const auto& c : cases) {
    fData d;
    d.running = c.running;
    auto texts = pageTexts(d, 2, false);
    EXPECT_EQ(roleText(texts, "label"), "正在运行");
    EXPECT_EQ(roleText(texts, "main"), c.main);
    EXPECT_EQ(roleText(texts, "note"), c.note);
  }
}

// The pinned id alone decides whether quick launch is enabled; the name only changes its text, and
// an empty name falls back to the general wording. The positions are the same in every case. Id 0
// is also what choose gets for a dismissed menu, so the two entries that carry it start nothing.
TEST(Menu, Items) {
  struct Case {
    std::string id, name;
    std::string first;
    bool enabled;
  } cases[] = {
      {"", "", "快速启动固定实例", false},
      {"p1", "", "快速启动固定实例", true},
      {"p1", "Survival", "快速启动：Survival", true},
  };
  for (const auto& c : cases) {
    auto items = menuItems(c.id, c.name);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].id, kMenuQuickLaunch);
    EXPECT_EQ(items[0].text, c.first);
    EXPECT_EQ(items[0].enabled, c.enabled);
    EXPECT_EQ(items[1].id, 0);
    EXPECT_EQ(items[2].id, 1);
    EXPECT_EQ(items[2].text, "本次关闭悬浮窗");
    EXPECT_EQ(items[3].id, 2);
    EXPECT_EQ(items[3].text, "永久关闭悬浮窗");
    EXPECT_EQ(items[4].id, 0);
    EXPECT_EQ(items[5].id, 3);
    EXPECT_EQ(items[5].text, "取消");
  }
}

}  // namespace
