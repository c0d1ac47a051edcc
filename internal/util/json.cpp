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

Result<json> ParseObject(std::string_view text) {
  auto parsed = ParseJSON(text);
  if (!parsed) return parsed.error();
  if (parsed->is_null()) return json::object();
  if (!parsed->is_object()) return Error("json: cannot unmarshal " + std::string(parsed->type_name()) + " into an object");
  return std::move(parsed).value();
}

Status GetStrings(const json& obj, std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  try {
    for (auto& [key, target] : fields) Get(obj, key, *target);
  } catch (const JsonTypeError& e) {
    return Error(e.what());
  }
  return {};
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
