#pragma once
// An environment variable's value as UTF-8 text (the Windows process
// environment is UTF-16; its narrow view speaks the ANSI code page).
#include <optional>
#include <string>

namespace netx::detail {

// Nothing when the variable is not set.
std::optional<std::string> EnvUTF8(const char* name);

}  // namespace netx::detail
