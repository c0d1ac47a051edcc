// Loading the desktop module beside the executable.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "app/gui.h"
#include "util/proc.h"

namespace app {

const GuiModule* loadGui(std::string* error) {
  static std::once_flag once;
  static const GuiModule* table = nullptr;
  static std::string why;
  std::call_once(once, [] {
    auto exe = util::ExecutablePath();
    if (!exe) {
      why = "找不到程序自身的路径";
      return;
    }
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::canonical(*exe, ec).parent_path();
    if (ec) dir = std::filesystem::path(*exe).parent_path();
    std::string path = (dir / kGuiModuleName).string();
    // Every symbol is bound now, so a module that does not fit this
    // executable fails here, not in the middle of a window.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = ::dlerror();
      why = e ? e : path;
      return;
    }
    using Entry = const GuiModule* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(h, kGuiModuleSymbol));
    if (!entry) {
      why = path + ": " + kGuiModuleSymbol + " 缺失";
      return;
    }
    table = entry();
  });
  if (!table && error) *error = why;
  return table;
}

}  // namespace app
