// Windows: the game's Java started with CreateProcessW, hidden and without a
// console window of its own (CREATE_NO_WINDOW), stdout and stderr into one
// pipe, no standard input; waited for and killed through its process handle,
// which also keeps its id from being handed to another process meanwhile.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <cwchar>
#include <mutex>

#include <fmt/format.h>

#include "gpu/gpu.h"
#include "mc/game_process.h"
#include "mc/launch.h"
#include "util/strings.h"
#include "util/sys.h"
#include "util/wide.h"

namespace mc::detail {

namespace {

bool sameName(const std::wstring& a, const std::wstring& b) { return ::_wcsicmp(a.c_str(), b.c_str()) == 0; }

// The launcher's environment with env laid over it; names are compared
// without regard to case, as Windows does.
std::wstring environmentBlock(const std::map<std::string, std::string>& env) {
  std::vector<std::pair<std::wstring, std::wstring>> vars;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
      std::wstring entry(p);
      // "=C:=C:\dir" entries keep the current folder of each drive.
      size_t eq = entry.find(L'=', 1);
      if (eq == std::wstring::npos) continue;
      vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [k, v] : env) {
    std::wstring name = util::Wide(k), value = util::Wide(v);
    bool replaced = false;
    for (auto& var : vars) {
      if (sameName(var.first, name)) {
        var.second = value;
        replaced = true;
      }
    }
    if (!replaced) vars.emplace_back(name, value);
  }
  std::wstring out;
  for (const auto& [k, v] : vars) {
    out += k;
    out += L'=';
    out += v;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

// javaw.exe of the same folder when java.exe is named: the game runs
// without a console either way, and javaw.exe is the one meant for it.
std::wstring windowedJava(const std::string& java) {
  util::fs::path p = util::U8Path(java);
  if (::_wcsicmp(p.filename().c_str(), L"java.exe") != 0) return p.wstring();
  util::fs::path w = p.parent_path() / L"javaw.exe";
  util::sys::StatInfo st;
  if (util::sys::Stat(w, &st) == 0 && st.isRegular) return w.wstring();
  return p.wstring();
}

class WindowsGame : public GameChild {
 public:
  explicit WindowsGame(HANDLE process) : process_(process) {}
  ~WindowsGame() override { ::CloseHandle(process_); }

  std::optional<util::Error> Wait() override {
    ::WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_, &code)) code = 1;
    {
      std::lock_guard lk(mu_);
      ended_ = true;
    }
    if (code == 0) return std::nullopt;
    return util::Error(fmt::format("exit status {}", code));
  }

  void Kill() override {
    std::lock_guard lk(mu_);
    if (!ended_) ::TerminateProcess(process_, 1);
  }

 private:
  HANDLE process_;
  std::mutex mu_;
  bool ended_ = false;
};

struct HandleCloser {
  HANDLE h = nullptr;
  ~HandleCloser() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

}  // namespace

util::Result<StartedGame> startGame(const std::string& java, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env, const std::string& cwd) {
  const std::wstring exe = windowedJava(java);
  std::wstring cmdline = util::CommandLine(exe, args);
  std::wstring block = environmentBlock(env);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HandleCloser readEnd, writeEnd, nul;
  if (!::CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0)) return util::Error(util::WinErrorText(::GetLastError()));
  ::SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  nul.h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  if (nul.h == INVALID_HANDLE_VALUE) return util::Error(util::WinErrorText(::GetLastError()));

  // Only the two handles meant for the game are inherited, so a game started
  // at the same moment by another thread never holds this one's pipe open.
  HANDLE inherited[2] = {writeEnd.h, nul.h};
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  bool haveAttrs = ::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                   ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                               sizeof(inherited), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.h;
  si.StartupInfo.hStdOutput = writeEnd.h;
  si.StartupInfo.hStdError = writeEnd.h;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (haveAttrs) {
    si.lpAttributeList = attrs;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  const std::wstring dir = cwd.empty() ? std::wstring() : util::U8Path(cwd).wstring();
  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessW(exe.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, block.data(),
                             dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  DWORD err = ok ? 0 : ::GetLastError();
  if (haveAttrs) ::DeleteProcThreadAttributeList(attrs);
  if (!ok) return util::Error(fmt::format("{}: {}", util::Narrow(exe), util::WinErrorText(err)));
  ::CloseHandle(pi.hThread);

  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(readEnd.h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::TerminateProcess(pi.hProcess, 1);
    ::CloseHandle(pi.hProcess);
    return util::Error("无法读取游戏输出");
  }
  readEnd.h = nullptr;  // the descriptor owns it now
  StartedGame out;
  out.child = std::make_shared<WindowsGame>(pi.hProcess);
  out.pid = static_cast<pid_t>(pi.dwProcessId);
  out.outFd = fd;
  return out;
}

std::map<std::string, std::string> launchEnv(const std::string& javaPath, bool discreteGPU) {
  std::map<std::string, std::string> env;
  if (const wchar_t* appdata = ::_wgetenv(L"APPDATA")) env["APPDATA"] = util::Narrow(appdata);
  env["JAVA_TOOL_OPTIONS"] = "";
  for (auto& [k, v] : gpu::LaunchEnv(javaPath, discreteGPU)) env[k] = v;
  return env;
}

}  // namespace mc::detail
