#pragma once
// The system's font enumeration (fonts_<os>.cpp). Private to package fonts.
#include <string>
#include <vector>

namespace fonts::platform {

// The family names as the system reports them, in its order, duplicates and
// vertical-writing variants included (Tidy makes the list); empty when the
// system cannot enumerate.
std::vector<std::string> Families();

}  // namespace fonts::platform
