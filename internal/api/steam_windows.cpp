// Where Steam lives on Windows: the program-files folders, C:\Steam, and the
// usual library folders on drives C to H.
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/background.h"
#include "util/strings.h"
#include "util/wide.h"

namespace api {

std::vector<std::string> steamCandidates() {
  std::vector<std::string> out;
  // The wide environment: a folder name outside the ANSI code page stays whole.
  for (const wchar_t* var : {L"ProgramFiles(x86)", L"ProgramFiles"}) {
    const wchar_t* v = ::_wgetenv(var);
    if (v && *v) out.push_back(util::Narrow(v) + "\\Steam");
  }
  out.push_back("C:\\Steam");
  for (char d = 'C'; d <= 'H'; ++d) {
    out.push_back(fmt::format("{}:\\SteamLibrary", d));
    out.push_back(fmt::format("{}:\\Steam", d));
    out.push_back(fmt::format("{}:\\Games\\Steam", d));
  }
  return out;
}

// Windows folder names ignore letter case.
std::string steamPathKey(const std::string& cleaned) { return util::ToLower(cleaned); }

}  // namespace api
