// The server store: ids, creation with the jar download, its pending-list
// entry and its replay, the files written beside the jar, the port test,
// server.properties and deletion.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common.h"
#include "resume/resume.h"
#include "util/fs.h"

namespace srvtest {
namespace {

using testsupport::ReadAll;

// A port that nothing listens on right now.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which lets the kernel pick a free one; getsockname
  // then reads back which one it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The socket is closed by now, so the caller can bind the number itself. It was never connected,
  // so nothing lingers on the port.
  return ntohs(a.sin_port);
}

// A listener holding a port for the life of the object.
struct Held {
  // `port` is what the kernel chose, in host byte order, ready to be put into options and
  // messages.
  int fd = -1, port = 0;
  Held() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Bound on all interfaces, so the port counts as taken whichever local address the store
    // tries.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  // Closing frees the port, so a Held has to stay in scope for as long as the port should be busy.
  ~Held() { ::close(fd); }
};

// Reads the list anew on each call and returns a copy, so a result shows the state at that moment
// and does not follow later changes.
std::optional<resume::Item> pending(const std::string& id) {
  for (auto& it : resume::List())
    if (it.id == id) return it;
  return std::nullopt;
}

// Calls the store's functions directly, with no API server between, so the route's checks on the
// core and the licence do not apply here.
class StoreTest : public ServersTest {
 protected:
  // A Purpur server, its jar served at the formed official link.
  server::Meta make(const std::string& name, int port, int memory = 4096) {
    up.on("/purpur/v2/purpur/1.21.4/latest/download", Reply{200, Jar("purpur"), "application/java-archive"});
    server::CreateOpts o{"", name, "1.21.4", "purpur", "official", port, memory, false};
    auto m = server::Create(o);
    EXPECT_TRUE(m) << m.error().text();
    // After a failed creation the test goes on with an empty Meta, as reading the value of a
    // failed result is not allowed.
    return m ? *m : server::Meta{};
  }
};

TEST_F(StoreTest, IdsFromNames) {
  fs::create_directories(serversDir());
  // Blanks and signs unfit for a folder name become dashes, a run of them becomes one, and dashes
  // at the ends go: "a \t b**c" gives "a-b-c". When nothing is left, as with "///", the id is
  // "server". The ideographic space U+3000 counts as a blank too.
  struct Case {
    std::string name, want;
  } cases[] = {{"  My:Server/1  ", "My-Server-1"},
               {"///", "server"},
               {"a \t b**c", "a-b-c"},
               {"-x-", "x"},
               {"生存 服\u3000二", "生存-服-二"},
               {std::string(30, 'a'), std::string(24, 'a')}};
  for (const auto& c : cases) EXPECT_EQ(server::uniqueID(c.name), c.want) << c.name;

  // The limit of 24 counts characters, not bytes. Each of these takes three bytes in UTF-8, so a
  // limit in bytes would keep only 8 of them.
  std::string thirty;
  for (int i = 0; i < 30; i++) thirty += "服";
  std::string first24;
  for (int i = 0; i < 24; i++) first24 += "服";
  EXPECT_EQ(server::uniqueID(thirty), first24);

  // uniqueID only looks at what exists and creates nothing, so the test puts the names in place
  // itself. The count starts at 2, and a plain file blocks a name just as a folder does.
  fs::create_directories(serversDir() / "My-Server-1");
  EXPECT_EQ(server::uniqueID("My:Server/1"), "My-Server-1-2");
  testsupport::WriteAll(serversDir() / "My-Server-1-2", "a file takes the name too");
  EXPECT_EQ(server::uniqueID("My:Server/1"), "My-Server-1-3");
}

TEST_F(StoreTest, CreateWritesJarFilesRecordAndClearsPending) {
  mirrorList("paper", {"1.21.4", "1.21.3"});
  mirrorJar("paper", "1.21.4", "paper-1.21.4-99.jar", Jar("paper-bytes"));
  // The official build is there as well, so the jar's name below tells which source an empty
  // choice prefers: the mirror.
  paperBuild("1.21.4", 232, Jar("official-paper"));
  int port = freePort();
  std::vector<std::string> stages;
  bool pendingDuringDownload = false;
  // The handler runs while creation waits for the jar, which makes it the place to see whether the
  // pending entry was written in time. Were it written later, a launcher ending during the
  // transfer would leave nothing to continue.
  up.on("/msl-files/paper-1.21.4-99.jar", [&](const MockHTTP::Seen&) {
    pendingDuringDownload = pending("server-生存服").has_value();
    return Reply{200, Jar("paper-bytes"), "application/java-archive"};
  });
  // Name and version carry blanks that must be gone from the record, "auto" must settle on a real
  // core, and the empty source leaves the choice to the store.
  server::CreateOpts o{"", "  生存服 ", " 1.21.4 ", "auto", "", port, 1024, false};
  auto m = server::Create(o, [&](int64_t, int64_t, const std::string& stage) { stages.push_back(stage); });
  ASSERT_TRUE(m) << m.error().text();

  EXPECT_EQ(m->id, "生存服");
  EXPECT_EQ(m->name, "生存服");
  EXPECT_EQ(m->gameVersion, "1.21.4");
  EXPECT_EQ(m->core, "paper");
  EXPECT_EQ(m->coreName, "Paper");
  EXPECT_EQ(m->jar, "paper-1.21.4-99.jar");
  EXPECT_EQ(m->port, port);
  EXPECT_EQ(m->memoryMB, 1024);
  // The status is empty in a new record and only filled in when it is read back: Get() below
  // reports "stopped".
  EXPECT_EQ(m->status, "");
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "正在下载 Paper 1.21.4");
  EXPECT_TRUE(pendingDuringDownload) << "the pending item is recorded before the download";
  EXPECT_FALSE(pending("server-生存服")) << "and removed after the record";

