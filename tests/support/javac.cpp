/*
 * Writes Java sources under dir/src, compiles them into dir/classes and packs that folder into jar
 * bytes, with javac and jar run as child processes through Tool. CompileJava has to come before
 * PackJar, which packs the classes folder it filled.
 */
#include "support/javac.h"

#include <atomic>
#include <vector>

#include "support/sandbox.h"
#include "util/proc.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

bool Tool(std::vector<std::string> argv, std::string* log) {
  util::SpawnOptions so;
  so.argv = std::move(argv);
  auto r = util::Run(so, 120000);
  // Without a result to read output from, the log gets the error's text instead.
  if (log) *log = r ? r->output : r.error().text();
  return r && r->exitCode == 0;
}

}  // namespace

bool CompileJava(const fs::path& dir, const std::map<std::string, std::string>& sources, std::string* log) {
  std::vector<std::string> argv = {"javac", "-nowarn", "-d", (dir / "classes").string()};
  for (const auto& [path, text] : sources) {
    WriteAll(dir / "src" / path, text);
    argv.push_back((dir / "src" / path).string());
  }
  fs::create_directories(dir / "classes");
  return Tool(std::move(argv), log);
}

std::string PackJar(const fs::path& dir, const std::string& root, const std::string& mainClass) {
  static std::atomic<int> packed{0};
  fs::path jar = dir / ("packed-" + std::to_string(++packed) + ".jar");
  std::vector<std::string> argv = {"jar", mainClass.empty() ? "cf" : "cfe", jar.string()};
  // jar reads its values in the order of the letters: for "cfe" the archive, then the entry class.
  if (!mainClass.empty()) argv.push_back(mainClass);
  argv.insert(argv.end(), {"-C", (dir / "classes").string(), root});
  if (!Tool(std::move(argv), nullptr)) return "";
  std::string bytes = ReadAll(jar);
  fs::remove(jar);
  return bytes;
}

}  // namespace testsupport
