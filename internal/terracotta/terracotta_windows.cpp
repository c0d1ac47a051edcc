// Windows: the tool starts hidden (no console window) with the tool's folder
// as working folder. The build carries Terracotta 0.4.2 for 64-bit Windows
// and the runtime library it needs when it is configured with
// VELMORA_TERRACOTTA_DIR, the folder of the two release files (9,402,880 and
// 97,656 bytes): they are assembled into this object as they are. Without
// them the build carries no tool, and Start says so as on Linux.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "terracotta/platform.h"
#include "util/wide.h"

#if defined(VELMORA_TERRACOTTA_EXE_FILE) && defined(VELMORA_TERRACOTTA_RUNTIME_FILE)
__asm__(".section .rdata,\"dr\"\n"
        ".balign 16\nvelmora_terracotta_exe:\n.incbin \"" VELMORA_TERRACOTTA_EXE_FILE "\"\nvelmora_terracotta_exe_end:\n"
        ".balign 16\nvelmora_terracotta_rt:\n.incbin \"" VELMORA_TERRACOTTA_RUNTIME_FILE "\"\nvelmora_terracotta_rt_end:\n"
        ".text\n");
extern "C" const char velmora_terracotta_exe[], velmora_terracotta_exe_end[];
extern "C" const char velmora_terracotta_rt[], velmora_terracotta_rt_end[];
#define VELMORA_TERRACOTTA_CARRIED 1
#endif

namespace terracotta::platform {

namespace {

std::string narrow(const wchar_t* w, int len) {
  if (len <= 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
  return s;
}

// The system's own text for an error code, as UTF-8 without the line break.
std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = buf ? narrow(buf, static_cast<int>(n)) : std::string();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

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

// The tool and the helpers it starts share a job object, so a kill ends them
// all, as the process group does on Linux. The job does not end them when
// the launcher goes: the tool outlives the launcher's tray exit.
class windowsProcess final : public Process {
 public:
  windowsProcess(HANDLE h, HANDLE job) : h_(h), job_(job) {}
  ~windowsProcess() override {
    CloseHandle(h_);
    if (job_) CloseHandle(job_);
  }
  void wait() override { WaitForSingleObject(h_, INFINITE); }
  // The handle stays open until this object goes: never another process.
  void kill() override {
    if (job_) TerminateJobObject(job_, 1);
    TerminateProcess(h_, 1);
  }

 private:
  HANDLE h_;
  HANDLE job_;
};

}  // namespace

const std::vector<File>& carried() {
#ifdef VELMORA_TERRACOTTA_CARRIED
  static const std::vector<File> files = {
      {std::string(kExe), std::string_view(velmora_terracotta_exe, velmora_terracotta_exe_end - velmora_terracotta_exe),
       0755, nullptr},
      {std::string(kRuntime), std::string_view(velmora_terracotta_rt, velmora_terracotta_rt_end - velmora_terracotta_rt),
       0644, nullptr},
  };
#else
  static const std::vector<File> files;
#endif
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
  // Suspended until it is in its job, so no helper starts outside it.
  if (!CreateProcessW(util::Wide(exe).c_str(), cmdline.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, wdir.c_str(), &si, &pi))
    return util::Error(errorText(GetLastError()));
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
    CloseHandle(job);
    job = nullptr;  // the kill then reaches the tool alone
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  return std::shared_ptr<Process>(std::make_shared<windowsProcess>(pi.hProcess, job));
}

}  // namespace terracotta::platform
