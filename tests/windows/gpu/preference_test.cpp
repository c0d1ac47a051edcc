// The per-user graphics preference in the registry: the values written,
// read back (names without regard to case, data in pieces) and removed; the
// javaw.exe / java.exe pair; the launch's entry; the adapter query's bound.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "util/sys.h"
#include "util/wide.h"

namespace {

// Values of the preference key this test wrote, removed at the end.
struct Values {
  // Value names, which are the full paths of executables. Tests fill this before their first
  // write, so the destructor cleans up even when an ASSERT leaves early.
  std::vector<std::wstring> names;
  ~Values() {
    HKEY h = nullptr;
    // Deleting a value needs KEY_SET_VALUE. If the key cannot be opened the cleanup ends here, and
    // names already removed by the test are passed over.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, gpu::detail::kPreferenceKey, 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
    for (const auto& n : names) ::RegDeleteValueW(h, n.c_str());
    ::RegCloseKey(h);
  }
};

// The raw data of a value, or nullopt when it is not there.
std::optional<std::wstring> raw(const std::string& name) {
  wchar_t buf[512];
  // The size goes in and out in bytes, not characters. For REG_SZ data RegGetValueW makes sure of
  // a terminator, so the buffer can be read as a plain string.
  DWORD bytes = sizeof(buf);
  if (::RegGetValueW(HKEY_CURRENT_USER, gpu::detail::kPreferenceKey, util::Wide(name).c_str(), RRF_RT_REG_SZ,
                     nullptr, buf, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buf);
}

// Writes past gpu::SetPreference, so a test can store data in forms which that function is not
// asked to produce. An existing key is opened, not replaced.
void writeRaw(const std::wstring& name, const std::wstring& data) {
  HKEY h = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, gpu::detail::kPreferenceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &h, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(h);
}

// The process id makes the paths unique to this run, away from entries of installed programs.
std::string tag() { return std::to_string(::GetCurrentProcessId()); }

TEST(WindowsGpuPreference, WrittenReadAndRemovedUnderTheExecutablesPath) {
  const std::string javaw = "C:\\Java\\柚岚-" + tag() + "\\bin\\javaw.exe";
  Values cleanup{{util::Wide(javaw)}};
  // Written under the cleaned path, read back whatever the letter case.
  ASSERT_TRUE(gpu::SetPreference("  C:\\Java\\柚岚-" + tag() + "\\jre\\..\\bin\\\\javaw.exe ", 2).ok());
  // The path was given with outer spaces, "jre\.." and a doubled backslash, and still has to end
  // up under the plain name.
  EXPECT_EQ(raw(javaw), L"GpuPreference=2;");
  EXPECT_EQ(gpu::GetPreference(javaw), 2);
  EXPECT_EQ(gpu::GetPreference("c:\\java\\柚岚-" + tag() + "\\BIN\\JAVAW.EXE"), 2);
  EXPECT_TRUE(gpu::RemovePreference(javaw).ok());
  EXPECT_FALSE(raw(javaw).has_value());
  EXPECT_FALSE(gpu::GetPreference(javaw).has_value());
  EXPECT_TRUE(gpu::RemovePreference(javaw).ok()) << "a missing value is no failure";
  // A blank path is accepted as a success, not reported as an error.
  EXPECT_TRUE(gpu::SetPreference("   ", 2).ok());
}

TEST(WindowsGpuPreference, DataIsReadInPieces) {
  // Pieces end at ';'. Spaces around the number are allowed, so "GpuPreference= 2 " gives 2, but a
  // space before the key or before '=' makes it another key. A value that exists without a usable
  // number reads as 0, which differs from the empty result for a missing value.
  struct Case {
    std::wstring data;
    int want;  // 0: no piece gives a number
  };
  const Case cases[] = {
      {L"SwapEffectUpgradeEnable=1;GpuPreference=2;", 2},
      {L" GpuPreference = 1 ;", 0},  // the key must start its piece exactly
      {L"GpuPreference= 2 ;AutoHDREnable=1;", 2},
      {L"AutoHDREnable=1;", 0},
  };
  const std::string path = "C:\\Games\\pieces-" + tag() + "\\javaw.exe";
  Values cleanup{{util::Wide(path)}};
  for (const auto& c : cases) {
    // Each case overwrites the same registry value, so one name is enough for the cleanup.
    writeRaw(util::Wide(path), c.data);
    EXPECT_EQ(gpu::GetPreference(path), c.want) << util::U8String(std::filesystem::path(c.data));
  }
}

TEST(WindowsGpuPreference, JavawBringsItsConsoleTwin) {
  const std::string bin = "C:\\Java\\pair-" + tag() + "\\bin\\";
  Values cleanup{{util::Wide(bin + "javaw.exe"), util::Wide(bin + "java.exe")}};
  // The second path differs from the first in letter case only and is dropped, as is the empty
  // one. java.exe from the same folder is added after javaw.exe.
  EXPECT_EQ(gpu::JavaExes({bin + "javaw.exe", bin + "JAVAW.EXE", ""}),
            (std::vector<std::string>{bin + "javaw.exe", bin + "java.exe"}));
  auto on = gpu::Apply({bin + "javaw.exe"}, true);
  // Apply counts the executables it was given, so one javaw.exe is one success although two
  // registry values are written. Registered, below, counts the values and gives 2.
  EXPECT_EQ(on.done, 1);
  EXPECT_EQ(on.failed, 0);
  EXPECT_EQ(gpu::GetPreference(bin + "java.exe"), 2);
  EXPECT_EQ(gpu::Registered(gpu::JavaExes({bin + "javaw.exe"})), 2);
  auto off = gpu::Apply({bin + "javaw.exe"}, false);
  EXPECT_EQ(off.done, 1);
  EXPECT_FALSE(gpu::GetPreference(bin + "java.exe").has_value());
  EXPECT_FALSE(gpu::GetPreference(bin + "javaw.exe").has_value());
}

TEST(WindowsGpuPreference, LaunchMarksTheJavaAndAddsTheShim) {
  const std::string java = "C:\\Java\\launch-" + tag() + "\\bin\\javaw.exe";
  Values cleanup{{util::Wide(java)}};
  // With the switch off the call neither returns variables nor touches the registry.
  EXPECT_TRUE(gpu::LaunchEnv(java, false).empty());
  EXPECT_FALSE(gpu::GetPreference(java).has_value());
  auto env = gpu::LaunchEnv(java, true);
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"SHIM_MCCOMPAT", "0x800000001"}}));
  EXPECT_EQ(gpu::GetPreference(java), 2);
}

TEST(WindowsGpuPreference, AdapterQueryNeverHangs) {
  // Empties the cache first, so the time measured next includes a real query.
  gpu::detail::ResetGPUCache();
  const auto t0 = std::chrono::steady_clock::now();
  auto first = gpu::ListGPUs();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
  // Cached, an empty list like any other.
  const auto t1 = std::chrono::steady_clock::now();
  // The second call must repeat the first answer quickly, even when no adapter was found, so an
  // empty result is not queried again.
  EXPECT_EQ(gpu::ListGPUs(), first);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(500));
  // Blank lines are dropped, spaces trimmed, and names that differ only in case merged; the first
  // spelling and the order stay.
  EXPECT_EQ(gpu::detail::ParseAdapterLines("NVIDIA GeForce RTX 4060\r\n\r\n  Intel(R) UHD Graphics \r\nnvidia geforce rtx 4060\r\n"),
            (std::vector<std::string>{"NVIDIA GeForce RTX 4060", "Intel(R) UHD Graphics"}));
}

}  // namespace
