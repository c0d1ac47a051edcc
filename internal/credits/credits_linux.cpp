// The Linux build: Debian 12's libraries, linked as shared libraries.
#include "credits/linked.h"

namespace credits::detail {

std::vector<Component> Linked() {
  const char* linked = "系统库，随启动器程序动态链接。";
  return {
      {"cpp-httplib", "0.11.4", "Yuji Hirose", "MIT", "https://github.com/yhirose/cpp-httplib",
       "本机 HTTP 服务：界面与本地 API 的请求都经过它。", linked, "cpp-httplib"},
      {"JSON for Modern C++", "3.11.2", "Niels Lohmann", "MIT", "https://github.com/nlohmann/json",
       "读写配置、实例记录以及所有 JSON 数据。", "头文件库，编译进启动器。", "nlohmann-json"},
      {"{fmt}", "9.1.0", "Victor Zverovich 及贡献者", "MIT（附例外条款）", "https://github.com/fmtlib/fmt",
       "文本格式化与日志行。", linked, "fmt"},
      {"libcurl", "7.88.1", "Daniel Stenberg 及贡献者", "curl", "https://github.com/curl/curl",
       "下载与所有对外的 HTTP/HTTPS 请求（代理、断点续传、分段下载）。", linked, "curl"},
      {"libzip", "1.7.3", "Dieter Baron、Thomas Klausner", "BSD-3-Clause", "https://github.com/nih-at/libzip",
       "读写 zip：模组、整合包、皮肤资源包与原生库。", linked, "libzip"},
      {"libarchive", "3.6.2", "Tim Kientzle 及贡献者", "BSD-2-Clause", "https://github.com/libarchive/libarchive",
       "解压 Java 运行时等 tar.gz 压缩包。", linked, "libarchive"},
      {"zlib", "1.2.13", "Jean-loup Gailly、Mark Adler", "Zlib", "https://github.com/madler/zlib", "gzip 数据的解压。",
       linked, "zlib"},
      {"PCRE2", "10.42", "Philip Hazel、Zoltan Herczeg", "BSD-3-Clause（附例外条款）",
       "https://github.com/PCRE2Project/pcre2", "正则表达式：版本号、日志与网页内容的匹配。", linked, "pcre2"},
      {"OpenSSL", "3.0", "The OpenSSL Project Authors", "Apache-2.0", "https://github.com/openssl/openssl",
       "MD5 / SHA 校验、令牌与密钥的加密保存、HTTPS 连接。", linked, "openssl"},
      {"libpng", "1.6.39", "The PNG Reference Library Authors", "libpng-2.0", "https://github.com/pnggroup/libpng",
       "读写皮肤等 PNG 图片。", linked, "libpng"},
      {"Fontconfig", "2.14.1", "Keith Packard 及贡献者", "MIT 风格（HPND）",
       "https://gitlab.freedesktop.org/fontconfig/fontconfig", "列出本机已安装的字体，供界面字体设置使用。", linked,
       "fontconfig"},
      {"GTK", "3.24", "The GTK Team", "LGPL-2.1-or-later", "https://gitlab.gnome.org/GNOME/gtk",
       "启动器窗口、对话框与托盘菜单。", linked, "gtk"},
      {"WebKitGTK", "2.50（API 4.1）", "Apple、Igalia 及 WebKit 贡献者", "LGPL-2.1 / BSD-2-Clause",
       "https://github.com/WebKit/WebKit", "在启动器窗口里显示界面。", linked, "webkitgtk"},
      {"Ayatana AppIndicator", "0.5.92", "Canonical、Ayatana Indicators 贡献者", "LGPL-2.1 / LGPL-3.0",
       "https://github.com/AyatanaIndicators/libayatana-appindicator", "托盘图标。", linked, "appindicator"},
  };
}

}  // namespace credits::detail
