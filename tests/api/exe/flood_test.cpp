// Connections that trickle their request heads in cannot silence the
// interface: a head has a whole deadline, and connections still reading
// theirs hold none of the places that serve requests.
#include <sys/resource.h>

#include <thread>

#include "exe.h"
#include "util/proc.h"

namespace apiexe {
namespace {

using Clock = std::chrono::steady_clock;

TEST_F(ExeTest, ASlowHeadFloodNeitherSilencesTheInterfaceNorLasts) {
  util::RaiseOpenFileLimit();
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  constexpr int kFlood = 1030;
  if (lim.rlim_cur < kFlood + 200) GTEST_SKIP() << "the open-file limit (" << lim.rlim_cur << ") is too low";
  run();
  const std::string head = "GET /api/system HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < kFlood; i++) {
    slow.push_back(std::make_unique<Raw>(port));
    ASSERT_TRUE(slow.back()->ok()) << i;
    ASSERT_TRUE(slow.back()->send(head.substr(0, 1)));
  }
  auto flooded = Clock::now();
  // Asked meanwhile, the interface answers each time, and soon.
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(3, 0);
  c.set_read_timeout(3, 0);
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    auto asked = Clock::now();
    auto r = c.Get("/api/system");
    ASSERT_TRUE(r) << "no answer while the flood waits";
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
    // A fresh connection too, not only a kept-alive one.
    Raw fresh(port);
    ASSERT_TRUE(fresh.send("GET /api/running HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(StatusOf(fresh.readAll(3000)), 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  // The next byte comes ten seconds after the first: by then the head's
  // deadline (a few seconds, not a limit per gap) has closed them all.
  std::this_thread::sleep_until(flooded + std::chrono::seconds(10));
  int open = 0;
  for (auto& s : slow) {
    (void)s->send(head.substr(1, 1));
    if (!s->closedWithin(200)) ++open;
  }
  EXPECT_EQ(open, 0) << "connections still open ten seconds into their head";
  ASSERT_TRUE(alive());
}

// A head that comes whole but slowly within its deadline is served, and
// requests sent back to back on one connection are each answered.
TEST_F(ExeTest, SlowButTimelyHeadsAndPipelinedRequestsAreServed) {
  run();
  const std::string head = "GET /api/system HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  Raw slowOne(port);
  for (size_t i = 0; i < head.size(); i += 8) {
    ASSERT_TRUE(slowOne.send(head.substr(i, 8)));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  std::string reply = slowOne.readAll(1500);
  EXPECT_EQ(StatusOf(reply), 200) << reply.substr(0, 200);

  Raw piped(port);
  std::string closing = "GET /api/running HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE(piped.send(head + head + closing));
  std::string all = piped.readAll(5000);
  size_t replies = 0;
  for (size_t at = 0; (at = all.find("HTTP/1.1 200", at)) != std::string::npos; at++) replies++;
  EXPECT_EQ(replies, 3u) << all.substr(0, 400);
}

}  // namespace
}  // namespace apiexe
