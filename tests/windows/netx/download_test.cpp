// Downloads under Windows: netx's single stream and its segmented transfer
// into folders with Chinese names, the checksums that decide whether a file
// is placed, and the shared client's GET through the system's libcurl, all
// against a cpp-httplib server on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netx/endpoints.h"
#include "netx/netx.h"
#include "util/fs.h"
#include "util/sys.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr size_t MiB = size_t{1} << 20;

// Bytes that differ at every offset, so a misplaced range shows.
std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

// Serves files with byte ranges (cpp-httplib answers a Range with 206) and
// notes the Range header of every request.
class Server {
 public:
  Server() {
    // A thread per connection of a segmented transfer, and one request per
    // connection: an idle keep-alive would hold a thread, and the stop,
    // for its five seconds.
    svr_.new_task_queue = [] { return new httplib::ThreadPool(24); };
    svr_.set_keep_alive_max_count(1);
    svr_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu_);
      seen_[req.path].push_back(req.get_header_value("Range"));
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_header("Accept-Ranges", "bytes");
      res.set_header("ETag", "\"v1\"");
      res.set_content(it->second, "application/octet-stream");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~Server() {
    svr_.stop();
    thread_.join();
  }
  void serve(const std::string& path, std::string data) {
    std::lock_guard lk(mu_);
    files_[path] = std::move(data);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Requests of path that asked for a byte range.
  size_t rangeRequests(const std::string& path) {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const auto& r : seen_[path]) n += r.empty() ? 0 : 1;
    return n;
  }
  bool ok() const { return port_ > 0; }

 private:
  httplib::Server svr_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::vector<std::string>> seen_;
};

class WinNet : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wine hands the Linux side's proxy variables to the process.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "VELMORA_ENDPOINTS"})
      _putenv_s(v, "");
    netx::ReloadEndpoints();
    netx::SetProxy("");
    netx::Tuning t;
    t.idle = 5000ms;
    t.getStep = 20ms;
    t.downloadStep = 20ms;
    netx::SetTuning(t);
    // ctest runs each case in a process of its own, several at once.
    base_ = fs::temp_directory_path() / util::U8Path("柚岚下载-张三-" + std::to_string(util::sys::Pid()));
    std::error_code ec;
    util::RemoveAll(base_, ec);
    ASSERT_TRUE(fs::create_directories(base_)) << util::U8String(base_);
    ASSERT_TRUE(server_.ok());
  }
  void TearDown() override {
    _putenv_s("VELMORA_ENDPOINTS", "");
    netx::ReloadEndpoints();
    netx::SetTuning(netx::Tuning{});
    std::error_code ec;
    util::RemoveAll(base_, ec);
  }
  bool exists(const std::string& utf8) { return fs::exists(util::U8Path(utf8)); }

  fs::path base_;
  Server server_;
};

// The fixtures' digests, computed apart from the launcher.
const char* kSmallSHA1 = "854dec40b1c582028f3471f65613d06ec2706ce6";
const char* kSmallSHA256 = "dc12fd59a6263861e25748c94530b384fb52bfec4d32f586c3d01a2233025fe1";
const char* kLargeSHA1 = "cb39e1a24e414d078d8873fc2324d5bb91648df7";
const char* kLargeSHA256 = "413325fe4120ba0e8dbf08c0b5bbf62c569ca44d3d542202e700d78e0ef3781f";
// A digest of the right length that belongs to no fixture.
const char* kOtherSHA1 = "0000000000000000000000000000000000000001";
const char* kOtherSHA256 = "0000000000000000000000000000000000000000000000000000000000000001";

