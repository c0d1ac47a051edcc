// The clean-up of assets and libraries.
#include "api/http.h"
#include "fixture.h"
#include "util/strings.h"

#include <unistd.h>

namespace apitest {
namespace {

class CleanupTest : public ServerTest {
 protected:
  void startWith(std::vector<std::string> running, std::size_t downloads) {
    start(cfg::Default(), [=, this](api::Server& s) {
      s.links.runningIDs = [running] { return running; };
      s.links.activeDownloads = [downloads] { return downloads; };
      s.Logs = [this](const std::string& l) { logs.push_back(l); };
    });
  }
  httplib::Result post() { return client->Post("/api/cleanup", "", "application/json"); }
  std::vector<std::string> logs;
};

TEST_F(CleanupTest, RefusalsChangeNothing) {
  struct Case {
    std::vector<std::string> running;
    std::size_t downloads;
    std::string want;
  };
  const Case cases[] = {
      {{"i1"}, 0, "有游戏正在运行，请先关闭游戏再清理"},
      {{"i1"}, 2, "有游戏正在运行，请先关闭游戏再清理"},  // the game check comes first
      {{}, 1, "还有下载任务在进行，等下载完成后再清理"},
  };
  for (const auto& c : cases) {
    testsupport::WriteAll(fs::path(mc) / "assets/indexes/1.json", "{}");
    startWith(c.running, c.downloads);
    auto r = post();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(json::parse(r->body)["error"], c.want);
    EXPECT_TRUE(fs::exists(fs::path(mc) / "assets/indexes/1.json"));
    client.reset();
    server->Stop();
  }
}

TEST_F(CleanupTest, DeletesBothFoldersAndReportsTheSizes) {
  testsupport::WriteAll(fs::path(mc) / "assets/objects/ab/abcdef", std::string(3000000, 'a'));
  testsupport::WriteAll(fs::path(mc) / "libraries/org/x/x.jar", std::string(2000000, 'l'));
  testsupport::WriteAll(fs::path(mc) / "versions/1.20.1/1.20.1.json", "{}");
  // A link out of the folder is neither followed for the size nor its target deleted.
  testsupport::WriteAll(tmp.path() / "outside/big.bin", std::string(1000000, 'o'));
  fs::create_directory_symlink(tmp.path() / "outside", fs::path(mc) / "libraries/link");
  startWith({}, 0);
  auto r = post();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto j = json::parse(r->body);
  EXPECT_EQ(j["ok"], true);
  // The link itself counts with its own small size.
  std::int64_t link = static_cast<std::int64_t>((tmp.path() / "outside").string().size());
  EXPECT_EQ(j["freed"], 5000000 + link);
  EXPECT_TRUE(fs::is_empty(fs::path(mc) / "assets"));
  EXPECT_TRUE(fs::is_empty(fs::path(mc) / "libraries"));
  EXPECT_TRUE(fs::exists(fs::path(mc) / "versions/1.20.1/1.20.1.json"));
  EXPECT_TRUE(fs::exists(tmp.path() / "outside/big.bin"));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "已清理资源文件与依赖库，释放 4 MB");
}

TEST_F(CleanupTest, MissingFoldersFreeNothingAndComeBack) {
  fs::remove_all(fs::path(mc) / "assets");
  fs::remove_all(fs::path(mc) / "libraries");
  startWith({}, 0);
  auto r = post();
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body), json({{"ok", true}, {"freed", 0}}));
  EXPECT_TRUE(fs::is_directory(fs::path(mc) / "assets"));
  EXPECT_TRUE(fs::is_directory(fs::path(mc) / "libraries"));
}

TEST_F(CleanupTest, AFailedDeletionNamesTheFolderAndSparesTheRest) {
  if (::geteuid() == 0) GTEST_SKIP() << "root deletes read-only folders anyway";
  testsupport::WriteAll(fs::path(mc) / "assets/objects/a", "x");
  testsupport::WriteAll(fs::path(mc) / "libraries/l.jar", "x");
  fs::permissions(fs::path(mc) / "assets/objects", fs::perms::owner_read | fs::perms::owner_exec);
  startWith({}, 0);
  auto r = post();
  fs::permissions(fs::path(mc) / "assets/objects", fs::perms::owner_all);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(util::StartsWith(json::parse(r->body)["error"].get<std::string>(), "删除 assets 失败: "));
  EXPECT_TRUE(fs::exists(fs::path(mc) / "libraries/l.jar"));
}

TEST(DirBytes, CountsFilesOnly) {
  testsupport::TempDir d;
  testsupport::WriteAll(d / "a", "12345");
  testsupport::WriteAll(d / "sub/b", "123");
  fs::create_directories(d / "empty");
  EXPECT_EQ(api::dirBytes(d.path().string()), 8);
  EXPECT_EQ(api::dirBytes((d / "missing").string()), 0);
}

}  // namespace
}  // namespace apitest
