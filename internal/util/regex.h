#pragma once
// Perl-compatible regular expressions (PCRE2) for scraping outside pages:
// no recursion limits on large inputs, inline flags such as (?is) honoured,
// matched byte by byte.
// A Regex is compiled once and may be used from any thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

class Regex {
 public:
  // Throws std::invalid_argument for a pattern that does not compile (the
  // patterns are the program's own).
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The groups of the first match at or after start: [0] the whole match;
  // a group that took no part is "". Nothing when there is no match.
  std::optional<std::vector<std::string>> Find(std::string_view s, size_t start = 0) const;
  // Group n of every non-overlapping match, in order.
  std::vector<std::string> FindAll(std::string_view s, int group = 0) const;
  // The pieces between the matches (the piece before the first match first).
  std::vector<std::string> Split(std::string_view s) const;
  // Every match replaced by repl (taken literally).
  std::string ReplaceAll(std::string_view s, std::string_view repl) const;
  bool Matches(std::string_view s) const { return Find(s).has_value(); }

 private:
  // Offsets of the first match at or after start: begin/end pairs per group.
  bool match(std::string_view s, size_t start, std::vector<size_t>& ov) const;
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace util
