// Running servers with a real Java: a tiny server jar built with javac
// prints a "Done" line, echoes console lines and ends on "stop" (unless told
// to ignore it). Start, the console log, commands, stop, the kill after the
// grace time, the exit watcher and the hand-start script.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "common.h"
#include "support/wait.h"
#include "support/javac.h"
#include "util/proc.h"

namespace srvtest {
namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

// The program finds ignore-stop in its working folder, once, at start. At the end of its input it
// returns and Java ends, except with that file present: then it sleeps for ten minutes, so closing
// its console does not end it either.
constexpr const char* kServerMain = R"(
import java.io.*;
import java.lang.management.ManagementFactory;
public class Main {
  public static void main(String[] a) throws Exception {
    System.out.println("jvm " + String.join(" ", ManagementFactory.getRuntimeMXBean().getInputArguments()) + " | " + String.join(" ", a));
    boolean ignore = new File("ignore-stop").exists();
    System.out.println("Done (0.01s)! For help, type \"help\"");
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, "UTF-8"));
    String line;
    while ((line = in.readLine()) != null) {
      System.out.println("> " + line);
      if (line.equals("stop") && !ignore) { System.out.println("Stopping the server"); System.exit(0); }
      if (line.equals("crash")) System.exit(3);
    }
    if (ignore) Thread.sleep(600000);
  }
}
)";

// The jar, built once per test process.
const std::string& ServerJar() {
  // Both statics are heap objects that are never destroyed, so the jar's bytes stay valid until
  // the process ends. A failed build is kept as an empty string: later tests then fail at once in
  // SetUp and do not run javac again.
  static std::string* jar = nullptr;
  if (jar) return *jar;
  static testsupport::TempDir* dir = new testsupport::TempDir;
  bool ok = testsupport::CompileJava(dir->path(), {{"Main.java", kServerMain}});
  jar = new std::string(ok ? testsupport::PackJar(dir->path(), ".", "Main") : std::string());
  return *jar;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s) {
  return testsupport::WaitUntil(cond, limit);
}

// Fixture for tests that start real processes. It needs a java on the path and skips the test
// without one; the base class is set up before that check because TearDown runs after a skip too.
class ProcessTest : public ServersTest {
 protected:
  void SetUp() override {
    ServersTest::SetUp();
    auto j = util::LookPath("java");
    if (!j) GTEST_SKIP() << "no java on this machine";
    java = *j;
    ASSERT_FALSE(ServerJar().empty()) << "javac could not build the test server";
    // The timing checks below lean on these values: with a grace of 1500ms, a stop that ends
    // before 1400ms was obeyed, and one that takes longer was waited out.
    server::StopTuning t;
    t.grace = 1500ms;
    t.poll = 50ms;
    t.afterKill = 50ms;
    server::SetStopTuning(t);
  }
  void TearDown() override {
    // Servers are stopped while the short grace time still holds and before the base fixture is
    // torn down; with the defaults put back first, the short times would no longer apply to this
    // stop.
    server::StopAll();
    server::SetStopTuning(server::StopTuning{});
    ServersTest::TearDown();
  }

  // Creates a server through the mock download, which hands out the test jar as the purpur core.
  // Failures use EXPECT, since ASSERT cannot return from a function with a result; the caller then
  // gets an empty Meta.
  server::Meta make(const std::string& name, int memory = 1024) {
    up.on("/purpur/v2/purpur/1.21.4/latest/download", Reply{200, ServerJar(), "application/java-archive"});
    int port = 0;
    // The search starts at a place that depends on the process id, so test processes running side
    // by side seldom try the same ports: pid 12345 gives 42000 + 2345 = 44345, then upwards to the
    // first free one.
    for (int p = 42000 + (::getpid() % 5000);; p++)
      if (server::portFree(p)) {
        port = p;
        break;
      }
    auto m = server::Create({"", name, "1.21.4", "purpur", "official", port, memory, false});
    EXPECT_TRUE(m) << m.error().text();
    return m ? *m : server::Meta{};
  }
  std::string log(const server::Meta& m) { return server::Log(m.id, 0); }
  // Console output arrives some time after the call that causes it, so the log is read again until
  // the text shows up or the limit passes.
  bool logHas(const server::Meta& m, const std::string& text) {
    return waitFor([&] { return log(m).find(text) != std::string::npos; });
  }

