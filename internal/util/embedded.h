#pragma once
// The interface files compiled into the executable.
#include <span>
#include <string_view>

namespace util {

struct EmbeddedFile {
  std::string_view path;  // relative to the ui folder, with '/' separators
  std::string_view type;  // Content-Type to answer with
  std::string_view data;
};

std::span<const EmbeddedFile> EmbeddedUI();

}  // namespace util
