/*
 * Runs the real sign-in code against one mock HTTP server. SetUp gives four service base addresses
 * a path prefix on the mock, and the path constants are such a prefix plus the service's own path.
 * A test registers replies through the serve helpers first, then starts the code under test, and
 * may poll the resulting flow with settle. The redirect and the length of the flow's second reach
 * beyond the fixture object, so TearDown puts both back.
 */
#pragma once
// Mock outside services for the sign-in tests: the shared mock service, and
// the VELMORA_ENDPOINTS map that sends the Microsoft, Xbox Live and Minecraft
// services addresses to it.
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "auth/auth.h"
#include "netx/netx.h"
#include "support/mockhttp.h"
#include "support/redirect.h"
#include "support/sandbox.h"

namespace authtest {

using nlohmann::json;

using Seen = testsupport::Seen;
using Reply = testsupport::Reply;
using Mock = testsupport::MockHTTP;
inline Reply JSONReply(int status, const json& j) { return Reply{status, j.dump()}; }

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
    // The prefixes here must agree with the path constants above: a request to the Xbox user
    // address plus "/user/authenticate" arrives at "/xbl/user/authenticate", which is kUserAuth.
    json map = {
        {std::string(netx::ep::MicrosoftLogin), mock.base() + "/ms"},
        {std::string(netx::ep::XboxUserAuth), mock.base() + "/xbl"},
        {std::string(netx::ep::XboxXSTS), mock.base() + "/xsts"},
        {std::string(netx::ep::MinecraftServices), mock.base() + "/mc"},
    };
    netx::Tuning t;
    t.getStep = std::chrono::milliseconds(5);
    redirect = std::make_unique<testsupport::Redirect>(tmp.path(), map, t);
    // One flow second lasts 10 ms, so a polling interval of 5 takes about 50 ms instead of five
    // seconds.
    auth::SetSecond(std::chrono::milliseconds(10));
  }
  void TearDown() override {
    redirect.reset();
    // The setting outlives the fixture object, so without this a later test in the same process
    // would inherit the 10 ms second.
    auth::SetSecond(std::chrono::milliseconds(1000));
  }

  // A working chain behind the token: Xbox Live, XSTS, game token, profile.
  void serveChain(const json& profile) {
    // The innermost extra brace level makes "xui" an array holding one object; with one level less
    // it would be a plain object. The XSTS reply below repeats the same "uhs" value.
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
    // On timeout the last snapshot is returned as it is, so a caller has to check that the status
    // is no longer "waiting".
    auto s = f->Snapshot();
    while (s.status == "waiting" && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      s = f->Snapshot();
    }
    return s;
  }

  testsupport::TempDir tmp;
  Mock mock;
  // Declared after tmp and mock, which its constructor arguments come from, so it is also
  // destroyed before them.
  std::unique_ptr<testsupport::Redirect> redirect;
};

// The active skin comes second and its variant has spaces and capitals, so neither taking the
// first entry nor copying the variant unchanged gives a clean "slim". Neither cape is active.
inline json SteveProfile() {
  return {{"id", "0123456789abcdef0123456789abcdef"},
          {"name", "Steve"},
          {"skins", json::array({{{"id", "s1"}, {"state", "INACTIVE"}, {"url", "http://textures.example/old"}, {"variant", "CLASSIC"}},
                                 {{"id", "s2"}, {"state", "ACTIVE"}, {"url", "http://textures.example/new"}, {"variant", " SLIM "}}})},
          {"capes", json::array({{{"id", "c1"}, {"state", "INACTIVE"}, {"url", "http://textures.example/cape1"}, {"alias", "A"}},
                                 {{"id", "c2"}, {"state", "INACTIVE"}, {"url", "http://textures.example/cape2"}, {"alias", "B"}}})}};
}

}  // namespace authtest
