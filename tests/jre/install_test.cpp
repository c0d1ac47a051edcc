// Installing Java from mock mirrors on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "archive_builder.h"
#include "jre/jre.h"
#include "jre/jre_internal.h"
#include "netx/netx.h"
#include "resume/resume.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace jretest;
using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteAll;

std::string Listing(const std::vector<std::string>& names) {
  std::string html = "<html><body><table>\n";
  for (auto& n : names) html += fmt::format("<tr><td><a href=\"{0}\" title=\"{0}\">{0}</a></td><td>190 MiB</td></tr>\n", n);
  return html + "</table></body></html>\n";
}

// A mirror whose files the test sets by path; everything else is 404.
class Mirror {
 public:
  ~Mirror() { release(); }
  std::string base() const { return svr_.base(); }
  void set(const std::string& path, std::string body) {
    std::lock_guard lk(mu_);
    files_[path] = std::move(body);
  }
  std::vector<std::string> hits() {
    std::lock_guard lk(mu_);
    return hits_;
  }
  // Requests for path wait until release().
  void block(const std::string& path) {
    std::lock_guard lk(mu_);
    blockPath_ = path;
    blocking_ = true;
  }
  void waitBlocked() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return blocked_; });
  }
  void release() {
    std::lock_guard lk(mu_);
    blocking_ = false;
    cv_.notify_all();
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lk(mu_);
    hits_.push_back(req.path);
    if (!blockPath_.empty() && req.path == blockPath_) {
      blocked_ = true;
      cv_.notify_all();
      cv_.wait(lk, [this] { return !blocking_; });
    }
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> hits_;
  std::string blockPath_;
  bool blocking_ = false;
  bool blocked_ = false;
  testsupport::LocalServer svr_{[this](const httplib::Request& req, httplib::Response& res) { answer(req, res); }};
};

const std::string kTunaDir21 = "/tuna/21/jdk/x64/linux/";
const std::string kTuna21 = "OpenJDK21U-jdk_x64_linux_hotspot_21.0.10_7.tar.gz";
const std::string kZulu21 = "zulu21.40.17-ca-jdk21.0.6-linux_x64.tar.gz";

class InstallTest : public ::testing::Test {
 protected:
  TempDir d;
  Mirror m;
  std::optional<testsupport::EndpointMap> endpoints;
  std::vector<std::string> texts;
  std::mutex textsMu;
  jre::Progress progress = [this](int64_t, int64_t, const std::string& t) {
    std::lock_guard lk(textsMu);
    texts.push_back(t);
  };

  void SetUp() override {
    cfg::OverridePaths((d / "mc").string(), (d / "data").string());
    endpoints.emplace(d.path(), nlohmann::json{{"https://mirrors.tuna.tsinghua.edu.cn/Adoptium", m.base() + "/tuna"},
                                               {"https://api.adoptium.net", m.base() + "/adoptium"},
                                               {"https://cdn.azul.com/zulu/bin", m.base() + "/zulu"},
                                               {"https://aka.ms/download-jdk", m.base() + "/ms"}});
    netx::Tuning t = netx::GetTuning();
    t.getStep = std::chrono::milliseconds(1);
    t.downloadStep = std::chrono::milliseconds(1);
    netx::SetTuning(t);
  }
  void TearDown() override { endpoints.reset(); }

  fs::path data() const { return d / "data"; }

  // An archive of a runtime of `version` with a top folder, as bytes.
  std::string Jdk(const std::string& version) {
    fs::path p = d / ("build-" + version + ".tar.gz");
    BuildTarGz(p, JdkEntries("jdk-" + version, version));
    return ReadAll(p);
  }
  // The TUNA mirror serving a listing of the given names, with the archive
  // and its checksum for the newest one.
  void ServeTuna21(const std::string& archive, const std::string& published) {
    m.set(kTunaDir21, Listing({"OpenJDK21U-jdk_x64_linux_hotspot_21.0.4_7.tar.gz",
                               "OpenJDK21U-jdk_x64_linux_hotspot_21.0.4_7.tar.gz.sha256.txt", kTuna21,
                               kTuna21 + ".sha256.txt"}));
    m.set(kTunaDir21 + kTuna21, archive);
    if (!published.empty()) m.set(kTunaDir21 + kTuna21 + ".sha256.txt", published + "  " + kTuna21 + "\n");
  }
  void ServeZulu21(const std::string& archive) {
    m.set("/zulu/", Listing({"zulu21.38.21-ca-jdk21.0.5-linux_x64.tar.gz", kZulu21,
                             "zulu21.40.17-ca-jdk21.0.6-win_x64.zip", "zulu17.54.21-ca-jdk17.0.13-linux_x64.tar.gz",
                             "zulu21.40.17-ca-jdk21.0.6-linux_musl_x64.tar.gz"}));
    m.set("/zulu/" + kZulu21, archive);
    m.set("/zulu/" + kZulu21 + ".sha256", Sha256Hex(archive) + "\n");
  }
  bool SawText(const std::string& t) {
    std::lock_guard lk(textsMu);
    return std::find(texts.begin(), texts.end(), t) != texts.end();
  }
};

