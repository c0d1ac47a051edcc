// Version descriptions: their JSON form, rules against the running machine,
// library paths and addresses, and the merge of an inheritance chain.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mc/host.h"
#include "mc/mc.h"
#include "mc/meta_internal.h"
#include "netx/netx.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/sys.h"

namespace mc {

using util::json;
using util::ojson;

// ---------------------------------------------------------------------------
// Reading

namespace {

// An explicit null reads as an absent key, so callers test one pointer. The writer puts null for
// an unset assetIndex, arguments, javaVersion, artifact or extract, and this is what turns it back
// into "not set".
const json* member(const json& obj, std::string_view key) {
  const json* v = util::Find(obj, key);
  if (!v || v->is_null()) return nullptr;
  return v;
}

// Absent or null gives nullptr, which callers take as "leave the field alone". A value of another
// type goes to TypeMismatch instead of being skipped, and ParseVersionJSON and ParseManifest turn
// a JsonTypeError into an ordinary error.
const json* objectMember(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  if (v && !v->is_object()) util::detail::TypeMismatch(*v, key, "object");
  return v;
}

const json* arrayMember(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  if (v && !v->is_array()) util::detail::TypeMismatch(*v, key, "array");
  return v;
}

void expectObject(const json& v, std::string_view key) {
  if (!v.is_object()) util::detail::TypeMismatch(v, key, "object");
}

Download readDownload(const json& j) {
  expectObject(j, "downloads");
  Download d;
  util::Get(j, "path", d.Path);
  util::Get(j, "url", d.URL);
  util::Get(j, "size", d.Size);
  util::Get(j, "sha1", d.SHA1);
  return d;
}

// Null entries are skipped before readDownload sees them, since its object check would otherwise
// refuse the whole description for one empty slot.
std::map<std::string, Download> readDownloadMap(const json& j) {
  std::map<std::string, Download> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.value().is_null()) continue;
    out[it.key()] = readDownload(it.value());
  }
  return out;
}

Rule readRule(const json& j) {
  expectObject(j, "rules");
  Rule r;
  util::Get(j, "action", r.Action);
  if (const json* os = objectMember(j, "os")) {
    OSRule o;
    util::Get(*os, "name", o.Name);
    util::Get(*os, "version", o.Version);
    util::Get(*os, "arch", o.Arch);
    r.OS = o;
  }
  if (const json* f = objectMember(j, "features")) {
    for (auto it = f->begin(); it != f->end(); ++it) {
      bool b = false;
      // A decoded false is stored as well as a true: featuresApply then asks that the feature be
      // off, which is not the same as no requirement.
      if (util::Decode(it.value(), "features", b)) r.Features[it.key()] = b;
    }
  }
  return r;
}

// No "rules" key gives an empty list, and Allowed takes an empty list as "applies everywhere".
std::vector<Rule> readRules(const json& obj) {
  std::vector<Rule> out;
  if (const json* a = arrayMember(obj, "rules"))
    for (const auto& e : *a) out.push_back(readRule(e));
  return out;
}

// An argument comes either as a bare string, which becomes one value without rules, or as an
// object whose "value" is a string or an array and whose "rules" decide when it is used.
Arg readArg(const json& j) {
  Arg a;
  if (j.is_string()) {
    a.Values.push_back(j.get<std::string>());
    return a;
  }
  if (!j.is_object()) util::detail::TypeMismatch(j, "arguments", "string or object");
  if (const json* v = member(j, "value")) {
    if (v->is_string()) {
      a.Values.push_back(v->get<std::string>());
    } else if (v->is_array()) {
      std::vector<std::string> vals;
      bool allStrings = true;
      for (const auto& e : *v) {
        // One element that is not a string drops the whole array: ["--width", 854] leaves Values
        // empty, so an option is never kept without the operand that belongs to it.
        if (!e.is_string()) {
          allStrings = false;
          break;
        }
        vals.push_back(e.get<std::string>());
      }
      if (allStrings) a.Values = std::move(vals);
    }
  }
  a.Rules = readRules(j);
  return a;
}

std::vector<Arg> readArgList(const json& obj, std::string_view key) {
  std::vector<Arg> out;
  if (const json* a = arrayMember(obj, key))
    for (const auto& e : *a) out.push_back(readArg(e));
  return out;
}

Library readLibrary(const json& j) {
  expectObject(j, "libraries");
  Library l;
  util::Get(j, "name", l.Name);
  util::Get(j, "url", l.URL);
  if (const json* d = objectMember(j, "downloads")) {
    if (const json* a = member(*d, "artifact")) l.Downloads.Artifact = readDownload(*a);
    if (const json* c = objectMember(*d, "classifiers")) l.Downloads.Classifiers = readDownloadMap(*c);
  }
  util::Get(j, "natives", l.Natives);
  if (const json* e = objectMember(j, "extract")) {
    mc::Extract ex;
    util::Get(*e, "exclude", ex.Exclude);
    l.Extract = ex;
  }
  l.Rules = readRules(j);
  return l;
}

