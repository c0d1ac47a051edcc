// The local clock's offset that times made from the system clock carry, in
// zones with and without summer time (POSIX TZ rules, no zone files needed).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "cfg/cfg.h"

namespace {

class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace

TEST(LocalOffset, TimesFromTheClockCarryTheZoneInForceThen) {
  struct Case {
    const char* tz;
    std::int64_t unixSec;
    int offsetSec;
    const char* text;
  };
  const Case cases[] = {
      {"CST-8", 1714552200, 8 * 3600, "2024-05-01T16:30:00+08:00"},
      {"EST5EDT,M3.2.0,M11.1.0", 1719835200, -4 * 3600, "2024-07-01T08:00:00-04:00"},  // summer time
      {"EST5EDT,M3.2.0,M11.1.0", 1704110400, -5 * 3600, "2024-01-01T07:00:00-05:00"},
      {"IST-5:30", 0, 5 * 3600 + 1800, "1970-01-01T05:30:00+05:30"},
      {"UTC0", -86400, 0, "1969-12-31T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    LocalZone zone(c.tz);
    auto t = cfg::Time::FromSystem(std::chrono::system_clock::time_point(std::chrono::seconds(c.unixSec)));
    EXPECT_EQ(t.unixSec, c.unixSec);
    EXPECT_EQ(t.offsetSec, c.offsetSec);
    EXPECT_EQ(t.RFC3339(), c.text);
  }
}
