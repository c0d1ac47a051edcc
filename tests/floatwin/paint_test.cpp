// What a paint puts on the 300 by 112 window, checked pixel by pixel on a
// cairo image surface: background, page dots, the progress bar's width and
// colours, the face and its placeholder, and texts kept inside their boxes.
#ifdef VELMORA_FLOATWIN_GTK

#include <cairo.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "floatwin/widget.h"

namespace {

using namespace floatwin;

// These are 0xRRGGBB values without alpha, the form in which Canvas::at returns a pixel.
constexpr std::uint32_t kBackground = 0x0B090D;
constexpr std::uint32_t kTrack = 0x201A20;
constexpr std::uint32_t kIdle = 0x3A2D37;
constexpr std::uint32_t kPlaceholder = 0x2C2027;
// The first and last stops are equal and the index wraps modulo 5, so the segment that runs from
// stop 4 to stop 0 has a single colour.
constexpr std::uint32_t kStops[5] = {0xFF4D6D, 0xFFB347, 0x8BE9FD, 0xC084FC, 0xFF4D6D};

// Paints a View once, in the constructor, and then only serves pixels, so a later change to the
// View does not show. It owns the surface; copying is deleted because two copies would destroy the
// same one.
class Canvas {
 public:
  explicit Canvas(const View& v) : s_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight)) {
    cairo_t* cr = cairo_create(s_);
    paintView(cr, v);
    cairo_destroy(cr);
    // Cairo asks for a flush before the pixel memory is read directly, since drawing may still be
    // pending.
    cairo_surface_flush(s_);
  }
  ~Canvas() { cairo_surface_destroy(s_); }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // 0xRRGGBB of an opaque pixel; the alpha byte is checked to be 0xFF.
  std::uint32_t at(int x, int y) const {
    // The stride is in bytes and may exceed the width times 4, so the row is found through a byte
    // pointer before the cast to words. Nothing checks the range: x must be below kWidth and y
    // below kHeight.
    const unsigned char* row = cairo_image_surface_get_data(s_) + y * cairo_image_surface_get_stride(s_);
    std::uint32_t word = reinterpret_cast<const std::uint32_t*>(row)[x];
    EXPECT_EQ(word >> 24, 0xFFu) << x << "," << y;
    return word & 0xFFFFFF;
  }

 private:
  cairo_surface_t* s_;
};

// Compares red, green and blue separately. The casts to int keep a negative difference from
// wrapping to a huge unsigned one.
bool near(std::uint32_t a, std::uint32_t b, int tol) {
  for (int shift : {16, 8, 0})
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tol) return false;
  return true;
}

View page(int p) {
  View v;
  v.page = p;
  return v;
}

View downloading(std::int64_t done, std::int64_t total, int phase = 0) {
  View v = page(1);
  v.phase = phase;
  v.data.downloads.push_back({"client.jar", "", done, total, 0});
  return v;
}

TEST(Paint, BackgroundOnEveryPage) {
  // Page 3 is one past the last page. It must still give a full background.
  for (int p : {0, 1, 2, 3}) {
    Canvas c(page(p));
    for (auto [x, y] : {std::pair{0, 0}, {299, 111}, {150, 90}, {5, 100}, {11, 74}, {290, 30}})
      EXPECT_EQ(c.at(x, y), kBackground) << "page " << p << " at " << x << "," << y;
  }
}

TEST(Paint, PageDotsMarkTheCurrentPage) {
  for (int p : {0, 1, 2, 3}) {
    Canvas c(page(p));
    for (int i = 0; i < 3; ++i) {
      // The dots start at x = 262, 270 and 278. On page 3 no index matches, so all three stay dim.
      std::uint32_t want = i == p ? 0xFF7D93 : 0x4A3C44;
      EXPECT_EQ(c.at(262 + 8 * i, 97), want) << "page " << p << " dot " << i;
      EXPECT_EQ(c.at(265 + 8 * i, 100), want) << "page " << p << " dot " << i;
      EXPECT_EQ(c.at(266 + 8 * i, 97), kBackground);  // 4 pixels wide
      EXPECT_EQ(c.at(262 + 8 * i, 101), kBackground);  // and high
    }
  }
}

// The bar covers x 12 to 287 (276 pixels) and y 72 to 77. The filled part is 276 * done / total
// cut to a whole number, at least 2 and at most 276: 999 of 1000 is 275.7, so 275. INT64_MAX times
// 276 does not fit in 64 bits, so the width cannot come from a plain integer product.
TEST(Paint, BarFilledWidth) {
  struct Case {
    std::int64_t done, total;
    int filled;
  } cases[] = {
      {300, 0, 276},      // size not given: the whole width moves
      {300, -1, 276},
      {0, 1000, 2},       // nothing yet of a known size: 2 pixels
      {1, 1000, 2},
      {-50, 1000, 2},
      {500, 1000, 138},
      {999, 1000, 275},
      {2000, 1000, 276},  // more than the size: full width
      {INT64_MAX, 1, 276},
  };
  for (const auto& c : cases) {
    Canvas cv(downloading(c.done, c.total));
    // For 500 of 1000 the last filled column is 12 + 138 - 1 = 149, and 150 must already be track.
    int last = 12 + c.filled - 1;
    for (int y : {72, 77}) {
      // The filled part is a gradient, so it is only told apart from the track here; its colours
      // have their own test.
      EXPECT_NE(cv.at(last, y), kTrack) << c.done << "/" << c.total;
      EXPECT_NE(cv.at(12, y), kTrack) << c.done << "/" << c.total;
      if (c.filled < 276) {
        EXPECT_EQ(cv.at(last + 1, y), kTrack) << c.done << "/" << c.total;
      }
    }
    EXPECT_EQ(cv.at(288, 74), kBackground);
    EXPECT_EQ(cv.at(100, 71), kBackground);
    EXPECT_EQ(cv.at(100, 78), kBackground);
  }
}

