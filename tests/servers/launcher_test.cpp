// Dedicated servers through the real executable: a stand-in server (a small
// Java program) that rolls logs/latest.log into logs/<date>-N.log.gz at its
// start as the real server's logger does, and a launcher that is killed and
// started again while that server runs.
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <thread>

#include "netx/endpoints.h"
#include "support/javac.h"
#include "support/mockhttp.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "util/proc.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::LauncherProcess;
using testsupport::MockHTTP;
using testsupport::ReadAll;
using testsupport::WriteAll;
using namespace std::chrono_literals;

// What the real server does with its logs at start (log4j's rolling file
// with a start-up trigger): an earlier latest.log is packed into
// logs/<yyyy-MM-dd>-<n>.log.gz with the first free n, and latest.log begins
// anew with the lines the server also prints on its console.
constexpr const char* kServerMain = R"(
import java.io.*;
import java.nio.file.*;
import java.time.LocalDate;
import java.util.zip.GZIPOutputStream;
public class Main {
  static PrintWriter latest;
  static void log(String s) { System.out.println(s); System.out.flush(); latest.println(s); latest.flush(); }
  public static void main(String[] a) throws Exception {
    Path logs = Paths.get("logs");
    Files.createDirectories(logs);
    Path cur = logs.resolve("latest.log");
    if (Files.exists(cur) && Files.size(cur) > 0) {
      String day = LocalDate.now().toString();
      int n = 1;
      while (Files.exists(logs.resolve(day + "-" + n + ".log.gz"))) n++;
      try (OutputStream out = new GZIPOutputStream(Files.newOutputStream(logs.resolve(day + "-" + n + ".log.gz")))) {
        Files.copy(cur, out);
      }
    }
    latest = new PrintWriter(new OutputStreamWriter(Files.newOutputStream(cur), "UTF-8"));
    log("[Server thread/INFO]: Starting minecraft server version 1.20.1");
    log("Done (0.01s)! For help, type \"help\"");
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, "UTF-8"));
    String line;
    while ((line = in.readLine()) != null) {
      log("> " + line);
      if (line.equals("stop")) { log("Stopping the server"); System.exit(0); }
    }
    log("console closed");
    Thread.sleep(600000);
  }
}
)";

const std::string& ServerJar() {
  static std::string* jar = nullptr;
  if (jar) return *jar;
  static testsupport::TempDir* dir = new testsupport::TempDir;
  bool ok = testsupport::CompileJava(dir->path(), {{"Main.java", kServerMain}});
  jar = new std::string(ok ? testsupport::PackJar(dir->path(), ".", "Main") : std::string());
  return *jar;
}

std::string gunzip(const fs::path& p) {
  gzFile f = gzopen(p.c_str(), "rb");
  if (!f) return "";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return out;
}

// Running, not only not yet reaped: a zombie whose parent has gone may wait
// long for the system to reap it.
// A port that nothing listens on right now.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool alive(int pid) {
  if (pid <= 0) return false;
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

class ServerLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto j = util::LookPath("java");
    if (!j) GTEST_SKIP() << "no java on this machine";
    java = fs::canonical(*j).string();
    ASSERT_FALSE(ServerJar().empty()) << "javac could not build the stand-in server";
    up.on("/purpur/v2/purpur/1.20.1/latest/download", MockHTTP::Reply{200, ServerJar(), "application/java-archive"});
    json map = json::object();
    for (const auto& e : netx::Endpoints()) map[std::string(e.base)] = up.base() + "/none/" + std::string(e.key);
    map[std::string(netx::ep::PurpurAPI)] = up.base() + "/purpur";
    WriteAll(tmp.path() / "endpoints.json", map.dump());
    // The Java the start picks for 1.20.1 (major 17), known without a scan.
    json c = {{"java",
               {{"autoDownload", false},
                {"runtimes", json::array({{{"major", 17},
                                           {"version", "17.0.15"},
                                           {"path", java},
                                           {"home", fs::path(java).parent_path().parent_path().string()},
                                           {"source", "system"}}})}}}};
    WriteAll(tmp.path() / "app/VELMORA/config.json", c.dump());
  }
  void TearDown() override {
    client.reset();
    if (proc) proc->kill();
    for (int pid : pids)
      if (alive(pid)) ::kill(pid, SIGKILL);
  }

  void run() {
    client.reset();
    if (proc) {
      proc->kill();
      // The start line of the earlier run must not be taken for this one's.
      fs::remove(proc->logPath());
    }
    auto env = sandbox.env();
    env["VELMORA_ENDPOINTS"] = (tmp.path() / "endpoints.json").string();
    proc = std::make_unique<LauncherProcess>(tmp.path() / "app", std::vector<std::string>{"-headless"}, env);
    std::string base = proc->waitBase();
    ASSERT_FALSE(base.empty()) << proc->output();
    client = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
    client->set_read_timeout(60, 0);
  }
  json call(const std::string& path, int want = 200, const json& body = json::object()) {
    auto r = client->Post(path, body.dump(), "application/json");
    EXPECT_TRUE(r) << path;
    if (!r) return json();
    EXPECT_EQ(r->status, want) << path << " " << r->body;
    return json::parse(r->body, nullptr, false);
  }
  json task(const json& id) {
    json t;
    testsupport::WaitUntil(
        [&] {
          auto r = client->Get("/api/tasks/" + id.get<std::string>());
          t = r ? json::parse(r->body, nullptr, false) : json();
          return t.value("finished", false);
        },
        60s);
    return t;
  }
  json server(const std::string& id) {
    auto r = client->Get("/api/servers");
    EXPECT_TRUE(r) << "/api/servers";
    if (!r) return json();
    EXPECT_EQ(r->status, 200) << r->body;
    json list = json::parse(r->body);
    for (auto& s : list["servers"])
      if (s["id"] == id) return s;
    return json();
  }
  std::string log(const std::string& id) {
    auto r = client->Get("/api/servers/log?id=" + id);
    return r ? json::parse(r->body).value("text", "") : "";
  }
  bool logHas(const std::string& id, const std::string& text) {
    return testsupport::WaitUntil([&] { return log(id).find(text) != std::string::npos; }, 20s);
  }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  MockHTTP up;
  std::unique_ptr<LauncherProcess> proc;
  std::unique_ptr<httplib::Client> client;
  std::string java;
  std::vector<int> pids;
};

