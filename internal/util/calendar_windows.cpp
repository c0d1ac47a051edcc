#include <time.h>

#include "util/calendar.h"

namespace util {

bool LocalTime(std::time_t t, std::tm* out) { return ::localtime_s(out, &t) == 0; }
bool UtcTime(std::time_t t, std::tm* out) { return ::gmtime_s(out, &t) == 0; }
std::time_t FromUtc(std::tm* tm) { return ::_mkgmtime(tm); }

}  // namespace util
