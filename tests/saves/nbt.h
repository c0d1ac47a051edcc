#pragma once
// Builders for the test worlds: NBT bytes written tag by tag, gzip through
// zlib, and level.dat contents shaped like the game's own.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace savestest {

enum Tag : std::uint8_t {
  kEnd = 0, kByte = 1, kShort = 2, kInt = 3, kLong = 4, kFloat = 5, kDouble = 6,
  kByteArray = 7, kString = 8, kList = 9, kCompound = 10, kIntArray = 11, kLongArray = 12,
};

// Big-endian NBT, written in order. Named tags go through the tag methods;
// list elements through the payload methods (u8 ... text).
class Nbt {
 public:
  Nbt& begin(std::string_view name) { return head(kCompound, name); }
  Nbt& end() { return u8(kEnd); }
  Nbt& str(std::string_view name, std::string_view v) { return head(kString, name).text(v); }
  Nbt& i8(std::string_view name, std::int8_t v) { return head(kByte, name).u8(static_cast<std::uint8_t>(v)); }
  Nbt& i16(std::string_view name, std::int16_t v) { return head(kShort, name).be(static_cast<std::uint16_t>(v), 2); }
  Nbt& i32(std::string_view name, std::int32_t v) { return head(kInt, name).be(static_cast<std::uint32_t>(v), 4); }
  Nbt& i64(std::string_view name, std::int64_t v) { return head(kLong, name).be(static_cast<std::uint64_t>(v), 8); }
  Nbt& f32(std::string_view name, float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return head(kFloat, name).be(u, 4);
  }
  Nbt& f64(std::string_view name, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    return head(kDouble, name).be(u, 8);
  }
  // An array tag (7, 11 or 12) of count elements, each filled with 0x5A.
  Nbt& array(Tag type, std::string_view name, std::int32_t count) {
    head(type, name).be(static_cast<std::uint32_t>(count), 4);
    std::size_t w = type == kByteArray ? 1 : type == kIntArray ? 4 : 8;
    if (count > 0) b_.append(static_cast<std::size_t>(count) * w, '\x5A');
    return *this;
  }
  // A list header; the caller writes count payloads of elem after it.
  Nbt& list(std::string_view name, Tag elem, std::int32_t count) {
    return head(kList, name).u8(elem).be(static_cast<std::uint32_t>(count), 4);
  }
  // An unnamed list header, as an element of a list of lists.
  Nbt& listPayload(Tag elem, std::int32_t count) { return u8(elem).be(static_cast<std::uint32_t>(count), 4); }

  Nbt& head(std::uint8_t type, std::string_view name) { return u8(type).text(name); }
  Nbt& u8(std::uint8_t v) {
    b_.push_back(static_cast<char>(v));
    return *this;
  }
  Nbt& be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
  }
  Nbt& text(std::string_view s) {
    be(s.size(), 2);
    b_.append(s);
    return *this;
  }
  Nbt& raw(std::string_view s) {
    b_.append(s);
    return *this;
  }

  const std::string& bytes() const { return b_; }

 private:
  std::string b_;
};

inline std::string gzip(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// A level.dat of a current game version: the seed in WorldGenSettings, the
// version in Version, and the usual neighbours (a player with an inventory
// list, game rules, arrays) that the reader must walk over intact.
inline std::string modernLevel(std::string_view levelName, std::int64_t seed, std::string_view version) {
  Nbt n;
  n.begin("").begin("Data");
  n.i8("allowCommands", 0).i32("DataVersion", 3700).i64("DayTime", 6000).f64("BorderCenterX", 0.5);
  n.f32("BorderDamagePerBlock", 0.2f).i8("Difficulty", 2);
  n.list("ServerBrands", kString, 1).text("vanilla");
  n.str("LevelName", levelName);
  n.begin("Version").i32("Id", 3700).str("Name", version).str("Series", "main").i8("Snapshot", 0).end();
  n.begin("Player").i16("Air", 300);
  n.list("Inventory", kCompound, 2);
  n.i8("Count", 1).i8("Slot", 0).str("id", "minecraft:torch").end();
  n.i8("Count", 64).i8("Slot", 1).str("id", "minecraft:dirt").begin("tag").str("Name", "x").end().end();
  n.array(kIntArray, "UUID", 4).list("Pos", kDouble, 3).be(0, 8).be(0, 8).be(0, 8);
  n.list("Motion", kList, 2).listPayload(kFloat, 1).be(0, 4).listPayload(kEnd, 0);
  n.str("Dimension", "minecraft:overworld");
  n.end();
  n.array(kByteArray, "Raw", 17).array(kLongArray, "Heightmap", 3);
  n.begin("GameRules").str("doDaylightCycle", "true").str("keepInventory", "false").end();
  n.begin("WorldGenSettings").i8("bonus_chest", 0).i64("seed", seed).i8("generate_features", 1);
  n.begin("dimensions").begin("minecraft:overworld").str("type", "minecraft:overworld");
  n.begin("generator").str("type", "minecraft:noise").str("settings", "minecraft:overworld").end();
  n.end().end();
  n.end();
  n.i32("SpawnX", -120).i32("SpawnY", 64).i32("SpawnZ", 32);
  n.end().end();
  return n.bytes();
}

// A level.dat from before 1.16: the seed as the long RandomSeed in Data and
// no Version compound.
inline std::string oldLevel(std::string_view levelName, std::int64_t seed) {
  Nbt n;
  n.begin("").begin("Data");
  n.i64("RandomSeed", seed).str("generatorName", "default").i32("version", 19133);
  n.str("LevelName", levelName).i64("LastPlayed", 1400000000000LL);
  n.end().end();
  return n.bytes();
}

}  // namespace savestest
