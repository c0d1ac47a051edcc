// Linux: rules and natives name "linux", shared libraries end in ".so", and
// the native jars are unpacked, never put on the class path.
#include <sys/utsname.h>

#include "mc/host.h"
#include "mc/mc.h"

namespace mc {

std::string_view HostOSName() { return "linux"; }

namespace detail {

// As with the JVM's own os.arch, "x86" names only a 32-bit machine: its
// rules carry settings meant for a 32-bit JVM (the smaller thread stack of
// -Xss1M).
const std::vector<std::string>& hostArchNames() {
  static const std::vector<std::string> names = [] {
    struct utsname u{};
    std::string m = ::uname(&u) == 0 ? u.machine : "";
    if (m == "x86_64" || m == "amd64") return std::vector<std::string>{"amd64", "x86_64"};
    if (m == "aarch64" || m == "arm64") return std::vector<std::string>{"arm64", "aarch64"};
    if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") return std::vector<std::string>{"x86", "i386"};
    if (m.empty()) return std::vector<std::string>{};
    return std::vector<std::string>{m};
  }();
  return names;
}

std::string_view hostNativeClassifier() {
#if defined(__aarch64__)
  return "natives-linux-arm64";
#else
  return "natives-linux";
#endif
}

bool hostNativeJar(std::string_view classifier) { return classifier == hostNativeClassifier(); }

bool nativeJarsOnClasspath() { return false; }

std::string_view nativeLibSuffix() { return ".so"; }

char classpathSeparator() { return ':'; }

}  // namespace detail
}  // namespace mc
