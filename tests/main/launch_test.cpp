// The real executable, copied into a folder of its own, started as a player would.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/wait.h"
#include "support/sandbox.h"

using namespace testsupport;

namespace {

std::map<std::string, std::string> noDisplay(const fs::path& fakeBin) {
  return {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"PATH", fakeBin.string() + ":/usr/bin:/bin"}};
}

// A stand-in browser that records how it was started.
fs::path fakeBrowser(const fs::path& dir) {
  fs::create_directories(dir);
  auto script = dir / "chromium";
  // The script finds its own folder through $0, so its record lands beside it whatever the working
  // directory is. echo joins the arguments with single spaces and ends with a newline, and the
  // exact comparison further down counts on both.
  WriteAll(script, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/browser-args.txt\"\n");
  fs::permissions(script, fs::perms::owner_all);
  return dir;
}

bool waitFor(const std::function<bool()>& cond, int ms = 10000) {
  return testsupport::WaitUntil(cond, std::chrono::milliseconds(ms));
}

}  // namespace

TEST(Launch, HeadlessCreatesFoldersConfigAndLogs) {
  Sandbox sb;
  TempDir dir;
  LauncherProcess p(dir / "app", {"-headless"});
  std::string base = p.waitBase();
  ASSERT_FALSE(base.empty()) << p.output();
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;

  auto data = dir / "app/VELMORA";
  auto mc = dir / "app/.minecraft";
  for (auto sub : {"instances", "runtime", "cache", "cache/icons", "cache/resources", "logs", "backup"})
    EXPECT_TRUE(fs::is_directory(data / sub)) << sub;
  for (auto sub : {"versions", "assets", "libraries"}) EXPECT_TRUE(fs::is_directory(mc / sub)) << sub;
  EXPECT_TRUE(fs::exists(data / "config.json"));

  std::string log = ReadAll(p.logPath());
  EXPECT_NE(log.find("==== 启动 v1.0.64 (20261107-2205) "), std::string::npos) << log;
  EXPECT_NE(log.find("柚岚启动器 v1.0.64 已启动: " + base), std::string::npos) << log;
  // every line starts with the local date and time
  EXPECT_EQ(log[4], '/');
  // With a date such as 2026/11/07 22:05:00 the slashes stand at 4 and 7 and the first colon at
  // 13.
  EXPECT_EQ(log[7], '/');
  EXPECT_EQ(log[13], ':');

  auto port = std::stoi(base.substr(base.rfind(':') + 1));
  httplib::Client cli("127.0.0.1", port);
  auto res = cli.Get("/api/system");
  // No response at all makes res false, and reading its status would then be undefined, hence
  // ASSERT here and EXPECT for the status.
  ASSERT_TRUE(res) << "the API answers";
  EXPECT_EQ(res->status, 200);
}

TEST(Launch, DamagedConfigIsKeptAsideAndDefaultsUsed) {
  Sandbox sb;
  TempDir dir;
  WriteAll(dir / "app/VELMORA/config.json", "{ not json");
  LauncherProcess p(dir / "app", {"-headless"});
  ASSERT_FALSE(p.waitBase().empty()) << p.output();
  std::string log = ReadAll(p.logPath());
  EXPECT_NE(log.find("配置读取异常，已使用默认值: "), std::string::npos) << log;
  EXPECT_EQ(ReadAll(dir / "app/VELMORA/config.json.bad"), "{ not json");
}

TEST(Launch, ExitCodes) {
  Sandbox sb;
  TempDir dir;
  // An empty prints is found at position 0 of whatever was printed, so the --float rows check the
  // exit code alone. Bad flags end with 2, while a failure after the flags were accepted ends with
  // 1, as the taken port shows.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* prints;
  } cases[] = {
      {{"-nosuch"}, 2, "flag provided but not defined: -nosuch"},
      {{"-h"}, 0, "Usage of"},
      {{"-port", "x"}, 2, "invalid value"},
      {{"--float"}, 0, ""},
      {{"--float", "--port", "0"}, 0, ""},
  };
  for (auto& c : cases) {
    LauncherProcess p(dir / "app", c.args);
    EXPECT_EQ(p.wait(), c.code) << testing::PrintToString(c.args);
    EXPECT_NE(p.output().find(c.prints), std::string::npos) << p.output();
  }
  // the widget process writes the first line too
  std::string log = ReadAll(dir / "app/VELMORA/logs/launcher.log");
  EXPECT_NE(log.find("==== 启动 v1.0.64"), std::string::npos);
}

// Occupies a loopback port first and then hands exactly that number to the launcher. The socket
// stays open until the launcher has ended, since closing it earlier would free the port.
TEST(Launch, TakenPortIsFatal) {
  Sandbox sb;
  TempDir dir;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero from the value initialisation, which asks the system for a free port;
  // getsockname below reads back the number chosen, in network byte order.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);

  LauncherProcess p(dir / "app", {"-headless", "-port", std::to_string(port)}, {{"DISPLAY", ""}});
  EXPECT_EQ(p.wait(), 1);
  EXPECT_NE(p.output().find("启动本地服务失败: "), std::string::npos) << p.output();
  ::close(fd);
}

