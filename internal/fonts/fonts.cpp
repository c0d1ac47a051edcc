#include "fonts/fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "util/strings.h"

namespace fonts {

namespace {

std::vector<std::string> collect() {
  std::vector<std::string> raw;
  if (!FcInit()) return raw;
  FcPattern* pat = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr));
  FcFontSet* set = (pat && os) ? FcFontList(nullptr, pat, os) : nullptr;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family) {
        raw.emplace_back(reinterpret_cast<const char*>(family));
      }
    }
    FcFontSetDestroy(set);
  }
  if (os) FcObjectSetDestroy(os);
  if (pat) FcPatternDestroy(pat);
  return Tidy(raw);
}

}  // namespace

std::vector<std::string> Tidy(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& r : raw) {
    std::string name = util::Trim(r);
    if (name.empty() || name.front() == '@' || name.front() == '.') continue;
    if (!seen.insert(name).second) continue;
    out.push_back(std::move(name));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return util::ToLower(a) < util::ToLower(b); });
  return out;
}

std::vector<std::string> List() {
  static std::once_flag once;
  static std::vector<std::string> kept;
  std::call_once(once, [] { kept = collect(); });
  return kept;
}

const std::vector<std::string>& Fallback() {
  static const std::vector<std::string> names = {"Microsoft YaHei UI", "Microsoft YaHei", "DengXian",
                                                 "SimSun",             "SimHei",          "KaiTi",
                                                 "FangSong",           "Arial",           "Consolas"};
  return names;
}

}  // namespace fonts
