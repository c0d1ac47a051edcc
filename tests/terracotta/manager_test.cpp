// The multiplayer tool manager against the stand-in tool: writing the files,
// the port file, start, state, host, join, reset and stop; and the package's
// small functions.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <set>

#include "common.h"
#include "netx/netx.h"
#include "support/mockhttp.h"

namespace tctest {
namespace {

using nlohmann::json;
using terracotta::Manager;
using terracotta::Options;

// Only the permission, setuid, setgid and sticky bits are kept, so the file type does not get in
// the way of a comparison with 0755. The struct starts zeroed, so a path that cannot be read gives
// 0, which none of the expected modes equals.
unsigned modeOf(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The name=value pairs of a request target, and its path.
std::pair<std::string, std::set<std::string>> splitTarget(const std::string& target) {
  auto q = target.find('?');
  // A set makes the comparison independent of the order in which the parameters were written; a
  // repeated pair would collapse into one.
  std::set<std::string> pairs;
  if (q != std::string::npos)
    for (auto& kv : util::Split(target.substr(q + 1), '&'))
      if (!kv.empty()) pairs.insert(kv);
  // Without a question mark q is npos, and substr(0, npos) is the whole target. A bare trailing
  // question mark, as in "/state/scanning?", gives the path and an empty set.
  return {target.substr(0, q), pairs};
}

// ---------------------------------------------------------------------------
// Package functions

TEST_F(ToolTest, ReadPortFile) {
  struct Case {
    const char* text;
    std::optional<int> want;
  };
  // The accepted range is 1 to 65535, tested on both sides of each end. Leading zeros are allowed
  // (000123 is 123), and a number too long for an int yields no port instead of a wrapped one.
  // Quoted or negative numbers, a key in another case and a longer key that ends in "port" do not
  // match.
  const Case cases[] = {
      {R"({"port": 8080})", 8080},
      {"{\"pid\": 7,\n \"port\"\t:\n  25565, \"port\": 1}", 25565},  // the first match counts
      {R"({"port":1})", 1},
      {R"({"port":65535})", 65535},
      {R"({"port":000123})", 123},
      {R"({"port": 0})", std::nullopt},
      {R"({"port": 65536})", std::nullopt},
      {R"({"port": 70000})", std::nullopt},
      {R"({"port": 99999999999999999999999})", std::nullopt},
      {R"({"port": "8080"})", std::nullopt},
      {R"({"port": -5})", std::nullopt},
      {R"({"Port": 8080})", std::nullopt},
      {R"({"sport": 8080})", std::nullopt},
      {R"({"port": 80)", 80},  // only the pattern is read, not the JSON
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = tmp / "port.json";
    testsupport::WriteAll(path, c.text);
    EXPECT_EQ(terracotta::readPortFile(path.string()), c.want) << c.text;
  }
  // A missing file gives the same answer as an unusable one, so a caller that polls needs no
  // separate check for existence.
  EXPECT_EQ(terracotta::readPortFile((tmp / "missing.json").string()), std::nullopt);
}

TEST_F(ToolTest, EscapeAndQuery) {
  // Escaping works on UTF-8 bytes, so the one Chinese character becomes three escapes. A space
  // turns into %20, not a plus sign, and the tilde is escaped too, which many URL encoders leave
  // alone.
  const std::pair<std::string, std::string> escapes[] = {
      {"U/ABCD-EFGH-IJKL-MNOP", "U%2FABCD-EFGH-IJKL-MNOP"},
      {"Az09-_.", "Az09-_."},
      {"a b~c+d", "a%20b%7Ec%2Bd"},
      {"中", "%E4%B8%AD"},
      {"&=?%", "%26%3D%3F%25"},
      {"", ""},
  };
  for (const auto& [in, want] : escapes) EXPECT_EQ(terracotta::urlEscape(in), want) << in;

  EXPECT_EQ(terracotta::query({}), "");
  // Parameters with an empty value are left out entirely, name included, so a caller may pass
  // blank fields straight through.
  EXPECT_EQ(terracotta::query({{"room", ""}, {"player", ""}}), "");
  EXPECT_EQ(terracotta::query({{"room", ""}, {"player", "Steve"}}), "player=Steve");
  // The question mark is added here because query returns the pairs alone and splitTarget looks
  // for one.
  auto both = splitTarget("?" + terracotta::query({{"room", "U/X"}, {"player", "A B"}}));
  EXPECT_EQ(both.second, (std::set<std::string>{"room=U%2FX", "player=A%20B"}));
  // "player=p" is 8 characters long, so a first separator at index 8 means player stands before
  // room; with "room=r" in front it would be at 6.
  EXPECT_EQ(terracotta::query({{"room", "r"}, {"player", "p"}}).find('&'), 8u) << "one separator, none leading";
}

TEST_F(ToolTest, SameSize) {
  testsupport::WriteAll(tmp / "f", "12345");
  fs::create_directories(tmp / "dir");
  EXPECT_TRUE(terracotta::sameSize((tmp / "f").string(), 5));
  EXPECT_FALSE(terracotta::sameSize((tmp / "f").string(), 4));
  // A missing file must not pass for an empty one, or a payload file of size 0 would never be
  // written.
  EXPECT_FALSE(terracotta::sameSize((tmp / "missing").string(), 0));
  // The size asked for is the 5 bytes of f; a folder is refused as a match.
  EXPECT_FALSE(terracotta::sameSize((tmp / "dir").string(), static_cast<std::int64_t>(fs::file_size(tmp / "f"))));
}

TEST_F(ToolTest, DirFollowsTheDataDirectory) {
  EXPECT_EQ(terracotta::Dir(), (data / "tools/terracotta").string());
  // The paths are changed after the first call to show that Dir is worked out from the current
  // configuration each time, not remembered.
  cfg::OverridePaths((tmp / "other/.minecraft").string(), (tmp / "other/VELMORA").string());
  EXPECT_EQ(terracotta::Dir(), (tmp / "other/VELMORA/tools/terracotta").string());
}

TEST_F(ToolTest, GetRepliesAndErrors) {
  testsupport::MockHTTP mock;
  mock.on("/ok", testsupport::MockHTTP::Reply{200, "body"});
  mock.on("/busy", testsupport::MockHTTP::Reply{500, "  busy \n", "text/plain"});
  mock.on("/missing", testsupport::MockHTTP::Reply{404, ""});
  // This body is 4096 bytes over the cap. The check below expects success with exactly kBodyCap
  // bytes: a long reply is cut, not turned into an error.
  mock.on("/big", testsupport::MockHTTP::Reply{200, std::string(terracotta::kBodyCap + 4096, 'x')});
  mock.on("/slow", testsupport::MockHTTP::Reply{200, "late", "text/plain", 2000ms});
  // The port is what follows the last colon of the base address; the first colon belongs to the
  // scheme.
  int port = std::stoi(mock.base().substr(mock.base().rfind(':') + 1));

  auto ok = terracotta::get(port, "/ok", 2s);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, "body");

  auto busy = terracotta::get(port, "/busy", 2s);
  ASSERT_FALSE(busy);
  // The blanks and line break around the body are trimmed before it joins the message. An empty
  // body, as in the 404 case, leaves the message ending at its colon.
  EXPECT_EQ(busy.error().text(), "上游返回 500：busy");
  auto missing = terracotta::get(port, "/missing", 2s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "上游返回 404：");

  auto big = terracotta::get(port, "/big", 5s);
  ASSERT_TRUE(big) << big.error().text();
  EXPECT_EQ(big->size(), terracotta::kBodyCap);

  auto t0 = std::chrono::steady_clock::now();
  auto slow = terracotta::get(port, "/slow", 300ms);
  EXPECT_FALSE(slow);
  // The reply is held back for 2000 ms, so a bound of 1500 ms can only be met if the 300 ms limit
  // cut the call short.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
}

TEST_F(ToolTest, GetNeverUsesAProxy) {
  testsupport::MockHTTP mock;
  mock.on("/meta", testsupport::MockHTTP::Reply{200, "{}"});
  int port = std::stoi(mock.base().substr(mock.base().rfind(':') + 1));
  // A proxy that refuses every connection.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  // This is the control: an ordinary request to the same address must fail under these variables.
  // Without it, the success of get below would not show that the proxy was bypassed.
  netx::Request viaProxy;
  viaProxy.url = mock.base() + "/meta";
  viaProxy.plain = true;
  viaProxy.timeout = 2s;
  EXPECT_FALSE(netx::Do(viaProxy)) << "the environment's proxy is in force for ordinary requests";
  auto r = terracotta::get(port, "/meta", 2s);
  // A non-fatal check, so that the test goes on to clear the proxy variables; the fixture's
  // TearDown clears only the FAKE_TC ones.
  EXPECT_TRUE(r) << r.error().text();
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
}

// ---------------------------------------------------------------------------
// Start

TEST_F(ToolTest, FirstStartWritesTheFilesAndReturnsThePortTheToolWrote) {
  auto m = manager();
  // Port 0 stands for no running tool, and the other tests rely on that after failures and stops.
  EXPECT_EQ(m->Port(), 0);
  auto port = m->Start();
  ASSERT_TRUE(port) << port.error().text();
  EXPECT_EQ(m->Port(), *port);

  fs::path dir = terracotta::Dir();
  EXPECT_EQ(testsupport::ReadAll(dir / "terracotta.exe"), fakeBytes());
  EXPECT_EQ(testsupport::ReadAll(dir / "VCRUNTIME140.DLL"), "runtime library bytes");
  EXPECT_EQ(modeOf(dir / "terracotta.exe"), 0755u);
  EXPECT_EQ(modeOf(dir / "VCRUNTIME140.DLL"), 0644u);
  EXPECT_TRUE(fs::is_directory(data / "state"));

  auto runs = launches();
  ASSERT_EQ(runs.size(), 1u);
  fs::path portFile = data / "state/terracotta.json";
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"--hmcl2", portFile.string()}));
  EXPECT_EQ(fs::path(runs[0].cwd), fs::canonical(dir));
  EXPECT_EQ(terracotta::readPortFile(portFile.string()), *port);
  EXPECT_TRUE(received("/meta")) << "the fresh tool is probed";
}

