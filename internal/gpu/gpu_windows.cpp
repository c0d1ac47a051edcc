// Windows: the per-user graphics preference in the registry
// (HKCU\Software\Microsoft\DirectX\UserGpuPreferences, one REG_SZ value per
// executable), the adapters from a hidden PowerShell query bounded to 4 s,
// the token's elevation flag, and the elevated restart through the shell.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cwchar>

#include <fmt/format.h>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/sys.h"
#include "util/wide.h"

namespace gpu {

namespace {

constexpr DWORD kQueryLimitMs = 4000;

std::string regError(const char* what, LSTATUS rc) { return fmt::format("{}: 注册表错误 {}", what, rc); }

// Bytes of the console code page (what a redirected PowerShell writes) as UTF-8.
std::string fromConsole(const std::string& bytes) {
  if (bytes.empty()) return {};
  UINT cp = ::GetOEMCP();
  int n = ::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // Text that cannot be converted is passed on as raw bytes rather than lost.
  if (n <= 0) return bytes;
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  return util::Narrow(w);
}

// Closes its handle at the end of the scope, so the early returns of runHidden leak nothing. It
// must not be copied: both copies would close the same handle.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// Runs a command line hidden, without a console window, and gathers its
// output for at most limitMs; nullopt when it cannot start, fails or runs
// out of time (it is then killed).
std::optional<std::string> runHidden(std::wstring cmdline, DWORD limitMs, std::string* why) {
  // TRUE makes both pipe ends inheritable. The child needs only the write end, so inheritance is
  // taken away from the read end again below.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle readEnd, writeEnd;
  if (!::CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0)) {
    *why = fmt::format("CreatePipe {}", ::GetLastError());
    return std::nullopt;
  }
  ::SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  // Without these flags CreateProcessW would ignore the three standard handles and wShowWindow.
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nullptr;
  si.hStdOutput = writeEnd.h;
  si.hStdError = writeEnd.h;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may modify the command line buffer, which is why cmdline is taken by value.
  // Inheriting handles (TRUE) is what gives the child the pipe.
  if (!::CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi)) {
    *why = fmt::format("无法启动 PowerShell（错误 {}）", ::GetLastError());
    return std::nullopt;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(writeEnd.h);
  // Cleared because the handle is already closed; the destructor would otherwise close it a second
  // time.
  writeEnd.h = nullptr;
  Handle process{pi.hProcess};

  // One thread, never blocked: the pipe is read only as far as it holds
  // bytes, so a child that keeps it open cannot stall the query.
  std::string out;
  // Peeking without a buffer only asks how many bytes wait, so ReadFile asks for no more than is
  // there. It has to run in each round: a child facing a full pipe would block in its write and
  // never exit.
  auto drain = [&] {
    DWORD avail = 0;
    while (::PeekNamedPipe(readEnd.h, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
      char buf[4096];
      DWORD got = 0;
      if (!::ReadFile(readEnd.h, buf, std::min<DWORD>(avail, sizeof(buf)), &got, nullptr) || got == 0) break;
      out.append(buf, got);
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    drain();
    // The wait also paces the loop: the output is drained about every 50 ms, and an exit is
    // noticed at once.
    DWORD w = ::WaitForSingleObject(process.h, 50);
    // Tested before the deadline, so a child that has just finished in the last round still counts
    // as answered.
    if (w == WAIT_OBJECT_0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::TerminateProcess(process.h, 1);
      ::WaitForSingleObject(process.h, 1000);
      *why = fmt::format("PowerShell 在 {} 秒内没有答复", limitMs / 1000);
      return std::nullopt;
    }
  }
  // Picks up what the child wrote between the last drain and its exit.
  drain();
  // Starts as a failure, so an exit code that cannot be read is not taken for success.
  DWORD code = 1;
  ::GetExitCodeProcess(process.h, &code);
  if (code != 0) {
    *why = fmt::format("PowerShell 退出码 {}", code);
    return std::nullopt;
  }
  return fromConsole(out);
}

bool isHigh(const std::string& path) {
  auto n = GetPreference(path);
  return n && *n == kHighPerformance;
}

}  // namespace

namespace detail {

// "C:/Java/bin/../javaw.exe" becomes "C:\Java\javaw.exe": the parent step is resolved in the text
// and the separators become backslashes, so different spellings name the same registry value.
std::string NormalizePath(std::string_view p) {
  std::string t = util::Trim(p);
  if (t.empty()) return {};
  util::fs::path clean = util::U8Path(t).lexically_normal();
  std::string s = util::U8String(clean);
  // A folder's closing separator goes, a drive's root ("C:\") stays.
  while (s.size() > 1 && (s.back() == '\\' || s.back() == '/') && !(s.size() == 3 && s[1] == ':')) s.pop_back();
  return s;
}

// Windows file names ignore case, so "C:\Java\JAVAW.EXE" and "c:\java\javaw.exe" share one key.
std::string ExeKey(const std::string& path) { return util::ToLower(path); }

// Goes by the file name alone, ignoring case, and does not look whether java.exe exists:
// "C:\jdk\bin\JavaW.exe" gives "C:\jdk\bin\java.exe". For java.exe itself the result is empty, so
// the pairing runs one way.
std::string CompanionExe(const std::string& path) {
  util::fs::path p = util::U8Path(path);
  if (::_wcsicmp(p.filename().c_str(), L"javaw.exe") != 0) return {};
  return util::U8String(p.parent_path() / L"java.exe");
}

// The same pair is spelled out in OffloadEnv; the two have to change together.
std::string StatusEnvText() { return "SHIM_MCCOMPAT=0x800000001"; }

std::string FailedNote(int failed) {
  return fmt::format("有 {} 个 Java 没登记成功，可尝试「以管理员身份重启」后再开一次", failed);
}

std::string RestoredNote(int done) { return fmt::format("已还原 {} 个 Java 的显卡设置（交回 Windows 决定）", done); }

// Distinct does the trimming and dropping, which also removes the empty piece after the final
// newline.
std::vector<std::string> ParseAdapterLines(std::string_view out) { return Distinct(util::Split(out, '\n')); }

std::vector<std::string> QueryGPUs() {
  std::string why;
  auto out = runHidden(
      L"powershell.exe -NoProfile -NonInteractive -Command "
      L"\"Get-CimInstance Win32_VideoController | Select-Object -ExpandProperty Name\"",
      kQueryLimitMs, &why);
  // The failure goes to the log only; the caller sees an empty list, which ListGPUs caches like
  // any other.
  if (!out) {
    util::LogLine("[gpu] 显卡列表查询失败，按无显卡信息处理: " + why);
    return {};
  }
  return ParseAdapterLines(*out);
}

}  // namespace detail

util::Status SetPreference(const std::string& path, int n) {
  std::string p = detail::NormalizePath(path);
  if (p.empty()) return {};
  HKEY key = nullptr;
  // Opens the key or creates it when this user has none yet.
  LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, detail::kPreferenceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                 &key, nullptr);
  if (rc != ERROR_SUCCESS) return util::Error(regError("打开显卡设置项失败", rc));
  std::wstring data = util::Wide(fmt::format("GpuPreference={};", n));
  // The size is in bytes and includes the closing zero, as REG_SZ asks: "GpuPreference=2;" has 16
  // characters, so 17 * 2 = 34 bytes.
  rc = ::RegSetValueExW(key, util::Wide(p).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return util::Error(regError("写入显卡设置失败", rc));
  return {};
}

std::optional<int> GetPreference(const std::string& path) {
  std::string p = detail::NormalizePath(path);
  if (p.empty()) return std::nullopt;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, detail::kPreferenceKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  const std::wstring want = util::Wide(p);
  std::optional<int> out;
  // Value names are at most 16383 characters.
  std::vector<wchar_t> name(16384);
  for (DWORD i = 0;; i++) {
    // RegEnumValueW takes the buffer size in len and overwrites it with the name's length, so it
    // is set again in each round.
    DWORD len = static_cast<DWORD>(name.size());
    DWORD type = 0;
    LSTATUS rc = ::RegEnumValueW(key, i, name.data(), &len, nullptr, &type, nullptr, nullptr);
    // ERROR_MORE_DATA concerns a single value, which the next line skips; other errors end the
    // search.
    if (rc == ERROR_NO_MORE_ITEMS || (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA)) break;
    if (rc != ERROR_SUCCESS || ::_wcsicmp(name.data(), want.c_str()) != 0) continue;
    DWORD bytes = 0;
    // The first query only asks for the size. A value of another type ends the search with
    // nullopt, as if nothing were stored.
    if (type != REG_SZ || ::RegQueryValueExW(key, name.data(), nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
      break;
    // One unit more than the data needs, left at zero: a registry string may be stored without its
    // terminator, and c_str() below relies on one.
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key, name.data(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
        ERROR_SUCCESS)
      break;
    // A value that exists but holds no readable number gives 0, not nullopt, which is kept for "no
    // value".
    out = detail::ParsePreference(util::Narrow(data.c_str())).value_or(0);
    break;
  }
  ::RegCloseKey(key);
  return out;
}

util::Status RemovePreference(const std::string& path) {
  std::string p = detail::NormalizePath(path);
  if (p.empty()) return {};
  HKEY key = nullptr;
  LSTATUS rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, detail::kPreferenceKey, 0, KEY_SET_VALUE, &key);
  // Without the key there can be no value, so the removal is already done; a missing value is
  // accepted in the same way below.
  if (rc == ERROR_FILE_NOT_FOUND) return {};
  if (rc != ERROR_SUCCESS) return util::Error(regError("打开显卡设置项失败", rc));
  rc = ::RegDeleteValueW(key, util::Wide(p).c_str());
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return util::Error(regError("删除显卡设置失败", rc));
  return {};
}

bool Elevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION e{};
  DWORD got = 0;
  // A query that fails reads as not elevated, like a token that cannot be opened.
  bool elevated = ::GetTokenInformation(token, TokenElevation, &e, sizeof(e), &got) && e.TokenIsElevated != 0;
  ::CloseHandle(token);
  return elevated;
}

util::Status RelaunchElevated() {
  std::vector<wchar_t> exe(32768);
  DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  // A result equal to the buffer size means the path was cut off, and a cut path must not be
  // started.
  if (n == 0 || n >= exe.size()) return util::Error(fmt::format("找不到启动器自身的程序文件（错误 {}）", ::GetLastError()));
  std::wstring params;
  int argc = 0;
  if (wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc)) {
    // Starts at 1: argument 0 is the program, which lpFile names.
    for (int i = 1; i < argc; i++) {
      if (!params.empty()) params += L' ';
      // Quoted as the C runtime splits them, so an argument with a blank
      // reaches the elevated copy whole.
      params += util::QuoteArg(argv[i]);
    }
    ::LocalFree(argv);
  }
  std::vector<wchar_t> cwd(32768);
  DWORD c = ::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof(sei);
  // Makes the call finish its work before returning, since the calling thread may end soon
  // afterwards.
  sei.fMask = SEE_MASK_NOASYNC;
  sei.lpVerb = L"runas";
  sei.lpFile = exe.data();
  sei.lpParameters = params.empty() ? nullptr : params.c_str();
  // When the directory could not be read or did not fit, null leaves the choice to the shell.
  sei.lpDirectory = c > 0 && c < cwd.size() ? cwd.data() : nullptr;
  sei.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&sei)) {
    DWORD err = ::GetLastError();
    // The user declined the elevation prompt, which gets its own message without an error number.
    if (err == ERROR_CANCELLED) return util::Error("已取消以管理员身份重启");
    return util::Error(fmt::format("以管理员身份重启失败（错误 {}）", err));
  }
  // Success means the elevated copy was started; nothing here ends the running launcher.
  return {};
}

std::map<std::string, std::string> OffloadEnv() { return {{"SHIM_MCCOMPAT", "0x800000001"}}; }

std::map<std::string, std::string> LaunchEnv(const std::string& javaPath, bool discreteGPU) {
  if (!discreteGPU) return {};
  // Writes only when the mark is missing. A failed write is ignored, and the game still gets the
  // environment.
  if (!isHigh(javaPath)) (void)SetPreference(javaPath, kHighPerformance);
  return OffloadEnv();
}

}  // namespace gpu
