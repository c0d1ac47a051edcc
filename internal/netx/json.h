#pragma once
// JSON-value forms of the POST members. Include from .cpp files only.
#include <nlohmann/json.hpp>

#include "netx/netx.h"

namespace netx {

namespace detail {
inline util::Result<std::string> encode(const nlohmann::json& v) {
  try {
    return v.dump();
  } catch (const nlohmann::json::exception& e) {
    return util::Error(e.what());
  }
}
}  // namespace detail

// An encoding failure is returned before anything is sent.
inline util::Result<std::string> PostJSON(const std::string& url, Millis timeout, const nlohmann::json& body) {
  auto text = detail::encode(body);
  if (!text) return text.error();
  return PostJSON(url, timeout, std::optional<std::string_view>(*text));
}

inline Reply PostJSONAuth(const std::string& url, Millis timeout, const std::string& token,
                          const nlohmann::json& body) {
  auto text = detail::encode(body);
  if (!text) return Reply{0, {}, text.error()};
  return PostJSONAuth(url, timeout, token, std::optional<std::string_view>(*text));
}

}  // namespace netx
