// Paths with Chinese names through the UTF-16 calls of the Windows layer.
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <filesystem>
#include <chrono>
#include <optional>
#include <thread>

#include "util/desktop.h"
#include "util/fs.h"
#include "util/sys.h"
#include "util/wide.h"

namespace fs = std::filesystem;

TEST(WindowsPaths, Utf8RoundTripsThroughTheSystemsWidePaths) {
  const std::string name = "我的世界 1.20";
  fs::path p = util::U8Path(name);
  EXPECT_EQ(p.wstring(), L"我的世界 1.20");
  EXPECT_EQ(util::U8String(p), name);
  // U8Generic turns backslashes into slashes, so expected values can be written one way.
  EXPECT_EQ(util::U8Generic(util::U8Path("张三\\AppData\\Roaming")), "张三/AppData/Roaming");
}

TEST(WindowsPaths, SystemCallsReachAChineseFolder) {
  // The process id in the name keeps test runs going at the same time out of each other's folder.
  fs::path base = fs::temp_directory_path() / util::U8Path("柚岚测试-张三-" + std::to_string(util::sys::Pid()));
  fs::remove_all(base);
  ASSERT_EQ(util::sys::Mkdir(base, 0755), 0);
  fs::path f = base / util::U8Path("我的世界 1.20.txt");
  ASSERT_TRUE(util::WriteFileAtomic(f, "内容").ok());
  util::sys::StatInfo st;
  ASSERT_EQ(util::sys::Stat(f, &st), 0);
  EXPECT_TRUE(st.isRegular);
  // Two Chinese characters take three UTF-8 bytes each, so the size is 6; it counts bytes, not
  // characters.
  EXPECT_EQ(st.size, 6);
  auto back = util::ReadFile(f);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "内容");
  fs::path g = base / util::U8Path("改名.txt");
  ASSERT_EQ(util::sys::Rename(f, g), 0);
  // These wrappers report as the C calls do: -1 with the reason in errno, so errno has to be read
  // before another call can change it.
  EXPECT_EQ(util::sys::Stat(f, &st), -1);
  EXPECT_EQ(errno, ENOENT);
  // Rmdir takes only an empty folder, so the file goes first. Its success also shows that
  // WriteFileAtomic left no temporary file behind.
  EXPECT_EQ(util::sys::Unlink(g), 0);
  EXPECT_EQ(util::sys::Rmdir(base), 0);
}

