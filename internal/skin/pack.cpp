// The skin resource pack: a zip in memory that puts one skin under every
// built-in player texture, written into an instance and switched on in its
// options.txt.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "skin/skin.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sys.h"

namespace skin {

namespace fs = std::filesystem;
using util::Error;
using util::Result;
using util::Status;

namespace {

// Has to stay "file/" plus kPackName: ApplyPack() writes the file under that name, and
// enablePack() lists it under this one.
constexpr const char* kPackItem = "file/velmora-skin.zip";
constexpr const char* kBuiltinSkins[] = {"steve", "alex", "ari", "efe", "kai", "makena", "noor", "sunny", "zuri"};

// Low byte first, as zip requires. Bits above the lowest 16 are dropped, so lengths and counts
// passed here must stay below 65536.
void put16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// The window size of -15 asks zlib for a bare deflate stream; a zip entry must not carry the zlib
// header and checksum.
Result<std::string> deflateRaw(std::string_view in) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Error("zip: 压缩初始化失败");
  // Room for the worst case, so the single deflate() call with Z_FINISH can reach Z_STREAM_END
  // without a loop.
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Runs before rc is examined, so the zlib state is released on both outcomes.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Error("zip: 压缩失败");
  return out;
}

// One lock per instance folder, so two applies to the same instance never
// interleave their pack and options.txt writes.
std::mutex& folderLock(const std::string& dir) {
  // Guards the map alone and is released on return; the caller then locks the folder's own mutex.
  // Entries are not erased and each mutex sits behind a pointer, so the returned reference stays
  // valid while the map grows.
  static std::mutex mapMu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> l(mapMu);
  // Normalised as text, so "a/./b" and "a/b" share one lock.
  auto& m = locks[util::U8String(util::U8Path(dir).lexically_normal())];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace

// Fills two buffers side by side: out gets each local header with its data, central gets the
// matching directory record. The directory is appended at the end, once all offsets are known.
Result<std::string> zipArchive(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    auto packed = deflateRaw(e.data);
    if (!packed) return packed.error();
    auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                static_cast<uInt>(e.data.size())));
    // Taken before the header is appended, because the directory record must point at the header's
    // first byte.
    auto offset = static_cast<std::uint32_t>(out.size());
    // Local header: no modification time (DOS time and date 0).
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    // Method 8 is deflate and must match what deflateRaw() produced; the directory record repeats
    // it.
    put16(out, 8);
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    // Packing and the checksum are done before the header is written, so the real sizes go here
    // and no trailing data descriptor is needed.
    put32(out, static_cast<std::uint32_t>(packed->size()));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put16(out, static_cast<unsigned>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += *packed;

    // The fields shared with the local header must carry the same values, since readers find
    // entries through this record.
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, 8);
    put16(central, 0);
    put16(central, 0);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(packed->size()));
    put32(central, static_cast<std::uint32_t>(e.data.size()));
    put16(central, static_cast<unsigned>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  // Must be read before central is appended: it is where the directory starts.
  auto cdOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Written twice on purpose: the entries on this disk and the entries in total, which are equal
  // in a single-part archive.
  put16(out, static_cast<unsigned>(entries.size()));
  put16(out, static_cast<unsigned>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cdOffset);
  put16(out, 0);
  return out;
}

// The whole trimmed part must be a number: "12" gives 12, while "12a", an empty part or an
// overflowing value gives 0.
int atoi(const std::vector<std::string>& parts, size_t i) {
  if (i >= parts.size()) return 0;
  std::string t = util::Trim(parts[i]);
  std::string_view v = t;
  // std::from_chars does not accept a leading plus sign.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  int n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return 0;
  return n;
}

int PackFormat(std::string_view gameVersion) {
  std::string v = util::Trim(gameVersion);
  // Anything that does not begin with "1.", such as a snapshot name, gets the fallback 15, as does
  // a minor above 21.
  if (!util::StartsWith(v, "1.")) return 15;
  auto parts = util::Split(std::string_view(v).substr(2), '.');
  // A missing patch counts as 0. "1.20.4" gives minor 20 and patch 4, so 22; plain "1.20" gives
  // patch 0, so 15. The tests below run upwards, each relying on the earlier ones having failed.
  int minor = atoi(parts, 0), patch = atoi(parts, 1);
  if (minor <= 8) return 1;
  if (minor <= 10) return 2;
  if (minor <= 12) return 3;
  if (minor <= 14) return 4;
  if (minor == 15) return 5;
  if (minor == 16) return patch <= 1 ? 5 : 6;
  if (minor == 17) return 7;
  if (minor == 18) return 8;
  if (minor == 19) return patch <= 2 ? 9 : patch == 3 ? 12 : 13;
  if (minor == 20) {
    if (patch <= 1) return 15;
    if (patch == 2) return 18;
    if (patch <= 4) return 22;
    return 32;
  }
  if (minor == 21) {
    if (patch <= 1) return 34;
    if (patch <= 3) return 42;
    if (patch == 4) return 46;
    if (patch == 5) return 55;
    if (patch == 6) return 63;
    if (patch <= 8) return 64;
    return 69;
  }
  return 15;
}

