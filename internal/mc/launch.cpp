// The game command line: memory, JVM and game arguments from the version
// description, the user's own arguments, the class path and the placeholders.
#include "mc/launch.h"

#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "mc/host.h"
#include "mc/install.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sys.h"

namespace mc {

namespace fs = std::filesystem;
using util::Error;
using util::Result;

namespace {

// Guards the string behind versionSlot(); both the setter and the getter take it before they touch
// the slot.
std::mutex versionMu;
// The string is allocated on first use and never freed, so it stays valid even while static
// objects are being destroyed at exit.
std::string& versionSlot() {
  static auto* v = new std::string(kDefaultLauncherVersion);
  return *v;
}

bool fileExists(const std::string& p) {
  util::sys::StatInfo st;
  return util::sys::Stat(util::U8Path(p), &st) == 0;
}

// Whether some argument equals flag or begins with flag followed by "=".
bool hasFlag(const std::vector<std::string>& args, std::string_view flag) {
  for (const auto& a : args)
    if (a == flag || (util::StartsWith(a, flag) && a.size() > flag.size() && a[flag.size()] == '=')) return true;
  return false;
}

// Rules gate a whole entry, while placeholders are filled in value by value. Each value stays one
// argument, so a path with spaces put in by the table is not split.
void appendAllowed(std::vector<std::string>& out, const std::vector<Arg>& entries, const Features& features,
                   const std::map<std::string, std::string>& table) {
  for (const auto& e : entries) {
    if (!Allowed(e.Rules, &features)) continue;
    for (const auto& v : e.Values) out.push_back(detail::substitute(v, table));
  }
}

}  // namespace

void SetLauncherVersion(const std::string& version) {
  std::lock_guard lk(versionMu);
  versionSlot() = version;
}

std::string LauncherVersion() {
  std::lock_guard lk(versionMu);
  // The copy is made before the lock is released, so callers never hold a reference to the shared
  // string.
  return versionSlot();
}

std::map<std::string, std::string> LaunchOptions::placeholders(const std::string& mcDir, const std::string& nativesDir,
                                                               const std::string& classpath) const {
  const mc::Version empty;
  // Without a version an empty one takes its place, so the table keeps the same keys and the
  // version's own values are blank.
  const mc::Version& v = Version ? *Version : empty;
  const fs::path mc = util::U8Path(mcDir);
  std::string assets = util::U8String(mc / "assets");
  std::string gameAssets = GameAssetsDir(mcDir, v);
  std::string indexName = v.Assets;
  if (indexName.empty() && v.AssetIndex) indexName = v.AssetIndex->ID;
  // The keys include "${" and "}" because substitute looks up the whole marker, not the bare name.
  return {
      {"${classpath_separator}", std::string(1, detail::classpathSeparator())},
      {"${launcher_name}", std::string(kLauncherName)},
      {"${launcher_version}", LauncherVersion()},
      {"${user_properties}", "{}"},
      {"${auth_player_name}", PlayerName},
      {"${version_name}", v.ID},
      {"${game_directory}", GameDir},
      {"${assets_root}", assets},
      {"${game_assets}", gameAssets},
      {"${assets_index_name}", indexName},
      {"${auth_uuid}", UUID},
      {"${auth_access_token}", AccessToken},
      {"${auth_session}", "token:" + AccessToken + ":" + UUID},
      {"${user_type}", UserType},
      {"${version_type}", v.Type},
      {"${natives_directory}", nativesDir},
      {"${classpath}", classpath},
      {"${library_directory}", util::U8String(mc / "libraries")},
      {"${clientid}", ClientID},
      {"${auth_xuid}", XUID},
      {"${resolution_width}", std::to_string(Width)},
      {"${resolution_height}", std::to_string(Height)},
  };
}

namespace detail {

std::string substitute(const std::string& arg, const std::map<std::string, std::string>& table) {
  if (arg.find("${") == std::string::npos) return arg;
  // One pass from left to right: a value is never searched for keys again,
  // so a player name or folder holding "${...}" stays as it is.
  std::string out;
  out.reserve(arg.size());
  size_t i = 0;
  while (i < arg.size()) {
    size_t at = arg.find("${", i);
    if (at == std::string::npos) break;
    size_t close = arg.find('}', at);
    // An opening without a closing brace ends the search; the append after the loop copies the
    // rest unchanged.
    if (close == std::string::npos) break;
    out.append(arg, i, at - i);
    auto it = table.find(arg.substr(at, close - at + 1));
    if (it != table.end()) {
      out += it->second;
      i = close + 1;
    } else {
      // An unknown key stays in the text, and only its "${" is stepped over, so a marker nested
      // behind it is still found. With user_type "msa", "x${foo${user_type}" first fails on
      // "${foo${user_type}", resumes at index 3 and ends as "x${foomsa".
      out += "${";
      i = at + 2;
    }
  }
  out.append(arg, i, std::string::npos);
  return out;
}

std::vector<std::string> splitArgs(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : line) {
    // A quote may open or close in the middle of an argument: -Da="b c" d gives "-Da=b c" and "d".
    // There is no escape for a quote, and an unclosed one takes the rest of the line, spaces
    // included, into one argument.
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      // Runs of spaces, and an empty pair of quotes, yield no argument.
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace detail

std::string BuildClasspath(const Version& v) { return BuildClasspath(cfg::P().MC, v); }

std::string BuildClasspath(const std::string& mcDir, const Version& v) {
  std::vector<std::string> entries;
  std::set<std::string> seen;
  std::string jar = ClientJarPath(mcDir, v);
  if (!jar.empty() && fileExists(jar)) {
    entries.push_back(jar);
    // Paths are compared in lower case, so two that differ only in case count as one entry and the
    // first is kept.
    seen.insert(util::ToLower(jar));
  }
  const fs::path libs = util::U8Path(mcDir) / "libraries";
  for (const auto& lib : v.Libraries) {
    if (!Allowed(lib.Rules, nullptr) || !lib.Natives.empty()) continue;
    // Native jars stay off the class path unless this system loads them from
    // there, and then only those it fetches.
    if (lib.Name.find("natives") != std::string::npos &&
        (!detail::nativeJarsOnClasspath() || lib.Name.find(":natives-") == std::string::npos ||
         detail::skipNativeClassifier(lib.Name)))
      continue;
    std::string rel = LibPath(lib);
    if (rel.empty()) continue;
    auto p = util::JoinUnder(libs, rel);
    if (!p) continue;
    // The description's '/' becomes the system's own separator.
    std::string path = util::U8String(p->make_preferred());
    // A missing library is left out without an error. The order of the description is kept because
    // Java loads a class from the first entry that has it.
    if (seen.count(util::ToLower(path)) || !fileExists(path)) continue;
    seen.insert(util::ToLower(path));
    entries.push_back(std::move(path));
  }
  std::string out;
  for (size_t i = 0; i < entries.size(); i++) {
    // The separator goes only between entries, since Java reads an empty class path element as the
    // current folder.
    if (i) out += detail::classpathSeparator();
    out += entries[i];
  }
  return out;
}

Result<Command> BuildCommand(const LaunchOptions& o) { return BuildCommand(cfg::P(), o); }

Result<Command> BuildCommand(const cfg::Paths& paths, const LaunchOptions& o) {
  if (!o.Version) return Error("版本为空");
  const Version& v = *o.Version;
  const std::string natives = util::U8String(util::U8Path(paths.MC) / "versions" / util::U8Path(v.ID) / "natives");
  const std::string classpath = BuildClasspath(paths.MC, v);
  const auto table = o.placeholders(paths.MC, natives, classpath);
  // With 854 by 0 the feature is off, so arguments that require a custom resolution are dropped.
  const bool customSize = o.Width >= 1 && o.Height >= 1;
  const Features features = {
      {"is_demo_user", false},
      {"has_custom_resolution", customSize},
      {"has_quick_plays_support", false},
      {"is_quick_play_singleplayer", false},
      {"is_quick_play_multiplayer", false},
      {"is_quick_play_realms", false},
  };

  Command cmd;
  cmd.java = o.JavaPath;
  auto& args = cmd.args;
  args.push_back(fmt::format("-Xmx{}M", o.MemoryMB > 0 ? o.MemoryMB : 2048));
  if (o.MinMemory > 0) args.push_back(fmt::format("-Xms{}M", o.MinMemory));
  // The description's own log4j configuration, before the description's and
  // the player's arguments, so that one of theirs still has the last word.
  if (std::string logging = LoggingConfigPath(paths.MC, v); !logging.empty() && !v.Logging->Argument.empty())
    args.push_back(detail::substitute(v.Logging->Argument, {{"${path}", logging}}));
  appendAllowed(args, v.JVMArgs, features, table);
  // These follow -Xmx and the description's arguments because the JVM lets the last of a repeated
  // option win. They are not run through the table, so "${...}" typed here stays literal.
  if (std::string user = util::Trim(o.JvmArgs); !user.empty())
    for (auto& a : detail::splitArgs(user)) args.push_back(std::move(a));
  // This and the class path below are defaults, so they are checked only after both argument
  // sources are in the list; a second -cp would replace the first.
  if (!hasFlag(args, "-Djava.library.path")) args.push_back("-Djava.library.path=" + natives);
  if (!hasFlag(args, "-cp") && !hasFlag(args, "-classpath")) {
    args.push_back("-cp");
    args.push_back(classpath);
  }
  // Java takes what precedes the main class as its own options and hands what follows to the game,
  // so no JVM argument may be added after this point.
  args.push_back(v.MainClass);
  if (!v.GameArgs.empty()) {
    appendAllowed(args, v.GameArgs, features, table);
  } else if (!v.LegacyArgs.empty()) {
    // The line is split before the placeholders are filled in, so a game folder with a space
    // remains one argument.
    for (const auto& a : detail::splitArgs(v.LegacyArgs)) args.push_back(detail::substitute(a, table));
  }
  if (o.Fullscreen && !hasFlag(args, "--fullscreen")) args.push_back("--fullscreen");
  if (std::string extra = util::Trim(o.ExtraArgs); !extra.empty())
    for (auto& a : detail::splitArgs(extra)) args.push_back(std::move(a));
  return cmd;
}

}  // namespace mc
