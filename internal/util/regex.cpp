#define PCRE2_CODE_UNIT_WIDTH 8
#include "util/regex.h"

#include <pcre2.h>

#include <stdexcept>

namespace util {

struct Regex::Code {
  pcre2_code* re = nullptr;
  ~Code() {
    if (re) pcre2_code_free(re);
  }
};

Regex::Regex(std::string_view pattern) : code_(std::make_unique<Code>()) {
  int err = 0;
  PCRE2_SIZE off = 0;
  code_->re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &err, &off, nullptr);
  if (!code_->re) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw std::invalid_argument("bad pattern " + std::string(pattern) + ": " + reinterpret_cast<char*>(buf));
  }
}

Regex::~Regex() = default;

bool Regex::match(std::string_view s, size_t start, std::vector<size_t>& ov) const {
  if (start > s.size()) return false;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_->re, nullptr);
  if (!md) return false;
  // Byte-wise matching: outside pages may hold invalid UTF-8, and the
  // patterns are plain ASCII.
  int rc = pcre2_match(code_->re, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), start, 0, md, nullptr);
  bool ok = rc > 0;
  if (ok) {
    PCRE2_SIZE* v = pcre2_get_ovector_pointer(md);
    ov.assign(v, v + 2 * static_cast<size_t>(pcre2_get_ovector_count(md)));
  }
  pcre2_match_data_free(md);
  return ok;
}

std::optional<std::vector<std::string>> Regex::Find(std::string_view s, size_t start) const {
  std::vector<size_t> ov;
  if (!match(s, start, ov)) return std::nullopt;
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < ov.size(); i += 2) {
    if (ov[i] == PCRE2_UNSET || ov[i + 1] < ov[i]) {
      out.emplace_back();
    } else {
      out.emplace_back(s.substr(ov[i], ov[i + 1] - ov[i]));
    }
  }
  return out;
}

std::vector<std::string> Regex::FindAll(std::string_view s, int group) const {
  std::vector<std::string> out;
  std::vector<size_t> ov;
  size_t pos = 0;
  while (pos <= s.size() && match(s, pos, ov)) {
    size_t g = static_cast<size_t>(group) * 2;
    if (g + 1 < ov.size() && ov[g] != PCRE2_UNSET) out.emplace_back(s.substr(ov[g], ov[g + 1] - ov[g]));
    pos = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
  }
  return out;
}

std::vector<std::string> Regex::Split(std::string_view s) const {
  std::vector<std::string> out;
  std::vector<size_t> ov;
  size_t pos = 0, from = 0;
  while (pos <= s.size() && match(s, pos, ov)) {
    if (ov[1] == ov[0]) {  // an empty match splits nothing
      pos = ov[1] + 1;
      continue;
    }
    out.emplace_back(s.substr(from, ov[0] - from));
    from = pos = ov[1];
  }
  out.emplace_back(s.substr(from));
  return out;
}

std::string Regex::ReplaceAll(std::string_view s, std::string_view repl) const {
  std::string out;
  std::vector<size_t> ov;
  size_t pos = 0, from = 0;
  while (pos <= s.size() && match(s, pos, ov)) {
    if (ov[1] == ov[0]) {
      pos = ov[1] + 1;
      continue;
    }
    out.append(s.substr(from, ov[0] - from));
    out.append(repl);
    from = pos = ov[1];
  }
  out.append(s.substr(from));
  return out;
}

}  // namespace util
