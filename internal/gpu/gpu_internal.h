#pragma once
// Package-private pieces of gpu, open to its tests.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gpu::detail {

// ---- shared (gpu.cpp) ----

// "GpuPreference=2;" -> 2: the first ';'-separated piece (trimmed) that starts
// with "GpuPreference=" and whose rest, trimmed, is a decimal integer.
std::optional<int> ParsePreference(std::string_view data);
// Drops empty names and names repeated ignoring case, keeping order.
std::vector<std::string> Distinct(const std::vector<std::string>& names);
// Normalised, empty ones dropped, repeats (by ExeKey) dropped, order kept.
std::vector<std::string> DistinctPaths(const std::vector<std::string>& paths);
// Forgets the cached adapter list.
void ResetGPUCache();

// ---- the system's part (gpu_linux.cpp, gpu_windows.cpp) ----

// Trimmed and lexically cleaned, without a trailing separator; "" for none.
std::string NormalizePath(std::string_view p);
// The adapter names, queried afresh (empty when the query fails).
std::vector<std::string> QueryGPUs();
// The key under which two executable paths count as one (case folded where
// the file system ignores case).
std::string ExeKey(const std::string& path);
// The executable registered alongside a windowed one (java.exe beside
// javaw.exe); "" where there is none.
std::string CompanionExe(const std::string& path);
// The status reply's "env": what a game start adds for the discrete GPU.
std::string StatusEnvText();
// The route's notes after failures and after unmarking.
std::string FailedNote(int failed);
std::string RestoredNote(int done);

// ---- Linux only ----

// state/gpu-preferences.json of the data directory.
std::string StorePath();
// Adapter names from `lspci -mm` output (display-class devices only).
std::vector<std::string> ParseLspci(std::string_view out);
// Adapter names from the PCI devices of a sysfs tree (`sysRoot` is "/sys" on
// the machine): display-class devices as "<maker> [vendor:device]".
std::vector<std::string> SysfsAdapters(const std::string& sysRoot);
// Whether the NVIDIA kernel driver is loaded under `root` ("/" on the machine).
bool NvidiaLoaded(const std::string& root);
std::map<std::string, std::string> OffloadEnvFor(bool nvidia);

// ---- Windows only ----

// HKCU\Software\Microsoft\DirectX\UserGpuPreferences.
inline constexpr wchar_t kPreferenceKey[] = L"Software\\Microsoft\\DirectX\\UserGpuPreferences";
// Adapter names from the PowerShell query's output: lines trimmed, empty and
// repeated ones (ignoring case) dropped.
std::vector<std::string> ParseAdapterLines(std::string_view out);

}  // namespace gpu::detail
