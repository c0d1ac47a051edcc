// The one network rule of every request, with the launcher's default
// timings: what a batch learns about a failing mirror, a host that hangs
// with nowhere else to go, a crawling mirror left for a waiting one, range
// replies that start in the wrong place, and files that are not what they
// claim to be.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common.h"
#include "netx/netx.h"
#include "support/sandbox.h"
#include "support/zip.h"
#include "upstream.h"

using namespace nettest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteAll;

namespace {

class Rules : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    netx::SetTuning(netx::Tuning{});
  }
  std::string target(const std::string& name = "file.bin") { return (dir_ / name).string(); }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  TempDir dir_;
  Upstream good_;
};

// ---------------------------------------------------------------------------
// What a batch learns.

TEST_F(Rules, AMirrorFailingSeveralFilesAlikeGoesLastForTheBatch) {
  struct Case {
    const char* name;
    int status;
  } cases[] = {{"not found", 404}, {"unavailable", 503}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Upstream bad;
    constexpr int kFiles = 40;
    std::vector<netx::BatchItem> items;
    for (int i = 0; i < kFiles; i++) {
      std::string path = fmt::format("/{}/{}", c.status, i);
      bad.reply(path, c.status, "no");
      FileSpec f;
      f.data = Bytes(3000, 100 + i);
      good_.serve(path, f);
      netx::BatchItem it;
      it.urls = {bad.url(path), good_.url(path)};
      it.target = target(fmt::format("{}-{}", c.status, i));
      it.expect.sha1 = Sha1(f.data);
      items.push_back(it);
    }
    netx::BatchOptions opt;
    opt.concurrency = 4;
    auto results = netx::DownloadBatch(items, opt);
    for (size_t i = 0; i < results.size(); i++) {
      ASSERT_TRUE(results[i]) << i << ": " << results[i].error().text();
      EXPECT_EQ(*results[i], good_.url(fmt::format("/{}/{}", c.status, i)));
    }
    // Only the files in flight while the batch learnt asked the bad mirror,
    // each at most three times: not three requests for each of the forty.
    EXPECT_GE(bad.requests().size(), 3u);
    EXPECT_LE(bad.requests().size(), 12u);
  }
}

TEST_F(Rules, OneMissingFileDoesNotPutAMirrorLast) {
  // A mirror that lacks two files of a batch keeps serving the others.
  Upstream mirror;
  std::vector<netx::BatchItem> items;
  for (int i = 0; i < 10; i++) {
    std::string path = fmt::format("/f{}", i);
    FileSpec f;
    f.data = Bytes(2000, 200 + i);
    good_.serve(path, f);
    if (i != 2 && i != 5) mirror.serve(path, f);
    netx::BatchItem it;
    it.urls = {mirror.url(path), good_.url(path)};
    it.target = target(fmt::format("f{}", i));
    it.expect.sha1 = Sha1(f.data);
    items.push_back(it);
  }
  netx::BatchOptions opt;
  opt.concurrency = 1;
  auto results = netx::DownloadBatch(items, opt);
  for (int i = 0; i < 10; i++) {
    ASSERT_TRUE(results[i]) << results[i].error().text();
    Upstream& from = (i == 2 || i == 5) ? good_ : mirror;
    EXPECT_EQ(*results[i], from.url(fmt::format("/f{}", i))) << i;
  }
}

// ---------------------------------------------------------------------------
// A host that hangs, with nowhere to fall over.