TEST_F(ToolTest, FilesOfTheRightSizeAreKeptOthersRewritten) {
  fs::path dir = data / "tools/terracotta";
  fs::create_directories(dir);
  // Same length as the payload's library (21 bytes) but other content. That it survives the start
  // shows that size alone decides whether a file is rewritten.
  const std::string keptDLL(std::string("runtime library bytes").size(), 'k');
  testsupport::WriteAll(dir / "VCRUNTIME140.DLL", keptDLL);
  testsupport::WriteAll(dir / "terracotta.exe", "an old tool");
  auto m = manager();
  auto port = m->Start();
  ASSERT_TRUE(port) << port.error().text();
  EXPECT_EQ(testsupport::ReadAll(dir / "terracotta.exe"), fakeBytes());
  EXPECT_EQ(testsupport::ReadAll(dir / "VCRUNTIME140.DLL"), keptDLL);
  (void)m->Stop();

  // A second start stats both files and writes neither.
  testsupport::WriteAll(dir / "VCRUNTIME140.DLL", "short");
  // The library now holds 5 bytes instead of 21, so this start has to replace it, while the
  // executable still matches in size.
  ASSERT_TRUE(m->Start());
  EXPECT_EQ(testsupport::ReadAll(dir / "VCRUNTIME140.DLL"), "runtime library bytes");
}

