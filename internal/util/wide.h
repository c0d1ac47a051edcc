#pragma once
// UTF-8 to the UTF-16 text the Windows API takes (Windows builds only).
#include <string>

namespace util {

std::wstring Wide(const std::string& s);

}  // namespace util