TEST_F(InstallTest, TunaInstallsTheNewestBuildAndCleansUp) {
  std::string jdk = Jdk("21.0.10");
  ServeTuna21(jdk, Sha256Hex(jdk));
  auto rt = jre::Install(21, "tuna", progress);
  ASSERT_TRUE(rt) << rt.error().text();
  EXPECT_EQ(rt->version, "21.0.10");  // 21.0.10 outranks 21.0.4 as numbers
  EXPECT_EQ(rt->major, 21);
  EXPECT_EQ(rt->source, "velmora");
  EXPECT_EQ(rt->home, (data() / "runtime/jdk-21").string());
  EXPECT_EQ(rt->path, (data() / "runtime/jdk-21/bin/java").string());
  EXPECT_FALSE(fs::exists(data() / "cache" / kTuna21));
  EXPECT_TRUE(resume::List().empty());
  EXPECT_TRUE(SawText("解压 jdk-21"));

  // The search finds it again under the launcher's own label.
  jre::detail::SearchRoots roots;
  roots.data = data().string();
  auto list = jre::detail::ListFrom(roots);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source, "velmora");
}

TEST_F(InstallTest, AChecksumMismatchIsNeverUnpackedAndTheNextSourceServes) {
  std::string jdk = Jdk("21.0.10");
  ServeTuna21(jdk, std::string(64, 'a'));
  ServeZulu21(Jdk("21.0.6"));
  auto rt = jre::Install(21, "tuna", progress);
  ASSERT_TRUE(rt) << rt.error().text();
  EXPECT_EQ(rt->home, (data() / "runtime/zulu-21").string());
  EXPECT_EQ(rt->version, "21.0.6");
  EXPECT_FALSE(fs::exists(data() / "runtime/jdk-21"));
  EXPECT_TRUE(SawText("清华 Adoptium 失败，换下一个源"));
  EXPECT_FALSE(SawText("解压 jdk-21"));
}

TEST_F(InstallTest, ChecksumFromTheAdoptiumApiWhenTheMirrorHasNone) {
  std::string jdk = Jdk("21.0.10");
  ServeTuna21(jdk, "");
  m.set("/adoptium/v3/assets/latest/21/hotspot",
        fmt::format(R"([{{"binary":{{"package":{{"name":"other.tar.gz","checksum":"{}"}}}}}},
                       {{"binary":{{"package":{{"name":"{}","checksum":"{}"}}}}}}])",
                    std::string(64, 'b'), kTuna21, Sha256Hex(jdk)));
  auto rt = jre::Install(21, "tuna", progress);
  ASSERT_TRUE(rt) << rt.error().text();
  EXPECT_EQ(rt->home, (data() / "runtime/jdk-21").string());
}

TEST_F(InstallTest, NoPublishedChecksumMeansNoDownload) {
  ServeTuna21(Jdk("21.0.10"), "");
  auto rt = jre::Install(21, "tuna", progress);
  ASSERT_FALSE(rt);
  for (auto& h : m.hits()) EXPECT_NE(h, kTunaDir21 + kTuna21) << "the unverifiable archive was fetched";
}

