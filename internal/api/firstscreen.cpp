// The first screen (/api/bootstrap): its instance and local-version lists
// kept in memory and rebuilt only when something they show may have changed.
#include "api/firstscreen.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "api/api.h"
#include "api/kept.h"
#include "api/http.h"
#include "cfg/cfg_json.h"
#include "inst/inst.h"
#include "inst/inst_json.h"
#include "util/sys.h"

namespace api {


namespace {

std::atomic<std::uint64_t> gChanges{0};

// How long a folder size may stand (the instance store's own cache keeps
// sizes this long); the lists are rebuilt at least this often.
constexpr auto kSizeEpoch = std::chrono::seconds(300);

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  // FNV-1a over the eight bytes of v.
  for (int i = 0; i < 8; ++i) {
    h ^= (v >> (8 * i)) & 0xff;
    h *= 1099511628211ull;
  }
  return h;
}

std::uint64_t mix(std::uint64_t h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return mix(h, s.size());
}

// Size, change time and inode of path; all zero when it does not exist.
std::uint64_t statMix(std::uint64_t h, const std::string& path) {
  util::sys::StatInfo st;
  if (util::sys::Stat(util::U8Path(path), &st) != 0) return mix(h, 0);
  h = mix(h, static_cast<std::uint64_t>(st.mtimeSec));
  h = mix(h, static_cast<std::uint64_t>(st.mtimeNsec));
  h = mix(h, static_cast<std::uint64_t>(st.size));
  return mix(h, st.inode);
}

// How far a file's change time may lag behind the clock that stamped it:
// coarse kernel clocks, and file systems that keep whole or even seconds.
constexpr auto kClockSlack = std::chrono::seconds(2);

// Every entry of a folder, in the folder's own order, with what f adds.
template <class F>
std::uint64_t eachEntry(std::uint64_t h, const std::string& dir, F&& f) {
  std::error_code ec;
  fs::directory_iterator it(util::U8Path(dir), ec);
  if (ec) return mix(h, 1);
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = util::U8String(it->path().filename());
    h = f(mix(h, name), dir + "/" + name, name);
  }
  return h;
}

std::string dumpCompact(const ojson& v) { return v.dump(-1, ' ', false, ojson::error_handler_t::replace); }

}  // namespace

void noteChange() { gChanges.fetch_add(1); }
std::uint64_t changeCount() { return gChanges.load(); }

