// The server as a whole: the gate, the JSON convention, the interface files,
// listening, and requests that run at the same time.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <condition_variable>
#include <future>

#include "api/http.h"
#include "fixture.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/sys.h"

namespace apitest {
namespace {

struct GateCase {
  const char* name;
  // Headers of the request; "{port}" stands for the server's port.
  std::vector<std::pair<std::string, std::string>> headers;
  int wantStatus;
  // GET requests to these paths (an instance "X" exists and must survive).
  std::vector<std::string> paths = {"/api/system", "/", "/app.js"};
};

class GateTest : public ServerTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, AnswersOnlyTheLaunchersOwnPageAndLocalPrograms) {
  start();
  inst::Meta x;
  x.id = x.name = "X";
  x.gameVersion = "1.20.1";
  ASSERT_TRUE(inst::Save(x).ok());
  const auto& c = GetParam();
  httplib::Headers h;
  for (auto [k, v] : c.headers) {
    auto at = v.find("{port}");
    if (at != std::string::npos) v.replace(at, 6, std::to_string(port));
    h.emplace(k, v);
  }
  for (const auto& path : c.paths) {
    auto r = client->Get(path, h);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.wantStatus) << c.name << " " << path;
    if (c.wantStatus >= 400) {
      auto j = json::parse(r->body);
      EXPECT_EQ(j["ok"], false);
      EXPECT_EQ(j["error"], c.wantStatus == 400 ? "不支持的方法" : "拒绝访问：只接受启动器自身页面与本机程序的请求");
      EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    }
  }
  EXPECT_TRUE(inst::Exists("X")) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GateTest,
    ::testing::Values(
        GateCase{"plain local tool", {}, 200},
        GateCase{"localhost host", {{"Host", "localhost:{port}"}}, 200},
        GateCase{"own origin", {{"Origin", "http://127.0.0.1:{port}"}, {"Sec-Fetch-Site", "same-origin"}}, 200},
        GateCase{"foreign host (DNS rebinding)", {{"Host", "evil.example:{port}"}}, 403},
        GateCase{"right name, wrong port", {{"Host", "127.0.0.1:1"}}, 403},
        GateCase{"host without port", {{"Host", "127.0.0.1"}}, 403},
        GateCase{"foreign origin", {{"Origin", "https://evil.example"}}, 403},
        GateCase{"origin of another local port", {{"Origin", "http://127.0.0.1:1"}}, 403},
        GateCase{"null origin", {{"Origin", "null"}}, 403},
        GateCase{"cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        GateCase{"the user's own navigation", {{"Sec-Fetch-Site", "none"}}, 200},
        GateCase{"page on another local port", {{"Sec-Fetch-Site", "same-site"}}, 403},
        GateCase{"unknown fetch site", {{"Sec-Fetch-Site", "maybe"}}, 403},
        GateCase{"image of another local port on a deleting route",
                 {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Dest", "image"}, {"Sec-Fetch-Mode", "no-cors"}},
                 403,
                 {"/api/instances/X/delete", "/api/servers/delete?id=s", "/api/accounts/delete"}},
        GateCase{"GET on an action from a browser without fetch metadata",
                 {},
                 400,
                 {"/api/instances/X/delete", "/api/instances/X/launch", "/api/instances/X/resources/delete",
                  "/api/servers/delete?id=s", "/api/servers/start?id=s", "/api/accounts/delete",
                  "/api/terracotta/stop", "/api/cleanup"}}),
    [](const auto& p) {
      std::string n = p.param.name;
      for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(ServerTest, GateRefusesBeforeAnyHandlerRuns) {
  bool ran = false;
  start(cfg::Default(), [&](api::Server& s) {
    s.FolderDialog = [&](const std::string&) -> std::optional<std::string> {
      ran = true;
      return std::string("/tmp");
    };
  });
  auto r = client->Post("/api/pickdir", {{"Origin", "https://evil.example"}}, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_FALSE(ran);
}

TEST_F(ServerTest, OptionsIsAnsweredWithoutRunningTheHandler) {
  start();
  testsupport::WriteAll(fs::path(mc) / "assets" / "a.bin", "12345");
  for (const char* path : {"/api/cleanup", "/api/settings", "/api/tasks/t1"}) {
    auto r = client->Options(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(json::parse(r->body), json({{"ok", true}})) << path;
  }
  EXPECT_TRUE(fs::exists(fs::path(mc) / "assets" / "a.bin"));
}

TEST_F(ServerTest, PostOnlyRouteRefusesOtherMethods) {
  start();
  auto r = client->Get("/api/cleanup");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->body, "{\"error\":\"不支持的方法\",\"ok\":false}\n");
}

// A page can make a browser send GET or HEAD to any address (an image, a
// link, a prefetch); nothing that changes anything may run on them.
TEST_F(ServerTest, ActionsRefuseGetAndHeadAndRunOnPost) {
  start();
  inst::Meta x;
  x.id = x.name = "X";
  x.gameVersion = "1.20.1";
  ASSERT_TRUE(inst::Save(x).ok());
  const char* actions[] = {
      "/api/openurl?url=https%3A%2F%2Fexample.com", "/api/cleanup", "/api/downloads/clear",
      "/api/downloads/pause", "/api/downloads/cancel", "/api/downloads/pending/clear", "/api/sources/test",
      "/api/java/scan", "/api/java/download", "/api/accounts/offline", "/api/accounts/switch",
      "/api/accounts/delete", "/api/accounts/ms/start", "/api/accounts/thirdparty", "/api/skin/lookup?username=x",
      "/api/skin/upload", "/api/skin/apply", "/api/skin/mine", "/api/terracotta/start", "/api/terracotta/host",
      "/api/terracotta/join", "/api/terracotta/reset", "/api/terracotta/stop", "/api/float/session-close",
      "/api/saves/open", "/api/background/clear?what=api", "/api/background/upload", "/api/background/open",
      "/api/background/rescan", "/api/update/download", "/api/update/install", "/api/resources/install",
      "/api/resources/install-modpack", "/api/instances/X/delete", "/api/instances/X/stop",
      "/api/instances/X/launch", "/api/instances/X/update", "/api/instances/X/verify", "/api/instances/X/opendir",
      "/api/instances/X/switch-loader", "/api/instances/X/resources/toggle", "/api/instances/X/resources/replace",
      "/api/servers/cmd", "/api/servers/open", "/api/servers/stop?id=s", "/api/servers/start?id=s",
      "/api/servers/delete?id=s", "/api/servers/stopall"};
  for (const char* path : actions) {
    auto g = client->Get(path);
    ASSERT_TRUE(g) << path;
    EXPECT_EQ(g->status, 400) << path;
    EXPECT_EQ(body(g), json({{"ok", false}, {"error", "不支持的方法"}})) << path;
    auto h = client->Head(path);
    ASSERT_TRUE(h) << path;
    EXPECT_EQ(h->status, 400) << "HEAD " << path;
  }
  EXPECT_TRUE(inst::Exists("X"));
  // Reads stay reads, and the action itself still runs on POST.
  EXPECT_EQ(body(client->Get("/api/instances/X"))["instance"]["id"], "X");
  EXPECT_EQ(body(client->Get("/api/instances/X/resources"))["ok"], true);
  EXPECT_EQ(body(client->Post("/api/instances/X/delete"))["ok"], true);
  EXPECT_FALSE(inst::Exists("X"));
}

TEST_F(ServerTest, RedirectsToTheSubtreeAndToCleanPaths) {
  start();
  auto r = client->Get("/api/tasks");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/api/tasks/");
  r = client->Get("/api//system?x=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/api/system?x=1");
}

TEST_F(ServerTest, HandlerErrorsAndExceptionsBecomeTheJSONErrorReply) {
  start();
  struct Case {
    api::Handler h;
    std::string want;
  };
  std::vector<Case> cases = {
      {[](const httplib::Request&, httplib::Response&) -> util::Status { return util::Error("坏了"); }, "坏了"},
      {[](const httplib::Request&, httplib::Response& res) -> util::Status {
         res.set_header("Cache-Control", "no-store");
         res.set_content("partial", "text/plain");
         throw std::runtime_error("炸了");
       },
       "炸了"},
      {[](const httplib::Request&, httplib::Response&) -> util::Status { throw 42; }, "内部错误"},
  };
  for (auto& c : cases) {
    httplib::Request req;
    req.method = "GET";
    httplib::Response res;
    auto st = server->wrap(c.h)(req, res);
    EXPECT_TRUE(st.ok());
    EXPECT_EQ(res.status, 400);
    EXPECT_FALSE(res.has_header("Cache-Control"));
    EXPECT_EQ(json::parse(res.body), json({{"ok", false}, {"error", c.want}}));
  }
}

TEST_F(ServerTest, SecretsAreMaskedInErrorReplies) {
  start();
  util::RegisterSecret("tok-0123456789-secret");
  httplib::Request req;
  req.method = "POST";
  httplib::Response res;
  (void)server->wrap([](const httplib::Request&, httplib::Response&) -> util::Status {
    return util::Error("登录失败: token tok-0123456789-secret 无效");
  })(req, res);
  EXPECT_EQ(res.body.find("tok-0123456789-secret"), std::string::npos) << res.body;
  util::ForgetSecret("tok-0123456789-secret");
}

struct StaticCase {
  const char* path;
  const char* wantBody;
  const char* wantCache;  // "" for no Cache-Control header
  const char* wantType;
};

class StaticTest : public ServerTest, public ::testing::WithParamInterface<StaticCase> {};

TEST_P(StaticTest, ServesTheInterfaceFiles) {
  start();
  const auto& c = GetParam();
  auto r = client->Get(c.path);
  ASSERT_TRUE(r) << c.path;
  EXPECT_EQ(r->status, 200) << c.path;
  EXPECT_EQ(r->body, c.wantBody) << c.path;
  EXPECT_EQ(r->get_header_value("Cache-Control"), c.wantCache) << c.path;
  EXPECT_EQ(r->get_header_value("Content-Type"), c.wantType) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StaticTest,
    ::testing::Values(
        StaticCase{"/", "<html>main</html>", "", "text/html; charset=utf-8"},
        StaticCase{"/index.html", "<html>main</html>", "", "text/html; charset=utf-8"},
        StaticCase{"/settings", "<html>main</html>", "", "text/html; charset=utf-8"},
        StaticCase{"/assets/icons/", "<html>main</html>", "", "text/html; charset=utf-8"},
        StaticCase{"/api/nothing", "<html>main</html>", "", "text/html; charset=utf-8"},
        StaticCase{"/float", "<html>widget</html>", "no-store", "text/html; charset=utf-8"},
        StaticCase{"/app.js?v=201", "console.log(1);", "", "text/javascript; charset=utf-8"},
        StaticCase{"/assets/skins/steve.png", "\x89PNG\r\n\x1a\nsteve", "public, max-age=86400", "image/png"},
        StaticCase{"/assets/img/logo.png", "\x89PNG\r\n\x1a\nlogo", "public, max-age=86400", "image/png"}));

TEST_F(ServerTest, StaticFilesAnswerRangesAndHead) {
  start();
  auto r = client->Get("/app.js", {{"Range", "bytes=0-6"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, "console");
  auto h = client->Head("/app.js");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->body, "");
  EXPECT_EQ(h->get_header_value("Content-Length"), "15");
}

// Compressing on the fly costs seconds per large script and saves nothing on
// 127.0.0.1, so answers go out as they are whatever the client accepts.
TEST_F(ServerTest, AnswersAreNotCompressedForClientsThatAcceptIt) {
  testsupport::WriteAll(web / "big.js", std::string(200000, 'x'));
  start();
  struct Case {
    std::string path, host;
    int status;
  };
  const Case cases[] = {
      {"/big.js", "127.0.0.1:" + std::to_string(port), 200},
      {"/api/system", "127.0.0.1:" + std::to_string(port), 200},
      {"/api/system", "evil.example:" + std::to_string(port), 403},  // the gate's refusal
  };
  for (const auto& c : cases) {
    auto r = client->Get(c.path, {{"Accept-Encoding", "gzip, deflate, br"}, {"Host", c.host}});
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->get_header_value("Content-Encoding"), "") << c.path << " " << c.host;
    EXPECT_EQ(r->get_header_value_count("Content-Type"), 1u) << c.path;
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size())) << c.path;
  }
  auto big = client->Get("/big.js", {{"Accept-Encoding", "br"}});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body, std::string(200000, 'x'));
}

TEST_F(ServerTest, MissingMainPageIsAnHonest404) {
  fs::remove(web / "index.html");
  start();
  auto r = client->Get("/settings");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  // Files that exist are still served.
  r = client->Get("/app.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(ServerTest, StartReturnsTheChosenPort) {
  start();
  ASSERT_GT(port, 0);
  EXPECT_EQ(baseURL, "http://127.0.0.1:" + std::to_string(port));
  auto r = client->Get("/api/system");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(ServerTest, StartFailsOnATakenPort) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  int taken = ntohs(sa.sin_port);

  auto srv = api::New(cfg::Default(), api::DirWeb(web.string()));
  auto r = srv->Start("127.0.0.1:" + std::to_string(taken));
  ::close(s);
  ASSERT_FALSE(r.ok());
  // The player reads the cause in Chinese, with the port to change.
  EXPECT_EQ(r.error().text(), "端口 " + std::to_string(taken) + " 已被其他程序占用（可能已有一个启动器在运行；也可以用 -port 换一个端口）");

  auto bad = api::New(cfg::Default(), api::DirWeb(web.string()));
  EXPECT_FALSE(bad->Start("127.0.0.1:99999").ok());
  EXPECT_FALSE(bad->Start("127.0.0.1:http").ok());
}

TEST_F(ServerTest, RequestsRunConcurrently) {
  // Each request's handler waits until all have arrived; if requests were
  // served one after another, or only as many at once as there are
  // processors, the first would give up.
  const int n = util::sys::UsableCores() + 2;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::vector<bool> sawAll(static_cast<size_t>(n), false);
  start(cfg::Default(), [&](api::Server& s) {
    s.FolderDialog = [&](const std::string& start) -> std::optional<std::string> {
      std::unique_lock<std::mutex> l(mu);
      int me = arrived++;
      cv.notify_all();
      sawAll[static_cast<size_t>(me)] = cv.wait_for(l, std::chrono::seconds(10), [&] { return arrived == n; });
      return start;
    };
  });
  auto ask = [&](const std::string& start) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    auto r = c.Get(("/api/pickdir?start=" + start).c_str());
    return r ? json::parse(r->body)["path"].get<std::string>() : std::string("no answer");
  };
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < n; ++i) answers.push_back(std::async(std::launch::async, ask, "/" + std::to_string(i)));
  for (int i = 0; i < n; ++i) EXPECT_EQ(answers[static_cast<size_t>(i)].get(), "/" + std::to_string(i));
  for (int i = 0; i < n; ++i) EXPECT_TRUE(sawAll[static_cast<size_t>(i)]) << i;
}

}  // namespace
}  // namespace apitest

