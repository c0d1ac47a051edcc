// Lexical path forms of the folder logic on Linux: '/' separates.
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_internal.h"
#include "util/fs.h"
#include "util/strings.h"

namespace cfg {

namespace detail {

std::string CleanPath(std::string_view p) { return util::CleanPath(p); }

std::string DirOf(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(p.substr(0, slash + 1));
}

bool IsAbsPath(std::string_view cleaned) { return !cleaned.empty() && cleaned.front() == '/'; }

}  // namespace detail

bool IsSubpath(const std::string& base, const std::string& target) {
  std::string b = detail::CleanPath(base), t = detail::CleanPath(target);
  bool bAbs = !b.empty() && b[0] == '/', tAbs = !t.empty() && t[0] == '/';
  if (bAbs != tAbs) return false;  // no relative path between them
  if (b == t) return true;
  auto parts = [](const std::string& s) {
    std::vector<std::string> out;
    if (s == ".") return out;
    for (auto& x : util::Split(s, '/'))
      if (!x.empty()) out.push_back(x);
    return out;
  };
  auto bp = parts(b), tp = parts(t);
  size_t k = 0;
  while (k < bp.size() && k < tp.size() && bp[k] == tp[k]) k++;
  if (k < bp.size()) return false;  // the relative path climbs out of base (or cannot be formed)
  if (k == tp.size()) return true;
  return tp[k] != "..";
}

}  // namespace cfg