// The optional sections are set only when their object is present. Resolve depends on that: an
// unset section lets the parent's show through, while a present one wins even when its fields are
// empty.
VersionJSON readVersion(const json& j) {
  if (!j.is_object()) util::detail::TypeMismatch(j, "", "object");
  VersionJSON v;
  util::Get(j, "id", v.ID);
  util::Get(j, "type", v.Type);
  util::Get(j, "inheritsFrom", v.InheritsFrom);
  util::Get(j, "mainClass", v.MainClass);
  util::Get(j, "assets", v.Assets);
  if (const json* a = objectMember(j, "assetIndex")) {
    mc::AssetIndex ai;
    util::Get(*a, "id", ai.ID);
    util::Get(*a, "sha1", ai.SHA1);
    util::Get(*a, "size", ai.Size);
    util::Get(*a, "totalSize", ai.TotalSize);
    util::Get(*a, "url", ai.URL);
    util::Get(*a, "virtual", ai.Virtual);
    v.AssetIndex = ai;
  }
  if (const json* d = objectMember(j, "downloads")) v.Downloads = readDownloadMap(*d);
  if (const json* libs = arrayMember(j, "libraries"))
    for (const auto& e : *libs) v.Libraries.push_back(readLibrary(e));
  if (const json* a = objectMember(j, "arguments")) {
    mc::Arguments args;
    args.Game = readArgList(*a, "game");
    args.JVM = readArgList(*a, "jvm");
    v.Arguments = std::move(args);
  }
  util::Get(j, "minecraftArguments", v.MinecraftArguments);
  if (const json* jv = objectMember(j, "javaVersion")) {
    mc::JavaVersion x;
    util::Get(*jv, "component", x.Component);
    util::Get(*jv, "majorVersion", x.MajorVersion);
    v.JavaVersion = x;
  }
  if (const json* lg = objectMember(j, "logging")) {
    // Only the "client" entry of logging is kept, so a description that is read and encoded again
    // carries no other entry.
    if (const json* c = objectMember(*lg, "client")) {
      mc::Logging l;
      util::Get(*c, "argument", l.Argument);
      util::Get(*c, "type", l.Type);
      if (const json* f = objectMember(*c, "file")) {
        util::Get(*f, "id", l.File.ID);
        util::Get(*f, "sha1", l.File.SHA1);
        util::Get(*f, "size", l.File.Size);
        util::Get(*f, "url", l.File.URL);
      }
      v.Logging = std::move(l);
    }
  }
  util::Get(j, "releaseTime", v.ReleaseTime);
  util::Get(j, "time", v.Time);
  util::Get(j, "velmoraLayout", v.Layout);
  return v;
}

}  // namespace

// Syntax errors and type errors both come back as the Result's error. A missing id is accepted
// here; the fetch functions fill it in from the id they were asked for.
util::Result<VersionJSON> ParseVersionJSON(std::string_view body) {
  auto doc = util::ParseJSON(body);
  if (!doc) return doc.error();
  try {
    return readVersion(*doc);
  } catch (const util::JsonTypeError& e) {
    return util::Error(e.what());
  }
}

util::Result<Manifest> ParseManifest(std::string_view body) {
  auto doc = util::ParseJSON(body);
  if (!doc) return doc.error();
  Manifest m;
  try {
    if (!doc->is_object()) util::detail::TypeMismatch(*doc, "", "object");
    if (const json* l = objectMember(*doc, "latest")) {
      util::Get(*l, "release", m.LatestRelease);
      util::Get(*l, "snapshot", m.LatestSnapshot);
    }
    if (const json* vs = arrayMember(*doc, "versions")) {
      for (const auto& e : *vs) {
        expectObject(e, "versions");
        ManifestVersion mv;
        util::Get(e, "id", mv.ID);
        util::Get(e, "type", mv.Type);
        util::Get(e, "url", mv.URL);
        util::Get(e, "releaseTime", mv.ReleaseTime);
        util::Get(e, "time", mv.Time);
        m.Versions.push_back(std::move(mv));
      }
    }
  } catch (const util::JsonTypeError& e) {
    return util::Error(e.what());
  }
  // A list without versions is a failure, so the accept check in FetchManifest refuses such a body
  // and it never replaces a usable manifest in the cache.
  if (m.Versions.empty()) return util::Error("版本清单没有版本");
  return m;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

ojson writeDownload(const Download& d) {
  ojson j = ojson::object();
  j["path"] = d.Path;
  j["url"] = d.URL;
  j["size"] = d.Size;
  j["sha1"] = d.SHA1;
  return j;
}

ojson writeDownloadMap(const std::map<std::string, Download>& m) {
  ojson j = ojson::object();
  for (const auto& [k, d] : m) j[k] = writeDownload(d);
  return j;
}

// The three os strings are written even when empty. osApplies takes an empty name or arch as "no
// condition", so the rule means the same after it is read back.
ojson writeRule(const Rule& r) {
  ojson j = ojson::object();
  j["action"] = r.Action;
  if (r.OS) {
    ojson os = ojson::object();
    os["name"] = r.OS->Name;
    os["version"] = r.OS->Version;
    os["arch"] = r.OS->Arch;
    j["os"] = os;
  }
  if (!r.Features.empty()) {
    ojson f = ojson::object();
    for (const auto& [k, b] : r.Features) f[k] = b;
    j["features"] = f;
  }
  return j;
}

ojson writeRules(const std::vector<Rule>& rules) {
  ojson a = ojson::array();
  for (const auto& r : rules) a.push_back(writeRule(r));
  return a;
}

ojson writeLibrary(const Library& l) {
  ojson j = ojson::object();
  j["name"] = l.Name;
  j["url"] = l.URL;
  ojson d = ojson::object();
  // The null written for a missing artifact reads back as unset, which keeps rawLibPath on the
  // Maven name rather than on an artifact with an empty path.
  d["artifact"] = l.Downloads.Artifact ? writeDownload(*l.Downloads.Artifact) : ojson(nullptr);
  d["classifiers"] = writeDownloadMap(l.Downloads.Classifiers);
  j["downloads"] = d;
  ojson n = ojson::object();
  for (const auto& [k, v] : l.Natives) n[k] = v;
  j["natives"] = n;
  if (l.Extract) {
    ojson e = ojson::object();
    e["exclude"] = l.Extract->Exclude;
    j["extract"] = e;
  } else {
    j["extract"] = nullptr;
  }
  j["rules"] = writeRules(l.Rules);
  return j;
}

// push_back converts each Arg through the to_json overload below, so the short and long argument
// forms are chosen there.
ojson writeArgList(const std::vector<Arg>& args) {
  ojson a = ojson::array();
  for (const auto& x : args) a.push_back(x);
  return a;
}

}  // namespace

void to_json(ojson& j, const Arg& a) {
  // Mirrors the two forms readArg takes. The single value -cp without rules is written as the
  // string "-cp"; the same value with a rule becomes an object, because a bare string has no place
  // for rules; two values become an object with an array.
  if (a.Values.size() == 1 && a.Rules.empty()) {
    j = a.Values.front();
    return;
  }
  j = ojson::object();
  if (a.Values.empty())
    j["value"] = "";
  else if (a.Values.size() == 1)
    j["value"] = a.Values.front();
  else
    j["value"] = a.Values;
  if (!a.Rules.empty()) j["rules"] = writeRules(a.Rules);
}

