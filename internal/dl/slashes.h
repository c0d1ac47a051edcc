#pragma once
// Target paths as the registry keys and names them: with '/' between the
// parts on every system, so one file written "C:\a\b.jar" or "C:/a/b.jar"
// is one entry and its name is its last part.
#include <string>
#include <string_view>

namespace dl::detail {

// p with the system's other separator (Windows '\') turned into '/'; on
// Linux '\' is part of a name and p stays as it is.
std::string Slashed(std::string_view p);

}  // namespace dl::detail
