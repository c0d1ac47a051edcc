#pragma once
// Broken-down time, thread-safe on both systems (localtime_r / gmtime_r /
// timegm on Linux; localtime_s / gmtime_s / _mkgmtime on Windows, whose C
// runtime has no _r forms).
#include <ctime>

namespace util {

// The local (UTC) calendar time of t; false when the system cannot give it.
bool LocalTime(std::time_t t, std::tm* out);
bool UtcTime(std::time_t t, std::tm* out);
// The instant of a UTC calendar time (timegm); -1 when it is out of range.
std::time_t FromUtc(std::tm* tm);

}  // namespace util
