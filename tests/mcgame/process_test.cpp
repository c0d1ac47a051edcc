// The game process and its launch log, with small shell scripts standing in
// for Java (the real Java runs in the end-to-end test).
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

#include <regex>

#include "support/wait.h"
#include "common.h"
#include "gpu/gpu.h"
#include "mc/launch.h"
#include "util/log.h"
#include "util/strings.h"

using namespace mcgame;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Collects the lines a launch hands to OnLog. Output may arrive on a thread other than the test's,
// so mu_ guards all_ on both sides. The callback captures this, so the object has to outlive any
// launch still holding it.
class Lines {
 public:
  std::function<void(const std::string&)> fn() {
    return [this](const std::string& l) {
      std::lock_guard lk(mu_);
      all_.push_back(l);
    };
  }
  // Returns a copy made under the lock, so a test can compare it while a running game keeps adding
  // lines.
  std::vector<std::string> get() {
    std::lock_guard lk(mu_);
    return all_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> all_;
};

// Each test gets fresh folders and a fresh line collector. The usual path is script() to write a
// fake Java, options() to build a launch around it, mc::Start to run it, then body() or lines to
// see what came out. The running and starting marks live in mc rather than here, so a test that
// takes one has to give it back.
class Process : public ::testing::Test {
 protected:
  // A stand-in for bin/java that runs body.
  std::string script(const std::string& body) {
    // The counter gives each script in a test its own path, so a second one does not overwrite the
    // first.
    fs::path p = d.root() / ("java-" + std::to_string(n_++));
    WriteAll(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  // Builds a launch that is complete except for its folder: GameDir is only named here, not
  // created. The id goes into both InstanceID and GameDir, while the version stays v1 whatever the
  // id is.
  mc::LaunchOptions options(const std::string& java, const std::string& id = "inst") {
    auto v = std::make_shared<mc::Version>();
    v->ID = "v1";
    v->MainClass = "net.minecraft.client.main.Main";
    // The session stands without a flag in front of it, so masking by flag name cannot catch the
    // token inside it. The token test depends on this.
    v->LegacyArgs = "--username ${auth_player_name} ${auth_session} --accessToken ${auth_access_token} --uuid ${auth_uuid}";
    mc::LaunchOptions o;
    o.Version = v;
    o.InstanceID = id;
    o.GameDir = (d.mc() / "versions" / id).string();
    o.JavaPath = java;
    o.PlayerName = "Alex";
    o.UUID = "00112233445566778899aabbccddeeff";
    o.AccessToken = "SECRET-token-0123456789";
    o.OnLog = lines.fn();
    return o;
  }
  // The lines of the launch log after its header.
  std::vector<std::string> body(const std::string& id) {
    auto all = util::Split(ReadAll(mc::LaunchLogPath(d.paths().Data, id)), '\n');
    // The header ends at the first line of exactly 32 dashes. Split keeps the empty piece after
    // the last line feed, which is why the expected bodies end in "".
    auto dash = std::find(all.begin(), all.end(), std::string(32, '-'));
    EXPECT_NE(dash, all.end());
    // Without a separator the whole log is returned, so the failing comparison still shows what
    // was written.
    return dash == all.end() ? all : std::vector<std::string>(dash + 1, all.end());
  }
  // Polls every 10 ms and gives up after ms, 5 seconds by default.
  static bool waitUntil(const std::function<bool()>& f, int ms = 5000) {
    return testsupport::WaitUntil(f, std::chrono::milliseconds(ms), std::chrono::milliseconds(10));
  }

  Dirs d;
  Lines lines;
  int n_ = 0;
};

TEST_F(Process, EarlyExitExplainsAndShowsTheLogTail) {
  auto o = options(script("echo 'Error: java.lang.UnsupportedClassVersionError: Main'\nexit 1"));
  auto r = mc::Start(d.paths(), o);
  ASSERT_FALSE(r);
  auto parts = util::Split(r.error().text(), '\n');
  // Guards the indexing below: headline, cause, blank line and tail heading, then at least one
  // line of the log.
  ASSERT_GE(parts.size(), 5u);
  EXPECT_EQ(parts[0], "游戏进程启动后立即退出（exit status 1）");
  EXPECT_EQ(parts[1], "原因判断：Java 版本太低，请在实例设置里换成更高版本的 Java");
  EXPECT_EQ(parts[2], "");
  EXPECT_EQ(parts[3], "—— 启动日志末尾 ——");
  // The error has to end with the same 40-line tail that is read here afterwards, exit line
  // included. Start must therefore write the exit line before it composes the error.
  std::string tail = mc::TailLogFile(mc::LaunchLogPath(d.paths().Data, "inst"), 40).text;
  EXPECT_TRUE(r.error().text().ends_with("—— 启动日志末尾 ——\n" + tail));
  EXPECT_TRUE(tail.ends_with("\n[进程退出] exit status 1\n")) << tail;
  EXPECT_TRUE(tail.starts_with("===== 柚岚启动器 启动日志 =====\n")) << "a short log is shown whole";
  EXPECT_FALSE(mc::IsRunning("inst"));
  // A successful BeginStart sets the mark itself, hence the EndStart right after it.
  EXPECT_TRUE(mc::BeginStart("inst")) << "the starting mark is cleared on the way out";
  mc::EndStart("inst");
}

TEST_F(Process, ExitWithCodeZeroStillFailsTheStart) {
  auto r = mc::Start(d.paths(), options(script("exit 0")));
  ASSERT_FALSE(r);
  auto parts = util::Split(r.error().text(), '\n');
  EXPECT_EQ(parts[0], "游戏进程启动后立即退出");
  // The script printed nothing to diagnose, so the cause line is left out and the blank line moves
  // up from index 2 to index 1. The headline also drops its bracketed status for exit code 0.
  EXPECT_EQ(parts[1], "");
  EXPECT_TRUE(r.error().text().ends_with("\n[进程退出] 正常结束（退出码 0）\n"));
}

TEST_F(Process, OutputReachesLogAndCallbackLineByLine) {
  // Covers a CRLF line, an empty one, one with two carriage returns and a last one without a line
  // end. All trailing carriage returns go, so "two\r\r\n" arrives as "two", and the unfinished
  // "last" is still delivered when the output closes.
  auto r = mc::Start(d.paths(), options(script("printf 'one\\r\\n\\r\\ntwo\\r\\r\\nlast'\nexit 3")));
  ASSERT_FALSE(r);
  EXPECT_EQ(lines.get(), (std::vector<std::string>{"one", "", "two", "last"}));
  // The log adds a blank line between the output and the exit line; the final "" comes from the
  // line feed that ends the file.
  EXPECT_EQ(body("inst"), (std::vector<std::string>{"one", "", "two", "last", "", "[进程退出] exit status 3", ""}));
}

TEST_F(Process, RunningGameIsTrackedUntilStopped) {
  // With exec the sleep takes over the shell's process, so the kill hits the sleeper itself. As a
  // child it would survive a kill of the shell alone and keep the output open.
  auto o = options(script("echo started\nexec sleep 30"));
  auto start = std::chrono::steady_clock::now();
  auto r = mc::Start(d.paths(), o);
  ASSERT_TRUE(r) << r.error().text();
  // Start does not report success at once: it watches for an early exit first, so a good start
  // takes about two seconds. Only the lower bound is checked, as a busy machine can take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
  auto rec = *r;
  EXPECT_EQ(rec->InstanceID, "inst");
  EXPECT_EQ(rec->LogPath, mc::LaunchLogPath(d.paths().Data, "inst"));
  EXPECT_GT(rec->Cmd, 0);
  EXPECT_TRUE(mc::IsRunning("inst"));
  auto ids = mc::RunningIDs();
  EXPECT_NE(std::find(ids.begin(), ids.end(), "inst"), ids.end());
  // BeginStart refuses a running instance just as it refuses one being started, so the second
  // Start below fails before launching anything.
  EXPECT_FALSE(mc::BeginStart("inst"));
  auto again = mc::Start(d.paths(), o);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "实例正在启动或运行中");
  // Still a single "started": the refused second Start neither ran the script again nor touched
  // the running game's log.
  EXPECT_EQ(lines.get(), std::vector<std::string>{"started"});
  EXPECT_EQ(body("inst"), (std::vector<std::string>{"started", ""}));  // readable while the game runs

  ASSERT_TRUE(mc::Stop("inst"));
  // Stop may return before the exit has been noticed, so the test polls. Exited, ExitErr and the
  // log's exit line are read straight afterwards, so they must be in place before IsRunning turns
  // false.
  ASSERT_TRUE(waitUntil([] { return !mc::IsRunning("inst"); }));
  EXPECT_TRUE(rec->Exited);
  ASSERT_TRUE(rec->ExitErr);
  // A process ended by a signal has no exit status, so the signal is named instead.
  EXPECT_EQ(rec->ExitErr->text(), "signal: killed");
  EXPECT_EQ(body("inst"), (std::vector<std::string>{"started", "", "[进程退出] signal: killed", ""}));
  auto stop = mc::Stop("inst");
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().text(), "实例未在运行");
}

TEST_F(Process, StartingInstanceIsRefused) {
  // The starting mark alone is enough for a refusal; no process exists for this id.
  ASSERT_TRUE(mc::BeginStart("busy"));
  auto r = mc::Start(d.paths(), options(script("exit 0"), "busy"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "实例正在启动或运行中");
  mc::EndStart("busy");
}

TEST_F(Process, AccessTokenNeverReachesLogsOrErrors) {
  std::vector<std::string> launcherLog;
  std::mutex mu;
  // The sink captures two locals by reference, so it is taken out again right after Start, before
  // an ASSERT can leave the function and destroy them.
  util::SetLogSink([&](std::string_view l) {
    std::lock_guard lk(mu);
    launcherLog.emplace_back(l);
  });
  // $* makes the game print its whole command line, token included, so the output has to be masked
  // as well as the header. The second line sets off the expired-login diagnosis.
  auto o = options(script("echo \"got: $*\"\necho 'invalid session'\nexit 2"));
  o.OnLog = mc::LogToLauncher;
  auto r = mc::Start(d.paths(), o);
  util::SetLogSink(nullptr);
  ASSERT_FALSE(r);
  const std::string token = o.AccessToken;
  std::string log = ReadAll(mc::LaunchLogPath(d.paths().Data, "inst"));
  EXPECT_EQ(log.find(token), std::string::npos) << log;
  EXPECT_EQ(r.error().text().find(token), std::string::npos) << r.error().text();
  EXPECT_NE(r.error().text().find("原因判断：登录信息过期，到「账号」页重新登录"), std::string::npos);
  // The header masks by flag; the session passed without a flag is masked by value.
  EXPECT_NE(log.find("参数: -Xmx2048M "), std::string::npos) << log;
  // The session expands to token:, the access token, a colon and the UUID. Only the token is
  // hidden there, so the UUID stays readable in that spot while the one after --uuid becomes ***.
  EXPECT_NE(log.find("--username Alex token:***:" + o.UUID + " --accessToken *** --uuid ***\n"), std::string::npos)
      << log;
  std::lock_guard lk(mu);
  ASSERT_FALSE(launcherLog.empty());
  // Keeps the check from passing emptily: finding no token proves little unless the game's output
  // really reached the launcher log.
  bool sawGame = false;
  for (const auto& l : launcherLog) {
    EXPECT_EQ(l.find(token), std::string::npos) << l;
    sawGame = sawGame || l.find("[mc] got: ") != std::string::npos;
  }
  EXPECT_TRUE(sawGame);
}

TEST_F(Process, RefusedStarts) {
  // The file exists but is never made executable, so it passes the existence check and fails only
  // when it is run. That is why this is the one case with a line in the launch log.
  std::string notExec = (d.root() / "not-executable").string();
  WriteAll(notExec, "#!/bin/sh\n");
  struct Case {
    std::string java;
    bool noVersion;
    std::string want;  // prefix
    bool logged;       // "[启动失败]" in the launch log
  } cases[] = {
      {"", false, "没有可用的 Java", false},
      {"/nonexistent/bin/java", false, "Java 不存在: /nonexistent/bin/java", false},
      {"/bin/sh", true, "版本为空", false},
      {notExec, false, "启动 Java 失败: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Clears the previous case's log, so a failure line found below belongs to this case. Removing
    // a file that is not there is no error.
    fs::remove(mc::LaunchLogPath(d.paths().Data, "inst"));
    auto o = options(c.java);
    // This case uses /bin/sh, which exists, so the missing version is the only thing left to
    // refuse.
    if (c.noVersion) o.Version.reset();
    auto r = mc::Start(d.paths(), o);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.want)) << r.error().text();
    EXPECT_FALSE(mc::IsRunning("inst"));
    // Each refusal has to clear the starting mark. The cases share one id, so a mark left behind
    // would make the next one fail with the wrong message.
    EXPECT_TRUE(mc::BeginStart("inst"));
    mc::EndStart("inst");
    std::string log = fs::exists(mc::LaunchLogPath(d.paths().Data, "inst"))
                          ? ReadAll(mc::LaunchLogPath(d.paths().Data, "inst"))
                          : "";
    EXPECT_EQ(log.find("[启动失败] ") != std::string::npos, c.logged) << log;
  }
}

TEST_F(Process, EnvironmentAndWorkingFolder) {
  ::setenv("JAVA_TOOL_OPTIONS", "-Dinjected=1", 1);
  ::setenv("APPDATA", "/launcher/appdata", 1);
  // ${VAR-unset} prints "unset" only for a variable that does not exist, so JTO=[] means set but
  // empty. Plain $APPDATA shows [] for both unset and empty.
  std::string java = script(
      "echo \"JTO=[${JAVA_TOOL_OPTIONS-unset}]\"\necho \"APPDATA=[$APPDATA]\"\necho \"DRI=[${DRI_PRIME-unset}]\"\n"
      "pwd -P\nexit 0");
  auto o = options(java);
  // Start has to create the game folder itself, since the script is later found running in it.
  ASSERT_FALSE(fs::exists(o.GameDir));
  (void)mc::Start(d.paths(), o);
  auto plain = body("inst");
  ASSERT_GE(plain.size(), 4u);
  EXPECT_EQ(plain[0], "JTO=[]");
  EXPECT_EQ(plain[1], "APPDATA=[/launcher/appdata]");
  EXPECT_EQ(plain[2], "DRI=[unset]");
  // pwd -P resolves symbolic links, so the expected path has to be resolved too.
  EXPECT_EQ(plain[3], fs::canonical(o.GameDir).string());
  EXPECT_FALSE(gpu::GetPreference(java));

  ::unsetenv("APPDATA");
  o.DiscreteGPU = true;
  (void)mc::Start(d.paths(), o);
  // Seeing the second run's values here also shows that each Start begins the log anew; with an
  // appended log, body() would stop at the first header.
  auto gpuRun = body("inst");
  ASSERT_GE(gpuRun.size(), 3u);
  EXPECT_EQ(gpuRun[1], "APPDATA=[]");
  EXPECT_EQ(gpuRun[2], "DRI=[1]");
  EXPECT_EQ(gpu::GetPreference(java), gpu::kHighPerformance);
  ::unsetenv("JAVA_TOOL_OPTIONS");
}

TEST_F(Process, GameGetsAUTF8CharacterType) {
  // LC_ALL overrides LC_CTYPE, which overrides LANG. If the one that counts is not UTF-8, LC_CTYPE
  // becomes C.UTF-8 and LANG is kept: LANG=C alone gives CTYPE=[C.UTF-8] LANG=[C]. An LC_ALL of
  // POSIX would still win over that, so it is replaced as well.
  struct Case {
    std::map<std::string, std::string> env;  // LC_ALL, LC_CTYPE, LANG of the launcher ("" = unset)
    std::string want;                        // what the game sees
  } cases[] = {
      {{{"LANG", "zh_CN.UTF-8"}}, "ALL=[unset] CTYPE=[unset] LANG=[zh_CN.UTF-8]"},
      {{{"LANG", "C"}, {"LC_CTYPE", "en_US.utf8"}}, "ALL=[unset] CTYPE=[en_US.utf8] LANG=[C]"},
      {{{"LANG", "C"}}, "ALL=[unset] CTYPE=[C.UTF-8] LANG=[C]"},
      {{}, "ALL=[unset] CTYPE=[C.UTF-8] LANG=[unset]"},
      {{{"LC_ALL", "POSIX"}, {"LANG", "zh_CN.UTF-8"}}, "ALL=[C.UTF-8] CTYPE=[C.UTF-8] LANG=[zh_CN.UTF-8]"},
  };
  // Holds only the variables that were set, so the restore at the end can tell an empty value from
  // an absent one.
  std::map<std::string, std::string> saved;
  for (const char* k : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* v = std::getenv(k)) saved[k] = v;
  std::string java = script("echo \"ALL=[${LC_ALL-unset}] CTYPE=[${LC_CTYPE-unset}] LANG=[${LANG-unset}]\"\nexit 0");
  for (const auto& c : cases) {
    for (const char* k : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      auto it = c.env.find(k);
      // A variable the case does not name is removed, so neither the host's setting nor the
      // previous case's leaks in.
      if (it == c.env.end())
        ::unsetenv(k);
      else
        ::setenv(k, it->second.c_str(), 1);
    }
    (void)mc::Start(d.paths(), options(java));
    auto out = body("inst");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], c.want);
  }
  for (const char* k : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (saved.count(k))
      ::setenv(k, saved[k].c_str(), 1);
    else
      ::unsetenv(k);
  }
}

