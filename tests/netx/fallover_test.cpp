// A segmented file whose mirror cuts its connections, with the launcher's
// own timings: cut before a byte, the mirror is left for the next one at
// once and the ranges go on there; cut once after some bytes, the range is
// asked for again at once from the same mirror; gone silent after flowing,
// the waiting mirror is asked for the rest of one range beside it, and the
// first of the two to send a byte has the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common.h"
#include "netx/netx.h"
#include "support/sandbox.h"
#include "upstream.h"

using namespace nettest;
namespace fs = std::filesystem;

namespace {

class FallOver : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    netx::SetTuning(netx::Tuning{});
  }
  std::string target() const { return (dir_.path() / "big.bin").string(); }
  // No file and no ranges left from the case before.
  void fresh() const {
    fs::remove_all(target() + ".parts");
    fs::remove(target());
  }
  testsupport::TempDir dir_;
};

TEST_F(FallOver, ACutRangeIsAskedAgainAtOnceAndAMirrorThatCutsBeforeAByteIsLeft) {
  const std::string data = Bytes(10 * MiB, 21);  // ten ranges of 1 MiB
  struct Case {
    const char* name;
    int truncateTimes;  // replies of the first mirror that are cut (its size probe is the first)
    size_t truncateAt;
    bool fromSecond;
    size_t firstRequests;  // at most
  } cases[] = {
      // Every reply ends after its head: one request per range, then the
      // second mirror (not four tries per range with waits in between).
      {"cut before a byte", 1000, 0, true, 1 + 10},
      // The first reply of each range ends a quarter in: each is asked once
      // more, from where it stopped, and the file never leaves the mirror.
      {"cut once after a quarter", 11, 256 * 1024, false, 1 + 2 * 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    Upstream first("127.0.0.2"), second;
    FileSpec cut;
    cut.data = data;
    cut.chunk = 64 * 1024;
    cut.truncateTimes = c.truncateTimes;
    cut.truncateAt = c.truncateAt;
    first.serve("/big", cut);
    FileSpec whole;
    whole.data = data;
    second.serve("/big", whole);
    auto r = netx::DownloadAny({first.url("/big"), second.url("/big")}, target(), {}, {Sha1(data), "", ""});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.fromSecond ? second.url("/big") : first.url("/big"));
    EXPECT_TRUE(Slurp(target()) == data);
    // On a loaded machine a range that runs long beside finished ones may
    // also be cut in two: the upper half of such a cut is asked for from
    // elsewhere than a range's start or where a reply was cut, and is no
    // further try.
    size_t halves = 0;
    for (const auto& asked : SegmentRanges(first.requests("/big"))) {
      auto at = static_cast<size_t>(asked.first) % MiB;
      if (at != 0 && at != c.truncateAt) halves++;
    }
    EXPECT_LE(first.count("/big"), c.firstRequests + halves) << RangesText(SegmentRanges(first.requests("/big")));
    if (!c.fromSecond) {
      EXPECT_EQ(second.count("/big"), 0u);
      continue;
    }
    // The second mirror continues the ranges: a range request each, never
    // the whole file as one stream.
    auto recs = second.requests("/big");
    ASSERT_FALSE(recs.empty());
    for (const auto& rec : recs) EXPECT_EQ(rec.range.rfind("bytes=", 0), 0u) << rec.range;
  }
}

TEST_F(FallOver, ASilentHostIsLeftForTheWaitingOneOnlyWhenThatOneSendsFirst) {
  const std::string data = Bytes(10 * MiB, 22);  // ten ranges of 1 MiB
  struct Case {
    const char* name;
    int firstPauses;    // the first mirror's first replies that pause a quarter in (its size probe is the first)
    int firstPauseMs;
    int secondPauseMs;  // the second mirror's first reply pauses this long before its body
    bool fromSecond;
    size_t secondRequests;
  } cases[] = {
      // The host stops for good: the probe's byte comes first, and the
      // ranges go on from the second mirror (the probe and one per range).
      {"the first host stops", 1000, 120000, 0, true, 1 + 10},
      // The line pauses for a second, and the second mirror is no quicker:
      // the first host's next byte wins, and the probe is all the second
      // mirror was asked.
      {"the line pauses", 1 + 10, 1000, 3000, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    Upstream first("127.0.0.2"), second;
    FileSpec paused;
    paused.data = data;
    paused.chunk = 64 * 1024;
    paused.stallTimes = c.firstPauses;
    paused.stallAt = 256 * 1024;
    paused.stallMs = c.firstPauseMs;
    first.serve("/big", paused);
    FileSpec other;
    other.data = data;
    other.stallTimes = c.secondPauseMs > 0 ? 1 : 0;
    other.stallMs = c.secondPauseMs;
    second.serve("/big", other);
    auto r = netx::DownloadAny({first.url("/big"), second.url("/big")}, target(), {}, {Sha1(data), "", ""});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.fromSecond ? second.url("/big") : first.url("/big"));
    EXPECT_TRUE(Slurp(target()) == data);
    // Whatever the second mirror was asked is the rest of a range (and on a
    // busy machine the upper half of one, cut in two).
    auto recs = second.requests("/big");
    for (const auto& rec : recs) EXPECT_EQ(rec.range.rfind("bytes=", 0), 0u) << rec.range;
    auto cut = SplitOffHalves(SegmentRanges(recs));
    EXPECT_EQ(cut.plan.size(), c.secondRequests) << RangesText(SegmentRanges(recs));
    EXPECT_EQ(recs.size(), cut.plan.size() + cut.halves.size());
    for (const auto& rest : cut.plan) EXPECT_EQ(rest.first % int64_t(MiB), 256 * 1024) << RangesText(cut.plan);
  }
}

}  // namespace
