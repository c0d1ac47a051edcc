/*
 * Converts the configuration records to JSON and back, driven by one table per record that pairs
 * key names with member pointers. Encoding walks a table and builds an object, going back through
 * ToJSON for nested records, lists and times. Decoding walks the same table, looks up its keys in
 * the input and writes the matching members in place, choosing a value overload by member type.
 * One error collector travels through the whole decoding recursion, so a bad field does not stop
 * the ones after it. The copy for the interface is made by blanking secrets in a duplicate and
 * encoding that.
 */
#include "cfg/cfg_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>

#include "util/json.h"

namespace cfg {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using util::Error;
using util::Status;

// ---------------------------------------------------------------------------
// The records' fields: one table per record, in the file's key order, drives
// both the writing and the reading.

namespace {

// The member's type is part of the row's type, so the encoder and decoder for a field are picked
// at compile time. Rows therefore differ in type, which is why a table is a tuple and not an
// array.
template <class S, class M>
struct Field {
  const char* key;
  M S::*member;
};

// Deduces both template arguments from the member pointer, so a table row need not spell them. The
// key pointer is stored as is and must outlive the table; string literals do.
template <class S, class M>
constexpr Field<S, M> key(const char* k, M S::*member) {
  return {k, member};
}

// The pointer argument selects the overload by its type and is not read. A member missing from its
// record's table is neither written nor read, without an error.
constexpr auto fields(const DirsSettings*) {
  using S = DirsSettings;
  return std::tuple{key("mc", &S::mc), key("data", &S::data)};
}

constexpr auto fields(const GameSettings*) {
  using S = GameSettings;
  return std::tuple{key("memoryMB", &S::memoryMB),
                    key("minMemory", &S::minMemory),
                    key("jvmArgs", &S::jvmArgs),
                    key("width", &S::width),
                    key("height", &S::height),
                    key("fullscreen", &S::fullscreen),
                    key("showLog", &S::showLog),
                    key("autoJoin", &S::autoJoin),
                    key("extraArgs", &S::extraArgs)};
}

constexpr auto fields(const NetworkSettings*) {
  using S = NetworkSettings;
  return std::tuple{key("source", &S::source),
                    key("modrinthMirror", &S::modrinthMirror),
                    key("proxy", &S::proxy),
                    key("downloadThread", &S::downloadThread)};
}

constexpr auto fields(const JavaRuntime*) {
  using S = JavaRuntime;
  return std::tuple{key("major", &S::major),
                    key("version", &S::version),
                    key("vendor", &S::vendor),
                    key("arch", &S::arch),
                    key("path", &S::path),
                    key("home", &S::home),
                    key("source", &S::source),
                    key("detected", &S::detected)};
}

constexpr auto fields(const JavaSettings*) {
  using S = JavaSettings;
  return std::tuple{key("autoDownload", &S::autoDownload),
                    key("defaultPath", &S::defaultPath),
                    key("runtimes", &S::runtimes),
                    key("lastScan", &S::lastScan),
                    key("downloadSource", &S::downloadSource),
                    key("discreteGPU", &S::discreteGPU)};
}

constexpr auto fields(const TranslateSettings*) {
  using S = TranslateSettings;
  return std::tuple{key("enabled", &S::enabled),
                    key("baseURL", &S::baseURL),
                    key("apiKey", &S::apiKey),
                    key("model", &S::model)};
}

constexpr auto fields(const BackgroundSettings*) {
  using S = BackgroundSettings;
  return std::tuple{key("enabled", &S::enabled),
                    key("kind", &S::kind),
                    key("from", &S::from),
                    key("to", &S::to),
                    key("file", &S::file),
                    key("apiURL", &S::apiURL),
                    key("apiMinutes", &S::apiMinutes),
                    key("wallpaper", &S::wallpaper),
                    key("dim", &S::dim),
                    key("blur", &S::blur),
                    key("panel", &S::panel),
                    key("panelBlur", &S::panelBlur)};
}

constexpr auto fields(const AppearanceSettings*) {
  using S = AppearanceSettings;
  return std::tuple{key("mode", &S::mode), key("accent", &S::accent), key("background", &S::background)};
}

constexpr auto fields(const Account*) {
  using S = Account;
  return std::tuple{key("id", &S::id),
                    key("kind", &S::kind),
                    key("name", &S::name),
                    key("uuid", &S::uuid),
                    key("accessToken", &S::accessToken),
                    key("refreshToken", &S::refreshToken),
                    key("serverURL", &S::serverURL),
                    key("skinModel", &S::skinModel),
                    key("capeURL", &S::capeURL),
                    key("capeOn", &S::capeOn),
                    key("skinURL", &S::skinURL),
                    key("created", &S::created)};
}

constexpr auto fields(const Config*) {
  using S = Config;
  // Sections are decoded in place through their own tables: {"game": {"width": 800}} reaches
  // GameSettings, finds "width" there and leaves the other game settings as they were. The order
  // of rows is the order of keys in the output.
  return std::tuple{key("version", &S::version),
                    key("updateMode", &S::updateMode),
                    key("theme", &S::theme),
                    key("language", &S::language),
                    key("font", &S::font),
                    key("luckAPI", &S::luckAPI),
                    key("floatWindow", &S::floatWindow),
                    key("floatTop", &S::floatTop),
                    key("floatMovable", &S::floatMovable),
                    key("instanceRoot", &S::instanceRoot),
                    key("dirs", &S::dirs),
                    key("game", &S::game),
                    key("network", &S::network),
                    key("java", &S::java),
                    key("translate", &S::translate),
                    key("appearance", &S::appearance),
                    key("accounts", &S::accounts),
                    key("currentAccount", &S::currentAccount),
                    key("azureClientID", &S::azureClientID),
                    key("pinnedDefault", &S::pinnedDefault),
                    key("closeToTray", &S::closeToTray),
                    key("closeAction", &S::closeAction),
                    key("firstRun", &S::firstRun)};
}

// True for a type that has a field table. The tables sit in an unnamed namespace, which
// argument-dependent lookup on the record does not search, so a new table must be declared above
// this line to be found.
template <class T>
concept Record = requires(const T* p) { fields(p); };

// ---------------------------------------------------------------------------
// Encoding

template <class T>
ojson encode(const T& x) {
  // Strings, numbers and booleans convert to JSON directly. The other types go through ToJSON,
  // which for a nested record leads back to encodeRecord, so the recursion ends at plain values
  // and times.
  if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>)
    return x;
  else
    return ToJSON(x);
}

template <Record S>
ojson encodeRecord(const S& v) {
  ojson j;
  // The comma fold runs left to right and ordered_json keeps insertion order, so keys come out in
  // table order. The first assignment turns the initially null j into an object.
  std::apply([&](const auto&... f) { ((j[f.key] = encode(v.*f.member)), ...); }, fields(&v));
  return j;
}

}  // namespace