TEST_F(ServerLauncherTest, HistoryIsTheServersAndARunningServerSurvivesALauncherRestart) {
  run();
  int port = freePort();
  json made = call("/api/servers", 200,
                   {{"name", "Survival"}, {"gameVersion", "1.20.1"}, {"core", "purpur"}, {"source", "official"},
                    {"port", port}, {"memoryMB", 1024}, {"eula", true}});
  ASSERT_EQ(task(made["task"])["error"], "");
  const fs::path dir = tmp.path() / "app/VELMORA/servers/Survival";
  ASSERT_TRUE(fs::exists(dir / "server.json"));
  // Yesterday's run of the server: its own log with the evidence in it.
  WriteAll(dir / "logs/latest.log", "[Server thread/INFO]: <griefer> lava at spawn\n");

  json started = call("/api/servers/start?id=Survival");
  ASSERT_EQ(started["server"]["status"], "running") << started.dump();
  int pid = started["server"]["pid"];
  pids.push_back(pid);
  EXPECT_EQ(started["server"]["logFile"], (dir / "logs/velmora-console.log").string());
  ASSERT_TRUE(logHas("Survival", "Done (")) << log("Survival");

  // The server rolled its history away before writing; the launcher never emptied it.
  std::string day;
  for (const auto& e : fs::directory_iterator(dir / "logs"))
    if (e.path().string().ends_with("-1.log.gz")) day = e.path().filename().string();
  ASSERT_FALSE(day.empty()) << "no rolled log";
  EXPECT_EQ(gunzip(dir / "logs" / day), "[Server thread/INFO]: <griefer> lava at spawn\n");
  EXPECT_NE(ReadAll(dir / "logs/latest.log").find("Starting minecraft server"), std::string::npos);

  call("/api/servers/cmd", 200, {{"id", "Survival"}, {"command", "say before"}});
  ASSERT_TRUE(logHas("Survival", "> say before"));

  // The launcher ends without a word (a crash, a kill); the server keeps running.
  proc->kill();
  ASSERT_TRUE(alive(pid));
  run();
  json back = server("Survival");
  EXPECT_EQ(back["status"], "running") << back.dump();
  EXPECT_EQ(back["pid"], pid);
  EXPECT_EQ(back["logFile"], (dir / "logs/velmora-console.log").string());
  EXPECT_NE(log("Survival").find("> say before"), std::string::npos) << "the console file is read on";
  EXPECT_EQ(call("/api/servers/start?id=Survival", 400)["error"], "服务端已经在运行了");
  call("/api/servers/cmd", 200, {{"id", "Survival"}, {"command", "say after"}});
  ASSERT_TRUE(logHas("Survival", "> say after")) << log("Survival");
  EXPECT_EQ(log("Survival").find("console closed"), std::string::npos) << "the console input never ended";

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(call("/api/servers/stop?id=Survival")["ok"], true);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "the stop command reached the server";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !alive(pid); }, 5s));
  EXPECT_NE(log("Survival").find("Stopping the server"), std::string::npos);
  EXPECT_EQ(server("Survival")["status"], "stopped");

  // A second start rolls the first run's log too: both histories are kept.
  json again = call("/api/servers/start?id=Survival");
  int pid2 = again["server"]["pid"];
  pids.push_back(pid2);
  ASSERT_TRUE(logHas("Survival", "Done ("));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(dir / "logs" / (day.substr(0, day.size() - 9) + "-2.log.gz")); }, 5s));
  EXPECT_NE(gunzip(dir / "logs" / (day.substr(0, day.size() - 9) + "-2.log.gz")).find("> say after"), std::string::npos);

  // Taken back again after another restart, a delete stops the server before
  // its folder goes: Java never keeps running on a removed world.
  proc->kill();
  run();
  EXPECT_EQ(server("Survival")["status"], "running");
  EXPECT_EQ(call("/api/servers/delete?id=Survival")["ok"], true);
  EXPECT_FALSE(alive(pid2));
  EXPECT_FALSE(fs::exists(dir));
}

// A run file naming a process that has ended (or an id the system gave to
// another program since) takes nothing back.
TEST_F(ServerLauncherTest, ARunFileOfAnEndedServerIsDropped) {
  run();
  json made = call("/api/servers", 200,
                   {{"name", "Old"}, {"gameVersion", "1.20.1"}, {"core", "purpur"}, {"source", "official"},
                    {"memoryMB", 1024}, {"eula", true}});
  ASSERT_EQ(task(made["task"])["error"], "");
  proc->kill();
  const fs::path dir = tmp.path() / "app/VELMORA/servers/Old";
  // This test process is alive, but its start stamp is not the one recorded.
  WriteAll(dir / ".velmora-run.json",
           json({{"pid", ::getpid()}, {"stamp", "not-this-process"}, {"console", (dir / ".velmora-console").string()},
                 {"started", "2026-01-01T00:00:00Z"}, {"logFile", ""}})
               .dump());
  run();
  EXPECT_EQ(server("Old")["status"], "stopped");
  EXPECT_FALSE(fs::exists(dir / ".velmora-run.json"));
  EXPECT_EQ(call("/api/servers/stop?id=Old", 400)["error"], "服务端没有在运行");
}

}  // namespace
