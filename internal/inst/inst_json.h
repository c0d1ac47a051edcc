#pragma once
// JSON forms of the instance records and resources. Include from .cpp files
// only (it pulls in nlohmann-json).
#include "inst/inst.h"
#include "util/json.h"

namespace inst {

// The record with every key, in the file's order (totalSize as held).
util::ojson MetaJSON(const Meta& m);

// MetaJSON(m) encoded compactly, as its dump() with bytes that are no UTF-8
// replaced by U+FFFD, appended to out without building the tree.
void AppendMetaJSON(std::string& out, const Meta& m);

// Reads the keys of a record object into m the lenient way (keys matched
// without regard to case, absent or null keys leave m's value, unknown keys
// ignored); a value of the wrong type or a time that is not RFC 3339 is an
// error and leaves m partly filled.
util::Status DecodeMeta(const util::json& j, Meta& m);

// As DecodeMeta, but a field that does not decode is skipped and the others
// are still read.
void DecodeMetaLoose(const util::json& j, Meta& m);

// One resource as the interface lists it.
util::ojson ResourceJSON(const Resource& r);

}  // namespace inst
