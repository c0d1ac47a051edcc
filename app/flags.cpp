/*
 * Turns the argument list into a Flags value, or into an exit code with the text to print.
 * ParseFlags walks the words in order, finds each name in the kFlags table, converts its value by
 * the kind given there and stores it through assign. The same table feeds the usage text, which
 * also follows every error message. A new flag therefore needs a table row, a field in Flags and a
 * branch in assign.
 */
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "app/app.h"

namespace app {

namespace {

enum class Kind { Int, Bool };

struct FlagDef {
  const char* name;
  Kind kind;
  // Shown in the usage text only; the value in force without the flag is the initializer in Flags,
  // so the two must be kept equal.
  const char* defaultText;
  const char* usage;
};

// Sorted by name, the order the usage text lists them in.
const FlagDef kFlags[] = {
    {"float", Kind::Bool, "false", "只显示桌面悬浮窗"},
    {"float-movable", Kind::Bool, "true", "悬浮窗可移动"},
    {"float-parent", Kind::Int, "0", "启动器父进程 PID"},
    {"float-top", Kind::Bool, "true", "悬浮窗置顶"},
    {"headless", Kind::Bool, "false", "只启动本地服务，不开窗口（调试用）"},
    {"nowebview", Kind::Bool, "false", "不使用内嵌窗口，直接开浏览器"},
    {"port", Kind::Int, "0", "HTTP 端口，0 表示随机"},
};

const FlagDef* lookup(const std::string& name) {
  for (auto& f : kFlags)
    if (name == f.name) return &f;
  return nullptr;
}

bool parseBool(const std::string& s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

// Integers as the usual flag rules read them: an optional sign, then decimal,
// or 0x / 0o / 0b / a leading 0 for hex, octal and binary; underscores only
// between digits of a prefixed number.
bool parseInt(const std::string& s, int& out) {
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') {
    neg = s[i] == '-';
    ++i;
  }
  int base = 10;
  bool prefixed = false;
  if (i + 1 < s.size() && s[i] == '0') {
    // Setting bit 0x20 folds X, O and B to lower case. A zero with any other character after it
    // means octal: "010" gives 8, and "08" fails at the digit check. A lone "0" does not get here
    // and stays decimal.
    char c = static_cast<char>(s[i + 1] | 0x20);
    if (c == 'x') base = 16, i += 2, prefixed = true;
    else if (c == 'o') base = 8, i += 2, prefixed = true;
    else if (c == 'b') base = 2, i += 2, prefixed = true;
    else base = 8, i += 1, prefixed = true;
  }
  if (i >= s.size()) return false;
  long long v = 0;
  // Starting at 'p' lets an underscore follow the prefix directly: "0x_1F" gives 31, while "1_000"
  // is refused for having no prefix.
  char prev = prefixed ? 'p' : 's';  // 'p': right after the prefix, '_' or 'd'igit
  bool anyDigit = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (!prefixed || prev == '_') return false;
      prev = '_';
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (d >= base) return false;
    v = v * base + d;
    // Checked at every digit, so v cannot overflow however long the text is. 2147483648 itself
    // passes, because with a minus sign it is the lowest int; the range check after the sign is
    // applied refuses it as a positive number.
    if (v > 2147483648LL) return false;
    prev = 'd';
    anyDigit = true;
  }
  bool lastUnderscore = prev == '_';
  if (!anyDigit || lastUnderscore) return false;
  if (neg) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  out = static_cast<int>(v);
  return true;
}

// Only the one of iv and bv that fits the flag's kind is used; the caller passes a filler for the
// other.
void assign(Flags& f, const std::string& name, int iv, bool bv) {
  if (name == "port") f.port = iv;
  else if (name == "float-parent") f.floatParent = iv;
  else if (name == "nowebview") f.nowebview = bv;
  else if (name == "headless") f.headless = bv;
  else if (name == "float") f.floatMode = bv;
  else if (name == "float-top") f.floatTop = bv;
  else if (name == "float-movable") f.floatMovable = bv;
}

}  // namespace

std::string Usage(const std::string& program) {
  std::string out = fmt::format("Usage of {}:\n", program);
  for (auto& f : kFlags) {
    out += fmt::format("  -{}", f.name);
    if (f.kind == Kind::Int) out += " int";
    out += fmt::format("\n    \t{}", f.usage);
    // A default of 0 or false is left out of the text, so only float-movable and float-top show
    // "(default true)".
    bool zero = std::string(f.defaultText) == "0" || std::string(f.defaultText) == "false";
    if (!zero) out += fmt::format(" (default {})", f.defaultText);
    out += "\n";
  }
  return out;
}

ParseResult ParseFlags(const std::vector<std::string>& args, const std::string& program) {
  ParseResult r;
  // Exit code 2 marks a usage error. Flags read before the bad one stay set in the result.
  auto fail = [&](const std::string& msg) {
    r.exitCode = 2;
    r.output = msg + "\n" + Usage(program);
    return r;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // not a flag: parsing stops
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) break;  // "--" ends the flags
    }
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + a);
    bool hasValue = false;
    std::string value;
    // Split at the first "=", so a value may contain more of them. "-port=" counts as having a
    // value, an empty one, which parseInt refuses.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const FlagDef* def = lookup(name);
    if (!def) {
      // Looked at only after the table, so a flag defined under either name would take precedence
      // over the help text.
      if (name == "help" || name == "h") {
        r.exitCode = 0;
        r.output = Usage(program);
        return r;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (def->kind == Kind::Bool) {
      // A bare boolean flag means true and never takes the next word: in "-headless false" the
      // word "false" is no flag and ends the parsing.
      bool bv = true;
      if (hasValue && !parseBool(value, bv))
        return fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", value, name));
      assign(r.flags, name, 0, bv);
    } else {
      if (!hasValue) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
        // The next word is taken whatever it looks like, so "-port -5" stores -5; the range of a
        // port is not checked here.
        value = args[++i];
      }
      int iv = 0;
      if (!parseInt(value, iv)) return fail(fmt::format("invalid value \"{}\" for flag -{}: parse error", value, name));
      assign(r.flags, name, iv, false);
    }
  }
  return r;
}

}  // namespace app
