#include "util/json.h"

#include <fmt/format.h>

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
  } catch (const json::parse_error& e) {
    // The parser's own words are for a developer; the player reads where.
    if (text.empty()) return Error("内容为空，不是有效的 JSON");
    return Error(fmt::format("内容不是有效的 JSON（第 {} 个字节处出错）", e.byte));
  } catch (const json::exception&) {
    return Error("内容不是有效的 JSON");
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
