#pragma once
// Shared inside package inst only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "inst/inst.h"

namespace inst::detail {

namespace fs = std::filesystem;

// instances/<id>.json in the data directory.
fs::path metaPath(std::string_view id);

// As Get, with totalSize left 0.
util::Result<Meta> getMeta(std::string_view id);

// Bytes of every non-folder entry under a folder, links not followed;
// unreadable parts are skipped.
std::int64_t dirSize(const fs::path& dir);
std::int64_t dirSizeCached(const std::string& path);

// "<op> <path>: <reason>", the form file-system errors are reported in.
util::Error fsError(std::string_view op, const fs::path& p, int err);
util::Error fsError(std::string_view op, const fs::path& p, const std::error_code& ec);

// The local date and time as "YYYYMMDD-HHMMSS", the stamp of trash names.
std::string trashStamp();

}  // namespace inst::detail
