// /api/float: everything the desktop widget shows in one answer, asked
// about once a second while the widget runs.
#include <map>

#include "api/api.h"
#include "api/http.h"
#include "dl/dl.h"
#include "inst/inst.h"

namespace api {

util::Status Server::floatData(const httplib::Request&, httplib::Response& res) {
  dl::Snapshot snap = dl::Get();
  ojson downloads = ojson::array();
  for (const auto& it : snap.active) {
    downloads.push_back(ojson{{"name", it.name}, {"note", it.note}, {"done", it.done}, {"total", it.total},
                              {"speed", it.speed}});
  }

  ojson account = nullptr;
  if (auto a = currentAccount()) account = ojson{{"name", a->name}, {"kind", a->kind}, {"skinURL", a->skinURL}};

  std::map<std::string, std::string> names;
  std::string pinnedID, pinnedName;
  for (const auto& m : inst::List()) {
    names[m.id] = m.name;
    if (m.pinned && pinnedID.empty()) {
      pinnedID = m.id;
      pinnedName = m.name;
    }
  }
  ojson running = ojson::array();
  if (links.runningIDs) {
    for (const auto& id : links.runningIDs()) {
      auto it = names.find(id);
      running.push_back(it != names.end() && !it->second.empty() ? it->second : id);
    }
  }

  writeJSON(res, 200,
            ojson{{"ok", true},
                  {"account", std::move(account)},
                  {"running", std::move(running)},
                  {"downloads", std::move(downloads)},
                  {"speed", snap.speed},
                  {"count", snap.active.size()},
                  {"pinnedID", pinnedID},
                  {"pinnedName", pinnedName}});
  return {};
}

}  // namespace api