void to_json(ojson& j, const VersionJSON& v) {
  j = ojson::object();
  j["id"] = v.ID;
  j["type"] = v.Type;
  // Left out when empty, unlike the optional sections below, which are written as null.
  if (!v.InheritsFrom.empty()) j["inheritsFrom"] = v.InheritsFrom;
  j["mainClass"] = v.MainClass;
  j["assets"] = v.Assets;
  if (v.AssetIndex) {
    ojson a = ojson::object();
    a["id"] = v.AssetIndex->ID;
    a["sha1"] = v.AssetIndex->SHA1;
    a["size"] = v.AssetIndex->Size;
    a["totalSize"] = v.AssetIndex->TotalSize;
    a["url"] = v.AssetIndex->URL;
    a["virtual"] = v.AssetIndex->Virtual;
    j["assetIndex"] = a;
  } else {
    j["assetIndex"] = nullptr;
  }
  j["downloads"] = writeDownloadMap(v.Downloads);
  ojson libs = ojson::array();
  for (const auto& l : v.Libraries) libs.push_back(writeLibrary(l));
  j["libraries"] = libs;
  if (v.Arguments) {
    ojson a = ojson::object();
    a["game"] = writeArgList(v.Arguments->Game);
    a["jvm"] = writeArgList(v.Arguments->JVM);
    j["arguments"] = a;
  } else {
    j["arguments"] = nullptr;
  }
  j["minecraftArguments"] = v.MinecraftArguments;
  if (v.JavaVersion) {
    ojson a = ojson::object();
    a["component"] = v.JavaVersion->Component;
    a["majorVersion"] = v.JavaVersion->MajorVersion;
    j["javaVersion"] = a;
  } else {
    j["javaVersion"] = nullptr;
  }
  if (v.Logging) {
    ojson f = ojson::object();
    f["id"] = v.Logging->File.ID;
    f["sha1"] = v.Logging->File.SHA1;
    f["size"] = v.Logging->File.Size;
    f["url"] = v.Logging->File.URL;
    ojson c = ojson::object();
    c["argument"] = v.Logging->Argument;
    c["file"] = f;
    c["type"] = v.Logging->Type;
    // The client object is wrapped again because readVersion looks for the fields under
    // logging.client, not directly under logging.
    j["logging"] = ojson{{"client", c}};
  }
  j["releaseTime"] = v.ReleaseTime;
  j["time"] = v.Time;
  // Written only for a positive layout, so a description without one gains no extra key when it is
  // encoded.
  if (v.Layout > 0) j["velmoraLayout"] = v.Layout;
}

// The conversion to ojson runs the to_json overload above, which in turn writes libraries, rules
// and arguments.
std::string EncodeVersionJSON(const VersionJSON& v) {
  ojson j = v;
  return util::Pretty(j);
}

// ---------------------------------------------------------------------------
// Rules and libraries

namespace {

// A missing os block matches every machine. The decision rests on name and arch: each is a
// condition only when it is not empty, and arch may match any one of the names the host goes by.
bool osApplies(const std::optional<OSRule>& os) {
  if (!os) return true;
  if (!os->Name.empty() && os->Name != HostOSName()) return false;
  if (os->Arch.empty()) return true;
  for (const auto& a : detail::hostArchNames())
    if (os->Arch == a) return true;
  return false;
}

// Every wanted feature must have the wanted value, and one missing from the map counts as off: a
// rule wanting x = false passes with an empty map. A null map is stricter and fails any rule that
// names a feature, even with false.
bool featuresApply(const std::map<std::string, bool>& want, const Features* have) {
  if (want.empty()) return true;
  if (!have) return false;
  for (const auto& [name, value] : want) {
    auto it = have->find(name);
    bool h = it != have->end() && it->second;
    if (h != value) return false;
  }
  return true;
}

// The path the Maven name gives, before any safety check.
std::string mavenPath(const std::string& name) {
  // Only the group's dots become folders: org.lwjgl:lwjgl:3.2.2:natives-linux gives
  // org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2-natives-linux.jar, with the version's dots kept. Fewer than
  // three parts give no path.
  auto parts = util::Split(name, ':');
  if (parts.size() < 3) return "";
  std::string group = parts[0];
  for (auto& c : group)
    if (c == '.') c = '/';
  std::string file = parts[1] + "-" + parts[2];
  if (parts.size() >= 4) file += "-" + parts[3];
  return group + "/" + parts[1] + "/" + parts[2] + "/" + file + ".jar";
}

// The path a library names, safe or not (empty when none can be formed).
std::string rawLibPath(const Library& lib) {
  // A path stated by the description wins over the one derived from the name, as the two need not
  // agree.
  if (lib.Downloads.Artifact && !lib.Downloads.Artifact->Path.empty()) return lib.Downloads.Artifact->Path;
  return mavenPath(lib.Name);
}

}  // namespace

// The last rule that applies decides, so order matters. With "allow" followed by "disallow on
// osx", a Mac ends at false and other systems at true. With only "allow on osx", another system
// matches nothing and keeps the initial false. An action other than these two leaves the verdict
// as it was.
bool Allowed(const std::vector<Rule>& rules, const Features* features) {
  if (rules.empty()) return true;
  bool allowed = false;
  for (const auto& r : rules) {
    if (!osApplies(r.OS) || !featuresApply(r.Features, features)) continue;
    if (r.Action == "allow")
      allowed = true;
    else if (r.Action == "disallow")
      allowed = false;
  }
  return allowed;
}

// An empty result means either that no path can be formed or that the path leaves the library
// folder. checkPaths works on rawLibPath because it has to tell these two apart.
std::string LibPath(const Library& lib) {
  std::string p = rawLibPath(lib);
  if (p.empty() || !util::IsSafeRelative(p)) return "";
  return p;
}

// The artifact's own address comes first, then the library's repository, then LibraryRoot. The
// slash is added only when missing, so both ways of writing a base give the same address. With an
// empty LibPath the result is just the base.
std::string LibURL(const Library& lib) {
  if (lib.Downloads.Artifact && !lib.Downloads.Artifact->URL.empty()) return lib.Downloads.Artifact->URL;
  std::string base = lib.URL.empty() ? LibraryRoot() : lib.URL;
  if (!util::EndsWith(base, "/")) base += "/";
  return base + LibPath(lib);
}

