// The server's bounds: request bodies within their route's limit (refused
// before they are read), uploads written to disk as they arrive, settings
// texts of a sane length, connections and their threads bounded with idle
// ones closed, and a save that fails answered as the error it is.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "fixture.h"
#include "util/proc.h"
#include "util/strings.h"

namespace apitest {
namespace {

using namespace std::chrono_literals;

// One connection written to byte by byte, the way a browser or a hostile
// program would.
class Raw {
 public:
  explicit Raw(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  bool ok() const { return fd_ >= 0; }

  // False once the server no longer takes bytes.
  bool send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  struct Reply {
    int status = 0;
    std::string body;
  };
  // One whole reply (headers and a Content-Length body), waiting at most ms.
  Reply reply(int ms = 10000) {
    // Replies that came together in one read: what follows this one is kept
    // for the next call.
    std::string in = std::move(behind_);
    behind_.clear();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t bodyAt = std::string::npos, want = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (bodyAt == std::string::npos && (bodyAt = in.find("\r\n\r\n")) != std::string::npos) {
        bodyAt += 4;
        std::string head = util::ToLower(in.substr(0, bodyAt));
        auto cl = head.find("content-length:");
        want = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 15));
      }
      if (bodyAt != std::string::npos && in.size() >= bodyAt + want) break;
      if (!readSome(in, until)) break;
    }
    Reply r;
    if (in.size() > 12 && util::StartsWith(in, "HTTP/1.1 ")) r.status = std::stoi(in.substr(9, 3));
    if (bodyAt != std::string::npos && bodyAt <= in.size()) r.body = in.substr(bodyAt, want);
    if (bodyAt != std::string::npos && in.size() > bodyAt + want) behind_ = in.substr(bodyAt + want);
    return r;
  }

  // Whether the server closes the connection within ms (bytes it sends
  // before are dropped).
  bool closedWithin(int ms) {
    std::string sink;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (!readSome(sink, until)) return std::chrono::steady_clock::now() < until;
    }
    return false;
  }

 private:
  std::string behind_;
  bool readSome(std::string& into, std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
};

// A field of /proc/self/status in kB.
long statusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (util::StartsWith(line, field)) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

int threadCount() {
  int n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

class LimitsTest : public ServerTest {
 protected:
  std::string head(const std::string& method, const std::string& path, const std::string& more) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + more + "\r\n";
  }
};

// A body longer than its route takes is refused on its headers alone: the
// reply comes while not one byte of it was sent.
TEST_F(LimitsTest, BodiesAboveTheirRouteLimitAreRefusedBeforeTheyAreRead) {
  start();
  struct Case {
    const char* method;
    std::string path;
    std::uint64_t length;
    const char* type;
    std::string want;
  } cases[] = {
      {"POST", "/api/settings", 50u << 20, "application/json", "请求内容太大（上限 4 MB）"},
      {"POST", "/api/instances/create-me", 5u << 20, "application/json", "请求内容太大（上限 4 MB）"},
      {"GET", "/api/system", 5u << 20, "application/json", "请求内容太大（上限 4 MB）"},
      {"POST", "/api/background/upload", 300u << 20, "multipart/form-data; boundary=x", "文件太大（上限 256 MB）"},
      {"POST", "/api/instances/X/resources/replace", 600u << 20, "multipart/form-data; boundary=x",
       "文件太大（上限 512 MB）"},
      {"POST", "/api/skin/upload", 7u << 20, "application/json", "文件太大（上限 4 MB）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Raw raw(port);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw.send(head(c.method, c.path,
                              "Content-Type: " + std::string(c.type) + "\r\nContent-Length: " + std::to_string(c.length) +
                                  "\r\n")));
    auto r = raw.reply();
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(json::parse(r.body, nullptr, false), json({{"ok", false}, {"error", c.want}}));
    // What follows is never taken for a next request: the connection ends.
    raw.send(std::string(64 * 1024, 'z'));
    EXPECT_TRUE(raw.closedWithin(5000));
  }
  // Within the limit the same route works.
  EXPECT_EQ(body(client->Post("/api/settings", R"({"theme":"light"})", "application/json"))["theme"], "light");
}

