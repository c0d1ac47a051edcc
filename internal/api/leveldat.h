#pragma once
// The part of a world's level.dat (gzip-compressed NBT) that the seed map
// reads: a single pass over the tags that keeps a flat map from dotted tag
// paths ("Data.LevelName") to texts, holding only string tags and the seed.
// It is no general NBT reader: it writes nothing and builds no tree.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "util/result.h"

namespace api {

using LevelMap = std::map<std::string, std::string>;

// The most decompressed bytes read from one level.dat; what follows is
// ignored without an error.
inline constexpr std::size_t kLevelDatLimit = 32u << 20;
// The deepest compound or list read (the root compound is level 1); one
// deeper ends the reading of the file, keeping what was collected.
inline constexpr int kNBTMaxDepth = 64;
// The most elements a list may declare.
inline constexpr std::int32_t kNBTMaxList = 0x400000;

// The text of an NBT string, which the game writes in Java's modified
// UTF-8 (U+0000 as C0 80, a character outside the BMP as its two UTF-16
// halves of three bytes each), as plain UTF-8. Four-byte sequences that
// other tools write are kept; a lone half or a broken sequence becomes
// U+FFFD.
std::string fromModifiedUTF8(std::string_view s);

// The flat map of decompressed NBT bytes. Entries: every string tag directly
// inside a compound under its path, in UTF-8; a long tag named "seed" (any case) or
// "RandomSeed", and an int tag named "RandomSeed", as "<parent path>.seed"
// with its signed decimal value. Damaged or cut data stops the compound being
// read; the map holds what was read before.
LevelMap readNBT(std::string_view data);

// Decompresses the file (at most kLevelDatLimit bytes) and walks it with
// readNBT. Errors: opening the file, a bad gzip header, corrupt or cut
// compressed data.
util::Result<LevelMap> readLevelDat(const std::string& path);

// One world of the seed map.
struct WorldSeed {
  std::string name;     // LevelName, else the folder's name
  std::string seed;     // decimal text, possibly empty
  std::string version;  // the game version that last saved the world, possibly empty
  std::string dir;      // the world folder's full path
};

}  // namespace api
