// Networks that misbehave: mirrors that take the connection and never
// answer, bodies that stop half-way, redirects to other hosts, and failures
// that the player must read in Chinese. The stall cases run with the
// launcher's own default timings.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common.h"
#include "netx/netx.h"
#include "support/sandbox.h"
#include "upstream.h"
#include "util/json.h"

using namespace nettest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteAll;

namespace {

// The product's timings, exactly as the launcher runs with them.
class BadNet : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    netx::SetTuning(netx::Tuning{});
  }
  std::string target(const std::string& name = "file.bin") { return (dir_ / name).string(); }
  TempDir dir_;
  Upstream up_;
};

TEST_F(BadNet, AMirrorThatNeverAnswersIsLeftForTheNextAtOnce) {
  Silent dead;
  FileSpec f;
  f.data = Bytes(300000, 3);
  up_.serve("/f", f);
  auto r = netx::DownloadAny({dead.url("/f"), up_.url("/f")}, target());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, up_.url("/f"));
  EXPECT_EQ(Slurp(target()), f.data);
  // One try, not three with growing waits, before the next mirror.
  EXPECT_EQ(dead.connections(), 1u);

  // The in-memory requests walk their addresses the same way, and a host
  // that kept silent a moment ago is asked after the others.
  up_.reply("/meta", 200, "{}");
  auto body = netx::GetAny({dead.url("/meta"), up_.url("/meta")}, 20s);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, "{}");
  EXPECT_EQ(dead.connections(), 1u);
  Silent other;
  body = netx::GetAny({other.url("/meta"), up_.url("/meta")}, 20s);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, "{}");
  EXPECT_EQ(other.connections(), 1u);
}

TEST_F(BadNet, AMirrorThatResetsEveryConnectionIsLeftAfterOneQuickRetry) {
  Silent resetting(true);
  FileSpec f;
  f.data = Bytes(300000, 5);
  up_.serve("/f", f);
  auto r = netx::DownloadAny({resetting.url("/f"), up_.url("/f")}, target());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, up_.url("/f"));
  EXPECT_EQ(Slurp(target()), f.data);
  // One retry at once for a connection that failed by chance, not three
  // tries with growing waits while the next address could answer.
  EXPECT_EQ(resetting.connections(), 2u);

  // With no other address, the host gets its three tries.
  Silent alone(true);
  auto last = netx::DownloadAny({alone.url("/f")}, target("alone.bin"));
  ASSERT_FALSE(last);
  EXPECT_EQ(alone.connections(), 3u) << last.error().text();
}

TEST_F(BadNet, ABodyThatStopsHalfWayIsResumedFromTheNextMirror) {
  FileSpec stuck;
  stuck.data = Bytes(400000, 4);
  stuck.chunk = 10000;
  stuck.stallTimes = 1;
  stuck.stallAt = 150000;
  stuck.stallMs = 120000;  // far beyond any limit: only the stop of the mock ends it
  up_.serve("/stuck", stuck);
  FileSpec good;
  good.data = stuck.data;
  up_.serve("/good", good);
  auto r = netx::DownloadAny({up_.url("/stuck"), up_.url("/good")}, target());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, up_.url("/good"));
  EXPECT_EQ(Slurp(target()), stuck.data);
  ASSERT_EQ(up_.count("/stuck"), 1u);
  ASSERT_EQ(up_.count("/good"), 1u);
  EXPECT_EQ(up_.requests("/good")[0].range, "bytes=150000-");
}

TEST_F(BadNet, AStalledMirrorGoesLastForTheRestOfTheBatch) {
  Silent dead;
  std::vector<netx::BatchItem> items;
  for (int i = 0; i < 4; i++) {
    FileSpec f;
    f.data = Bytes(20000, 20 + i);
    std::string path = "/a" + std::to_string(i);
    up_.serve(path, f);
    netx::BatchItem it;
    it.urls = {dead.url(path), up_.url(path)};
    it.target = target("a" + std::to_string(i));
    items.push_back(it);
  }
  netx::BatchOptions opt;
  opt.concurrency = 1;  // one after the other: the first file finds the stall
  auto results = netx::DownloadBatch(items, opt);
  for (size_t i = 0; i < results.size(); i++) EXPECT_TRUE(results[i]) << i << ": " << results[i].error().text();
  EXPECT_EQ(dead.connections(), 1u);
}