TEST(WindowsPaths, NarrowAndWideRoundTrip) {
  const std::string text = "柚岚 launcher 😀 é";
  // The emoji lies beyond U+FFFF: it is one code point but two UTF-16 units (D83D DE00) and four
  // UTF-8 bytes, so a conversion going unit by unit would fail here.
  EXPECT_EQ(util::Wide(text), L"柚岚 launcher \U0001F600 é");
  EXPECT_EQ(util::Narrow(util::Wide(text)), text);
  EXPECT_EQ(util::Narrow(L""), "");
  // A lone surrogate cannot be UTF-8: it becomes U+FFFD, never dropped bytes.
  EXPECT_EQ(util::Narrow(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(WindowsPaths, RoamingBaseFollowsAppdataElseTheProfile) {
  // Gives the variable's value so it can be put back at the end. A length of 0 means unset or
  // empty, and both come back as nullopt.
  auto saved = [](const wchar_t* n) {
    wchar_t buf[1024];
    DWORD k = GetEnvironmentVariableW(n, buf, 1024);
    return k ? std::optional<std::wstring>(std::wstring(buf, k)) : std::nullopt;
  };
  auto appdata = saved(L"APPDATA"), profile = saved(L"USERPROFILE");
  SetEnvironmentVariableW(L"APPDATA", L"C:\\Users\\张三\\AppData\\Roaming");
  EXPECT_EQ(util::RoamingBase(), "C:\\Users\\张三\\AppData\\Roaming");
  // An empty APPDATA must count as missing; RoamingBase then builds the path from USERPROFILE plus
  // \AppData\Roaming.
  SetEnvironmentVariableW(L"APPDATA", L"");
  SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\李四");
  EXPECT_EQ(util::RoamingBase(), "C:\\Users\\李四\\AppData\\Roaming");
  // A null value deletes the variable, so one that was unset before the test is unset again. Later
  // tests in this process see the same environment.
  SetEnvironmentVariableW(L"APPDATA", appdata ? appdata->c_str() : nullptr);
  SetEnvironmentVariableW(L"USERPROFILE", profile ? profile->c_str() : nullptr);
  EXPECT_TRUE(util::HaveDisplay());
}

TEST(WindowsPaths, NoReplaceRenameTrashAndJoinWithChineseNames) {
  fs::path base = fs::temp_directory_path() / util::U8Path("柚岚改名-" + std::to_string(util::sys::Pid()));
  fs::remove_all(base);
  fs::create_directories(base);
  fs::path a = base / util::U8Path("甲.txt"), b = base / util::U8Path("乙.txt");
  ASSERT_TRUE(util::WriteFile(a, "a").ok());
  ASSERT_TRUE(util::WriteFile(b, "b").ok());
  // Both files exist, so the rename must refuse with EEXIST, and the target must still hold its
  // own "b" afterwards rather than the "a" of the source.
  EXPECT_EQ(util::RenameNoReplace(a, b), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(util::ReadFile(b).value(), "b");

  // Twice the same name into the trash: the second gets a numbered stamp.
  fs::path trash = base / util::U8Path("回收站");
  // The trash folder does not exist yet; MoveToTrash has to create it. The move also frees the
  // name, which lets the next line write a new file there.
  ASSERT_TRUE(util::MoveToTrash(a, trash).ok());
  ASSERT_TRUE(util::WriteFile(a, "a2").ok());
  ASSERT_TRUE(util::MoveToTrash(a, trash).ok());
  int n = 0;
  for (auto& e : fs::directory_iterator(trash)) {
    // The stamp stands in front of the original name, so the name and its extension stay readable
    // at the end.
    EXPECT_TRUE(util::U8String(e.path().filename()).ends_with("_甲.txt")) << util::U8String(e.path());
    ++n;
  }
  // Two entries prove that the second move did not overwrite the first, although both files had
  // the same name.
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(util::LExists(a));

  auto j = util::JoinUnder(base, "存档/世界 1");
  ASSERT_TRUE(j.ok());
  // Both sides go through U8Generic because the joined path may use either separator.
  EXPECT_EQ(util::U8Generic(*j), util::U8Generic(base) + "/存档/世界 1");
  // A drive path would replace the base when joined, and a parent step would leave it; the second
  // case spells the step with a backslash, which also separates folders on Windows.
  EXPECT_FALSE(util::JoinUnder(base, "C:\\Windows").ok());
  EXPECT_FALSE(util::JoinUnder(base, "..\\外面").ok());

  auto missing = util::ReadFile(base / util::U8Path("没有.txt"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("没有.txt"), std::string::npos);
  fs::remove_all(base);
}

namespace {

// Wine's ntdll names itself; some system behaviour differs there.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

}  // namespace

TEST(WindowsPaths, OpenModesAndDeleteWhileOpen) {
  fs::path base = fs::temp_directory_path() / util::U8Path("柚岚打开-" + std::to_string(util::sys::Pid()));
  fs::remove_all(base);
  fs::create_directories(base);
  fs::path f = base / util::U8Path("配置.json");
  ASSERT_TRUE(util::WriteFileAtomic(f, "new").ok());
  // The file was just written, so O_CREAT with O_EXCL must fail instead of opening or emptying it.
  EXPECT_EQ(util::sys::Open(f, O_WRONLY | O_CREAT | O_EXCL), -1);
  EXPECT_EQ(errno, EEXIST);
  int app = util::sys::Open(f, O_WRONLY | O_APPEND);
  ASSERT_GE(app, 0);
  // The bytes land after the existing "new" only if O_APPEND is honoured; writing from the start
  // would give "+1w".
  EXPECT_EQ(::_write(app, "+1", 2), 2);
  ::_close(app);
  EXPECT_EQ(util::ReadFile(f).value(), "new+1");
  int trunc = util::sys::Open(f, O_WRONLY | O_TRUNC);
  ASSERT_GE(trunc, 0);
  ::_close(trunc);
  EXPECT_EQ(util::ReadFile(f).value(), "");
  EXPECT_EQ(util::sys::Open(base / "missing", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);

  // A reader's open file can still be deleted (a clean-up while the page
  // reads it).
  int holder = util::sys::Open(f, O_RDONLY);
  ASSERT_GE(holder, 0);
  // Windows allows this only when the open handle shares deletion, so Open itself has to ask for
  // that sharing.
  EXPECT_EQ(util::sys::Unlink(f), 0);
  ::_close(holder);
  // Checked only after the close: a deleted file's name can linger until its last handle is gone.
  EXPECT_FALSE(util::LExists(f));
  fs::remove_all(base);
}

TEST(WindowsPaths, SaveReplacesAFileAReaderHoldsOpen) {
  // Wine has no POSIX-semantics rename (FileRenameInfoEx) and refuses to
  // replace an open file; Windows 10 on NTFS does it.
  if (underWine()) GTEST_SKIP() << "Wine cannot replace an open file";
  fs::path base = fs::temp_directory_path() / util::U8Path("柚岚替换-" + std::to_string(util::sys::Pid()));
  fs::remove_all(base);
  fs::create_directories(base);
  fs::path f = base / util::U8Path("配置.json");
  ASSERT_TRUE(util::WriteFileAtomic(f, "old").ok());
  int reader = util::sys::Open(f, O_RDONLY);
  ASSERT_GE(reader, 0);
  // The save has to swap in a new file under the same name. Writing into the old one would change
  // what the open reader sees, and the read below would give "new".
  ASSERT_TRUE(util::WriteFileAtomic(f, "new").ok());
  char buf[8] = {};
  EXPECT_EQ(::_read(reader, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "old");  // the reader keeps what it opened
  ::_close(reader);
  EXPECT_EQ(util::ReadFile(f).value(), "new");
  fs::remove_all(base);
}

TEST(WindowsPaths, NamesTheSystemGivesAMeaningAreNotPlain) {
  // Refused here are colons, which name a stream of a file, device names in any case and with any
  // extension, even with a blank before the dot, and a dot or blank at the end, which Windows
  // strips.
  const char* refused[] = {"a:b", "stream.txt:secret", "CON", "nul.txt", "com1", "Lpt9.log", "aux .json",
                           "CONOUT$", "trailing.", "trailing "};
  for (const char* n : refused) {
    EXPECT_FALSE(util::IsPlainName(n)) << n;
    // The same name must also be refused as a part of a longer path, not just alone.
    EXPECT_FALSE(util::IsSafeRelative(std::string("saves/") + n)) << n;
  }
  // Near misses that have to stay allowed: a device name counts only as the whole part before the
  // dot, so "console" and "nullify" pass, and neither "con1" nor "COM0" is on the refused list.
  const char* plain[] = {"console.txt", "con1", "COM0", "nullify", "我的世界 1.20", ".hidden", "a.b.c"};
  for (const char* n : plain) EXPECT_TRUE(util::IsPlainName(n)) << n;
  fs::path base = fs::temp_directory_path();
  EXPECT_FALSE(util::JoinUnder(base, "mods/a.jar:payload").ok());
  EXPECT_TRUE(util::JoinUnder(base, "mods/a.jar").ok());
}

// A folder is removed whole, Chinese names and read-only files included; a
// file another program holds open makes the removal fail within a moment
// instead of trying it again without end, and a holder that lets go in that
// moment costs nothing.
TEST(WindowsPaths, RemoveAllEndsWhileAnotherProgramHoldsAFile) {
  fs::path base = fs::temp_directory_path() / util::U8Path("柚岚删除-" + std::to_string(util::sys::Pid()));
  std::error_code ec;
  util::RemoveAll(base, ec);
  // Builds the same tree for every case. An ASSERT inside the lambda leaves only the lambda, not
  // the test, so a failure here is recorded while the case goes on.
  auto makeTree = [&] {
    fs::create_directories(base / util::U8Path("实例/mods"));
    ASSERT_TRUE(util::WriteFile(base / util::U8Path("实例/mods/模组.jar"), "jar").ok());
    ASSERT_TRUE(util::WriteFile(base / util::U8Path("实例/logs.txt"), "log").ok());
    // Windows normally refuses to delete a file with this attribute, so RemoveAll has to deal with
    // it.
    ASSERT_TRUE(SetFileAttributesW((base / util::U8Path("实例/logs.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
  };
  // Stands in for another program. Its share mode decides what others may do meanwhile: without
  // FILE_SHARE_DELETE the file cannot even be opened for deletion.
  auto hold = [&](DWORD share) {
    return CreateFileW((base / util::U8Path("实例/mods/模组.jar")).c_str(), GENERIC_READ, share, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };

  makeTree();
  // The count covers folders as well as files: the base, 实例, mods, 模组.jar and logs.txt make 5.
  EXPECT_EQ(util::RemoveAll(base, ec), 5u) << ec.message();
  EXPECT_FALSE(ec);
  EXPECT_FALSE(util::LExists(base));
  EXPECT_EQ(util::RemoveAll(base, ec), 0u);
  EXPECT_FALSE(ec) << "a missing folder is no error";

  struct Case {
    const char* name;
    DWORD share;
    DWORD letGoAfter;  // ms; INFINITE: only after the removal has returned
    bool removed;
  } cases[] = {
      {"held with delete sharing, let go at once", FILE_SHARE_READ | FILE_SHARE_DELETE, 100, true},
      {"held with delete sharing throughout", FILE_SHARE_READ | FILE_SHARE_DELETE, INFINITE, false},
      {"held without delete sharing", FILE_SHARE_READ, INFINITE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeTree();
    HANDLE h = hold(c.share);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::thread letGo;
    // Only the first case lets go during the removal: the handle closes after about 100 ms, and
    // RemoveAll must still be trying by then to succeed.
    if (c.letGoAfter != INFINITE) letGo = std::thread([&] {
      Sleep(c.letGoAfter);
      CloseHandle(h);
    });
    auto start = std::chrono::steady_clock::now();
    auto n = util::RemoveAll(base, ec);
    auto took = std::chrono::steady_clock::now() - start;
    // Exactly one side closes the handle: the thread where there is one, otherwise this line. The
    // join also keeps the thread from outliving the handle and variables it refers to.
    if (letGo.joinable()) letGo.join();
    else CloseHandle(h);
    EXPECT_LT(took, std::chrono::seconds(5));
    // Three signs have to agree: on success ec is clear, the count is a real one and the folder is
    // gone; on failure ec is set, the count is the largest uintmax_t and the folder remains.
    EXPECT_EQ(!ec, c.removed) << ec.message();
    EXPECT_EQ(n == static_cast<std::uintmax_t>(-1), !c.removed);
    EXPECT_EQ(util::LExists(base), !c.removed);
    // Once let go, the rest goes.
    util::RemoveAll(base, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(util::LExists(base));
  }
}
