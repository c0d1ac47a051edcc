// Seed worlds: every world folder of the game directory and of the
// instances, with the name, seed and game version read from its level.dat.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "api/api.h"
#include "api/fileio.h"
#include "api/http.h"
#include "api/leveldat.h"
#include "inst/inst.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {


namespace {

// One pass over NBT bytes. Every read checks the bytes that are left first,
// so cut or damaged data never reads past the end; counts are bounded and
// nesting is limited, so no input makes it run long or deep.
class nbtReader {
 public:
  explicit nbtReader(std::string_view data) : data_(data) {}

  // Reads tags until the end tag or the end of the data. depth is the level
  // of the compound being read (0 for the file itself, whose one tag is the
  // root compound at level 1). out may be null: the values are not wanted.
  void compound(const std::string& prefix, int depth, LevelMap* out) {
    while (!stop_) {
      if (pos_ >= data_.size()) return;
      int type = static_cast<unsigned char>(data_[pos_++]);
      if (type == 0) return;
      std::string_view name;
      if (!text(name)) return;
      switch (type) {
        case 3: {  // int
          if (!need(4)) return;
          auto v = static_cast<std::int32_t>(be(4));
          if (out && name == "RandomSeed") (*out)[prefix + ".seed"] = std::to_string(v);
          break;
        }
        case 4: {  // long
          if (!need(8)) return;
          auto v = static_cast<std::int64_t>(be(8));
          if (out && (util::EqualFold(name, "seed") || name == "RandomSeed")) (*out)[prefix + ".seed"] = std::to_string(v);
          break;
        }
        case 8: {  // string
          std::string_view s;
          if (!text(s)) return;
          if (out) (*out)[path(prefix, name)] = fromModifiedUTF8(s);
          break;
        }
        case 10:  // compound
          if (depth + 1 > kNBTMaxDepth) {
            stop_ = true;
            return;
          }
          compound(out ? path(prefix, name) : std::string(), depth + 1, out);
          break;
        default:
          if (!skip(type, depth)) return;
      }
    }
  }

  // Moves over one payload of the type held by a container at level depth;
  // false when it cannot (unknown type, negative or oversized count, data
  // that ends first) or when the nesting limit ended the reading.
  bool skip(int type, int depth) {
    switch (type) {
      case 1:
        return advance(1);
      case 2:
        return advance(2);
      case 3:
      case 5:
        return advance(4);
      case 4:
      case 6:
        return advance(8);
      case 7:
        return array(1);
      case 8: {
        std::string_view s;
        return text(s);
      }
      case 9: {
        if (depth + 1 > kNBTMaxDepth) {
          stop_ = true;
          return false;
        }
        if (!need(5)) return false;
        int elem = static_cast<unsigned char>(data_[pos_++]);
        auto n = static_cast<std::int32_t>(be(4));
        if (n < 0 || n > kNBTMaxList) return false;
        if (std::size_t w = fixedWidth(elem)) return advance(static_cast<std::size_t>(n) * w);
        for (std::int32_t i = 0; i < n; ++i) {
          // Compounds at the end of the data end quietly: the rest of the
          // list would only repeat that.
          if (elem == 10 && pos_ >= data_.size()) return !stop_;
          if (!skip(elem, depth + 1)) return false;
        }
        return true;
      }
      case 10:
        if (depth + 1 > kNBTMaxDepth) {
          stop_ = true;
          return false;
        }
        compound(std::string(), depth + 1, nullptr);
        return !stop_;
      case 11:
        return array(4);
      case 12:
        return array(8);
      default:
        return false;
    }
  }

 private:
  static std::string path(const std::string& prefix, std::string_view name) {
    if (prefix.empty()) return std::string(name);
    std::string p;
    p.reserve(prefix.size() + 1 + name.size());
    p.append(prefix).append(1, '.').append(name);
    return p;
  }
  static std::size_t fixedWidth(int type) {
    switch (type) {
      case 1:
        return 1;
      case 2:
        return 2;
      case 3:
      case 5:
        return 4;
      case 4:
      case 6:
        return 8;
      default:
        return 0;
    }
  }

