#pragma once
// JSON form of pending items, for packages that embed the list in a reply.
// Include from .cpp files only (it pulls in nlohmann/json).
#include <nlohmann/json.hpp>

#include <vector>

#include "resume/resume.h"

namespace resume {

nlohmann::ordered_json ToJSON(const Item& item);
nlohmann::ordered_json ToJSON(const std::vector<Item>& items);

}  // namespace resume
