#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "common.h"
#include "dl/dl.h"
#include "netx/netx.h"
#include "support/sandbox.h"
#include "upstream.h"
#include "util/strings.h"

using namespace nettest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteAll;

namespace {

std::pair<int64_t, int64_t> Pair(int64_t a, int64_t b) { return {a, b}; }

class Download : public NetTest {
 protected:
  std::string target(const std::string& name = "file.bin") { return (dir_ / name).string(); }
  TempDir dir_;
  Upstream up_;
};

struct Report {
  std::mutex mu;
  std::vector<std::pair<int64_t, int64_t>> seen;
  std::string watch;            // a file whose presence is noted at the final report
  bool watchedAtFinal = false;
  netx::Progress fn() {
    return [this](int64_t d, int64_t t, const std::string&) {
      std::lock_guard lk(mu);
      seen.emplace_back(d, t);
      if (!watch.empty() && d == t) watchedAtFinal = fs::exists(watch);
    };
  }
  std::pair<int64_t, int64_t> first() {
    std::lock_guard lk(mu);
    return seen.empty() ? std::pair<int64_t, int64_t>{-1, -1} : seen.front();
  }
  std::pair<int64_t, int64_t> last() {
    std::lock_guard lk(mu);
    return seen.empty() ? std::pair<int64_t, int64_t>{-1, -1} : seen.back();
  }
};

// Ranges "bytes=a-b" the server saw, in arrival order.
TEST_F(Download, ResumesFromThePartialFile) {
  struct Case {
    const char* name;
    size_t partial;       // bytes already in <target>.part
    bool serverIgnores;   // the server answers 200 to a range
    const char* range;    // Range header expected on the first request
    int64_t total;        // total reported with the first bytes
  } cases[] = {
      {"resume", 1000, false, "bytes=1000-", 5000},
      {"empty part", 0, false, "", 5000},
      {"range ignored", 1000, true, "bytes=1000-", 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/" + util::ReplaceAll(c.name, " ", "-");
    FileSpec f;
    f.data = Bytes(5000, 7);
    f.chunk = 500;
    if (c.serverIgnores) f.rangeStatus = [](const std::string&) { return 200; };
    up_.serve(path, f);
    std::string t = target(c.name);
    // The partial bytes are the real prefix, except when the server restarts
    // the file: then they are junk that must not survive.
    WriteAll(t + ".part", c.serverIgnores ? std::string(c.partial, 'x') : f.data.substr(0, c.partial));
    Report rep;
    auto st = netx::Download(up_.url(path), t, rep.fn());
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(Slurp(t), f.data);
    EXPECT_FALSE(fs::exists(t + ".part"));
    ASSERT_EQ(up_.count(path), 1u);
    EXPECT_EQ(up_.requests(path)[0].range, c.range);
    EXPECT_EQ(rep.last(), Pair(5000, 5000));
    for (auto& [d, tot] : rep.seen) EXPECT_EQ(tot, c.total);
  }
}

TEST_F(Download, RejectedRangeStartsAgainFromByteZero) {
  FileSpec f;
  f.data = Bytes(5000);
  up_.serve("/f", f);
  WriteAll(target() + ".part", std::string(6000, 'x'));  // longer than the file: 416
  auto st = netx::Download(up_.url("/f"), target());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(Slurp(target()), f.data);
  auto recs = up_.requests("/f");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].range, "bytes=6000-");
  EXPECT_EQ(recs[1].range, "");
}

TEST_F(Download, CutBodiesKeepTheirBytesForTheNextCall) {
  FileSpec f;
  f.data = Bytes(10000);
  f.chunk = 1000;
  f.truncateTimes = 3;
  f.truncateAt = 3000;  // each reply stops after 3000 body bytes
  up_.serve("/cut", f);
  auto st = netx::Download(up_.url("/cut"), target());
  ASSERT_FALSE(st);
  EXPECT_FALSE(netx::IsCanceled(st.error()));
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(fs::file_size(target() + ".part"), 9000u);
  auto recs = up_.requests("/cut");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1].range, "bytes=3000-");
  EXPECT_EQ(recs[2].range, "bytes=6000-");

  st = netx::Download(up_.url("/cut"), target());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(up_.requests("/cut").back().range, "bytes=9000-");
  EXPECT_EQ(Slurp(target()), f.data);
}

