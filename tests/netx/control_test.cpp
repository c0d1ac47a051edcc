// Pause, resume and cancel through the functions behind the download routes,
// tracked entries, the same-target rule and batches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "common.h"
#include "dl/dl.h"
#include "netx/netx.h"
#include "support/wait.h"
#include "support/sandbox.h"
#include "upstream.h"

using namespace nettest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::TempDir;

namespace {

class Control : public NetTest {
 protected:
  std::string target(const std::string& name = "file.bin") { return (dir_ / name).string(); }
  TempDir dir_;
  Upstream up_;
};

// The registry entry of a target's file name, active or recent.
std::optional<dl::Item> entryFor(const std::string& name) {
  auto s = dl::Get();
  for (const auto& it : s.active)
    if (it.name == name) return it;
  for (const auto& it : s.done)
    if (it.name == name) return it;
  return std::nullopt;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  return testsupport::WaitUntil(cond, limit, 10ms);
}

std::string idBody(const std::string& id) { return "{\"id\":\"" + id + "\"}"; }

TEST_F(Control, PauseHoldsTheBytesAndResumeFinishes) {
  // Short idle limit: a pause much longer than it must not count as a stall.
  netx::Tuning t = netx::GetTuning();
  t.idle = 400ms;
  netx::SetTuning(t);
  struct Case {
    const char* name;
    size_t size;
    std::string acceptRanges;
  } cases[] = {{"single.bin", 2 * MiB, ""}, {"segmented.bin", 9 * MiB, "bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec f;
    f.data = Bytes(c.size, 21);
    f.acceptRanges = c.acceptRanges;
    f.chunk = 32 * 1024;
    f.dripMs = 5;
    std::string path = std::string("/") + c.name;
    up_.serve(path, f);
    auto run = std::async(std::launch::async, [&] { return netx::DownloadAnyTracked({up_.url(path)}, target(c.name), "测试"); });
    ASSERT_TRUE(waitFor([&] {
      auto e = entryFor(c.name);
      return e && e->done > 0;
    }));
    auto id = entryFor(c.name)->id;
    auto paused = dl::ControlRoute("POST", idBody(id), dl::Action::Pause);
    ASSERT_TRUE(paused) << paused.error().text();
    EXPECT_EQ(*paused, R"({"ok":true})");
    auto e = entryFor(c.name);
    EXPECT_EQ(e->status, "paused");
    EXPECT_EQ(e->speed, 0);
    std::this_thread::sleep_for(200ms);  // writes already under way settle
    auto sizeOnDisk = [&] {
      std::error_code ec;
      uintmax_t n = 0;
      if (fs::exists(target(c.name) + ".parts"))
        for (auto& de : fs::directory_iterator(target(c.name) + ".parts"))
          if (de.path().filename() != "meta.json") n += fs::file_size(de.path(), ec);
      if (fs::exists(target(c.name) + ".part")) n += fs::file_size(target(c.name) + ".part", ec);
      return n;
    };
    auto held = sizeOnDisk();
    std::this_thread::sleep_for(900ms);
    EXPECT_EQ(sizeOnDisk(), held);
    EXPECT_LT(held, c.size);
    auto resumed = dl::ControlRoute("POST", idBody(id), dl::Action::Resume);
    ASSERT_TRUE(resumed) << resumed.error().text();
    auto r = run.get();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(Slurp(target(c.name)) == f.data);
    e = entryFor(c.name);
    EXPECT_EQ(e->status, "done");
    EXPECT_EQ(e->done, int64_t(c.size));
    // No attempt failed: each range was asked for once.
    size_t expected = c.acceptRanges.empty() ? 1 : 1 + 9;
    EXPECT_EQ(up_.count(path), expected);
  }
}

TEST_F(Control, CancelDeletesPartialFilesAndEndsTheEntryAsFailed) {
  struct Case {
    const char* name;
    size_t size;
    std::string acceptRanges;
  } cases[] = {{"cancel-single.bin", 2 * MiB, ""}, {"cancel-segmented.bin", 9 * MiB, "bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec f;
    f.data = Bytes(c.size, 22);
    f.acceptRanges = c.acceptRanges;
    f.chunk = 16 * 1024;
    f.dripMs = 10;
    std::string path = std::string("/") + c.name;
    up_.serve(path, f);
    FileSpec other;
    other.data = f.data;
    up_.serve("/mirror", other);
    auto run = std::async(std::launch::async, [&] {
      return netx::DownloadAnyTracked({up_.url(path), up_.url("/mirror")}, target(c.name), "测试");
    });
    ASSERT_TRUE(waitFor([&] {
      auto e = entryFor(c.name);
      return e && e->done > 0;
    }));
    auto id = entryFor(c.name)->id;
    auto canceled = dl::ControlRoute("POST", idBody(id), dl::Action::Cancel);
    ASSERT_TRUE(canceled) << canceled.error().text();
    auto r = run.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "下载已取消");
    EXPECT_FALSE(fs::exists(target(c.name)));
    EXPECT_FALSE(fs::exists(target(c.name) + ".part"));
    EXPECT_FALSE(fs::exists(target(c.name) + ".parts"));
    EXPECT_EQ(up_.count("/mirror"), 0u);
    auto e = entryFor(c.name);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, "fail");
    // The handle went with the entry: the next download of the file starts clean.
    EXPECT_EQ(dl::ControlFor(target(c.name)), nullptr);
  }
}

TEST_F(Control, TrackedEntriesEndDoneOrFailed) {
  FileSpec f;
  f.data = Bytes(70000, 23);
  up_.serve("/ok", f);
  auto r = netx::DownloadAnyTracked({up_.url("/ok")}, target("ok.bin"), "依赖库");
  ASSERT_TRUE(r) << r.error().text();
  auto e = entryFor("ok.bin");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, "done");
  EXPECT_EQ(e->note, "依赖库");
  EXPECT_EQ(e->done, 70000);
  EXPECT_EQ(e->total, 70000);