TEST_F(ToolTest, AnExecutableOfTheRightSizeIsNeverRewritten) {
  fs::path dir = data / "tools/terracotta";
  fs::create_directories(dir);
  const std::string other(fakeBytes().size(), 'x');
  testsupport::WriteAll(dir / "terracotta.exe", other);
  ::chmod((dir / "terracotta.exe").c_str(), 0644);
  auto m = manager();
  auto port = m->Start();
  ASSERT_FALSE(port);
  EXPECT_TRUE(util::StartsWith(port.error().text(), "启动陶瓦联机失败：")) << port.error().text();
  EXPECT_EQ(testsupport::ReadAll(dir / "terracotta.exe"), other);
  EXPECT_EQ(m->Port(), 0);
  EXPECT_TRUE(launches().empty());
}

TEST_F(ToolTest, WriteFailures) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& data)> block;
    std::string wantPrefix;
  };
  // The cases break successive steps: creating the tool folder, writing the executable and
  // creating the state folder. In the second, a folder that is not empty sits where the executable
  // belongs, so it neither matches in size nor can be replaced by a file.
  const Case cases[] = {
      {"tools is a file", [](const fs::path& d) { testsupport::WriteAll(d / "tools", "x"); }, "mkdir "},
      {"the executable is a folder",
       [](const fs::path& d) { fs::create_directories(d / "tools/terracotta/terracotta.exe/inner"); },
       "释放陶瓦联机主程序失败："},
      {"state is a file",
       [](const fs::path& d) {
         std::error_code ec;
         fs::remove_all(d / "state", ec);
         testsupport::WriteAll(d / "state", "x");
       },
       "mkdir "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each round first clears what the previous one put in the way. The error_code overloads keep
    // a failed removal from throwing.
    fs::remove_all(data / "tools", ec);
    fs::remove_all(data / "state", ec);
    c.block(data);
    auto m = manager();
    auto port = m->Start();
    ASSERT_FALSE(port);
    EXPECT_TRUE(util::StartsWith(port.error().text(), c.wantPrefix)) << port.error().text();
    EXPECT_EQ(m->Port(), 0);
  }
  // Checked once after all rounds: none of the failures may get as far as launching the tool.
  EXPECT_TRUE(launches().empty());
}

