#include <cstdlib>

#include "netx/env.h"
#include "util/wide.h"

namespace netx::detail {

std::optional<std::string> EnvUTF8(const char* name) {
  const wchar_t* v = ::_wgetenv(util::Wide(name).c_str());
  if (!v) return std::nullopt;
  return util::Narrow(v);
}

// Thread descriptions need Windows 10; the launcher names none there.
void NameThread(const char*) {}

}  // namespace netx::detail
