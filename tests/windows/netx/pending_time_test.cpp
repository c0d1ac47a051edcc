// The pending list's times under a Windows time zone: FormatTime writes the
// local time with the zone's offset, and ParseTime brings it back to the
// same instant.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "resume/resume.h"

namespace {

TEST(WindowsPendingTime, LocalTimeWithItsOffsetReadsBackToTheSameInstant) {
  using resume::Clock;
  // The C runtime's own zone variable: eight hours ahead of UTC, no summer time.
  ASSERT_EQ(_putenv_s("TZ", "CST-8"), 0);
  _tzset();
  const Clock::time_point fixed{std::chrono::seconds(1772352000) + std::chrono::milliseconds(250)};
  EXPECT_EQ(resume::FormatTime(fixed), "2026-03-01T16:00:00.25+08:00");
  const Clock::time_point now = Clock::now();
  for (const auto& t : {fixed, now}) {
    std::string text = resume::FormatTime(t);
    Clock::time_point back;
    ASSERT_TRUE(resume::ParseTime(text, back)) << text;
    EXPECT_EQ(back, t) << text;
  }
  _putenv_s("TZ", "");
  _tzset();
}

}  // namespace
