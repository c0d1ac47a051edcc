// The widget against a stand-in for the main process's API on 127.0.0.1:
// polling and the face, the menu's requests, the parent watch, and the
// ways RunWidget ends at once.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "floatwin/floatwin.h"
#include "floatwin/widget.h"
#include "support/mockhttp.h"

namespace {

using namespace floatwin;
using namespace std::chrono_literals;
using testsupport::MockHTTP;

// The last colon is the one before the port; the scheme has a colon of its own.
int portOf(const MockHTTP& m) {
  auto b = m.base();
  return std::stoi(b.substr(b.rfind(':') + 1));
}

// A 64x64 skin whose face (8..15) is one colour.
std::string skinPNG(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  skin::Image img;
  img.width = img.height = 64;
  // Everything outside the face stays transparent, so a face cut from the wrong place would not
  // have the given colour.
  img.px.assign(64 * 64 * 4, 0);
  for (int y = 8; y < 16; ++y)
    for (int x = 8; x < 16; ++x) {
      auto* p = img.at(x, y);
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  auto png = skin::encode(img);
  // A helper that returns a value cannot use ASSERT, so a failed encode throws and gtest reports
  // the test as failed.
  if (!png) throw std::runtime_error(png.error().text());
  return *png;
}

// extra goes in just before the closing brace, so it must begin with a comma. It may repeat a key
// already written, such as "running"; the tests then count on the later value replacing the
// earlier one.
std::string reply(const std::string& accountJSON, const std::string& extra = "") {
  return R"({"ok":true,"account":)" + accountJSON + R"(,"running":[],"downloads":[],"speed":0,"count":0,)" +
         R"("pinnedID":"","pinnedName":"")" + extra + "}";
}

std::string accountWithSkin(const std::string& skinURL) {
  // The address is pasted in without JSON escaping, so it must hold no quotes or backslashes.
  return R"({"name":"Alex","kind":"offline","skinURL":")" + skinURL + R"("})";
}

// The tests call the widget's steps directly on their own thread, without its clock or a window,
// so each count is settled when the call returns. api is declared before w because members are
// built in that order and w needs the port of a running server.
class WidgetTest : public ::testing::Test {
 protected:
  WidgetTest() : w(portOf(api), true, true) {
    w.refresh = [this] { ++refreshes; };
    // The default skin has a colour of its own, 0xFF010203, so a test can tell it from a skin
    // fetched through /api/skin/remote.
    api.on("/assets/skins/official/steve-classic.png", MockHTTP::Reply{200, skinPNG(1, 2, 3), "image/png"});
  }
  std::uint32_t faceColour() const {
    auto v = w.view();
    // The face's first pixel comes from skin pixel (8, 8). 0 can stand for no face because an
    // opaque pixel is at least 0xFF000000.
    return v.avatar ? v.avatar->px[0] : 0;
  }

  MockHTTP api;
  gdiWidget w;
  std::atomic<int> refreshes{0};
};

TEST_F(WidgetTest, EachAnswerReplacesTheDataWhole) {
  api.on("/api/float", MockHTTP::Reply{200, reply(R"({"name":"Alex","kind":"microsoft","skinURL":""})",
                                                  R"(,"running":["A","B"],"pinnedID":"p","pinnedName":"P")")});
  EXPECT_TRUE(w.pollOnce());
  auto v = w.view();
  ASSERT_TRUE(v.data.account.has_value());
  EXPECT_EQ(v.data.account->name, "Alex");
  EXPECT_EQ(v.data.running.size(), 2u);
  EXPECT_EQ(v.data.pinnedID, "p");
  EXPECT_EQ(refreshes, 1);

  // an error status with a JSON body still counts as an answer
  api.on("/api/float", MockHTTP::Reply{500, R"({"running":["C"]})"});
  EXPECT_TRUE(w.pollOnce());
  v = w.view();
  EXPECT_FALSE(v.data.account.has_value());
  EXPECT_EQ(v.data.running, (std::vector<std::string>{"C"}));
  EXPECT_EQ(v.data.pinnedID, "");
  EXPECT_EQ(refreshes, 2);

  auto seen = api.seen("/api/float");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headers["Host"], "127.0.0.1:" + std::to_string(portOf(api)));
}

TEST_F(WidgetTest, AnswersThatAreNoDataKeepTheLastData) {
  api.on("/api/float", MockHTTP::Reply{200, reply("null", R"(,"running":["Kept"])")});
  ASSERT_TRUE(w.pollOnce());
  // The bodies are what gets these answers refused, not the status: the 500 in the test above was
  // accepted because its JSON could be read.
  for (const char* body : {"<html>bad gateway</html>", "", R"({"running":"oops"})"}) {
    api.on("/api/float", MockHTTP::Reply{502, body, "text/html"});
    EXPECT_FALSE(w.pollOnce()) << body;
  }
  EXPECT_EQ(w.view().data.running, (std::vector<std::string>{"Kept"}));
  EXPECT_EQ(refreshes, 1);  // no repaint for an answer that is no data
}

TEST_F(WidgetTest, AnUnreachableMainProcessKeepsTheLastData) {
  api.on("/api/float", MockHTTP::Reply{200, reply("null", R"(,"running":["Kept"])")});
  ASSERT_TRUE(w.pollOnce());
  // The server lives just long enough to hand out a port and is gone before the poll, so nothing
  // listens there. The new widget has no earlier data, and a failed poll must leave it empty.
  std::unique_ptr<MockHTTP> gone = std::make_unique<MockHTTP>();
  gdiWidget other(portOf(*gone), true, true);
  gone.reset();
  EXPECT_FALSE(other.pollOnce());
  EXPECT_TRUE(other.view().data.running.empty());
}

TEST_F(WidgetTest, GoesStraightToTheLoopbackAddressWhateverTheProxyVariables) {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::setenv(v, "http://127.0.0.1:9", 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  api.on("/api/float", MockHTTP::Reply{200, reply("null")});
  EXPECT_TRUE(w.pollOnce());
  EXPECT_EQ(api.count("/api/float"), 1u);
}

TEST_F(WidgetTest, TheSameSkinAddressIsFetchedOnce) {
  // The space, the slashes, "?" and "&" must all survive as part of one query value. Left bare,
  // the "&" would cut the address off after x=1.
  const std::string skinURL = "https://skins.example/a b.png?x=1&y=2";
  api.on("/api/skin/remote", MockHTTP::Reply{200, skinPNG(10, 20, 30), "image/png"});
  api.on("/api/float", MockHTTP::Reply{200, reply(accountWithSkin(skinURL))});
  ASSERT_TRUE(w.pollOnce());
  EXPECT_EQ(faceColour(), 0xFF0A141Eu);
  // the image behind the address changes, the address does not
  api.on("/api/skin/remote", MockHTTP::Reply{200, skinPNG(99, 99, 99), "image/png"});
  ASSERT_TRUE(w.pollOnce());
  ASSERT_TRUE(w.pollOnce());
  EXPECT_EQ(faceColour(), 0xFF0A141Eu);

  auto seen = api.seen("/api/skin/remote");
  // Three polls, one fetch: the widget remembers the address it last loaded and asks again only
  // when that differs.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].param("u"), skinURL);
  EXPECT_EQ(seen[0].target, "/api/skin/remote?u=https%3A%2F%2Fskins.example%2Fa+b.png%3Fx%3D1%26y%3D2");
  EXPECT_EQ(api.count("/assets/skins/official/steve-classic.png"), 0u);
}

// The remembered address starts out empty, so an account without a skin is no change and fetches
// nothing, not even the default face.
TEST_F(WidgetTest, NoSkinAtStartShowsNoFaceUntilTheAddressChanges) {
  api.on("/api/float", MockHTTP::Reply{200, reply("null")});
  ASSERT_TRUE(w.pollOnce());
  api.on("/api/float", MockHTTP::Reply{200, reply(accountWithSkin(""))});
  ASSERT_TRUE(w.pollOnce());
  EXPECT_EQ(api.count("/assets/skins/official/steve-classic.png"), 0u);
  EXPECT_EQ(api.count("/api/skin/remote"), 0u);
  EXPECT_FALSE(w.view().avatar);
}

TEST_F(WidgetTest, AnEmptySkinAddressAfterASkinLoadsTheDefaultFace) {
  api.on("/api/skin/remote", MockHTTP::Reply{200, skinPNG(10, 20, 30), "image/png"});
  api.on("/api/float", MockHTTP::Reply{200, reply(accountWithSkin("https://skins.example/a.png"))});
  ASSERT_TRUE(w.pollOnce());
  api.on("/api/float", MockHTTP::Reply{200, reply("null")});
  // Here the address goes from a.png to empty. That is a change, so the default face is loaded;
  // the next poll finds it empty again and fetches nothing more.
  ASSERT_TRUE(w.pollOnce());
  ASSERT_TRUE(w.pollOnce());
  EXPECT_EQ(api.count("/assets/skins/official/steve-classic.png"), 1u);
  EXPECT_EQ(faceColour(), 0xFF010203u);  // and it stays while no account is stored
}

TEST_F(WidgetTest, AFailedSkinKeepsThePreviousFace) {
  api.on("/api/skin/remote", MockHTTP::Reply{404, skinPNG(10, 20, 30), "image/png"});  // status not looked at
  api.on("/api/float", MockHTTP::Reply{200, reply(accountWithSkin("https://skins.example/a.png"))});
  ASSERT_TRUE(w.pollOnce());
  EXPECT_EQ(faceColour(), 0xFF0A141Eu);

  api.on("/api/skin/remote", MockHTTP::Reply{200, "not a png", "image/png"});
  api.on("/api/float", MockHTTP::Reply{200, reply(accountWithSkin("https://skins.example/b.png"))});
  // The poll still succeeds, because the reply itself was good; a skin that cannot be decoded only
  // leaves the face as it was. The count of 2 below shows that the new address was really tried.
  ASSERT_TRUE(w.pollOnce());
  EXPECT_EQ(faceColour(), 0xFF0A141Eu);
  EXPECT_EQ(api.count("/api/skin/remote"), 2u);
}

TEST_F(WidgetTest, PagesAndPhaseWrap) {
  // Three pages: four turns go 1, 2, 0, 1.
  for (int i = 0; i < 4; ++i) w.turnPage();
  EXPECT_EQ(w.view().page, 1);
  for (int i = 0; i < 63; ++i) w.tick();
  EXPECT_EQ(w.view().phase, 63);
  w.tick();
  EXPECT_EQ(w.view().phase, 0);
  // Each turn and each tick asks for exactly one repaint: 4 + 63 + 1 = 68.
  EXPECT_EQ(refreshes, 68);
}

// Waits for close to be called (from any thread).
struct Closer {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  std::function<void()> fn() {
    // The function holds a pointer to this Closer, which therefore has to outlive every thread
    // that may still call it.
    return [this] {
      std::lock_guard lk(mu);
      ++calls;
      cv.notify_all();
    };
  }
  bool wait(std::chrono::milliseconds limit) {
    // The condition is checked before sleeping, so a close that came earlier is not missed. The
    // result is false when the limit runs out first.
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [this] { return calls > 0; });
  }
};

TEST_F(WidgetTest, MenuChoices) {
  api.on("/api/settings", MockHTTP::Reply{200, R"({"ok":true})"});
  // The path is registered in decoded form; the target checked further down is the raw one, as it
  // was sent.
  api.on("/api/instances/my pack/v2/launch", MockHTTP::Reply{200, R"({"ok":true,"taskId":"t"})"});

  {  // close for this run: no request
    Closer c;
    w.choose(kMenuClose, "my pack/v2", c.fn());
    // Read without waiting: this choice calls close before choose returns.
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(api.total(), 0u);
  }
  for (int id : {kMenuCancel, 0}) {  // cancel, or dismissed
    Closer c;
    w.choose(id, "my pack/v2", c.fn());
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(api.total(), 0u);
  }
  {  // quick launch of the pinned instance, its id one path segment
    Closer c;
    w.choose(kMenuQuickLaunch, "my pack/v2", c.fn());
    EXPECT_EQ(c.calls, 0);
    auto all = api.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].method, "POST");
    // In a path segment the space becomes %20 and the slash %2F; a bare slash would split the id
    // in two and miss the route. The query encoding used for skin addresses writes a space as "+"
    // instead.
    EXPECT_EQ(all[0].target, "/api/instances/my%20pack%2Fv2/launch");
    EXPECT_EQ(all[0].body, "{}");
    EXPECT_EQ(all[0].headers["Content-Type"], "application/json");
    // Clearing the recorded requests makes the next total count only the choice with an empty id.
    api.clear();
    w.choose(kMenuQuickLaunch, "", c.fn());  // no pinned instance: nothing
    EXPECT_EQ(api.total(), 0u);
  }
  {  // switched off for good: the setting first, then the close
    Closer c;
    w.choose(kMenuPermanent, "", c.fn());
    // The close may come from another thread once the request is over, so the test waits for it.
    // By then the request must already have been recorded.
    ASSERT_TRUE(c.wait(5s));
    auto all = api.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].method, "POST");
    EXPECT_EQ(all[0].path, "/api/settings");
    EXPECT_EQ(all[0].body, R"({"floatWindow":false})");
    EXPECT_EQ(all[0].headers["Content-Type"], "application/json");
  }
}