ojson ToJSON(const Time& t) { return t.RFC3339(); }
ojson ToJSON(const DirsSettings& v) { return encodeRecord(v); }
ojson ToJSON(const GameSettings& v) { return encodeRecord(v); }
ojson ToJSON(const NetworkSettings& v) { return encodeRecord(v); }
ojson ToJSON(const JavaRuntime& v) { return encodeRecord(v); }
ojson ToJSON(const JavaSettings& v) { return encodeRecord(v); }
ojson ToJSON(const TranslateSettings& v) { return encodeRecord(v); }
ojson ToJSON(const BackgroundSettings& v) { return encodeRecord(v); }
ojson ToJSON(const AppearanceSettings& v) { return encodeRecord(v); }
ojson ToJSON(const Account& v) { return encodeRecord(v); }
ojson ToJSON(const Config& v) { return encodeRecord(v); }

ojson ToJSON(const std::vector<JavaRuntime>& v) {
  // Decoding reads null as an emptied list, so an empty list survives a round trip.
  if (v.empty()) return nullptr;
  ojson j = ojson::array();
  for (const auto& r : v) j.push_back(ToJSON(r));
  return j;
}

ojson ToJSON(const std::vector<Account>& v) {
  // Starting from an explicit array makes an empty list come out as [], since a
  // default-constructed value would be null.
  ojson j = ojson::array();
  for (const auto& a : v) j.push_back(ToJSON(a));
  return j;
}

ojson ToPublicJSON(const Config& v) {
  // Blanking works on a copy, so the caller's configuration keeps its tokens and key. ToJSON
  // writes the fields as they stand, so a newly added secret has to be blanked here too.
  Config c = v;
  for (auto& a : c.accounts) {
    a.accessToken.clear();
    a.refreshToken.clear();
  }
  // An empty key stays empty, which lets the interface tell "no key stored" from "key hidden".
  if (!c.translate.apiKey.empty()) c.translate.apiKey = kKeyMask;
  return ToJSON(c);
}

// ---------------------------------------------------------------------------
// Decoding: one pass that keeps going after a type error and remembers the
// first one.

