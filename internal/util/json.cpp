#include "util/json.h"

#include "util/strings.h"

namespace util {

const json* Find(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i)
    if (EqualFold(i.key(), key)) return &i.value();
  return nullptr;
}

Result<json> ParseJSON(std::string_view text) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return Error(e.what());
  }
}

namespace detail {
void TypeMismatch(const json& v, std::string_view key, const char* want) {
  throw JsonTypeError("json: cannot unmarshal " + std::string(v.type_name()) + " into field " + std::string(key) +
                      " of type " + want);
}
}  // namespace detail

std::string Pretty(const json& v) { return v.dump(2, ' ', false, json::error_handler_t::replace); }
std::string Pretty(const ojson& v) { return v.dump(2, ' ', false, ojson::error_handler_t::replace); }

}  // namespace util
