#pragma once
// Package-private pieces of the speed probe, shared with its tests.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "speed/speed.h"

namespace speed::detail {

using Clock = std::chrono::steady_clock;

// Replaces the clock the cache ages by (nullptr: the steady clock).
void SetClock(std::function<Clock::time_point()> now);

// Empties the cache, clears the running flag and sets the pick back to
// "bmclapi" with no pick time.
void Reset();

// Whether a cache probe (Snapshot) is under way.
bool Probing();

// Probes the given targets in parallel and sorts the results.
std::vector<Result> RunTargets(const std::vector<Target>& targets);

// The stable order of a result list: reachable first, faster, lower latency.
void Sort(std::vector<Result>& results);

// The game-source pick over a result list, in its order.
std::string Pick(const std::vector<Result>& results);

}  // namespace speed::detail
