/*
 * Turns the platform's raw family names into one cleaned list, built on the first request and
 * copied out to callers afterwards.
 */
#include "fonts/fonts.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "fonts/platform.h"
#include "util/strings.h"

namespace fonts {

std::vector<std::string> Tidy(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& r : raw) {
    std::string name = util::Trim(r);
    // The empty test has to come first, since front() on an empty string is undefined.
    if (name.empty() || name.front() == '@' || name.front() == '.') continue;
    // Compares exact spelling, so "Arial" and "arial" would both stay.
    if (!seen.insert(name).second) continue;
    out.push_back(std::move(name));
  }
  // Stable, so names differing only in case keep their reported order.
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return util::ToLower(a) < util::ToLower(b); });
  return out;
}

std::vector<std::string> List() {
  static std::once_flag once;
  static std::vector<std::string> kept;
  std::call_once(once, [] { kept = Tidy(platform::Families()); });
  return kept;
}

const std::vector<std::string>& Fallback() {
  static const std::vector<std::string> names = {"Microsoft YaHei UI", "Microsoft YaHei", "DengXian",
                                                 "SimSun",             "SimHei",          "KaiTi",
                                                 "FangSong",           "Arial",           "Consolas"};
  return names;
}

}  // namespace fonts
