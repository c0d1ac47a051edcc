/*
 * Turns instance records into JSON and back, and resources into JSON one way. A record is encoded
 * either as a tree or straight into a string, and the two encoders must list the same keys in the
 * same order to give the same text. Decoding is strict, stopping at the first bad value, or loose,
 * passing over bad values, and both share one time parser. Nothing is kept between calls. A new
 * record field has to be added by hand to both encoders and both decoders.
 */
#include "inst/inst_json.h"

#include <fmt/format.h>

#include "util/strings.h"

namespace inst {

using util::Error;
using util::Status;

util::ojson MetaJSON(const Meta& m) {
  // Appended in order: the keys are known to be distinct, and the first
  // screen encodes a thousand records, where a look-up per key would search
  // the keys before it each time.
  util::ojson j(util::ojson::value_t::object);
  // The ordered object is a vector of pairs underneath; going through that base reaches the plain
  // emplace_back, which does no duplicate check, so a key put twice would appear twice in the
  // output.
  auto& keys = static_cast<util::ojson::object_t::Container&>(j.get_ref<util::ojson::object_t&>());
  // One slot for each put below, so the vector never reallocates while it is filled.
  keys.reserve(21);
  auto put = [&keys](const char* key, auto&& v) { keys.emplace_back(key, std::forward<decltype(v)>(v)); };
  put("id", m.id);
  put("name", m.name);
  put("gameVersion", m.gameVersion);
  put("loader", m.loader);
  put("loaderVersion", m.loaderVersion);
  put("edition", m.edition);
  put("bedrockFamily", m.bedrockFamily);
  put("icon", m.icon);
  put("pinned", m.pinned);
  put("javaMode", m.javaMode);
  put("javaPath", m.javaPath);
  put("memoryMB", m.memoryMB);
  put("jvmArgs", m.jvmArgs);
  put("width", m.width);
  put("height", m.height);
  put("extraArgs", m.extraArgs);
  put("accountID", m.accountID);
  put("created", m.created.RFC3339());
  put("lastPlayed", m.lastPlayed.RFC3339());
  put("playSeconds", m.playSeconds);
  put("totalSize", m.totalSize);
  return j;
}

namespace {

// A JSON string as nlohmann-json writes it: quote and backslash escaped, the
// control characters as \b \f \n \r \t or \u00xx, everything else as it
// is, a byte that starts no UTF-8 sequence as U+FFFD.
void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  // Bytes that need no change are copied in runs: for a"b the quote at index 1 flushes "a", the
  // escape is written, plain becomes 2, and the append after the loop adds "b".
  size_t plain = 0;  // the start of the bytes not written yet
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      util::CodePoint cp = util::DecodeUTF8(s, i);
      // The length tells a broken byte from a real U+FFFD in the text: the real one takes three
      // bytes and stays in the current run, while a broken byte is replaced alone and scanning
      // resumes at the next byte.
      if (cp.value == 0xFFFD && cp.length == 1) {
        out.append(s.substr(plain, i - plain));
        out.append("\xEF\xBF\xBD");
        plain = i + 1;
      }
      i += cp.length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s.substr(plain, i - plain));
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", c); break;
    }
    plain = ++i;
  }
  out.append(s.substr(plain));
  out.push_back('"');
}

}  // namespace

void AppendMetaJSON(std::string& out, const Meta& m) {
  auto key = [&out](const char* k) {
    // A comma is due unless the object has just been opened. The brace pushed before the first key
    // makes back() valid even for an empty out, and no finished value ends in '{', since strings
    // end in their closing quote.
    if (out.back() != '{') out.push_back(',');
    out.push_back('"');
    out.append(k);
    out.append("\":");
  };
  auto text = [&](const char* k, std::string_view v) { key(k), appendString(out, v); };
  auto number = [&](const char* k, std::int64_t v) { key(k), fmt::format_to(std::back_inserter(out), "{}", v); };
  out.push_back('{');
  text("id", m.id);
  text("name", m.name);
  text("gameVersion", m.gameVersion);
  text("loader", m.loader);
  text("loaderVersion", m.loaderVersion);
  text("edition", m.edition);
  text("bedrockFamily", m.bedrockFamily);
  text("icon", m.icon);
  key("pinned"), out.append(m.pinned ? "true" : "false");
  text("javaMode", m.javaMode);
  text("javaPath", m.javaPath);
  number("memoryMB", m.memoryMB);
  text("jvmArgs", m.jvmArgs);
  number("width", m.width);
  number("height", m.height);
  text("extraArgs", m.extraArgs);
  text("accountID", m.accountID);
  text("created", m.created.RFC3339());
  text("lastPlayed", m.lastPlayed.RFC3339());
  number("playSeconds", m.playSeconds);
  number("totalSize", m.totalSize);
  out.push_back('}');
}

