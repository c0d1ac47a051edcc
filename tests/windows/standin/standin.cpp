// Records how it was started, for the end-to-end test on the Linux side:
// <cwd>\standin-args.txt holds the program path, the working folder and every
// argument (UTF-8, one a line, "\n" ends each), written under a temporary
// name and renamed so the test never reads half of it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; i++) {
    if (std::wstring(argv[i]) == L"-version") {
      // A home named jdk-8 plays a Java 8, any other a Java 21.
      const bool eight = std::wstring(argv[0]).find(L"jdk-8") != std::wstring::npos;
      std::fputs(eight ? "openjdk version \"1.8.0_412\"\nOpenJDK Runtime Environment (build 1.8.0_412-b08)\n"
                       : "openjdk version \"21.0.5\" 2024-10-15\nOpenJDK Runtime Environment (build 21.0.5+11)\n",
                 stderr);
      return 0;
    }
  }
  wchar_t cwd[MAX_PATH * 4];
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(std::size(cwd)), cwd);
  std::string out = "program=" + utf8(argv[0]) + "\n";
  out += "cwd=" + (n ? utf8(cwd) : std::string()) + "\n";
  for (int i = 1; i < argc; i++) out += "arg=" + utf8(argv[i]) + "\n";
  HANDLE f = CreateFileW(L"standin-args.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  DWORD wrote = 0;
  WriteFile(f, out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr);
  CloseHandle(f);
  if (!MoveFileExW(L"standin-args.tmp", L"standin-args.txt", MOVEFILE_REPLACE_EXISTING)) return 4;
  std::puts("game started");
  std::fflush(stdout);
  // Ends on its own should a failed test leave it behind.
  Sleep(120000);
  return 0;
}