namespace detail {

// The key names a library without its version, so org.ow2.asm:asm:9.3 and org.ow2.asm:asm:9.6 both
// become org.ow2.asm:asm and compete for one place. A fourth part stays in the key, so a native
// jar does not push out the plain one. Names with fewer than three parts are compared whole, in
// lower case.
std::string libKey(const Library& lib) {
  std::string lower = util::ToLower(lib.Name);
  auto parts = util::Split(lower, ':');
  if (parts.size() < 3) return lower;
  std::string key = parts[0] + ":" + parts[1];
  std::string classifier = parts.size() >= 4 ? parts[3] : "";
  // An entry with a natives map stands for its native jar on this machine,
  // not for the plain jar that an entry of the same name carries.
  if (!lib.Natives.empty()) {
    auto it = lib.Natives.find(std::string(HostOSName()));
    // On Windows, a natives value of natives-windows-${arch} gives the classifier
    // natives-windows-64, equal to that of an entry which spells it out in its name. A map without
    // this system gets the plain word "natives", which still keeps it apart from the ordinary jar.
    classifier = it == lib.Natives.end() ? "natives" : util::ToLower(util::ReplaceAll(it->second, "${arch}", "64"));
  }
  if (!classifier.empty()) key += ":" + classifier;
  return key;
}

}  // namespace detail