TEST_F(BadNet, AStalledOnlyMirrorIsStillWaitedFor) {
  // The first address hangs, the second is gone: the hanging one gets its
  // patient try after the other, and a reply slower than the stall limit
  // (but well within the idle limit) is taken.
  Upstream slow;
  slow.handle("/late", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(3s);
    res.set_content("late but fine", "application/octet-stream");
  });
  auto r = netx::DownloadAny({slow.url("/late"), up_.url("/gone")}, target());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, slow.url("/late"));
  EXPECT_EQ(Slurp(target()), "late but fine");
  EXPECT_EQ(slow.count("/late"), 2u);
  EXPECT_EQ(up_.count("/gone"), 3u);
}

TEST_F(BadNet, SlowButMovingTransfersAreNeverCut) {
  // A byte every 1.5 s, each gap shorter than the stall limit, the whole
  // longer: with another mirror waiting it is still not given up.
  FileSpec drip;
  drip.data = Bytes(3, 5);
  drip.chunk = 1;
  drip.dripMs = 1500;
  up_.serve("/drip", drip);
  FileSpec other;
  other.data = drip.data;
  up_.serve("/other", other);
  auto r = netx::DownloadAny({up_.url("/drip"), up_.url("/other")}, target());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, up_.url("/drip"));
  EXPECT_EQ(up_.count("/drip"), 1u);
  EXPECT_EQ(up_.count("/other"), 0u);
}

// ---------------------------------------------------------------------------
// Credentials and redirects.

TEST_F(BadNet, CredentialsNeverFollowARedirectToAnotherHost) {
  Upstream otherHost("127.0.0.2");
  Upstream otherPort;
  otherHost.reply("/land", 200, "ok");
  otherPort.reply("/land", 200, "ok");
  up_.reply("/land", 200, "ok");
  up_.redirect("/to-host", otherHost.url("/land"));
  up_.redirect("/to-port", otherPort.url("/land"));
  up_.redirect("/same", "/land");
  otherHost.redirect("/back", up_.url("/land"));
  up_.redirect("/away-and-back", otherHost.url("/back"));
  struct Case {
    const char* name;
    const char* path;
    Upstream* lands;
    const char* seen;  // Authorization where the request lands
  } cases[] = {
      {"another address", "/to-host", &otherHost, ""},
      {"another port", "/to-port", &otherPort, ""},
      {"same origin", "/same", &up_, "Bearer secret"},
      {"back to the first host", "/away-and-back", &up_, "Bearer secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = netx::GetWithAuth(up_.url(c.path), 5s, "secret");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(c.lands->requests("/land").back().auth, c.seen);
    auto posted = netx::PostJSONAuth(up_.url(c.path), 5s, "secret", std::string_view("{}"));
    ASSERT_TRUE(posted.ok()) << posted.error->text();
    EXPECT_EQ(c.lands->requests("/land").back().auth, c.seen);
  }
  // The host in between never saw the token either.
  for (const auto& rec : otherHost.requests()) EXPECT_EQ(rec.auth, "") << rec.path;
}

// ---------------------------------------------------------------------------
// What the player reads.

TEST_F(BadNet, FailuresReadInChineseAndNameTheHost) {
  netx::Tuning quick = netx::GetTuning();
  quick.getStep = 1ms;
  netx::SetTuning(quick);
  Silent dead;
  struct Case {
    const char* name;
    std::string url;
    std::chrono::milliseconds timeout;
    std::string want;
  } cases[] = {
      {"refused", "http://127.0.0.1:1/x", 5s, "无法连接到 127.0.0.1"},
      {"timed out", dead.url("/x"), 300ms, "127.0.0.1 超时"},
      {"TLS", "https://" + up_.base().substr(7) + "/x", 5s, "与 127.0.0.1 建立安全连接（TLS）失败"},
      {"status", up_.url("/missing"), 5s, "127.0.0.1 返回 HTTP 404：" + up_.url("/missing")},
      {"bad address", "ftp://127.0.0.1/x", 5s, "不支持的地址"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = netx::Get(c.url, c.timeout);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find(c.want), std::string::npos) << r.error().text();
    for (const char* english : {"Failed", "Couldn't", "Could not", "timed out", "SSL", "error"})
      EXPECT_EQ(r.error().text().find(english), std::string::npos) << r.error().text();
  }
  // A name that cannot be resolved (the reserved .invalid never resolves).
  EXPECT_EQ(netx::DescribeFailure(6, "https://mirror.example.invalid/x", "Could not resolve host"),
            "找不到服务器 mirror.example.invalid（域名解析失败，请检查网络或 DNS）");

  // A body that is not JSON says where it broke, in Chinese.
  auto parsed = util::ParseJSON("<html>502 Bad Gateway</html>");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().text(), "内容不是有效的 JSON（第 1 个字节处出错）");
}

}  // namespace
