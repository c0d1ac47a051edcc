#pragma once
// Package-private pieces of gpu, open to its tests.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gpu::detail {

// state/gpu-preferences.json of the data directory.
std::string StorePath();
// "GpuPreference=2;" -> 2: the first ';'-separated piece (trimmed) that starts
// with "GpuPreference=" and whose rest, trimmed, is a decimal integer.
std::optional<int> ParsePreference(std::string_view data);
// Trimmed and lexically cleaned, without a trailing separator; "" for none.
std::string NormalizePath(std::string_view p);

// Adapter names from `lspci -mm` output (display-class devices only).
std::vector<std::string> ParseLspci(std::string_view out);
// Adapter names from the PCI devices of a sysfs tree (`sysRoot` is "/sys" on
// the machine): display-class devices as "<maker> [vendor:device]".
std::vector<std::string> SysfsAdapters(const std::string& sysRoot);
// Drops empty names and names repeated ignoring case, keeping order.
std::vector<std::string> Distinct(const std::vector<std::string>& names);
// Whether the NVIDIA kernel driver is loaded under `root` ("/" on the machine).
bool NvidiaLoaded(const std::string& root);
std::map<std::string, std::string> OffloadEnvFor(bool nvidia);
// Forgets the cached adapter list.
void ResetGPUCache();

}  // namespace gpu::detail
