// Installing Java on Windows: each source's Windows x64 zip found in its
// listing, fetched from a cpp-httplib server on 127.0.0.1, checked by its
// SHA-256 and unpacked with its top folder stripped into a runtime folder
// under a data directory with a Chinese name, javaw.exe as its executable.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "jre/jre.h"
#include "jre/jre_internal.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "resume/resume.h"
#include "util/digest.h"
#include "util/fs.h"
#include "util/sys.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;  // name, bytes ("" + trailing '/' = folder)

// A zip made with libzip, every name stored as given.
std::string MakeZip(const fs::path& at, const Entries& entries) {
  int err = 0;
  zip_t* z = zip_open(util::U8String(at).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return {};
  for (auto& [name, data] : entries) {
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    if (zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(src);
  }
  if (zip_close(z) != 0) return {};
  auto bytes = util::ReadFile(at);
  return bytes ? *bytes : std::string();
}

// A Windows Java package as the sources ship it: everything under one top
// folder, javaw.exe and java.exe in bin, the version in release.
Entries JdkEntries(const std::string& top, const std::string& version) {
  return {
      {top + "/", ""},
      {top + "/bin/", ""},
      {top + "/bin/java.exe", "MZ stand-in java"},
      {top + "/bin/javaw.exe", "MZ stand-in javaw"},
      {top + "/lib/modules", std::string(4096, 'm')},
      {top + "/release", "JAVA_VERSION=\"" + version + "\"\nIMPLEMENTOR=\"Eclipse Adoptium\"\n"},
  };
}

std::string Sha256(const std::string& bytes) { return util::Digest(util::DigestKind::SHA256, bytes); }

std::string Listing(const std::vector<std::string>& names) {
  std::string html = "<html><body><table>\n";
  for (auto& n : names) html += fmt::format("<tr><td><a href=\"{0}\" title=\"{0}\">{0}</a></td></tr>\n", n);
  return html + "</table></body></html>\n";
}

// Serves the files the test sets by path; everything else is 404.
class Mirror {
 public:
  Mirror() {
    svr_.set_keep_alive_max_count(1);
    svr_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu_);
      hits_.push_back(req.path);
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~Mirror() {
    svr_.stop();
    thread_.join();
  }
  bool ok() const { return port_ > 0; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set(const std::string& path, std::string body) {
    std::lock_guard lk(mu_);
    files_[path] = std::move(body);
  }
  bool hit(const std::string& path) {
    std::lock_guard lk(mu_);
    for (auto& h : hits_)
      if (h == path) return true;
    return false;
  }

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> hits_;
};

const std::string kTunaDir = "/tuna/21/jdk/x64/windows/";
const std::string kTunaZip = "OpenJDK21U-jdk_x64_windows_hotspot_21.0.5_11.zip";
const std::string kZuluZip = "zulu21.38.21-ca-jdk21.0.5-win_x64.zip";

class WinJavaInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mirror_.ok());
    // ctest runs each case in a process of its own, several at once.
    root_ = fs::temp_directory_path() / util::U8Path("柚岚Java安装-张三-" + std::to_string(util::sys::Pid()));
    std::error_code ec;
    util::RemoveAll(root_, ec);
    ASSERT_TRUE(fs::create_directories(root_));
    data_ = root_ / util::U8Path("启动器 数据");
    cfg::OverridePaths(util::U8String(root_ / ".minecraft"), util::U8String(data_));

    // Wine hands the Linux side's proxy variables to the process.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      _putenv_s(v, "");
    netx::SetProxy("");
    const std::string b = mirror_.base();
    fs::path map = root_ / util::U8Path("端点.json");
    ASSERT_TRUE(util::WriteFile(map, fmt::format(R"({{"https://mirrors.tuna.tsinghua.edu.cn/Adoptium": "{0}/tuna",
      "https://api.adoptium.net": "{0}/adoptium", "https://cdn.azul.com/zulu/bin": "{0}/zulu",
      "https://aka.ms/download-jdk": "{0}/ms"}})",
                                                 b)));
    std::wstring set = L"VELMORA_ENDPOINTS=" + map.wstring();
    ASSERT_EQ(_wputenv(set.c_str()), 0);
    netx::ReloadEndpoints();
    netx::Tuning t;
    t.idle = 5000ms;
    t.getStep = 1ms;
    t.downloadStep = 1ms;
    netx::SetTuning(t);
  }
  void TearDown() override {
    _putenv_s("VELMORA_ENDPOINTS", "");
    netx::ReloadEndpoints();
    netx::SetTuning(netx::Tuning{});
    std::error_code ec;
    util::RemoveAll(root_, ec);
  }

  std::string Jdk(const std::string& name, Entries extra = {}) {
    Entries e = JdkEntries("jdk-21.0.5+11", "21.0.5");
    e.insert(e.end(), extra.begin(), extra.end());
    std::string bytes = MakeZip(root_ / util::U8Path(name), e);
    EXPECT_FALSE(bytes.empty());
    return bytes;
  }
  // The TUNA listing of Java 21 among other systems' packages, the newest
  // Windows zip served with the checksum given.
  void ServeTuna(const std::string& zip, const std::string& published) {
    mirror_.set(kTunaDir, Listing({"OpenJDK21U-jdk_x64_windows_hotspot_21.0.4_7.zip",
                                   "OpenJDK21U-jdk_x64_windows_hotspot_21.0.4_7.msi", kTunaZip,
                                   kTunaZip + ".sha256.txt", "OpenJDK21U-jdk_x64_linux_hotspot_21.0.6_7.tar.gz",
                                   "OpenJDK21U-jdk_x64_windows_hotspot_21.0.5_11.msi"}));
    mirror_.set(kTunaDir + kTunaZip, zip);
    mirror_.set(kTunaDir + kTunaZip + ".sha256.txt", published + "  " + kTunaZip + "\n");
  }
  void ServeZulu(const std::string& zip) {
    mirror_.set("/zulu/", Listing({"zulu21.36.17-ca-jdk21.0.4-win_x64.zip", kZuluZip,
                                   "zulu21.38.21-ca-jdk21.0.5-win_x64.msi", "zulu21.40.17-ca-jdk21.0.6-linux_x64.tar.gz",
                                   "zulu21.40.17-ca-jdk21.0.6-win_aarch64.zip", "zulu17.54.21-ca-jdk17.0.13-win_x64.zip"}));
    mirror_.set("/zulu/" + kZuluZip, zip);
    mirror_.set("/zulu/" + kZuluZip + ".sha256", Sha256(zip) + "\n");
  }
  jre::Progress progress() {
    return [this](int64_t, int64_t, const std::string& t) {
      std::lock_guard lk(textsMu_);
      texts_.push_back(t);
    };
  }
  bool saw(const std::string& text) {
    std::lock_guard lk(textsMu_);
    for (auto& t : texts_)
      if (t == text) return true;
    return false;
  }
  fs::path runtime(const std::string& name) const { return data_ / "runtime" / util::U8Path(name); }

  Mirror mirror_;
  fs::path root_, data_;
  std::mutex textsMu_;
  std::vector<std::string> texts_;
};