  fs::path dir = serversDir() / "生存服";
  EXPECT_EQ(ReadAll(dir / "paper-1.21.4-99.jar"), Jar("paper-bytes"));
  // The licence and properties files are compared whole, so a change to any generated line has to
  // be made here too.
  EXPECT_EQ(ReadAll(dir / "eula.txt"), "# 由柚岚启动器生成；已确认同意 https://aka.ms/MinecraftEULA\neula=true\n");
  EXPECT_EQ(ReadAll(dir / "server.properties"),
            "#Minecraft server properties\n#由柚岚启动器生成\nserver-port=" + std::to_string(port) +
                "\nonline-mode=false\nmotd=柚岚启动器 生存服\nmax-players=20\ngamemode=survival\ndifficulty=easy\n"
                "pvp=true\nview-distance=10\nsimulation-distance=10\nspawn-protection=16\nenable-command-block=false\n"
                "white-list=false\nallow-flight=false\n");
  EXPECT_TRUE(fs::is_directory(dir / "logs"));

  std::string file = ReadAll(dir / "server.json");
  EXPECT_NE(file.back(), '\n');
  // An ordered parse keeps the keys as the file has them; the plain json type would sort them and
  // hide a changed order.
  auto j = nlohmann::ordered_json::parse(file);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "gameVersion", "core", "coreName", "jar", "port", "memoryMB",
                                            "online", "created", "lastStart", "javaPath", "status", "pid", "started",
                                            "logFile"}));
  // A time not yet set is written as the zero time of year 1, not as null or an absent key.
  EXPECT_EQ(j["lastStart"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(j["started"], "0001-01-01T00:00:00Z");

  auto got = server::Get("生存服");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, "stopped");
  // The creation time has to survive being written to server.json and read again unchanged.
  EXPECT_EQ(got->created, m->created);
  auto list = server::List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "生存服");
}

