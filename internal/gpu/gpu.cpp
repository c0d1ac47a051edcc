// The GPU preference of Java executables as the launcher uses it: the list
// of executables, marking and unmarking them, the cached adapter list and the
// routes. Where the preference is kept and how adapters are found is the
// system's part (gpu_linux.cpp, gpu_windows.cpp).
#include "gpu/gpu.h"

#include <chrono>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gpu/gpu_internal.h"
#include "util/json.h"
#include "util/strings.h"

namespace gpu {

namespace detail {

// Works through the pieces in order, so other settings may stand before the key:
// "A=0;GpuPreference=-1;" skips "A=0", strips the key and the sign, reads 1 and returns -1.
std::optional<int> ParsePreference(std::string_view data) {
  constexpr std::string_view kKey = "GpuPreference=";
  for (auto& piece : util::Split(data, ';')) {
    std::string p = util::Trim(piece);
    if (!util::StartsWith(p, kKey)) continue;
    std::string rest = util::Trim(std::string_view(p).substr(kKey.size()));
    std::string_view digits = rest;
    bool neg = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
      neg = digits.front() == '-';
      digits.remove_prefix(1);
    }
    // A piece with the key but no number does not end the search; a later one can still answer.
    if (auto n = util::DigitsValue(digits)) return neg ? -*n : *n;
  }
  return std::nullopt;
}

std::vector<std::string> Distinct(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& n : names) {
    std::string t = util::Trim(n);
    // The lower-case form only decides what is a repeat; the first spelling met is what is
    // returned.
    if (t.empty() || !seen.insert(util::ToLower(t)).second) continue;
    out.push_back(t);
  }
  return out;
}

std::vector<std::string> DistinctPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& raw : paths) {
    std::string p = NormalizePath(raw);
    // ExeKey is used for comparison alone. The normalised path goes out, so its letter case
    // survives for display and storage.
    if (p.empty() || !seen.insert(ExeKey(p)).second) continue;
    out.push_back(p);
  }
  return out;
}

namespace {

// Guards the three cache fields below; ListGPUs and ResetGPUCache both take it.
std::mutex gCacheMu;
// Kept apart from gCache because an empty list is a valid cached answer.
bool gCacheFilled = false;
std::chrono::steady_clock::time_point gCacheAt;
std::vector<std::string> gCache;

bool IsHigh(const std::string& path) {
  auto n = GetPreference(path);
  return n && *n == kHighPerformance;
}

}  // namespace

void ResetGPUCache() {
  // gCacheAt can stay as it is: ListGPUs looks at it only when gCacheFilled is set.
  std::lock_guard lk(gCacheMu);
  gCacheFilled = false;
  gCache.clear();
}

}  // namespace detail

std::vector<std::string> JavaExes(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  // The companion goes through the same set as the listed paths. On Windows, javaw.exe followed by
  // its own java.exe gives two entries, not three: the second path is already there as the
  // companion of the first.
  auto add = [&](const std::string& p) {
    if (seen.insert(detail::ExeKey(p)).second) out.push_back(p);
  };
  for (auto& p : detail::DistinctPaths(paths)) {
    add(p);
    if (std::string c = detail::CompanionExe(p); !c.empty()) add(c);
  }
  return out;
}

// One failing executable does not stop the rest; it is counted and its companion is left alone.
// The companion's own result is dropped, so done and failed add up to the number of distinct paths
// in the list.
ApplyResult Apply(const std::vector<std::string>& paths, bool enable) {
  ApplyResult r;
  auto apply = [&](const std::string& p) { return enable ? SetPreference(p, kHighPerformance) : RemovePreference(p); };
  for (auto& p : detail::DistinctPaths(paths)) {
    if (!apply(p)) {
      ++r.failed;
      continue;
    }
    ++r.done;
    // The console twin of a windowed executable follows it uncounted.
    if (std::string c = detail::CompanionExe(p); !c.empty()) (void)apply(c);
  }
  return r;
}

int Registered(const std::vector<std::string>& paths) {
  int n = 0;
  for (auto& p : detail::DistinctPaths(paths))
    if (detail::IsHigh(p)) ++n;
  return n;
}

// Repeats are left in, for instance a default path that is also a runtime; JavaExes drops them
// later.
std::vector<std::string> JavaPathsOf(const cfg::Config& c) {
  std::vector<std::string> out;
  for (auto& rt : c.java.runtimes)
    if (!rt.path.empty()) out.push_back(rt.path);
  if (!c.java.defaultPath.empty()) out.push_back(c.java.defaultPath);
  return out;
}

std::vector<std::string> ListGPUs() {
  using namespace std::chrono;
  std::lock_guard lk(detail::gCacheMu);  // held across the query: one query for simultaneous callers
  auto now = steady_clock::now();
  // An empty result is served from here too, so after a failed query the next attempt waits until
  // the 300 seconds are over.
  if (detail::gCacheFilled && now - detail::gCacheAt < seconds(300)) return detail::gCache;
  detail::gCache = detail::QueryGPUs();
  // Uses the time taken before the query, so the query's own duration counts: after one of 4 s the
  // list stays valid for 296 s more.
  detail::gCacheAt = now;
  detail::gCacheFilled = true;
  return detail::gCache;
}

std::string StatusJSON(const cfg::Config& c, const std::string& note) {
  auto exes = JavaExes(JavaPathsOf(c));
  nlohmann::json j;
  j["supported"] = true;
  j["enabled"] = c.java.discreteGPU;
  j["elevated"] = Elevated();
  j["gpus"] = ListGPUs();
  // Total and registered are counted over the same list, companions included, so they are equal
  // exactly when every executable is marked.
  j["javaTotal"] = exes.size();
  j["registered"] = Registered(exes);
  j["env"] = detail::StatusEnvText();
  if (!note.empty()) j["note"] = note;
  return j.dump();
}

util::Result<std::string> Route(std::string_view method, std::string_view body, const ConfigAccess& access) {
  if (method != "POST") return StatusJSON(access.read(), "");
  auto parsed = util::ParseBody(body);
  if (!parsed) return parsed.error();
  bool enabled = false;
  // Tells a missing "enabled" from a false one: {} only answers the status, {"enabled":false}
  // unmarks.
  bool given = false;
  try {
    given = util::Get(*parsed, "enabled", enabled);
  } catch (const util::JsonTypeError& e) {
    return util::Error(e.what());
  }
  if (!given) return StatusJSON(access.read(), "");

  auto exes = JavaExes(JavaPathsOf(access.read()));
  ApplyResult r = Apply(exes, enabled);
  // Runs after the executables are marked; if saving fails, its error is the answer and the marks
  // already written stay.
  if (auto st = access.setDiscreteGPU(enabled); !st) return st.error();
  std::string note;
  // A failure note wins over a success note. With no executables at all both counts are 0 and the
  // note stays empty.
  if (r.failed > 0) note = detail::FailedNote(r.failed);
  else if (enabled && r.done > 0) note = fmt::format("已为 {} 个 Java 登记「高性能」显卡，下次启动游戏生效", r.done);
  else if (r.done > 0) note = detail::RestoredNote(r.done);
  // Reads the configuration again, so that "enabled" shows the value just stored.
  return StatusJSON(access.read(), note);
}

util::Result<std::string> RelaunchRoute(std::string_view method) {
  if (method != "POST") return std::string(R"({"ok":true})");
  auto st = RelaunchElevated();
  if (!st) return st.error();
  return std::string(R"({"ok":true})");
}

}  // namespace gpu
