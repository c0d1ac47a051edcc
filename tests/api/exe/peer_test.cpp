// Only the player's own programs are served: a program of another user of
// the machine gets the refusal on every route, and nothing it asks for
// happens.
#include <grp.h>
#include <sys/wait.h>

#include "exe.h"

namespace apiexe {
namespace {

struct Ask {
  std::string name;
  std::string request;  // without Host, which the test adds
  bool v6 = false;
};

// The replies to asks, each over a connection of its own, from a process
// running as uid (the test's own when uid is negative).
std::vector<std::string> askAs(int uid, int port, const std::vector<Ask>& asks) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (uid >= 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0)
        ::_exit(3);
    }
    for (const auto& a : asks) {
      Raw c(port, a.v6);
      std::string req = a.request;
      req.insert(req.find("\r\n") + 2, "Host: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n");
      std::string reply = c.ok() && c.send(req) ? c.readAll(10000) : std::string();
      // Each reply as its length and bytes.
      std::string frame = std::to_string(reply.size()) + "\n" + reply;
      if (::write(fds[1], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string all;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the asking process failed: " << st;
  std::vector<std::string> out;
  for (size_t at = 0; at < all.size();) {
    size_t nl = all.find('\n', at);
    size_t len = std::stoul(all.substr(at, nl - at));
    out.push_back(all.substr(nl + 1, len));
    at = nl + 1 + len;
  }
  return out;
}

TEST_F(ExeTest, AnotherUsersProgramsAreRefusedOnEveryRoute) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
  run();
  // An instance the other user would delete, and settings it would change.
  ASSERT_EQ(client->Post("/api/settings", R"({"language":"en-US"})", "application/json")->status, 200);
  auto post = [](const char* path, const std::string& body) {
    return std::string("POST ") + path + " HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  std::vector<Ask> asks = {
      {"accounts", "GET /api/accounts HTTP/1.1\r\n\r\n"},
      {"bootstrap", "GET /api/bootstrap HTTP/1.1\r\n\r\n"},
      {"settings change", post("/api/settings", R"({"language":"ja-JP","java":{"defaultPath":"/tmp/x"}})")},
      {"offline account", post("/api/accounts/offline", R"({"name":"Intruder"})")},
      {"log", "GET /api/log HTTP/1.1\r\n\r\n"},
      {"interface page", "GET / HTTP/1.1\r\n\r\n"},
      {"options", "OPTIONS /api/settings HTTP/1.1\r\n\r\n"},
      {"over an IPv6 socket", "GET /api/accounts HTTP/1.1\r\n\r\n", true},
  };
  auto theirs = askAs(65534, port, asks);
  ASSERT_EQ(theirs.size(), asks.size());
  for (size_t i = 0; i < asks.size(); ++i) {
    SCOPED_TRACE(asks[i].name);
    EXPECT_EQ(StatusOf(theirs[i]), 403) << theirs[i].substr(0, 300);
    auto j = json::parse(BodyOf(theirs[i]), nullptr, false);
    EXPECT_EQ(j["error"], "拒绝访问：只接受当前用户自己的程序的请求");
    EXPECT_EQ(j["ok"], false);
  }
  // Nothing they asked for happened.
  auto settings = body(client->Get("/api/settings"));
  EXPECT_EQ(settings["language"], "en-US");
  EXPECT_EQ(settings["java"]["defaultPath"], "");
  EXPECT_EQ(body(client->Get("/api/accounts"))["accounts"].size(), 0u);

  // The same asks from the player's own process (another process, like a
  // browser or the widget) are served.
  auto mine = askAs(-1, port, {asks[0], asks[1], asks[4], asks[5], asks[7]});
  ASSERT_EQ(mine.size(), 5u);
  for (const auto& reply : mine) EXPECT_EQ(StatusOf(reply), 200) << reply.substr(0, 300);
}

}  // namespace
}  // namespace apiexe
