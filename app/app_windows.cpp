// The entry point's dealings with the desktop on Windows: the fatal-error
// box, the browser in app mode, and ending the widget child.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/app.h"
#include "util/desktop.h"
#include "util/log.h"
#include "util/sys.h"
#include "util/wide.h"

namespace app {

namespace {

LazyLog* exitLog = nullptr;

bool isFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The default value of an App Paths key (the program's full path), from the
// user's registration first, then the machine's.
std::optional<std::filesystem::path> appPath(const wchar_t* exe) {
  std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t buf[MAX_PATH * 2];
    DWORD size = sizeof buf;
    // REG_SZ asked for: an expandable value comes back expanded.
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
      continue;
    std::wstring v(buf);
    // Some installers store the path in quotes.
    if (v.size() >= 2 && v.front() == L'"' && v.back() == L'"') v = v.substr(1, v.size() - 2);
    if (!v.empty()) return std::filesystem::path(v);
  }
  return std::nullopt;
}

// Started normally (shown, not awaited): the browser is the user's window.
bool startShown(const std::string& program, const std::vector<std::string>& args) {
  std::wstring exe = util::Wide(program);
  std::wstring cmd = util::CommandLine(exe, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace

void setLogForExit(LazyLog* log) { exitLog = log; }

// No signal ends a Windows process for writing to a closed socket.
void ignoreBrokenPipe() {}

void hintToolkit() {}
void toolkitStarted() {}

void waitForever() {
  for (;;) Sleep(INFINITE);
}

void exitNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (exitLog) exitLog->Close();
  std::_Exit(code);
}

void fatal(const std::string& message) {
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  util::LogLine(message);
  // The message is the box's text as it is: no command line, no markup.
  if (util::HaveDisplay())
    MessageBoxW(nullptr, util::Wide(message).c_str(), L"柚岚启动器", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  exitNow(1);
}

std::vector<std::string> browserCandidates() {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  auto add = [&](const fs::path& p) {
    if (!isFile(p)) return;
    for (const auto& f : found)
      if (f == p) return;
    found.push_back(p);
  };
  const fs::path edge = fs::path(L"Microsoft") / L"Edge" / L"Application" / L"msedge.exe";
  const fs::path chrome = fs::path(L"Google") / L"Chrome" / L"Application" / L"chrome.exe";
  if (auto x86 = util::EnvW(L"ProgramFiles(x86)"); !x86.empty()) add(fs::path(x86) / edge);
  if (auto pf = util::EnvW(L"ProgramFiles"); !pf.empty()) add(fs::path(pf) / edge);
  if (auto pf = util::EnvW(L"ProgramFiles"); !pf.empty()) add(fs::path(pf) / chrome);
  // Installed elsewhere (a per-user Chrome, another drive): where the shell's
  // own registration says.
  if (auto p = appPath(L"msedge.exe")) add(*p);
  if (auto p = appPath(L"chrome.exe")) add(*p);
  std::vector<std::string> out;
  for (const auto& p : found) out.push_back(util::Narrow(p.wstring()));
  return out;
}

void openBrowser(const std::string& address) {
  for (const std::string& path : browserCandidates())
    if (startShown(path, {"--app=" + address, "--window-size=1240,820"})) return;
  // The user's default browser: the shell's handler for the address.
  std::wstring url = util::Wide(address);
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  sei.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  sei.lpVerb = L"open";
  sei.lpFile = url.c_str();
  sei.nShow = SW_SHOWNORMAL;
  (void)ShellExecuteExW(&sei);
}

void killChild(pid_t pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!h) return;
  TerminateProcess(h, 1);
  CloseHandle(h);
}

}  // namespace app
