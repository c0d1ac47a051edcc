#include <time.h>

#include "resume/localtime.h"

namespace resume {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace resume
