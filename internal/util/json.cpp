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

namespace {

// The member of obj whose key equals key without regard to case (the first
// such), or end.
json::iterator foldedMember(json& obj, const std::string& key) {
  auto it = obj.find(key);
  if (it != obj.end()) return it;
  for (it = obj.begin(); it != obj.end(); ++it)
    if (EqualFold(it.key(), key)) return it;
  return obj.end();
}

// Puts v under key into obj: over the member of that key (in any case),
// merged into it when both are objects.
void putFolded(json& obj, const std::string& key, json v) {
  auto it = foldedMember(obj, key);
  if (it == obj.end()) {
    obj[key] = std::move(v);
  } else if (it->is_object() && v.is_object()) {
    for (auto m = v.begin(); m != v.end(); ++m) putFolded(*it, m.key(), std::move(m.value()));
  } else {
    *it = std::move(v);
  }
}

// Builds the document as nlohmann's own reader does, but puts each member
// through putFolded when its value is complete.
class FoldedReader : public nlohmann::json_sax<json> {
 public:
  json root;
  std::string error;

  bool null() override { return put(json()); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) override {
    open_.push_back({json::object(), pendingKey()});
    return true;
  }
  bool key(string_t& k) override {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    open_.push_back({json::array(), pendingKey()});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  struct Open {
    json value;
    std::string key;  // its key in the enclosing object
  };
  // The key waiting for its value when the enclosing value is an object.
  std::string pendingKey() {
    if (open_.empty() || !open_.back().value.is_object() || keys_.empty()) return {};
    std::string k = std::move(keys_.back());
    keys_.pop_back();
    return k;
  }
  bool put(json v) {
    if (open_.empty()) {
      root = std::move(v);
    } else if (open_.back().value.is_array()) {
      open_.back().value.push_back(std::move(v));
    } else {
      putFolded(open_.back().value, pendingKey(), std::move(v));
    }
    return true;
  }
  bool close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    if (open_.empty()) {
      root = std::move(done.value);
    } else if (open_.back().value.is_array()) {
      open_.back().value.push_back(std::move(done.value));
    } else {
      putFolded(open_.back().value, done.key, std::move(done.value));
    }
    return true;
  }
  std::vector<Open> open_;
  std::vector<std::string> keys_;
};

}  // namespace

Result<json> ParseFolded(std::string_view text) {
  FoldedReader r;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &r);
  } catch (const json::exception& e) {
    return Error(e.what());
  }
  if (!ok) return Error(r.error.empty() ? std::string("json: 无法解析") : r.error);
  return std::move(r.root);
}

Result<json> ParseObject(std::string_view text) {
  auto parsed = ParseJSON(text);
  if (!parsed) return parsed.error();
  if (parsed->is_null()) return json::object();
  if (!parsed->is_object()) return Error("json: cannot unmarshal " + std::string(parsed->type_name()) + " into an object");
  return std::move(parsed).value();
}

Result<json> ParseBody(std::string_view body, bool nullRefused) {
  if (nullRefused && util::Trim(body) == "null") return Error(std::string(kBadBody));
  auto parsed = ParseObject(body);
  if (!parsed) return Error(std::string(kBadBody));
  return parsed;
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
