// Linux: where Java homes are looked for (JAVA_HOME, the java on PATH, the
// package-managed /usr/lib/jvm and the usual hand-installed folders) and what
// a home's executable is called.
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "jre/jre_internal.h"
#include "util/strings.h"
#include "util/sys.h"

namespace jre::detail {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

const char* const kScanExe = "java";

std::string SameFolderKey(const std::string& home) {
  std::error_code ec;
  auto c = fs::weakly_canonical(home, ec);
  if (ec) return home;
  return CleanHome(c.string());
}

std::string JavaExe(const fs::path& home) {
  fs::path exe = home / "bin" / "java";
  return IsFile(exe) ? exe.string() : std::string();
}

std::string HomeOnPath(const std::string& pathEnv) {
  for (auto& dir : util::Split(pathEnv, ':')) {
    if (dir.empty()) continue;
    fs::path cand = fs::path(dir) / "java";
    if (!IsFile(cand) || ::access(cand.c_str(), X_OK) != 0) continue;
    std::error_code ec;
    fs::path real = fs::canonical(cand, ec);
    if (ec) return {};
    // Only a java that sits in a home's bin folder names a home.
    if (real.parent_path().filename() != "bin") return {};
    return real.parent_path().parent_path().string();
  }
  return {};
}

std::vector<std::string> RegistryHomes() { return {}; }

SearchRoots DefaultRoots() {
  SearchRoots r;
  r.data = cfg::P().Data;
  r.javaHome = Env("JAVA_HOME");
  r.pathEnv = Env("PATH");
  r.systemBases = {"/usr/lib/jvm", "/usr/lib64/jvm"};
  r.commonBases = {"/usr/java", "/usr/local/java", "/usr/local/lib/jvm", "/opt/java", "/opt/jdk", "/opt/jdks"};
  std::string home = Env("HOME");
  if (!home.empty()) {
    for (const char* rel : {".jdks", ".sdkman/candidates/java", ".gradle/jdks"})
      r.commonBases.push_back((fs::path(home) / rel).string());
  }
  return r;
}

const char* MissingJavaText() { return "解压后找不到 bin/java，压缩包结构异常"; }

}  // namespace jre::detail
