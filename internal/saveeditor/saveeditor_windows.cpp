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
  std::wstring cmdline = util::CommandLine(wexe, {world});
  std::wstring env = environmentWith(L"VELMORA_LANG", util::Wide(lang));
  std::wstring wdir = util::Wide(folder);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Not waited for, not watched: the handles go at once and the editor runs
  // on after the launcher ends.
  if (!CreateProcessW(wexe.c_str(), cmdline.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                      wdir.c_str(), &si, &pi))
    return util::Error(util::WinErrorText(GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace saveeditor::platform
