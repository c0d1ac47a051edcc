// The speed probe against mock sources on 127.0.0.1: one measurement, the
// parallel run and its order, the ten-minute cache and the game-source pick.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "netx/netx.h"
#include "speed/mock_upstream.h"
#include "speed/speed.h"
#include "speed/speed_internal.h"

using namespace speed;
using mocktest::MockServer;
using Steady = std::chrono::steady_clock;

namespace {

// How one mock path answers.
struct Behaviour {
  int status = 200;
  int headerDelayMs = 0;  // before the reply headers
  size_t bytes = 600 * 1024;
  bool honourRange = true;
  int chunkDelayMs = 0;  // between 16 KiB chunks of the body (chunked reply)
};

void serve(MockServer& srv, const std::string& path, Behaviour b) {
  srv.on(path, [b](const httplib::Request& req, httplib::Response& res) {
    if (b.headerDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(b.headerDelayMs));
    res.status = b.status;
    size_t n = b.bytes;
    if (b.status == 200 && b.honourRange && req.has_header("Range")) {
      n = std::min<size_t>(n, 524288);
      res.status = 206;
    }
    // A body set whole is cut to the asked range by the server library
    // itself: one that ignores the range is sent in pieces instead.
    if (b.chunkDelayMs == 0 && (b.honourRange || !req.has_header("Range"))) {
      res.set_content(std::string(n, 'x'), "application/octet-stream");
      return;
    }
    res.set_chunked_content_provider("application/octet-stream", [b, n](size_t offset, httplib::DataSink& sink) {
      if (offset >= n) {
        sink.done();
        return true;
      }
      if (b.chunkDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(b.chunkDelayMs));
      std::string chunk(std::min<size_t>(16384, n - offset), 'y');
      return sink.write(chunk.data(), chunk.size());
    });
  });
}

Target target(const MockServer& m, const std::string& path, const std::string& key = "t", const std::string& kind = "game") {
  return {key, key + " name", kind, m.base() + path};
}

Result ok(std::string key, std::string kind, int64_t speed, int64_t ms) {
  return {key, key, kind, true, ms, speed, ""};
}
Result bad(std::string key, std::string kind, int64_t ms, std::string err = "") {
  return {key, key, kind, false, ms, 0, std::move(err)};
}

std::vector<std::string> keys(const std::vector<Result>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.Key);
  return out;
}

class SpeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::Reset();
    detail::SetClock(nullptr);
  }
  void TearDown() override {
    // A background probe must not outlive the mock it talks to.
    for (int i = 0; i < 300 && detail::Probing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    detail::SetClock(nullptr);
    detail::Reset();
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// One probe

TEST_F(SpeedTest, ProbeOutcomes) {
  MockServer m;
  serve(m, "/missing", {.status = 404});
  serve(m, "/ignores-range", {.headerDelayMs = 40, .bytes = 2 * 1024 * 1024, .honourRange = false});
  serve(m, "/tiny", {.bytes = 10});
  serve(m, "/late", {.headerDelayMs = 300, .bytes = 64 * 1024});
  m.start();

  struct Case {
    const char* path;
    bool ok;
    const char* err;
    int64_t minMs;
  } cases[] = {
      {"/missing", false, "HTTP 404", 0},
      {"/ignores-range", true, "", 0},  // a 200 to the range request is measured too
      {"/tiny", false, "", 0},          // a few bytes within 20 ms are no measurement
      {"/late", true, "", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto began = std::chrono::steady_clock::now();
    Result r = Probe(target(m, c.path, "k", "mod"));
    bool quick = std::chrono::steady_clock::now() - began < std::chrono::milliseconds(20);
    EXPECT_EQ(r.Key, "k");
    EXPECT_EQ(r.Kind, "mod");
    // The few bytes of /tiny are a measurement only when a busy machine took
    // longer than 20 ms over them; a probe that returned sooner must not count.
    if (std::string(c.path) != "/tiny" || quick) {
      EXPECT_EQ(r.OK, c.ok);
    }
    EXPECT_EQ(r.Err, c.err);
    if (r.OK) {
      EXPECT_GT(r.Speed, 0);
    } else {
      EXPECT_EQ(r.Speed, 0);
    }
    EXPECT_GE(r.MS, c.minMs);
    if (std::string(c.err) == "HTTP 404") {
      EXPECT_EQ(r.MS, 0);
    }
  }
}

TEST_F(SpeedTest, ProbeStopsReadingAfterItsWindowOrCap) {
  MockServer m;
  // 16 KiB every 100 ms for 8 s: reading must end about 1.2 s after the headers.
  serve(m, "/trickle", {.bytes = 80 * 16384, .chunkDelayMs = 100});
  // 8 MiB at once without honouring the range: only 512 KiB are read.
  serve(m, "/flood", {.headerDelayMs = 40, .bytes = 8 * 1024 * 1024, .honourRange = false});
  m.start();

  auto t0 = Steady::now();
  Result r = Probe(target(m, "/trickle"));
  auto took = Steady::now() - t0;
  EXPECT_TRUE(r.OK) << r.Err;
  // Well short of the body's 8 s even when the machine is busy.
  EXPECT_LT(took, std::chrono::milliseconds(5000));
  EXPECT_GE(took, std::chrono::milliseconds(1100));
  // About 12 chunks in 1.2 s: far below what the whole body would give.
  EXPECT_LT(r.Speed, 400 * 1024);

  EXPECT_LT(r.Bytes, 80 * 16384);

  // The cap ends the read: 512 KiB and at most the piece that crossed it,
  // of a body that comes whole at once.
  Result f = Probe(target(m, "/flood"));
  EXPECT_TRUE(f.OK) << f.Err;
  EXPECT_GE(f.Bytes, 512 * 1024);
  EXPECT_LT(f.Bytes, 512 * 1024 + 64 * 1024);
}

TEST_F(SpeedTest, UnreachableTargetRecordsTheTransportError) {
  MockServer m;
  m.start();
  std::string base = m.base();
  m.stop();  // nothing listens on the port any more
  Result r = Probe({"x", "x", "game", base + "/gone"});
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.MS, 0);
  EXPECT_FALSE(r.Err.empty());
}

TEST_F(SpeedTest, ProbeTakesTheProxySettingAndTheRewriteTableLikeEveryRequest) {
  MockServer origin;
  serve(origin, "/meta/mc/game/version_manifest_v2.json", {});
  origin.start();
  // A forward proxy sees the absolute address and answers itself.
  MockServer proxy;
  serve(proxy, ".*", {.headerDelayMs = 40, .bytes = 64 * 1024});
  proxy.start();
  Result r;
  {
    mocktest::Endpoints eps(std::map<std::string, std::string>{{std::string(netx::ep::PistonMeta), origin.base() + "/meta"}});
    // The environment's exemption must not take the probe past the proxy the
    // player set, as it takes no other request past it.
    ::setenv("no_proxy", "*", 1);
    netx::SetProxy(proxy.base());
    for (const auto& t : Targets())
      if (t.Key == "mojang") r = Probe(t);
    netx::SetProxy("");
    ::unsetenv("no_proxy");
  }
  EXPECT_TRUE(r.OK) << r.Err;
  EXPECT_EQ(proxy.hits(origin.base() + "/meta/mc/game/version_manifest_v2.json"), 1);
  EXPECT_EQ(origin.total(), 0);
}

// ---------------------------------------------------------------------------
// Order and pick

TEST(SpeedOrder, SortAndPick) {
  struct Case {
    const char* name;
    std::vector<Result> in;
    std::vector<std::string> order;
    const char* pick;
  } cases[] = {
      {"official fastest",
       {ok("bmclapi", "game", 100, 50), ok("mcmirror", "game", 200, 50), ok("mojang", "game", 900, 80),
        ok("mcimirror", "mod", 5000, 10), ok("modrinth", "mod", 10, 10)},
       {"mcimirror", "mojang", "mcmirror", "bmclapi", "modrinth"},
       "official"},
      {"no game source reachable, mods are",
       {bad("bmclapi", "game", 0, "x"), bad("mcmirror", "game", 30), bad("mojang", "game", 0, "HTTP 500"),
        ok("mcimirror", "mod", 5000, 10), ok("modrinth", "mod", 10, 10)},
       {"mcimirror", "modrinth", "bmclapi", "mojang", "mcmirror"},
       "bmclapi"},
      {"equal speed ordered by latency, full ties in table order",
       {ok("bmclapi", "game", 500, 90), ok("mcmirror", "game", 500, 40), bad("mojang", "game", 0),
        bad("mcimirror", "mod", 0), ok("modrinth", "mod", 500, 40)},
       {"mcmirror", "modrinth", "bmclapi", "mojang", "mcimirror"},
       "mcmirror"},
      {"MC Mirror fastest", {ok("bmclapi", "game", 10, 1), ok("mcmirror", "game", 11, 1)}, {"mcmirror", "bmclapi"},
       "mcmirror"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rs = c.in;
    detail::Sort(rs);
    EXPECT_EQ(keys(rs), c.order);
    EXPECT_EQ(detail::Pick(rs), c.pick);
  }
  // The pick replaces its first candidate only on a strictly higher speed.
  EXPECT_EQ(detail::Pick({ok("mojang", "game", 500, 9), ok("bmclapi", "game", 500, 1)}), "official");
}

TEST_F(SpeedTest, RunProbesInParallelAndSorts) {
  MockServer m;
  serve(m, "/fast", {.headerDelayMs = 40, .bytes = 512 * 1024});
  serve(m, "/slow", {.headerDelayMs = 700, .bytes = 512 * 1024});
  serve(m, "/down", {.status = 503});
  m.start();
  std::vector<Target> ts = {target(m, "/slow", "bmclapi"), target(m, "/down", "mcmirror"), target(m, "/fast", "mojang"),
                            target(m, "/slow", "mcimirror", "mod"), target(m, "/down", "modrinth", "mod")};
  auto t0 = Steady::now();
  auto rs = detail::RunTargets(ts);
  // In parallel: about one slow probe, not two of them in a row.
  EXPECT_LT(Steady::now() - t0, std::chrono::milliseconds(1350));
  ASSERT_EQ(rs.size(), 5u);
  EXPECT_EQ(rs[0].Key, "mojang");
  EXPECT_FALSE(rs[3].OK);
  EXPECT_FALSE(rs[4].OK);
  EXPECT_EQ(rs[3].Key, "mcmirror");  // both failed with ms 0: table order
  EXPECT_EQ(rs[4].Key, "modrinth");
  EXPECT_EQ(detail::Pick(rs), "official");
}

// ---------------------------------------------------------------------------
// Cache, commit and the automatic pick through the real targets

class SpeedCacheTest : public SpeedTest {
 protected:
  void SetUp() override {
    SpeedTest::SetUp();
    for (const char* p : {"/bmcl/mc/game/version_manifest_v2.json", "/mcm/version_manifest_v2.json",
                          "/meta/mc/game/version_manifest_v2.json", "/mcim/modrinth/v2/search", "/modrinth/v2/search"})
      serve(m, p, {.headerDelayMs = 150, .bytes = 64 * 1024});
    m.start();
    eps = std::make_unique<mocktest::Endpoints>(mocktest::AllHostsTo(m.base()));
    detail::SetClock([this] { return now; });
  }
  void TearDown() override {
    SpeedTest::TearDown();
    eps.reset();
  }
  MockServer m;
  std::unique_ptr<mocktest::Endpoints> eps;
  Steady::time_point now = Steady::now();
};

TEST_F(SpeedCacheTest, SnapshotKeepsResultsForTenMinutes) {
  auto first = Snapshot();
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(m.total(), 5);
  for (const auto& r : first) EXPECT_TRUE(r.OK) << r.Key << " " << r.Err;

  now += std::chrono::minutes(9);
  auto cached = Snapshot();
  EXPECT_EQ(m.total(), 5);
  EXPECT_EQ(keys(cached), keys(first));

  now += std::chrono::minutes(2);
  (void)Snapshot();
  EXPECT_EQ(m.total(), 10);
}

TEST_F(SpeedCacheTest, CommitReplacesCacheAndPickEmptyChangesNothing) {
  Commit({ok("mojang", "game", 900, 5), ok("bmclapi", "game", 100, 5)});
  EXPECT_EQ(BestGameSource(), "official");
  EXPECT_EQ(Snapshot().size(), 2u);

  Commit({});
  EXPECT_EQ(BestGameSource(), "official");
  EXPECT_EQ(Snapshot().size(), 2u);
  EXPECT_EQ(m.total(), 0);
}

TEST_F(SpeedCacheTest, BestGameSourceNeverWaitsAndStartsOneProbe) {
  auto t0 = Steady::now();
  EXPECT_EQ(BestGameSource(), "bmclapi");
  EXPECT_LT(Steady::now() - t0, std::chrono::milliseconds(100));
  EXPECT_TRUE(detail::Probing());
  EXPECT_EQ(BestGameSource(), "bmclapi");  // while it runs: no second probe
  EXPECT_TRUE(Snapshot().empty());          // nor through the cache
  for (int i = 0; i < 300 && detail::Probing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(detail::Probing());
  EXPECT_EQ(m.total(), 5);
  // Fresh now: answered from the pick, no new probe.
  std::string pick = BestGameSource();
  EXPECT_TRUE(pick == "bmclapi" || pick == "mcmirror" || pick == "official") << pick;
  EXPECT_FALSE(detail::Probing());
  // Stale again after ten minutes: the old pick answers, a probe starts.
  now += std::chrono::minutes(11);
  EXPECT_EQ(BestGameSource(), pick);
  EXPECT_TRUE(detail::Probing());
}

TEST(SpeedJSON, KeysInOrderErrOnlyWhenSet) {
  nlohmann::ordered_json a = Result{"mojang", "Mojang 官方 · 游戏文件", "game", true, 12, 3456, ""};
  EXPECT_EQ(a.dump(), R"({"key":"mojang","name":"Mojang 官方 · 游戏文件","kind":"game","ok":true,"ms":12,"speed":3456})");
  nlohmann::ordered_json b = Result{"x", "x", "mod", false, 0, 0, "HTTP 404"};
  EXPECT_EQ(b["err"], "HTTP 404");
  auto ts = Targets();
  ASSERT_EQ(ts.size(), 5u);
  EXPECT_EQ(keys(std::vector<Result>{{ts[0].Key}, {ts[1].Key}, {ts[2].Key}, {ts[3].Key}, {ts[4].Key}}),
            (std::vector<std::string>{"bmclapi", "mcmirror", "mojang", "mcimirror", "modrinth"}));
}
