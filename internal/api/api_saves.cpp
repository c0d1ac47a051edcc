// World saves: the worlds of every Java instance (/api/saves) and opening one
// of them in the outside save editor (/api/saves/open).

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "api/api.h"
#include "api/http.h"
#include "api/leveldat.h"
#include "inst/inst.h"
#include "saveeditor/saveeditor.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/sys.h"

namespace api {

namespace {

// Worlds are looked up on disk at each request and nothing is kept between the two routes, so
// saveOpen() checks again what saves() once listed. saves() collects each Java instance's worlds
// through worldsIn() and drops instances that have none. saveOpen() takes names, not paths, and
// checks them before it builds the path for the editor. Apart from that, fromModifiedUTF8() turns
// Java's modified UTF-8 into standard UTF-8, writing each code point with putUTF8(), which relies
// on being given a value no higher than 0x10FFFF.
void putUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// Modified UTF-8 differs from the standard in two ways handled here: NUL is written as C0 80, and
// a character above U+FFFF as two surrogates of three bytes each. Broken input never fails; it
// becomes U+FFFD.
std::string fromModifiedUTF8(std::string_view s) {
  constexpr std::uint32_t kBad = 0xFFFD;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  // One sequence of n bytes at i led by lead bits; 0 when it is broken.
  auto seq = [&](std::size_t i, std::size_t n, std::uint32_t& cp) -> std::size_t {
    // Indexed by the sequence length, to keep only the lead byte's payload bits. Entry 0 is
    // filler, as seq is called only with n of 1 to 4.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    cp = byte(i) & kLeadMask[n];
    for (std::size_t k = 1; k < n; ++k) {
      if (!cont(i + k)) return 0;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    return n;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = byte(i);
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    std::uint32_t cp = 0;
    std::size_t used = n ? seq(i, n, cp) : 0;
    if (!used) {
      // One replacement is written per bad byte, and reading goes on at the next byte, so intact
      // text after the damage survives.
      putUTF8(out, kBad);
      ++i;
      continue;
    }
    i += used;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The high half of a pair: the low half follows in three bytes.
      std::uint32_t lo = 0;
      // i already stands behind the high half. ED A0 BD ED B8 80 gives 0xD83D and 0xDE00, so cp =
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If no low half follows, i does not move and
      // those bytes are decoded on their own in the next round.
      if (i < s.size() && (byte(i) & 0xF0) == 0xE0 && seq(i, 3, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
        i += 3;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      } else {
        cp = kBad;
      }
    } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      // A low half without its high half is no character, and a four-byte sequence can carry
      // values above the Unicode limit.
      cp = kBad;
    }
    putUTF8(out, cp);
  }
  return out;
}

namespace {

struct saveEntry {
  std::string folder;
  std::int64_t modified = 0;  // level.dat's modification time, seconds since 1970
  std::int64_t size = 0;      // level.dat's size in bytes
};

// The worlds in an instance's saves folder, newest first: sub-folders whose
// name does not begin with "." and that hold a level.dat that is no folder.
std::vector<saveEntry> worldsIn(const fs::path& saves) {
  std::vector<saveEntry> out;
  std::error_code ec;
  fs::directory_iterator it(saves, ec);
  // An instance without a readable saves folder simply has no worlds.
  if (ec) return out;
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    // A read error midway ends the scan but keeps the worlds found so far.
    if (ec) break;
    std::string name = util::U8String(it->path().filename());
    if (name.empty() || name[0] == '.') continue;
    std::error_code sec;
    // symlink_status does not follow links, so a linked folder is not listed as a world.
    if (it->symlink_status(sec).type() != fs::file_type::directory) continue;
    util::sys::StatInfo st;
    if (util::sys::Stat(it->path() / "level.dat", &st) != 0 || st.isDir) continue;
    out.push_back(saveEntry{name, st.mtimeSec, st.size});
  }
  std::sort(out.begin(), out.end(), [](const saveEntry& a, const saveEntry& b) { return a.modified > b.modified; });
  return out;
}

}  // namespace

Status Server::saves(const httplib::Request&, httplib::Response& res) {
  struct group {
    // Points into records, which must therefore outlive groups and stay unchanged; sorting the
    // groups moves only the pointers.
    const inst::Meta* m;
    std::vector<saveEntry> worlds;
  };
  auto records = inst::List();
  std::vector<group> groups;
  for (const auto& m : records) {
    if (m.edition == "bedrock") continue;
    auto worlds = worldsIn(util::U8Path(inst::Dir(m.id)) / "saves");
    if (!worlds.empty()) groups.push_back(group{&m, std::move(worlds)});
  }
  std::sort(groups.begin(), groups.end(), [](const group& a, const group& b) { return a.m->name < b.m->name; });

  ojson list = ojson::array();
  for (const auto& g : groups) {
    ojson worlds = ojson::array();
    for (const auto& w : g.worlds)
      worlds.push_back(ojson{{"folder", w.folder}, {"modified", w.modified}, {"size", w.size}});
    list.push_back(ojson{{"instanceId", g.m->id},
                         {"instanceName", g.m->name},
                         {"gameVersion", g.m->gameVersion},
                         {"saves", std::move(worlds)}});
  }
  // The page offers the editor only where this build carries it.
  bool editor = saveeditor::Available();
  writeJSON(res, 200,
            ojson{{"ok", true},
                  {"groups", std::move(list)},
                  {"editor", std::string(saveeditor::kName)},
                  {"version", std::string(saveeditor::kVersion)},
                  {"editorAvailable", editor},
                  {"editorNote", editor ? std::string() : std::string(saveeditor::kNotCarried)}});
  return {};
}

Status Server::saveOpen(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return methodNotAllowed();
  auto body = util::ParseBody(req.body);
  if (!body) return body.error();
  std::string instance, folder;
  if (auto st = util::GetStrings(*body, {{"instance", &instance}, {"folder", &folder}}); !st) return st.error();
  // Both become parts of a path: plain names only.
  if (!util::IsPlainName(instance) || !util::IsPlainName(folder)) return Error("存档参数不正确");
  // A running game writes to its worlds, so the editor must not open one at the same time. The
  // hook may be unset, and then this check is skipped.
  if (links.isRunning && links.isRunning(instance)) return Error("实例正在运行，请先退出游戏再编辑存档");

  fs::path savesDir = util::U8Path(inst::Dir(instance)) / "saves";
  fs::path world = savesDir / folder;
  std::error_code ec;
  // A plain name does not prove that the world exists, so the path must also lie under the saves
  // folder and be a directory. Both failures give the same message.
  if (!util::LiesUnder(savesDir, world) || !fs::is_directory(world, ec)) return Error("存档不存在");

  std::string lang = Cfg().language;
  if (lang.empty()) lang = "zh-CN";
  auto exe = saveeditor::Open(util::U8String(world), lang);
  if (!exe) return exe.error();
  writeJSON(res, 200,
            ojson{{"ok", true},
                  {"editor", *exe},
                  {"path", util::U8String(world)},
                  {"at", static_cast<std::int64_t>(std::time(nullptr))}});
  return {};
}

}  // namespace api
