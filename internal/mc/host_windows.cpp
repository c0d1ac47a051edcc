// Windows: rules and natives name "windows", native libraries end in ".dll",
// and class-path entries are separated by ';'. As the game's own launcher on
// Windows does, the native jars that newer descriptions list by classifier
// (natives-windows, -x86 and -arm64, whose rules name only the OS) are all
// fetched and put on the class path, where LWJGL picks the libraries of the
// JVM's arch; the plain natives-windows jar is also unpacked into the natives
// folder, which java.library.path names.
#include <windows.h>

#include "mc/host.h"
#include "mc/mc.h"

namespace mc {

std::string_view HostOSName() { return "windows"; }

namespace detail {

// The JVM of a 64-bit Windows reports os.arch "amd64"; "x86" is a 32-bit
// JVM's, whose rules (-Xss1M) do not apply here.
const std::vector<std::string>& hostArchNames() {
  static const std::vector<std::string> names = [] {
    SYSTEM_INFO si{};
    ::GetNativeSystemInfo(&si);
    switch (si.wProcessorArchitecture) {
      case PROCESSOR_ARCHITECTURE_AMD64: return std::vector<std::string>{"amd64", "x86_64"};
      case PROCESSOR_ARCHITECTURE_ARM64: return std::vector<std::string>{"arm64", "aarch64"};
      case PROCESSOR_ARCHITECTURE_INTEL: return std::vector<std::string>{"x86", "i386"};
      default: return std::vector<std::string>{};
    }
  }();
  return names;
}

std::string_view hostNativeClassifier() { return "natives-windows"; }

bool hostNativeJar(std::string_view classifier) {
  constexpr std::string_view kBase = "natives-windows";
  if (classifier == kBase) return true;
  return classifier.size() > kBase.size() && classifier.substr(0, kBase.size()) == kBase &&
         classifier[kBase.size()] == '-';
}

bool nativeJarsOnClasspath() { return true; }

std::string_view nativeLibSuffix() { return ".dll"; }

char classpathSeparator() { return ';'; }

}  // namespace detail
}  // namespace mc
