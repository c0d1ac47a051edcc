// Windows: the editor starts with a normal window, on its own, with the
// launcher's environment plus VELMORA_LANG. The build carries the editor when
// it is configured with VELMORA_NBTEXPLORER_DIR, the folder of the four files
// of the localised 2.8.0 build: they are assembled into this object as they
// are. Without them the build carries no editor and the saves page says so.
#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

#include "saveeditor/saveeditor.h"
#include "util/wide.h"

#if defined(VELMORA_NBTEXPLORER_DIR)
#define VELMORA_NBT_FILE(sym, name)                                                       \
  ".balign 16\n" #sym ":\n.incbin \"" VELMORA_NBTEXPLORER_DIR "/" name "\"\n" #sym "_end:\n"
__asm__(".section .rdata,\"dr\"\n" VELMORA_NBT_FILE(velmora_nbt_exe, "NBTExplorer.exe")
            VELMORA_NBT_FILE(velmora_nbt_config, "NBTExplorer.exe.config")
                VELMORA_NBT_FILE(velmora_nbt_model, "NBTModel.dll")
                    VELMORA_NBT_FILE(velmora_nbt_substrate, "Substrate.dll") ".text\n");
extern "C" const char velmora_nbt_exe[], velmora_nbt_exe_end[], velmora_nbt_config[], velmora_nbt_config_end[],
    velmora_nbt_model[], velmora_nbt_model_end[], velmora_nbt_substrate[], velmora_nbt_substrate_end[];
#endif

namespace saveeditor::platform {

namespace {

std::string narrow(const wchar_t* w, int len) {
  if (len <= 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
  return s;
}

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

// The launcher's environment block with name=value put in place of an
// inherited name (Windows compares names without regard to case). The
// launcher's own environment stays untouched: other threads read it.
std::wstring environmentWith(const std::wstring& name, const std::wstring& value) {
  auto lower = [](std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
  };
  const std::wstring key = lower(name) + L"=";
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
      std::wstring entry(p);
      if (lower(entry.substr(0, key.size())) == key) continue;
      block += entry;
      block += L'\0';
    }
    FreeEnvironmentStringsW(env);
  }
  block += name + L"=" + value;
  block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace

const std::vector<File>& Carried() {
#if defined(VELMORA_NBTEXPLORER_DIR)
  auto bytes = [](const char* from, const char* to) { return std::string_view(from, static_cast<size_t>(to - from)); };
  static const std::vector<File> files = {
      {kExe, bytes(velmora_nbt_exe, velmora_nbt_exe_end), 0755},
      {"NBTExplorer.exe.config", bytes(velmora_nbt_config, velmora_nbt_config_end), 0644},
      {"NBTModel.dll", bytes(velmora_nbt_model, velmora_nbt_model_end), 0644},
      {"Substrate.dll", bytes(velmora_nbt_substrate, velmora_nbt_substrate_end), 0644},
  };
#else
  static const std::vector<File> files;
#endif
  return files;
}

util::Status Start(const std::string& exe, const std::string& folder, const std::string& world,
                   const std::string& lang) {
  std::wstring wexe = util::Wide(exe);
  std::wstring cmdline = quoteArg(wexe) + L" " + quoteArg(util::Wide(world));
  std::wstring env = environmentWith(L"VELMORA_LANG", util::Wide(lang));
  std::wstring wdir = util::Wide(folder);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Not waited for, not watched: the handles go at once and the editor runs
  // on after the launcher ends.
  if (!CreateProcessW(wexe.c_str(), cmdline.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                      wdir.c_str(), &si, &pi))
    return util::Error(errorText(GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace saveeditor::platform