TEST(Paint, BarIsIdleWithoutADownloadAndOnTheRunningPage) {
  View running = downloading(10, 100);
  // The download stays in the data, yet the running page must show the idle bar: the page decides,
  // not the list.
  running.page = 2;
  for (const View& v : {page(1), running}) {
    Canvas c(v);
    for (int x : {12, 150, 287}) EXPECT_EQ(c.at(x, 74), kIdle) << "page " << v.page << " x " << x;
  }
  View noBar = downloading(10, 100);
  noBar.page = 0;
  Canvas c0(noBar);
  EXPECT_EQ(c0.at(150, 74), kBackground);  // the account page has no bar
}

TEST(Paint, BarColoursFollowThePhase) {
  // Phase 5 gives the same stops as phase 0. 63 is the highest phase tick reaches before it wraps.
  for (int phase : {0, 1, 2, 3, 4, 5, 63}) {
    Canvas c(downloading(0, 0, phase));
    // four segments of 69 pixels: each starts at one stop and ends near the next
    for (int i = 0; i < 4; ++i) {
      int x0 = 12 + 69 * i;
      EXPECT_TRUE(near(c.at(x0, 74), kStops[(phase + i) % 5], 4))
          << "phase " << phase << " segment " << i << " start " << std::hex << c.at(x0, 74);
      // The last pixel is 68 / 69 of the way to the next stop. The largest channel step between
      // two stops is 182 (blue, 0x47 to 0xFD), about 2.6 for one pixel, which the tolerance of 4
      // covers.
      EXPECT_TRUE(near(c.at(x0 + 68, 74), kStops[(phase + i + 1) % 5], 4))
          << "phase " << phase << " segment " << i << " end " << std::hex << c.at(x0 + 68, 74);
    }
  }
}

TEST(Paint, FaceAtItsPlace) {
  auto face = std::make_shared<Face>();
  face->px.fill(0xFF112233);
  // Distinct values at the first, second and last pixel reveal a shifted, flipped or transposed
  // copy, which a face of one colour would hide.
  face->px.front() = 0xFF445566;
  face->px[1] = 0x00000000;  // transparent: copied, not blended
  face->px.back() = 0xFF778899;
  View v = page(0);
  v.avatar = face;
  Canvas c(v);
  EXPECT_EQ(c.at(12, 24), 0x445566u);
  // The transparent pixel replaces the background with black, while at() still demands an alpha of
  // 0xFF in the window.
  EXPECT_EQ(c.at(13, 24), 0x000000u);
  EXPECT_EQ(c.at(30, 40), 0x112233u);
  // The face is 42 pixels a side, so from (12, 24) it ends at (53, 65). The four checks after this
  // one lie one pixel outside each edge.
  EXPECT_EQ(c.at(53, 65), 0x778899u);
  EXPECT_EQ(c.at(11, 24), kBackground);
  EXPECT_EQ(c.at(54, 65), kBackground);
  EXPECT_EQ(c.at(53, 66), kBackground);
  EXPECT_EQ(c.at(12, 23), kBackground);

  View other = v;
  other.page = 1;  // only the account page shows it
  EXPECT_EQ(Canvas(other).at(30, 65), kBackground);
}

TEST(Paint, PlaceholderWithoutAFace) {
  Canvas c(page(0));
  // Only the corners are compared, because a page without a face also gets the "?" mark as text.
  for (auto [x, y] : {std::pair{12, 24}, {53, 24}, {12, 65}, {53, 65}}) EXPECT_EQ(c.at(x, y), kPlaceholder);
  EXPECT_EQ(c.at(11, 30), kBackground);
  EXPECT_EQ(c.at(54, 30), kBackground);
}

TEST(Paint, LongTextsStayInTheirBoxes) {
  View v = page(0);
  // 200 wide letters cannot fit the 224 pixels from x 64 to 287, so the name has to be cut or
  // clipped at the right edge.
  v.data.account = fAccount{std::string(200, 'W'), "offline", ""};
  Canvas c(v);
  // Without this flag the test would also pass if no name were drawn at all.
  bool drawn = false;
  for (int y = 24; y < 46; ++y) {
    for (int x = 64; x < 288; ++x) drawn = drawn || c.at(x, y) != kBackground;
    // ASSERT ends the test at the first stray pixel; EXPECT could report up to 264 of them.
    for (int x = 288; x < kWidth; ++x) ASSERT_EQ(c.at(x, y), kBackground) << x << "," << y;
  }
  EXPECT_TRUE(drawn);
}

}  // namespace

#endif  // VELMORA_FLOATWIN_GTK
