#pragma once
// Lenient JSON reading, the way the launcher reads its own and outside files:
// keys match without regard to case (an exact match wins), an absent key or a
// null leaves the target as it was, unknown keys are ignored, and a value of
// the wrong type is an error (JsonTypeError). Include from .cpp files only.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.h"

namespace util {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

class JsonTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The member of obj named key (exact, else case-insensitive); null when obj is
// no object or has no such member.
const json* Find(const json& obj, std::string_view key);

// Parses text; the error carries the parser's message.
Result<json> ParseJSON(std::string_view text);

// Parses a document read with keys that match without regard to case (the
// launcher's own files): the members of one object whose keys are equal
// that way are one member, read in document order, a later value over an
// earlier one and a later record merged into an earlier one, so that a
// repeated key reads as if it were written once. The parser's error as
// ParseJSON.
Result<json> ParseFolded(std::string_view text);

// Parses text that must hold an object (a request body, a service's reply):
// "null" reads as an empty object, any other kind of value is an error.
Result<json> ParseObject(std::string_view text);

// What the player reads for a request body that is no JSON object.
inline constexpr std::string_view kBadBody = "请求内容不是有效的 JSON 对象";

// A request body that must hold an object: "null" reads as an empty object
// unless nullRefused; a body that does not parse or holds another kind of
// value is refused with kBadBody, on every route alike.
Result<json> ParseBody(std::string_view body, bool nullRefused = false);

// Reads string members of obj into their targets (absent ones untouched); a
// member of another type is the error.
Status GetStrings(const json& obj, std::initializer_list<std::pair<std::string_view, std::string*>> fields);

namespace detail {
[[noreturn]] void TypeMismatch(const json& v, std::string_view key, const char* want);
}

// Reads one value into out; false when absent or null (out untouched).
template <class T>
bool Get(const json& obj, std::string_view key, T& out);

template <class T>
bool Decode(const json& v, std::string_view key, T& out) {
  if (v.is_null()) return false;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) detail::TypeMismatch(v, key, "string");
    out = v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) detail::TypeMismatch(v, key, "bool");
    out = v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number_integer()) detail::TypeMismatch(v, key, "int");
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) detail::TypeMismatch(v, key, "int");
      out = static_cast<T>(u);
    } else {
      auto i = v.get<std::int64_t>();
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (i > 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        detail::TypeMismatch(v, key, "int");
      out = static_cast<T>(i);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) detail::TypeMismatch(v, key, "float64");
    out = v.get<T>();
  } else if constexpr (std::is_same_v<T, json>) {
    out = v;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, std::vector<int>>) {
    if (!v.is_array()) detail::TypeMismatch(v, key, "array");
    T tmp;
    for (auto& e : v) {
      typename T::value_type x{};
      Decode(e, key, x);
      tmp.push_back(std::move(x));
    }
    out = std::move(tmp);
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    if (!v.is_object()) detail::TypeMismatch(v, key, "object");
    T tmp;
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string x;
      Decode(it.value(), key, x);
      tmp[it.key()] = std::move(x);
    }
    out = std::move(tmp);
  } else {
    static_assert(sizeof(T) == 0, "util::Decode: unsupported type");
  }
  return true;
}

template <class T>
bool Get(const json& obj, std::string_view key, T& out) {
  const json* v = Find(obj, key);
  if (!v) return false;
  return Decode(*v, key, out);
}

// Writes JSON with two-space indentation and non-ASCII kept as UTF-8.
std::string Pretty(const json& v);
std::string Pretty(const ojson& v);

}  // namespace util
