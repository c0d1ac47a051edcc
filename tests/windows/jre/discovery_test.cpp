// Java discovery on Windows: homes named by registry keys the test writes
// itself (and removes), both views of a key and one level of sub-keys,
// javaw.exe before java.exe, and one listing per folder whatever its case.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "jre/jre_internal.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sys.h"
#include "util/wide.h"

namespace {

namespace fs = std::filesystem;
using jre::detail::RegRoot;

// A key under HKCU that the test made, removed with all it holds at the end.
struct TestKey {
  // Path below HKCU, without the hive's name, as both delete calls in the destructor take it.
  std::wstring path;
  explicit TestKey(std::wstring p) : path(std::move(p)) {}
  // Runs also when a failed ASSERT leaves the test early. Both results are ignored, so a key that
  // was never written, or that the first call already removed, does no harm.
  ~TestKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()); ::RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()); }
};

// RegCreateKeyExW makes the missing parent keys too, so writing JDK\8\deeper also leaves a JDK\8
// without values. A failed ASSERT returns from this helper only; the calling test goes on.
void setString(const std::wstring& key, const std::wstring& name, const std::string& value) {
  HKEY h = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  std::wstring data = util::Wide(value);
  // The size is in bytes and counts the closing null: "21" is stored as (2 + 1) * 2 = 6 bytes.
  ASSERT_EQ(::RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ::RegCloseKey(h);
}

// Writes a value whose name matches but whose type is not a string, which the reader has to pass
// over.
void setDword(const std::wstring& key, const std::wstring& name, DWORD value) {
  HKEY h = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  ::RegCloseKey(h);
}

// A stand-in home: bin\ with the named executables and a release file.
fs::path makeHome(const fs::path& home, std::initializer_list<const char*> exes, const std::string& version) {
  // Has to come first, since the files below are written into these folders. "MZ" alone is no
  // runnable program, so a version can come only from the release file.
  fs::create_directories(home / "bin");
  for (const char* e : exes) EXPECT_TRUE(util::WriteFile(home / "bin" / e, "MZ").ok());
  EXPECT_TRUE(util::WriteFile(home / "release", "JAVA_VERSION=\"" + version + "\"\nIMPLEMENTOR=\"Eclipse Adoptium\"\n").ok());
  return home;
}

// The process id keeps test processes running side by side apart, and the Chinese letters put
// every path built on it outside ASCII.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / util::U8Path("柚岚Java-" + std::to_string(::GetCurrentProcessId()));
    // Tests of one process share this name, and an id can come round again, so leftovers go before
    // the folder is made.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    // The error is collected and dropped, as a cleanup failure should not decide the test.
    std::error_code ec;
    util::RemoveAll(path, ec);
  }
};

TEST(WindowsJavaRegistry, ReadTreeTakesTheKeyItsSubKeysAndThe32BitView) {
  const std::wstring name = L"VelmoraTest-" + std::to_wstring(::GetCurrentProcessId());
  TestKey key(L"SOFTWARE\\" + name);
  // The 32-bit view is written by its literal WOW6432Node path. Both guards stand before the first
  // write, so an early return still removes what was made.
  TestKey wow(L"SOFTWARE\\WOW6432Node\\" + name);
  const std::wstring jdk = L"SOFTWARE\\" + name + L"\\JDK";
  setString(jdk, L"JavaHome", "C:\\Java\\top");
  setString(jdk + L"\\17.0.9", L"JavaHome", "C:\\Java\\张三的 JDK 17");
  // The next three are near misses: another value name, a DWORD in place of a string, and a home
  // two levels down.
  setString(jdk + L"\\21", L"Other", "C:\\Java\\wrong-value");
  setDword(jdk + L"\\22", L"JavaHome", 22);
  setString(jdk + L"\\8\\deeper", L"JavaHome", "C:\\Java\\too-deep");
  setString(L"SOFTWARE\\WOW6432Node\\" + name + L"\\JDK\\1.8", L"JavaHome", "C:\\Java32\\jdk8");

  // ReadTree takes UTF-8 without the hive, while the helpers above take wide strings.
  const std::string path = "SOFTWARE\\" + util::U8String(fs::path(name)) + "\\JDK";
  auto homes = jre::detail::ReadTree(RegRoot::CurrentUser, path, "JavaHome");
  // The order counts as well: the key's own value, then its sub-key's, then the 32-bit view's.
  EXPECT_EQ(homes, (std::vector<std::string>{"C:\\Java\\top", "C:\\Java\\张三的 JDK 17", "C:\\Java32\\jdk8"}));
  EXPECT_TRUE(jre::detail::ReadTree(RegRoot::CurrentUser, path + "\\missing", "JavaHome").empty());
}

