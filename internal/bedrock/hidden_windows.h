#pragma once
// The hidden child run of the Windows package query, apart so that its time
// limit can be tried with a program other than PowerShell. Windows only.
#include <chrono>
#include <string>
#include <vector>

#include "util/result.h"

namespace bedrock::platform {

// Runs program (a full path) with args: no window, no console window,
// standard input and error on NUL, standard output gathered. The output once
// the program has ended with exit code 0; an error when it cannot start, ends
// with another code, or is still running after limit (it is then ended).
util::Result<std::string> RunHidden(const std::wstring& program, const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit);

// Where the query's PowerShell lies: the system's own copy, else the first
// powershell.exe on PATH; empty when there is none.
std::wstring PowerShellPath();

}  // namespace bedrock::platform
