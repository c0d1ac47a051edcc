#pragma once
// Fake Java homes: a bin/java shell script that answers -version the way a
// real runtime does (on standard error), and an optional release file.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/sandbox.h"

namespace jretest {

namespace fs = std::filesystem;

inline fs::path DataFile(const std::string& name) { return fs::path(VELMORA_TEST_DATA) / "jre" / name; }

inline void WriteExecutable(const fs::path& p, const std::string& text) {
  testsupport::WriteAll(p, text);
  ::chmod(p.c_str(), 0755);
}

// A script that prints the given -version text file to standard error, and
// only when JAVA_TOOL_OPTIONS is set and empty (as the probe starts it).
inline std::string VersionScript(const std::string& versionFile) {
  return "#!/bin/sh\n"
         "[ \"${JAVA_TOOL_OPTIONS-unset}\" = \"\" ] || exit 7\n"
         "cat '" + DataFile(versionFile).string() + "' >&2\n";
}

// home/bin/java answering with the version text file; no release file.
inline fs::path MakeProbedHome(const fs::path& home, const std::string& versionFile) {
  fs::create_directories(home / "bin");
  WriteExecutable(home / "bin" / "java", VersionScript(versionFile));
  return home;
}

// home/bin/java that leaves a marker file when it runs, plus a release file.
inline fs::path MakeReleaseHome(const fs::path& home, const std::string& release) {
  fs::create_directories(home / "bin");
  WriteExecutable(home / "bin" / "java", "#!/bin/sh\ntouch '" + (home / "ran").string() + "'\nexit 1\n");
  testsupport::WriteAll(home / "release", release);
  return home;
}

}  // namespace jretest