std::string FolderWatch::stamp() {
  const cfg::Paths p = cfg::P();
  const std::string records = p.Data + "/instances";
  const std::string versions = p.MC + "/versions";
  std::uint64_t top = mix(mix(14695981039346656037ull, p.Data), p.MC);
  top = mix(top, inst::Generation());
  top = statMix(statMix(top, records), versions);
  const auto now = std::chrono::steady_clock::now();
  top = mix(top, static_cast<std::uint64_t>(now.time_since_epoch() / kSizeEpoch));

  // One caller looks deeper at a time; the others take the last deep value.
  std::unique_lock lk(mu_, std::try_to_lock);
  if (lk.owns_lock()) {
    const std::string key = records + "\n" + versions;
    if (deepKey_ != key) {
      // Nothing is kept yet that the deeper look could prove stale: the
      // lists are about to be read whole. The first deeper look, a while
      // later, takes every entry changed since this moment as a change.
      deepKey_ = key;
      deepAt_ = now;
      since_ = std::chrono::system_clock::now() - kClockSlack;
      haveLast_ = false;
      deep_.fetch_add(1);
    } else if (now - deepAt_ >= deepEvery_) {
      const auto sinceNs =
          std::chrono::duration_cast<std::chrono::nanoseconds>(since_.time_since_epoch()).count();
      bool newer = false;  // an entry changed since the first look
      auto look = [&](std::uint64_t h, const std::string& path) {
        util::sys::StatInfo st;
        if (util::sys::Stat(util::U8Path(path), &st) != 0) return mix(h, 0);
        if (st.mtimeSec * 1'000'000'000 + st.mtimeNsec >= sinceNs) newer = true;
        h = mix(h, static_cast<std::uint64_t>(st.mtimeSec));
        h = mix(h, static_cast<std::uint64_t>(st.mtimeNsec));
        h = mix(h, static_cast<std::uint64_t>(st.size));
        return mix(h, st.inode);
      };
      std::uint64_t h = 14695981039346656037ull;
      // A record replaced through a rename changes the folder's time (in the
      // quick look above); one written in place only its own.
      h = eachEntry(h, records, [&](std::uint64_t x, const std::string& path, const std::string&) {
        return look(x, path);
      });
      // A version folder's time follows the files made, renamed or removed
      // in it (a jar that comes or goes, an instance folder's size); its
      // description may be rewritten in place.
      h = eachEntry(h, versions, [&](std::uint64_t x, const std::string& path, const std::string& name) {
        return look(look(x, path), path + "/" + name + ".json");
      });
      if (haveLast_ ? h != last_ : newer) deep_.fetch_add(1);
      last_ = h;
      haveLast_ = true;
      deepAt_ = now;
    }
  }
  top = mix(top, deep_.load());
  return fmt::format("{:016x}", top);
}

void linkFirstScreen(Server& s) {
  s.links.encodedInstances = [](std::vector<std::string>& ids) {
    const std::vector<inst::Meta> list = inst::List();
    std::string out = "[";
    out.reserve(list.size() * 640 + 2);
    for (const auto& m : list) {
      if (out.size() > 1) out.push_back(',');
      inst::AppendMetaJSON(out, m);
      ids.push_back(m.id);
    }
    out.push_back(']');
    return out;
  };
}

// ---------------------------------------------------------------------------

struct Server::FirstScreen {
  std::string stamp;      // empty: not to be reused
  std::string instances;  // the JSON list, encoded
  std::string local;      // the JSON list of local versions, encoded
  std::vector<std::string> ids;
};

std::shared_ptr<const Server::FirstScreen> Server::firstScreen() {
  auto current = [&](const std::string& stamp) -> std::shared_ptr<const FirstScreen> {
    std::lock_guard lk(firstMu_);
    if (!stamp.empty() && first_ && first_->stamp == stamp) return first_;
    return nullptr;
  };
  auto stampNow = [&]() -> std::string {
    if (!links.firstScreenStamp) return {};
    // The count first: a write that lands while the folders are looked at
    // changes the next stamp.
    std::uint64_t n = changeCount();
    return fmt::format("{}|{}", n, links.firstScreenStamp());
  };
  std::string stamp = stampNow();
  if (auto s = current(stamp)) return s;

  // Many requests after one change wait for one rebuild.
  std::lock_guard build(firstBuildMu_);
  stamp = stampNow();
  if (auto s = current(stamp)) return s;

  auto fresh = std::make_shared<FirstScreen>();
  fresh->stamp = stamp;
  if (links.encodedInstances) {
    fresh->instances = links.encodedInstances(fresh->ids);
  } else {
    ojson list = links.listInstances ? links.listInstances() : ojson::array();
    if (!list.is_array()) list = ojson::array();
    for (auto& inst : list) {
      if (!inst.is_object()) continue;
      auto it = inst.find("id");
      if (it == inst.end() || !it->is_string()) continue;
      fresh->ids.push_back(it->get<std::string>());
    }
    fresh->instances = dumpCompact(list);
  }
  fresh->local = dumpCompact(links.localVersions ? links.localVersions() : ojson::array());
  std::lock_guard lk(firstMu_);
  first_ = fresh;
  return fresh;
}

struct Server::FirstBody {
  std::string key;
  std::shared_ptr<const KeptBytes> bytes;
};

Status Server::bootstrap(const httplib::Request&, httplib::Response& res) {
  // What the reply is made of, read before anything is built from it.
  const std::uint64_t cfgSeen = cfgChanges_.load();
  bool haveRuntimes = false;
  {
    std::shared_lock l(mu_);
    haveRuntimes = !cfg_.java.runtimes.empty();
  }
  auto fs = firstScreen();

  // The listed ids found in the table of running games, in the list's
  // order: one look at the table (a few entries), no files.
  ojson running = ojson::array();
  if (links.runningIDs) {
    std::vector<std::string> now = links.runningIDs();
    if (!now.empty()) {
      std::sort(now.begin(), now.end());
      for (const auto& id : fs->ids)
        if (std::binary_search(now.begin(), now.end(), id)) running.push_back(id);
    }
  }
  const std::string runningText = dumpCompact(running);

  // The whole reply stands while its parts do. Without known runtimes every
  // request scans for Java, so nothing is kept then.
  std::string key;
  if (!fs->stamp.empty() && haveRuntimes) key = fmt::format("{}|{}|{}", fs->stamp, cfgSeen, runningText);
  if (!key.empty()) {
    std::shared_ptr<const FirstBody> kept;
    {
      std::lock_guard lk(firstMu_);
      kept = firstBody_;
    }
    if (kept && kept->key == key) {
      res.status = 200;
      writeKept(res, kept->bytes, kJSONType);
      return {};
    }
  }

  cfg::Config c = Cfg();
  cfg::Paths p = cfg::InitPaths();
  ojson java = ojson::array();
  for (auto& rt : javaRuntimes()) java.push_back(cfg::ToJSON(rt));

  // The keys in the order of the reply's record; the lists go in as encoded.
  std::string body;
  body.reserve(fs->instances.size() + fs->local.size() + 4096);
  body += R"({"ok":true,"version":)";
  body += dumpCompact(ojson(Version()));
  body += R"(,"paths":)";
  body += dumpCompact(ojson{{"gameRoot", p.GameRoot}, {"mc", p.MC}, {"data", p.Data}});
  body += R"(,"config":)";
  body += dumpCompact(cfg::ToPublicJSON(c));
  body += R"(,"instances":)";
  body += fs->instances;
  body += R"(,"java":)";
  body += dumpCompact(java);
  body += R"(,"localVersions":)";
  body += fs->local;
  body += R"(,"running":)";
  body += runningText;
  body += "}\n";
  res.status = 200;
  if (key.empty()) {
    res.set_content(body, kJSONType);
  } else {
    auto made = std::make_shared<FirstBody>(FirstBody{std::move(key), KeptBytes::Make(std::move(body))});
    writeKept(res, made->bytes, kJSONType);
    std::lock_guard lk(firstMu_);
    firstBody_ = std::move(made);
  }
  return {};
}

}  // namespace api
