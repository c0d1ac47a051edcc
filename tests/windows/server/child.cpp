// The stand-in children, chosen by the argument after kChildFlag:
//   console [ignore-stop]  prints "ready <cwd>", then echoes each line of its
//                          standard input as "> <line>"; "stop" ends it with
//                          0 (unless ignore-stop), "crash" with 3;
//   print <text>           prints text and ends with 0;
//   exit <n>               ends with n at once;
//   sleep                  waits for a kill.
// They run before gtest's main: a static object looks at the command line.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "child.h"

namespace wintest {

namespace {

std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

int console(bool ignoreStop) {
  wchar_t cwd[MAX_PATH * 2];
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(std::size(cwd)), cwd);
  std::cout << "ready " << narrow(std::wstring(cwd, n)) << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::cout << "> " << line << std::endl;
    if (line == "stop" && !ignoreStop) return 0;
    if (line == "crash") return 3;
  }
  if (ignoreStop) Sleep(INFINITE);
  return 0;
}

int run(int argc, wchar_t** argv) {
  std::wstring what = argc > 2 ? argv[2] : L"";
  std::wstring arg = argc > 3 ? argv[3] : L"";
  if (what == L"console") return console(arg == L"ignore-stop");
  if (what == L"print") {
    std::cout << narrow(arg);
    std::cout.flush();
    return 0;
  }
  if (what == L"exit") return _wtoi(arg.c_str());
  if (what == L"sleep") Sleep(INFINITE);
  return 99;
}

struct childMode {
  childMode() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc > 1 && narrow(argv[1]) == kChildFlag) ExitProcess(static_cast<UINT>(run(argc, argv)));
    if (argv) LocalFree(argv);
  }
} const kChildMode;

}  // namespace

std::string SelfPath() {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return narrow(std::wstring(buf, n));
}

}  // namespace wintest
