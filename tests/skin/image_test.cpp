// Arm-model detection and conversion on small generated skins, checked
// pixel by pixel, and the limits applied to images from outside.
#include <gtest/gtest.h>

#include "skin/skin.h"
#include "skin/pngs.h"

namespace {

using namespace skintest;

constexpr RGBA kClear{0, 0, 0, 0};
constexpr RGBA kBlack{0, 0, 0, 255};
constexpr RGBA kGrey{20, 20, 20, 255};
constexpr RGBA kRed{200, 0, 0, 255};

// The four detection rectangles of a 64 x 64 skin.
struct R {
  int x, y, w, h;
};
constexpr R kRects[] = {{50, 16, 2, 4}, {54, 20, 2, 12}, {42, 48, 2, 4}, {46, 52, 2, 12}};

TEST(Detect, ByTheFourRectangles) {
  struct Case {
    const char* name;
    std::string png;
    const char* want;
  };
  auto opaque = [] { return Pic(64, 64, kRed); };
  auto clearN = [&](int n) {
    Pic p = opaque();
    for (int i = 0; i < n; ++i) p.rect(kRects[i].x, kRects[i].y, kRects[i].w, kRects[i].h, kClear);
    return toPNG(p);
  };
  auto oneFilled = [&](RGBA c) {
    Pic p = opaque();
    p.rect(kRects[2].x, kRects[2].y, kRects[2].w, kRects[2].h, c);
    return toPNG(p);
  };
  // A 128 x 128 skin whose rectangles are clear only at the unscaled spots.
  Pic hdWrong(128, 128, kRed);
  for (auto& r : kRects) hdWrong.rect(r.x, r.y, r.w, r.h, kClear);
  Pic hdRight(128, 128, kRed);
  for (auto& r : kRects) hdRight.rect(r.x * 2, r.y * 2, r.w * 2, r.h * 2, kClear);
  Pic almostBlack = opaque();
  almostBlack.rect(50, 16, 2, 4, kBlack);
  almostBlack.at(51, 19) = {0, 0, 0, 254};

  Case cases[] = {
      {"all four clear", clearN(4), "slim"},
      {"three clear", clearN(3), "classic"},
      {"one opaque black", oneFilled(kBlack), "slim"},
      {"one dark grey", oneFilled(kGrey), "classic"},
      {"black but one pixel not opaque", toPNG(almostBlack), "classic"},
      {"generated classic", toPNG(skinPic(false)), "classic"},
      {"generated slim", toPNG(skinPic(true)), "slim"},
      {"128 slim, scaled rectangles", toPNG(hdRight), "slim"},
      {"128, unscaled spots only", toPNG(hdWrong), "classic"},
      {"legacy 64x32, all clear", toPNG(Pic(64, 32)), "classic"},
      {"small square", toPNG(Pic(32, 32)), "classic"},
      {"not a PNG", "GIF89a....", "classic"},
  };
  for (auto& c : cases) EXPECT_EQ(skin::Detect(c.png), c.want) << c.name;
}

TEST(Convert, LegacyAndBrokenInputs) {
  std::string legacy = toPNG(Pic(64, 32, kRed));
  auto same = skin::Convert(legacy, "classic");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->png, legacy);  // not re-encoded
  EXPECT_EQ(same->detected, "classic");

  std::string detected;
  auto slim = skin::Convert(legacy, "slim", &detected);
  ASSERT_FALSE(slim.ok());
  EXPECT_EQ(slim.error().text(), "只有 64×64 及以上方形皮肤支持模型转换");
  EXPECT_EQ(detected, "classic");

  auto odd = skin::Convert(toPNG(Pic(96, 96, kRed)), "slim");
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().text(), "只有 64×64 及以上方形皮肤支持模型转换");

  auto junk = skin::Convert("not a png", "slim");
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().text().rfind("皮肤图片解析失败: ", 0), 0u) << junk.error().text();
}