  auto bad = netx::DownloadAnyTracked({up_.url("/missing")}, target("missing.bin"), "依赖库");
  ASSERT_FALSE(bad);
  e = entryFor("missing.bin");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, "fail");
}

TEST_F(Control, OneTargetIsNeverFetchedTwiceAtOnce) {
  FileSpec f;
  f.data = Bytes(MiB, 24);
  f.chunk = 32 * 1024;
  f.dripMs = 5;
  up_.serve("/a", f);
  up_.serve("/b", f);
  std::string t = target("shared.jar");
  auto one = std::async(std::launch::async, [&] { return netx::Download(up_.url("/a"), t); });
  auto two = std::async(std::launch::async, [&] { return netx::Download(up_.url("/b"), t); });
  auto r1 = one.get();
  auto r2 = two.get();
  ASSERT_TRUE(r1) << r1.error().text();
  ASSERT_TRUE(r2) << r2.error().text();
  EXPECT_TRUE(Slurp(t) == f.data);
  // The second waited and took the first one's file.
  EXPECT_EQ(up_.count("/a") + up_.count("/b"), 1u);
  EXPECT_EQ(up_.maxInFlight(), 1);
}

TEST_F(Control, AWaitingTransferRunsItselfWhenTheFirstFails) {
  FileSpec slow404;
  slow404.data = "";
  std::atomic<bool> goneAsked{false};
  up_.handle("/gone", [&](const httplib::Request&, httplib::Response& res) {
    goneAsked = true;
    std::this_thread::sleep_for(100ms);
    res.status = 404;
  });
  FileSpec good;
  good.data = Bytes(30000, 25);
  up_.serve("/good", good);
  std::string t = target("x.bin");
  auto first = std::async(std::launch::async, [&] { return netx::Download(up_.url("/gone"), t); });
  // The second starts only once the first is on the wire, however slow the machine.
  for (int i = 0; i < 500 && !goneAsked; i++) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(goneAsked);
  auto second = std::async(std::launch::async, [&] { return netx::Download(up_.url("/good"), t); });
  EXPECT_FALSE(first.get());
  auto r = second.get();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Slurp(t), good.data);
}