TEST_F(StoreTest, PortAndMemoryCorrections) {
  // Ports outside the valid range, here 0, 70000 and -3, become 25565. A memory of 512 is raised
  // to 2048, while 1024 is accepted as it is, so small values are not simply rounded up to a
  // minimum.
  struct Case {
    int port, memory, wantPort, wantMemory;
  } cases[] = {{0, 512, 25565, 2048}, {70000, 1024, 25565, 1024}, {-3, 8192, 25565, 8192}};
  // All three servers end up on 25565, so it must be free. They can share it because creating a
  // server does not start it or hold its port.
  if (!server::portFree(25565)) GTEST_SKIP() << "port 25565 is taken on this machine";
  for (const auto& c : cases) {
    auto m = make("s", c.port, c.memory);
    EXPECT_EQ(m.port, c.wantPort);
    EXPECT_EQ(m.memoryMB, c.wantMemory);
  }
  auto list = server::List();
  // The same name three times makes three servers, s, s-2 and s-3, as each earlier one is already
  // recorded.
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::string> ids;
  for (auto& m : list) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s-3", "s-2", "s"})) << "newest first";
}

TEST_F(StoreTest, RefusedBeforeAnythingIsFetched) {
  // Lives to the end of the test, so the port in the last case is still taken when its turn comes.
  Held busy;
  // Each case spoils one field. Path signs in the core or version mean that no address can be
  // formed, an unknown core and a control character have messages of their own, and the texts
  // repeat the refused value as it was given.
  struct Case {
    server::CreateOpts o;
    std::string want;
  } cases[] = {
      {{"", " \t", "1.21.4", "purpur", "", 1, 0, false}, "请填写服务端名称"},
      {{"", "a", "  ", "purpur", "", 1, 0, false}, "请选择游戏版本"},
      {{"", "a", "1.21.4", "../x", "", 1, 0, false}, "拿不到 ../x 1.21.4 的下载地址（核心可能不支持该版本）"},
      {{"", "a", "..", "purpur", "", 1, 0, false}, "拿不到 purpur .. 的下载地址（核心可能不支持该版本）"},
      {{"", "a", "1.21/4", "purpur", "", 1, 0, false}, "拿不到 purpur 1.21/4 的下载地址（核心可能不支持该版本）"},
      // The replay of a pending item reaches creation without the route's check.
      {{"", "a", "1.21.4", "leaves", "", 1, 0, false}, "不支持的服务端核心: leaves"},
      {{"", "a", "1.21\x01", "purpur", "", 1, 0, false}, "游戏版本不合法: 1.21\x01"},
      {{"", "a", "1.21.4", "purpur", "", busy.port, 0, false},
       "端口 " + std::to_string(busy.port) + " 已被占用，换一个端口试试"},
  };
  for (const auto& c : cases) {
    auto m = server::Create(c.o);
    ASSERT_FALSE(m) << c.want;
    EXPECT_EQ(m.error().text(), c.want);
  }
  // Checked after all cases: not one of them asked a source.
  EXPECT_EQ(up.total(), 0u);
  EXPECT_FALSE(fs::exists(serversDir())) << "the servers folder is made with the first server";
}