  std::string java;
};

TEST(StartArgs, HeapFromTheRecord) {
  // The first heap size is half of the largest, rounded down: 1025 gives 512. A record of 512 is
  // too small to be used as it stands and gets the same pair as 2048 would, while 1024 is taken as
  // written.
  struct Case {
    int memory;
    std::string xms, xmx;
  } cases[] = {{512, "-Xms1024M", "-Xmx2048M"}, {1500, "-Xms750M", "-Xmx1500M"}, {1025, "-Xms512M", "-Xmx1025M"},
               {1024, "-Xms512M", "-Xmx1024M"}, {4096, "-Xms2048M", "-Xmx4096M"}};
  for (const auto& c : cases) {
    server::Meta m;
    m.memoryMB = c.memory;
    m.jar = "core.jar";
    // Order matters to Java: options before -jar go to the virtual machine, and what follows the
    // jar name goes to the server, so nogui must come last.
    EXPECT_EQ(server::startArgs(m), (std::vector<std::string>{c.xms, c.xmx, "-Dfile.encoding=UTF-8",
                                                              "-Dterminal.jline=false", "-jar", "core.jar", "nogui"}))
        << c.memory;
  }
}

TEST_F(ProcessTest, StartConsoleCommandAndStop) {
  auto m = make("console");
  auto started = server::Start(m.id, java);
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(started->status, "running");
  EXPECT_GT(started->pid, 0);
  EXPECT_EQ(started->javaPath, java);
  ASSERT_TRUE(logHas(m, "Done (")) << log(m);
  // The test server prints the virtual machine's options, a bar, then its own arguments, so this
  // one line proves that both halves of the command arrived.
  EXPECT_NE(log(m).find("-Xms512M -Xmx1024M -Dfile.encoding=UTF-8 -Dterminal.jline=false | nogui"), std::string::npos)
      << log(m);

  auto got = server::Get(m.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, "running");
  EXPECT_EQ(got->pid, started->pid);
  EXPECT_EQ(got->logFile, (serversDir() / m.id / "logs/velmora-console.log").string());
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(got->pid)));
  // Status and pid belong to the running process and are filled in by Get; the file keeps them
  // blank even now, while the Java path and the last start are stored.
  auto disk = nlohmann::json::parse(ReadAll(serversDir() / m.id / "server.json"));
  EXPECT_EQ(disk["status"], "");
  EXPECT_EQ(disk["pid"], 0);
  EXPECT_EQ(disk["javaPath"], java);
  EXPECT_NE(disk["lastStart"], "0001-01-01T00:00:00Z");

  auto again = server::Start(m.id, java);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "服务端已经在运行了");

  ASSERT_TRUE(server::Command(m.id, "  say 你好  "));
  // The newline right after the text shows that the trailing blanks were cut, and the Chinese
  // characters that the console carries UTF-8 both ways.
  EXPECT_TRUE(logHas(m, "> say 你好\n")) << log(m);
  auto empty = server::Command(m.id, " \n ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "指令为空");

  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(server::Stop(m.id));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1400ms) << "a server that obeys stop is not waited out";
  // No waiting here: once Stop has returned for a server that obeyed, it must already count as
  // ended.
  EXPECT_FALSE(server::Running(m.id));
  EXPECT_NE(log(m).find("Stopping the server"), std::string::npos);
  EXPECT_EQ(server::Get(m.id)->status, "stopped");

  auto late = server::Command(m.id, "list");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "服务端没有在运行，先启动再发指令");
  auto stop = server::Stop(m.id);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().text(), "服务端没有在运行");

  // A new start empties the console log (the launcher's own file).
  ASSERT_TRUE(server::Start(m.id, java));
  ASSERT_TRUE(logHas(m, "Done ("));
  EXPECT_EQ(log(m).find("Stopping the server"), std::string::npos);
}

