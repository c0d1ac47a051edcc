// Windows: the sources' Windows x64 zip builds (the installers' .msi files
// beside them are not used: they would need elevation and write the registry).
#include "jre/jre_internal.h"

namespace jre::detail {

const PackageForm& Packages() {
  static const PackageForm form{
      "windows",
      R"(x64_windows_hotspot_[0-9._a-z]+\.zip)",
      R"(-win_x64\.zip)",
      "windows-x64.zip",
      "Windows x64 安装包",
      "win_x64 zip",
      " 官方目录，Win x64 zip 直装",
  };
  return form;
}

bool SkipsBlockedFiles() { return true; }

}  // namespace jre::detail