TEST_F(Rules, AHungHostWithNoOtherAddressIsNamedWithinHalfAMinute) {
  Silent dead;
  // All three at once: each waits its own silence on the one hung host.
  auto file = std::async(std::launch::async, [&] { return netx::Download(dead.url("/file"), target()); });
  auto patient = std::async(std::launch::async, [&] { return netx::Get(dead.url("/meta"), 60s); });
  auto deadline = std::async(std::launch::async, [&] { return netx::Get(dead.url("/manifest"), 18s); });
  auto st = file.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "127.0.0.1 在 25 秒内没有任何回应，请检查网络或换一个下载源");
  auto g = patient.get();
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text(), "127.0.0.1 在 25 秒内没有任何回应，请检查网络或换一个下载源");
  // A time limit that ends before the hung limit, without a byte, is not
  // tried again either.
  auto m = deadline.get();
  ASSERT_FALSE(m);
  EXPECT_TRUE(Has(m.error().text(), "127.0.0.1")) << m.error().text();
  EXPECT_TRUE(Has(m.error().text(), "超时")) << m.error().text();
  // One connection each: no second and third attempt of 25 s.
  EXPECT_EQ(dead.connections(), 3u);
}

TEST_F(Rules, AHostThatAnswersLateButWithinTheHungLimitIsWaitedFor) {
  Upstream slow;
  slow.handle("/late", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(4s);
    res.set_content("late", "application/octet-stream");
  });
  auto r = netx::Get(slow.url("/late"), 30s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "late");
  auto st = netx::Download(slow.url("/late"), target());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(Slurp(target()), "late");
}

// ---------------------------------------------------------------------------
// The speed floor.

TEST_F(Rules, ACrawlingMirrorIsLeftForAWaitingOneAndItsBytesKept) {
  struct Case {
    const char* name;
    size_t chunk;
    int dripMs;
  } cases[] = {
      {"a byte a second", 1, 1000},
      {"50 KB/s", 5000, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Upstream crawl("127.0.0.2");
    FileSpec f;
    f.data = Bytes(3 * MiB, 7);
    f.chunk = c.chunk;
    f.dripMs = c.dripMs;
    f.acceptRanges = "";  // one stream
    std::string path = fmt::format("/big{}", c.chunk);
    crawl.serve(path, f);
    FileSpec fast;
    fast.data = f.data;
    good_.serve(path, fast);
    std::string t = target(path.substr(1));
    auto r = netx::DownloadAny({crawl.url(path), good_.url(path)}, t, {}, {Sha1(f.data), "", ""});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, good_.url(path));
    EXPECT_TRUE(Slurp(t) == f.data);
    // The healthy mirror was asked only for what the crawling one had not sent.
    auto recs = good_.requests(path);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].range.rfind("bytes=", 0) == 0) << recs[0].range;
  }
}

TEST_F(Rules, ACrawlingOnlyAddressIsNeverLeft) {
  FileSpec f;
  f.data = Bytes(8, 9);
  f.chunk = 1;
  f.dripMs = 1000;
  good_.serve("/drip", f);
  auto st = netx::Download(good_.url("/drip"), target());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(Slurp(target()), f.data);
  EXPECT_EQ(good_.count("/drip"), 1u);
}

// ---------------------------------------------------------------------------
// Range replies that start in the wrong place.

// Answers every range request with 206 and the bytes from `from` on,
// whatever was asked.
void ServeRangesFrom(Upstream& up, const std::string& path, const std::string& data, size_t from) {
  up.handle(path, [data, from](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Range").empty()) {
      res.status = 200;
      res.set_content(data, "application/octet-stream");
      return;
    }
    res.status = 206;
    res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", from, data.size() - 1, data.size()));
    res.set_content(data.substr(from), "application/octet-stream");
  });
}

