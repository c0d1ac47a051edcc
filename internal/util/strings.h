#pragma once
#include <utility>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace util {

std::string Trim(std::string_view s);

// UTF-8 text one code point at a time: the code point at s[i] and the number
// of bytes it takes; a byte that starts no well-formed sequence (a stray or
// overlong byte, a surrogate, a cut sequence) gives U+FFFD and length 1.
struct CodePoint {
  char32_t value = 0;
  size_t length = 0;
};
CodePoint DecodeUTF8(std::string_view s, size_t i);
// The first n code points of a UTF-8 text. A lead byte gives the length of
// its sequence and the continuation bytes that follow it are taken with it;
// a stray byte counts as one, so a cut never splits a sequence.
std::string CutCodePoints(std::string_view s, size_t n);
// Unicode white space (the White_Space property: ASCII blanks, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsUnicodeSpace(char32_t c);
// s without Unicode white space at either end.
std::string TrimUnicode(std::string_view s);
// The value of a text of one to nine ASCII digits (no sign, no blanks).
std::optional<int> DigitsValue(std::string_view s);
std::string ToLower(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> Split(std::string_view s, char sep);
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to);

// Percent-encoding for URLs: one path segment ("/" and blanks escaped, a
// blank as "%20"), one query component (a blank as "+"), and a whole query
// string from key/value pairs, sorted by key.
std::string PathEscape(std::string_view s);
std::string QueryEscape(std::string_view s);
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> kv);
// Every byte but ASCII letters, digits and those in keep as %XX (upper-case
// hexadecimal).
std::string PercentEscape(std::string_view s, std::string_view keep);

// Standard Base64 (RFC 4648 alphabet) with "=" fill. Decoding requires the
// fill; the error names the first bad byte ("illegal base64 data at input
// byte N").
std::string Base64Encode(std::string_view in);
Result<std::string> Base64Decode(std::string_view in);

// Local date and time as strftime formats them ("%Y/%m/%d %H:%M:%S" ...).
std::string NowLocal(const char* fmt);

}  // namespace util
