// Lexical path forms of the folder logic on Windows: '\' and '/' both
// separate, a drive ("C:") or a share ("\\server\share") leads the path, and
// names compare without regard to case, as the file system does.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_internal.h"
#include "util/sys.h"

namespace cfg {

namespace fs = std::filesystem;

namespace {

bool sameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

fs::path cleaned(std::string_view p) {
  fs::path q = util::U8Path(p);
  q.make_preferred();
  q = q.lexically_normal();
  // No trailing separator, except the one of a root ("C:\", "\").
  std::wstring w = q.native();
  const size_t rootLen = q.root_path().native().size();
  while (w.size() > rootLen && w.back() == L'\\') w.pop_back();
  return fs::path(w);
}

}  // namespace

namespace detail {

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  std::string out = util::U8String(cleaned(p));
  return out.empty() ? "." : out;
}

std::string DirOf(std::string_view p) {
  fs::path c = cleaned(p);
  if (!c.has_relative_path()) return c.empty() ? "." : util::U8String(c);
  fs::path parent = c.parent_path();
  return parent.empty() ? "." : CleanPath(util::U8String(parent));
}

bool IsAbsPath(std::string_view p) { return util::U8Path(p).is_absolute(); }

}  // namespace detail

bool IsSubpath(const std::string& base, const std::string& target) {
  fs::path b = cleaned(base), t = cleaned(target);
  // Another drive or share, or one absolute and one not: no relative path.
  if (!sameName(b.root_name().native(), t.root_name().native())) return false;
  if (b.has_root_directory() != t.has_root_directory()) return false;
  auto parts = [](const fs::path& p) {
    std::vector<std::wstring> out;
    for (const auto& x : p.relative_path())
      if (!x.empty() && x != L".") out.push_back(x.native());
    return out;
  };
  auto bp = parts(b), tp = parts(t);
  size_t k = 0;
  while (k < bp.size() && k < tp.size() && sameName(bp[k], tp[k])) k++;
  if (k < bp.size()) return false;  // the relative path climbs out of base (or cannot be formed)
  if (k == tp.size()) return true;
  return tp[k] != L"..";
}

}  // namespace cfg