// A download that failed without leaving anything to continue from claims
// no breakpoint and leaves no entry to replay; one cut short (a part file
// left) keeps its entry, and a retry from the page takes that entry over
// instead of making a second server beside it.
TEST_F(StoreTest, FailedDownloadsAndRetriesLeaveOneServer) {
  mirrorList("paper", {"1.21.4"});
  // The mirror names a link, but nothing is served at it yet. Finding the address therefore works
  // and the transfer itself fails.
  up.on("/msl/v4/download/server/paper/1.21.4",
        J({{"code", 200}, {"data", {{"url", up.base() + "/msl-files/paper-1.21.4-5.jar"}}}}));
  int port = freePort();
  server::CreateOpts o{"", "Half", "1.21.4", "paper", "mslmc", port, 2048, true};
  auto gone = server::Create(o);
  ASSERT_FALSE(gone);
  // rfind with position 0 is a test for a prefix. The text that follows depends on the failure and
  // is left open.
  EXPECT_EQ(gone.error().text().rfind("下载服务端核心失败：", 0), 0u) << gone.error().text();
  EXPECT_FALSE(pending("server-Half")) << "nothing to replay";
  EXPECT_FALSE(fs::exists(serversDir() / "Half")) << "the empty folder goes";

  // A launcher end in the middle of the transfer: its entry and part file.
  const std::string jar = Jar("half", 5000);
  const fs::path dst = serversDir() / "Half" / "paper-1.21.4-5.jar";
  // Built by hand in the form creation writes, down to the numbers and the flag being strings in
  // `extra`. The comparisons after the retry rely on this being exact.
  resume::Item cut;
  cut.id = "server-Half";
  cut.kind = "server";
  cut.label = "服务端 Paper 1.21.4";
  cut.note = cut.label;
  cut.urls = {up.base() + "/msl-files/paper-1.21.4-5.jar"};
  cut.dst = dst.string();
  cut.extra = {{"id", "Half"}, {"name", "Half"}, {"gameVersion", "1.21.4"}, {"core", "paper"}, {"source", "mslmc"},
               {"port", std::to_string(port)}, {"memoryMB", "2048"}, {"online", "1"}};
  ASSERT_TRUE(resume::Add(cut));
  // The part file lies beside the final name with ".part" added and holds the first 2000 bytes. It
  // is what makes the next failure one that can be continued.
  testsupport::WriteAll(dst.string() + ".part", jar.substr(0, 2000));

  // The retry, with the file still not served: the same folder and entry.
  auto kept = server::Create(o);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().text().rfind("下载服务端核心失败（已保留断点，下次启动继续）：", 0), 0u) << kept.error().text();
  EXPECT_FALSE(fs::exists(serversDir() / "Half-2"));
  // The entry must still describe the same work: same link, same target and same options. A
  // changed target would separate it from its part file.
  auto item = pending("server-Half");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, "server");
  EXPECT_EQ(item->label, "服务端 Paper 1.21.4");
  EXPECT_EQ(item->note, item->label);
  EXPECT_EQ(item->dst, dst.string());
  EXPECT_EQ(item->urls, std::vector<std::string>{up.base() + "/msl-files/paper-1.21.4-5.jar"});
  EXPECT_EQ(item->extra, cut.extra);
  EXPECT_EQ(resume::List().size(), 1u);
  // The folder exists by now but has no server.json, and only a recorded server is listed.
  EXPECT_TRUE(server::List().empty()) << "a half-made server is not listed";

  // The next retry finishes it from the part file: one server, no entry left
  // for the next start to replay beside it.
  up.on("/msl-files/paper-1.21.4-5.jar", Reply{200, jar, "application/java-archive"});
  auto done = server::Create(o);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->id, "Half");
  // The file has to equal the whole jar, so the 2000 bytes already there may be neither doubled
  // nor lost.
  EXPECT_EQ(ReadAll(dst), jar);
  EXPECT_TRUE(resume::List().empty());
  ASSERT_EQ(server::List().size(), 1u);
  // The online flag set in the options at the top has to hold through the failures into the
  // finished server.
  EXPECT_NE(ReadAll(serversDir() / "Half/server.properties").find("online-mode=true\n"), std::string::npos);

  // A second server of that name is a new one (the first is recorded).
  up.on("/msl-files/paper-1.21.4-5.jar", Reply{200, jar, "application/java-archive"});
  // Half now has its record, so the name counts as taken and the new server gets the next free id.
  // Without a record, the same call took the folder over.
  auto second = server::Create(o);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->id, "Half-2");
}