// Each source on its own: the Windows zip its listing or link names lands in
// the source's runtime folder, bin directly inside, javaw.exe chosen, and the
// archive and the pending item gone afterwards.
TEST_F(WinJavaInstall, EachSourceInstallsItsWindowsZip) {
  struct Case {
    const char* source;
    const char* folder;
    const char* label;
  };
  const Case cases[] = {{"tuna", "jdk-21", "jdk-21"}, {"zulu", "zulu-21", "Zulu 21"}, {"ms", "ms-21", "MS OpenJDK 21"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    texts_.clear();
    const std::string zip = Jdk(std::string(c.source) + ".zip");
    const std::string source = c.source;
    if (source == "tuna") ServeTuna(zip, Sha256(zip));
    if (source == "zulu") ServeZulu(zip);
    if (source == "ms") {
      // The short form is missing: the long one serves.
      mirror_.set("/ms/microsoft-jdk-21.0.0-windows-x64.zip", zip);
      mirror_.set("/ms/microsoft-jdk-21.0.0-windows-x64.zip.sha256sum.txt",
                  Sha256(zip) + "  microsoft-jdk-21.0.0-windows-x64.zip\n");
    }

    auto rt = jre::Install(21, c.source, progress());
    ASSERT_TRUE(rt) << rt.error().text();
    const fs::path home = runtime(c.folder);
    EXPECT_EQ(rt->home, util::U8String(home));
    EXPECT_EQ(rt->path, util::U8String(home / "bin" / "javaw.exe"));
    EXPECT_EQ(rt->version, "21.0.5");
    EXPECT_EQ(rt->major, 21);
    EXPECT_EQ(rt->source, "velmora");
    EXPECT_TRUE(fs::is_regular_file(home / "bin" / "java.exe"));
    EXPECT_TRUE(fs::is_regular_file(home / "release"));
    EXPECT_EQ(fs::file_size(home / "lib" / "modules"), 4096u);
    EXPECT_FALSE(fs::exists(home / "jdk-21.0.5+11")) << "the top folder was not stripped";
    EXPECT_TRUE(saw(std::string("解压 ") + c.label));
    EXPECT_TRUE(resume::List().empty());
    EXPECT_TRUE(fs::is_empty(data_ / "cache")) << "the archive was kept";
  }
  // The newest Windows zip of the listing was chosen, not the newer Linux
  // tar.gz beside it nor the installers.
  EXPECT_TRUE(mirror_.hit(kTunaDir + kTunaZip));
  EXPECT_TRUE(mirror_.hit("/zulu/" + kZuluZip));
  EXPECT_TRUE(mirror_.hit("/ms/microsoft-jdk-21-windows-x64.zip.sha256sum.txt"));
  // And a search finds the three again, under the launcher's own label.
  jre::detail::SearchRoots roots;
  roots.data = util::U8String(data_);
  auto list = jre::detail::ListFrom(roots);
  ASSERT_EQ(list.size(), 3u);
  for (auto& r : list) {
    EXPECT_EQ(r.source, "velmora");
    EXPECT_EQ(fs::path(util::U8Path(r.path)).filename(), "javaw.exe");
  }
}

// A package whose SHA-256 is not the published one is never unpacked; the
// next source serves.
TEST_F(WinJavaInstall, AChecksumMismatchIsRefusedAndTheNextSourceServes) {
  const std::string zip = Jdk("good.zip");
  ServeTuna(zip, Sha256(zip + "tampered"));
  ServeZulu(zip);
  auto rt = jre::Install(21, "tuna", progress());
  ASSERT_TRUE(rt) << rt.error().text();
  EXPECT_EQ(rt->home, util::U8String(runtime("zulu-21")));
  EXPECT_FALSE(fs::exists(runtime("jdk-21")));
  EXPECT_FALSE(saw("解压 jdk-21"));
  EXPECT_TRUE(saw("清华 Adoptium 失败，换下一个源"));
}

TEST_F(WinJavaInstall, AMismatchEverywhereFailsWithNothingUnpacked) {
  const std::string zip = Jdk("good.zip");
  ServeTuna(zip, Sha256("something else"));
  auto rt = jre::Install(21, "tuna", progress());
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().text().rfind("Microsoft OpenJDK：", 0), 0u) << rt.error().text();
  EXPECT_FALSE(fs::exists(runtime("jdk-21")));
  // The pending item of the failed download stays for the next start.
  auto items = resume::List();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "java-21");
}

