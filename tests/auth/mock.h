#pragma once
// Mock outside services for the sign-in tests: one cpp-httplib server on
// 127.0.0.1 (random port) whose routes the test sets per path, recording every
// request; and the VELMORA_ENDPOINTS map that sends the Microsoft, Xbox Live
// and Minecraft services addresses to it.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/auth.h"
#include "netx/netx.h"
#include "support/sandbox.h"

namespace authtest {

using nlohmann::json;

struct Seen {
  std::string method;
  std::string path;
  std::string body;
  std::string authorization;
  std::string contentType;
  std::map<std::string, std::string> form;  // decoded form fields
};

// A reply by status and body.
struct Reply {
  int status = 200;
  std::string body;
};
inline Reply JSONReply(int status, const json& j) { return Reply{status, j.dump()}; }

class Mock {
 public:
  using Handler = std::function<Reply(const Seen&)>;

  Mock() {
    svr_.set_keep_alive_max_count(1);
    auto h = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    svr_.Get(".*", h);
    svr_.Post(".*", h);
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Mock() {
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void on(const std::string& path, Handler h) {
    std::lock_guard<std::mutex> l(mu_);
    routes_[path] = std::move(h);
  }
  void on(const std::string& path, const Reply& r) {
    on(path, [r](const Seen&) { return r; });
  }
  // Replies in turn; the last one repeats.
  void sequence(const std::string& path, std::vector<Reply> replies) {
    auto n = std::make_shared<size_t>(0);
    on(path, [replies = std::move(replies), n](const Seen&) {
      size_t i = std::min(*n, replies.size() - 1);
      ++*n;
      return replies[i];
    });
  }

  std::vector<Seen> seen(const std::string& path) const {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.path == path) out.push_back(s);
    return out;
  }
  size_t count(const std::string& path) const { return seen(path).size(); }
  size_t total() const {
    std::lock_guard<std::mutex> l(mu_);
    return seen_.size();
  }

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res) {
    Seen s;
    s.method = req.method;
    s.path = req.path;
    s.body = req.body;
    s.authorization = req.get_header_value("Authorization");
    s.contentType = req.get_header_value("Content-Type");
    if (s.contentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
      httplib::Params params;
      httplib::detail::parse_query_text(req.body, params);
      for (auto& [k, v] : params) s.form[k] = v;
    }
    Handler h;
    {
      std::lock_guard<std::mutex> l(mu_);
      seen_.push_back(s);
      auto it = routes_.find(req.path);
      if (it != routes_.end()) h = it->second;
    }
    Reply r = h ? h(s) : Reply{404, R"({"error":"not found"})"};
    res.status = r.status;
    res.set_content(r.body, "application/json");
  }

  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<Seen> seen_;
};

// Paths of the mock that stand for the real services.
inline constexpr const char* kDeviceCode = "/ms/consumers/oauth2/v2.0/devicecode";
inline constexpr const char* kToken = "/ms/consumers/oauth2/v2.0/token";
inline constexpr const char* kUserAuth = "/xbl/user/authenticate";
inline constexpr const char* kXSTS = "/xsts/xsts/authorize";
inline constexpr const char* kLogin = "/mc/authentication/login_with_xbox";
inline constexpr const char* kProfile = "/mc/minecraft/profile";

// A mock behind the real service addresses, direct connections, short waits.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"})
      ::unsetenv(v);
    json map = {
        {std::string(netx::ep::MicrosoftLogin), mock.base() + "/ms"},
        {std::string(netx::ep::XboxUserAuth), mock.base() + "/xbl"},
        {std::string(netx::ep::XboxXSTS), mock.base() + "/xsts"},
        {std::string(netx::ep::MinecraftServices), mock.base() + "/mc"},
    };
    testsupport::WriteAll(tmp / "endpoints.json", map.dump());
    ::setenv("VELMORA_ENDPOINTS", (tmp / "endpoints.json").c_str(), 1);
    netx::ReloadEndpoints();
    netx::SetProxy("");
    netx::Tuning t;
    t.getStep = std::chrono::milliseconds(5);
    netx::SetTuning(t);
    auth::SetSecond(std::chrono::milliseconds(10));
  }
  void TearDown() override {
    ::unsetenv("VELMORA_ENDPOINTS");
    netx::ReloadEndpoints();
    netx::SetTuning(netx::Tuning{});
    auth::SetSecond(std::chrono::milliseconds(1000));
  }

  // A working chain behind the token: Xbox Live, XSTS, game token, profile.
  void serveChain(const json& profile) {
    mock.on(kUserAuth, JSONReply(200, {{"Token", "xbl-user-token-1"}, {"DisplayClaims", {{"xui", {{{"uhs", "uhs42"}}}}}}}));
    mock.on(kXSTS, JSONReply(200, {{"Token", "xsts-token-0001"}, {"DisplayClaims", {{"xui", {{{"uhs", "uhs42"}}}}}}}));
    mock.on(kLogin, JSONReply(200, {{"access_token", "mc-game-token-9"}, {"expires_in", 86400}}));
    mock.on(kProfile, JSONReply(200, profile));
  }
  void serveDeviceCode(int interval, int expiresIn) {
    mock.on(kDeviceCode, JSONReply(200, {{"device_code", "device-code-abc"},
                                         {"user_code", "ABCD-EFGH"},
                                         {"verification_uri", "https://www.microsoft.com/link"},
                                         {"expires_in", expiresIn},
                                         {"interval", interval},
                                         {"message", "To sign in, enter the code ABCD-EFGH"}}));
  }

  // Waits until the flow has left "waiting" (at most a few seconds).
  static auth::DeviceFlow::State settle(const std::shared_ptr<auth::DeviceFlow>& f, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto s = f->Snapshot();
    while (s.status == "waiting" && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      s = f->Snapshot();
    }
    return s;
  }

  testsupport::TempDir tmp;
  Mock mock;
};

inline json SteveProfile() {
  return {{"id", "0123456789abcdef0123456789abcdef"},
          {"name", "Steve"},
          {"skins", json::array({{{"id", "s1"}, {"state", "INACTIVE"}, {"url", "http://textures.example/old"}, {"variant", "CLASSIC"}},
                                 {{"id", "s2"}, {"state", "ACTIVE"}, {"url", "http://textures.example/new"}, {"variant", " SLIM "}}})},
          {"capes", json::array({{{"id", "c1"}, {"state", "INACTIVE"}, {"url", "http://textures.example/cape1"}, {"alias", "A"}},
                                 {{"id", "c2"}, {"state", "INACTIVE"}, {"url", "http://textures.example/cape2"}, {"alias", "B"}}})}};
}

}  // namespace authtest