// The replay of an entry whose transfer finished elsewhere writes the rest
// and fetches nothing.
TEST_F(StoreTest, ReplayFinishesWithoutDownloadingAgain) {
  mirrorList("paper", {"1.21.4"});
  up.on("/msl/v4/download/server/paper/1.21.4",
        J({{"code", 200}, {"data", {{"url", up.base() + "/msl-files/paper-1.21.4-5.jar"}}}}));
  // An id is given here, as in a replay, so the existing folder is used. Making the id from the
  // name could have led to a second folder, Done-2.
  server::CreateOpts o{"Done", "Done", "1.21.4", "paper", "mslmc", freePort(), 2048, false};
  // A file under the final name counts as a finished transfer. The text is no real jar on purpose:
  // it shows that the file is kept as found.
  testsupport::WriteAll(serversDir() / "Done/paper-1.21.4-5.jar", "finished jar");
  auto again = server::Create(o);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->id, "Done");
  // The link may be looked up, but the jar itself must not be requested again.
  EXPECT_EQ(up.count("/msl-files/paper-1.21.4-5.jar"), 0u);
  EXPECT_EQ(ReadAll(serversDir() / "Done/paper-1.21.4-5.jar"), "finished jar");
  EXPECT_FALSE(pending("server-Done"));
}

TEST_F(StoreTest, OfficialPaperJarIsCheckedAgainstItsPublishedSha256) {
  mirrorList("paper", {"1.21.4"});
  mirrorJar("paper", "1.21.4", "mirror-paper.jar", Jar("mirror bytes"));
  // The last argument is the checksum the build list publishes. It belongs to other bytes than
  // those served, so the official download fails its check.
  paperBuild("1.21.4", 40, Jar("tampered bytes"), Sha256(Jar("the real build")));
  // Choosing "official" puts that build first and leaves the mirror as the second candidate, which
  // then supplies the jar.
  server::CreateOpts o{"", "Checked", "1.21.4", "paper", "official", freePort(), 2048, false};
  auto m = server::Create(o);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->jar, "paper-1.21.4-40.jar") << "named by the first candidate";
  EXPECT_EQ(ReadAll(serversDir() / "Checked" / m->jar), Jar("mirror bytes")) << "the mismatching jar was not kept";
  // At least once, not exactly once, since trying the same address again is allowed.
  EXPECT_GE(up.count("/paper/files/paper-1.21.4-40.jar"), 1u);

  // With the official build only, a mismatch is a failed creation.
  up.off("/msl/v4/download/server/paper/1.21.4");
  // A new name gives the second attempt a folder of its own, so the jar of the first server cannot
  // be mistaken for its result.
  o.Name = "Checked2";
  auto bad = server::Create(o);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(fs::exists(serversDir() / "Checked2" / "paper-1.21.4-40.jar"));
}

TEST_F(StoreTest, AMirrorJarIsCheckedAgainstTheSha256TheMirrorPublishes) {
  mirrorList("purpur", {"1.21.4"});
  // The mirror's answer carries a checksum that does not fit the bytes it serves, the same trap as
  // for the official build but on the other source.
  mirrorJar("purpur", "1.21.4", "purpur.jar", Jar("tampered"), Sha256(Jar("the real purpur")));
  up.on("/purpur/v2/purpur/1.21.4/latest/download", Reply{200, Jar("official purpur"), "application/java-archive"});
  // The mirror is asked first, so the official jar in the folder means that the mirror's was
  // refused and not just passed over.
  server::CreateOpts o{"", "Mirrored", "1.21.4", "purpur", "mslmc", freePort(), 2048, false};
  auto m = server::Create(o);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(ReadAll(serversDir() / "Mirrored" / m->jar), Jar("official purpur")) << "the mismatching mirror jar was not kept";

  // A jar that matches is taken from the mirror.
  mirrorJar("purpur", "1.21.4", "purpur.jar", Jar("the real purpur"), Sha256(Jar("the real purpur")));
  // The official jar is still served with different bytes, so the content below tells the two
  // sources apart.
  o.Name = "Mirrored2";
  auto good = server::Create(o);
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_EQ(ReadAll(serversDir() / "Mirrored2" / good->jar), Jar("the real purpur"));
}

