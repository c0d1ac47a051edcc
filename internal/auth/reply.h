#pragma once
// Reading the JSON replies of outside services: lenient keys, and a reply
// that is not a JSON object failing with the reader's own message. Private to
// this package.
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/log.h"
#include "util/result.h"

namespace auth::detail {

// The reply as a JSON object; a null reply reads as an empty object.
inline util::Result<util::json> ReadObject(std::string_view body) { return util::ParseObject(body); }

// The object member named key, or null (a JSON null) when absent; a value of
// another kind than an object is a type error.
inline const util::json& Member(const util::json& obj, std::string_view key) {
  static const util::json kNull;
  const util::json* v = util::Find(obj, key);
  if (!v || v->is_null()) return kNull;
  if (!v->is_object()) util::detail::TypeMismatch(*v, key, "object");
  return *v;
}

// Registers a secret with the log masking and hands it back.
inline const std::string& Secret(const std::string& s) {
  util::RegisterSecret(s);
  return s;
}

// The text with every spelling of the password a server could echo masked as
// "***": the JSON "password" member whatever its value, the password as it is
// or in any letter case, percent-encoded, JSON-escaped (also Go's and PHP's
// escapes), as HTML character references, in any mix of these, and its
// Base64. found tells whether anything but the member was masked.
std::string WithoutPassword(std::string_view text, std::string_view password, bool* found = nullptr);

}  // namespace auth::detail
