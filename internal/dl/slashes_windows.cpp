#include <algorithm>

#include "dl/slashes.h"

namespace dl::detail {

std::string Slashed(std::string_view p) {
  std::string out(p);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace dl::detail