// A jar without a published checksum is still checked before it is placed:
// an error page, a text or a cut jar served with 200 is no server core. The
// creation names the mirror and its reason and leaves nothing behind, or
// takes the official jar when there is one.
TEST_F(StoreTest, AMirrorAnswerThatIsNoJarIsNeverPlaced) {
  const std::string jar = Jar("whole", 4000);
  // A zip keeps its directory at the end, so a jar cut in half starts correctly but has lost the
  // part that lists its entries.
  const std::string cut = jar.substr(0, jar.size() / 2);
  enum Official { None, Missing, Served };  // Spigot has no official jar; Purpur's is 404 or there
  // `reason` decides which branch of the loop a case takes: with a text creation must fail and
  // name it, and when empty it must succeed.
  struct Case {
    const char* name;
    std::string body;
    int64_t announced;  // the size the mirror's link names (0: none)
    Official official;
    std::string reason;  // "": created from the official jar
  } cases[] = {
      {"an error page", "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>", 0, None, "返回了一个网页"},
      {"a text", "service is being upgraded", 0, None, "返回的不是有效的 jar/zip 文件"},
      {"a cut jar", cut, 0, None, "返回的文件不完整（jar 结尾缺少 zip 目录"},
      {"a jar short of its announced size", jar.substr(0, jar.size() - 100), static_cast<int64_t>(jar.size()), None,
       "返回的文件不完整"},
      {"a cut jar, then an official 404", cut, 0, Missing, "返回的文件不完整（jar 结尾缺少 zip 目录"},
      {"a cut jar before the official one", cut, 0, Served, ""},
      {"an error page before the official one", "<html>login</html>", 0, Served, ""},
  };
  mirrorList("spigot", {"1.21.4"});
  mirrorList("purpur", {"1.21.4"});
  int n = 0;
  size_t made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The core decides how many candidates there are: spigot leaves the mirror alone, purpur adds
    // the official link.
    const std::string core = c.official == None ? "spigot" : "purpur";
    // A name, folder and jar path for each case, so nothing left by one case can help or spoil the
    // next.
    const std::string name = "Bad" + std::to_string(n++);
    const std::string file = up.base() + "/msl-files/" + name + ".jar";
    json link = {{"url", file}};
    // The size is sent only when a case has one; the other answers leave the field out, so the
    // jar's end is what gives a cut file away.
    if (c.announced > 0) link["size"] = c.announced;
    up.on("/msl/v4/download/server/" + core + "/1.21.4", J({{"code", 200}, {"data", link}}));
    up.on("/msl-files/" + name + ".jar", Reply{200, c.body, "application/java-archive"});
    // Registered anew in each round, so the answer of the case before does not remain.
    up.on("/purpur/v2/purpur/1.21.4/latest/download", c.official == Served
                                                          ? Reply{200, Jar("official purpur"), "application/java-archive"}
                                                          : Reply{404, "no such build"});

    auto m = server::Create({"", name, "1.21.4", core, "mslmc", freePort(), 2048, false});
    if (c.reason.empty()) {
      ASSERT_TRUE(m) << m.error().text();
      EXPECT_EQ(ReadAll(serversDir() / name / m->jar), Jar("official purpur"));
      made++;
      continue;
    }
    ASSERT_FALSE(m);
    const std::string text = m.error().text();
    // The message must not speak of a kept breakpoint: the bytes received are worthless, so there
    // is nothing to continue from.
    EXPECT_EQ(text.rfind("下载服务端核心失败：", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_NE(text.find(file), std::string::npos) << "the mirror's address is named: " << text;
    if (c.official == Missing) {
      // With two candidates the error has to report both failures, or the user would see only half
      // of the cause.
      EXPECT_NE(text.find("HTTP 404"), std::string::npos) << "and the official one's: " << text;
    }
    EXPECT_FALSE(fs::exists(serversDir() / name)) << "nothing placed";
    EXPECT_FALSE(pending("server-" + name)) << "nothing to replay";
  }
  // Only the servers made from the official jar are listed; the failed cases add none.
  EXPECT_EQ(server::List().size(), made);
}

// The road asked first for the jar's address hangs while the other source
// has it: the creation takes the other one and asks the hung one once, with
// the product's stall and hung limits (how soon it moves on is the network
// rule's, which its own tests time).
TEST_F(StoreTest, AHungFirstSourceLeavesTheJarToTheOther) {
  // Shared between the test and its handlers, because a handler may still be waiting in the mock
  // when this scope is left.
  auto released = std::make_shared<std::atomic<bool>>(false);
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    // Runs on each way out, including a failed ASSERT, which returns early. Without it a hanging
    // handler would wait for ever.
    ~Release() { *flag = true; }
  } release{released};
  auto hang = [released](const MockHTTP::Seen&) {
    while (!*released) std::this_thread::sleep_for(20ms);
    return Reply{503, "late"};
  };
  // In each case the source chosen first is the one that hangs, so the wanted jar is the other
  // source's.
  struct Case {
    const char* name;
    std::string source, hungPath;
    std::string wantJar;
  } cases[] = {
      {"the mirror's link", "mslmc", "/msl/v4/download/server/paper/1.21.4", "paper official"},
      {"Paper's build list", "official", "/paper/v3/projects/paper/versions/1.21.4/builds", "paper mirror"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mirrorJar("paper", "1.21.4", "paper-mirror.jar", Jar("paper mirror"));
    paperBuild("1.21.4", 50, Jar("paper official"));
    // Has to come after the two calls above: they set working answers for both sources and so
    // clear the hang of the round before, and this replaces one of them again.
    up.on(c.hungPath, hang);
    // In the second case the path may already have been asked as the alternative during the first,
    // so only the difference counts.
    const size_t before = up.count(c.hungPath);
    const std::string name = "Hung" + std::to_string(n++);
    auto m = server::Create({"", name, "1.21.4", "paper", c.source, freePort(), 2048, false});
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(ReadAll(serversDir() / name / m->jar), Jar(c.wantJar));
    EXPECT_EQ(up.count(c.hungPath) - before, 1u);
  }
}

TEST_F(StoreTest, NameCannotAddPropertiesLines) {
  // Tries to end the motd line with both kinds of line break and add settings of its own. The
  // backslash before the first break would undo an escape that did not also double backslashes.
  std::string name = "evil\\\nop-permission-level=4\r\nwhite-list=true";
  auto text = server::defaultProps(server::CreateOpts{"", name, "1.21.4", "", "", 25565, 0, false});
  EXPECT_EQ(text.find("\nop-permission-level"), std::string::npos);
  EXPECT_EQ(text.find("\nwhite-list=true"), std::string::npos);
  // The name stays on one line: the backslash is doubled and each break is written as the letters
  // \n or \r, so the two settings remain mere text of the motd.
  EXPECT_NE(text.find("motd=柚岚启动器 evil\\\\\\nop-permission-level=4\\r\\nwhite-list=true\n"), std::string::npos);
}

TEST_F(StoreTest, SavePropsCopiesOnlyAValidPortIntoTheRecord) {
  int port = freePort();
  auto m = make("props", port);
  // The cases build on each other, since an invalid port leaves the last valid one in the record.
  // 25570 from the first stays through 0, 99999, a missing line and the form with blanks around
  // "=", until the last case sets 25572: the first of two lines counts.
  struct Case {
    std::string text;
    int wantPort;
  } cases[] = {
      {"motd=x\nserver-port=25570\n", 25570},
      {"server-port=0\n", 25570},
      {"server-port = 25571\n", 25570},
      {"# nothing\nonline-mode=true\n", 25570},
      {"server-port=99999\n", 25570},
      {"a=b\nserver-port=25572\nserver-port=25573\n", 25572},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(server::SaveProps(m.id, c.text)) << c.text;
    // The text is stored as it was given, even when its port is not taken over.
    EXPECT_EQ(ReadAll(serversDir() / m.id / "server.properties"), c.text);
    auto got = server::Get(m.id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->port, c.wantPort) << c.text;
    // The server was made with online mode off, and the fourth text turns it on in the file
    // without changing the record.
    EXPECT_FALSE(got->online) << "only the port is copied";
  }
  auto text = server::Props(m.id);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, cases[5].text);
}