TEST_F(ToolTest, TheLinuxBuildCarriesNoTool) {
  EXPECT_TRUE(terracotta::Carried().empty());
  // Built without the fixture's payload, unlike the managers of the other tests, so it has only
  // what this build carries.
  Manager m;
  auto port = m.Start();
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().text(), "释放陶瓦联机主程序失败：这个系统没有附带陶瓦联机");
  EXPECT_EQ(m.Port(), 0);
  EXPECT_FALSE(fs::exists(terracotta::Dir())) << "nothing is written";
}

TEST_F(ToolTest, InvalidPortsAreWaitedOn) {
  ::setenv("FAKE_TC_BAD_PORTS", R"({"port": 0}|{"port": 70000}|{"port": "x"})", 1);
  auto m = manager();
  auto t0 = std::chrono::steady_clock::now();
  auto port = m->Start();
  ASSERT_TRUE(port) << port.error().text();
  // Three unusable texts stay in place for 250 ms each, so the good port appears after 750 ms at
  // the earliest. Returning before 700 ms would mean that one of them had been accepted.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 700ms);
  EXPECT_GE(*port, 1);
  EXPECT_EQ(m->Port(), *port);
  EXPECT_TRUE(received("/meta"));
}

TEST_F(ToolTest, NoPortInTimeKillsTheProcess) {
  ::setenv("FAKE_TC_NO_PORT", "1", 1);
  Options o;
  // Shortened to keep the test quick.
  o.portWait = 800ms;
  auto m = manager(o);
  auto t0 = std::chrono::steady_clock::now();
  auto port = m->Start();
  ASSERT_FALSE(port);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 800ms);
  // The message speaks of 30 seconds even with the 800 ms set here; it is compared as fixed text.
  EXPECT_EQ(port.error().text(), "陶瓦联机启动超时（30 秒内没有就绪），可稍后重试");
  EXPECT_EQ(m->Port(), 0);
  auto runs = launches();
  ASSERT_EQ(runs.size(), 1u);
  // A killed child that nobody has waited for still counts as existing, so this also requires the
  // manager to reap it. That can happen a little after Start returns, hence the polling.
  EXPECT_TRUE(eventually([&] { return !alive(runs[0].pid); })) << "the tool is killed";
}

TEST_F(ToolTest, StartWhileTheToolAnswersStartsNothing) {
  auto m = manager();
  auto first = m->Start();
  ASSERT_TRUE(first) << first.error().text();
  auto t0 = std::chrono::steady_clock::now();
  auto again = m->Start();
  ASSERT_TRUE(again) << again.error().text();
  // The same port and a single launch record together show that the running tool was reused.
  EXPECT_EQ(*again, *first);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  EXPECT_EQ(launches().size(), 1u);
}

TEST_F(ToolTest, OverlappingStartsLaunchOneTool) {
  ::setenv("FAKE_TC_BAD_PORTS", R"({"port": 0})", 1);  // a start that takes a while
  auto m = manager();
  // Each thread assigns its own result, and both are read only after the joins, so they need no
  // lock.
  util::Result<int> a = 0, b = 0;
  std::thread t1([&] { a = m->Start(); });
  std::thread t2([&] { b = m->Start(); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(*a, *b);
  // The unusable first port text holds the launch open for 250 ms, which gives the second call
  // time to arrive while the first still waits. Both must end up with the one tool's port.
  EXPECT_EQ(launches().size(), 1u);
}

TEST_F(ToolTest, AToolThatEndsByItselfIsForgotten) {
  ::setenv("FAKE_TC_LIFETIME_MS", "1000", 1);
  auto m = manager();
  auto port = m->Start();
  ASSERT_TRUE(port) << port.error().text();
  // Nobody calls Stop here: the manager has to notice the exit of its child and reset the port by
  // itself.
  EXPECT_TRUE(eventually([&] { return m->Port() == 0; }));
  auto st = m->State();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "陶瓦联机还没启动");
  // The next start therefore begins with a leftover file that names the port of a dead tool.
  EXPECT_TRUE(fs::exists(data / "state/terracotta.json")) << "the port file stays on disk";

  // The next start launches a fresh tool.
  ::unsetenv("FAKE_TC_LIFETIME_MS");
  ASSERT_TRUE(m->Start());
  // The launch record is appended to, so it holds the ended tool as well as the new one.
  EXPECT_EQ(launches().size(), 2u);
}

// ---------------------------------------------------------------------------
// Talking to the tool

TEST_F(ToolTest, WithoutAToolNothingIsAsked) {
  auto m = manager();
  // Reset and Stop count as done when nothing runs, while Host, Join and State need a tool and
  // report that it has not been started.
  EXPECT_TRUE(m->Reset().ok());
  for (auto st : {m->Host("U/A", "Steve"), m->Join("U/A", "Steve")}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "陶瓦联机还没启动");
  }
  auto state = m->State();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().text(), "陶瓦联机还没启动");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(m->Stop().ok());
  // Far below the 3 s that Stop grants a running tool, so the wait must be skipped when there is
  // none.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  EXPECT_TRUE(launches().empty());
  EXPECT_TRUE(requests().empty());
}

