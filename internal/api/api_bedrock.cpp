// Bedrock Edition copies: the list of installed copies (/api/bedrock), their
// registration as instance records, and their start. The launcher cannot see
// the started game's process, so such an instance never counts as running.
#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "bedrock/bedrock.h"
#include "inst/inst_json.h"
#include "util/json.h"

namespace api {


namespace {

// An outside page that offers Bedrock Edition downloads.
constexpr const char* kBedrockDownload = "https://www.minecraft.net/zh-hans/download";

ojson appJSON(const bedrock::App& a) {
  return ojson{{"name", a.name}, {"family", a.family}, {"version", a.version}, {"path", a.path}, {"channel", a.channel}};
}

// Registration of an installed copy as an instance record, on the thread of
// a "create" task.
Result<inst::Meta> createBedrockInstance(const std::string& name, const std::string& family, const std::string& icon,
                                         bool pinned, Task& task) {
  task.update("检测本机基岩版", 0, 1);
  auto app = bedrock::Find(family);
  if (!app) return app.error();

  std::string display = name;
  if (display.empty() || display == app->version) display = "基岩版 " + app->version;
  task.update("登记实例", 1, 1);

  inst::Meta m;
  m.id = inst::UniqueID(display);
  m.name = display;
  m.gameVersion = app->version;
  m.loader = "bedrock";
  m.edition = "bedrock";
  m.bedrockFamily = app->family;
  m.icon = icon.empty() ? "草方块" : icon;
  m.pinned = pinned;
  m.javaMode = "auto";
  m.created = cfg::Time::Now();
  m.lastPlayed = cfg::Time::Now();
  if (pinned) {
    // At most one instance is pinned; failures here are ignored.
    for (const auto& other : inst::List()) {
      if (other.id == m.id || !other.pinned) continue;
      (void)inst::Update(other.id, [](inst::Meta& r) { r.pinned = false; });
    }
  }
  if (auto st = inst::Save(m); !st) return st.error();
  return m;
}

// Starts a registered copy on the thread of a "launch" task. Nothing is
// registered as running and nothing waits for the game.
Status launchBedrockCopy(Server& s, httplib::Response& res, const inst::Meta& record) {
  auto logs = s.Logs;
  auto t = s.startTask("launch", [record, logs](Task& task) -> Status {
    task.update("启动基岩版", 0, 1);
    if (auto st = bedrock::Launch(record.bedrockFamily); !st) return st;
    // Read again, so a record edited or deleted meanwhile is neither undone
    // nor brought back; a failed save is ignored.
    inst::Meta m = record;
    if (auto fresh = inst::Update(record.id, [](inst::Meta& r) { r.lastPlayed = cfg::Time::Now(); })) m = *fresh;
    if (logs) logs("已启动基岩版：" + m.name + "（版本 " + m.gameVersion + "）");
    task.succeed(json{{"bedrock", true}, {"note", "基岩版由系统直接运行，启动器不跟踪进程"}});
    return {};
  });
  writeJSON(res, 200, ojson{{"ok", true}, {"task", t->ID}});
  return {};
}

}  // namespace

Status Server::bedrockList(const httplib::Request&, httplib::Response& res) {
  ojson out{{"ok", true}, {"download", kBedrockDownload}};
  auto apps = bedrock::List();
  if (!apps) {
    out["installed"] = false;
    out["reason"] = apps.error().text();
    writeJSON(res, 200, out);
    return {};
  }
  ojson list = ojson::array();
  for (const auto& a : *apps) list.push_back(appJSON(a));
  out["installed"] = true;
  out["apps"] = std::move(list);
  if (auto dir = bedrock::GameDir("")) out["gameDir"] = *dir;
  writeJSON(res, 200, out);
  return {};
}

void linkBedrock(Server& s) {
  s.registerBedrock = createBedrockInstance;
  s.launchBedrock = [&s](httplib::Response& res, const inst::Meta& m) { return launchBedrockCopy(s, res, m); };
}

}  // namespace api
