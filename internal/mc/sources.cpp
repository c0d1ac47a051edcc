// Download sources: the configured choice, mirror rewriting of official
// addresses, candidate lists, and the replies of the network settings routes.
#include <nlohmann/json.hpp>

#include "mc/mc.h"
#include "netx/endpoints.h"
#include "speed/speed.h"
#include "util/strings.h"

namespace mc {

std::string LibraryRoot() { return std::string(netx::ep::Libraries) + "/"; }
std::string AssetObjectRoot() { return std::string(netx::ep::Resources) + "/"; }
std::string MetaRoot() { return std::string(netx::ep::PistonMeta) + "/"; }
std::string DataRoot() { return std::string(netx::ep::PistonData) + "/"; }
std::string BMCLAPIBase() { return std::string(netx::ep::BMCLAPI); }
std::string MCMirrorBase() { return std::string(netx::ep::MCMirror); }
bool MCMirrorSet() { return netx::IsSet(netx::ep::MCMirror); }

namespace {

// The official roots a mirror path replaces, and the mirror prefixes for them.
struct RootMap {
  std::string root;
  std::string bmclapi;   // empty: not covered
  std::string mcmirror;  // empty: not covered
};

std::vector<RootMap> rootMaps() {
  const std::string b = BMCLAPIBase();
  const std::string m = MCMirrorBase();
  return {
      {LibraryRoot(), b + "/maven/", m + "/libraries/"},
      {AssetObjectRoot(), b + "/assets/", m + "/assets/objects/"},
      {MetaRoot(), b + "/", ""},
  };
}

std::string rewriteFor(std::string_view mirror, const std::string& url) {
  if (url.empty() || (mirror != kBMCLAPI && mirror != kMCMirror)) return url;
  if (mirror == kMCMirror && !MCMirrorSet()) return url;
  for (const auto& r : rootMaps()) {
    if (!util::StartsWith(url, r.root)) continue;
    const std::string& prefix = mirror == kBMCLAPI ? r.bmclapi : r.mcmirror;
    if (prefix.empty()) return url;
    return prefix + url.substr(r.root.size());
  }
  return url;
}

}  // namespace

std::string Source::Rewrite(const std::string& url) const { return rewriteFor(Mirror, url); }

std::vector<std::string> Source::URLs(const std::string& url) const {
  if (url.empty()) return {};
  std::string m = Rewrite(url);
  if (m != url) return {m, url};
  if (!Auto) return {url};
  // The probe picked a source that does not cover this address: keep a
  // mirror as the second chance.
  for (auto mirror : {kBMCLAPI, kMCMirror}) {
    std::string alt = rewriteFor(mirror, url);
    if (alt != url) return {url, alt};
  }
  return {url};
}

std::string Source::ManifestURL() const {
  if (Mirror == kBMCLAPI) return BMCLAPIBase() + "/mc/game/version_manifest_v2.json";
  if (Mirror == kMCMirror && MCMirrorSet()) return MCMirrorBase() + "/version_manifest_v2.json";
  return MetaRoot() + "mc/game/version_manifest_v2.json";
}

std::string Source::VersionJSONURL(const std::string& id) const {
  if (Mirror == kBMCLAPI) return BMCLAPIBase() + "/version/" + id + "/json";
  if (Mirror == kMCMirror && MCMirrorSet()) return MCMirrorBase() + "/versions/" + id + "/" + id + ".json";
  return "";
}

std::string MCMirrorClientJarURL(const std::string& rootID) {
  return MCMirrorBase() + "/versions/" + rootID + "/" + rootID + ".jar";
}

Source SourceFrom(std::string_view s) {
  if (s == "mirror" || s == "bmclapi") return {std::string(kBMCLAPI), false};
  // Without a node the choice falls back to the official servers, which
  // then serve every file at once instead of after a failed mirror.
  if (s == "mcmirror") return {std::string(MCMirrorSet() ? kMCMirror : kOfficial), false};
  if (s == "official") return {std::string(kOfficial), false};
  return {speed::BestGameSource(), true};
}

namespace {

using ojson = nlohmann::ordered_json;

// Each kind's fastest reachable target, else the kind's default.
ojson recommend(const std::vector<speed::Result>& results) {
  std::map<std::string, std::string> rec{{"game", "bmclapi"}, {"mod", "mcimirror"}};
  std::map<std::string, bool> seen;
  for (const auto& r : results) {
    if (!r.OK || seen[r.Kind]) continue;
    seen[r.Kind] = true;
    rec[r.Kind] = r.Key;
  }
  ojson out = ojson::object();
  for (const auto& [k, v] : rec) out[k] = v;
  return out;
}

ojson resultList(const std::vector<speed::Result>& results) {
  ojson list = ojson::array();
  for (const auto& r : results) list.push_back(r);
  return list;
}

}  // namespace

// Replies built from maps carry their keys sorted.
std::string SourcesInfoJSON(const cfg::Config& c) {
  auto results = speed::Snapshot();
  Source src = SourceFrom(c);
  ojson out = ojson::object();
  out["autoMirror"] = src.Mirror;
  out["config"] = c.network.source;
  out["mcmirrorNode"] = MCMirrorSet();
  out["modrinthMirror"] = c.network.modrinthMirror;
  out["ok"] = true;
  out["recommend"] = recommend(results);
  out["results"] = resultList(results);
  return out.dump();
}

std::string SourcesTestJSON(const cfg::Config& c) {
  auto results = speed::Run();
  speed::Commit(results);
  // Taken after the commit so that it already shows the new pick.
  Source src = SourceFrom(c);
  ojson out = ojson::object();
  out["autoMirror"] = src.Mirror;
  out["mcmirrorNode"] = MCMirrorSet();
  out["ok"] = true;
  out["recommend"] = recommend(results);
  out["results"] = resultList(results);
  return out.dump();
}

}  // namespace mc