TEST_F(Control, AWaiterWithAnotherChecksumFetchesForItself) {
  FileSpec v1;
  v1.data = Bytes(200000, 26);
  v1.chunk = 8192;
  v1.dripMs = 2;
  FileSpec v2;
  v2.data = Bytes(200000, 27);
  up_.serve("/v1", v1);
  up_.serve("/v2", v2);
  std::string t = target("y.bin");
  auto first = std::async(std::launch::async, [&] { return netx::Download(up_.url("/v1"), t); });
  // The second starts only once the first is on the wire, however slow the machine.
  ASSERT_TRUE(waitFor([&] { return up_.count("/v1") > 0; }));
  auto second = std::async(std::launch::async,
                           [&] { return netx::Download(up_.url("/v2"), t, {}, {Sha1(v2.data), "", ""}); });
  ASSERT_TRUE(first.get());
  auto r = second.get();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Slurp(t), v2.data);
  EXPECT_EQ(up_.count("/v2"), 1u);
}

TEST_F(Control, BatchesRespectTheirLimitAndReportEveryFile) {
  std::vector<netx::BatchItem> items;
  std::vector<std::string> datas;
  int64_t sum = 0;
  for (int i = 0; i < 300; i++) {
    size_t size = 1000 + static_cast<size_t>((i * 7919) % 40000);
    FileSpec f;
    f.data = Bytes(size, 100 + i);
    f.chunk = 4096;
    std::string path = fmt::format("/obj/{:02x}/{}", i % 256, i);
    up_.serve(path, f);
    netx::BatchItem it;
    it.urls = {up_.url(path)};
    it.target = (dir_ / fmt::format("objects/{:02x}/{}", i % 256, i)).string();
    if (i % 2 == 0) it.expect.sha1 = Sha1(f.data);
    if (i % 3 == 0) it.size = static_cast<int64_t>(size);
    items.push_back(it);
    datas.push_back(f.data);
    sum += static_cast<int64_t>(size);
  }
  items[17].urls = {up_.url("/missing"), ""};
  sum -= static_cast<int64_t>(datas[17].size());
  // One large file, from a server of its own, goes segmented inside the batch.
  Upstream jarHost;
  FileSpec jar;
  jar.data = Bytes(9 * MiB, 99);
  jarHost.serve("/client.jar", jar);
  netx::BatchItem big;
  big.urls = {jarHost.url("/client.jar")};
  big.target = (dir_ / "versions/client.jar").string();
  big.expect.sha1 = Sha1(jar.data);
  items.push_back(big);
  datas.push_back(jar.data);
  sum += static_cast<int64_t>(jar.data.size());

  std::mutex mu;
  std::vector<netx::BatchProgress> reports;
  std::set<size_t> ended;
  netx::BatchOptions opt;
  opt.concurrency = 8;
  opt.progress = [&](const netx::BatchProgress& p) {
    std::lock_guard lk(mu);
    reports.push_back(p);
  };
  opt.onItemDone = [&](size_t i, const util::Result<std::string>&) {
    std::lock_guard lk(mu);
    EXPECT_TRUE(ended.insert(i).second);
  };
  auto results = netx::DownloadBatch(items, opt);
  ASSERT_EQ(results.size(), items.size());
  EXPECT_LE(up_.maxInFlight(), 8);
  // The jar went to its ranges: one plain request, then the nine of its
  // plan (and later pieces of them on a loaded machine).
  auto jarRanges = SplitOffHalves(SegmentRanges(jarHost.requests("/client.jar")));
  EXPECT_EQ(jarRanges.plan.size(), 9u);
  EXPECT_EQ(jarHost.count("/client.jar"), 1u + jarRanges.plan.size() + jarRanges.halves.size());
  EXPECT_EQ(ended.size(), items.size());
  for (size_t i = 0; i < items.size(); i++) {
    if (i == 17) {
      EXPECT_FALSE(results[i]);
      continue;
    }
    ASSERT_TRUE(results[i]) << i << ": " << results[i].error().text();
    EXPECT_EQ(*results[i], items[i].urls[0]);
    EXPECT_EQ(Slurp(items[i].target), datas[i]) << i;
  }
  ASSERT_FALSE(reports.empty());
  const auto& last = reports.back();
  EXPECT_EQ(last.filesDone, 301u);
  EXPECT_EQ(last.filesFailed, 1u);
  EXPECT_EQ(last.filesTotal, 301u);
  EXPECT_EQ(last.bytesDone, sum);
  for (size_t i = 1; i < reports.size(); i++) EXPECT_GE(reports[i].filesDone, reports[i - 1].filesDone);
}

