#pragma once
// The outside components the launcher carries, with their licence texts, and
// the launcher's own licence.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace credits {

struct Component {
  std::string name;
  std::string version;
  std::string author;
  std::string license;
  std::string url;
  std::string usage;
  std::string embeds;  // how it ships with the launcher
  std::string key;
};

// The components in the order the about page lists them.
const std::vector<Component>& List();

// The key of the launcher's own licence, which is not a component.
inline constexpr std::string_view kLauncherKey = "velmora";

// The full licence text of a component, or of the launcher itself, by its key
// (exact, case-sensitive); nothing for any other key.
std::optional<std::string_view> License(std::string_view key);

}  // namespace credits
