#pragma once
// Text between UTF-8, the form used everywhere inside the launcher, and the
// UTF-16 text the Windows API takes (Windows builds only).
#include <string>
#include <string_view>
#include <vector>

namespace util {

std::wstring Wide(const std::string& s);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view w);
// The system's message for a GetLastError code, in UTF-8 without the
// trailing line break ("error 1234" when the system has none).
std::string WinErrorText(unsigned long code);

// One argument of a command line, quoted so that the C runtime's parser (and
// CommandLineToArgvW) gives it back as it is: quoted when it is empty or
// holds a blank or a quote; backslashes doubled only where a quote follows.
std::wstring QuoteArg(std::wstring_view arg);
// A whole command line for CreateProcessW: the program quoted whole (it is
// read up to the next quote, without escapes, and a Windows file name holds
// no quote), then each argument as QuoteArg has it.
std::wstring CommandLine(std::wstring_view program, const std::vector<std::string>& args);

// An environment variable's value as the system keeps it (UTF-16, whatever
// the ANSI code page); empty when it is unset.
std::wstring EnvW(const wchar_t* name);

}  // namespace util