// A body of unknown length is counted as it comes and refused at the limit.
TEST_F(LimitsTest, AChunkedBodyStopsAtTheLimit) {
  start();
  Raw raw(port);
  ASSERT_TRUE(raw.ok());
  ASSERT_TRUE(raw.send(head("POST", "/api/settings", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n")));
  std::string piece(64 * 1024, 'a');
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  raw.send("8\r\n{\"font\":\r\n");
  for (int i = 0; i < 80; i++)  // 5 MB in all, if the server took it
    if (!raw.send(std::string(size) + piece + "\r\n")) break;
  auto r = raw.reply();
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(json::parse(r.body, nullptr, false)["error"], "请求内容太大（上限 4 MB）");
  EXPECT_EQ(server->Cfg().font, "");
}

// A client that asks before it sends its body (curl does for large bodies)
// gets the interim answer at once, then the reply once the body has come.
TEST_F(LimitsTest, AClientThatWaitsForContinueGetsItBeforeSendingTheBody) {
  start();
  Raw raw(port);
  ASSERT_TRUE(raw.ok());
  const std::string body = R"({"font":"Noto Sans CJK SC"})";
  ASSERT_TRUE(raw.send(head("POST", "/api/settings",
                            "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n")));
  EXPECT_EQ(raw.reply(3000).status, 100);
  ASSERT_TRUE(raw.send(body));
  auto r = raw.reply();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(server->Cfg().font, "Noto Sans CJK SC");
}

// An upload is written to disk as it arrives: the process does not grow by
// anything like the file's size.
TEST_F(LimitsTest, UploadsGoToDiskAsTheyArrive) {
  start();
  constexpr size_t kFile = 48u << 20;
  const std::string pre =
      "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.mp4\"\r\nContent-Type: video/mp4\r\n\r\n";
  const std::string post = "\r\n--xyz--\r\n";
  long before = statusKB("VmRSS:");
  Raw raw(port);
  ASSERT_TRUE(raw.ok());
  ASSERT_TRUE(raw.send(head("POST", "/api/background/upload",
                            "Content-Type: multipart/form-data; boundary=xyz\r\nContent-Length: " +
                                std::to_string(pre.size() + kFile + post.size()) + "\r\n")));
  ASSERT_TRUE(raw.send(pre));
  std::string piece(256 * 1024, '\0');
  for (size_t i = 0; i < piece.size(); i++) piece[i] = static_cast<char>(i * 7 + 3);
  for (size_t sent = 0; sent < kFile; sent += piece.size()) ASSERT_TRUE(raw.send(piece));
  ASSERT_TRUE(raw.send(post));
  auto r = raw.reply(30000);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["name"], "big.mp4");
  long peak = statusKB("VmHWM:");
  EXPECT_LT(peak - before, 24 * 1024) << "peak RSS grew by " << (peak - before) << " kB for a 48 MB upload";
  fs::path stored = fs::path(data) / "backgrounds/big.mp4";
  EXPECT_EQ(fs::file_size(stored), kFile);
  std::ifstream f(stored, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(kFile - piece.size()));
  std::string tail(piece.size(), '\0');
  f.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(tail, piece);
  // The spooled copy is gone from cache.
  for (auto& e : fs::directory_iterator(fs::path(data) / "cache"))
    EXPECT_FALSE(util::StartsWith(e.path().filename().string(), "dl-")) << e.path();
}

TEST_F(LimitsTest, SettingsTextsHaveSaneLimits) {
  start();
  struct Case {
    std::string route;
    json body;
    std::string want;  // "" for accepted
  } cases[] = {
      {"/api/settings", {{"theme", std::string(40, 'x')}}, "设置项 theme 太长（上限 32 字节）"},
      {"/api/settings", {{"game", {{"jvmArgs", std::string(9000, 'x')}}}}, "设置项 game.jvmArgs 太长（上限 8192 字节）"},
      {"/api/settings", {{"java", {{"runtimes", {{{"path", std::string(5000, 'x')}}}}}}},
       "设置项 java.runtimes.path 太长（上限 4096 字节）"},
      {"/api/settings", {{"game", {{"jvmArgs", "-Xss4m " + std::string(2000, 'x')}}}}, ""},
      {"/api/background", {{"apiURL", "https://" + std::string(3000, 'x')}},
       "设置项 appearance.background.apiURL 太长（上限 2048 字节）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = client->Post(c.route.c_str(), c.body.dump(), "application/json");
    ASSERT_TRUE(r);
    json j = json::parse(r->body);
    if (c.want.empty()) {
      EXPECT_EQ(r->status, 200) << r->body;
    } else {
      EXPECT_EQ(r->status, 400);
      EXPECT_EQ(j["error"], c.want);
    }
  }
  EXPECT_EQ(server->Cfg().theme, "dark");
  EXPECT_EQ(server->Cfg().appearance.background.apiURL, "");
  EXPECT_LT(fs::file_size(fs::path(data) / "config.json"), 16u * 1024);
}

// A thousand connections that send nothing take neither the interface's
// answers nor more threads than the bound, and close by themselves.
TEST_F(LimitsTest, IdleConnectionsNeitherStarveTheInterfaceNorStay) {
  util::RaiseOpenFileLimit();
  struct rlimit lim {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur < 2300) GTEST_SKIP() << "the open-file limit (" << lim.rlim_cur << ") is below two thousand";
  start();
  int threadsBefore = threadCount();
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 1000; i++) {
    idle.push_back(std::make_unique<Raw>(port));
    ASSERT_TRUE(idle.back()->ok()) << i;
  }
  // The interface still answers (well before the idle ones are let go).
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(4, 0);
  c.set_read_timeout(4, 0);
  auto r = c.Get("/api/system");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_LE(threadCount() - threadsBefore, 1024 + 8);
  // Idle connections are closed after a few seconds.
  EXPECT_TRUE(idle.front()->closedWithin(15000));
  EXPECT_TRUE(idle.back()->closedWithin(5000));
}

// The request that follows a reply on a kept-alive connection, sent at once:
// whole, two at a time, or a head that stops midway, which is held to the
// bound of any head (a few seconds) and never to the stall limit of a
// request being served (half a minute).
TEST_F(LimitsTest, AKeptAliveConnectionsNextRequestIsBoundedLikeAnyOther) {
  start();
  const std::string get = "GET /api/system HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  struct Case {
    const char* name;
    std::string next;
    int replies;
  } cases[] = {
      {"whole", get, 1},
      {"two at once", get + get, 2},
      {"head cut short", get.substr(0, get.size() / 2), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw conn(port);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.send(get));
    ASSERT_EQ(conn.reply().status, 200);
    ASSERT_TRUE(conn.send(c.next));
    for (int i = 0; i < c.replies; ++i) EXPECT_EQ(conn.reply().status, 200) << i;
    if (c.replies == 0) {
      EXPECT_TRUE(conn.closedWithin(15000));
    }
  }
}

// On a full disk a save fails: the route answers the error, and what it
// reports, what the live record holds and what config.json holds agree.
TEST_F(LimitsTest, AFailedSaveIsAnsweredAsTheError) {
  fs::path small = tmp.path() / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  std::string full = (small / "VELMORA").string();
  cfg::OverridePaths(mc, full);
  ASSERT_TRUE(cfg::EnsureDirs().ok());
  start();
  ASSERT_EQ(body(client->Post("/api/settings", R"({"language":"en-US"})", "application/json"))["language"], "en-US");
  std::string stored = testsupport::ReadAll(fs::path(full) / "config.json");
  {
    std::ofstream filler(small / "filler", std::ios::binary);
    std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  for (const auto& [route, payload] : {std::pair{"/api/settings", R"({"theme":"light"})"},
                                       std::pair{"/api/accounts/offline", R"({"name":"Steve"})"}}) {
    SCOPED_TRACE(route);
    auto r = client->Post(route, payload, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(json::parse(r->body)["error"].get<std::string>().rfind("保存配置失败：磁盘已满", 0), 0u) << r->body;
  }
  EXPECT_EQ(body(client->Get("/api/settings"))["theme"], "dark");
  EXPECT_EQ(body(client->Get("/api/accounts"))["accounts"].size(), 0u);
  EXPECT_EQ(testsupport::ReadAll(fs::path(full) / "config.json"), stored);
  // With room again the same request is kept.
  fs::remove(small / "filler");
  EXPECT_EQ(body(client->Post("/api/settings", R"({"theme":"light"})", "application/json"))["theme"], "light");
  EXPECT_NE(testsupport::ReadAll(fs::path(full) / "config.json").find("\"theme\": \"light\""), std::string::npos);
  client.reset();
  server->Stop();
  server.reset();
}

}  // namespace
}  // namespace apitest
