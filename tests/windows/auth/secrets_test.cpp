// The account code that leans on the system under Windows: the password
// masking walks UTF-8 text (Chinese and emoji passwords), and the game
// token's end comes from its Base64url payload.
#include <gtest/gtest.h>

#include <chrono>

#include "auth/auth.h"
#include "auth/reply.h"
#include "util/strings.h"

namespace {

TEST(WindowsPasswordMask, EveryFormOfANonASCIIPassword) {
  const std::string pw = "密码\U0001F600/x&y";
  struct Case {
    const char* name;
    std::string echo;
  } cases[] = {
      {"as typed", pw},
      {"JSON escapes", "\\u5bc6\\u7801\\ud83d\\ude00\\/x\\u0026y"},
      {"percent-encoded", "%E5%AF%86%E7%A0%81%F0%9F%98%80%2Fx%26y"},
      {"HTML references", "&#23494;&#x7801;&#128512;/x&amp;y"},
      {"Base64", util::Base64Encode(pw)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(auth::detail::WithoutPassword("错误: " + c.echo + " !", pw), "错误: *** !");
  }
}

TEST(WindowsTokenEnd, FromTheJWTPayload) {
  // {"alg":"RS256"} . {"exp":1765872000} . signature, Base64url.
  const std::string token = "eyJhbGciOiJSUzI1NiJ9.eyJleHAiOjE3NjU4NzIwMDB9.c2ln";
  auto end = auth::TokenExpiry(token);
  ASSERT_TRUE(end);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(end->time_since_epoch()).count(), 1765872000);
  cfg::Account a;
  a.kind = "microsoft";
  a.accessToken = token;
  EXPECT_TRUE(auth::NeedsRenewal(a, *end - std::chrono::minutes(30)));
  EXPECT_FALSE(auth::NeedsRenewal(a, *end - std::chrono::hours(2)));
}

}  // namespace
