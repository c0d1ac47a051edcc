#pragma once
// Small helpers of the Modrinth resource routes, shared by this package's
// resource files (search, versions, install, dependency check, instance
// resource actions).
#include <cstdint>
#include <string>
#include <string_view>

#include "modrinth/modrinth.h"

namespace api {

// True when s holds a character from U+3400 to U+9FFF (CJK ideographs and
// extension A).
bool hasCJK(std::string_view s);

// The resource kind a file name suggests: "mod" for a .jar, else
// "shaderpack" when the name contains "shader" (any case), else
// "resourcepack". Never "datapack".
std::string kindOfName(std::string_view name);

// The label of a kind shown beside its downloads: "模组", "数据包", "光影",
// "材质包", anything else "资源".
std::string kindLabel(const std::string& kind);

// Whether a project installs regardless of game version and loader: the kind
// names a shader or resource pack, else the project's type says so (false
// when the project cannot be read).
bool isUniversalPack(const modrinth::Client& c, const std::string& projectID, const std::string& kind);

// A leading decimal integer (blanks and a sign allowed before the digits,
// anything after them ignored); false when there is none or it overflows.
bool leadingInt(std::string_view s, std::int64_t& out);

}  // namespace api
