// Dedicated server routes: the list and the creation task (/api/servers),
// and every action on one server or on the catalogue (/api/servers/<action>).
#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "api/api.h"
#include "api/folder.h"
#include "api/http.h"
#include "cfg/cfg.h"
#include "resume/resume.h"
#include "server/server.h"
#include "util/json.h"
#include "util/proc.h"
#include "util/regex.h"
#include "util/strings.h"

namespace api {


namespace {

// Answers requests about dedicated servers by turning query values and JSON bodies into calls on
// the server module and writing its results back as JSON. Creation does not finish within the
// request: the options are checked, a task is started, and the reply carries the task's id. A
// creation kept as a resume record goes through the same runCreate, with its options rebuilt from
// stored text. The remaining actions share one handler that takes the action from the path,
// settles the method and the server id first, and then runs a single branch. Failures travel as a
// returned Status.
constexpr int64_t kLogTail = 98304;
// Caps the list sent for each core, not the search in it: serverRoute looks for the wanted version
// before it cuts the list.
constexpr size_t kCoreVersionsShown = 40;

// The module hands out its record as JSON text; parsing it here lets it nest in a reply as an
// object instead of a quoted string.
ojson metaJSON(const server::Meta& m) { return ojson::parse(server::MetaJSON(m)); }

ojson sourcesJSON() {
  ojson list = ojson::array();
  for (const auto& s : server::Sources())
    list.push_back(ojson{{"id", s.id}, {"name", s.name}, {"desc", s.desc}, {"site", s.site}});
  return list;
}

template <class T>
Status field(const json& obj, std::string_view key, T& out) {
  // Turns the type exception into a Status, so that callers can chain several fields and return
  // the first failure without a try block of their own.
  try {
    util::Get(obj, key, out);
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  return {};
}

Status openFolder(const std::string& path) {
  return openInShell(path);
}

// The whole text must be one number in the 32-bit range, otherwise the fallback is returned.
// "25565" gives 25565; "25565x" stops after 5 of 6 characters, "3000000000" is above INT32_MAX,
// and an empty string makes stoll throw, so these three give the fallback.
int parseIntOr(const std::string& s, int fallback) {
  try {
    size_t used = 0;
    long long v = std::stoll(s, &used, 10);
    if (used != s.size() || v < INT32_MIN || v > INT32_MAX) return fallback;
    return static_cast<int>(v);
  } catch (...) {
    return fallback;
  }
}

// A missing key and a stored empty value look the same to the caller; both come back as an empty
// string.
std::string extraOf(const resume::Item& item, const std::string& key) {
  auto it = item.extra.find(key);
  return it == item.extra.end() ? std::string() : it->second;
}

// Runs one creation on the task and stores its record or its error there.
Status runCreate(const server::CreateOpts& opts, Task& t) {
  // Create reports done, total and stage, while the task takes the stage first, so the callback
  // reorders them.
  auto made = server::Create(opts, [&t](int64_t done, int64_t total, const std::string& stage) {
    t.update(stage, done, total);
  });
  if (!made) return made.error();
  t.succeed(json::parse(server::MetaJSON(*made)));
  return {};
}

// A snapshot among the server versions: a week id such as 24w14a, or a
// snapshot, pre-release or release-candidate name.
bool isSnapshot(const std::string& id) {
  // Anchored at both ends and matched on the lower-cased id: "24w14a" matches here, "1.21-rc1" is
  // caught by the "-rc" search instead, and "1.20.1" matches nothing and counts as a release.
  static const util::Regex snapshot(R"(^\d{2}w\d{2}[a-z]$)");
  std::string v = util::ToLower(id);
  return snapshot.Matches(v) || v.find("snapshot") != std::string::npos || v.find("-pre") != std::string::npos ||
         v.find("-rc") != std::string::npos;
}

}  // namespace

Status Server::servers(const httplib::Request& req, httplib::Response& res) {
  // The list and the creation share one path, so the method alone decides between them.
  if (req.method == "POST") return createServer(req, res);
  if (req.method != "GET") return methodNotAllowed();
  ojson list = ojson::array();
  for (const auto& m : server::List()) list.push_back(metaJSON(m));
  writeJSON(res, 200, ojson{{"ok", true}, {"servers", std::move(list)}, {"root", server::Root()}, {"sources", sourcesJSON()}});
  return {};
}

Status Server::createServer(const httplib::Request& req, httplib::Response& res) {
  auto body = util::ParseBody(req.body, /*nullRefused=*/true);
  if (!body) return body.error();
  server::CreateOpts o;
  bool eula = false;
  // The whole braced list is evaluated before the loop looks at it, so each field has been read by
  // then; the error returned is the first in the order written here.
  for (auto st : {field(*body, "name", o.Name), field(*body, "gameVersion", o.GameVersion), field(*body, "core", o.Core),
                  field(*body, "source", o.Source), field(*body, "port", o.Port), field(*body, "memoryMB", o.MemoryMB),
                  field(*body, "online", o.Online), field(*body, "eula", eula)})
    if (!st) return st;
  // eula starts out false, so creation goes on only after the body has set it to true.
  if (!eula) return Error("请先勾选同意 Minecraft 最终用户许可协议（EULA）");
  // The core becomes part of the mirror's address: only the table's own ids
  // start a task (an empty one means "auto").
  if (!o.Core.empty() && !server::KnownCore(o.Core)) return Error(fmt::format("不支持的服务端核心: {}", o.Core));
  // The lambda carries its own copy of the options, so the task does not depend on this handler's
  // locals still existing.
  auto t = startTask("server", [o](Task& task) { return runCreate(o, task); });
  writeJSON(res, 200, json{{"ok", true}, {"task", t->ID}});
  return {};
}

Status Server::serverRoute(const httplib::Request& req, httplib::Response& res) {
  std::string rest = routeRest(req.path, "/api/servers/");
  // Only the part before the next slash counts: a rest of "log/x" gives "log", and without a slash
  // find returns npos and substr keeps the whole text.
  std::string action = rest.substr(0, rest.find('/'));
  if (action.empty()) return Error("缺少动作");
  std::string id = queryValue(req, "id");
  // The log, the catalogue and reading the properties are the only reads.
  bool reads = action == "log" || action == "cores" || action == "versions" || action == "props";
  // This runs before the action is recognised, so an unknown action asked for with a read method
  // is refused for its method, not for its name. "props" passes because its branch separates
  // reading from saving itself.
  if (!reads && readMethod(req)) return methodNotAllowed();

  // Actions whose body may name the server.
  auto bodyWithID = [&](const char* textKey, std::string& text) -> Status {
    auto body = util::ParseBody(req.body, /*nullRefused=*/true);
    if (!body) return body.error();
    std::string bid;
    if (auto st = field(*body, "id", bid); !st) return st;
    if (auto st = field(*body, textKey, text); !st) return st;
    // An id in the body wins over the one in the query; an empty one leaves the query's in place.
    // The capture is by reference, so the calling branch sees the change.
    if (!bid.empty()) id = bid;
    return {};
  };

  if (action == "cmd") {
    std::string command;
    if (auto st = bodyWithID("command", command); !st) return st;
    if (auto st = server::Command(id, command); !st) return st;
    writeJSON(res, 200, json{{"ok", true}});
  } else if (action == "log") {
    writeJSON(res, 200, json{{"ok", true}, {"text", server::Log(id, kLogTail)}});
  } else if (action == "open") {
    // A given id is checked before a folder path is built from it. An empty id is let through, and
    // dirOf decides which folder that means.
    if (!id.empty() && !server::ValidID(id)) return Error("服务端不存在");
    std::string path = server::dirOf(id);
    (void)openFolder(path);
    writeJSON(res, 200, json{{"ok", true}, {"path", path}});
  } else if (action == "stop") {
    if (auto st = server::Stop(id); !st) return st;
    writeJSON(res, 200, json{{"ok", true}});
  } else if (action == "cores") {
    std::string ver = util::Trim(queryValue(req, "ver"));
    ojson cores = ojson::array();
    for (const auto& c : server::Cores()) {
      ojson row{{"id", c.id}, {"name", c.name}, {"desc", c.desc}, {"tag", c.tag}, {"auto", c.autoPick}};
      // The automatic choice has no version list of its own, so it is reported as available for
      // whatever version was asked.
      if (c.autoPick) {
        row["versions"] = nullptr;
        row["has"] = true;
      } else {
        auto list = server::Versions(c.id);
        // Must come before the resize below: a version at position 41 or later is still reported
        // as available although it is not among the ones sent.
        bool has = !ver.empty() && std::find(list.begin(), list.end(), ver) != list.end();
        if (list.size() > kCoreVersionsShown) list.resize(kCoreVersionsShown);
        // An empty list is sent as null, the same value the automatic row carries.
        row["versions"] = list.empty() ? ojson(nullptr) : ojson(list);
        row["has"] = has;
      }
      cores.push_back(std::move(row));
    }
    writeJSON(res, 200,
              ojson{{"ok", true},
                    {"cores", std::move(cores)},
                    {"sources", sourcesJSON()},
                    {"javaMajor", ver.empty() ? 0 : cfg::JavaMajorForMC(ver)}});
  } else if (action == "props") {
    if (req.method == "POST") {
      std::string text;
      if (auto st = bodyWithID("text", text); !st) return st;
      if (auto st = server::SaveProps(id, text); !st) return st;
      writeJSON(res, 200, json{{"ok", true}});
    } else {
      auto text = server::Props(id);
      if (!text) return text.error();
      writeJSON(res, 200, json{{"ok", true}, {"text", *text}});
    }
  } else if (action == "start") {
    // The record is needed before the start, because its game version decides which Java is
    // picked. Without a Java path the server is never started.
    auto m = server::Get(id);
    if (!m) return m.error();
    std::string java = pickJavaFor(m->gameVersion, "auto", "");
    if (java.empty())
      return Error(fmt::format("没有可用的 Java {}，请先到「设置 → Java」下载", cfg::JavaMajorForMC(m->gameVersion)));
    auto started = server::Start(id, java);
    if (!started) return started.error();
    writeJSON(res, 200, ojson{{"ok", true}, {"server", metaJSON(*started)}});
  } else if (action == "delete") {
    if (auto st = server::Delete(id); !st) return st;
    writeJSON(res, 200, json{{"ok", true}});
  } else if (action == "stopall") {
    server::StopAll();
    writeJSON(res, 200, json{{"ok", true}});
  } else if (action == "versions") {
    std::string core = queryValue(req, "core");
    if (core.empty()) core = "vanilla";
    // The id goes into the mirror's address: only the table's own ids.
    if (!server::KnownCore(core))
      return Error(fmt::format("不支持的服务端核心: {}", core));
    ojson rows = ojson::array();
    for (const auto& v : server::Versions(core))
      rows.push_back(ojson{{"id", v}, {"java", cfg::JavaMajorForMC(v)}, {"snapshot", isSnapshot(v)}});
    writeJSON(res, 200, ojson{{"ok", true}, {"core", core}, {"versions", std::move(rows)}});
  } else {
    return Error(fmt::format("未知动作 {}", action));
  }
  return {};
}

void Server::resumeServer(const resume::Item& item) {
  server::CreateOpts o;
  o.ID = extraOf(item, "id");
  o.Name = extraOf(item, "name");
  o.GameVersion = extraOf(item, "gameVersion");
  o.Core = extraOf(item, "core");
  o.Source = extraOf(item, "source");
  o.Port = parseIntOr(extraOf(item, "port"), 25565);
  o.MemoryMB = parseIntOr(extraOf(item, "memoryMB"), 4096);
  o.Online = extraOf(item, "online") == "1";
  // Without a name or a game version the creation cannot be repeated, so the record is dropped
  // instead of being tried again.
  if (o.Name.empty() || o.GameVersion.empty()) {
    (void)resume::Remove(item.id);
    return;
  }
  // Copied out because the task needs the id after it has finished creating, when the item passed
  // by reference may be gone.
  std::string itemID = item.id;
  startTask("server", [o, itemID](Task& t) -> Status {
    auto st = runCreate(o, t);
    // The record is removed only after success; on a failure this code leaves it in place, so the
    // creation can be tried again.
    if (st) (void)resume::Remove(itemID);
    return st;
  });
}

}  // namespace api