TEST_F(InstallTest, EverySourceFailingReportsEachAndEndsWithTheLast) {
  auto rt = jre::Install(21, "zulu", progress);
  ASSERT_FALSE(rt);
  EXPECT_TRUE(rt.error().text().rfind("Microsoft OpenJDK：", 0) == 0) << rt.error().text();
  std::vector<std::string> switches;
  for (auto& t : texts)
    if (t.find("换下一个源") != std::string::npos) switches.push_back(t);
  EXPECT_EQ(switches, (std::vector<std::string>{"Azul Zulu 失败，换下一个源", "清华 Adoptium 失败，换下一个源"}));
}

TEST_F(InstallTest, MicrosoftHasNoJava8AndTunaTakesOver) {
  std::string jdk = Jdk("1.8.0_432");
  const std::string dir = "/tuna/8/jdk/x64/linux/";
  const std::string name = "OpenJDK8U-jdk_x64_linux_hotspot_8u432b06.tar.gz";
  m.set(dir, Listing({name}));
  m.set(dir + name, jdk);
  m.set(dir + name + ".sha256.txt", Sha256Hex(jdk) + "  " + name);
  auto rt = jre::Install(8, "ms", progress);
  ASSERT_TRUE(rt) << rt.error().text();
  EXPECT_EQ(rt->major, 8);
  EXPECT_TRUE(SawText("Microsoft OpenJDK 失败，换下一个源"));
  for (auto& h : m.hits()) EXPECT_NE(h.rfind("/ms/", 0), 0u) << "asked Microsoft for Java 8: " << h;
}

TEST_F(InstallTest, MajorsOutsideTheRangeAreRefused) {
  for (int major : {7, 31}) {
    auto rt = jre::Install(major, "tuna", progress);
    ASSERT_FALSE(rt);
    EXPECT_EQ(rt.error().text(), fmt::format("不支持的 Java 版本: {}", major));
  }
  EXPECT_TRUE(m.hits().empty());
}

TEST_F(InstallTest, AnArchiveThatDoesNotUnpackFailsAndKeepsItsItem) {
  std::string junk = "definitely not a tar.gz";
  ServeTuna21(junk, Sha256Hex(junk));
  auto rt = jre::Install(21, "tuna", progress);
  ASSERT_FALSE(rt);
  EXPECT_FALSE(fs::exists(data() / "runtime/jdk-21"));
  EXPECT_TRUE(fs::exists(data() / "cache" / kTuna21));  // kept for the retry
  auto items = resume::List();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "java-21");
  EXPECT_EQ(items[0].kind, "java");
  EXPECT_EQ(items[0].label, "jdk-21");
  EXPECT_EQ(items[0].note, "Java 运行时");
  EXPECT_EQ(items[0].dst, (data() / "cache" / kTuna21).string());
  EXPECT_EQ(items[0].extra.at("major"), "21");
  EXPECT_EQ(items[0].extra.at("target"), (data() / "runtime/jdk-21").string());
}

TEST_F(InstallTest, AnArchiveWithoutJavaFailsAndLeavesNoRuntime) {
  fs::path p = d / "nojava.tar.gz";
  BuildTarGz(p, {F("jdk/README", "no java here")});
  std::string bytes = ReadAll(p);
  ServeTuna21(bytes, Sha256Hex(bytes));
  ASSERT_FALSE(jre::Install(21, "tuna", progress));
  EXPECT_FALSE(fs::exists(data() / "runtime/jdk-21"));
}

TEST_F(InstallTest, ResumeContinuesTheRecordedArchive) {
  std::string jdk = Jdk("21.0.10");
  ServeTuna21(jdk, "");  // no checksum published now: the recorded one is used
  resume::Item item;
  item.id = "java-21";
  item.kind = "java";
  item.label = "jdk-21";
  item.urls = {"https://mirrors.tuna.tsinghua.edu.cn/Adoptium/21/jdk/x64/linux/" + kTuna21};
  item.dst = (data() / "cache" / kTuna21).string();
  item.extra = {{"major", "21"}, {"target", (data() / "runtime/jdk-21").string()}, {"sha256", Sha256Hex(jdk)}};
  ASSERT_TRUE(resume::Add(item));

  std::vector<std::string> stages;
  std::vector<cfg::JavaRuntime> stored;
  auto rt = jre::RunResume(
      item, [&](const std::string& s, int64_t, int64_t) { stages.push_back(s); },
      [&](const std::vector<cfg::JavaRuntime>& l, bool stamp) {
        stored = l;
        EXPECT_FALSE(stamp);
      });
  ASSERT_TRUE(rt) << rt.error().text();
  EXPECT_EQ(rt->home, (data() / "runtime/jdk-21").string());
  EXPECT_TRUE(resume::List().empty());
  ASSERT_FALSE(stages.empty());
  for (auto& s : stages) EXPECT_EQ(s.rfind("续传 Java 21 ", 0), 0u) << s;
  bool listed = false;
  for (auto& r : stored) listed = listed || (r.home == rt->home && r.source == "velmora");
  EXPECT_TRUE(listed);
}

