// Windows side of the dedicated servers: the java child hidden (no console
// window), its standard output and error both on the console log, a pipe on
// its standard input, the hand-start script start.bat, and the port test.
// A child on Windows outlives its parent by itself, so nothing more is
// needed for a server to keep running when the launcher ends. The child
// inherits the pipe's write end too: the pipe then never breaks when the
// launcher ends, and a later run takes a copy of that handle out of the
// server (DuplicateHandle) to reach its console again.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "server/platform.h"
#include "util/fs.h"
#include "util/sys.h"
#include "util/wide.h"

namespace server::platform {

using util::Error;
using util::Result;
using util::Status;

namespace {

// The program a name stands for: a path is taken as it is; a bare name is
// looked up the way the shell does (PATH, ".exe" added when it has no
// extension). Empty when there is none.
std::wstring findProgram(const std::string& java) {
  std::wstring w = util::Wide(java);
  if (w.find_first_of(L"\\/:") != std::wstring::npos) {
    DWORD attr = GetFileAttributesW(w.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY)) return w;
    return {};
  }
  wchar_t buf[MAX_PATH * 4];
  DWORD n = SearchPathW(nullptr, w.c_str(), L".exe", static_cast<DWORD>(std::size(buf)), buf, nullptr);
  if (n == 0 || n >= std::size(buf)) return {};
  return std::wstring(buf, n);
}

// The creation time of an open process, as the decimal count of 100 ns
// since 1601; "" when it cannot be read.
std::string creationStamp(HANDLE proc) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(proc, &created, &exited, &kernel, &user)) return "";
  ULARGE_INTEGER v;
  v.LowPart = created.dwLowDateTime;
  v.HighPart = created.dwHighDateTime;
  return std::to_string(v.QuadPart);
}

class windowsProcess final : public Process {
 public:
  windowsProcess(HANDLE proc, DWORD pid, HANDLE in, RunInfo info)
      : proc_(proc), pid_(pid), in_(in), info_(std::move(info)) {}
  ~windowsProcess() override {
    CloseHandle(in_);
    CloseHandle(proc_);
  }

  int pid() const override { return static_cast<int>(pid_); }
  RunInfo info() const override { return info_; }

  Status write(std::string_view data) override {
    std::lock_guard l(writeMu_);
    size_t off = 0;
    while (off < data.size()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1 << 20));
      // A server that has ended leaves a broken pipe: the write fails with
      // ERROR_NO_DATA or ERROR_BROKEN_PIPE, never blocks.
      if (!WriteFile(in_, data.data() + off, chunk, &n, nullptr)) return Error("write |1: " + util::WinErrorText(GetLastError()));
      off += n;
    }
    return {};
  }

  int wait() override {
    WaitForSingleObject(proc_, INFINITE);
    ended_ = true;
    DWORD code = 0;
    if (!GetExitCodeProcess(proc_, &code)) return -1;
    return static_cast<int>(code);
  }

  // The process handle stays open until this object goes, so the kill can
  // never reach another process that was given the same id.
  void kill() override {
    if (!ended_) TerminateProcess(proc_, 1);
  }

 private:
  const HANDLE proc_;
  const DWORD pid_;
  const HANDLE in_;
  const RunInfo info_;
  std::mutex writeMu_;
  std::atomic<bool> ended_{false};
};

// Closes what it holds on every way out.
struct handles {
  HANDLE log = INVALID_HANDLE_VALUE, inRead = nullptr, inWrite = nullptr;
  ~handles() {
    if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
    if (inRead) CloseHandle(inRead);
    if (inWrite) CloseHandle(inWrite);
  }
};

}  // namespace