// Without a locale (LANG unset, as under some session managers and service
// starters) the fatal error still reaches its dialog, which opens only under
// a UTF-8 locale.
TEST(Launch, FatalDialogShowsWithoutALocale) {
  Sandbox sb;
  TempDir dir;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);

  // A stand-in dialog that, like the real one, fails outside a UTF-8 locale.
  fs::path bin = dir / "bin";
  fs::create_directories(bin);
  // The locale is picked in the usual order LC_ALL, LC_CTYPE, LANG, and :- treats an empty value
  // like an unset one. Outside UTF-8 the script ends with 255 before it writes, so dialog.txt
  // exists only if the locale it was started with is a UTF-8 one. The first line written is that
  // locale, then come the arguments, one to a line.
  WriteAll(bin / "zenity",
           "#!/bin/sh\n"
           "loc=${LC_ALL:-${LC_CTYPE:-$LANG}}\n"
           "case \"$loc\" in *UTF-8*|*utf8*) ;; *) exit 255 ;; esac\n"
           "printf '%s\\n' \"$loc\" \"$@\" > \"$(dirname \"$0\")/dialog.txt\"\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  LauncherProcess p(dir / "app", {"-headless", "-port", std::to_string(port)},
                    {{"DISPLAY", ":91"}, {"LANG", ""}, {"LC_ALL", ""}, {"LC_CTYPE", ""},
                     {"PATH", bin.string() + ":/usr/bin:/bin"}});
  EXPECT_EQ(p.wait(), 1);
  ::close(fd);
  std::string shown = ReadAll(bin / "dialog.txt");
  EXPECT_NE(shown.find("C.UTF-8\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("--text=启动本地服务失败: "), std::string::npos) << shown;
}

TEST(Launch, SecondGuardedCopyEndsButHeadlessRunsBeside) {
  Sandbox sb;
  TempDir dir;
  auto bin = fakeBrowser(dir / "bin");
  // Started without flags, so this copy takes part in the guard. It must be serving before the
  // second starts, or the two would race for the guard.
  LauncherProcess first(dir / "one", {}, noDisplay(bin));
  std::string base = first.waitBase();
  ASSERT_FALSE(base.empty()) << first.output();
  // without a window the interface opens as an application window of the browser
  ASSERT_TRUE(waitFor([&] { return fs::exists(bin / "browser-args.txt"); }));
  EXPECT_EQ(ReadAll(bin / "browser-args.txt"), "--app=" + base + " --window-size=1240,820\n");
  EXPECT_NE(ReadAll(first.logPath()).find("WebView2 不可用，改用浏览器模式"), std::string::npos);

  // The copies run from folders of their own, so the guard can't hang on the folder, and each log
  // belongs to one process.
  LauncherProcess second(dir / "two", {}, noDisplay(bin));
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(ReadAll(second.logPath()).find("已启动") == std::string::npos) << "the second copy never serves";

  LauncherProcess beside(dir / "three", {"-headless"}, noDisplay(bin));
  EXPECT_FALSE(beside.waitBase().empty()) << beside.output();
  EXPECT_EQ(first.wait(100), -1) << "the first copy still runs";
}

TEST(Launch, StrayAppExeBesideTheExecutableIsRemoved) {
  Sandbox sb;
  TempDir dir;
  WriteAll(dir / "app/app.exe", "old");
  LauncherProcess p(dir / "app", {"-headless"});
  ASSERT_FALSE(p.waitBase().empty()) << p.output();
  EXPECT_FALSE(fs::exists(dir / "app/app.exe"));
}

TEST(Launch, RoutesOfTheFeaturePackagesAnswer) {
  Sandbox sb;
  TempDir dir;
  LauncherProcess p(dir / "app", {"-headless"});
  std::string base = p.waitBase();
  ASSERT_FALSE(base.empty()) << p.output();
  httplib::Client cli("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
  for (auto path : {"/api/downloads", "/api/sources", "/api/java", "/api/gpu"}) {
    auto res = cli.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
  }
  // A major of 3 must be turned down as a bad request; an answer of 200 here would mean the number
  // went unchecked.
  auto bad = cli.Post("/api/java/download", R"({"major":3})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400) << bad->body;
}

TEST(Launch, PendingWorkIsReplayedByKind) {
  Sandbox sb;
  TempDir dir;
  // a Java item without a usable major is dropped; a kind nobody knows stays
  WriteAll(dir / "app/VELMORA/state/pending.json", R"([
    {"id":"java-x","kind":"java","label":"Java","urls":null,"dst":"","note":"","extra":{"major":"abc"},"added":"2026-12-01T10:00:00+08:00"},
    {"id":"odd-1","kind":"mystery","label":"?","urls":null,"dst":"","note":"","extra":{},"added":"2026-12-01T10:00:00+08:00"}
  ])");
  LauncherProcess p(dir / "app", {"-headless"});
  ASSERT_FALSE(p.waitBase().empty()) << p.output();
  // The count of 2 is logged before the kinds are looked at, so it includes the java item that is
  // dropped afterwards.
  EXPECT_TRUE(waitFor([&] { return ReadAll(p.logPath()).find("[mc] 发现 2 项未完成的下载，开始续传") != std::string::npos; }))
      << ReadAll(p.logPath());
  // Dropping happens in the launcher's own time, so the file is polled. Only after java-x has gone
  // does the presence of odd-1 prove that the rewrite kept it.
  ASSERT_TRUE(waitFor([&] { return ReadAll(dir / "app/VELMORA/state/pending.json").find("java-x") == std::string::npos; }));
  EXPECT_NE(ReadAll(dir / "app/VELMORA/state/pending.json").find("odd-1"), std::string::npos);
}
