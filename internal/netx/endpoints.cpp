/*
 * Holds the launcher's base-address table and swaps address prefixes according to the JSON file
 * that VELMORA_ENDPOINTS names. The replacements sit in one process-wide map, filled by the first
 * Rewrite and replaced whole by ReloadEndpoints. A shared mutex lets rewrites run side by side
 * while a reload excludes them. IsSet judges a base after rewriting, so a replacement can turn a
 * placeholder into a usable service.
 */
#include "netx/endpoints.h"

#include <map>
#include <shared_mutex>

#include "netx/env.h"
#include "util/fs.h"
#include "util/json.h"
#include "netx/netx.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/sys.h"

namespace netx {

const std::vector<Endpoint>& Endpoints() {
  static const std::vector<Endpoint> table = {
      {"pistonMeta", ep::PistonMeta},       {"launcherMeta", ep::LauncherMeta},
      {"pistonData", ep::PistonData},       {"launcherData", ep::LauncherData},
      {"libraries", ep::Libraries},         {"resources", ep::Resources},
      {"bmclapi", ep::BMCLAPI},             {"mcmirror", ep::MCMirror},
      {"fabricMeta", ep::FabricMeta},       {"fabricMaven", ep::FabricMaven},
      {"quiltMeta", ep::QuiltMeta},         {"quiltMaven", ep::QuiltMaven},
      {"forgeFiles", ep::ForgeFiles},       {"forgeMaven", ep::ForgeMaven},
      {"neoforgeMaven", ep::NeoForgeMaven}, {"modrinthAPI", ep::ModrinthAPI},
      {"modrinthCDN", ep::ModrinthCDN},     {"mcimMirror", ep::MCIMMirror},
      {"tunaAdoptium", ep::TunaAdoptium},   {"adoptiumAPI", ep::AdoptiumAPI},
      {"zuluCDN", ep::ZuluCDN},             {"microsoftJDK", ep::MicrosoftJDK},
      {"microsoftLogin", ep::MicrosoftLogin}, {"xboxUserAuth", ep::XboxUserAuth},
      {"xboxXSTS", ep::XboxXSTS},           {"minecraftServices", ep::MinecraftServices},
      {"sessionServer", ep::SessionServer}, {"textures", ep::Textures},
      {"authlibInjector", ep::AuthlibInjector}, {"paperAPI", ep::PaperAPI},
      {"purpurAPI", ep::PurpurAPI},         {"serverCoreMirror", ep::ServerCoreMirror},
      {"minecraftNet", ep::MinecraftNet},   {"launcherContent", ep::LauncherContent},
      {"statusService", ep::StatusService}, {"fortuneService", ep::FortuneService},
      {"updateManifest", ep::UpdateManifest}, {"updateMirror", ep::UpdateMirror},
      {"fileShare", ep::FileShare},         {"playerInfo", ep::PlayerInfo},
      {"serverCoreSite", ep::ServerCoreSite},
  };
  return table;
}

namespace {

struct Map {
  std::shared_mutex mu;
  // Kept apart from prefixes being empty: an empty map that was loaded is a valid result and is
  // not read again.
  bool loaded = false;
  std::map<std::string, std::string> prefixes;
};

Map& theMap() {
  static Map m;
  return m;
}

// Any failure gives an empty map, which leaves addresses unchanged. Entries with an empty key are
// dropped because that key would match every address.
std::map<std::string, std::string> load() {
  std::map<std::string, std::string> out;
  auto env = detail::EnvUTF8("VELMORA_ENDPOINTS");
  if (!env || env->empty()) return out;
  const std::string& file = *env;
  auto text = util::ReadFile(util::U8Path(file));
  if (!text) {
    util::Logf("VELMORA_ENDPOINTS: {}", text.error().text());
    return out;
  }
  auto j = util::ParseJSON(*text);
  if (!j || !j->is_object()) {
    util::Logf("VELMORA_ENDPOINTS: {} is not a JSON object", file);
    return out;
  }
  for (auto it = j->begin(); it != j->end(); ++it)
    if (it.value().is_string() && !it.key().empty()) out[it.key()] = it.value().get<std::string>();
  return out;
}

}  // namespace

void ReloadEndpoints() {
  // Read before the lock is taken, so rewrites don't wait on the disk. A failed read still
  // replaces the old map, with an empty one.
  auto fresh = load();
  auto& m = theMap();
  std::unique_lock lk(m.mu);
  m.prefixes = std::move(fresh);
  m.loaded = true;
}

std::string Rewrite(std::string_view url) {
  auto& m = theMap();
  {
    std::shared_lock lk(m.mu);
    if (m.loaded) {
      if (m.prefixes.empty()) return std::string(url);
      const std::pair<const std::string, std::string>* best = nullptr;
      // Plain, case-sensitive text comparison: with keys "x/" and "x/y/", "x/y/z" takes the second
      // and keeps only "z" behind the replacement.
      for (const auto& kv : m.prefixes)
        if (url.substr(0, kv.first.size()) == kv.first && (!best || kv.first.size() > best->first.size()))
          best = &kv;
      if (!best) return std::string(url);
      return best->second + std::string(url.substr(best->first.size()));
    }
  }
  {
    std::unique_lock lk(m.mu);
    // Another thread may have loaded the map between the two locks. This lock must end before the
    // call below, which locks the same mutex again.
    if (!m.loaded) {
      m.prefixes = load();
      m.loaded = true;
    }
  }
  return Rewrite(url);
}

bool IsSet(std::string_view base) {
  if (base.empty()) return false;
  // HostOf drops the port, which would otherwise hide the suffix.
  std::string host = util::ToLower(HostOf(Rewrite(base)));
  return !host.empty() && !util::EndsWith(host, ".invalid");
}

}  // namespace netx
