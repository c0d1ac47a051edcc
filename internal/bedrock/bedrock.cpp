// The platform-neutral half of the Bedrock package: the cache, the lookup,
// the start, the data folder and the reading of the query's output.
#include "bedrock/bedrock.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include "util/fs.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/sys.h"

namespace bedrock {

namespace fs = std::filesystem;
using util::Error;
using util::Result;
using util::Status;

const char* const kPackageNames[3] = {"Microsoft.MinecraftUWP", "Microsoft.MinecraftWindowsBeta",
                                      "Microsoft.MinecraftEducationEdition"};

namespace {

constexpr auto kCacheAge = std::chrono::seconds(60);
constexpr const char* kNoneInstalled = "没有检测到已安装的基岩版（Minecraft for Windows）";

// Held across the query, so concurrent callers wait for one query.
std::mutex gMu;
std::optional<std::vector<App>> gCache;
// Taken from the steady clock, so changes to the wall clock don't alter the cache's age; it means
// something only while gCache holds a list.
std::chrono::steady_clock::time_point gCacheAt;
// While empty, List falls back to platform::Query; gStart works the same way for Launch.
std::function<Result<std::vector<App>>()> gQuery;
std::function<Status(const App&)> gStart;

// The sort is stable, so copies of the same channel keep their query order: preview A, release B,
// release C becomes B, C, A.
void sortReleaseFirst(std::vector<App>& apps) {
  std::stable_sort(apps.begin(), apps.end(), [](const App& a, const App& b) {
    return a.channel == "release" && b.channel != "release";
  });
}

}  // namespace

// Both texts are lowered before the search, so "Microsoft.MinecraftWindowsBeta" gives "preview",
// while "Microsoft.MinecraftEducationEdition" gives "release" unless its family contains "beta".
std::string ChannelOf(std::string_view name, std::string_view family) {
  if (util::ToLower(name).find("beta") != std::string::npos) return "preview";
  if (util::ToLower(family).find("beta") != std::string::npos) return "preview";
  return "release";
}

Result<std::vector<App>> ParseQueryOutput(std::string_view output) {
  std::string text = util::Trim(output);
  if (text.empty() || text == "null" || text == "[]") return Error(kNoneInstalled);
  auto parsed = util::ParseJSON(text);
  if (!parsed || !parsed->is_array()) return Error("解析基岩版信息失败");
  std::vector<App> apps;
  try {
    for (const auto& o : *parsed) {
      if (!o.is_object()) return Error("解析基岩版信息失败");
      App a;
      util::Get(o, "Name", a.name);
      util::Get(o, "PackageFamilyName", a.family);
      util::Get(o, "Version", a.version);
      util::Get(o, "InstallLocation", a.path);
      // An entry without a family can't be found or started later, so it is dropped alone, whereas
      // an entry that is not an object fails the whole list.
      if (a.family.empty()) continue;
      a.channel = ChannelOf(a.name, a.family);
      apps.push_back(std::move(a));
    }
  } catch (const util::JsonTypeError&) {
    return Error("解析基岩版信息失败");
  }
  if (apps.empty()) return Error("没有检测到已安装的基岩版");
  sortReleaseFirst(apps);
  return apps;
}

// gMu is not recursive and stays locked while the query runs, so a query function must not call
// List, Find or the testing setters.
Result<std::vector<App>> List() {
  std::lock_guard lk(gMu);
  // Read after the lock is won but before the query, so the query's own time counts towards the
  // age: after a 20-second query the list is served for about 40 seconds more.
  auto now = std::chrono::steady_clock::now();
  if (gCache && now - gCacheAt < kCacheAge) return *gCache;
  auto got = gQuery ? gQuery() : platform::Query();
  // Returning before gCache is assigned means a failure is not cached, and the next call queries
  // again.
  if (!got) return got.error();
  std::vector<App> apps = std::move(got).value();
  sortReleaseFirst(apps);
  gCache = apps;
  gCacheAt = now;
  return apps;
}

Result<App> Find(const std::string& family) {
  auto apps = List();
  if (!apps) return apps.error();
  if (family.empty()) return apps->front();
  for (const auto& a : *apps)
    if (a.family == family) return a;
  return Error("这台机器上找不到该基岩版（可能已卸载）");
}

Status Launch(const std::string& family) {
  auto app = Find(family);
  if (!app) return app.error();
  std::function<Status(const App&)> start;
  {
    // Find has already released gMu by now; the function is copied out so that a slow start
    // doesn't block List.
    std::lock_guard lk(gMu);
    start = gStart;
  }
  Status st = start ? start(*app) : platform::Start(*app);
  if (!st) return Error("启动基岩版失败：" + st.error().text());
  return {};
}

Result<std::string> GameDir(const std::string& family) {
  auto app = Find(family);
  if (!app) return app.error();
  const std::string base = platform::LocalAppData();
  if (base.empty()) return Error("读不到 LOCALAPPDATA");
  // The family comes from the system's package list, yet it still becomes
  // one folder name only.
  if (!util::IsPlainName(app->family)) return Error("这台机器上找不到该基岩版（可能已卸载）");
  return util::U8String(util::U8Path(base) / "Packages" / util::U8Path(app->family) / "LocalState" / "games" /
                         "com.mojang");
}

namespace testing {

void SetQuery(std::function<Result<std::vector<App>>()> query) {
  std::lock_guard lk(gMu);
  gQuery = std::move(query);
  // Without this, List could keep serving the previous query's answer until it expires.
  gCache.reset();
}

void SetStart(std::function<Status(const App&)> start) {
  std::lock_guard lk(gMu);
  gStart = std::move(start);
}

void ResetCache() {
  std::lock_guard lk(gMu);
  gCache.reset();
}

}  // namespace testing

}  // namespace bedrock
