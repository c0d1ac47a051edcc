// Windows: the build carries Terracotta 0.4.2 for 64-bit Windows and the
// runtime library it needs. The Windows build generates terracotta_payload.cpp
// from the two release files (9,402,880 and 97,656 bytes), which defines the
// tables declared below; the tool starts hidden (no console window) with the
// tool's folder as working folder.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "terracotta/platform.h"
#include "util/wide.h"

namespace terracotta::payload {
// Filled by the generated terracotta_payload.cpp of the Windows build.
extern const unsigned char kExeBytes[];
extern const std::size_t kExeSize;
extern const unsigned char kRuntimeBytes[];
extern const std::size_t kRuntimeSize;
}  // namespace terracotta::payload

namespace terracotta::platform {

namespace {

// One argument quoted the way the C runtime splits a command line.
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      slashes++;
      continue;
    }
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

class windowsProcess final : public Process {
 public:
  explicit windowsProcess(HANDLE h) : h_(h) {}
  ~windowsProcess() override { CloseHandle(h_); }
  void wait() override { WaitForSingleObject(h_, INFINITE); }
  void kill() override { TerminateProcess(h_, 1); }

 private:
  HANDLE h_;
};

}  // namespace

const std::vector<File>& carried() {
  static const std::vector<File> files = {
      {std::string(kExe),
       std::string_view(reinterpret_cast<const char*>(payload::kExeBytes), payload::kExeSize), 0755, nullptr},
      {std::string(kRuntime),
       std::string_view(reinterpret_cast<const char*>(payload::kRuntimeBytes), payload::kRuntimeSize), 0644,
       nullptr},
  };
  return files;
}

util::Result<std::shared_ptr<Process>> spawn(const std::string& exe, const std::vector<std::string>& args,
                                             const std::string& dir) {
  std::wstring cmdline = quoteArg(util::Wide(exe));
  for (const auto& a : args) cmdline += L" " + quoteArg(util::Wide(a));
  std::wstring wdir = util::Wide(dir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(util::Wide(exe).c_str(), cmdline.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      wdir.c_str(), &si, &pi))
    return util::Error("CreateProcess 失败: " + std::to_string(GetLastError()));
  CloseHandle(pi.hThread);
  return std::shared_ptr<Process>(std::make_shared<windowsProcess>(pi.hProcess));
}

}  // namespace terracotta::platform
