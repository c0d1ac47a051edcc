#include "credits/credits.h"

#include <map>
#include <span>

#include "credits/linked.h"
#include "util/embedded.h"

namespace credits {

namespace detail {
// The files of licenses/, compiled into the executable.
std::span<const util::EmbeddedFile> LicenseFiles();
}  // namespace detail

namespace {

// The four components the about page has always credited and the scripts
// inside the interface, then the libraries this system's build links.
std::vector<Component> build() {
  std::vector<Component> list = {
      {"陶瓦联机（Terracotta）", "v0.4.2", "burningtnt 及贡献者", "AGPL-3.0-or-later（附例外条款）",
       "https://github.com/burningtnt/Terracotta",
       "「多人 → 联机」的联机内核：扫描本机开放的局域网世界、创建 / 加入房间、内网穿透。",
       "独立程序，写入数据目录的 tools/terracotta，启动器只通过它的本地 HTTP 接口与它通信。", "terracotta"},
      {"skinview3d", "3.4.2", "Kent Rasmussen、Haowei Wen、Sean Boult 及贡献者", "MIT",
       "https://github.com/bs-community/skinview3d",
       "皮肤页的 3D 人物预览（自动识别经典 / 纤细模型），bundle 内还打包了 three.js（MIT）。",
       "编译好的脚本 ui/vendor/skinview3d.bundle.js，随界面一起内嵌在启动器里。", "skinview3d"},
      {"Cubiomes", "Cubitect/cubiomes 主线", "Cubitect", "MIT", "https://github.com/Cubitect/cubiomes",
       "种子地图：生物群系、结构与矿脉的生成算法（Minecraft 地形复刻）。",
       "生成算法移植进启动器，随启动器一起编译。", "cubiomes"},
      {"NBTExplorer", "2.8.0", "Justin Aquadro（jaquadro）", "MIT", "https://github.com/jaquadro/NBTExplorer",
       "存档页：打开并编辑 level.dat、玩家数据、区域文件等 Minecraft NBT 存档数据。",
       "2.8.0 源码的本地化构建，写入数据目录的 tools/NBTExplorer，打开时把所选存档目录作为命令行参数交给它。",
       "nbtexplorer"},
      {"three.js", "r156", "three.js authors", "MIT", "https://github.com/mrdoob/three.js",
       "skinview3d 使用的 3D 渲染库。", "打包在 ui/vendor/skinview3d.bundle.js 内，随界面一起内嵌。", "threejs"},
      {"opencc-js", "1.4.2", "The nk2028 Project", "MIT，词典数据 Apache-2.0", "https://github.com/nk2028/opencc-js",
       "繁体中文界面：由 OpenCC 词典生成的简繁转换表。", "生成的转换表放在 ui/vendor，随界面一起内嵌。", "opencc"},
  };
  for (auto& c : detail::Linked()) list.push_back(std::move(c));
  return list;
}

// The line between two licence documents in one text.
constexpr std::string_view kRule = "\n----\n\n";

// Texts made of several pieces, in order: files of licenses/, or kRule. Every
// other key's text is the one file <key>.txt. The LGPL-2.1 text is kept once
// for the three libraries under it.
const std::map<std::string_view, std::vector<std::string_view>>& pieces() {
  static const std::map<std::string_view, std::vector<std::string_view>> m = {
      {"gtk", {"gtk.txt", "lgpl-2.1.txt"}},
      {"webkitgtk", {"webkitgtk.txt", kRule, "lgpl-2.1.txt"}},
      {"appindicator", {"appindicator.txt", "lgpl-2.1.txt", kRule, "lgpl-3.0.txt"}},
  };
  return m;
}

std::optional<std::string_view> file(std::string_view name) {
  for (const auto& f : detail::LicenseFiles())
    if (f.path == name) return f.data;
  return std::nullopt;
}

// The text of one key, or nothing when a file it needs is missing.
std::optional<std::string> assemble(std::string_view key) {
  std::vector<std::string_view> parts;
  std::string own = std::string(key) + ".txt";
  if (auto it = pieces().find(key); it != pieces().end()) {
    parts = it->second;
  } else {
    parts = {own};
  }
  std::string text;
  for (auto p : parts) {
    if (p == kRule) {
      text += kRule;
      continue;
    }
    auto data = file(p);
    if (!data) return std::nullopt;
    text += *data;
  }
  return text;
}

// Every component's text and the launcher's own, built once.
const std::map<std::string, std::string, std::less<>>& texts() {
  static const auto m = [] {
    std::map<std::string, std::string, std::less<>> out;
    std::vector<std::string_view> keys = {kLauncherKey};
    for (const auto& c : List()) keys.push_back(c.key);
    for (auto k : keys)
      if (auto t = assemble(k)) out.emplace(k, std::move(*t));
    return out;
  }();
  return m;
}

}  // namespace

const std::vector<Component>& List() {
  static const std::vector<Component> list = build();
  return list;
}

std::optional<std::string_view> License(std::string_view key) {
  const auto& m = texts();
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace credits