// Bytes that reach the disk after the transfer has moved on: a failed
// write must still fail the file, never leave a short one in place.
TEST_F(Download, AFileTheDiskCannotTakeFailsWithTheWriteError) {
  FileSpec f;
  f.data = Bytes(2 << 20, 5);
  f.acceptRanges = "";
  f.chunk = 64 * 1024;
  up_.serve("/big", f);
  struct Case {
    const char* name;
    netx::Expect expect;
  } cases[] = {{"checked.bin", {.sha1 = Sha1(f.data)}}, {"unchecked.bin", {}}};
  // Writes past 1 MiB fail with EFBIG instead of ending the process.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldSig = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = netx::Download(up_.url("/big"), target(c.name), {}, c.expect);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("write"), std::string::npos) << st.error().text();
    EXPECT_FALSE(fs::exists(target(c.name)));
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldSig);
}

TEST_F(Download, ReplyWithoutLengthIsCompleteAtItsEnd) {
  FileSpec f;
  f.data = Bytes(300000);
  f.noLength = true;
  f.acceptRanges = "";
  up_.serve("/chunked", f);
  Report rep;
  auto st = netx::Download(up_.url("/chunked"), target(), rep.fn());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(Slurp(target()), f.data);
  EXPECT_EQ(rep.last(), Pair(300000, 300000));
}