TEST_F(Rules, APoisonedResumeRestartsTheFileInsteadOfFailing) {
  std::string data = Bytes(200000, 11);
  struct Case {
    const char* name;
    size_t from;
    bool checksum;
    size_t requests;
  } cases[] = {
      {"206 from byte 0, with a checksum", 0, true, 1},
      {"206 from byte 0, without a checksum", 0, false, 1},
      {"206 from elsewhere", 5000, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = fmt::format("/p{}{}", c.from, c.checksum);
    ServeRangesFrom(good_, path, data, c.from);
    std::string t = target(path.substr(1));
    WriteAll(t + ".part", data.substr(0, 70000));
    netx::Expect e;
    if (c.checksum) e.sha1 = Sha1(data);
    auto st = netx::Download(good_.url(path), t, {}, e);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_TRUE(Slurp(t) == data);
    EXPECT_FALSE(fs::exists(t + ".part"));
    auto recs = good_.requests(path);
    ASSERT_EQ(recs.size(), c.requests);
    EXPECT_EQ(recs[0].range, "bytes=70000-");
    if (c.requests > 1) {
      EXPECT_EQ(recs[1].range, "");
    }
  }
}

// ---------------------------------------------------------------------------
// Files that are not what they claim.

TEST_F(Rules, AnErrorPageServedAsTheFileSaysSoAndNamesTheMirror) {
  std::string data = Bytes(5000, 12);
  std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
  gz += Bytes(300, 13);
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"HTML with 200", "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>", "返回了一个网页而不是所需的文件"},
      {"HTML after blanks", "\r\n  <html><head><title>login</title></head></html>", "返回了一个网页而不是所需的文件"},
      {"a gzip body", gz, "返回了压缩过的数据而不是原文件"},
      {"a cut body", data.substr(0, 3000), "返回的文件不完整（3000/5000 字节）"},
      {"wrong bytes", Bytes(5000, 14), "文件校验失败: SHA-1 应为"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Upstream mirror("127.0.0.2");
    mirror.reply("/f", 200, c.body);
    netx::Expect e;
    e.sha1 = Sha1(data);
    e.size = static_cast<int64_t>(data.size());
    std::string t = target("page");
    auto st = netx::Download(mirror.url("/f"), t, {}, e);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Has(st.error().text(), c.want)) << st.error().text();
    EXPECT_TRUE(Has(st.error().text(), "127.0.0.2")) << st.error().text();
    EXPECT_FALSE(fs::exists(t));
    EXPECT_FALSE(fs::exists(t + ".part"));
  }
}

std::string PNG(uint32_t w, uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  s += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
  s += std::string("\x08\x06\0\0\0", 5) + Bytes(100, 15);
  return s;
}

TEST_F(Rules, FilesWithoutAChecksumAreCheckedForWhatCanBeChecked) {
  using Form = netx::Expect::Form;
  std::string jar = testsupport::ZipBytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
  struct Case {
    const char* name;
    std::string body;
    Form form;
    int64_t size;
    std::string want;  // "" = placed
  } cases[] = {
      {"a jar", jar, Form::Zip, 0, ""},
      {"an error page for a jar", "<html>404</html>", Form::Zip, 0, "返回了一个网页"},
      {"text for a jar", "not a zip at all", Form::Zip, 0, "返回的不是有效的 jar/zip 文件"},
      {"a 64x64 skin", PNG(64, 64), Form::Skin, 0, ""},
      {"a 64x32 skin", PNG(64, 32), Form::Skin, 0, ""},
      {"a picture of another size", PNG(100, 100), Form::Skin, 0, "100x100，不是皮肤"},
      {"a JPEG for a skin", "\xff\xd8\xff\xe0 jpeg", Form::Skin, 0, "返回的不是PNG 皮肤图片"},
      {"the size the caller knows", "12345", Form::Any, 5, ""},
      {"another size", "1234567", Form::Any, 5, "返回的文件大小不符（7/5 字节）"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = fmt::format("/form{}", n++);
    good_.reply(path, 200, c.body);
    netx::Expect e;
    e.form = c.form;
    e.size = c.size;
    std::string t = target(path.substr(1));
    auto st = netx::Download(good_.url(path), t, {}, e);
    if (c.want.empty()) {
      ASSERT_TRUE(st) << st.error().text();
      EXPECT_EQ(Slurp(t), c.body);
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(Has(st.error().text(), c.want)) << st.error().text();
      EXPECT_TRUE(Has(st.error().text(), "127.0.0.1")) << st.error().text();
      EXPECT_FALSE(fs::exists(t));
    }
  }
}

// ---------------------------------------------------------------------------
// Segmented files that fall over.

TEST_F(Rules, ASegmentedFileContinuesItsRangesOnTheNextMirror) {
  FileSpec stuck;
  stuck.data = Bytes(10 * MiB, 16);
  stuck.chunk = 64 * 1024;
  stuck.stallTimes = 1000;
  stuck.stallAt = 256 * 1024;  // each range stops a quarter MiB in
  stuck.stallMs = 120000;
  Upstream first("127.0.0.2");
  first.serve("/big", stuck);
  FileSpec whole;
  whole.data = stuck.data;
  good_.serve("/big", whole);
  auto r = netx::DownloadAny({first.url("/big"), good_.url("/big")}, target(), {}, {Sha1(stuck.data), "", ""});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, good_.url("/big"));
  EXPECT_TRUE(Slurp(target()) == stuck.data);
  EXPECT_FALSE(fs::exists(target() + ".parts"));
  // The second mirror was asked only for the rest of each range (and on a
  // busy machine for the upper halves of those), never for the whole file
  // again.
  auto recs = good_.requests("/big");
  ASSERT_FALSE(recs.empty());
  for (const auto& rec : recs) EXPECT_EQ(rec.range.rfind("bytes=", 0), 0u) << rec.range;
  auto cut = SplitOffHalves(SegmentRanges(recs));
  EXPECT_EQ(cut.plan.size() + cut.halves.size(), recs.size());
  for (const auto& rest : cut.plan) EXPECT_EQ(rest.first % int64_t(MiB), 256 * 1024) << RangesText(cut.plan);
}