TEST(WidgetMenu, PermanentOffClosesAfterItsTimeLimitWhenTheMainProcessHangs) {
  // A listener that never accepts: connections complete, answers never come.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The port is left at 0, so the system picks a free one, and getsockname reads it back after the
  // bind.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections from the backlog without an accept, so the widget connects
  // normally and then waits for an answer. Only a limit on the whole request ends that wait.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  gdiWidget w(ntohs(addr.sin_port), true, true);
  Closer c;
  auto start = std::chrono::steady_clock::now();
  w.choose(kMenuPermanent, "", c.fn());
  ASSERT_TRUE(c.wait(9s));
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound rules out giving up at once, the upper one waiting without end. The 9 s above
  // exceed both, so a late close is still measured.
  EXPECT_GE(took, 4500ms);
  EXPECT_LE(took, 7s);
  ::close(fd);
}

TEST(Alive, Processes) {
  EXPECT_TRUE(Alive(static_cast<int>(::getpid())));
  // To kill(), 0 means the caller's process group and -1 every process it may signal, so a probe
  // by signal could succeed for both. Neither is a process id.
  EXPECT_FALSE(Alive(0));
  EXPECT_FALSE(Alive(-1));

  pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  // _exit leaves the child without running exit handlers or flushing output buffers copied from
  // the test process.
  if (zombie == 0) ::_exit(0);
  // ended, not yet reaped
  for (int i = 0; i < 200 && Alive(zombie); ++i) std::this_thread::sleep_for(10ms);
  // A zombie keeps its process id until it is reaped, so the id's existence alone does not prove
  // that the parent still runs.
  EXPECT_FALSE(Alive(zombie));
  ::waitpid(zombie, nullptr, 0);
  EXPECT_FALSE(Alive(zombie));  // reaped
}

