#pragma once
// The installed font families, for the interface's font setting.
#include <string>
#include <vector>

namespace fonts {

// A copy of the font family list: collected from the system (GDI on Windows,
// fontconfig elsewhere) on the first call (once, even under concurrent
// calls), then kept for the life of the process.
std::vector<std::string> List();

// Raw family names as the font library reports them, made into the list:
// trimmed, without empty names, vertical-writing variants ("@...") and hidden
// families ("..."), each name once, ordered by its lower-case form.
std::vector<std::string> Tidy(const std::vector<std::string>& raw);

// What the interface offers when no family could be listed.
const std::vector<std::string>& Fallback();

}  // namespace fonts
