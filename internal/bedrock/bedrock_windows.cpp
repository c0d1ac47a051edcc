// Windows: the Bedrock packages from a hidden PowerShell package query, and
// the start through the shell's applications folder. A query that cannot run
// (no PowerShell, as under Wine, a broken one, one that hangs past its time
// limit) counts as "none installed", with one line in the launcher log.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bedrock/bedrock.h"
#include "bedrock/hidden_windows.h"
#include "util/log.h"
#include "util/wide.h"

namespace bedrock::platform {

using util::Error;
using util::Result;
using util::Status;

namespace {

using namespace std::chrono_literals;

// Get-AppxPackage answers in a few seconds, more on a cold start; past this
// the page would rather say "none" than wait.
constexpr auto kQueryLimit = 20s;
// Explorer only hands the start to the shell and ends.
constexpr DWORD kExplorerLimitMs = 30000;

bool isFile(const std::wstring& p) {
  DWORD attr = GetFileAttributesW(p.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

// The script: every package of the three names, in their order, reduced to
// the four properties and printed as one compact JSON array. The output
// encoding is set first, so an installation folder with non-ASCII letters
// arrives as UTF-8 rather than in the console's code page.
std::string queryScript() {
  std::string names;
  for (const char* n : kPackageNames) names += std::string(names.empty() ? "" : ",") + "'" + n + "'";
  return "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8;$r=@();foreach($n in @(" + names +
         ")){$r+=@(Get-AppxPackage -Name $n | Select-Object Name,PackageFamilyName,Version,InstallLocation)};"
         "ConvertTo-Json -InputObject @($r) -Compress";
}

struct owned {
  HANDLE h = nullptr;
  ~owned() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

std::wstring PowerShellPath() {
  wchar_t sys[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    std::wstring p = std::wstring(sys, n) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
    if (isFile(p)) return p;
  }
  wchar_t buf[MAX_PATH * 4];
  DWORD m = SearchPathW(nullptr, L"powershell.exe", nullptr, static_cast<DWORD>(std::size(buf)), buf, nullptr);
  if (m == 0 || m >= std::size(buf)) return {};
  return std::wstring(buf, m);
}

Result<std::string> RunHidden(const std::wstring& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit) {
  owned outRead, outWrite, nul;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&outRead.h, &outWrite.h, nullptr, 0)) return Error("pipe: " + util::WinErrorText(GetLastError()));
  if (!SetHandleInformation(outWrite.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return Error("pipe: " + util::WinErrorText(GetLastError()));
  nul.h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                      OPEN_EXISTING, 0, nullptr);
  if (nul.h == INVALID_HANDLE_VALUE) return Error("NUL: " + util::WinErrorText(GetLastError()));

  HANDLE inheritList[2] = {outWrite.h, nul.h};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::string attrBuf(attrSize, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  bool haveList = InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inheritList,
                                            sizeof inheritList, nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.h;
  si.StartupInfo.hStdOutput = outWrite.h;
  si.StartupInfo.hStdError = nul.h;
  si.lpAttributeList = haveList ? attrs : nullptr;
  std::wstring cmdline = util::CommandLine(program, args);
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr, nullptr,
                           &si.StartupInfo, &pi);
  DWORD err = ok ? 0 : GetLastError();
  if (haveList) DeleteProcThreadAttributeList(attrs);
  if (!ok) return Error(util::WinErrorText(err));
  CloseHandle(pi.hThread);
  owned proc{pi.hProcess};
  // The child holds its copy; with ours closed the pipe breaks when it ends.
  CloseHandle(outWrite.h);
  outWrite.h = nullptr;

  // One thread reads and watches the clock: the pipe is only read when it
  // holds bytes, so neither a silent child nor a grandchild that kept the
  // pipe open can hold the caller past the limit.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  for (;;) {
    if (!ended && std::chrono::steady_clock::now() >= deadline) {
      TerminateProcess(proc.h, 1);
      WaitForSingleObject(proc.h, 2000);
      return Error("超时未结束，已终止");
    }
    DWORD avail = 0;
    bool broken = !PeekNamedPipe(outRead.h, nullptr, 0, nullptr, &avail, nullptr);
    if (avail > 0) {
      std::string buf(avail, '\0');
      DWORD n = 0;
      if (ReadFile(outRead.h, buf.data(), avail, &n, nullptr)) out.append(buf, 0, n);
      continue;
    }
    if (broken || ended) break;
    ended = WaitForSingleObject(proc.h, 20) == WAIT_OBJECT_0;  // then one more look at the pipe
  }
  WaitForSingleObject(proc.h, 2000);
  DWORD code = 0;
  if (!GetExitCodeProcess(proc.h, &code)) return Error(util::WinErrorText(GetLastError()));
  if (code == STILL_ACTIVE) {
    // The output closed early and the program lingers: wait out the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (WaitForSingleObject(proc.h, static_cast<DWORD>(std::max<long long>(left.count(), 0))) != WAIT_OBJECT_0) {
      TerminateProcess(proc.h, 1);
      return Error("超时未结束，已终止");
    }
    GetExitCodeProcess(proc.h, &code);
  }
  if (code != 0) return Error("退出码 " + std::to_string(code));
  return out;
}

Result<std::vector<App>> Query() {
  static const char* kNone = "没有检测到已安装的基岩版（Minecraft for Windows）";
  std::wstring ps = PowerShellPath();
  if (ps.empty()) {
    util::LogLine("基岩版检测：找不到 PowerShell，按未安装处理");
    return Error(kNone);
  }
  auto out = RunHidden(ps, {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", queryScript()},
                       kQueryLimit);
  if (!out) {
    util::LogLine("基岩版检测：PowerShell 查询失败（" + out.error().text() + "），按未安装处理");
    return Error(kNone);
  }
  auto apps = ParseQueryOutput(*out);
  // A stub PowerShell (Wine's) runs and prints nothing: say so once, as for
  // a missing one. An answer of "[]" from a real one is not worth a line.
  if (!apps && out->find_first_not_of(" \t\r\n") == std::string::npos)
    util::LogLine("基岩版检测：PowerShell 没有输出，按未安装处理");
  return apps;
}

Status Start(const App& app) {
  wchar_t win[MAX_PATH];
  UINT n = GetWindowsDirectoryW(win, MAX_PATH);
  std::wstring explorer = (n > 0 && n < MAX_PATH) ? std::wstring(win, n) + L"\\explorer.exe" : L"explorer.exe";
  std::wstring cmdline = util::CommandLine(explorer, {"shell:appsFolder\\" + app.family + "!App"});
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(explorer.c_str(), cmdline.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi))
    return Error(util::WinErrorText(GetLastError()));
  CloseHandle(pi.hThread);
  // Explorer passes the start on to the shell and ends; its exit code says
  // nothing about the game.
  WaitForSingleObject(pi.hProcess, kExplorerLimitMs);
  CloseHandle(pi.hProcess);
  return {};
}

std::string LocalAppData() { return util::Narrow(util::EnvW(L"LOCALAPPDATA")); }

}  // namespace bedrock::platform
