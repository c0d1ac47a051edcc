// Starting the downloaded installer on Windows: an ordinary visible start for
// "open", and for the silent install a hidden command interpreter that waits
// three seconds (so this process can exit first) and then runs it with /S.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "api/update.h"
#include "util/wide.h"

namespace api {

namespace {

// The result code and the system's message for the error taken right after
// the call (before anything else can change it).
util::Error shellFailure(INT_PTR rc, DWORD err) {
  return util::Error(fmt::format("ShellExecuteW 失败 ({}): {}", static_cast<long long>(rc), util::WinErrorText(err)));
}

}  // namespace

bool updateInstallerRuns() { return true; }

util::Status openUpdateInstaller(const std::string& installer) {
  std::wstring file = util::Wide(installer);
  auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return shellFailure(rc, GetLastError());
  return {};
}

util::Status launchUpdateInstaller(const std::string& installer, const std::string& folder) {
  // Inherited by the interpreter and so by the installer.
  SetEnvironmentVariableW(L"VELMORA_UPDATE_DIR", util::Wide(folder).c_str());
  SetEnvironmentVariableW(L"VELMORA_UPDATE_RELAUNCH", L"1");
  std::wstring comspec;
  if (const wchar_t* c = _wgetenv(L"COMSPEC"); c && *c) comspec = c;
  if (comspec.empty()) comspec = L"C:\\Windows\\System32\\cmd.exe";
  std::wstring params = L"/c timeout /t 3 /nobreak >nul & \"" + util::Wide(installer) + L"\" /S";
  auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", comspec.c_str(), params.c_str(), nullptr, SW_HIDE));
  if (rc <= 32) return shellFailure(rc, GetLastError());
  return {};
}

}  // namespace api