TEST_F(Download, LargeRangeCapableFilesGoSegmented) {
  struct Case {
    const char* name;
    size_t size;
    std::string acceptRanges;
    size_t partial;         // bytes in <target>.part before the call
    size_t segments;        // 0: one stream
    int64_t firstLength;    // length of the first segment
    int64_t lastEnd;
  } cases[] = {
      {"8MiB", 8 * MiB, "bytes", 0, 8, int64_t(MiB), int64_t(8 * MiB) - 1},
      {"10MiB any case", 10 * MiB, "BYTES", 0, 10, int64_t(MiB), int64_t(10 * MiB) - 1},
      {"20MiB", 20 * MiB, "bytes", 0, 16, int64_t(20 * MiB / 16), 20971519},
      {"remainder", 10 * MiB + 7, "bytes", 0, 10, int64_t((10 * MiB + 7) / 10), int64_t(10 * MiB + 6)},
      {"no ranges", 10 * MiB, "", 0, 0, 0, 0},
      {"small", 8 * MiB - 100 * 1024, "bytes", 0, 0, 0, 0},
      {"partial", 10 * MiB, "bytes", 4096, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/" + util::ReplaceAll(c.name, " ", "-");
    FileSpec f;
    f.data = Bytes(c.size, static_cast<uint32_t>(c.size));
    f.acceptRanges = c.acceptRanges;
    f.etag = "\"v1\"";
    up_.serve(path, f);
    std::string t = target(c.name);
    if (c.partial) WriteAll(t + ".part", f.data.substr(0, c.partial));
    Report rep;
    rep.watch = t;
    auto st = netx::Download(up_.url(path), t, rep.fn());
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_TRUE(Slurp(t) == f.data);
    EXPECT_FALSE(fs::exists(t + ".parts"));
    EXPECT_FALSE(fs::exists(t + ".part"));
    EXPECT_EQ(rep.last(), Pair(c.size, c.size));
    EXPECT_FALSE(rep.watchedAtFinal) << "the final report comes before the file is put in place";
    auto ranges = SegmentRanges(up_.requests(path));
    if (c.segments == 0) {
      EXPECT_EQ(up_.count(path), 1u);
      EXPECT_TRUE(ranges.empty());
      continue;
    }
    // The first plain request only shows the size; then one range per
    // segment of the plan, and nothing else but later pieces of those.
    EXPECT_EQ(up_.count(path), ranges.size() + 1);
    auto plan = SplitOffHalves(ranges).plan;
    ASSERT_EQ(plan.size(), c.segments) << RangesText(ranges);
    EXPECT_EQ(plan.front(), Pair(0, c.firstLength - 1));
    EXPECT_EQ(plan.back().second, c.lastEnd);
    for (size_t i = 1; i < plan.size(); i++) EXPECT_EQ(plan[i].first, plan[i - 1].second + 1);
  }
}

// A hand-made segment folder: the plan for 10 segments of 1 MiB with the
// given bytes already in each segment file.
void writeSegments(const std::string& target, const std::string& url, const std::string& data,
                   const std::vector<size_t>& have) {
  fs::create_directories(target + ".parts");
  std::string meta = "{\n  \"url\": \"" + url + "\",\n  \"size\": " + std::to_string(data.size()) + ",\n  \"parts\": [";
  for (size_t i = 0; i < 10; i++) {
    meta += fmt::format("{}{{\"start\": {}, \"end\": {}}}", i ? ", " : "", i * MiB, (i + 1) * MiB - 1);
    if (i < have.size()) WriteAll(target + fmt::format(".parts/part-{}", i), data.substr(i * MiB, have[i]));
  }
  WriteAll(target + ".parts/meta.json", meta + "]\n}\n");
}

TEST_F(Download, SegmentedTransferContinuesWithOnlyTheMissingBytes) {
  FileSpec f;
  f.data = Bytes(10 * MiB, 3);
  up_.serve("/big", f);
  writeSegments(target(), up_.url("/big"), f.data, {MiB, MiB, MiB, MiB / 2});
  Report rep;
  auto st = netx::Download(up_.url("/big"), target(), rep.fn());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(Slurp(target()) == f.data);
  EXPECT_EQ(rep.first().first, int64_t(3 * MiB + MiB / 2));
  auto ranges = SegmentRanges(up_.requests("/big"));
  auto plan = SplitOffHalves(ranges).plan;
  ASSERT_EQ(plan.size(), 7u);
  EXPECT_EQ(plan[0], Pair(3 * MiB + MiB / 2, 4 * MiB - 1));
  EXPECT_EQ(up_.count("/big"), ranges.size());  // no plain request: the plan was on disk
  EXPECT_FALSE(fs::exists(target() + ".parts"));
}

TEST_F(Download, ARangeLeftRunningAloneIsCutInTwoAndASplitPlanContinues) {
  // Eight ranges of 1 MiB; the first reply the server sends stops 64 KiB in
  // for three seconds while the others finish at once: its upper half goes
  // to a free connection instead of waiting for it.
  FileSpec f;
  f.data = Bytes(8 * MiB, 7);
  f.chunk = 64 * 1024;
  f.stallTimes = 1;
  f.stallAt = 64 * 1024;
  f.stallMs = 3000;
  up_.serve("/big", f);
  netx::Expect ex{Sha1(f.data), "", ""};
  ex.size = static_cast<int64_t>(f.data.size());
  auto st = netx::Download(up_.url("/big"), target(), {}, ex);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(Slurp(target()) == f.data);
  EXPECT_FALSE(fs::exists(target() + ".parts"));
  auto cut = SplitOffHalves(SegmentRanges(up_.requests("/big")));
  EXPECT_EQ(cut.plan.size(), 8u);
  for (const auto& p : cut.plan) EXPECT_EQ(p.first % int64_t(MiB), 0) << p.first;
  // The upper half of the stopped range: from the middle of what it had
  // left to its own end. A loaded machine may slow another range enough to
  // be cut as well; the stopped one is always.
  auto stoppedHalf = [](const std::pair<int64_t, int64_t>& h) {
    const int64_t start = h.first / int64_t(MiB) * int64_t(MiB);
    return h.first == start + 64 * 1024 + (int64_t(MiB) - 64 * 1024) / 2 && h.second == start + int64_t(MiB) - 1;
  };
  ASSERT_FALSE(cut.halves.empty());
  EXPECT_GE(std::count_if(cut.halves.begin(), cut.halves.end(), stoppedHalf), 1) << RangesText(cut.halves);

  // A plan on disk whose second range was cut earlier (its upper half
  // listed last), each range partly there: only the missing bytes are
  // asked for, and the file joins in the order of the bytes.
  fs::remove(target());
  FileSpec plain;
  plain.data = Bytes(4 * MiB, 8);
  up_.serve("/cut", plain);
  const std::string url = up_.url("/cut");
  struct Part {
    size_t start, end, have;
  } parts[] = {{0, MiB - 1, MiB / 2}, {MiB, MiB + MiB / 2 - 1, MiB / 4}, {2 * MiB, 3 * MiB - 1, 0},
               {3 * MiB, 4 * MiB - 1, MiB}, {MiB + MiB / 2, 2 * MiB - 1, MiB / 8}};
  fs::create_directories(target() + ".parts");
  std::string meta = "{\"url\": \"" + url + "\", \"size\": " + std::to_string(4 * MiB) + ", \"parts\": [";
  size_t have = 0;
  for (size_t i = 0; i < std::size(parts); i++) {
    meta += fmt::format("{}{{\"start\": {}, \"end\": {}}}", i ? ", " : "", parts[i].start, parts[i].end);
    WriteAll(target() + fmt::format(".parts/part-{}", i), plain.data.substr(parts[i].start, parts[i].have));
    have += parts[i].have;
  }
  WriteAll(target() + ".parts/meta.json", meta + "]}");
  Report rep;
  auto resumed = netx::Download(url, target(), rep.fn());
  ASSERT_TRUE(resumed) << resumed.error().text();
  EXPECT_TRUE(Slurp(target()) == plain.data);
  EXPECT_EQ(rep.first().first, int64_t(have));
  auto asked = SegmentRanges(up_.requests("/cut"));
  std::sort(asked.begin(), asked.end());
  std::vector<std::pair<int64_t, int64_t>> missing;
  for (const auto& p : parts)
    if (p.start + p.have <= p.end) missing.push_back(Pair(int64_t(p.start + p.have), int64_t(p.end)));
  std::sort(missing.begin(), missing.end());
  EXPECT_EQ(SplitOffHalves(asked).plan, missing);
}

TEST_F(Download, APlanForAnotherAddressIsDiscarded) {
  FileSpec f;
  f.data = Bytes(10 * MiB, 4);
  up_.serve("/big", f);
  writeSegments(target(), up_.url("/elsewhere"), std::string(10 * MiB, 'x'), {MiB, MiB});
  auto st = netx::Download(up_.url("/big"), target());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(Slurp(target()) == f.data);
  auto recs = up_.requests("/big");
  ASSERT_EQ(recs.size(), 1u);  // one fresh stream
  EXPECT_EQ(recs[0].range, "");
}

TEST_F(Download, ASegmentAnswered200FallsBackToOneStream) {
  FileSpec f;
  f.data = Bytes(10 * MiB, 5);
  f.rangeStatus = [](const std::string& r) { return r == "bytes=3145728-4194303" ? 200 : 0; };
  up_.serve("/big", f);
  auto st = netx::Download(up_.url("/big"), target());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(Slurp(target()) == f.data);
  EXPECT_FALSE(fs::exists(target() + ".parts"));
  EXPECT_EQ(up_.requests("/big").back().range, "");
}

TEST_F(Download, ASegmentRefusedFourTimesFailsAndKeepsTheRest) {
  FileSpec f;
  f.data = Bytes(10 * MiB, 6);
  f.rangeStatus = [](const std::string& r) { return r == "bytes=5242880-6291455" ? 416 : 0; };
  up_.serve("/big", f);
  auto st = netx::Download(up_.url("/big"), target());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "范围请求无效");
  size_t refused = 0;
  for (const auto& r : up_.requests("/big")) refused += r.range == "bytes=5242880-6291455";
  EXPECT_EQ(refused, 4u);
  EXPECT_TRUE(fs::exists(target() + ".parts/meta.json"));
  EXPECT_EQ(fs::file_size(target() + ".parts/part-0"), MiB);
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(Download, MirrorsAreWalkedInOrder) {
  FileSpec good;
  good.data = Bytes(20000, 9);
  up_.serve("/good", good);
  auto r = netx::DownloadAny({"", up_.url("/gone"), up_.url("/good")}, target());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, up_.url("/good"));
  EXPECT_EQ(Slurp(target()), good.data);
  EXPECT_EQ(up_.count("/gone"), 3u);

  auto none = netx::DownloadAny({"", ""}, target("x"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "没有可用下载地址");
  auto empty = netx::Download("", target("x"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "空下载地址");
}

TEST_F(Download, TheNextMirrorResumesAFailedMirrorsPartialFile) {
  FileSpec cut;
  cut.data = Bytes(50000, 10);
  cut.chunk = 1000;
  cut.truncateTimes = 100;
  cut.truncateAt = 4000;
  up_.serve("/cut", cut);
  FileSpec good;
  good.data = cut.data;
  up_.serve("/good", good);
  auto r = netx::DownloadAny({up_.url("/cut"), up_.url("/good")}, target());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Slurp(target()), cut.data);
  ASSERT_EQ(up_.count("/good"), 1u);
  EXPECT_EQ(up_.requests("/good")[0].range, "bytes=12000-");
}

// The digests follow the bytes as they arrive: a resumed file's kept part
// counts, and a server that restarts the file restarts them. Kept parts
// beyond what is read on the transfer loop are checked whole at the end.
TEST_F(Download, ChecksumsCoverTheKeptPartOfAResumedFile) {
  struct Case {
    const char* name;
    size_t size, partial;
    bool junk;           // the kept part is not the file's beginning
    bool serverIgnores;  // the server answers the range with the whole file
    bool ok;
  } cases[] = {
      {"kept part is the real beginning", 5000, 1000, false, false, true},
      // Bad kept bytes fail the checksum once; the file is then fetched
      // again from byte 0 instead of failing the download.
      {"kept part is junk", 5000, 1000, true, false, true},
      {"junk, but the server restarts the file", 5000, 1000, true, true, true},
      {"large kept part", 10 * MiB, 9 * MiB, false, false, true},
      {"large junk kept part", 10 * MiB, 9 * MiB, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/sum-" + util::ReplaceAll(c.name, " ", "-");
    FileSpec f;
    f.data = Bytes(c.size, 21);
    if (c.serverIgnores) f.rangeStatus = [](const std::string&) { return 200; };
    up_.serve(path, f);
    std::string t = target(path.substr(1));
    WriteAll(t + ".part", c.junk ? std::string(c.partial, 'x') : f.data.substr(0, c.partial));
    auto st = netx::Download(up_.url(path), t, {}, {Sha1(f.data), "", ""});
    ASSERT_EQ(st.ok(), c.ok) << (st ? "" : st.error().text());
    if (c.junk && !c.serverIgnores) {
      auto recs = up_.requests(path);
      ASSERT_EQ(recs.size(), 2u);
      EXPECT_EQ(recs[0].range, fmt::format("bytes={}-", c.partial));
      EXPECT_EQ(recs[1].range, "");
    }
    if (c.ok) {
      EXPECT_TRUE(Slurp(t) == f.data);
    } else {
      EXPECT_NE(st.error().text().find("校验"), std::string::npos) << st.error().text();
      EXPECT_FALSE(fs::exists(t));
    }
    EXPECT_FALSE(fs::exists(t + ".part"));
  }
}

TEST_F(Download, AChecksumMismatchMovesToTheNextMirror) {
  std::string data = Bytes(12 * MiB, 11);
  FileSpec wrong;
  wrong.data = Bytes(12 * MiB, 12);
  FileSpec right;
  right.data = data;
  up_.serve("/wrong", wrong);
  up_.serve("/right", right);
  struct Case {
    const char* name;
    netx::Expect expect;
    std::vector<std::string> urls;
    bool ok;
  } cases[] = {
      {"sha1, second mirror", {Sha1(data), "", ""}, {up_.url("/wrong"), up_.url("/right")}, true},
      {"sha256 upper case", {"", [&] {
         std::string s = Sha256(data);
         for (auto& ch : s) ch = static_cast<char>(std::toupper(ch));
         return s;
       }(), ""}, {up_.url("/right")}, true},
      {"every mirror wrong", {Sha1(data), "", ""}, {up_.url("/wrong"), up_.url("/wrong")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string t = target(c.name);
    auto r = netx::DownloadAny(c.urls, t, {}, c.expect);
    ASSERT_EQ(r.ok(), c.ok) << (r ? *r : r.error().text());
    if (c.ok) {
      EXPECT_EQ(*r, c.urls.back());
      EXPECT_TRUE(Slurp(t) == data);
    } else {
      EXPECT_NE(r.error().text().find("校验"), std::string::npos) << r.error().text();
      EXPECT_FALSE(fs::exists(t));
    }
    EXPECT_FALSE(fs::exists(t + ".part"));
    EXPECT_FALSE(fs::exists(t + ".parts"));
  }
  // A small file takes the single-stream road: the same rule holds there.
  FileSpec small;
  small.data = "expected";
  up_.serve("/small", small);
  FileSpec smallWrong;
  smallWrong.data = "tampered";
  up_.serve("/small-wrong", smallWrong);
  auto r = netx::DownloadAny({up_.url("/small-wrong"), up_.url("/small")}, target("small"), {},
                             {Sha1("expected"), "", ""});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, up_.url("/small"));
  EXPECT_EQ(Slurp(target("small")), "expected");
  EXPECT_EQ(up_.count("/small-wrong"), 1u);  // a wrong file is not fetched again
}

TEST_F(Download, AStallFailsTheAttemptAndTheNextOneResumes) {
  netx::Tuning t = netx::GetTuning();
  t.idle = 300ms;
  netx::SetTuning(t);
  FileSpec f;
  f.data = Bytes(100000, 13);
  f.chunk = 10000;
  f.stallTimes = 1;
  f.stallAt = 30000;
  f.stallMs = 1500;
  up_.serve("/stall", f);
  auto st = netx::Download(up_.url("/stall"), target());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(Slurp(target()), f.data);
  auto recs = up_.requests("/stall");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].range, "bytes=30000-");
}

TEST_F(Download, TransportFailuresWaitBetweenAttempts) {
  netx::SetTuning(netx::Tuning{});  // 400 and 800 ms; nothing after the last attempt
  auto start = std::chrono::steady_clock::now();
  auto st = netx::Download("http://127.0.0.1:1/closed", target());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_GE(took, 1150ms);
  // A wait after the third attempt would add another 1200 ms.
  EXPECT_LT(took, 2350ms);
}

}  // namespace