// ---------------------------------------------------------------------------
// Requests with another address.

TEST_F(Rules, GetFirstWalksAddressesUntilABodyIsAcceptedAndNamesItsWait) {
  Silent dead;
  Upstream other;
  other.reply("/doc", 200, "not it");
  good_.reply("/doc", 200, "{\"ok\":1}");
  std::mutex mu;
  std::vector<std::string> notes;
  int ends = 0;
  netx::ScopedWaitNote note({[&](const std::string& t) {
                               std::lock_guard lk(mu);
                               notes.push_back(t);
                             },
                             [&] {
                               std::lock_guard lk(mu);
                               ends++;
                             }});
  netx::GetOptions o;
  o.timeout = 30s;
  o.what = "版本清单";
  o.accept = [](const std::string&, const std::string& body) -> util::Status {
    if (body.front() != '{') return util::Error("版本清单内容无效");
    return {};
  };
  auto r = netx::GetFirst({dead.url("/doc"), other.url("/doc"), good_.url("/doc")}, o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "{\"ok\":1}");
  EXPECT_EQ(r->url, good_.url("/doc"));
  // The hung host was given up at its stall, once, with the others waiting.
  EXPECT_EQ(dead.connections(), 1u);
  std::lock_guard lk(mu);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "版本清单：等待 127.0.0.1 回应");
  EXPECT_EQ(ends, 1);

  // Nothing accepted: the last reason.
  auto none = netx::GetFirst({other.url("/doc")}, o);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "版本清单内容无效");
}

TEST_F(Rules, AHostLeftForCrawlingIsAskedAfterTheOthersByTheNextRequest) {
  // A byte a second: below the floor for its whole window, and never done.
  FileSpec drip;
  drip.data = std::string(4096, '{');
  drip.chunk = 1;
  drip.dripMs = 1000;
  Upstream slow;
  slow.serve("/doc", drip);
  good_.reply("/doc", 200, "{\"ok\":1}");
  netx::GetOptions o;
  o.timeout = 30s;
  for (int call = 1; call <= 2; call++) {
    SCOPED_TRACE(call);
    auto r = netx::GetFirst({slow.url("/doc"), good_.url("/doc")}, o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->url, good_.url("/doc"));
  }
  // The second request went to the waiting address first and was answered
  // there: the crawling host was asked once.
  EXPECT_EQ(slow.count("/doc"), 1u);
  EXPECT_EQ(good_.count("/doc"), 2u);
}

}  // namespace
