#pragma once
// Bedrock Edition copies installed as system app packages. The launcher only
// finds and starts them; it never installs or changes them.
//
// The package query is platform code (bedrock_<os>.cpp): on Windows it asks
// the package manager; on Linux no such packages exist, so the query reports
// that none is installed. Its answer is cached for 60 seconds behind one lock,
// and every lookup, start and data-folder question goes through that cache.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace bedrock {

// One installed Bedrock package.
struct App {
  std::string name;     // package name, e.g. Microsoft.MinecraftUWP
  std::string family;   // package family name: identifies the copy everywhere
  std::string version;  // package version, four numbers separated by dots
  std::string path;     // installation folder
  std::string channel;  // "preview" when name or family contains "beta", else "release"
};

// The package names looked for, in this order.
extern const char* const kPackageNames[3];

// The installed copies, release copies first. A list younger than 60 seconds
// is served from the cache; a failed query changes nothing in it.
util::Result<std::vector<App>> List();

// The copy with exactly this family (letter case counts); an empty family
// gives the first copy of List. "这台机器上找不到该基岩版（可能已卸载）".
util::Result<App> Find(const std::string& family);

// Starts the copy that Find gives. "启动基岩版失败：<cause>".
util::Status Launch(const std::string& family);

// The game's data folder of the copy that Find gives, whether or not it
// exists. "读不到 LOCALAPPDATA" when that variable is missing or empty.
util::Result<std::string> GameDir(const std::string& family);

// The channel of a package by its name and family.
std::string ChannelOf(std::string_view name, std::string_view family);

// Turns the query's printed JSON (an array of objects with Name,
// PackageFamilyName, Version, InstallLocation) into the sorted list.
// Errors: "没有检测到已安装的基岩版（Minecraft for Windows）" for empty output,
// "null" or "[]"; "解析基岩版信息失败"; "没有检测到已安装的基岩版".
util::Result<std::vector<App>> ParseQueryOutput(std::string_view output);

// ---------------------------------------------------------------------------
// Platform layer (bedrock_<os>.cpp).
namespace platform {
// Runs the package query: the installed copies in query order (not yet sorted).
util::Result<std::vector<App>> Query();
// Asks the system to start the app; returns once the request is handed over.
util::Status Start(const App& app);
// The environment variable LOCALAPPDATA as UTF-8; empty when missing.
std::string LocalAppData();
}  // namespace platform

// ---------------------------------------------------------------------------
// Test seams.
namespace testing {
// Replaces the platform query and start (nullptr restores them) and empties
// the cache.
void SetQuery(std::function<util::Result<std::vector<App>>()> query);
void SetStart(std::function<util::Status(const App&)> start);
// Empties the cache.
void ResetCache();
}  // namespace testing

}  // namespace bedrock
