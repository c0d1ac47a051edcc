#pragma once
// An environment variable's value as UTF-8 text (the Windows process
// environment is UTF-16; its narrow view speaks the ANSI code page).
#include <optional>
#include <string>

namespace netx::detail {

// Nothing when the variable is not set.
std::optional<std::string> EnvUTF8(const char* name);

// Names the calling thread for the system's tools (top, perf, /proc), at
// most 15 bytes; nothing where threads carry no name.
void NameThread(const char* name);

}  // namespace netx::detail