  bool need(std::size_t n) const { return data_.size() - pos_ >= n; }
  bool advance(std::size_t n) {
    if (!need(n)) return false;
    pos_ += n;
    return true;
  }
  // n big-endian bytes (the caller checked they are there).
  std::uint64_t be(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(data_[pos_++]);
    return v;
  }
  // An unsigned 16-bit length and that many bytes, taken as they are.
  bool text(std::string_view& out) {
    if (!need(2)) return false;
    auto n = static_cast<std::size_t>(be(2));
    if (!need(n)) return false;
    out = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  // A signed 32-bit count and that many elements of width bytes.
  bool array(std::size_t width) {
    if (!need(4)) return false;
    auto n = static_cast<std::int32_t>(be(4));
    if (n < 0) return false;
    return advance(static_cast<std::size_t>(n) * width);
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  bool stop_ = false;  // the nesting limit ended the reading
};

// The whole decompressed content of a gzip file, at most limit bytes.
// Concatenated gzip members are read one after the other.
Result<std::string> gunzipFile(const std::string& file, std::size_t limit) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(openStdio(file, false), &std::fclose);
  if (!f) return Error("open " + file + ": " + util::ErrnoText(errno));
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error("gzip: 初始化失败");
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&zs};

  std::vector<unsigned char> in(64 * 1024), buf(64 * 1024);
  std::string out;
  bool memberDone = false;
  for (;;) {
    if (zs.avail_in == 0) {
      std::size_t n = std::fread(in.data(), 1, in.size(), f.get());
      if (n == 0) {
        if (std::ferror(f.get())) return Error("read " + file + ": " + util::ErrnoText(errno));
        if (memberDone) return out;
        return Error("gzip: unexpected EOF");
      }
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(n);
    }
    if (memberDone) {
      if (inflateReset(&zs) != Z_OK) return Error("gzip: 重置失败");
      memberDone = false;
    }
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(std::min(buf.size(), limit - out.size()));
    uInt room = zs.avail_out;
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(buf.data()), room - zs.avail_out);
    if (rc == Z_STREAM_END) {
      memberDone = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Error(std::string("gzip: ") + (zs.msg ? zs.msg : "invalid data"));
    }
    if (out.size() >= limit) return out;
  }
}

ojson worldJSON(const WorldSeed& w) {
  return ojson{{"name", w.name}, {"seed", w.seed}, {"version", w.version}, {"dir", w.dir}};
}

std::string valueOf(const LevelMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

LevelMap readNBT(std::string_view data) {
  LevelMap m;
  nbtReader r(data);
  r.compound(std::string(), 0, &m);
  return m;
}

Result<LevelMap> readLevelDat(const std::string& path) {
  auto data = gunzipFile(path, kLevelDatLimit);
  if (!data) return data.error();
  return readNBT(*data);
}

Status Server::seedMapWorlds(const httplib::Request&, httplib::Response& res) {
  std::vector<fs::path> folders;
  folders.push_back(util::U8Path(cfg::P().MC) / "saves");
  for (const auto& m : inst::List()) folders.push_back(util::U8Path(inst::Dir(m.id)) / "saves");

  std::set<std::string> seen;
  ojson worlds = ojson::array();
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    std::vector<std::string> names;
    for (auto endIt = fs::directory_iterator(); it != endIt; it.increment(ec)) {
      if (ec) break;
      std::error_code sec;
      if (it->symlink_status(sec).type() == fs::file_type::directory) names.push_back(util::U8String(it->path().filename()));
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      fs::path dir = folder / util::U8Path(name);
      // A folder reached twice (the same instance folder listed again, or
      // through a link) is read once.
      std::error_code cec;
      fs::path key = fs::weakly_canonical(dir, cec);
      if (cec) key = dir.lexically_normal();
      if (!seen.insert(util::U8String(key)).second) continue;
      auto level = readLevelDat(util::U8String(dir / "level.dat"));
      if (!level) continue;
      WorldSeed w;
      w.name = valueOf(*level, "Data.LevelName");
      if (w.name.empty()) w.name = name;
      w.seed = valueOf(*level, "Data.WorldGenSettings.seed");
      if (w.seed.empty()) w.seed = valueOf(*level, "Data.seed");
      w.version = valueOf(*level, "Data.Version.Name");
      w.dir = util::U8String(dir);
      worlds.push_back(worldJSON(w));
    }
  }
  writeJSON(res, 200, ojson{{"ok", true}, {"worlds", std::move(worlds)}});
  return {};
}

}  // namespace api
