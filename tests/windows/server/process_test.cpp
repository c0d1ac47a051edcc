// The dedicated server's process layer on Windows: the console pipe, the
// log that takes both output streams, the working folder with a Chinese
// name, the exit code, the kill, the hand-start script and the port test.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "child.h"
#include "server/platform.h"
#include "util/fs.h"
#include "util/sys.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool processRunning(int pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(30ms);
  }
  return cond();
}

class ServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / util::U8Path("柚岚服务端 测试-" + std::to_string(util::sys::Pid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "logs");
    log_ = util::U8String(dir_ / "logs" / "latest.log");
  }
  void TearDown() override {
    std::error_code ec;
    util::RemoveAll(dir_, ec);
  }

  std::string readLog() {
    auto t = util::ReadFile(util::U8Path(log_));
    return t ? *t : std::string();
  }
  // Waits until the log holds text.
  bool logHas(const std::string& text, std::chrono::milliseconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (readLog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(30ms);
    }
    return false;
  }
  std::shared_ptr<server::platform::Process> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {wintest::kChildFlag, "console"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = server::platform::spawn(wintest::SelfPath(), args, util::U8String(dir_), log_);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().text());
    return p.ok() ? *p : nullptr;
  }
  // wait() on a thread of its own, as the watcher runs it.
  static std::future<int> watch(const std::shared_ptr<server::platform::Process>& p) {
    return std::async(std::launch::async, [p] { return p->wait(); });
  }

  fs::path dir_;
  std::string log_;
};

TEST_F(ServerProcess, ConsoleLinesReachTheChildAndItsOutputTheEmptiedLog) {
  ASSERT_TRUE(util::WriteFile(util::U8Path(log_), "output of the last run\n").ok());
  auto p = start();
  ASSERT_TRUE(p);
  EXPECT_GT(p->pid(), 0);
  auto ended = watch(p);
  // The working folder is the server folder, Chinese name and blank included.
  ASSERT_TRUE(logHas("ready " + util::U8String(dir_)));
  EXPECT_EQ(readLog().find("output of the last run"), std::string::npos);
  ASSERT_TRUE(p->write("say 你好\n").ok());
  ASSERT_TRUE(logHas("> say 你好"));
  ASSERT_TRUE(p->write("stop\n").ok());
  ASSERT_EQ(ended.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(ended.get(), 0);
  // The log stays readable and the pipe broken: a late line fails, never
  // blocks (Wine may take a moment to close the ended child's end).
  EXPECT_NE(readLog().find("> stop"), std::string::npos);
  auto late = p->write("list\n");
  for (int i = 0; i < 100 && late.ok(); i++) {
    std::this_thread::sleep_for(30ms);
    late = p->write("list\n");
  }
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text().rfind("write |1: ", 0), 0u) << late.error().text();
}

// A later run of the launcher takes a running server back: the process
// object of the first run goes (its handles closed, as when the launcher
// ends), and attach reaches the same console through the handle the child
// holds; a wrong stamp or an ended process is refused.
TEST_F(ServerProcess, ARunningServerIsTakenBackByItsIdStampAndConsole) {
  auto first = start();
  ASSERT_TRUE(first);
  ASSERT_TRUE(logHas("ready"));
  server::platform::RunInfo info = first->info();
  EXPECT_EQ(info.pid, first->pid());
  EXPECT_FALSE(info.stamp.empty());
  EXPECT_EQ(server::platform::startStamp(info.pid), info.stamp);
  first.reset();
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(processRunning(info.pid)) << "dropping the object never ends the server";

  auto wrong = info;
  wrong.stamp = "1";
  EXPECT_FALSE(server::platform::attach(wrong).ok());
  auto back = server::platform::attach(info);
  ASSERT_TRUE(back.ok()) << back.error().text();
  auto ended = watch(*back);
  ASSERT_TRUE((*back)->write("say again\n").ok());
  ASSERT_TRUE(logHas("> say again")) << readLog();
  EXPECT_EQ(readLog().find("ready", readLog().find("ready") + 1), std::string::npos) << "one process all along";
  ASSERT_TRUE((*back)->write("stop\n").ok());
  ASSERT_EQ(ended.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(waitUntil([&] { return server::platform::startStamp(info.pid).empty(); }));
  EXPECT_FALSE(server::platform::attach(info).ok());
}

TEST_F(ServerProcess, ExitCodeOfTheChildIsWhatWaitReturns) {
  auto p = start();
  ASSERT_TRUE(p);
  auto ended = watch(p);
  ASSERT_TRUE(logHas("ready"));
  ASSERT_TRUE(p->write("crash\n").ok());
  ASSERT_EQ(ended.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(ended.get(), 3);
}

TEST_F(ServerProcess, KillEndsAChildThatIgnoresStop) {
  auto p = start({"ignore-stop"});
  ASSERT_TRUE(p);
  auto ended = watch(p);
  ASSERT_TRUE(logHas("ready"));
  ASSERT_TRUE(p->write("stop\n").ok());
  ASSERT_TRUE(logHas("> stop"));
  EXPECT_EQ(ended.wait_for(500ms), std::future_status::timeout);
  p->kill();
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ended.get(), 1);
  p->kill();  // after the end: nothing
}

TEST_F(ServerProcess, StartFailures) {
  struct Case {
    std::string java;
    std::string logPath;
    std::string prefix;
  };
  const Case cases[] = {
      {"velmora-no-such-java", log_, "启动失败：exec: \"velmora-no-such-java\""},
      {util::U8String(dir_ / "缺失" / "java.exe"), log_, "启动失败："},
      // A log that cannot be opened is its own error, before any start.
      {wintest::SelfPath(), util::U8String(dir_ / "no-folder" / "latest.log"), "open "},
  };
  for (const auto& c : cases) {
    auto p = server::platform::spawn(c.java, {}, util::U8String(dir_), c.logPath);
    ASSERT_FALSE(p.ok()) << c.java;
    EXPECT_EQ(p.error().text().rfind(c.prefix, 0), 0u) << p.error().text();
  }
}

TEST_F(ServerProcess, StartBatQuotesOnlyWordsWithBlanks) {
  const std::vector<std::string> args = {"-Xms1024M", "-Xmx2048M", "-Dfile.encoding=UTF-8", "-Dterminal.jline=false",
                                         "-jar", "paper-1.20.4.jar", "nogui"};
  server::platform::writeStartScript(util::U8String(dir_), "C:\\Program Files\\张三\\Java\\bin\\java.exe", args);
  auto text = util::ReadFile(dir_ / "start.bat");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "@echo off\r\nchcp 65001 >nul\r\ntitle 柚岚服务端\r\ncd /d \"%~dp0\"\r\n"
            "\"C:\\Program Files\\张三\\Java\\bin\\java.exe\" -Xms1024M -Xmx2048M -Dfile.encoding=UTF-8 "
            "-Dterminal.jline=false -jar paper-1.20.4.jar nogui\r\npause\r\n");
}

TEST(ServerPort, AListenerOnAnyAddressTakesThePort) {
  WSADATA d;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 1), 0);
  int len = sizeof a;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int port = ntohs(a.sin_port);
  EXPECT_FALSE(server::platform::canListen(port));
  closesocket(s);
  EXPECT_TRUE(server::platform::canListen(port));
  WSACleanup();
}

}  // namespace