TEST_F(ProcessTest, StartScriptRepeatsTheCommand) {
  auto m = make("script");
  std::string javaWithBlank = (tmp / "my java/java").string();
  fs::create_directories(tmp / "my java");
  // A link gives Java a path with a blank in it, which the script has to quote to work at all.
  fs::create_symlink(java, javaWithBlank);
  ASSERT_TRUE(server::Start(m.id, javaWithBlank));
  fs::path script = serversDir() / m.id / "start.sh";
  struct stat st{};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The script changes to its own folder first because the jar is named without a path, and exec
  // lets Java take the shell's place.
  EXPECT_EQ(ReadAll(script), "#!/bin/sh\n# 柚岚服务端\ncd \"$(dirname \"$0\")\" || exit 1\nexec '" + javaWithBlank +
                                 "' -Xms512M -Xmx1024M -Dfile.encoding=UTF-8 -Dterminal.jline=false -jar "
                                 "purpur-1.21.4.jar nogui\n");
  ASSERT_TRUE(server::Stop(m.id));

  // The script starts the same server by hand, from any working folder.
  util::SpawnOptions so;
  so.argv = {"/bin/sh", "-c", "echo stop | " + script.string()};
  auto r = util::Run(so, 30000);
  ASSERT_TRUE(r);
  // A pipeline ends with the exit code of its last command, so this 0 is the script's and not
  // echo's.
  EXPECT_EQ(r->exitCode, 0) << r->output;
  EXPECT_NE(r->output.find("Stopping the server"), std::string::npos) << r->output;
}

TEST_F(ProcessTest, ServerIgnoringStopIsKilledAfterTheGraceTime) {
  auto m = make("stubborn");
  // Must be written before the start, as the test server looks for it only then.
  WriteAll(serversDir() / m.id / "ignore-stop", "");
  ASSERT_TRUE(server::Start(m.id, java));
  ASSERT_TRUE(logHas(m, "Done ("));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(server::Stop(m.id));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 4000ms);
  // The command was sent and read before the kill, so the server had its chance to end by itself.
  EXPECT_TRUE(logHas(m, "> stop"));
  EXPECT_TRUE(waitFor([&] { return !server::Running(m.id); }, 3s));
}

TEST_F(ProcessTest, WatcherForgetsAServerThatEndsByItself) {
  auto m = make("crashy");
  auto started = server::Start(m.id, java);
  ASSERT_TRUE(started);
  ASSERT_TRUE(logHas(m, "Done ("));
  ASSERT_TRUE(server::Command(m.id, "crash"));
  ASSERT_TRUE(waitFor([&] { return !server::Running(m.id); }));
  EXPECT_EQ(server::Get(m.id)->status, "stopped");
  // An ended child keeps its /proc entry until its parent waits for it. As this is checked without
  // a delay, the reaping has to be done by the time Running turns false.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(started->pid))) << "the ended child is reaped";
  auto c = server::Command(m.id, "list");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "服务端没有在运行，先启动再发指令");
}

TEST_F(ProcessTest, TwoStartsAtOnceStartOneProcess) {
  auto m = make("race");
  std::promise<void> go;
  auto ready = go.get_future().share();
  auto one = [&] {
    ready.wait();
    return server::Start(m.id, java);
  };
  // The async policy is needed: a deferred call would run only inside get(), one after the other,
  // and there would be no race. Both threads wait on the shared future and are let go together.
  auto a = std::async(std::launch::async, one), b = std::async(std::launch::async, one);
  go.set_value();
  auto ra = a.get(), rb = b.get();
  // Exactly one start may succeed; two successes or two failures both break this.
  ASSERT_NE(ra.ok(), rb.ok());
  EXPECT_EQ((ra.ok() ? rb : ra).error().text(), "服务端已经在运行了");
}