// The first entry to claim a key wins, so callers pass the lists with the highest priority first;
// Resolve passes the child before its parents. The same test removes duplicates inside one list.
// Null lists are skipped.
std::vector<Library> MergeLibraries(const std::vector<const std::vector<Library>*>& lists) {
  std::vector<Library> out;
  std::set<std::string> taken;
  for (const auto* list : lists) {
    if (!list) continue;
    for (const auto& lib : *list) {
      // An entry the rules leave out here takes no place: the 1.16.5 LWJGL
      // 3.2.1 jars for macOS come before the 3.2.2 jars every other system
      // gets. It stays in the list, where it does nothing on this machine.
      if (!Allowed(lib.Rules, nullptr)) {
        out.push_back(lib);
        continue;
      }
      // insert reports false in second when an earlier entry already holds the key; this one is
      // then dropped whatever its version.
      if (!taken.insert(detail::libKey(lib)).second) continue;
      out.push_back(lib);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Manifest and descriptions from the network

namespace {

constexpr netx::Millis kManifestTimeout{18000};
constexpr netx::Millis kVersionTimeout{30000};
// For ten minutes after a manifest is stored, FetchManifest answers from memory without a request.
constexpr auto kManifestFresh = std::chrono::seconds(600);

// The manifest held in memory for the whole process, with the time it was
// stored; read and replaced under the lock, which no request holds.
struct ManifestCache {
  std::mutex mu;
  std::optional<Manifest> manifest;
  std::chrono::steady_clock::time_point stored{};
};

// Allocated once and never deleted, so the mutex and manifest remain usable by a thread that is
// still running while other static objects are destroyed at exit.
ManifestCache& manifestCache() {
  static ManifestCache* c = new ManifestCache;
  return *c;
}

// The manifest and its time change under one lock, so a reader cannot pair a new time with an old
// manifest.
void remember(const Manifest& m) {
  auto& c = manifestCache();
  std::lock_guard lock(c.mu);
  c.manifest = m;
  c.stored = std::chrono::steady_clock::now();
}

// Best effort: a folder or file that cannot be written is ignored, as the caller already holds the
// parsed manifest. The text is kept as received, so ParseManifest can read it back later.
void writeManifestCache(const cfg::Paths& paths, const std::string& body) {
  std::error_code ec;
  auto dir = util::U8Path(paths.Data) / "cache";
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  (void)util::WriteFileAtomic(dir / "version_manifest.json", body);
}

}  // namespace

namespace detail {
void ResetManifestCache() {
  auto& c = manifestCache();
  std::lock_guard lock(c.mu);
  c.manifest.reset();
  c.stored = {};
}
// Sets the age to 601 seconds, one past the limit, but keeps the manifest: the next FetchManifest
// goes to the network and can still fall back on this copy. ResetManifestCache removes that
// fallback too.
void ExpireManifestCache() {
  auto& c = manifestCache();
  std::lock_guard lock(c.mu);
  c.stored = std::chrono::steady_clock::now() - kManifestFresh - std::chrono::seconds(1);
}
}  // namespace detail

// Tries in turn the fresh copy in memory, the network, an older copy in memory and the file on
// disk; the network error is returned only when all of them fail.
util::Result<Manifest> FetchManifest(const cfg::Paths& paths, const Source& src) {
  auto& c = manifestCache();
  {
    std::lock_guard lock(c.mu);
    if (c.manifest && std::chrono::steady_clock::now() - c.stored < kManifestFresh) return *c.manifest;
  }
  // The source's address, then the official one (also when it was the one
  // just tried), walked as the files are: a hung or crawling first address
  // is left at its stall while the official one waits.
  std::vector<util::Error> errs;
  std::optional<Manifest> parsed;
  netx::GetOptions o;
  o.timeout = kManifestTimeout;
  o.what = "版本清单";
  o.errors = &errs;
  // The body is parsed inside the check, so an address that answers with something other than a
  // manifest is refused like a failed one. The result is kept in parsed to avoid parsing the
  // accepted body twice.
  o.accept = [&parsed](const std::string& url, const std::string& body) -> util::Status {
    auto m = ParseManifest(body);
    // The opening words of this message are tested further down when the errors are joined, so the
    // two texts must change together.
    if (!m) return util::Error(fmt::format("版本清单内容为空（{}）", url));
    parsed = std::move(*m);
    return {};
  };
  auto got = netx::GetFirst({src.ManifestURL(), Source{std::string(kOfficial), false}.ManifestURL()}, o);
  if (got && parsed) {
    remember(*parsed);
    writeManifestCache(paths, got->body);
    return *parsed;
  }
  // The first error describes the chosen source, so it leads the message. The last one is added
  // only if it is more than the "content is empty" refusal made by the accept check.
  util::Error err = errs.empty() ? got.error() : errs.front();
  if (errs.size() >= 2 && !util::StartsWith(errs.back().text(), "版本清单内容为空"))
    err = util::Error(fmt::format("{}；回退源也失败: {}", err.text(), errs.back().text()));

  {
    // Any older copy, however old; its time stays, so the next call asks the
    // network again.
    std::lock_guard lock(c.mu);
    if (c.manifest) return *c.manifest;
  }
  if (auto body = util::ReadFile(util::U8Path(paths.Data) / "cache" / "version_manifest.json")) {
    if (auto m = ParseManifest(*body)) {
      // remember stamps the disk copy with the current time, so it is served as fresh for the next
      // ten minutes, unlike the older copy in memory above, which keeps its time.
      remember(*m);
      return m;
    }
  }
  return err;
}

util::Result<Manifest> FetchManifest(const Source& src) { return FetchManifest(cfg::P(), src); }

namespace {

// The bytes of a description from the source: its direct address, then the
// manifest's entry through the source's candidates.
util::Result<std::string> fetchVersionBody(const cfg::Paths& paths, const std::string& id, const Source& src) {
  std::string body;
  std::optional<util::Error> lastErr;
  bool fetched = false;
  netx::GetOptions o;
  o.timeout = kVersionTimeout;
  o.what = fmt::format("版本 {} 的元数据", id);
  // An empty direct address means the source has none for this id, and the manifest is used at
  // once.
  if (std::string direct = src.VersionJSONURL(id); !direct.empty()) {
    // The manifest road follows: a stalled direct address is left for it.
    o.more = true;
    auto r = netx::GetFirst({direct}, o);
    o.more = false;
    if (r) {
      body = std::move(r->body);
      fetched = true;
    } else {
      lastErr = r.error();
    }
  }
  if (!fetched) {
    // If the manifest cannot be had, its own error is not passed on: the caller gets the direct
    // address's error, or the "not found" message when there was no direct attempt.
    if (auto m = FetchManifest(paths, src)) {
      for (const auto& e : m->Versions) {
        if (e.ID != id) continue;
        auto r = netx::GetFirst(src.URLs(e.URL), o);
        if (r)
          body = std::move(r->body);
        else
          lastErr = r.error();
        // Only the first entry with this id is tried; URLs already supplies its alternative
        // addresses.
        break;
      }
    }
  }
  // An empty answer counts as no answer, even from a request that succeeded.
  if (body.empty()) {
    if (lastErr) return *lastErr;
    return util::Error(fmt::format("找不到版本 {} 的元数据", id));
  }
  return body;
}

}  // namespace

// Neither reads nor writes versions/<id>, which is why loadChain uses it for a parent whose folder
// belongs to an instance.
util::Result<VersionJSON> FetchVersionJSONRemote(const cfg::Paths& paths, const std::string& id, const Source& src) {
  if (!util::IsPlainName(id)) return util::Error(fmt::format("版本号不合法: {}", id));
  auto body = fetchVersionBody(paths, id, src);
  if (!body) return body.error();
  auto v = ParseVersionJSON(*body);
  if (v && v->ID.empty()) v->ID = id;
  return v;
}

util::Result<VersionJSON> FetchVersionJSON(const cfg::Paths& paths, const std::string& id, const Source& src) {
  // The id becomes both a folder and a file name below, so it must be a plain name before any path
  // is built from it.
  if (!util::IsPlainName(id)) return util::Error(fmt::format("版本号不合法: {}", id));
  namespace fs = std::filesystem;
  fs::path dir = util::U8Path(paths.MC) / "versions" / util::U8Path(id);
  fs::path file = dir / util::U8Path(id + ".json");
  if (auto body = util::ReadFile(file)) {
    // A stored file that does not parse or has no id is not an error: control falls through to the
    // network, and the fresh copy replaces it.
    if (auto v = ParseVersionJSON(*body); v && !v->ID.empty()) return v;
  }

  auto got = fetchVersionBody(paths, id, src);
  if (!got) return got.error();
  const std::string& body = *got;
  // Parsed before anything is created on disk, so an answer that is not a description never
  // becomes the stored copy.
  auto v = ParseVersionJSON(body);
  if (!v) return v.error();
  // The id is filled in only in the returned value. The file keeps its original bytes, so a
  // description without an id fails the local check above and is fetched again next time.
  if (v->ID.empty()) v->ID = id;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return util::Error(fmt::format("mkdir {}: {}", util::U8String(dir), ec.message()));
  // Stored byte for byte as received; the rename keeps a concurrent reader
  // from seeing half a file.
  (void)util::WriteFileAtomic(file, body);
  return v;
}

util::Result<VersionJSON> FetchVersionJSON(const std::string& id, const Source& src) {
  return FetchVersionJSON(cfg::P(), id, src);
}

// ---------------------------------------------------------------------------
// Inheritance chain and merge

namespace {

// folderID is the id the description was requested under; desc.ID is what the description calls
// itself. The two can differ, and Resolve uses both.
struct Link {
  std::string folderID;
  VersionJSON desc;
};

// Depths 0 to 5 are allowed, so a chain holds at most six descriptions. The limit also ends loops
// such as A to B to A, which the check for a version inheriting itself does not see.
constexpr int kMaxChain = 6;

// Whether versions/<id> is an instance's folder (its record is
// instances/<id>.json in the data directory): an instance named like a game
// version holds its own description there, never that version's.
bool instanceOwns(const cfg::Paths& paths, const std::string& id) {
  if (paths.Data.empty() || !util::IsPlainName(id)) return false;
  return util::LExists(util::U8Path(paths.Data) / "instances" / util::U8Path(id + ".json"));
}

// Appends the requested version first and its root last; Resolve relies on that order for every
// choice it makes. After an error the chain may hold the links loaded so far, and the caller drops
// it.
util::Status loadChain(const cfg::Paths& paths, const std::string& id, const Source& src, int depth,
                       std::vector<Link>& chain) {
  if (depth >= kMaxChain) return util::Error(fmt::format("版本继承层级过深: {}", id));
  // A parent whose folder an instance owns comes from the source, and
  // nothing is stored over the instance's own description.
  auto desc = depth > 0 && instanceOwns(paths, id) ? FetchVersionJSONRemote(paths, id, src)
                                                   : FetchVersionJSON(paths, id, src);
  if (!desc) return desc.error();
  // Copied before the description is moved into the chain, because desc must not be read after
  // that.
  std::string parent = desc->InheritsFrom;
  chain.push_back({id, std::move(desc).value()});
  if (parent.empty()) return {};
  if (parent == id)
    return util::Error(
        fmt::format("版本 {} 的元数据继承了自身（实例名与游戏版本重名），请删除该实例后重新创建", id));
  return loadChain(paths, parent, src, depth + 1, chain);
}

// Every path the merged description names must stay inside its folder.
util::Status checkPaths(const std::string& id, const Version& v) {
  auto bad = [&](const std::string& p) {
    return util::Error(fmt::format("版本 {} 的元数据含有不安全的路径: {}", id, p));
  };
  // Asset index and logging file ids must be plain names without folders, while library paths may
  // have folders as long as they stay relative. One bad path refuses the whole version, even in a
  // library whose rules exclude this machine.
  if (v.AssetIndex && !v.AssetIndex->ID.empty() && !util::IsPlainName(v.AssetIndex->ID)) return bad(v.AssetIndex->ID);
  if (v.Logging && !v.Logging->File.ID.empty() && !util::IsPlainName(v.Logging->File.ID)) return bad(v.Logging->File.ID);
  for (const auto& lib : v.Libraries) {
    std::string p = rawLibPath(lib);
    if (!p.empty() && !util::IsSafeRelative(p)) return bad(p);
    for (const auto& [name, d] : lib.Downloads.Classifiers)
      if (!d.Path.empty() && !util::IsSafeRelative(d.Path)) return bad(d.Path);
  }
  return {};
}

}  // namespace

// Loads the chain, then walks it from child to root. Single values come from the first description
// that has them, libraries go through MergeLibraries, and argument lists are joined. The result is
// returned only after the path check.
util::Result<Version> Resolve(const cfg::Paths& paths, const std::string& id, const Source& src) {
  std::vector<Link> chain;
  if (auto st = loadChain(paths, id, src, 0, chain); !st) return st.error();

  Version v;
  v.ID = id;
  // MetaID and RootMetaID are the ids the descriptions give themselves, while ID and RootID name
  // folders.
  v.MetaID = chain.front().desc.ID;
  v.RootID = chain.back().folderID;
  // The game files of a root that an instance owns go to the version's own
  // folder, never over that instance's jar.
  if (chain.size() > 1 && instanceOwns(paths, v.RootID)) v.RootID = id;
  v.RootMetaID = chain.back().desc.ID;

  // These pointers refer to vectors inside chain, so chain must not be changed or destroyed before
  // MergeLibraries has run.
  std::vector<const std::vector<Library>*> libraryLists;
  for (const auto& link : chain) {
    const VersionJSON& d = link.desc;
    if (v.Type.empty()) v.Type = d.Type;
    if (v.MainClass.empty()) v.MainClass = d.MainClass;
    if (v.Assets.empty()) v.Assets = d.Assets;
    if (!v.AssetIndex && d.AssetIndex) v.AssetIndex = d.AssetIndex;
    // A client entry without an address does not count, so a child that has one cannot hide the
    // parent's usable download.
    if (!v.ClientJar) {
      auto it = d.Downloads.find("client");
      if (it != d.Downloads.end() && !it->second.URL.empty()) v.ClientJar = it->second;
    }
    if (v.JavaMajor == 0 && d.JavaVersion && d.JavaVersion->MajorVersion != 0) v.JavaMajor = d.JavaVersion->MajorVersion;
    if (v.ReleaseTime.IsZero() && !d.ReleaseTime.empty()) {
      // A time that does not parse leaves ReleaseTime zero, and the next description in the chain
      // gets its turn.
      if (auto t = cfg::Time::ParseRFC3339(d.ReleaseTime)) v.ReleaseTime = *t;
    }
    // The old single-string form is taken whole from the nearest description that has it, not
    // joined as the lists below are.
    if (v.LegacyArgs.empty()) v.LegacyArgs = d.MinecraftArguments;
    if (!v.Logging && d.Logging) v.Logging = d.Logging;

    libraryLists.push_back(&d.Libraries);

    if (d.Arguments) {
      // Game arguments go in front, so the root's come first and the child's last; JVM arguments
      // are appended, so the child's come first. A child with game [c] and JVM [x] over a root
      // with game [r] and JVM [y] gives [r, c] and [x, y].
      v.GameArgs.insert(v.GameArgs.begin(), d.Arguments->Game.begin(), d.Arguments->Game.end());
      v.JVMArgs.insert(v.JVMArgs.end(), d.Arguments->JVM.begin(), d.Arguments->JVM.end());
    }
  }

  v.Libraries = MergeLibraries(libraryLists);

  // Tested after the whole chain is merged, since a child may leave mainClass to its parent.
  if (v.MainClass.empty()) return util::Error(fmt::format("版本 {} 缺少 mainClass", id));
  // Must be noted before the fallback below fills JavaMajor; afterwards a stated major and a
  // derived one look the same.
  v.JavaFromDescription = v.JavaMajor != 0;
  if (v.JavaMajor == 0) {
    // Without a stated major, the root's own id is tried first, then the merged release time, and
    // last the more general lookup by id. The description's id is used rather than the folder
    // name, which may be an instance's.
    const std::string& rootID = chain.back().desc.ID;
    if (auto byID = cfg::JavaMajorForID(rootID))
      v.JavaMajor = *byID;
    else if (!v.ReleaseTime.IsZero())
      v.JavaMajor = JavaMajorForRelease(v.ReleaseTime);
    else
      v.JavaMajor = cfg::JavaMajorForMC(rootID);
  }
  if (auto st = checkPaths(id, v); !st) return st.error();
  return v;
}

util::Result<Version> Resolve(const std::string& id, const Source& src) { return Resolve(cfg::P(), id, src); }

// ---------------------------------------------------------------------------
// Java majors without a description

int JavaMajorForRelease(const cfg::Time& released) {
  // The release time of the first version that needed each Java.
  struct Step {
    const char* from;
    int major;
  };
  // Must stay in ascending order, because the loop lets each later step that was reached overwrite
  // the one before. A release of 2022-06-07 passes the first two steps, is earlier than the third,
  // and gets 17.
  static constexpr Step kSteps[] = {
      {"2021-05-12T11:19:15+00:00", 16},  // 21w19a
      {"2021-11-16T17:04:48+00:00", 17},  // 1.18-pre2
      {"2024-04-01T11:07:19+00:00", 21},  // 24w14potato, two days before 24w14a
      {"2025-12-16T12:42:29+00:00", 25},  // 26.1-snapshot-1
  };
  // Applies to releases before the first step.
  int major = 8;
  for (const auto& s : kSteps) {
    auto t = cfg::Time::ParseRFC3339(s.from);
    // The boundary is inclusive: a version released exactly at a step's time already gets that
    // step's major.
    if (t && !(released < *t)) major = s.major;
  }
  return major;
}

// Works from the manifest entry alone, before any description is loaded. A release time that is
// missing, unreadable or zero leaves the decision to the id.
int JavaMajorFor(const ManifestVersion& v) {
  if (auto t = cfg::Time::ParseRFC3339(v.ReleaseTime); t && !t->IsZero()) return JavaMajorForRelease(*t);
  return cfg::JavaMajorForMC(v.ID);
}

// Launchwrapper casts the application class loader to URLClassLoader, which holds only up to Java
// 8. The merged main class is tested, so the answer follows the nearest description that names
// one.
bool NeedsJava8(const Version& v) { return v.MainClass == "net.minecraft.launchwrapper.Launch"; }

// ---------------------------------------------------------------------------
// Version folders

void to_json(json& j, const LocalVersion& v) {
  j = json{{"id", v.id},     {"hasJSON", v.hasJSON}, {"hasJar", v.hasJar},
           {"inherits", v.inherits}, {"type", v.type},  {"size", v.size}};
}

// Writes the same keys as the overload above for the other JSON type; a new field has to be added
// to both.
void to_json(ojson& j, const LocalVersion& v) {
  j = ojson::object();
  j["id"] = v.id;
  j["hasJSON"] = v.hasJSON;
  j["hasJar"] = v.hasJar;
  j["inherits"] = v.inherits;
  j["type"] = v.type;
  j["size"] = v.size;
}

namespace {

// What the scan takes from a description, kept per file while the file's
// size, change time and inode stay: the scan then reads and decodes only the
// descriptions that changed.
struct scanEntry {
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::uint64_t ino = 0;
  std::string inherits;
  std::string type;
};

// Guards both scanCache and gScanDirty. It is not recursive, so loadScanIndex and saveScanIndex,
// which lock it themselves, must be called without it.
std::mutex gScanMu;
std::map<std::string, scanEntry>& scanCache() {
  static std::map<std::string, scanEntry> m;
  return m;
}
bool gScanDirty = false;  // entries the index file does not hold yet; under gScanMu

// The entries survive a restart in a small index among the caches: the first
// screen after a start then decodes only the descriptions that changed while
// the launcher was closed, not every description of a large library (a
// thousand of them take more than a second).
std::filesystem::path scanIndexPath() {
  // Without a data directory the path is empty, and loading and saving the index both do nothing.
  const std::string data = cfg::P().Data;
  if (data.empty()) return {};
  return util::U8Path(data) / "cache" / "version-scan.json";
}

// Reads the index without building its tree (a thousand versions make
// some ten thousand values): each entry [size, mtime, inode, inheritsFrom,
// type] of "entries" straight into the cache, an entry of another shape
// skipped, nothing taken unless the whole file reads and its "v" is 1.
class scanIndexReader : public nlohmann::json_sax<json> {
 public:
  // Collected here instead of going straight to the shared cache, because "v" may come after
  // "entries" in the file and a broken end shows only when the parse is over.
  std::vector<std::pair<std::string, scanEntry>> entries;
  bool versionOne = false;

  bool null() override { return scalar(kNone); }
  bool boolean(bool) override { return scalar(kNone); }
  bool number_integer(number_integer_t v) override { return scalar(kSigned, v); }
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ == 1 && topKey_ == "v") versionOne = v == 1;
    // The parser reports non-negative integers as unsigned, so ordinary sizes and times arrive
    // here. A value above the signed 64-bit maximum is marked kHuge, which is accepted for an
    // inode but not for a size or time.
    return scalar(v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()) ? kUnsigned : kHuge,
                  static_cast<std::int64_t>(v), v);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(kNone); }
  bool string(string_t& v) override { return scalar(kString, 0, 0, &v); }
  bool binary(binary_t&) override { return scalar(kNone); }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // A key arrives before its value, so it is remembered until the value's own callback or the
    // opening of its container.
    if (depth_ == 1) topKey_ = k;
    if (depth_ == 2 && inEntries_) entryKey_ = k;
    return true;
  }
  // Returning false makes sax_parse stop and report failure, and the caller then drops everything
  // collected.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum Kind { kNone, kSigned, kUnsigned, kHuge, kString };

  // Depth 1 is the top object, 2 the "entries" object and 3 one entry's array. In
  // {"entries":{"p":[1,2,3,"a","b"]}} the five scalars arrive at depth 3 with entryKey_ set to p.
  bool open(bool array) {
    ++depth_;
    if (depth_ == 2) inEntries_ = !array && topKey_ == "entries";
    if (depth_ == 3 && inEntries_) {
      inEntry_ = array;
      good_ = array;
      at_ = 0;
      cur_ = scanEntry{};
    }
    // A container nested inside an entry spoils that entry only; parsing goes on with the next.
    if (depth_ > 3 && inEntry_) good_ = false;
    return true;
  }
  bool close() {
    if (depth_ == 3 && inEntry_) {
      // Exactly five values are required, so a short entry is dropped here and a long one has
      // already been marked bad by the default case in scalar.
      if (good_ && at_ == 5) entries.emplace_back(entryKey_, std::move(cur_));
      inEntry_ = false;
    }
    if (depth_ == 2) inEntries_ = false;
    --depth_;
    return true;
  }
  // Values outside a live entry are ignored, and true is still returned so that the parse
  // continues. The positions follow the array written by saveScanIndex; a change of order or type
  // there needs the same change here, and a new "v".
  bool scalar(Kind kind, std::int64_t v = 0, std::uint64_t u = 0, std::string* text = nullptr) {
    if (depth_ != 3 || !inEntry_ || !good_) return true;
    switch (at_++) {
      case 0: good_ = kind == kSigned || kind == kUnsigned, cur_.size = v; break;
      case 1: good_ = kind == kSigned || kind == kUnsigned, cur_.mtimeNs = v; break;
      case 2: good_ = kind == kUnsigned || kind == kHuge, cur_.ino = u; break;
      case 3: good_ = kind == kString, cur_.inherits = text ? std::move(*text) : std::string(); break;
      case 4: good_ = kind == kString, cur_.type = text ? std::move(*text) : std::string(); break;
      default: good_ = false; break;
    }
    return true;
  }

  int depth_ = 0;
  std::string topKey_, entryKey_;
  bool inEntries_ = false, inEntry_ = false, good_ = false;
  int at_ = 0;
  scanEntry cur_;
};