TEST(WindowsJavaRegistry, ListedHomesFromTheVendorKeysAndTheScan) {
  TempDir dir;
  const fs::path both = makeHome(dir.path / "adoptium-21", {"javaw.exe", "java.exe"}, "21.0.5");
  const fs::path console = makeHome(dir.path / util::U8Path("甲骨文 17"), {"java.exe"}, "17.0.9");
  const fs::path scanned = makeHome(dir.path / "scan" / "Java" / "jdk1.8.0_432", {"java.exe"}, "1.8.0_432");

  // Keys of the table, under HKCU, which the search reads after HKLM; only
  // keys this test created are removed.
  HKEY probe = nullptr;
  bool semeruExisted = ::RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Semeru", 0, KEY_READ, &probe) == ERROR_SUCCESS;
  if (probe) ::RegCloseKey(probe);
  // Must come before the guard below, whose destructor would otherwise delete a Semeru key that
  // was there before the test.
  ASSERT_FALSE(semeruExisted) << "the prefix already holds a Semeru key";
  TestKey semeru(L"SOFTWARE\\Semeru");
  setString(L"SOFTWARE\\Semeru\\21", L"InstallationPath", util::U8String(both));
  // The same folder once more, in other letters' case and with a closing
  // separator: listed once.
  setString(L"SOFTWARE\\Semeru\\21b", L"InstallationPath", util::ToLower(util::U8String(both)) + "\\");
  setString(L"SOFTWARE\\Semeru\\17", L"InstallationPath", util::U8String(console));

  jre::detail::SearchRoots roots;
  // This reads the real registry, HKLM included, so the count of three below needs a system whose
  // other vendor keys name no Java.
  roots.registryHomes = jre::detail::RegistryHomes();
  roots.commonBases = {util::U8String(dir.path / "scan" / "Java")};
  auto list = jre::detail::ListFrom(roots);
  // Three registry values and one scanned folder make four finds; 21 and 21b name the same folder,
  // which leaves three.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].major, 21);
  EXPECT_EQ(list[0].source, "registry");
  // The home keeps the spelling of the 21 key, not the lower-case one of 21b.
  EXPECT_EQ(list[0].home, util::U8String(both));
  EXPECT_EQ(list[0].path, util::U8String(both / "bin" / "javaw.exe"));
  EXPECT_EQ(list[0].vendor, "Eclipse Adoptium");
  EXPECT_EQ(list[1].major, 17);
  EXPECT_EQ(list[1].source, "registry");
  EXPECT_EQ(list[1].path, util::U8String(console / "bin" / "java.exe"));
  // The old numbering is understood: 1.8.0_432 counts as major 8, not 1.
  EXPECT_EQ(list[2].major, 8);
  EXPECT_EQ(list[2].source, "scan");
  EXPECT_EQ(list[2].home, util::U8String(scanned));
}

TEST(WindowsJavaRegistry, DefaultRootsNameTheInstallFolders) {
  auto roots = jre::detail::DefaultRoots();
  // An ASSERT, because index 10 is read below and needs at least eleven entries.
  ASSERT_GE(roots.commonBases.size(), 11u);
  EXPECT_EQ(roots.commonBases.front(), "C:\\Program Files\\Java");
  EXPECT_EQ(roots.commonBases[10], "C:\\Program Files\\JetBrains\\Toolbox\\apps");
  EXPECT_TRUE(roots.pathEnv.empty());
  EXPECT_TRUE(roots.systemBases.empty());
}

TEST(WindowsJavaRegistry, HomeExecutablePrefersJavaw) {
  TempDir dir;
  // A home that does not exist gives an empty string.
  EXPECT_EQ(jre::detail::JavaExe(dir.path / "none"), "");
  const fs::path w = makeHome(dir.path / "w", {"javaw.exe", "java.exe"}, "21");
  EXPECT_EQ(jre::detail::JavaExe(w), util::U8String(w / "bin" / "javaw.exe"));
  const fs::path c = makeHome(dir.path / "c", {"java.exe"}, "21");
  EXPECT_EQ(jre::detail::JavaExe(c), util::U8String(c / "bin" / "java.exe"));
}

}  // namespace