TEST_F(ToolTest, HostJoinAndResetRequests) {
  auto m = manager();
  ASSERT_TRUE(m->Start());

  ASSERT_TRUE(m->Host("U/ABCD-EFGH-IJKL-MNOP", "Steve").ok());
  // With both values blank the query is empty, but the question mark is still sent, as the second
  // recorded target shows.
  ASSERT_TRUE(m->Host("", "").ok());
  ASSERT_TRUE(m->Join("U/WXYZ-0000-1111-2222", "中文").ok());
  ASSERT_TRUE(m->Reset().ok());

  std::vector<std::string> sent;
  // Probes are left out because their number and timing are the manager's own affair; the
  // remaining requests keep their order.
  for (auto& r : requests())
    if (r != "/meta") sent.push_back(r);
  ASSERT_EQ(sent.size(), 4u);
  auto host = splitTarget(sent[0]);
  EXPECT_EQ(host.first, "/state/scanning");
  EXPECT_EQ(host.second, (std::set<std::string>{"room=U%2FABCD-EFGH-IJKL-MNOP", "player=Steve"}));
  EXPECT_EQ(sent[1], "/state/scanning?");
  auto join = splitTarget(sent[2]);
  EXPECT_EQ(join.first, "/state/guesting");
  EXPECT_EQ(join.second, (std::set<std::string>{"room=U%2FWXYZ-0000-1111-2222", "player=%E4%B8%AD%E6%96%87"}));
  EXPECT_EQ(sent[3], "/state/ide");
}

TEST_F(ToolTest, ARefusalCarriesTheToolsAnswer) {
  ::setenv("FAKE_TC_REFUSE", "/state/guesting", 1);
  auto m = manager();
  ASSERT_TRUE(m->Start());
  auto st = m->Join("U/AAAA", "");
  ASSERT_FALSE(st);
  // The status and the body of the tool's reply both reach the caller, so the reason for a refusal
  // is not lost.
  EXPECT_EQ(st.error().text(), "上游返回 400：refused");
}

TEST_F(ToolTest, StateIsReadLeniently) {
  ::setenv("FAKE_TC_STATE_BODY",
           R"({"STATE":"guest-ok","Index":2,"room":"U/AAAA","URL":"127.0.0.1:25565","type":3,)"
           R"("difficulty":"easy","profiles":[{"name":"Steve","vendor":"x"}],"profile_index":1,"extra":true,)"
           R"("room_extra":null})",
           1);
  auto m = manager();
  ASSERT_TRUE(m->Start());
  auto st = m->State();
  ASSERT_TRUE(st) << st.error().text();
  // The reply writes STATE, Index and URL in other cases than the fields read here, and adds
  // unknown keys. Names match regardless of case, and the unknown keys do no harm.
  EXPECT_EQ(st->state, "guest-ok");
  EXPECT_EQ(st->index, 2);
  EXPECT_EQ(st->room, "U/AAAA");
  EXPECT_EQ(st->url, "127.0.0.1:25565");
  EXPECT_EQ(st->type, 3);
  EXPECT_EQ(st->difficulty, "easy");
  // The profiles are kept as JSON text, so a key unknown to the manager, such as vendor, survives.
  // Both sides are parsed so that spacing does not matter.
  EXPECT_EQ(json::parse(st->profiles), json::parse(R"([{"name":"Steve","vendor":"x"}])"));
  EXPECT_EQ(st->profileIndex, 1);

  // An ordered parse keeps the keys as written; the plain json type would sort them and hide a
  // changed order.
  auto out = nlohmann::ordered_json::parse(terracotta::StateJSON(*st));
  std::vector<std::string> keys;
  for (auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "index", "room", "url", "type", "difficulty", "profiles",
                                            "profile_index"}));
  EXPECT_EQ(out["profiles"][0]["vendor"], "x");
  // A state that never received profiles is written with an explicit null, so the key is present
  // either way.
  EXPECT_TRUE(nlohmann::ordered_json::parse(terracotta::StateJSON(terracotta::State{}))["profiles"].is_null());
}

