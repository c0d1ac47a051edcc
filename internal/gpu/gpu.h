#pragma once
// The high-performance GPU preference of Java executables.
//
// Each executable's preference is one "GpuPreference=<n>;" text under its
// path: on Windows in the per-user graphics settings of the registry
// (HKCU\Software\Microsoft\DirectX\UserGpuPreferences), which Windows
// itself applies, and a game started with the setting on also gets
// SHIM_MCCOMPAT; on Linux in a small JSON store of the data directory
// (state/gpu-preferences.json), and a game whose Java is marked high
// performance (2) starts with the PRIME render-offload environment:
// DRI_PRIME=1, plus NVIDIA's offload variables when that driver is loaded.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/cfg.h"
#include "util/result.h"

namespace gpu {

// The preference value that means high performance.
inline constexpr int kHighPerformance = 2;

// Writes the preference of one executable; an empty path does nothing.
util::Status SetPreference(const std::string& path, int n);
// The stored preference; nullopt when there is none (or the store is unreadable).
std::optional<int> GetPreference(const std::string& path);
// Removes the preference; a missing one is no failure.
util::Status RemovePreference(const std::string& path);

struct ApplyResult {
  int done = 0;
  int failed = 0;
};
// Marks (enable) or unmarks every distinct executable of the list.
ApplyResult Apply(const std::vector<std::string>& paths, bool enable);
// How many distinct executables of the list are marked high performance.
int Registered(const std::vector<std::string>& paths);
// The list normalised (trimmed, cleaned), empty and repeated paths dropped,
// first-seen order kept.
std::vector<std::string> JavaExes(const std::vector<std::string>& paths);
// Java executables the configuration knows: every runtime's path, then
// java.defaultPath (empty ones dropped).
std::vector<std::string> JavaPathsOf(const cfg::Config& c);

// Names of the machine's graphics adapters (PowerShell on Windows; lspci,
// else sysfs, on Linux), cached 300 s; empty when the query fails.
std::vector<std::string> ListGPUs();

// Whether the launcher runs elevated (root on Linux).
bool Elevated();
// Starts an elevated copy of the launcher (the "runas" prompt on Windows);
// refused on Linux, where the preference needs no root.
util::Status RelaunchElevated();

// The environment entries that make a game prefer the discrete GPU.
std::map<std::string, std::string> OffloadEnv();
// What a game start adds for its Java executable: with the discrete-GPU
// setting on, the executable is marked first (failures ignored); when it is
// marked, the offload environment, else nothing.
std::map<std::string, std::string> LaunchEnv(const std::string& javaPath, bool discreteGPU);

// ---------------------------------------------------------------------------
// Route logic

struct ConfigAccess {
  // A copy of the configuration taken under its read lock.
  std::function<cfg::Config()> read;
  // Sets java.discreteGPU under the write lock, releases it and saves; the
  // error of a save that failed (the setting is then unchanged).
  std::function<util::Status(bool enabled)> setDiscreteGPU;
};

// The status object of /api/gpu (no "ok" key); `note` only when not empty.
std::string StatusJSON(const cfg::Config& c, const std::string& note);
// /api/gpu: POST {"enabled": bool} applies and stores the setting; any other
// method, or a POST without "enabled", answers the status. A body that does
// not decode is an error (the route answers it with status 400).
util::Result<std::string> Route(std::string_view method, std::string_view body, const ConfigAccess& access);
// /api/gpu/relaunch: POST answers the refusal as an error; other methods
// answer {"ok":true}.
util::Result<std::string> RelaunchRoute(std::string_view method);

}  // namespace gpu