// An entry whose path would leave the runtime folder is skipped; the rest of
// the package installs.
TEST_F(WinJavaInstall, AnEscapingEntryIsNotWrittenAndTheRestInstalls) {
  const std::string zip = Jdk("escape.zip", {{"jdk-21.0.5+11/../../escaped.txt", "out"},
                                              {"jdk-21.0.5+11/../jdk-21-evil/x.txt", "sibling"}});
  ServeTuna(zip, Sha256(zip));
  auto rt = jre::Install(21, "tuna", progress());
  ASSERT_TRUE(rt) << rt.error().text();
  EXPECT_EQ(rt->path, util::U8String(runtime("jdk-21") / "bin" / "javaw.exe"));
  EXPECT_FALSE(fs::exists(data_ / "escaped.txt"));
  EXPECT_FALSE(fs::exists(runtime("escaped.txt")));
  EXPECT_FALSE(fs::exists(runtime("jdk-21-evil")));
}

// The unpacker by itself: names that lead out of the target in the ways a
// Windows path can, each refused and counted.
TEST_F(WinJavaInstall, UnpackRefusesEveryWayOut) {
  const fs::path target = runtime("jdk-21");
  const fs::path sibling = runtime("jdk-21x");
  const std::string abs = util::U8Generic(root_ / "abs.txt");
  struct Case {
    const char* what;
    Entries entries;
    std::vector<fs::path> absent;
  };
  const std::vector<Case> cases = {
      {"parent after the top folder", {{"top/bin/java.exe", "j"}, {"top/../../up.txt", "x"}}, {data_ / "up.txt"}},
      {"backslash parent", {{"top/bin/java.exe", "j"}, {"top/..\\..\\bs.txt", "x"}}, {data_ / "bs.txt"}},
      {"sibling sharing the name's start", {{"bin/java.exe", "j"}, {"../jdk-21x/s.txt", "x"}}, {sibling / "s.txt"}},
      {"drive-absolute", {{"bin/java.exe", "j"}, {abs, "x"}}, {root_ / "abs.txt"}},
      {"rooted", {{"bin/java.exe", "j"}, {"/rooted.txt", "x"}}, {fs::path(util::U8Path("C:\\rooted.txt"))}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    std::error_code ec;
    util::RemoveAll(target, ec);
    fs::create_directories(target);
    const std::string zip = MakeZip(root_ / ("case" + std::to_string(i) + ".zip"), c.entries);
    ASSERT_FALSE(zip.empty());
    auto st = jre::detail::UnpackStrip(root_ / ("case" + std::to_string(i) + ".zip"), target);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(st->files, 1);
    EXPECT_EQ(st->refused, 1);
    EXPECT_TRUE(fs::is_regular_file(target / "bin" / "java.exe"));
    for (auto& p : c.absent) EXPECT_FALSE(fs::exists(p)) << util::U8String(p);
  }
}

// Files the system will not let be written (one held open by another
// program, a folder's place taken by a file) are skipped and counted; the
// rest unpacks.
TEST_F(WinJavaInstall, UnpackSkipsAndCountsBlockedFiles) {
  const fs::path target = runtime("jdk-21");
  fs::create_directories(target / "bin");
  ASSERT_TRUE(util::WriteFile(target / "bin" / "held.dll", "old"));
  HANDLE held = ::CreateFileW((target / "bin" / "held.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_FALSE(MakeZip(root_ / "blocked.zip", {{"jdk/bin/java.exe", "j"},
                                               {"jdk/bin/held.dll", "new"},
                                               {"jdk/conf", "a file where a folder is wanted"},
                                               {"jdk/conf/security/java.policy", "p"},
                                               {"jdk/release", "JAVA_VERSION=\"21.0.5\"\n"}})
                   .empty());
  auto st = jre::detail::UnpackStrip(root_ / "blocked.zip", target);
  ::CloseHandle(held);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->blocked, 2);
  EXPECT_EQ(st->files, 3);
  EXPECT_EQ(st->refused, 0);
  EXPECT_TRUE(fs::is_regular_file(target / "release"));
  auto old = util::ReadFile(target / "bin" / "held.dll");
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, "old");
}