Result<std::shared_ptr<Process>> spawn(const std::string& java, const std::vector<std::string>& args,
                                       const std::string& dir, const std::string& logPath) {
  handles h;
  // The log is shared for reading and writing, so the page's tail and the
  // user's editor can open it while the server writes.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  h.log = CreateFileW(util::Wide(logPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h.log == INVALID_HANDLE_VALUE) return Error("open " + logPath + ": " + util::WinErrorText(GetLastError()));
  if (!CreatePipe(&h.inRead, &h.inWrite, nullptr, 0)) return Error("pipe: " + util::WinErrorText(GetLastError()));
  // Both ends go to the child (the list below keeps them from any other
  // child); the launcher's write end stops being inheritable after the start.
  if (!SetHandleInformation(h.inRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
      !SetHandleInformation(h.inWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return Error("pipe: " + util::WinErrorText(GetLastError()));

  std::wstring prog = findProgram(java);
  if (prog.empty()) return Error("启动失败：exec: \"" + java + "\": executable file not found in %PATH%");
  std::wstring cmdline = util::CommandLine(util::Wide(java), args);
  std::wstring wdir = util::Wide(dir);

  // The child inherits exactly its three handles, not whatever another
  // thread of the launcher has made inheritable at this moment.
  HANDLE inheritList[3] = {h.inRead, h.log, h.inWrite};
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
  si.StartupInfo.hStdInput = h.inRead;
  si.StartupInfo.hStdOutput = h.log;
  si.StartupInfo.hStdError = h.log;
  si.lpAttributeList = haveList ? attrs : nullptr;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(prog.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, nullptr,
                           wdir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi);
  DWORD err = ok ? 0 : GetLastError();
  if (haveList) DeleteProcThreadAttributeList(attrs);
  SetHandleInformation(h.inWrite, HANDLE_FLAG_INHERIT, 0);
  if (!ok) return Error("启动失败：" + util::WinErrorText(err));
  CloseHandle(pi.hThread);
  HANDLE in = h.inWrite;
  h.inWrite = nullptr;  // the process object owns it from here on
  // An inherited handle keeps its value in the child.
  RunInfo info{static_cast<int>(pi.dwProcessId), creationStamp(pi.hProcess),
               std::to_string(reinterpret_cast<uintptr_t>(in))};
  return std::shared_ptr<Process>(std::make_shared<windowsProcess>(pi.hProcess, pi.dwProcessId, in, info));
}

Result<std::shared_ptr<Process>> attach(const RunInfo& info) {
  if (info.pid <= 0 || info.stamp.empty()) return Error("服务端进程已经结束");
  HANDLE proc = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_DUP_HANDLE,
                            FALSE, static_cast<DWORD>(info.pid));
  if (!proc) return Error("服务端进程已经结束");
  // The handle pins the process: the stamp read now is the one of this process.
  if (WaitForSingleObject(proc, 0) != WAIT_TIMEOUT || creationStamp(proc) != info.stamp) {
    CloseHandle(proc);
    return Error("服务端进程已经结束");
  }
  uintptr_t value = 0;
  try {
    value = static_cast<uintptr_t>(std::stoull(info.console));
  } catch (...) {
    value = 0;
  }
  HANDLE in = nullptr;
  if (!value || !DuplicateHandle(proc, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &in, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS)) {
    DWORD e = GetLastError();
    CloseHandle(proc);
    return Error("服务端控制台接不上：" + util::WinErrorText(e));
  }
  return std::shared_ptr<Process>(
      std::make_shared<windowsProcess>(proc, static_cast<DWORD>(info.pid), in, info));
}

std::string startStamp(int pid) {
  if (pid <= 0) return "";
  HANDLE proc = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!proc) return "";
  std::string stamp = WaitForSingleObject(proc, 0) == WAIT_TIMEOUT ? creationStamp(proc) : "";
  CloseHandle(proc);
  return stamp;
}

void writeStartScript(const std::string& dir, const std::string& java, const std::vector<std::string>& args) {
  // cmd.exe reads the script in the console's code page: 65001 makes the
  // UTF-8 of a Java path such as C:\Users\张三\... read as written.
  auto word = [](const std::string& w) {
    return w.find_first_of(" \t") == std::string::npos ? w : "\"" + w + "\"";
  };
  std::string line = word(java);
  for (const auto& a : args) line += " " + word(a);
  std::string text = "@echo off\r\nchcp 65001 >nul\r\ntitle 柚岚服务端\r\ncd /d \"%~dp0\"\r\n" + line + "\r\npause\r\n";
  (void)util::WriteFile(util::U8Path(dir) / "start.bat", text, 0644);
}

bool canListen(int port) {
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  if (!started) return false;
  // Every local address: IPv6 with IPv4 mapped in, else IPv4 alone. No
  // SO_REUSEADDR: on Windows it would let the bind share a port that a
  // listener holds, and the test would then call every port free.
  SOCKET s = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    DWORD zero = 0;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&zero), sizeof zero);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<u_short>(port));
    bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0;
    ::closesocket(s);
    return ok;
  }
  s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<u_short>(port));
  bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0;
  ::closesocket(s);
  return ok;
}

}  // namespace server::platform
