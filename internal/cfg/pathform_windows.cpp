// Lexical path forms of the folder logic on Windows: '\' and '/' both
// separate, a drive ("C:\") or a share ("\\server\share\") leads the path,
// and names compare without regard to case, as the file system does. The
// text is worked on as UTF-8 (every separator is ASCII), so no name is
// touched by a code page.
#include <windows.h>

#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_internal.h"
#include "util/wide.h"

namespace cfg {

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

bool sameName(const std::string& a, const std::string& b) {
  std::wstring wa = util::Wide(a), wb = util::Wide(b);
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
         CSTR_EQUAL;
}

struct Split {
  std::string root;  // "C:\", "C:", "\\server\share\", "\" or ""
  bool rooted = false;  // the root ends in a separator: ".." cannot climb above it
  std::vector<std::string> parts;
};

Split split(std::string_view p) {
  Split s;
  size_t i = 0;
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1]) && (p.size() == 2 || !isSep(p[2]))) {
    // \\server\share
    size_t j = 2;
    while (j < p.size() && !isSep(p[j])) ++j;
    std::string server(p.substr(2, j - 2));
    size_t k = j < p.size() ? j + 1 : j;
    size_t e = k;
    while (e < p.size() && !isSep(p[e])) ++e;
    s.root = "\\\\" + server + "\\" + std::string(p.substr(k, e - k)) + "\\";
    s.rooted = true;
    i = e;
  } else {
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
      s.root = std::string(p.substr(0, 2));
      i = 2;
    }
    if (i < p.size() && isSep(p[i])) {
      s.root += '\\';
      s.rooted = true;
    }
  }
  while (i <= p.size()) {
    size_t j = i;
    while (j < p.size() && !isSep(p[j])) ++j;
    std::string part(p.substr(i, j - i));
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!s.parts.empty() && s.parts.back() != "..") s.parts.pop_back();
      else if (!s.rooted) s.parts.push_back(part);
    } else {
      s.parts.push_back(part);
    }
    i = j + 1;
  }
  return s;
}

std::string join(const Split& s, size_t n) {
  std::string out = s.root;
  for (size_t k = 0; k < n; ++k) {
    if (k) out += '\\';
    out += s.parts[k];
  }
  return out.empty() ? "." : out;
}

}  // namespace

namespace detail {

std::string CleanPath(std::string_view p) {
  Split s = split(p);
  return join(s, s.parts.size());
}

std::string DirOf(std::string_view p) {
  Split s = split(p);
  return join(s, s.parts.empty() ? 0 : s.parts.size() - 1);
}

bool IsAbsPath(std::string_view p) {
  Split s = split(p);
  return s.rooted && (s.root.size() > 1);  // a drive or a share, not a bare "\"
}

}  // namespace detail

bool IsSubpath(const std::string& base, const std::string& target) {
  Split b = split(base), t = split(target);
  // Another drive or share, or one absolute and one not: no relative path.
  if (!sameName(b.root, t.root)) return false;
  size_t k = 0;
  while (k < b.parts.size() && k < t.parts.size() && sameName(b.parts[k], t.parts[k])) k++;
  if (k < b.parts.size()) return false;  // the relative path climbs out of base (or cannot be formed)
  if (k == t.parts.size()) return true;
  return t.parts[k] != "..";
}

}  // namespace cfg