// Right arm block at (40, 16): slim front columns 44..46 become classic
// 44..47 as a, a, b, c; the side faces move whole; the way back gives a, a, b.
TEST(Convert, SlimToClassicAndBack) {
  Pic src = skinPic(true);
  src.at(10, 60) = kGrey;  // outside every arm block
  auto classic = skin::Convert(toPNG(src), "classic");
  ASSERT_TRUE(classic.ok());
  EXPECT_EQ(classic->detected, "slim");
  Pic c = fromPNG(classic->png);
  ASSERT_EQ(c.w, 64);
  EXPECT_EQ(skin::Detect(classic->png), "classic");

  for (int y = 20; y < 32; ++y) {
    // front
    EXPECT_EQ(c.at(44, y), src.at(44, y));
    EXPECT_EQ(c.at(45, y), src.at(44, y));
    EXPECT_EQ(c.at(46, y), src.at(45, y));
    EXPECT_EQ(c.at(47, y), src.at(46, y));
    // left side: slim 47..50 -> classic 48..51
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.at(48 + k, y), src.at(47 + k, y));
    // right side unchanged in place
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.at(40 + k, y), src.at(40 + k, y));
    // back: slim 51..53 -> classic 52..55
    EXPECT_EQ(c.at(52, y), src.at(51, y));
    EXPECT_EQ(c.at(53, y), src.at(51, y));
    EXPECT_EQ(c.at(54, y), src.at(52, y));
    EXPECT_EQ(c.at(55, y), src.at(53, y));
  }
  // top 44..46 -> 44..47, bottom 47..49 -> 48..51 (left arm block at (32, 48))
  for (int y = 48; y < 52; ++y) {
    EXPECT_EQ(c.at(36, y), src.at(36, y));
    EXPECT_EQ(c.at(37, y), src.at(36, y));
    EXPECT_EQ(c.at(39, y), src.at(38, y));
    EXPECT_EQ(c.at(40, y), src.at(39, y));
    EXPECT_EQ(c.at(43, y), src.at(41, y));
    // the block's top corners end clear
    for (int x : {32, 35, 44, 47}) EXPECT_EQ(c.at(x, y), kClear) << x;
  }
  EXPECT_EQ(c.at(10, 60), kGrey);
  EXPECT_EQ(c.at(12, 12), kRed);

  auto back = skin::Convert(classic->png, "slim");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->detected, "classic");
  Pic s = fromPNG(back->png);
  for (int y = 20; y < 32; ++y) {
    EXPECT_EQ(s.at(44, y), src.at(44, y));
    EXPECT_EQ(s.at(45, y), src.at(44, y));
    EXPECT_EQ(s.at(46, y), src.at(45, y));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.at(47 + k, y), src.at(47 + k, y));  // sides kept
    EXPECT_EQ(s.at(51, y), src.at(51, y));
    EXPECT_EQ(s.at(52, y), src.at(51, y));
    EXPECT_EQ(s.at(53, y), src.at(52, y));
    // right of the back face: clear
    EXPECT_EQ(s.at(54, y), kClear);
    EXPECT_EQ(s.at(55, y), kClear);
  }
  for (int y = 16; y < 20; ++y)
    for (int x : {50, 51}) EXPECT_EQ(s.at(x, y), kClear);  // right of the bottom face
  EXPECT_EQ(skin::Detect(back->png), "slim");
}

TEST(Convert, ClassicToSlimAt128) {
  Pic src = skinPic(false, 2);
  auto out = skin::Convert(toPNG(src), "slim");
  ASSERT_TRUE(out.ok());
  Pic s = fromPNG(out->png);
  ASSERT_EQ(s.w, 128);
  ASSERT_EQ(s.h, 128);
  // Right arm block at (80, 32). Front: 6 pixels from 8 (columns 0,1,2,4,5,6).
  int take[] = {0, 1, 2, 4, 5, 6};
  for (int y = 40; y < 64; ++y) {
    for (int k = 0; k < 6; ++k) EXPECT_EQ(s.at(88 + k, y), src.at(88 + take[k], y)) << k;
    // the left side is 8 pixels wide and moves from 96 to 94
    for (int k = 0; k < 8; ++k) EXPECT_EQ(s.at(94 + k, y), src.at(96 + k, y)) << k;
    // back 6 pixels at 102..107, then clear to the block's edge
    for (int k = 0; k < 6; ++k) EXPECT_EQ(s.at(102 + k, y), src.at(104 + take[k], y)) << k;
    for (int x = 108; x < 112; ++x) EXPECT_EQ(s.at(x, y), kClear);
  }
  EXPECT_EQ(skin::Detect(out->png), "slim");
}

TEST(Sanitize, OutsideImages) {
  struct Case {
    const char* name;
    std::string in;
    const char* err;  // nullptr: accepted
  };
  Case cases[] = {
      {"64x64", toPNG(Pic(64, 64, kRed)), nullptr},
      {"64x32", toPNG(Pic(64, 32, kRed)), nullptr},
      {"128x128", toPNG(Pic(128, 128, kRed)), nullptr},
      {"64x48", toPNG(Pic(64, 48, kRed)), "皮肤图片比例不对（应为 64×32 或 64×64）"},
      {"jpeg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11), "这不是有效的 PNG 图片"},
      {"truncated png", toPNG(Pic(64, 64, kRed)).substr(0, 60), "这不是有效的 PNG 图片"},
      {"2048x2048", toPNG(Pic(2048, 2048)), "皮肤图片太大"},
  };
  for (auto& c : cases) {
    auto r = skin::Sanitize(c.in);
    if (!c.err) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
      Pic in = fromPNG(c.in), out = fromPNG(*r);
      EXPECT_EQ(out.w, in.w) << c.name;
      EXPECT_EQ(out.px, in.px) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().text(), c.err) << c.name;
    }
  }
  // Bytes after the image end do not survive.
  std::string trailing = toPNG(Pic(64, 64, kRed)) + "<script>alert(1)</script>";
  auto clean = skin::Sanitize(trailing);
  ASSERT_TRUE(clean.ok());
  EXPECT_EQ(clean->find("<script>"), std::string::npos);
}

}  // namespace