TEST_F(WinNet, ChecksumsDecideWhetherADownloadIsPlaced) {
  const std::string small = Bytes(300 * 1024, 3);
  const std::string large = Bytes(9 * MiB, 9);  // above the size that goes segmented
  struct Case {
    const char* name;
    bool large;
    const char* sha1;
    const char* sha256;
    bool ok;
  } cases[] = {
      {"single SHA-1", false, kSmallSHA1, "", true},
      {"single SHA-256, upper case", false, "", "DC12FD59A6263861E25748C94530B384FB52BFEC4D32F586C3D01A2233025FE1", true},
      {"single wrong SHA-1", false, kOtherSHA1, "", false},
      {"single right SHA-1, wrong SHA-256", false, kSmallSHA1, kOtherSHA256, false},
      {"segmented SHA-256", true, "", kLargeSHA256, true},
      {"segmented SHA-1 and SHA-256", true, kLargeSHA1, kLargeSHA256, true},
      {"segmented wrong SHA-256", true, "", kOtherSHA256, false},
      {"segmented wrong SHA-1", true, kOtherSHA1, "", false},
  };
  const std::string folder = util::U8String(base_ / util::U8Path("我的世界 1.20") / "versions");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/f" + std::to_string(++n);
    const std::string& data = c.large ? large : small;
    server_.serve(path, data);
    const std::string target = folder + "\\" + std::to_string(n) + "-客户端.jar";
    netx::Expect e;
    e.sha1 = c.sha1;
    e.sha256 = c.sha256;

    auto st = netx::Download(server_.url(path), target, {}, e);

    // Segmented: the first plain request shows the size, then one range
    // per MiB.
    if (c.large)
      EXPECT_GE(server_.rangeRequests(path), 9u);
    else
      EXPECT_EQ(server_.rangeRequests(path), 0u);
    EXPECT_FALSE(exists(target + ".part"));
    EXPECT_FALSE(exists(target + ".parts"));
    if (c.ok) {
      ASSERT_TRUE(st) << st.error().text();
      auto got = util::ReadFile(util::U8Path(target));
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_TRUE(*got == data) << "placed file differs";
      EXPECT_TRUE(netx::VerifyFile(target, e));
    } else {
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().text().find("文件校验失败"), std::string::npos) << st.error().text();
      EXPECT_FALSE(exists(target)) << "a file that failed its check was placed";
    }
  }
}

TEST_F(WinNet, VerifyFileReadsAChineseNamedFile) {
  fs::path f = base_ / util::U8Path("资源 索引.json");
  ASSERT_TRUE(util::WriteFile(f, Bytes(300 * 1024, 3)));
  const std::string path = util::U8String(f);
  netx::Expect right{kSmallSHA1, kSmallSHA256, ""};
  netx::Expect wrong{kSmallSHA1, kOtherSHA256, ""};
  EXPECT_TRUE(netx::VerifyFile(path, right));
  auto st = netx::VerifyFile(path, wrong);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("SHA-256"), std::string::npos) << st.error().text();
  EXPECT_FALSE(netx::VerifyFile(path + ".missing", right));
}

TEST_F(WinNet, SharedClientGetsOverTheSystemsCurl) {
  // The Windows build carries libcurl with Schannel: the system's TLS and
  // its certificate store, no CA file of another system.
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(v->ssl_version, nullptr);
  EXPECT_NE(std::string(v->ssl_version).find("Schannel"), std::string::npos) << v->ssl_version;

  server_.serve("/hello", "你好，世界");
  auto body = netx::Get(server_.url("/hello"), 5s);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, "你好，世界");

  auto missing = netx::Get(server_.url("/missing"), 5s);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("HTTP 404"), std::string::npos) << missing.error().text();

  // http and https only.
  EXPECT_FALSE(netx::Get("file:///C:/windows/win.ini", 5s));
}

TEST_F(WinNet, EndpointsFileNamedInUTF16Environment) {
  // The variable's value and the file's name carry Chinese text: read as
  // the ANSI code page either would be lost.
  fs::path map = base_ / util::U8Path("端点 映射.json");
  ASSERT_TRUE(util::WriteFile(map, "{\"http://mirror.invalid\": \"" + server_.url("") + "\"}"));
  std::wstring set = L"VELMORA_ENDPOINTS=" + map.wstring();
  ASSERT_EQ(_wputenv(set.c_str()), 0);
  netx::ReloadEndpoints();
  // Checked before any request, so a map that failed never sends one out.
  ASSERT_EQ(netx::Rewrite("http://mirror.invalid/hello"), server_.url("/hello"));
  server_.serve("/hello", "mapped");
  auto body = netx::Get("http://mirror.invalid/hello", 5s);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, "mapped");
}

}  // namespace
