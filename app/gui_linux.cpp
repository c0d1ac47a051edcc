// Loading the desktop modules beside the executable.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "app/gui.h"
#include "util/proc.h"

namespace app {

namespace {

// The module name beside the executable, loaded; its entry's result, or
// nullptr and why.
const void* loadModule(const char* name, const char* symbol, std::string& why) {
  auto exe = util::ExecutablePath();
  if (!exe) {
    why = "找不到程序自身的路径";
    return nullptr;
  }
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::canonical(*exe, ec).parent_path();
  if (ec) dir = std::filesystem::path(*exe).parent_path();
  std::string path = (dir / name).string();
  // Every symbol is bound now, so a module that does not fit this
  // executable fails here, not in the middle of a window.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    why = e ? e : path;
    return nullptr;
  }
  using Entry = const void* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(h, symbol));
  if (!entry) {
    why = path + ": " + symbol + " 缺失";
    return nullptr;
  }
  return entry();
}

}  // namespace

const GuiModule* loadGui(std::string* error) {
  static std::once_flag once;
  static const GuiModule* table = nullptr;
  static std::string why;
  std::call_once(once, [] { table = static_cast<const GuiModule*>(loadModule(kGuiModuleName, kGuiModuleSymbol, why)); });
  if (!table && error) *error = why;
  return table;
}

const WidgetModule* loadWidget(std::string* error) {
  static std::once_flag once;
  static const WidgetModule* table = nullptr;
  static std::string why;
  std::call_once(once, [] {
    table = static_cast<const WidgetModule*>(loadModule(kWidgetModuleName, kWidgetModuleSymbol, why));
  });
  if (!table && error) *error = why;
  return table;
}

}  // namespace app
