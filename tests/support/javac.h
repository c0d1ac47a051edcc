#pragma once
// Small Java programs built for a test with the machine's javac and jar:
// stand-ins for a game, a server or an installer that the real launcher
// code starts with a real Java.
#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

// Compiles the sources (path below the source folder -> text) into
// dir/classes. False when javac fails, with its output in *log.
bool CompileJava(const std::filesystem::path& dir, const std::map<std::string, std::string>& sources,
                 std::string* log = nullptr);

// The bytes of a jar holding what dir/classes has below root ("." for all),
// started by mainClass unless that is empty; "" when jar fails.
std::string PackJar(const std::filesystem::path& dir, const std::string& root, const std::string& mainClass = "");

}  // namespace testsupport
