// A download interrupted by killing its process continues in the next one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common.h"
#include "netx/netx.h"
#include "support/sandbox.h"
#include "upstream.h"

using namespace nettest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::TempDir;

namespace {

// The child side: runs only when the parent test starts this binary with
// the address and the target in its environment.
TEST(RestartChild, Download) {
  const char* url = std::getenv("NETX_CHILD_URL");
  const char* target = std::getenv("NETX_CHILD_TARGET");
  if (!url || !target) GTEST_SKIP() << "started by Restart tests only";
  auto st = netx::Download(url, target);
  std::_Exit(st ? 0 : 1);
}

pid_t spawnChild(const std::string& url, const std::string& target) {
  pid_t pid = fork();
  if (pid == 0) {
    ::setenv("NETX_CHILD_URL", url.c_str(), 1);
    ::setenv("NETX_CHILD_TARGET", target.c_str(), 1);
    const char* argv[] = {"test_netx", "--gtest_filter=RestartChild.Download", nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    std::_Exit(127);
  }
  return pid;
}

uintmax_t bytesOnDisk(const std::string& target) {
  std::error_code ec;
  uintmax_t n = 0;
  if (fs::exists(target + ".part")) n += fs::file_size(target + ".part", ec);
  if (fs::is_directory(target + ".parts"))
    for (auto& de : fs::directory_iterator(target + ".parts"))
      if (de.path().filename().string().rfind("part-", 0) == 0) n += fs::file_size(de.path(), ec);
  return n;
}

class Restart : public NetTest {};

TEST_F(Restart, AKilledDownloadContinuesFromItsFiles) {
  struct Case {
    const char* name;
    size_t size;
    std::string acceptRanges;
  } cases[] = {{"single", 3 * MiB, ""}, {"segmented", 10 * MiB, "bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Upstream up;
    FileSpec f;
    f.data = Bytes(c.size, 31);
    f.acceptRanges = c.acceptRanges;
    f.chunk = 32 * 1024;
    f.dripMs = 10;
    up.serve("/file", f);
    std::string target = (dir / "file.bin").string();

    pid_t pid = spawnChild(up.url("/file"), target);
    ASSERT_GT(pid, 0);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (bytesOnDisk(target) < c.size / 4 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    uintmax_t kept = bytesOnDisk(target);
    ASSERT_GE(kept, c.size / 4);
    ASSERT_LT(kept, c.size);
    ASSERT_FALSE(fs::exists(target));

    size_t before = up.requests("/file").size();
    auto st = netx::Download(up.url("/file"), target);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_TRUE(Slurp(target) == f.data);
    // Only what was missing was asked for again (a range cut in two on a
    // busy machine asks for its upper half twice: the bytes count once).
    auto recs = up.requests("/file");
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (size_t i = before; i < recs.size(); i++) {
      long long a = 0, b = -1;
      int n = std::sscanf(recs[i].range.c_str(), "bytes=%lld-%lld", &a, &b);
      ASSERT_GE(n, 1) << "a request without a range after the restart";
      ranges.emplace_back(a, n == 2 ? b : static_cast<long long>(c.size) - 1);
    }
    EXPECT_EQ(static_cast<uintmax_t>(CoveredBytes(ranges)), c.size - kept);
  }
}

// What a slow server has sent is on disk within a moment, not gathered in
// memory until a whole write block is full: a launcher killed then keeps it.
TEST_F(Restart, ASlowTransferIsWrittenOutAsItComes) {
  TempDir dir;
  Upstream up;
  FileSpec f;
  f.data = Bytes(2 * MiB, 47);
  f.acceptRanges = "";
  f.chunk = 4 * 1024;
  f.dripMs = 50;  // 80 KB/s: a 128 KB block would take 1.6 s to fill
  up.serve("/file", f);
  std::string target = (dir / "file.bin").string();
  pid_t pid = spawnChild(up.url("/file"), target);
  ASSERT_GT(pid, 0);
  auto until = std::chrono::steady_clock::now() + 10s;
  uintmax_t first = 0;
  while ((first = bytesOnDisk(target)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, 48u * 1024) << "the first bytes reached the disk only as a block of " << first;
}

}  // namespace