namespace {

// An absent or null key counts as success and leaves out alone, as does text that fails to parse,
// which returns the error. A value of the wrong type throws JsonTypeError instead, so callers need
// a try block around this.
Status getTime(const util::json& j, std::string_view key, cfg::Time& out) {
  std::string s;
  if (!util::Get(j, key, s)) return {};
  auto t = cfg::Time::ParseRFC3339(s);
  if (!t) return t.error();
  out = *t;
  return {};
}

}  // namespace

Status DecodeMeta(const util::json& j, Meta& m) {
  // Null passes as well as an object; an array, string, number or boolean is refused by its type
  // name.
  if (!j.is_object() && !j.is_null()) return Error(std::string("json: cannot unmarshal ") + j.type_name() + " into instance record");
  // The first mismatch ends the whole read: a text value in memoryMB leaves the fields from id to
  // javaPath already set and those from jvmArgs on as they were.
  try {
    util::Get(j, "id", m.id);
    util::Get(j, "name", m.name);
    util::Get(j, "gameVersion", m.gameVersion);
    util::Get(j, "loader", m.loader);
    util::Get(j, "loaderVersion", m.loaderVersion);
    util::Get(j, "edition", m.edition);
    util::Get(j, "bedrockFamily", m.bedrockFamily);
    util::Get(j, "icon", m.icon);
    util::Get(j, "pinned", m.pinned);
    util::Get(j, "javaMode", m.javaMode);
    util::Get(j, "javaPath", m.javaPath);
    util::Get(j, "memoryMB", m.memoryMB);
    util::Get(j, "jvmArgs", m.jvmArgs);
    util::Get(j, "width", m.width);
    util::Get(j, "height", m.height);
    util::Get(j, "extraArgs", m.extraArgs);
    util::Get(j, "accountID", m.accountID);
    if (auto st = getTime(j, "created", m.created); !st) return st;
    if (auto st = getTime(j, "lastPlayed", m.lastPlayed); !st) return st;
    util::Get(j, "playSeconds", m.playSeconds);
    util::Get(j, "totalSize", m.totalSize);
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  return {};
}

void DecodeMetaLoose(const util::json& j, Meta& m) {
  if (!j.is_object()) return;
  auto field = [&](std::string_view key, auto& into) {
    try {
      // Decoding goes into a copy, so a value that throws leaves the field as the caller had it,
      // and the next field still gets its turn.
      auto tmp = into;
      if (util::Get(j, key, tmp)) into = std::move(tmp);
    } catch (const util::JsonTypeError&) {
    }
  };
  field("id", m.id);
  field("name", m.name);
  field("gameVersion", m.gameVersion);
  field("loader", m.loader);
  field("loaderVersion", m.loaderVersion);
  field("edition", m.edition);
  field("bedrockFamily", m.bedrockFamily);
  field("icon", m.icon);
  field("pinned", m.pinned);
  field("javaMode", m.javaMode);
  field("javaPath", m.javaPath);
  field("memoryMB", m.memoryMB);
  field("jvmArgs", m.jvmArgs);
  field("width", m.width);
  field("height", m.height);
  field("extraArgs", m.extraArgs);
  field("accountID", m.accountID);
  // Times can fail in two ways, a wrong type by exception and bad text by status; both leave the
  // old value. For an absent key t is still that old value, so the assignment changes nothing.
  for (auto [key, into] : {std::pair<std::string_view, cfg::Time*>{"created", &m.created}, {"lastPlayed", &m.lastPlayed}}) {
    cfg::Time t = *into;
    try {
      if (getTime(j, key, t)) *into = t;
    } catch (const util::JsonTypeError&) {
    }
  }
}

util::ojson ResourceJSON(const Resource& r) {
  // Starts as null and becomes an object at the first key; the keys keep the order in which they
  // are assigned.
  util::ojson j;
  j["file"] = r.file;
  j["name"] = r.name;
  j["kind"] = r.kind;
  j["enabled"] = r.enabled;
  j["size"] = r.size;
  j["modTime"] = r.modTime;
  j["modID"] = r.modID;
  j["version"] = r.version;
  j["title"] = r.title;
  return j;
}

}  // namespace inst
