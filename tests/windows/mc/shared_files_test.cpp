// Windows side of the files several instances share: one client jar per
// version hash linked into every instance's folder, and the logging
// configuration named by the game's JVM argument with a Windows path. No
// address here answers (port 9 of the loopback), so anything fetched would
// fail the test.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "mc/install.h"
#include "mc/launch.h"
#include "mc/mc.h"
#include "util/digest.h"
#include "util/fs.h"

namespace winshared {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path root;
  cfg::Paths paths;
  Folder() {
    root = fs::temp_directory_path() / util::U8Path("柚岚共享-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(root);
    paths = cfg::Paths{util::U8String(root), util::U8String(root / util::U8Path("游戏")), util::U8String(root / "data")};
  }
  ~Folder() {
    std::error_code ec;
    util::RemoveAll(root, ec);
  }
};

void put(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(util::WriteFile(p, data).ok()) << util::U8String(p);
}

std::string sha1(std::string_view data) { return util::Digest(util::DigestKind::SHA1, data); }

TEST(WindowsSharedFiles, OneJarPerVersionAndTheLoggingArgument) {
  Folder f;
  const std::string jar(5000, 'j');
  const std::string xml = "<Configuration status=\"WARN\"></Configuration>";
  put(util::U8Path(f.paths.Data) / "cache" / "client-jars" / util::U8Path(sha1(jar) + ".jar"), jar);
  const fs::path config = util::U8Path(f.paths.MC) / "assets" / "log_configs" / "client-1.12.xml";
  put(config, xml);

  auto version = [&](const std::string& id) {
    mc::Version v;
    v.ID = v.RootID = v.MetaID = v.RootMetaID = id;
    v.MainClass = "net.minecraft.client.main.Main";
    v.ClientJar = mc::Download{"", "http://127.0.0.1:9/v1/objects/x/client.jar", static_cast<std::int64_t>(jar.size()),
                               sha1(jar)};
    v.Logging = mc::Logging{"-Dlog4j.configurationFile=${path}",
                            {"client-1.12.xml", sha1(xml), static_cast<std::int64_t>(xml.size()),
                             "http://127.0.0.1:9/v1/objects/y/client-1.12.xml"},
                            "log4j2-xml"};
    return v;
  };
  for (const char* id : {"甲", "乙", "丙"}) {
    SCOPED_TRACE(id);
    mc::Version v = version(id);
    auto st = mc::EnsureFiles(f.paths, v, mc::Source{"official", false}, 1, {});
    ASSERT_TRUE(st) << st.error().text();
    auto got = util::ReadFile(util::U8Path(mc::ClientJarPath(f.paths.MC, v)));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, jar);

    mc::LaunchOptions o;
    o.Version = std::make_shared<mc::Version>(v);
    o.JavaPath = "C:\\Java\\bin\\javaw.exe";
    auto cmd = mc::BuildCommand(f.paths, o);
    ASSERT_TRUE(cmd) << cmd.error().text();
    const std::string want = "-Dlog4j.configurationFile=" + util::U8String(config);
    EXPECT_NE(std::find(cmd->args.begin(), cmd->args.end(), want), cmd->args.end()) << want;
    EXPECT_NE(want.find("\\assets\\log_configs\\client-1.12.xml"), std::string::npos) << want;
  }
  // The shared copy and the three instance jars are one file.
  const fs::path shared = util::U8Path(f.paths.Data) / "cache" / "client-jars" / util::U8Path(sha1(jar) + ".jar");
  HANDLE h = ::CreateFileW(shared.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_TRUE(::GetFileInformationByHandle(h, &info));
  ::CloseHandle(h);
  EXPECT_EQ(info.nNumberOfLinks, 4u);

  // A logging file that is not the published one is never used as it is.
  put(config, "<Configuration><!-- changed --></Configuration>");
  mc::Version v = version("丁");
  auto st = mc::EnsureFiles(f.paths, v, mc::Source{"official", false}, 1, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().rfind("下载日志配置失败: ", 0), 0u) << st.error().text();
}

}  // namespace
}  // namespace winshared