TEST_F(StoreTest, BadIdsNameNoServerAndTouchNothing) {
  auto m = make("keep", freePort());
  // Bait for ids that resolve outside a server's folder: an empty id or "keep/.." would reach this
  // file, and ".." the record written next.
  testsupport::WriteAll(serversDir() / "server.properties", "outside");
  testsupport::WriteAll(fs::path(data) / "server.json", R"({"id":"x"})");
  // The last id leads to a server that really exists, but by way of the parent folder, so it is
  // refused for its form. Backslash and colon are refused as well, though here they would be
  // ordinary characters in a file name.
  for (std::string id : {"", ".", "..", "keep/..", "a\\b", "c:d", "../servers/keep"}) {
    auto g = server::Get(id);
    ASSERT_FALSE(g) << id;
    EXPECT_EQ(g.error().text(), "服务端不存在") << id;
    auto p = server::Props(id);
    ASSERT_FALSE(p) << id;
    // Reading the properties reports its own failure text, while Get, SaveProps and Delete say
    // that there is no such server.
    EXPECT_EQ(p.error().text(), "读取 server.properties 失败");
    auto sp = server::SaveProps(id, "server-port=1\n");
    ASSERT_FALSE(sp);
    EXPECT_EQ(sp.error().text(), "服务端不存在");
    auto d = server::Delete(id);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), "服务端不存在");
    EXPECT_EQ(server::Log(id, 0), "（还没有日志，启动一次试试）");
  }
  // After all the refused deletes, the real server and the bait are still there; the delete by its
  // proper id then works.
  EXPECT_TRUE(fs::exists(serversDir() / "keep/server.json"));
  EXPECT_EQ(ReadAll(serversDir() / "server.properties"), "outside");
  EXPECT_TRUE(server::Delete("keep"));
  EXPECT_FALSE(fs::exists(serversDir() / "keep"));
  EXPECT_TRUE(server::Delete("never-made")) << "no folder is no error";
}

TEST_F(StoreTest, UnreadableRecordsAreLeftOutOfTheList) {
  make("good", freePort());
  // Three ways of having no usable record: text that is not JSON, valid JSON with a time that
  // cannot be read, and a folder without the file. Each is passed over without hiding the good
  // server.
  testsupport::WriteAll(serversDir() / "broken/server.json", "{not json");
  testsupport::WriteAll(serversDir() / "badtime/server.json", R"({"id":"badtime","created":"yesterday"})");
  fs::create_directories(serversDir() / "empty");
  auto list = server::List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "good");
  EXPECT_FALSE(server::Get("broken"));
  EXPECT_EQ(server::Get("empty").error().text(), "服务端不存在");
}

TEST_F(StoreTest, PortTest) {
  Held busy;
  // The error names the port and is the same text creation gives for a taken one.
  auto st = server::portFree(busy.port);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "端口 " + std::to_string(busy.port) + " 已被占用，换一个端口试试");
  EXPECT_TRUE(server::portFree(freePort()));
}

}  // namespace
}  // namespace srvtest