TEST_F(ProcessTest, StartRefusals) {
  auto m = make("refused");
  fs::rename(serversDir() / m.id / m.jar, serversDir() / m.id / "moved.jar");
  auto noJar = server::Start(m.id, java);
  ASSERT_FALSE(noJar);
  EXPECT_EQ(noJar.error().text(), "找不到核心文件 purpur-1.21.4.jar，建议重新创建");
  // The jar goes back so that the next refusals have their own cause and not the missing file.
  fs::rename(serversDir() / m.id / "moved.jar", serversDir() / m.id / m.jar);

  auto badJava = server::Start(m.id, (tmp / "no-java").string());
  ASSERT_FALSE(badJava);
  // Only the beginning is compared, through rfind at position 0; the rest of the message is left
  // open.
  EXPECT_EQ(badJava.error().text().rfind("启动失败：", 0), 0u) << badJava.error().text();
  EXPECT_FALSE(server::Running(m.id));

  // Something else (a server of an earlier launcher run, say) holds the port.
  // The holder takes a port the kernel hands out, and the server is moved onto
  // it the way a player would, through its properties: a fixed port can be in
  // use for a moment by another test's connection.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // The port is still 0 from the empty initialiser, which asks the kernel for a free one;
  // getsockname then tells which it chose.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int held = ntohs(a.sin_port);
  auto props = server::Props(m.id);
  ASSERT_TRUE(props) << props.error().text();
  std::string text = *props;
  const auto at = text.find("server-port=");
  ASSERT_NE(at, std::string::npos);
  // Swaps the whole entry up to its line end, whatever number it held. Should it be the last line
  // without a newline, the length runs past the end and replace stops at the end of the text.
  text.replace(at, text.find('\n', at) - at, "server-port=" + std::to_string(held));
  ASSERT_TRUE(server::SaveProps(m.id, text));
  ASSERT_EQ(server::Get(m.id)->port, held);
  // The socket has to stay open during this call, and is closed before the checks because a failed
  // ASSERT leaves the test at once.
  auto busy = server::Start(m.id, java);
  ::close(fd);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "端口 " + std::to_string(held) + " 已被占用，换一个端口试试");
  EXPECT_FALSE(server::Running(m.id));

  auto missing = server::Start("nobody", java);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "服务端不存在");
}

TEST_F(ProcessTest, DeleteStopsARunningServerFirst) {
  auto m = make("doomed");
  ASSERT_TRUE(server::Start(m.id, java));
  ASSERT_TRUE(logHas(m, "Done ("));
  // Read before the delete, since afterwards there is no record left to ask.
  int pid = server::Get(m.id)->pid;
  ASSERT_TRUE(server::Delete(m.id));
  EXPECT_FALSE(server::Running(m.id));
  EXPECT_FALSE(fs::exists(serversDir() / m.id));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_F(ProcessTest, LogTailReadsOnlyTheEnd) {
  auto m = make("tail");
  EXPECT_EQ(server::Log(m.id, 0), "（还没有日志，启动一次试试）");
  std::string big;
  // Numbered lines make every part of the text different, so a tail taken from a wrong offset
  // cannot match by chance.
  for (int i = 0; big.size() < 200 * 1024; i++) big += "line " + std::to_string(i) + "\n";
  WriteAll(serversDir() / m.id / "logs/velmora-console.log", big);
  // A limit of 0 means the default of 98304 bytes. The cut counts bytes, not lines, so the tail
  // may begin inside a line; a limit above the file's size gives all of it.
  EXPECT_EQ(server::Log(m.id, 0), big.substr(big.size() - 98304));
  EXPECT_EQ(server::Log(m.id, 10), big.substr(big.size() - 10));
  EXPECT_EQ(server::Log(m.id, int64_t{1} << 30), big);
}

}  // namespace
}  // namespace srvtest