void loadScanIndex() {
  static std::once_flag once;
  // The index is read once per process, and other threads wait here until it is loaded. The lock
  // is taken only after the file has been read and parsed.
  std::call_once(once, [] {
    auto path = scanIndexPath();
    if (path.empty()) return;
    auto body = util::ReadFile(path);
    if (!body) return;
    scanIndexReader read;
    if (!json::sax_parse(*body, &read) || !read.versionOne) return;
    std::lock_guard lk(gScanMu);
    // emplace leaves an existing key alone, so an index entry never replaces one already in the
    // cache.
    for (auto& [key, e] : read.entries) scanCache().emplace(std::move(key), std::move(e));
  });
}

// Written after a scan that decoded something; a failed write only costs the
// next start its decoding.
void saveScanIndex() {
  auto path = scanIndexPath();
  if (path.empty()) return;
  json entries = json::object();
  {
    std::lock_guard lk(gScanMu);
    // A scan answered entirely from the cache leaves the flag clear, and the file is not
    // rewritten.
    if (!gScanDirty) return;
    for (const auto& [key, e] : scanCache()) entries[key] = json::array({e.size, e.mtimeNs, e.ino, e.inherits, e.type});
    // Cleared under the same lock that covered the copy. A description decoded by another thread
    // while the file is being written sets it again, so its entry goes out with a later save.
    gScanDirty = false;
  }
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The file is written outside the lock. The replace handler substitutes invalid UTF-8 in a path
  // or string, where the default handler would throw.
  json out = {{"v", 1}, {"entries", std::move(entries)}};
  (void)util::WriteFileAtomic(path, out.dump(-1, ' ', false, json::error_handler_t::replace), 0600);
}

