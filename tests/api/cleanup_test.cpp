// The clean-up of assets and libraries.
#include "api/http.h"
#include "fixture.h"
#include "util/strings.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace apitest {
namespace {

// Makes deleting `file` (in `folder`) fail while it lives, for root as well:
// an ordinary user gets a read-only folder; root, which writes into read-only
// folders anyway, gets an immutable file where the file system and its
// capabilities allow, else the read-only folder with the override of folder
// permissions dropped from this thread (threads started from here inherit it).
class Undeletable {
 public:
  // The blocks are tried in order of preference. If root can get neither, how_ stays empty and
  // why_ is filled, which ok() reports as false so that the test can skip. An ordinary user fails
  // the geteuid() checks and goes straight to the folder permissions.
  Undeletable(const fs::path& file, const fs::path& folder) : folder_(folder) {
    if (::geteuid() == 0 && setImmutable(file, true)) {
      immutable_ = file;
      how_ = "immutable file";
      return;
    }
    if (::geteuid() == 0 && !dropOverride()) {
      why_ = "as root, neither an immutable file nor dropping CAP_DAC_OVERRIDE is allowed here";
      return;
    }
    // Read and execute still let the folder be listed and its entries reached. Removing an entry
    // needs write permission on the folder, and that is what is taken away.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    readOnly_ = true;
    how_ = dropped_ ? "read-only folder without CAP_DAC_OVERRIDE" : "read-only folder";
  }
  ~Undeletable() { release(); }
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;

  // Lifts the block early (before the checks that look at the files).
  void release() {
    // Each step clears its own marker, so an early release() leaves the destructor nothing to
    // undo.
    if (!immutable_.empty()) setImmutable(immutable_, false);
    immutable_.clear();
    if (dropped_) restoreOverride();
    dropped_ = false;
    // This sets 0700 rather than the mode the folder had before, which is enough for its owner to
    // empty it again.
    if (readOnly_) fs::permissions(folder_, fs::perms::owner_all);
    readOnly_ = false;
  }
  bool ok() const { return !how_.empty(); }
  const std::string& how() const { return how_; }
  const std::string& whyNot() const { return why_; }

 private:
  static bool setImmutable(const fs::path& file, bool on) {
    // Read-only access suffices for the flag calls, and an immutable file could not be opened for
    // writing when the flag has to come off again.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first and only one bit is changed, so other attributes of the
    // file survive.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  bool capabilities(__user_cap_data_struct (&data)[2]) {
    // Version 3 of the interface spreads the capabilities over two 32-bit records, hence the array
    // of two. Pid 0 means the calling thread.
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &head, data) == 0;
  }
  bool setCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &head, data) == 0;
  }
  bool dropOverride() {
    __user_cap_data_struct data[2]{};
    if (!capabilities(data)) return false;
    // Only the effective bit goes. The permitted bit stays, which is what lets restoreOverride()
    // raise it again.
    data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    dropped_ = setCapabilities(data);
    return dropped_;
  }
  void restoreOverride() {
    __user_cap_data_struct data[2]{};
    if (!capabilities(data)) return;
    // The mask with permitted matters because capset refuses an effective bit that is not
    // permitted.
    data[0].effective |= data[0].permitted & (1u << CAP_DAC_OVERRIDE);
    setCapabilities(data);
  }

  fs::path folder_;
  fs::path immutable_;
  bool readOnly_ = false;
  bool dropped_ = false;
  std::string how_, why_;
};

class CleanupTest : public ServerTest {
 protected:
  // The answers are captured by value because the server calls the links long after this function
  // has returned.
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
    // The client goes first, closing its connection before the server stops. The next case starts
    // a fresh pair with its own answers.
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
  // A symbolic link's size is the length of its target path, so the expected total is 3000000 +
  // 2000000 plus that length.
  EXPECT_EQ(j["freed"], 5000000 + link);
  EXPECT_TRUE(fs::is_empty(fs::path(mc) / "assets"));
  EXPECT_TRUE(fs::is_empty(fs::path(mc) / "libraries"));
  EXPECT_TRUE(fs::exists(fs::path(mc) / "versions/1.20.1/1.20.1.json"));
  EXPECT_TRUE(fs::exists(tmp.path() / "outside/big.bin"));
  ASSERT_EQ(logs.size(), 1u);
  // 5000000 bytes are about 4.77 units of 1048576, and the log drops the fraction. The few bytes
  // of the link do not reach 5.
  EXPECT_EQ(logs[0], "已清理资源文件与依赖库，释放 4 MB");
}

TEST_F(CleanupTest, MissingFoldersFreeNothingAndComeBack) {
  fs::remove_all(fs::path(mc) / "assets");
  fs::remove_all(fs::path(mc) / "libraries");
  startWith({}, 0);
  auto r = post();
  ASSERT_TRUE(r);
  // The whole object is compared, so an additional key in the reply would fail too.
  EXPECT_EQ(json::parse(r->body), json({{"ok", true}, {"freed", 0}}));
  EXPECT_TRUE(fs::is_directory(fs::path(mc) / "assets"));
  EXPECT_TRUE(fs::is_directory(fs::path(mc) / "libraries"));
}

TEST_F(CleanupTest, AFailedDeletionNamesTheFolderAndSparesTheRest) {
  testsupport::WriteAll(fs::path(mc) / "assets/objects/a", "x");
  testsupport::WriteAll(fs::path(mc) / "libraries/l.jar", "x");
  // The block must stand before startWith(), since threads inherit the reduced capabilities only
  // if they are started afterwards.
  Undeletable block(fs::path(mc) / "assets/objects/a", fs::path(mc) / "assets/objects");
  if (!block.ok()) GTEST_SKIP() << block.whyNot();
  startWith({}, 0);
  auto r = post();
  block.release();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400) << block.how();
  // Only the beginning is compared: the system's reason differs between an immutable file and a
  // read-only folder.
  EXPECT_TRUE(util::StartsWith(json::parse(r->body)["error"].get<std::string>(), "删除 assets 失败: ")) << r->body;
  EXPECT_TRUE(fs::exists(fs::path(mc) / "assets/objects/a")) << block.how();
  // The libraries survive because assets are deleted first and the failure there ends the
  // clean-up.
  EXPECT_TRUE(fs::exists(fs::path(mc) / "libraries/l.jar"));
}

TEST(DirBytes, CountsFilesOnly) {
  testsupport::TempDir d;
  testsupport::WriteAll(d / "a", "12345");
  testsupport::WriteAll(d / "sub/b", "123");
  fs::create_directories(d / "empty");
  // 5 bytes in a and 3 in sub/b make 8. The folders add nothing, and a missing folder counts as 0
  // instead of failing.
  EXPECT_EQ(api::dirBytes(d.path().string()), 8);
  EXPECT_EQ(api::dirBytes((d / "missing").string()), 0);
}

}  // namespace
}  // namespace apitest
