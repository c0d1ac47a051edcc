#include <time.h>

#include "util/calendar.h"

namespace util {

bool LocalTime(std::time_t t, std::tm* out) { return ::localtime_r(&t, out) != nullptr; }
bool UtcTime(std::time_t t, std::tm* out) { return ::gmtime_r(&t, out) != nullptr; }
std::time_t FromUtc(std::tm* tm) { return ::timegm(tm); }

}  // namespace util
