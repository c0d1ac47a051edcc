#pragma once
// Package-private pieces of the version code, shared by its .cpp files and
// its tests.
#include <string>

#include "mc/mc.h"

namespace mc::detail {

// The merge key of a library: group and artifact, plus the classifier when
// the name has one; the version is left out.
std::string libKey(const Library& lib);

// Forgets the manifest held in memory (the cache file stays).
void ResetManifestCache();
// Makes the manifest held in memory older than its ten minutes.
void ExpireManifestCache();

}  // namespace mc::detail