// Takes the top-level inheritsFrom and type of a description without building
// its tree: the libraries and arguments are most of its bytes, and the scan
// needs none of them.
class topLevelPick : public nlohmann::json_sax<json> {
 public:
  std::string inherits, type;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& v) override {
    // The depth test matters because "type" also occurs deeper, for example in logging.client.
    // Arrays raise the depth too, so nothing inside libraries is mistaken for a top-level value.
    if (depth_ == 1 && key_ == "inheritsFrom") inherits = v;
    if (depth_ == 1 && key_ == "type") type = v;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_, true; }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
  std::string key_;
};

// inheritsFrom and type of the description at path; false when it cannot be read.
bool describeLocal(const std::filesystem::path& path, std::string& inherits, std::string& type) {
  // The file is examined before it is read. If it changes in between, the entry carries the older
  // stamp, which no longer matches at the next scan, and the file is read again.
  util::sys::StatInfo st;
  if (util::sys::Stat(path, &st) != 0 || st.isDir) return false;
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005.
  const std::int64_t mtime = st.mtimeSec * 1'000'000'000 + st.mtimeNsec;
  const std::string key = util::U8String(path);
  // Called before gScanMu is taken, since the loader locks it too and would otherwise wait on its
  // own thread.
  loadScanIndex();
  {
    std::lock_guard lk(gScanMu);
    auto it = scanCache().find(key);
    if (it != scanCache().end() && it->second.size == st.size && it->second.mtimeNs == mtime &&
        it->second.ino == st.inode) {
      inherits = it->second.inherits;
      type = it->second.type;
      return true;
    }
  }
  auto body = util::ReadFile(path);
  if (!body) return false;
  scanEntry e;
  e.size = st.size;
  e.mtimeNs = mtime;
  e.ino = st.inode;
  topLevelPick pick;
  // A file that can be read but not parsed is still cached, with both strings empty, and the
  // function returns true. hasJSON therefore means that the file is readable, and a broken one is
  // not decoded again until it changes.
  if (json::sax_parse(*body, &pick)) {
    e.inherits = std::move(pick.inherits);
    e.type = std::move(pick.type);
  }
  inherits = e.inherits;
  type = e.type;
  std::lock_guard lk(gScanMu);
  // Bounded: a folder of many thousand versions only costs reads again.
  if (scanCache().size() > 4096) scanCache().clear();
  scanCache()[key] = std::move(e);
  gScanDirty = true;
  return true;
}

}  // namespace

