#include "dl/slashes.h"

namespace dl::detail {

std::string Slashed(std::string_view p) { return std::string(p); }

}  // namespace dl::detail
