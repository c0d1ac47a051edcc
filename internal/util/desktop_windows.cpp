#include "util/desktop.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "util/sys.h"
#include "util/wide.h"

namespace util {

bool HaveDisplay() { return true; }

namespace {

std::wstring knownFolder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &p)) && p) out = p;
  CoTaskMemFree(p);
  return out;
}

}  // namespace

// The value of APPDATA, as the folder logic documents it (a user who points
// APPDATA elsewhere gets the launcher's files there too); when it is empty,
// AppData\Roaming in the user's home folder (USERPROFILE, else the profile
// folder the shell knows), and the shell's roaming folder as the last resort.
std::string RoamingBase() {
  std::wstring v = EnvW(L"APPDATA");
  if (!v.empty()) return Narrow(v);
  std::wstring home = EnvW(L"USERPROFILE");
  if (home.empty()) home = knownFolder(FOLDERID_Profile);
  if (!home.empty()) return U8String(fs::path(home) / L"AppData" / L"Roaming");
  return Narrow(knownFolder(FOLDERID_RoamingAppData));
}

}  // namespace util