TEST(Clock, EndsSoonAfterTheParentIsGone) {
  // A child that has ended and been reaped supplies an id that no longer belongs to a running
  // process.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);

  gdiWidget w(1, true, true);
  // Atomic because refresh runs on the clock's thread while the counter belongs to the test.
  std::atomic<int> refreshes{0};
  w.refresh = [&] { ++refreshes; };
  Closer c;
  auto start = std::chrono::steady_clock::now();
  std::thread t([&] { w.clock(child, c.fn()); });
  ASSERT_TRUE(c.wait(4s));
  // Joining also checks that clock returns after it has called close; a loop that went on would
  // hang here.
  t.join();
  auto took = std::chrono::steady_clock::now() - start;
  // The parent is looked at only after about 2 s, not at the start, so even one that is already
  // gone leaves the widget up for that long.
  EXPECT_GE(took, 1900ms);
  EXPECT_LE(took, 3s);
  // about nine 220 ms ticks in those 2 s
  EXPECT_GE(w.view().phase, 7);
  EXPECT_LE(w.view().phase, 10);
  // One repaint for each tick and none for anything else, so no page was turned in this time. The
  // phase can stand for the number of ticks because it is far below the wrap at 64.
  EXPECT_EQ(refreshes, w.view().phase);
}

TEST(Clock, ALivingParentKeepsTheWidget) {
  // The loop does not end here: the widget and the closer stay for the rest
  // of the test process, which the thread outlives.
  auto* w = new gdiWidget(1, true, true);
  auto* c = new Closer;
  std::thread([w, fn = c->fn()] { w->clock(static_cast<int>(::getpid()), fn); }).detach();
  // 2.5 s reach past the first look at the parent, so the widget has found it alive at least once.
  EXPECT_FALSE(c->wait(2500ms));
  EXPECT_GT(w->view().phase, 0);
}

TEST(Run, EndsAtOnceWithoutAPortOrADisplay) {
  MockHTTP api;
  api.on("/api/float", MockHTTP::Reply{200, "{}"});
  // A port of 0 or below ends the run whatever the display; a valid port still needs a display
  // that is set and can be opened.
  struct Case {
    int port;
    const char* display;
  } cases[] = {{0, ":0"}, {-5, ""}, {portOf(api), ""}, {portOf(api), ":987654"}};
  for (const auto& c : cases) {
    ::setenv("DISPLAY", c.display, 1);
    ::unsetenv("WAYLAND_DISPLAY");
    auto start = std::chrono::steady_clock::now();
    RunWidget(c.port, true, true, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.port;
  }
  // A polling thread started by mistake would need a moment to connect; without this pause the
  // total could be read too early.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(api.total(), 0u);  // no polling thread was started
}

}  // namespace