// The install goes on past a blocked file and says so on standard output.
TEST_F(WinJavaInstall, AnInstallWithABlockedFileReportsItAndFinishes) {
  const std::string zip = Jdk("blocked.zip", {{"jdk-21.0.5+11/conf", "file"}, {"jdk-21.0.5+11/conf/x.policy", "x"}});
  ServeTuna(zip, Sha256(zip));
  ::testing::internal::CaptureStdout();
  auto rt = jre::Install(21, "tuna", nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rt) << rt.error().text();
  EXPECT_NE(out.find("[jre] jdk-21 有 1 个文件被系统拦下，已跳过\n"), std::string::npos) << out;
  EXPECT_EQ(rt->path, util::U8String(runtime("jdk-21") / "bin" / "javaw.exe"));
}

// Names inside the package that are not ASCII arrive whole.
TEST_F(WinJavaInstall, UnpackKeepsChineseEntryNames) {
  const fs::path target = runtime("jdk-21");
  ASSERT_FALSE(MakeZip(root_ / "cn.zip", {{"jdk/bin/java.exe", "j"}, {"jdk/legal/说明 文件.txt", "中文"}}).empty());
  auto st = jre::detail::UnpackStrip(root_ / "cn.zip", target);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->files, 2);
  auto text = util::ReadFile(target / "legal" / util::U8Path("说明 文件.txt"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "中文");
}

