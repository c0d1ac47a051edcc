// Windows: the Java homes that the registry names (the JavaSoft keys and
// those of the usual vendors, HKLM then HKCU, each in its 64-bit and its
// 32-bit view), the usual installation folders, and javaw.exe before
// java.exe as a home's executable.
#include <windows.h>

#include <cwchar>

#include "jre/jre_internal.h"
#include "util/strings.h"
#include "util/sys.h"
#include "util/wide.h"

namespace jre::detail {

namespace {

// Reads the wide environment so that characters outside the ANSI code page survive. An unset
// variable and an empty one both come back as an empty string.
std::string Env(const wchar_t* name) {
  const wchar_t* v = ::_wgetenv(name);
  return v ? util::Narrow(v) : std::string();
}

// The named value of an open key when it is a non-empty string.
std::string stringValue(HKEY key, const std::wstring& value) {
  // Asks for type and size first, then for the data. bytes counts bytes, not characters, and
  // carries the size from the first call into the second as the buffer's capacity.
  DWORD type = 0, bytes = 0;
  if (::RegQueryValueExW(key, value.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return {};
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0) return {};
  // Registry strings need not be stored with a terminator, so one zero character is added beyond
  // the data: 18 bytes give 9 characters and a buffer of 10.
  std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key, value.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
      ERROR_SUCCESS)
    return {};
  // Going through c_str() ends the text at the first zero, which drops the stored terminator and
  // the spare one.
  return util::Narrow(data.c_str());
}

// Collects the value from the key itself and from each direct subkey it can open, since installers
// often keep one subkey per version. A key that does not exist adds nothing. Homes are appended in
// the order found, repeats included.
void readKey(HKEY root, const std::wstring& path, const std::wstring& value, std::vector<std::string>& out) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  if (std::string home = stringValue(key, value); !home.empty()) out.push_back(home);
  // A registry key name has at most 255 characters, so 256 leaves room for the terminator.
  std::vector<wchar_t> name(256);
  for (DWORD i = 0;; i++) {
    // len goes in as the buffer's capacity and comes out as the name's length, so it must be reset
    // for each subkey; otherwise a short name would shrink the room for the next.
    DWORD len = static_cast<DWORD>(name.size());
    LSTATUS rc = ::RegEnumKeyExW(key, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    HKEY sub = nullptr;
    if (::RegOpenKeyExW(root, (path + L"\\" + name.data()).c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    if (std::string home = stringValue(sub, value); !home.empty()) out.push_back(home);
    ::RegCloseKey(sub);
  }
  ::RegCloseKey(key);
}

}  // namespace

// ScanDirs uses this only to recognise a home; the executable that is finally run comes from
// JavaExe.
const char* const kScanExe = "java.exe";

// Windows paths ignore case, so two spellings of one folder must give one key. The key serves only
// for comparison; ListFrom records the home as it was spelled.
std::string SameFolderKey(const std::string& home) { return util::ToLower(home); }

std::string JavaExe(const fs::path& home) {
  // javaw.exe comes first because it runs without opening a console window; java.exe serves homes
  // that lack it.
  for (const char* name : {"javaw.exe", "java.exe"}) {
    fs::path exe = home / "bin" / name;
    if (IsFile(exe)) return util::U8String(exe);
  }
  return {};
}

// The launcher does not look at PATH on Windows: the registry and the
// installation folders find what an installer put there.
std::string HomeOnPath(const std::string&) { return {}; }

// Reads the key as named, then its 32-bit counterpart, and returns both sets of homes in that
// order.
std::vector<std::string> ReadTree(RegRoot root, const std::string& key, const std::string& value) {
  HKEY hive = root == RegRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  std::vector<std::string> out;
  const std::wstring path = util::Wide(key), name = util::Wide(value);
  readKey(hive, path, name, out);
  constexpr std::wstring_view kSoftware = L"SOFTWARE\\";
  // The prefix is compared without regard to case, and the rest of the path moves below
  // WOW6432Node: SOFTWARE\JavaSoft\JDK is also read as SOFTWARE\WOW6432Node\JavaSoft\JDK. A key
  // outside SOFTWARE is read once.
  if (path.size() > kSoftware.size() && ::_wcsnicmp(path.c_str(), kSoftware.data(), kSoftware.size()) == 0)
    readKey(hive, std::wstring(kSoftware) + L"WOW6432Node\\" + path.substr(kSoftware.size()), name, out);
  return out;
}

std::vector<std::string> RegistryHomes() {
  // Each key is paired with the name of the value that holds the home, which differs between
  // vendors.
  static const std::pair<const char*, const char*> kKeys[] = {
      {"SOFTWARE\\JavaSoft\\JDK", "JavaHome"},
      {"SOFTWARE\\JavaSoft\\Java Development Kit", "JavaHome"},
      {"SOFTWARE\\JavaSoft\\Java Runtime Environment", "JavaHome"},
      {"SOFTWARE\\JavaSoft\\JRE", "JavaHome"},
      {"SOFTWARE\\Eclipse Adoptium\\JDK", "Path"},
      {"SOFTWARE\\Eclipse Foundation\\JDK", "Path"},
      {"SOFTWARE\\Microsoft\\JDK", "Path"},
      {"SOFTWARE\\Azul Systems\\Zulu", "InstallationPath"},
      {"SOFTWARE\\BellSoft\\LibericaJDK", "InstallationPath"},
      {"SOFTWARE\\Amazon Corretto", "InstallationPath"},
      {"SOFTWARE\\Semeru", "InstallationPath"},
  };
  // The same home may turn up under several keys or hives. It is left in the list, because
  // ListFrom drops homes it has already accepted.
  std::vector<std::string> out;
  for (const auto& [key, value] : kKeys) {
    for (RegRoot root : {RegRoot::LocalMachine, RegRoot::CurrentUser}) {
      auto homes = ReadTree(root, key, value);
      out.insert(out.end(), homes.begin(), homes.end());
    }
  }
  return out;
}

// Leaves pathEnv and systemBases unset, so ListFrom's "system" steps find nothing here. The
// registry is read at this point, once per search.
SearchRoots DefaultRoots() {
  SearchRoots r;
  r.data = cfg::P().Data;
  r.javaHome = Env(L"JAVA_HOME");
  r.registryHomes = RegistryHomes();
  r.commonBases = {
      "C:\\Program Files\\Java",
      "C:\\Program Files (x86)\\Java",
      "C:\\Program Files\\Eclipse Adoptium",
      "C:\\Program Files\\Eclipse Foundation",
      "C:\\Program Files\\Microsoft",
      "C:\\Program Files\\Zulu",
      "C:\\Program Files\\BellSoft",
      "C:\\Program Files\\Amazon Corretto",
      "C:\\Program Files\\IBM",
      "C:\\Program Files\\Semeru",
      "C:\\Program Files\\JetBrains\\Toolbox\\apps",
  };
  // Covers a Program Files folder on another drive. Where it is the usual one, this repeats the
  // first entry above and ListFrom discards the duplicates.
  if (std::string pf = Env(L"ProgramFiles"); !pf.empty()) r.commonBases.push_back(util::U8String(util::U8Path(pf) / "Java"));
  return r;
}

const char* MissingJavaText() { return "解压后找不到 bin/java.exe，压缩包结构异常"; }

}  // namespace jre::detail
