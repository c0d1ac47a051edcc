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
  std::wstring cmdline = util::CommandLine(util::Wide(exe), args);
  std::wstring wdir = util::Wide(dir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // Suspended until it is in its job, so no helper starts outside it.
  if (!CreateProcessW(util::Wide(exe).c_str(), cmdline.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, wdir.c_str(), &si, &pi))
    return util::Error(util::WinErrorText(GetLastError()));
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
