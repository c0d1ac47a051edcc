#pragma once
// The lists of tests/data/mc/linux/<id>.txt, written out by hand from a real
// description's rules: the class path after the client jar and the jars whose
// shared libraries go into the natives folder, relative to libraries/.
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "util/strings.h"

namespace mctest {

struct LinuxLists {
  std::vector<std::string> classpath;
  std::vector<std::string> natives;
};

inline LinuxLists ReadLinuxLists(const std::string& id) {
  LinuxLists out;
  std::vector<std::string>* into = nullptr;
  const auto file = std::filesystem::path(VELMORA_TEST_DATA) / "mc/linux" / (id + ".txt");
  for (const auto& raw : util::Split(testsupport::ReadAll(file), '\n')) {
    std::string line = util::Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line == "[classpath]")
      into = &out.classpath;
    else if (line == "[natives]")
      into = &out.natives;
    else if (into)
      into->push_back(line);
  }
  return out;
}

}  // namespace mctest