// nullopt means that the versions folder could not be opened; an empty list means that it holds no
// folders.
std::optional<std::vector<LocalVersion>> ScanLocalVersions(const std::string& mcDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path root = util::U8Path(mcDir) / "versions";
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& e : it) {
    std::error_code dec;
    // is_directory follows symbolic links, so a linked version folder counts. An entry whose type
    // cannot be determined is passed over.
    if (e.is_directory(dec)) names.push_back(util::U8String(e.path().filename()));
  }
  // Directory iteration has no defined order; sorting gives callers the same list on each scan of
  // an unchanged folder.
  std::sort(names.begin(), names.end());
  std::vector<LocalVersion> out;
  for (const auto& name : names) {
    LocalVersion lv;
    lv.id = name;
    fs::path dir = root / util::U8Path(name);
    // A folder without a readable description is still listed, with hasJSON false and empty
    // inherits and type.
    lv.hasJSON = describeLocal(dir / util::U8Path(name + ".json"), lv.inherits, lv.type);
    std::error_code jec;
    lv.hasJar = fs::exists(dir / util::U8Path(name + ".jar"), jec);
    out.push_back(std::move(lv));
  }
  // Saved once after the loop, so a first scan of many versions writes the index one time instead
  // of once per description.
  saveScanIndex();
  return out;
}

std::optional<std::vector<LocalVersion>> ScanLocalVersions() { return ScanLocalVersions(cfg::P().MC); }

}  // namespace mc
