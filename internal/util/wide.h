#pragma once
// Text between UTF-8, the form used everywhere inside the launcher, and the
// UTF-16 text the Windows API takes (Windows builds only).
#include <string>
#include <string_view>

namespace util {

std::wstring Wide(const std::string& s);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view w);
// The system's message for a GetLastError code, in UTF-8 without the
// trailing line break ("error 1234" when the system has none).
std::string WinErrorText(unsigned long code);

}  // namespace util
