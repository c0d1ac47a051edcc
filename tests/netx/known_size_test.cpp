// A large file whose size the caller knows is fetched in ranges from its
// first request: no plain request only to learn the size, whose reply would
// be dropped after the server had sent part of it. A server without ranges
// still gets it as one stream.
#include <gtest/gtest.h>

#include <filesystem>

#include "common.h"
#include "netx/netx.h"
#include "support/sandbox.h"
#include "upstream.h"

using namespace nettest;

namespace {

class KnownSize : public NetTest {
 protected:
  std::string target() const { return (dir_.path() / "big.bin").string(); }
  testsupport::TempDir dir_;
  Upstream up_;
};

TEST_F(KnownSize, ALargeFileOfKnownSizeAsksForRangesFromTheStart) {
  const std::string data = Bytes(10 * MiB, 5);
  struct Case {
    const char* name;
    bool ranges;
    size_t requests;  // the ranges (ten of 1 MiB), or the refused ones and the one stream
  } cases[] = {{"ranges", true, 10}, {"no ranges", false, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target());
    FileSpec f;
    f.data = data;
    f.ranges = c.ranges;
    f.acceptRanges = c.ranges ? "bytes" : "";
    const std::string path = std::string("/") + (c.ranges ? "r" : "n");
    up_.serve(path, f);
    netx::Expect ex{Sha1(data), "", ""};
    ex.size = static_cast<int64_t>(data.size());
    auto st = netx::Download(up_.url(path), target(), {}, ex);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_TRUE(Slurp(target()) == data);
    auto recs = up_.requests(path);
    if (c.ranges) {
      for (const auto& r : recs) EXPECT_EQ(r.range.rfind("bytes=", 0), 0u) << "a plain request: " << r.range;
      // The plan's ranges, and on a loaded machine later pieces of them.
      auto cut = SplitOffHalves(SegmentRanges(recs));
      EXPECT_EQ(cut.plan.size(), c.requests) << RangesText(SegmentRanges(recs));
      EXPECT_EQ(recs.size(), cut.plan.size() + cut.halves.size());
    } else {
      EXPECT_EQ(recs.size(), c.requests);
    }
  }
}

}  // namespace
