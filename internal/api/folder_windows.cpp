// The folder picker is the shell's browse-for-folder dialog (unless the
// window supplies its own), and folders and links open in Explorer.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "api/api.h"
#include "api/folder.h"
#include "util/wide.h"

namespace api {

namespace {

// The shell's calls want the component model on the calling thread (a
// request's thread has none of its own); it is released when done.
class ComScope {
 public:
  ComScope() : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (ok_) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

// The dialog's flags: only file-system folders, with an edit box.
constexpr UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX;  // 0x11

}  // namespace

util::Status openInShell(const std::string& target) {
  std::wstring arg = util::Wide(target);
  // Inside quotes a final backslash would escape the closing quote; "C:\."
  // names the same folder as "C:\".
  if (!arg.empty() && arg.back() == L'\\') arg.push_back(L'.');
  arg = L"\"" + arg + L"\"";
  ComScope com;
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  sei.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  sei.lpVerb = L"open";
  sei.lpFile = L"explorer.exe";
  sei.lpParameters = arg.c_str();
  sei.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&sei)) return util::Error(util::WinErrorText(::GetLastError()));
  return {};
}

std::string Server::openFolderDialog(const std::string& start) {
  if (auto dialog = FolderDialog.get()) {
    if (auto chosen = dialog(start)) return *chosen;
  }
  ComScope com;
  std::wstring title = util::Wide("选择目录");
  BROWSEINFOW bi{};
  bi.lpszTitle = title.c_str();
  bi.ulFlags = kBrowseFlags;
  PIDLIST_ABSOLUTE item = ::SHBrowseForFolderW(&bi);
  if (!item) return "";  // cancelled
  wchar_t path[MAX_PATH] = {};
  BOOL got = ::SHGetPathFromIDListW(item, path);
  ::CoTaskMemFree(item);
  if (!got) return "";
  return util::Narrow(path);
}

}  // namespace api
