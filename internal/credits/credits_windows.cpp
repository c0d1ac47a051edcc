// The Windows build: every library a static copy inside the one executable,
// built from Debian 12's sources. HTTPS goes through libcurl on Schannel and
// digests, random bytes and the protected tokens through BCrypt and DPAPI,
// fonts through GDI: parts of Windows, so no OpenSSL, fontconfig or GTK here.
#include "credits/linked.h"

namespace credits::detail {

std::vector<Component> Linked() {
  const char* linked = "静态链接进启动器程序。";
  return {
      {"cpp-httplib", "0.11.4", "Yuji Hirose", "MIT", "https://github.com/yhirose/cpp-httplib",
       "本机 HTTP 服务：界面与本地 API 的请求都经过它。", "头文件库，编译进启动器。", "cpp-httplib"},
      {"JSON for Modern C++", "3.11.2", "Niels Lohmann", "MIT", "https://github.com/nlohmann/json",
       "读写配置、实例记录以及所有 JSON 数据。", "头文件库，编译进启动器。", "nlohmann-json"},
      {"{fmt}", "9.1.0", "Victor Zverovich 及贡献者", "MIT（附例外条款）", "https://github.com/fmtlib/fmt",
       "文本格式化与日志行。", "头文件库，编译进启动器。", "fmt"},
      {"libcurl", "7.88.1", "Daniel Stenberg 及贡献者", "curl", "https://github.com/curl/curl",
       "下载与所有对外的 HTTP/HTTPS 请求（代理、断点续传、分段下载），HTTPS 由 Windows 自带的 Schannel 完成。", linked,
       "curl"},
      {"libzip", "1.7.3", "Dieter Baron、Thomas Klausner", "BSD-3-Clause", "https://github.com/nih-at/libzip",
       "读写 zip：模组、整合包、皮肤资源包与原生库。", linked, "libzip"},
      {"libarchive", "3.6.2", "Tim Kientzle 及贡献者", "BSD-2-Clause", "https://github.com/libarchive/libarchive",
       "解压 Java 运行时等 tar.gz 压缩包。", linked, "libarchive"},
      {"zlib", "1.2.13", "Jean-loup Gailly、Mark Adler", "Zlib", "https://github.com/madler/zlib", "gzip 数据的解压。",
       linked, "zlib"},
      {"PCRE2", "10.42", "Philip Hazel、Zoltan Herczeg", "BSD-3-Clause（附例外条款）",
       "https://github.com/PCRE2Project/pcre2", "正则表达式：版本号、日志与网页内容的匹配。", linked, "pcre2"},
      {"libpng", "1.6.39", "The PNG Reference Library Authors", "libpng-2.0", "https://github.com/pnggroup/libpng",
       "读写皮肤等 PNG 图片。", linked, "libpng"},
      {"winpthreads（mingw-w64 运行库）", "mingw-w64 10.0", "mingw-w64 项目、Lockless Inc.", "MIT / BSD-3-Clause",
       "https://github.com/mingw-w64/mingw-w64", "线程与同步：启动器的后台任务、下载与本地服务的线程。", linked,
       "winpthreads"},
  };
}

}  // namespace credits::detail
