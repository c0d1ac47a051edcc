#pragma once
// JSON forms of the configuration records. Include from .cpp files only (it
// pulls in nlohmann-json).
//
// Encoding gives the file's fixed key order with secrets in clear; the file
// itself is written by Config::Save, which protects them.
//
// Decoding follows the file's reading rules: keys match without regard to
// case, unknown keys are ignored, an absent key or a null keeps the current
// value (a null empties a list), a partial section keeps its other values. A
// value of the wrong JSON type leaves that one field as it was; decoding goes
// on with the other keys, and the first such error is returned. Load treats
// that error as a damaged file; the settings route ignores it.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "util/result.h"

namespace cfg {

nlohmann::ordered_json ToJSON(const Time& t);  // the RFC 3339 string
nlohmann::ordered_json ToJSON(const DirsSettings& v);
nlohmann::ordered_json ToJSON(const GameSettings& v);
nlohmann::ordered_json ToJSON(const NetworkSettings& v);
nlohmann::ordered_json ToJSON(const JavaRuntime& v);
nlohmann::ordered_json ToJSON(const std::vector<JavaRuntime>& v);  // null while empty
nlohmann::ordered_json ToJSON(const JavaSettings& v);
nlohmann::ordered_json ToJSON(const TranslateSettings& v);
nlohmann::ordered_json ToJSON(const BackgroundSettings& v);
nlohmann::ordered_json ToJSON(const AppearanceSettings& v);
nlohmann::ordered_json ToJSON(const Account& v);
nlohmann::ordered_json ToJSON(const std::vector<Account>& v);  // [] while empty
// The whole record in the file's form, secrets in clear.
nlohmann::ordered_json ToJSON(const Config& v);

// What the interface is shown in place of a stored API key; the settings
// merge reads it back as "unchanged", so a page never holds the key.
inline constexpr const char* kKeyMask = "********";

// The whole record as it goes to the interface: every account's accessToken
// and refreshToken empty, a stored translate.apiKey as kKeyMask.
nlohmann::ordered_json ToPublicJSON(const Config& v);

// Decoding over an existing value (see the rules above).
util::Status DecodeOver(const nlohmann::json& v, Time& into);
util::Status DecodeOver(const nlohmann::json& v, DirsSettings& into);
util::Status DecodeOver(const nlohmann::json& v, GameSettings& into);
util::Status DecodeOver(const nlohmann::json& v, NetworkSettings& into);
util::Status DecodeOver(const nlohmann::json& v, JavaRuntime& into);
util::Status DecodeOver(const nlohmann::json& v, std::vector<JavaRuntime>& into);
util::Status DecodeOver(const nlohmann::json& v, JavaSettings& into);
util::Status DecodeOver(const nlohmann::json& v, TranslateSettings& into);
util::Status DecodeOver(const nlohmann::json& v, BackgroundSettings& into);
util::Status DecodeOver(const nlohmann::json& v, AppearanceSettings& into);
util::Status DecodeOver(const nlohmann::json& v, Account& into);
util::Status DecodeOver(const nlohmann::json& v, std::vector<Account>& into);
util::Status DecodeOver(const nlohmann::json& v, Config& into);

}  // namespace cfg