bool ReadsLegacySkins(std::string_view gameVersion) {
  std::string v = util::Trim(gameVersion);
  if (!util::StartsWith(v, "1.")) return false;
  auto parts = util::Split(std::string_view(v).substr(2), '.');
  std::string minor = parts.empty() ? std::string() : util::Trim(parts[0]);
  // atoi() turns a part like "20-pre1" into 0, which the last line would take for a version before
  // 1.8; such names are sorted out here.
  if (minor.empty() || minor.find_first_not_of("0123456789") != std::string::npos) return false;
  return atoi(parts, 0) <= 7;
}

Result<std::string> BuildPack(std::string_view png, std::string_view gameVersion) {
  // From 1.8 the game's player model reads the square layout; a legacy skin
  // put in as it is would leave the left limbs and overlays pointing at
  // nothing.
  std::string layout(png);
  if (!ReadsLegacySkins(gameVersion)) {
    auto modern = Modernize(png);
    if (!modern) return modern.error();
    layout = std::move(modern).value();
  }
  auto classic = Convert(layout, "classic");
  if (!classic) return classic.error();
  // Failure is tolerated here: a 64 x 32 skin kept for an old game passes the classic conversion
  // unchanged but cannot become slim, so the classic image fills the slim slots too.
  auto slimConv = Convert(layout, "slim");
  const std::string& slim = slimConv ? slimConv->png : classic->png;
  std::vector<ZipEntry> entries;
  // Doubled braces are fmt's escape for a single one; the two single pairs take the format number
  // and the description. The wide supported_formats range keeps games that read that field from
  // marking the pack as incompatible.
  entries.push_back({"pack.mcmeta", fmt::format(R"({{"pack":{{"pack_format":{},"description":"{}","supported_formats":{{"min_inclusive":1,"max_inclusive":9999}}}}}})",
                                                PackFormat(gameVersion), "柚岚启动器 · 离线皮肤")});
  // Both the older direct paths and the newer wide and slim folders are written for every version;
  // the game looks up the ones it knows. With pack.mcmeta that makes 3 + 9 * 2 = 21 entries.
  entries.push_back({"assets/minecraft/textures/entity/steve.png", classic->png});
  entries.push_back({"assets/minecraft/textures/entity/alex.png", slim});
  for (const char* name : kBuiltinSkins) {
    entries.push_back({fmt::format("assets/minecraft/textures/entity/player/wide/{}.png", name), classic->png});
    entries.push_back({fmt::format("assets/minecraft/textures/entity/player/slim/{}.png", name), slim});
  }
  return zipArchive(entries);
}

// Works in two passes: split at commas outside quotes, then decode each piece. The brackets are
// optional, and ["a,b",c] gives the two items a,b and c.
std::vector<std::string> parseList(std::string_view text) {
  std::string t = util::Trim(text);
  std::string_view v = t;
  if (!v.empty() && v.front() == '[') v.remove_prefix(1);
  if (!v.empty() && v.back() == ']') v.remove_suffix(1);
  std::vector<std::string> raw;
  std::string cur;
  bool quoted = false, escaped = false;
  for (char c : v) {
    if (quoted) {
      // A character after a backslash is taken as it is, so an escaped quote does not end the
      // string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        quoted = false;
      }
      // Quotes and backslashes are kept, because the second pass parses the whole literal as JSON.
      cur.push_back(c);
    } else if (c == '"') {
      quoted = true;
      cur.push_back(c);
    } else if (c == ',') {
      raw.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last piece has no comma after it. For "[]" it is empty and gets skipped below, giving an
  // empty list.
  raw.push_back(std::move(cur));
  std::vector<std::string> items;
  for (auto& r : raw) {
    std::string item = util::Trim(r);
    if (item.empty()) continue;
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
      // The false turns exceptions off; a literal that does not parse falls through and is kept as
      // raw text, so no entry of the player's list is lost.
      auto j = nlohmann::json::parse(item, nullptr, false);
      if (!j.is_discarded() && j.is_string()) {
        items.push_back(j.get<std::string>());
        continue;
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string encodeList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('"');
    // Unsigned matters: with a signed char, UTF-8 bytes from 0x80 up would be negative, pass the c
    // < 0x20 test and be escaped one by one.
    for (unsigned char c : items[i]) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
          else
            out.push_back(static_cast<char>(c));
      }
    }
    out.push_back('"');
  }
  out.push_back(']');
  return out;
}