namespace {

struct Dec {
  std::optional<Error> first;
  void fail(std::string msg) {
    // Later errors are dropped. "First" follows table order, not the order in the input: if both
    // "proxy" and "source" are rejected, the one for "source" is reported, because its row comes
    // earlier.
    if (!first) first = Error(std::move(msg));
  }
  Status status() const {
    if (first) return *first;
    return {};
  }
};

void value(Dec& d, const json& v, std::string_view key, Time& out);

// The fallback for types without a closer overload, such as strings and booleans. A type error
// thrown by util::Decode is caught here and noted, so it cannot cut short the walk over the
// remaining fields.
template <class T>
void value(Dec& d, const json& v, std::string_view key, T& out) {
  try {
    util::Decode(v, key, out);
  } catch (const util::JsonTypeError& e) {
    d.fail(e.what());
  }
}

// An integer beyond the 32-bit range leaves its field as it was: the
// default when a file is read, the stored value when a change is merged.
// Taken as the nearest end of the range it would pass the repairs that only
// look at one side (2^40 MB of memory would start Java with
// -Xmx2147483647M); it must neither fail the whole file nor wrap round. A
// literal too long even for 64 bits reaches here as a whole floating-point
// number.
void value(Dec& d, const json& v, std::string_view key, int& out) {
  constexpr int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  // The unsigned test must come first, because is_number_integer is also true for unsigned values.
  // Read as a signed 64-bit number, 18446744073709551615 would become -1 and pass the range check
  // below.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(hi)) out = static_cast<int>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // For example, -5 is stored, while -3000000000 lies below -2147483648 and leaves out
    // unchanged.
    if (n >= lo && n <= hi) out = static_cast<int>(n);
  } else if (v.is_number_float() && std::isfinite(v.get<double>()) && std::floor(v.get<double>()) == v.get<double>() &&
             (v.get<double>() < lo || v.get<double>() > hi)) {
    // out stays
  } else {
    // The explicit <int> selects the template above; a plain call would pick this overload again
    // and recurse without end. Null, wrong types, fractions and whole floats within range, such as
    // 1024.0, arrive here.
    value<int>(d, v, key, out);
  }
}

template <class T>
void value(Dec& d, const json& v, std::string_view key, std::vector<T>& out) {
  if (v.is_null()) {
    out.clear();
    return;
  }
  if (!v.is_array()) {
    d.fail(fmt::format("json: cannot unmarshal {} into field {} of type array", v.type_name(), key));
    return;
  }
  // The new list replaces the old one whole; elements are not merged with those already in out.
  std::vector<T> tmp;
  tmp.reserve(v.size());
  for (const auto& e : v) {
    T x{};
    // An element with a bad field is still appended, with the error noted, so the list ends up as
    // long as the array. Fields the element lacks keep the defaults of T{}.
    value(d, e, key, x);
    tmp.push_back(std::move(x));
  }
  out = std::move(tmp);
}

template <class T>
void field(Dec& d, const json& obj, std::string_view key, T& out) {
  // An absent key leaves out untouched. The Dec argument lives in this unnamed namespace, so
  // argument-dependent lookup also finds the value overloads defined further down.
  if (const json* v = util::Find(obj, key)) value(d, *v, key, out);
}

// A record: null keeps it, a non-object is a type error.
bool record(Dec& d, const json& v, std::string_view key) {
  if (v.is_null()) return false;
  if (!v.is_object()) {
    // The key is empty just for the value passed in by decodeTop, so the message then says
    // "config", whichever record was being decoded.
    d.fail(fmt::format("json: cannot unmarshal {} into field {} of type object", v.type_name(),
                       key.empty() ? "config" : key));
    return false;
  }
  return true;
}

void value(Dec& d, const json& v, std::string_view key, Time& out) {
  if (v.is_null()) return;
  if (!v.is_string()) {
    d.fail(fmt::format("json: cannot unmarshal {} into field {} of type time", v.type_name(), key));
    return;
  }
  // A string that is not a valid time is noted like a type error, and out keeps its earlier time.
  auto t = Time::ParseRFC3339(v.get<std::string>());
  if (!t) {
    d.fail(t.error().text());
    return;
  }
  out = *t;
}

// A record: each field of its table that the object holds.
template <Record S>
void value(Dec& d, const json& v, std::string_view key, S& out) {
  if (!record(d, v, key)) return;
  std::apply([&](const auto&... f) { (field(d, v, f.key, out.*f.member), ...); }, fields(&out));
}

// Starts with a fresh collector and changes into directly. On an error the fields that did decode
// keep their new values, so a caller wanting all or nothing has to decode into a copy.
template <class T>
Status decodeTop(const json& v, T& into) {
  Dec d;
  value(d, v, "", into);
  return d.status();
}

}  // namespace

// These overloads are the way in from other files, as the templates above are local to this one. A
// new record needs a table, a ToJSON and a DecodeOver.
Status DecodeOver(const json& v, Time& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, DirsSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, GameSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, NetworkSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, JavaRuntime& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, std::vector<JavaRuntime>& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, JavaSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, TranslateSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, BackgroundSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, AppearanceSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, Account& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, std::vector<Account>& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, Config& into) { return decodeTop(v, into); }

}  // namespace cfg
