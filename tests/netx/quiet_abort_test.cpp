#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common.h"
#include "netx/netx.h"
#include "support/sandbox.h"
#include "upstream.h"
#include "util/log.h"

using namespace nettest;
using namespace std::chrono_literals;

namespace {

class QuietAbort : public NetTest {};

// A reply the caller does not want ends its transfer from our own callback;
// that is no network failure, and the library's "Failed writing header" /
// "Failure writing output" must not fill the log the player reads.
TEST_F(QuietAbort, DeliberateStopsWriteNoFailureLine) {
  Upstream up;
  up.serve("/file.bin", FileSpec{Bytes(64 * 1024)});
  std::mutex mu;
  std::vector<std::string> lines;
  util::SetLogSink([&](std::string_view l) {
    std::lock_guard lk(mu);
    lines.emplace_back(l);
  });
  testsupport::TempDir dir;
  auto got = netx::Get(up.url("/missing"), 5s);
  EXPECT_FALSE(got);
  auto dl = netx::Download(up.url("/missing"), (dir / "x.bin").string(), {});
  EXPECT_FALSE(dl);
  auto ok = netx::Download(up.url("/file.bin"), (dir / "y.bin").string(), {});
  EXPECT_TRUE(ok) << ok.error().text();
  util::SetLogSink(nullptr);
  std::lock_guard lk(mu);
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("Failed writing"), std::string::npos) << l;
    EXPECT_EQ(l.find("Failure writing"), std::string::npos) << l;
  }
}

}  // namespace