TEST_F(ToolTest, StateFailures) {
  struct Case {
    const char* status;
    const char* body;
    std::string want;  // the whole message, or its start when it ends in "："
  };
  // The first case fails on the status, before the body is read as JSON. The others arrive with
  // status 200 but have a field of the wrong type, no JSON at all, or an array where an object is
  // needed.
  const Case cases[] = {
      {"500", "  busy  ", "上游返回 500：busy"},
      {"200", R"({"state":"waiting","index":"two"})", "上游返回了无法解析的状态："},
      {"200", "not json", "上游返回了无法解析的状态："},
      {"200", "[1,2]", "上游返回了无法解析的状态："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ::setenv("FAKE_TC_STATE_STATUS", c.status, 1);
    ::setenv("FAKE_TC_STATE_BODY", c.body, 1);
    auto m = manager();
    ASSERT_TRUE(m->Start());
    auto st = m->State();
    ASSERT_FALSE(st);
    // A wanted text that ends in the full-width colon is only a prefix. The size comparison
    // insists that some detail follows, without fixing the parser's wording.
    if (util::EndsWith(c.want, "："))
      EXPECT_TRUE(util::StartsWith(st.error().text(), c.want) && st.error().text().size() > c.want.size())
          << st.error().text();
    else
      EXPECT_EQ(st.error().text(), c.want);
  }
}

// ---------------------------------------------------------------------------
// Stop

TEST_F(ToolTest, StopAsksTheToolToEnd) {
  auto m = manager();
  ASSERT_TRUE(m->Start());
  auto runs = launches();
  ASSERT_EQ(runs.size(), 1u);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(m->Stop().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms) << "the tool ended by itself, no kill wait";
  EXPECT_EQ(m->Port(), 0);
  EXPECT_TRUE(received("/panic?peaceful=true"));
  EXPECT_TRUE(eventually([&] { return !alive(runs[0].pid); }));
}

TEST_F(ToolTest, StopKillsAToolThatIgnoresThePanic) {
  ::setenv("FAKE_TC_PANIC", "ignore", 1);
  auto m = manager();  // the real 3 s wait
  ASSERT_TRUE(m->Start());
  auto runs = launches();
  ASSERT_EQ(runs.size(), 1u);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(m->Stop().ok());
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the tool got its full time to end, with 100 ms of slack; the upper
  // one shows that the kill follows soon after.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 4500ms);
  EXPECT_TRUE(received("/panic?peaceful=true"));
  EXPECT_EQ(m->Port(), 0);
  EXPECT_TRUE(eventually([&] { return !alive(runs[0].pid); }, 2000ms)) << "killed after the wait";
}

TEST_F(ToolTest, StopEndsAStartStillWaitingForItsPort) {
  ::setenv("FAKE_TC_NO_PORT", "1", 1);
  Options o;
  // Long enough that only Stop can end the start within the 2000 ms checked below.
  o.portWait = 20s;
  auto m = manager(o);
  util::Result<int> port = 0;
  std::thread starter([&] { port = m->Start(); });
  // Stop must not come before the launch, or there would be no waiting process to end. The launch
  // record is the sign that the tool is up while Start still waits for a port.
  ASSERT_TRUE(eventually([&] { return !launches().empty(); }));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(m->Stop().ok());
  starter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
  ASSERT_FALSE(port);
  // The interrupted Start reports that the tool was stopped, not the timeout message, so a caller
  // can tell the two apart.
  EXPECT_EQ(port.error().text(), "陶瓦联机已停止");
  EXPECT_EQ(m->Port(), 0);
  EXPECT_TRUE(eventually([&] { return !alive(launches()[0].pid); }));
}

}  // namespace
}  // namespace tctest
