#pragma once
// Speed probe of the download sources: three game-file sources and two
// mod-resource sources, measured in parallel, cached for ten minutes, and the
// pick of the fastest game source for the automatic download source.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace speed {

// One probe target. The URL is not part of its JSON form.
struct Target {
  std::string Key;   // "bmclapi", "mcmirror", "mojang", "mcimirror", "modrinth"
  std::string Name;  // shown in the network settings
  std::string Kind;  // "game" or "mod"
  std::string URL;
};

// One probe's outcome; the JSON keys keep this order, err only when set.
struct Result {
  std::string Key;
  std::string Name;
  std::string Kind;
  bool OK = false;         // a speed was measured
  std::int64_t MS = 0;     // request to reply headers, 0 without a usable reply
  std::int64_t Speed = 0;  // bytes per second, 0 unless OK
  std::string Err;         // transport error or "HTTP <status>"
  std::int64_t Bytes = 0;  // body bytes read; not part of the JSON form
};
void to_json(nlohmann::json& j, const Result& r);
void to_json(nlohmann::ordered_json& j, const Result& r);

// The five targets in their table order.
std::vector<Target> Targets();

// One measurement: at most 512 KiB read, reading stops 1.2 s after the reply
// headers, one 9 s deadline overall. Never fails; the outcome is the result.
Result Probe(const Target& t);

// Probes all targets at once; reachable first, then faster, then lower
// latency, full ties in table order.
std::vector<Result> Run();

// The cached results while younger than ten minutes; while a probe runs, the
// cache as it is (possibly empty); else a fresh probe that the caller waits for.
std::vector<Result> Snapshot();

// Stores a caller's result list as the cache and re-picks the game source;
// an empty list changes nothing.
void Commit(const std::vector<Result>& results);

// The game-file source for the automatic mode: "official", "bmclapi" or
// "mcmirror" ("bmclapi" until the first probe). Never waits; a pick older
// than ten minutes starts a background probe.
std::string BestGameSource();

// Starts the warm-up probe (1.2 s after the call, on its own thread).
void Warm();

}  // namespace speed
