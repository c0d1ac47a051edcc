#pragma once
#include <map>
#include <string_view>

namespace credits::detail {

// Licence texts by component key.
const std::map<std::string_view, std::string_view>& Texts();

}  // namespace credits::detail