// Items without any address end before their start returns. The batch still
// reports each once and returns, and the caller may drop its list at once
// (the batch works on it, not on a copy).
TEST_F(Control, ABatchWhoseItemsEndAtOnceReturnsEveryError) {
  for (int concurrency : {1, 8}) {
    SCOPED_TRACE(concurrency);
    auto items = std::make_unique<std::vector<netx::BatchItem>>(5);
    for (size_t i = 0; i < items->size(); i++) (*items)[i].target = (dir_ / fmt::format("none-{}", i)).string();
    std::atomic<int> ended{0};
    netx::BatchOptions opt;
    opt.concurrency = concurrency;
    opt.onItemDone = [&](size_t, const util::Result<std::string>& r) {
      EXPECT_FALSE(r);
      ended++;
    };
    auto results = netx::DownloadBatch(*items, opt);
    items.reset();
    ASSERT_EQ(results.size(), 5u);
    for (const auto& r : results) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "没有可用下载地址");
    }
    EXPECT_EQ(ended, 5);
  }
}

// A task's cancel reaches the batches it downloads: the batch offers it
// while it runs, and once asked starts no further file; the files it did not
// start end as canceled and are never requested.
TEST_F(Control, ACanceledTaskStartsNoFurtherFileOfItsBatch) {
  std::vector<netx::BatchItem> items(40);
  for (size_t i = 0; i < items.size(); i++) {
    std::string path = fmt::format("/f{}", i);
    FileSpec f;
    f.data = Bytes(1000 + i, static_cast<int>(i));
    up_.serve(path, f);
    items[i].urls = {up_.url(path)};
    items[i].target = (dir_ / fmt::format("batch/f{}", i)).string();
    items[i].expect.sha1 = Sha1(f.data);
  }
  std::atomic<bool> canceled{false};
  std::atomic<int> points{0}, entered{0};
  netx::BatchOptions opt;
  opt.concurrency = 2;
  std::atomic<int> done{0};
  opt.onItemDone = [&](size_t, const util::Result<std::string>&) {
    if (++done == 4) canceled = true;
  };
  std::vector<util::Result<std::string>> results;
  {
    netx::ScopedTaskCancel scope({[&] { return canceled.load(); },
                                  [&](bool entering) {
                                    points += entering ? 1 : -1;
                                    if (entering) entered++;
                                  }});
    results = netx::DownloadBatch(items, opt);
  }
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(points, 0);  // offered while it ran, withdrawn at its end
  ASSERT_EQ(results.size(), items.size());
  size_t fetched = 0, canceledFiles = 0;
  for (size_t i = 0; i < items.size(); i++) {
    if (results[i]) {
      fetched++;
      EXPECT_EQ(up_.count(fmt::format("/f{}", i)), 1u);
    } else {
      EXPECT_TRUE(netx::IsCanceled(results[i].error())) << results[i].error().text();
      EXPECT_EQ(up_.count(fmt::format("/f{}", i)), 0u) << "a canceled file was requested: " << i;
      canceledFiles++;
    }
  }
  // The four that ended before the cancel, and at most the two in flight.
  EXPECT_GE(fetched, 4u);
  EXPECT_LE(fetched, 6u);
  EXPECT_EQ(fetched + canceledFiles, items.size());

  // Without a task, a batch runs whole.
  canceled = true;
  auto whole = netx::DownloadBatch(items, opt);
  for (const auto& r : whole) EXPECT_TRUE(r);
}

}  // namespace
