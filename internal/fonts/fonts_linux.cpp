// Linux: the families fontconfig knows.
#include <fontconfig/fontconfig.h>

#include "fonts/platform.h"

namespace fonts::platform {

std::vector<std::string> Families() {
  std::vector<std::string> raw;
  if (!FcInit()) return raw;
  FcPattern* pat = FcPatternCreate();
  // The null ends the variadic list; the cast makes it a pointer-sized argument.
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr));
  FcFontSet* set = (pat && os) ? FcFontList(nullptr, pat, os) : nullptr;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      // Index 0 takes the first family name of a font that has several. The pattern owns the
      // string, so it is copied before the set is destroyed.
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family) {
        raw.emplace_back(reinterpret_cast<const char*>(family));
      }
    }
    FcFontSetDestroy(set);
  }
  if (os) FcObjectSetDestroy(os);
  if (pat) FcPatternDestroy(pat);
  return raw;
}

}  // namespace fonts::platform