// Takes no lock itself. ApplyPack() calls it with the folder lock held, and that mutex is not
// recursive, so locking it here again would deadlock.
Status enablePack(const std::string& instanceDir) {
  fs::path file = util::U8Path(instanceDir) / "options.txt";
  std::vector<std::string> lines;
  util::sys::StatInfo st;
  // A link that leads out of the instance counts as missing, as everywhere
  // else: what it points at is never read into the instance, and the write
  // below replaces the link itself.
  bool outside = util::LExists(file) && !util::ResolveInside(util::U8Path(instanceDir), file);
  if (!outside && util::sys::Stat(file, &st) == 0) {
    // A file that exists but cannot be read is left alone: writing only the
    // two lines would lose the player's settings.
    if (!st.isRegular) return Error(fmt::format("read {}: 不是普通文件", util::U8String(file)));
    auto text = util::ReadFile(file);
    if (!text) return text.error();
    // Windows line ends become plain newlines, so no carriage return clings to a value, and the
    // file is written back with plain newlines.
    std::string t = util::ReplaceAll(std::move(text).value(), "\r\n", "\n");
    while (!t.empty() && t.back() == '\n') t.pop_back();
    if (!t.empty()) lines = util::Split(t, '\n');
  } else if (!outside && errno != ENOENT) {
    // A missing file just leaves lines empty; any other stat failure stops here, before the write
    // could replace settings that were not read.
    return Error(fmt::format("stat {}: {}", util::U8String(file), util::ErrnoText(errno)));
  }
  for (std::string key : {"resourcePacks", "incompatibleResourcePacks"}) {
    // The colon is part of the match, so a longer key that merely begins with the same word is not
    // taken for this one.
    std::string prefix = key + ":";
    int found = -1;
    std::vector<std::string> list;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string trimmed = util::Trim(lines[i]);
      if (util::StartsWith(trimmed, prefix)) {
        found = static_cast<int>(i);
        // Only the first matching line is read and later rewritten in place; a key that is not
        // found gets a new line at the end.
        list = parseList(std::string_view(trimmed).substr(prefix.size()));
        break;
      }
    }
    // The last pack of resourcePacks is the one on top: the skin goes
    // there, so that no texture pack that also draws players hides it. The
    // other list only records that the player accepts the pack's format.
    bool has = std::find(list.begin(), list.end(), kPackItem) != list.end();
    if (key == "resourcePacks") {
      // Removing first makes a repeated apply move the entry instead of doubling it: [skin, x]
      // becomes [x, skin].
      list.erase(std::remove(list.begin(), list.end(), kPackItem), list.end());
      list.push_back(kPackItem);
    } else if (!has) {
      list.push_back(kPackItem);
    }
    std::string line = prefix + encodeList(list);
    if (found >= 0)
      lines[static_cast<size_t>(found)] = line;
    else
      lines.push_back(line);
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  return util::WriteFileAtomic(file, out);
}

Status ApplyPack(const std::string& instanceDir, std::string_view pack) {
  // Held until enablePack() returns, so it covers both the pack file and options.txt.
  std::lock_guard<std::mutex> l(folderLock(instanceDir));
  fs::path dir = util::U8Path(instanceDir) / "resourcepacks";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", util::U8String(dir), ec.message()));
  // Written beside its target, so the rename stays within one folder and a half-written pack does
  // not appear under the final name.
  fs::path part = dir / (std::string(kPackName) + ".part");
  if (auto st = util::WriteFile(part, pack); !st) return st;
  // Replaces the pack of an earlier apply.
  if (util::sys::Rename(part, dir / kPackName) != 0)
    return Error(fmt::format("rename {}: {}", util::U8String(part), util::ErrnoText(errno)));
  // Comes last, so options.txt names the pack only once the file is in place. If this step fails,
  // the new pack stays in the folder and the error is returned.
  return enablePack(instanceDir);
}

}  // namespace skin
