// Finding Java runtimes on the machine and choosing one for a game.
#include "jre/jre.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <system_error>

#include "jre/jre_internal.h"
#include "util/fs.h"
#include "util/proc.h"
#include "util/strings.h"
#include "util/sys.h"

namespace jre {

namespace detail {

namespace {

// Directory order is unspecified, so names are sorted to make searches repeatable. A base that
// cannot be opened gives an empty list, and an error partway keeps the names read so far. Links to
// directories count as directories.
std::vector<std::string> SortedSubdirs(const fs::path& base) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(base, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (it->is_directory(e2)) out.push_back(util::U8String(it->path().filename()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Normalising folds "." and ".." but keeps a trailing separator, so those are cut afterwards:
// /opt/jdk/../jre/ becomes /opt/jre. The size check keeps a lone "/" whole.
std::string CleanHome(const std::string& p) {
  if (p.empty()) return {};
  std::string s = util::U8String(util::U8Path(p).lexically_normal());
  while (s.size() > 1 && s.back() == kSeparator) s.pop_back();
  return s;
}

bool IsFile(const fs::path& p) {
  util::sys::StatInfo st;
  return util::sys::Stat(p, &st) == 0 && st.isRegular;
}

// Strips the quotes at both ends, however many, and leaves inner ones alone. Text made only of
// quotes becomes empty.
std::string Unquote(std::string_view v) {
  size_t b = 0, e = v.size();
  while (b < e && v[b] == '"') ++b;
  while (e > b && v[e - 1] == '"') --e;
  return std::string(v.substr(b, e - b));
}

// Parses the KEY="value" lines of a home's release file. Values keep their quotes, so callers pass
// them through Unquote. A repeated key keeps its last value, and an unreadable file gives an empty
// map.
Pairs ReadRelease(const fs::path& home) {
  Pairs out;
  std::ifstream in(home / "release", std::ios::binary);
  if (!in) return out;
  constexpr size_t kMaxLine = 64 * 1024;
  std::string line;
  for (;;) {
    line.clear();
    // Tells a blank line from the end of the file: a blank line still reads its newline, while at
    // the end nothing is read and the loop stops.
    bool any = false;
    char c;
    while (in.get(c)) {
      any = true;
      if (c == '\n') break;
      line.push_back(c);
      if (line.size() > kMaxLine) return out;  // an overlong line ends the reading
    }
    if (!any) break;
    auto eq = line.find('=');
    if (eq != std::string::npos && eq > 0) {
      std::string key = util::Trim(std::string_view(line).substr(0, eq));
      std::string val = util::Trim(std::string_view(line).substr(eq + 1));
      out[key] = val;
    }
    if (in.eof()) break;
  }
  return out;
}

// JAVA_VENDOR is consulted only when IMPLEMENTOR is missing or empty.
std::string VendorFromProps(const Pairs& pairs) {
  std::string v;
  if (auto it = pairs.find("IMPLEMENTOR"); it != pairs.end()) v = it->second;
  if (v.empty()) {
    if (auto it = pairs.find("JAVA_VENDOR"); it != pairs.end()) v = it->second;
  }
  v = Unquote(v);
  return v.empty() ? "Unknown" : v;
}

// Starts the runtime with -version and takes the quoted text from its banner, so openjdk version
// "17.0.9" gives 17.0.9. This costs a process start, so Inspect uses it only when the release file
// gives no version.
std::optional<std::string> RunVersion(const std::string& exe, std::chrono::milliseconds timeout) {
  util::SpawnOptions o;
  o.argv = {exe, "-version"};
  // Options from this variable would apply to the probe too, and the JVM prints an extra line when
  // it picks them up.
  o.setEnv["JAVA_TOOL_OPTIONS"] = "";
  auto r = util::Run(o, static_cast<int>(timeout.count()));
  if (!r) return std::nullopt;  // not started, or killed at the time limit
  // A failing exit code alone does not reject the runtime; whatever it printed is still searched
  // for a version.
  if (r->exitCode != 0 && r->output.empty()) return std::nullopt;
  static const std::regex re(R"re((?:java|openjdk)\s+version\s+"([^"]+)")re");
  std::smatch m;
  if (!std::regex_search(r->output, m, re)) return std::nullopt;
  std::string v = m[1].str();
  if (v.empty()) return std::nullopt;
  return v;
}

// Builds a record from the release file, running the executable only for a missing version.
// Without a version from either there is no record; a missing vendor or architecture just keeps
// its default.
std::optional<cfg::JavaRuntime> Inspect(const std::string& home, const std::string& exe,
                                        std::chrono::milliseconds timeout) {
  cfg::JavaRuntime rt;
  rt.arch = "x64";
  rt.vendor = "Unknown";
  Pairs props = ReadRelease(util::U8Path(home));
  if (auto it = props.find("JAVA_VERSION"); it != props.end()) rt.version = Unquote(it->second);
  rt.vendor = VendorFromProps(props);
  if (rt.version.empty()) {
    if (auto v = RunVersion(exe, timeout)) rt.version = *v;
  }
  if (rt.version.empty()) return std::nullopt;
  rt.major = MajorOf(rt.version);
  if (auto it = props.find("OS_ARCH"); it != props.end() && !it->second.empty()) rt.arch = Unquote(it->second);
  rt.path = exe;
  rt.home = home;
  return rt;
}

// Looks one and two levels below each base, so both base/jdk-21 and base/vendor/jdk-21 are found.
std::vector<std::string> ScanDirs(const std::vector<std::string>& bases) {
  std::vector<std::string> out;
  for (auto& base : bases) {
    if (base.empty()) continue;
    for (auto& name : SortedSubdirs(util::U8Path(base))) {
      fs::path entry = util::U8Path(base) / util::U8Path(name);
      if (IsFile(entry / "bin" / kScanExe)) {
        out.push_back(util::U8String(entry));
        // A folder that is itself a home is not searched further.
        continue;
      }
      for (auto& sub : SortedSubdirs(entry)) {
        fs::path s = entry / util::U8Path(sub);
        if (IsFile(s / "bin" / kScanExe)) out.push_back(util::U8String(s));
      }
    }
  }
  return out;
}

// The sort is stable, so runtimes of equal version keep the order in which ListFrom found them,
// and the launcher's own stays ahead of a system copy.
void SortRuntimes(std::vector<cfg::JavaRuntime>& rts) {
  std::stable_sort(rts.begin(), rts.end(), [](const cfg::JavaRuntime& a, const cfg::JavaRuntime& b) {
    if (a.major != b.major) return a.major > b.major;
    return CompareVersions(a.version, b.version) > 0;
  });
}

// The order of the steps decides the label: a home reachable in several ways is recorded once,
// under the first step that could read it. JAVA_HOME pointing into the launcher's runtime folder
// therefore stays "velmora".
std::vector<cfg::JavaRuntime> ListFrom(const SearchRoots& roots) {
  std::vector<cfg::JavaRuntime> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& raw, const char* label) {
    std::string home = CleanHome(raw);
    if (home.empty()) return;
    std::string key = SameFolderKey(home);
    // Checked before Inspect, so a home already accepted is not probed again, which could mean
    // starting its java once more.
    if (seen.count(key)) return;
    std::string exe = JavaExe(util::U8Path(home));
    if (exe.empty()) return;
    auto rt = Inspect(home, exe, roots.probeTimeout);
    if (!rt) return;  // not marked as seen: a later step may read it
    rt->source = label;
    rt->detected = cfg::Time::Now();
    seen.insert(key);
    out.push_back(std::move(*rt));
  };

  if (!roots.data.empty()) {
    fs::path base = util::U8Path(roots.data) / "runtime";
    for (auto& name : SortedSubdirs(base)) add(util::U8String(base / util::U8Path(name)), "velmora");
  }
  add(roots.javaHome, "java_home");
  add(HomeOnPath(roots.pathEnv), "system");
  for (auto& base : roots.systemBases)
    for (auto& name : SortedSubdirs(util::U8Path(base))) add(util::U8String(util::U8Path(base) / util::U8Path(name)), "system");
  for (auto& home : roots.registryHomes) add(home, "registry");
  for (auto& home : ScanDirs(roots.commonBases)) add(home, "scan");

  SortRuntimes(out);
  return out;
}

// Compares path text only, without touching the disk or resolving links. With base /data/runtime,
// /data/runtime/jdk-21/ passes, while /data/runtime/a/../../x normalises to /data/x and fails, as
// do the base itself and anything deeper.
bool IsDirectChild(const fs::path& base, const fs::path& p) {
  auto b = base.lexically_normal();
  auto c = p.lexically_normal();
  std::string cs = util::U8String(c);
  while (cs.size() > 1 && cs.back() == kSeparator) cs.pop_back();
  c = util::U8Path(cs);
  if (!util::IsPlainName(util::U8String(c.filename()))) return false;
  std::string bs = util::U8String(b);
  while (bs.size() > 1 && bs.back() == kSeparator) bs.pop_back();
  return c.parent_path() == util::U8Path(bs);
}

}  // namespace detail

std::vector<cfg::JavaRuntime> List() { return detail::ListFrom(detail::DefaultRoots()); }

// Walks both texts together, comparing runs of digits as numbers and other characters one by one.
// The first difference decides.
int CompareVersions(std::string_view a, std::string_view b) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      while (je < b.size() && isDigit(b[je])) ++je;
      std::string_view na = a.substr(i, ie - i), nb = b.substr(j, je - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      // With leading zeros gone, the longer run is the larger number, and equal lengths compare as
      // text. So 10 beats 9, 09 equals 9, and no run is too long, as nothing is converted to an
      // integer.
      if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
      if (int c = na.compare(nb); c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  // One text is a prefix of the other here, and the longer counts as newer: 17.0.9 is above 17.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

int MajorOf(std::string_view version) {
  std::string v = util::Trim(version);
  std::string_view s = v;
  std::string_view cuts = ".-_+";
  // Versions up to Java 8 put the major second: 1.8.0_392 loses "1." and is cut at the next dot,
  // leaving 8. Newer ones are cut directly, so 21+35 gives 21.
  if (util::StartsWith(s, "1.")) {
    s.remove_prefix(2);
    cuts = ".-_";
  }
  auto pos = s.find_first_of(cuts);
  if (pos != std::string_view::npos && pos > 0) s = s.substr(0, pos);
  return util::DigitsValue(s).value_or(0);
}

// Picks an exact major first, then the nearest above it; a lower major is not considered. With 25,
// 21 and 17 present, a request for 8 gets 17 and a request for 26 gets nothing.
std::optional<cfg::JavaRuntime> PickFor(const std::vector<cfg::JavaRuntime>& runtimes, int major) {
  if (runtimes.empty()) return std::nullopt;
  const cfg::JavaRuntime* best = nullptr;
  for (auto& rt : runtimes) {
    if (rt.major != major) continue;
    // The strict comparison keeps the earlier runtime when versions are equal.
    if (!best || CompareVersions(rt.version, best->version) > 0) best = &rt;
  }
  if (best) return *best;
  // The nearest newer major however far above: a game that needs Java 8 runs
  // on 17 at least as well as on 25.
  for (auto& rt : runtimes) {
    // Only a strictly smaller major replaces the choice, so the first entry of that major wins. It
    // is the newest version only if the list is in SortRuntimes order.
    if (rt.major > major && (!best || rt.major < best->major)) best = &rt;
  }
  if (best) return *best;
  return std::nullopt;
}

// The ordered set removes repeats and sorts: with 17 installed, the majors 21, 17, 8, 21 and 0
// give 8 and 21. Zero, which MajorOf returns for unreadable text, is skipped.
std::vector<int> Need(const std::vector<cfg::JavaRuntime>& runtimes, const std::vector<int>& majors) {
  std::set<int> have;
  for (auto& rt : runtimes) have.insert(rt.major);
  std::set<int> taken;
  for (int m : majors) {
    if (m <= 0 || have.count(m)) continue;
    taken.insert(m);
  }
  return {taken.begin(), taken.end()};
}

}  // namespace jre
