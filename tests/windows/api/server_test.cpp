// The API server under Windows: Winsock listening on 127.0.0.1, the request
// gate, the embedded interface, and files in a data folder with a Chinese
// name (spooled uploads, served files, the log tail).
#include <gtest/gtest.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "api/api.h"
#include "cfg/cfg.h"
#include "util/fs.h"
#include "util/sys.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test an empty folder tree and leaves starting the server to the test, so that files
// can be put in place first. Server and client are members because start() has to return void for
// its ASSERT checks.
class WinServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    root = fs::temp_directory_path() / util::U8Path("柚岚 接口测试-" + std::to_string(util::sys::Pid()));
    std::error_code ec;
    // Clears what an earlier run with the same process id may have left. The error code is ignored
    // because normally there is nothing to remove.
    util::RemoveAll(root, ec);
    data = util::U8String(root / util::U8Path("我的数据") / "VELMORA");
    // The paths must be redirected before EnsureDirs() and start(), so that both work inside root.
    cfg::OverridePaths(util::U8String(root / util::U8Path("游戏") / ".minecraft"), data);
    ASSERT_TRUE(cfg::EnsureDirs().ok());
  }
  // The order matters: the client drops its connection, the server stops, and only then is the
  // folder removed, since Windows can refuse to delete files that are still open.
  void TearDown() override {
    client.reset();
    if (server) server->Stop();
    std::error_code ec;
    util::RemoveAll(root, ec);
  }
  void start(std::shared_ptr<const api::WebFS> web = nullptr) {
    server = api::New(cfg::Default(), std::move(web));
    // Port 0 lets the system pick a free port, so the real one has to be read back before the
    // client can be built.
    auto base = server->Start("127.0.0.1:0");
    ASSERT_TRUE(base.ok()) << base.error().text();
    port = server->port();
    ASSERT_GT(port, 0);
    EXPECT_EQ(*base, "http://127.0.0.1:" + std::to_string(port));
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(20, 0);
  }
  // Malformed JSON gives a discarded value instead of an exception, and a missing answer gives
  // null; is_object() is false for both, so the caller's check fails rather than the test
  // crashing.
  static json body(const httplib::Result& r) {
    EXPECT_TRUE(r) << "no answer";
    return r ? json::parse(r->body, nullptr, false) : json();
  }

  fs::path root;
  std::string data;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<httplib::Client> client;
  int port = 0;
};

TEST_F(WinServer, RoutesAnswerAndKeepTheChineseDataFolder) {
  start();
  auto boot = client->Get("/api/bootstrap");
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->status, 200);
  EXPECT_TRUE(body(boot).is_object());

  auto settings = client->Get("/api/settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->status, 200);
  EXPECT_TRUE(body(settings).is_object());

  // The folder in use travels as UTF-8 text, not as the ANSI code page's guess.
  auto sys = client->Get("/api/system");
  ASSERT_TRUE(sys);
  EXPECT_EQ(sys->status, 200);
  json paths = body(sys)["paths"];
  EXPECT_EQ(paths["data"], data) << sys->body;
  // The comparison above would also pass if both sides were garbled in the same way; looking for
  // the literal name rules that out.
  EXPECT_NE(paths["data"].get<std::string>().find("我的数据"), std::string::npos) << sys->body;
}

TEST_F(WinServer, GateRefusesForeignPagesAndHosts) {
  start();
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  // Each row sets at most one header on the same request, so a refusal can have only one cause.
  // The row with port 1 differs from the accepted origin in its port alone.
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no origin", {}, 200},
      {"own origin", {{"Origin", own}}, 200},
      {"localhost origin", {{"Origin", "http://localhost:" + std::to_string(port)}}, 200},
      {"foreign origin", {{"Origin", "http://evil.example"}}, 403},
      {"other port of this machine", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"foreign host", {{"Host", "evil.example:" + std::to_string(port)}}, 403},
      {"cross-site fetch", {{"Sec-Fetch-Site", "same-site"}}, 403},
  };
  for (const auto& c : cases) {
    auto r = client->Get("/api/settings", c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    // A refusal must also carry a JSON body whose ok is false, not just the status.
    if (c.status == 403) {
      EXPECT_EQ(body(r)["ok"], false) << c.what;
    }
  }
}

TEST_F(WinServer, ServesTheEmbeddedInterface) {
  start();
  auto want = api::EmbeddedWeb()->Open("index.html");
  ASSERT_TRUE(want);
  // The last path names no file; it must still answer 200 with the index page, as client-side
  // routes need on a reload.
  for (const char* path : {"/", "/index.html", "/some/page/of/the/app"}) {
    auto r = client->Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->body, std::string(want->data)) << path;
  }
}

TEST_F(WinServer, InterfaceFolderWithAChineseName) {
  fs::path ui = root / util::U8Path("界面");
  fs::create_directories(ui);
  // Written before start(), and placed under root so that TearDown removes it too.
  ASSERT_TRUE(util::WriteFileAtomic(ui / "index.html", "<html>主页</html>").ok());
  start(api::DirWeb(util::U8String(ui)));
  auto r = client->Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "<html>主页</html>");
}

TEST_F(WinServer, UploadLandsInTheDataFolderAndIsServedBack) {
  start();
  // Bytes that a text-mode descriptor would change (CR LF, Ctrl-Z).
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\r\n\x1a\x00 body", 9);
  httplib::MultipartFormDataItems form{{"file", png, "壁纸.png", "image/png"}};
  auto up = client->Post("/api/background/upload", form);
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200) << up->body;
  // Reads the file from disk before asking the server for it, so a storing error shows up apart
  // from a serving error.
  auto stored = util::ReadFile(util::U8Path(data) / "backgrounds" / util::U8Path("壁纸.png"));
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  EXPECT_EQ(*stored, png);

  auto back = client->Get("/api/background/file?n=" + httplib::detail::encode_query_param("壁纸.png"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200);
  EXPECT_EQ(back->body, png);
  // Both ends of a byte range are inclusive: 8-10 is three bytes, here exactly the CR, LF and
  // Ctrl-Z after the first eight.
  auto part = client->Get("/api/background/file?n=" + httplib::detail::encode_query_param("壁纸.png"),
                          {{"Range", "bytes=8-10"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, png.substr(8, 3));
}

TEST_F(WinServer, LogTailReadsTheLauncherLog) {
  // The line endings are mixed on purpose for the comparison: translation in either direction,
  // while writing or reading, would change the text.
  ASSERT_TRUE(util::WriteFileAtomic(util::U8Path(data) / "logs" / "launcher.log", "第一行\r\n第二行\n").ok());
  start();
  auto r = client->Get("/api/log");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(body(r)["text"], "第一行\r\n第二行\n");
}

}  // namespace