TEST_F(Process, LaunchLogHeader) {
  // Natives are counted in the folder of version v1, not in the instance's; these two files give
  // the count of 2 in the header.
  WriteAll(d.mc() / "versions/v1/natives/a.so", "a");
  WriteAll(d.mc() / "versions/v1/natives/b.so", "b");
  // The colon and the slash become underscores in the file name only; the header shows the id
  // unchanged.
  auto o = options(script("exit 0"), "my:inst/1");
  // Zero is logged as given, yet the argument line below still carries -Xmx2048M.
  o.MemoryMB = 0;
  (void)mc::Start(d.paths(), o);
  fs::path log = d.data() / "logs/launch-my_inst_1.log";
  ASSERT_TRUE(fs::exists(log));
  auto l = util::Split(ReadAll(log), '\n');
  ASSERT_GE(l.size(), 11u);
  EXPECT_EQ(l[0], "===== 柚岚启动器 启动日志 =====");
  EXPECT_TRUE(std::regex_match(l[1], std::regex("启动时间: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}"))) << l[1];
  EXPECT_EQ(l[2], "实例: my:inst/1");
  EXPECT_EQ(l[3], "游戏版本: v1");
  EXPECT_EQ(l[4], "主类: net.minecraft.client.main.Main");
  EXPECT_EQ(l[5], "Java: " + o.JavaPath);
  EXPECT_EQ(l[6], "内存: 0 MB");
  EXPECT_EQ(l[7], "游戏目录: " + o.GameDir);
  EXPECT_EQ(l[8], "本机库文件: 2 个");
  EXPECT_TRUE(l[9].starts_with("参数: -Xmx2048M -Djava.library.path=")) << l[9];
  EXPECT_EQ(l[10], std::string(32, '-'));

  // An instance's folder is not its game version: the record's is named.
  o = options(script("exit 0"), "lw152");
  // Takes precedence over the version's own ID, which the header used above when this was not set.
  o.GameVersion = "1.5.2";
  (void)mc::Start(d.paths(), o);
  l = util::Split(ReadAll(d.data() / "logs/launch-lw152.log"), '\n');
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(l[2], "实例: lw152");
  EXPECT_EQ(l[3], "游戏版本: 1.5.2");
}