TEST_F(InstallTest, ResumeWithoutAUsableRecordInstallsAfreshOrRefuses) {
  std::string jdk17 = Jdk("17.0.13");
  const std::string dir = "/tuna/17/jdk/x64/linux/";
  const std::string name = "OpenJDK17U-jdk_x64_linux_hotspot_17.0.13_11.tar.gz";
  m.set(dir, Listing({name}));
  m.set(dir + name, jdk17);
  m.set(dir + name + ".sha256.txt", Sha256Hex(jdk17));

  // A folder that a tampered item names; it must survive.
  fs::create_directories(d / "precious");
  WriteAll(d / "precious/keep", "x");

  struct Case {
    const char* name;
    resume::Item item;
    bool ok;
  } cases[] = {
      {"major only", {"java-17", "java", "jdk-17", {}, "", "", {{"major", "17"}}}, true},
      {"nothing", {"java-x", "java", "", {}, "", "", {}}, false},
      {"target outside the runtime folder",
       {"java-x", "java", "jdk", {m.base() + "/tuna/17/jdk/x64/linux/" + name}, (data() / "cache" / name).string(), "",
        {{"target", (d / "precious").string()}, {"sha256", Sha256Hex(jdk17)}}},
       false},
  };
  for (auto& c : cases) {
    auto rt = jre::ResumeItem(progress, c.item);
    EXPECT_EQ(rt.ok(), c.ok) << c.name << ": " << (rt ? "" : rt.error().text());
    if (!c.ok) {
      EXPECT_EQ(rt.error().text(), "续传信息不完整，无法继续") << c.name;
    } else {
      EXPECT_EQ(rt->home, (data() / "runtime/jdk-17").string());
    }
  }
  EXPECT_TRUE(fs::exists(d / "precious/keep"));
}

TEST_F(InstallTest, ASecondInstallOfTheSameMajorIsRefusedWhileTheFirstRuns) {
  std::string jdk = Jdk("21.0.10");
  ServeTuna21(jdk, Sha256Hex(jdk));
  m.block(kTunaDir21);
  auto first = std::async(std::launch::async, [&] { return jre::Install(21, "tuna", {}); });
  m.waitBlocked();

  auto second = jre::Install(21, "zulu", {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "Java 21 正在安装中，请等它完成");
  resume::Item item{"java-21", "java", "", {}, "", "", {{"major", "21"}}};
  auto replay = jre::ResumeItem({}, item);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().text(), "Java 21 正在安装中，请等它完成");

  m.release();
  auto r = first.get();
  ASSERT_TRUE(r) << r.error().text();
  // Once it is done, the major can be installed again.
  EXPECT_TRUE(jre::Install(21, "tuna", {}));
}

TEST_F(InstallTest, DownloadTaskStoresTheFreshListBeforeItEnds) {
  std::string jdk = Jdk("21.0.10");
  ServeTuna21(jdk, Sha256Hex(jdk));
  auto req = jre::ParseDownload(R"({"major":21})", "");
  ASSERT_TRUE(req);
  std::vector<std::string> stages;
  std::vector<cfg::JavaRuntime> stored;
  bool stamped = true;
  auto rt = jre::RunDownload(
      *req, [&](const std::string& s, int64_t, int64_t) { stages.push_back(s); },
      [&](const std::vector<cfg::JavaRuntime>& l, bool stamp) {
        stored = l;
        stamped = stamp;
      });
  ASSERT_TRUE(rt) << rt.error().text();
  EXPECT_FALSE(stamped);
  EXPECT_NE(std::find(stages.begin(), stages.end(), "下载 Java 21 解压 jdk-21"), stages.end());
  bool listed = false;
  for (auto& r : stored) listed = listed || r.home == rt->home;
  EXPECT_TRUE(listed);
}

}  // namespace
