#include <windows.h>

#include <cstdlib>

#include "netx/env.h"
#include "util/wide.h"

namespace netx::detail {

namespace {

std::string narrow(const wchar_t* w) {
  int len = static_cast<int>(wcslen(w));
  if (len == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<std::string> EnvUTF8(const char* name) {
  const wchar_t* v = ::_wgetenv(util::Wide(name).c_str());
  if (!v) return std::nullopt;
  return narrow(v);
}

}  // namespace netx::detail
