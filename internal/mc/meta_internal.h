#pragma once
// Package-private pieces of the version code, shared by its .cpp files and
// its tests.
#include <string>

#include "mc/mc.h"

namespace mc::detail {

// The merge key of a library: group and artifact, plus the classifier when
// the name has one; the version is left out. An entry with a natives map has
// the classifier of this machine's native jar (${arch} read as 64).
std::string libKey(const Library& lib);

// Forgets the manifest held in memory (the cache file stays).
void ResetManifestCache();
// Makes the manifest held in memory older than its ten minutes.
void ExpireManifestCache();

}  // namespace mc::detail