// ---- the log helpers ----

TEST(LaunchLog, FileNames) {
  // Each character unfit for a file name becomes one underscore, so six of them give six. Spaces
  // and Chinese characters stay.
  struct Case {
    const char* id;
    const char* file;
  } cases[] = {
      {"plain", "launch-plain.log"},
      {"a:b/c\\d", "launch-a_b_c_d.log"},
      {"*?\"<>|", "launch-______.log"},
      {"中文 实例", "launch-中文 实例.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(mc::LaunchLogPath("/data", c.id), std::string("/data/logs/") + c.file);
}

// A log of hours is megabytes: the tail comes from its end, whole lines only,
// the same lines whether they cross the reader's chunk edges or not.
TEST(LaunchLog, TailOfALargeLog) {
  // TailLog gets only an id, so it depends on d having set up the data folder it looks in.
  Dirs d;
  fs::path p = d.data() / "logs/launch-big.log";
  struct Case {
    const char* name;
    size_t lines;
    size_t width;  // bytes of filler per line
    const char* eol;
  } cases[] = {
      {"short lines over many chunks", 200000, 7, "\n"},
      {"CRLF lines", 50000, 30, "\r\n"},
      {"lines longer than the byte limit allows for 1200", 3000, 2000, "\n"},
  };
  for (const auto& c : cases) {
    std::string body;
    // The running number makes every line distinct, so a lost, repeated or cut line shows up in
    // the comparison below.
    for (size_t i = 0; i < c.lines; i++) body += fmt::format("{:08} {}{}", i, std::string(c.width, 'x'), c.eol);
    WriteAll(p, body);
    auto t = mc::TailLog("big", 1200);
    ASSERT_TRUE(t.ok) << c.name;
    auto got = util::Split(t.text, '\n');
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_EQ(got.back(), "") << c.name;  // the file ends with a line end
    got.pop_back();
    // The empty piece after the final line feed uses up one of the 1200, leaving 1199. The wide
    // lines are 2010 bytes each, about 2.4 MB for 1200, so the byte limit ends the tail sooner.
    if (c.width < 100) {
      EXPECT_EQ(got.size(), 1199u) << c.name;
    } else {
      EXPECT_GE(got.size(), 400u) << c.name;
      EXPECT_LT(got.size(), 1199u) << c.name;
    }
    // Consecutive, complete, and ending at the file's last line.
    size_t first = c.lines - got.size();
    for (size_t i = 0; i < got.size(); i++) {
      ASSERT_EQ(got[i], fmt::format("{:08} {}", first + i, std::string(c.width, 'x'))) << c.name << " line " << i;
    }
  }
}

TEST(LaunchLog, TailClearAndState) {
  Dirs d;
  fs::path p = d.data() / "logs/launch-x.log";
  // The single CRLF shows that the tail drops the carriage return while the size counts it: 3
  // bytes for the first line, 16 for 2 to 9 and 3 for the last make 22.
  WriteAll(p, "1\r\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
  // An n of 0 means no limit, and an n beyond the line count returns the whole log.
  struct Case {
    int n;
    std::string want;
  } cases[] = {
      {0, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"},
      {40, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"},
      {2, "10\n"},  // the piece after the final line feed counts as a line
      {3, "9\n10\n"},
  };
  for (const auto& c : cases) {
    auto t = mc::TailLog("x", c.n);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.text, c.want) << c.n;
  }
  EXPECT_FALSE(mc::TailLog("never", 40).ok);

  auto st = mc::LogState("x");
  EXPECT_TRUE(st.exists);
  EXPECT_EQ(st.size, 22);
  EXPECT_EQ(st.path, p.string());
  ASSERT_TRUE(mc::ClearLaunchLog("x"));
  EXPECT_EQ(mc::LogState("x").size, 0);
  // Clearing a log that was never written succeeds and leaves an empty file behind.
  EXPECT_TRUE(mc::ClearLaunchLog("never-started"));
  EXPECT_TRUE(fs::exists(d.data() / "logs/launch-never-started.log"));
  EXPECT_FALSE(mc::LogState("gone").exists);
  // A missing logs folder is no error; a log path that is a folder is one.
  fs::create_directories(d.data() / "logs/launch-dir.log");
  EXPECT_FALSE(mc::ClearLaunchLog("dir"));
  fs::remove_all(d.data() / "logs");
  EXPECT_TRUE(mc::ClearLaunchLog("x"));
}

TEST(LaunchLog, MaskArgs) {
  // Flags match by their exact name, followed by a separate value or by = and the value. That is
  // why --accessTokenX and --uuidx=1 pass unchanged.
  EXPECT_EQ(mc::detail::maskArgs({"--accessToken", "abc", "--uuid=u1", "--clientId", "c", "--auth_uuid", "a",
                                  "--session", "s", "--username", "n", "--accessTokenX", "v", "--uuidx=1"}),
            "--accessToken *** --uuid=*** --clientId *** --auth_uuid *** --session *** --username n --accessTokenX v "
            "--uuidx=1");
  // A flag at the very end has no value to mask, and nothing past the list may be read.
  EXPECT_EQ(mc::detail::maskArgs({"--accessToken"}), "--accessToken");
  // Values are masked wherever they stand, unless too short to be a secret.
  EXPECT_EQ(mc::detail::maskSecret("a token:tok-12345678:u tok-12345678", "tok-12345678"), "a token:***:u ***");
  // Masking so short a value would also hit unrelated text, here the leading 0.
  EXPECT_EQ(mc::detail::maskSecret("0 token:0:u", "0"), "0 token:0:u");
  EXPECT_EQ(mc::detail::maskSecret("text", ""), "text");
  EXPECT_EQ(mc::detail::maskArgs({}), "");
}

TEST(LaunchLog, Diagnose) {
  // Order matters where a text fits two hints: running out of memory wins over the missing class
  // that follows it. An unknown text gives an empty hint.
  struct Case {
    const char* text;
    const char* hint;
  } cases[] = {
      {"java.lang.UnsatisfiedLinkError: no lwjgl64", "缺少本机库（natives 未解压或被拦截），可以点「校验文件」重新补齐"},
      {"class has been compiled by a more recent version of the Java Runtime",
       "Java 版本太低，请在实例设置里换成更高版本的 Java"},
      {"java.lang.OutOfMemoryError and then NoClassDefFoundError", "内存不足，把实例内存调大一点再试"},
      {"java.lang.ClassNotFoundException: x", "缺少依赖库，点「校验文件」补齐后再启动"},
      {"Error: Could not find or load main class Main", "classpath 或主类不对，通常是客户端 jar 没下全，点「校验文件」修复"},
      {"Exception in thread \"main\" java.lang.Error", "游戏 JVM 启动阶段异常，详情看上面的报错行"},
      {"# A FATAL ERROR has been detected", "游戏 JVM 启动阶段异常，详情看上面的报错行"},
      {"Invalid session", "登录信息过期，到「账号」页重新登录"},
      {"all fine", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mc::detail::diagnose(c.text), c.hint) << c.text;
}

}  // namespace