// After an interrupted download the pending item, written under the Chinese
// data directory, brings the same archive back at the next start.
TEST_F(WinJavaInstall, ResumeFinishesThePendingArchive) {
  const std::string zip = Jdk("resume.zip");
  ServeTuna(zip, Sha256(zip));
  mirror_.set(kTunaDir + kTunaZip, zip.substr(0, zip.size() / 2));  // cut short: it fails its check
  auto first = jre::Install(21, "tuna", nullptr);
  ASSERT_FALSE(first);
  auto items = resume::List();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].dst, util::U8String(data_ / "cache" / util::U8Path(kTunaZip)));
  EXPECT_EQ(items[0].extra.at("target"), util::U8String(runtime("jdk-21")));

  mirror_.set(kTunaDir + kTunaZip, zip);
  auto rt = jre::ResumeItem(nullptr, items[0]);
  ASSERT_TRUE(rt) << rt.error().text();
  EXPECT_EQ(rt->path, util::U8String(runtime("jdk-21") / "bin" / "javaw.exe"));
  EXPECT_TRUE(resume::List().empty());
}

// A package whose release file names no version is asked by running its
// javaw.exe -version, from its folder under the Chinese data directory.
TEST_F(WinJavaInstall, AVersionlessPackageIsProbedByRunningIt) {
  auto standin = util::ReadFile(util::U8Path(VELMORA_JAVA_STANDIN));
  ASSERT_TRUE(standin) << VELMORA_JAVA_STANDIN;
  const std::string zip = MakeZip(root_ / "probe.zip", {{"jdk-21.0.5+11/bin/javaw.exe", *standin},
                                                        {"jdk-21.0.5+11/bin/java.exe", *standin},
                                                        {"jdk-21.0.5+11/release", "IMPLEMENTOR=\"Azul Systems, Inc.\"\n"}});
  ASSERT_FALSE(zip.empty());
  ServeTuna(zip, Sha256(zip));
  auto rt = jre::Install(21, "tuna", nullptr);
  ASSERT_TRUE(rt) << rt.error().text();
  EXPECT_EQ(rt->version, "21.0.5");
  EXPECT_EQ(rt->major, 21);
  EXPECT_EQ(rt->vendor, "Azul Systems, Inc.");
  EXPECT_EQ(rt->path, util::U8String(runtime("jdk-21") / "bin" / "javaw.exe"));
}

// What finish makes of an unpacked tree.
TEST_F(WinJavaInstall, FinishTakesJavawElseJavaAndNeedsAVersion) {
  struct Case {
    const char* what;
    std::vector<const char*> exes;
    bool release;
    const char* exe;    // expected executable, "" = failure
    const char* error;  // expected failure text
  };
  const Case cases[] = {
      {"both", {"javaw.exe", "java.exe"}, true, "javaw.exe", ""},
      {"console only", {"java.exe"}, true, "java.exe", ""},
      {"none", {}, true, "", "解压后找不到 bin/java.exe，压缩包结构异常"},
      {"no version anywhere", {"java.exe"}, false, "", "安装后无法读取 Java 版本"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = runtime("finish-" + std::to_string(n++));
    fs::create_directories(dir / "bin");
    // Not a program: with no release file there is nothing to read a version from.
    for (const char* e : c.exes) ASSERT_TRUE(util::WriteFile(dir / "bin" / e, "not a program"));
    if (c.release) {
      ASSERT_TRUE(util::WriteFile(dir / "release", "JAVA_VERSION=\"17.0.13\"\n"));
    }
    auto rt = jre::detail::Finish(dir);
    if (*c.exe) {
      ASSERT_TRUE(rt) << rt.error().text();
      EXPECT_EQ(rt->path, util::U8String(dir / "bin" / c.exe));
      EXPECT_EQ(rt->major, 17);
      EXPECT_EQ(rt->source, "velmora");
    } else {
      ASSERT_FALSE(rt);
      EXPECT_EQ(rt.error().text(), c.error);
    }
  }
}

}  // namespace