namespace apitest {
namespace {

TEST(Hook, InstallsCallsAndCopiesWhileOthersCall) {
  api::Hook<int(int)> h;
  EXPECT_FALSE(h);
  EXPECT_THROW(h(1), std::bad_function_call);
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::thread caller([&] {
    while (!stop) {
      if (auto f = h.get()) calls += f(1) > 0;
    }
  });
  for (int i = 1; i <= 2000; ++i) h = [i](int x) { return x + i; };
  stop = true;
  caller.join();
  EXPECT_EQ(h(1), 2001);
  auto copy = h;  // a copy keeps the function installed at the time
  h = [](int) { return -1; };
  EXPECT_EQ(copy(1), 2001);
  std::function<int(int)> plain = h;
  EXPECT_EQ(plain(5), -1);
}

}  // namespace
}  // namespace apitest

namespace apitest {
namespace {

// Programs started while a request runs must not inherit its connection.
TEST_F(ServerTest, ConnectionsAreCloseOnExec) {
  std::vector<int> leaking;
  start(cfg::Default(), [&](api::Server& s) {
    s.FolderDialog = [&](const std::string&) -> std::optional<std::string> {
      for (auto& e : fs::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(e.path().filename().string());
        struct stat st{};
        if (fd < 3 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        if (!(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) leaking.push_back(fd);
      }
      return std::string("/x");
    };
  });
  auto r = client->Get("/api/pickdir");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["path"], "/x");
  EXPECT_TRUE(leaking.empty()) << "sockets without close-on-exec: " << leaking.size();
}


// Replies leave in two writes; without TCP_NODELAY the second waits for the
// client's delayed acknowledgement on every kept-alive request.
TEST_F(ServerTest, AcceptedConnectionsSendWithoutDelay) {
  int served = 0, delayed = 0;
  start(cfg::Default(), [&](api::Server& s) {
    s.FolderDialog = [&](const std::string&) -> std::optional<std::string> {
      for (auto& e : fs::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(e.path().filename().string());
        struct stat st{};
        if (fd < 3 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_in local{};
        socklen_t len = sizeof local;
        int listening = 0;
        socklen_t ll = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != s.port() ||
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &ll) != 0 || listening)
          continue;
        int nodelay = 0;
        socklen_t nl = sizeof nodelay;
        ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &nl);
        ++served;
        if (!nodelay) ++delayed;
      }
      return std::string("/x");
    };
  });
  auto r = client->Get("/api/pickdir");
  ASSERT_TRUE(r);
  EXPECT_GE(served, 1);
  EXPECT_EQ(delayed, 0);
}

}  // namespace
}  // namespace apitest
