#include <stdexcept>

#include "fixture.h"
#include "support/zip.h"

namespace insttest {

void WriteZip(const fs::path& path, const std::map<std::string, std::string>& entries) {
  if (!testsupport::WriteZip(path, {entries.begin(), entries.end()})) throw std::runtime_error("zip failed: " + path.string());
}

}  // namespace insttest
