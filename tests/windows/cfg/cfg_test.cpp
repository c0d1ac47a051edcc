// The configuration's Windows side: DPAPI-protected secrets, folders with
// Chinese names, and the path forms of drives and backslashes.
#include <windows.h>

#include <dpapi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cfg/cfg.h"
#include "cfg/cfg_internal.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/sys.h"

namespace fs = std::filesystem;
using cfg::detail::kWindowsProtectedPrefix;

namespace {

// A private roaming folder (APPDATA) and executable folder, both with
// Chinese names, for each case.
class WinCfg : public ::testing::Test {
 protected:
  // The process id in the folder name keeps runs at the same time apart. APPDATA and the
  // executable path are set before the paths are reset, so the next InitPaths works them out from
  // these private folders.
  void SetUp() override {
    root_ = fs::temp_directory_path() / util::U8Path("柚岚配置 测试-" + std::to_string(util::sys::Pid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "roaming");
    fs::create_directories(root_ / util::U8Path("程序"));
    wchar_t buf[1024];
    DWORD n = GetEnvironmentVariableW(L"APPDATA", buf, 1024);
    // The call returns 0 when APPDATA is not set. The optional then stays empty, and TearDown
    // deletes the variable instead of setting it to an empty text.
    if (n) savedAppdata_ = std::wstring(buf, n);
    SetEnvironmentVariableW(L"APPDATA", (root_ / "roaming").c_str());
    fs::path exe = root_ / util::U8Path("程序") / "velmora-launcher.exe";
    ASSERT_TRUE(util::WriteFile(exe, "").ok());
    cfg::detail::SetExePathForTest(std::optional<std::string>(util::U8String(exe)));
    cfg::detail::ResetPathsForTest();
  }
  // Undoes SetUp, so later tests see the real environment again. The folder goes last, and an
  // error while removing it does not fail the test.
  void TearDown() override {
    cfg::detail::ResetPathsForTest();
    cfg::detail::SetExePathForTest(std::nullopt);
    SetEnvironmentVariableW(L"APPDATA", savedAppdata_ ? savedAppdata_->c_str() : nullptr);
    std::error_code ec;
    util::RemoveAll(root_, ec);
  }
  std::string u8(const fs::path& p) const { return util::U8String(p); }

  fs::path root_;
  std::optional<std::wstring> savedAppdata_;
};

// A DPAPI blob of the same user without the launcher's entropy: what a
// value protected elsewhere looks like to this launcher.
std::string foreignProtected(const std::string& clear) {
  // DATA_BLOB has no const form, hence the cast; CryptProtectData only reads its input. The third
  // argument is the entropy, left out here on purpose.
  DATA_BLOB in{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
  DATA_BLOB out{};
  EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  // The system allocates the output and the caller must release it with LocalFree, so the bytes
  // are copied first.
  std::string blob(reinterpret_cast<char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  // Prefix and Base64 match the launcher's own form, so such a value gets as far as the system's
  // decryption and fails there.
  return std::string(kWindowsProtectedPrefix) + util::Base64Encode(blob);
}

}  // namespace

TEST(WindowsProtect, RoundTripAndValuesThatCannotBeOpened) {
  using namespace cfg::detail;
  auto key = SecretKey(true);
  ASSERT_TRUE(key.ok());
  // The last two bytes are a control character and a byte that is not valid UTF-8: protection has
  // to return bytes exactly, not just text.
  const std::string clear = "令牌 eyJhbGciOi.token\x01\xff";
  auto p = Protect(clear, *key);
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_TRUE(util::StartsWith(*p, kWindowsProtectedPrefix));
  EXPECT_EQ(p->find("eyJhbGciOi"), std::string::npos);
  EXPECT_TRUE(IsProtected(*p));
  EXPECT_EQ(Unprotect(*p, *key).value(), clear);
  // Each protection differs (the system salts it), and both open.
  auto q = Protect(clear, *key);
  EXPECT_NE(*p, *q);
  EXPECT_EQ(Unprotect(*q, *key).value(), clear);

  auto raw = util::Base64Decode(p->substr(kWindowsProtectedPrefix.size())).value();
  // XOR with a nonzero value always changes the byte. The result is encoded again below, so the
  // Base64 stays valid and it is the system's integrity check that must refuse it.
  raw[raw.size() / 2] ^= 0x5a;
  const std::string cases[] = {
      std::string(kWindowsProtectedPrefix) + util::Base64Encode(raw),  // garbled
      foreignProtected(clear),                                         // not the launcher's
      std::string(kWindowsProtectedPrefix) + "!!not base64!!",
      std::string(kWindowsProtectedPrefix),
      std::string(cfg::detail::kLinuxProtectedPrefix) + "AAAA",  // protected on Linux
  };
  for (const auto& c : cases) {
    // The prefix alone decides whether a value counts as protected, even with nothing or unusable
    // data after it. Opening such a value must give an error rather than pass the text on as a
    // secret.
    EXPECT_TRUE(IsProtected(c)) << c;
    EXPECT_FALSE(Unprotect(c, *key).ok()) << c;
  }
  EXPECT_FALSE(IsProtected("plain-token"));
}

TEST_F(WinCfg, SaveProtectsSecretsAndLoadOpensThemOrReadsEmpty) {
  auto triple = cfg::InitPaths();
  // Without a pointer file the game root is the folder of the executable.
  EXPECT_EQ(triple.GameRoot, u8(root_ / util::U8Path("程序")));
  cfg::Config c = cfg::Default();
  cfg::Account a;
  a.id = "1";
  a.kind = "microsoft";
  a.name = "玩家";
  a.accessToken = "access-令牌-123456";
  a.refreshToken = "refresh-654321";
  c.accounts.push_back(a);
  c.translate.apiKey = "sk-翻译-key";
  ASSERT_TRUE(c.Save().ok());

  fs::path file = util::U8Path(triple.Data) / "config.json";
  std::string text = util::ReadFile(file).value();
  // The start of each secret is searched for in the raw file, so a secret written in clear would
  // be found wherever it stood.
  EXPECT_EQ(text.find("access-"), std::string::npos);
  EXPECT_EQ(text.find("sk-"), std::string::npos);
  auto j = util::ParseFolded(text).value();
  EXPECT_TRUE(util::StartsWith(j["accounts"][0]["accessToken"].get<std::string>(), kWindowsProtectedPrefix));

  auto back = cfg::Load();
  ASSERT_FALSE(back.error);
  ASSERT_EQ(back.config.accounts.size(), 1u);
  EXPECT_EQ(back.config.accounts[0].accessToken, "access-令牌-123456");
  EXPECT_EQ(back.config.accounts[0].refreshToken, "refresh-654321");
  EXPECT_EQ(back.config.accounts[0].name, "玩家");
  EXPECT_EQ(back.config.translate.apiKey, "sk-翻译-key");

  // Another user's value reads as empty; a clear one is kept and protected
  // at the next save.
  j["accounts"][0]["accessToken"] = foreignProtected("someone else's");
  // Two kinds of value side by side in one account: one this launcher cannot open and one that was
  // never protected. Neither may make the whole load fail.
  j["accounts"][0]["refreshToken"] = "clear-refresh";
  ASSERT_TRUE(util::WriteFile(file, util::Pretty(j)).ok());
  auto mixed = cfg::Load();
  ASSERT_FALSE(mixed.error);
  EXPECT_EQ(mixed.config.accounts[0].accessToken, "");
  EXPECT_EQ(mixed.config.accounts[0].refreshToken, "clear-refresh");
  ASSERT_TRUE(mixed.config.Save().ok());
  auto saved = util::ParseFolded(util::ReadFile(file).value()).value();
  EXPECT_TRUE(util::StartsWith(saved["accounts"][0]["refreshToken"].get<std::string>(), kWindowsProtectedPrefix));
  // The unreadable token was loaded as empty, and an empty value is saved as it is, without a
  // prefix. Loading and saving therefore drops the foreign value from the file.
  EXPECT_EQ(saved["accounts"][0]["accessToken"].get<std::string>(), "");
}

TEST_F(WinCfg, FoldersWithChineseNamesPointerAndMove) {
  fs::path mc = root_ / util::U8Path("游戏 目录") / ".minecraft";
  fs::path data = root_ / util::U8Path("数据");
  // Only the game and data folders are given; the game root follows as the parent of .minecraft.
  cfg::OverridePaths(u8(mc), u8(data));
  EXPECT_EQ(cfg::P().GameRoot, u8(root_ / util::U8Path("游戏 目录")));
  ASSERT_TRUE(cfg::EnsureDirs().ok());
  EXPECT_TRUE(fs::is_directory(data / "cache" / "icons"));
  EXPECT_TRUE(fs::is_directory(mc / "libraries"));

  // The pointer lies in %APPDATA%\VelMoraLauncher and is what the next start reads.
  ASSERT_TRUE(cfg::WriteDirsPointer(u8(mc), u8(data)).ok());
  EXPECT_TRUE(fs::exists(root_ / "roaming" / "VelMoraLauncher" / "velmora-dirs.json"));
  // Forgets the overridden paths, so that InitPaths can get these folders only from the pointer
  // file.
  cfg::detail::ResetPathsForTest();
  auto again = cfg::InitPaths();
  EXPECT_EQ(again.MC, u8(mc));
  EXPECT_EQ(again.Data, u8(data));

  ASSERT_TRUE(util::WriteFile(data / util::U8Path("存档.txt"), "世界").ok());
  fs::path moved = root_ / util::U8Path("新 数据");
  // A move leaves nothing at the old place, which also clears the way for the copy back to the
  // same path below.
  ASSERT_TRUE(cfg::MoveDir(u8(data), u8(moved)).ok());
  EXPECT_EQ(util::ReadFile(moved / util::U8Path("存档.txt")).value(), "世界");
  EXPECT_FALSE(fs::exists(data));
  // The file copy keeps bytes and names too.
  ASSERT_TRUE(cfg::detail::CopyDir(u8(moved), u8(data)).ok());
  EXPECT_EQ(util::ReadFile(data / util::U8Path("存档.txt")).value(), "世界");

  // A folder of only spaces counts as not given. With neither folder given the pointer file is
  // deleted, not written empty.
  ASSERT_TRUE(cfg::WriteDirsPointer(" ", "").ok());
  EXPECT_FALSE(fs::exists(root_ / "roaming" / "VelMoraLauncher" / "velmora-dirs.json"));
}

TEST_F(WinCfg, DefaultsFallBackToTheRoamingFolder) {
  // No executable path: the triple lies in %APPDATA%.
  auto d = cfg::detail::DefaultPathsFor(std::nullopt);
  // Here the roaming folder itself is the game root, with .minecraft and VELMORA directly below
  // it.
  EXPECT_EQ(d.GameRoot, u8(root_ / "roaming"));
  EXPECT_EQ(d.MC, u8(root_ / "roaming" / ".minecraft"));
  EXPECT_EQ(d.Data, u8(root_ / "roaming" / "VELMORA"));
  // The probe leaves nothing behind.
  for (auto& e : fs::directory_iterator(root_ / util::U8Path("程序")))
    EXPECT_FALSE(util::StartsWith(util::U8String(e.path().filename()), ".velmora-w-"));
}

TEST(WindowsPathForms, CleanParentAbsoluteAndInside) {
  using cfg::detail::CleanPath;
  using cfg::detail::DirOf;
  using cfg::detail::IsAbsPath;
  // The input with its cleaned form, its parent, and whether the cleaned form is absolute. In the
  // first case slashes turn into backslashes, the doubled one and "." vanish, and ".." cancels
  // "x", which leaves C:\Games\mc. A ".." at the root of a drive is dropped, and a path with a
  // leading backslash but no drive is not absolute.
  struct Clean {
    const char* in;
    const char* clean;
    const char* parent;
    bool abs;
  };
  const Clean cleanCases[] = {
      {"C:/Games//mc/./x/..", "C:\\Games\\mc", "C:\\Games", true},
      {"C:\\Games\\.minecraft\\", "C:\\Games\\.minecraft", "C:\\Games", true},
      {"C:\\", "C:\\", "C:\\", true},
      {"C:\\..\\x", "C:\\x", "C:\\", true},
      {"D:\\游戏\\我的世界 1.20", "D:\\游戏\\我的世界 1.20", "D:\\游戏", true},
      {"\\\\server\\share\\mc", "\\\\server\\share\\mc", "\\\\server\\share\\", true},
      {"relative\\mc", "relative\\mc", "relative", false},
      {"\\no-drive", "\\no-drive", "\\", false},
      {"", ".", ".", false},
  };
  for (const auto& c : cleanCases) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(DirOf(c.in), c.parent) << c.in;
    EXPECT_EQ(IsAbsPath(CleanPath(c.in)), c.abs) << c.in;
  }

  // A folder counts as inside itself. Whole names are compared, not leading text: C:\Games2 is
  // outside C:\Games, while "..foo" is an ordinary name and no step upwards.
  struct Inside {
    const char* base;
    const char* target;
    bool inside;
  };
  const Inside insideCases[] = {
      {"C:\\Games", "C:\\Games", true},
      {"C:\\Games", "c:\\games\\MC", true},  // names without regard to case
      {"C:\\Games", "C:/Games/mc", true},
      {"C:\\Games", "C:\\Games\\..foo", true},
      {"C:\\Games", "C:\\Games2", false},
      {"C:\\Games\\mc", "C:\\Games", false},
      {"C:\\Games", "D:\\Games\\mc", false},  // another drive: no relative path
      {"C:\\游戏", "C:\\游戏\\存档", true},
  };
  for (const auto& c : insideCases) EXPECT_EQ(cfg::IsSubpath(c.base, c.target), c.inside) << c.base << " " << c.target;
}

TEST_F(WinCfg, ChangeDirsMovesWithBackslashesAndTakesAnotherCaseAsTheSameFolder) {
  fs::path mc = root_ / util::U8Path("游戏") / ".minecraft";
  fs::path data = root_ / util::U8Path("数据");
  cfg::OverridePaths(u8(mc), u8(data));
  ASSERT_TRUE(cfg::EnsureDirs().ok());
  ASSERT_TRUE(util::WriteFile(data / "marker.txt", "1").ok());

  // The same data folder in other letter case and with '/': nothing moves.
  std::string sameData = util::ToLower(util::U8Generic(data));
  auto same = cfg::ChangeDirs(u8(mc), sameData, {});
  ASSERT_TRUE(same.ok()) << same.error().text();
  EXPECT_EQ(same->moved, 0);
  EXPECT_TRUE(fs::exists(data / "marker.txt"));

  fs::path newData = root_ / util::U8Path("新数据");
  auto moved = cfg::ChangeDirs(u8(mc), u8(newData) + "\\", {});
  ASSERT_TRUE(moved.ok()) << moved.error().text();
  // The game folder is unchanged, so only the data folder counts as moved. The trailing backslash
  // of the request is gone from the result and from the paths now in use.
  EXPECT_EQ(moved->moved, 1);
  EXPECT_EQ(moved->data, u8(newData));
  EXPECT_EQ(cfg::P().Data, u8(newData));
  EXPECT_TRUE(fs::exists(newData / "marker.txt"));

  // A relative path would depend on the current directory, so it is refused with a message for the
  // user.
  auto relative = cfg::ChangeDirs("游戏\\mc", "", {});
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().text(), "游戏目录必须是绝对路径");
  // This target lies below the current game folder, and a folder cannot be moved into itself.
  auto inside = cfg::ChangeDirs(u8(mc / "versions" / "x"), "", {});
  EXPECT_FALSE(inside.ok());
}
