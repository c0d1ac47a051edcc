#pragma once
// The calendar time of the system's time zone, thread-safe on each system.
#include <ctime>

namespace resume {

std::tm LocalTime(std::time_t t);

}  // namespace resume
