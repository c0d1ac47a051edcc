// Linux: the sources' Linux x64 tar.gz builds.
#include "jre/jre_internal.h"

namespace jre::detail {

const PackageForm& Packages() {
  static const PackageForm form{
      "linux",
      R"(x64_linux_hotspot_[0-9._a-z]+\.tar\.gz)",
      R"(-linux_x64\.tar\.gz)",
      "linux-x64.tar.gz",
      "Linux x64 安装包",
      "linux_x64 tar.gz",
      " 官方目录，Linux x64 tar.gz 直装",
  };
  return form;
}

// Nothing on Linux withholds single files: one that cannot be written
// means a runtime that would not work.
bool SkipsBlockedFiles() { return false; }

}  // namespace jre::detail
