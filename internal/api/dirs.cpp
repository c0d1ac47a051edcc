// The folder routes: reading and moving the game and data directories, and
// the folder picker.
#include "api/api.h"
#include "api/http.h"
#include "cfg/cfg_json.h"
#include "util/json.h"

namespace api {

Status Server::setDirs(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") {
    writeJSON(res, 200, cfg::ToJSON(Cfg().dirs));
    return {};
  }
  std::string mc, data;
  try {
    auto parsed = util::ParseBody(req.body);
    if (!parsed) return parsed.error();
    util::Get(*parsed, "mc", mc);
    util::Get(*parsed, "data", data);
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  cfg::DirsChangeHooks hooks;
  hooks.logReset = [this] {
    if (LogReset) (void)LogReset();
  };
  hooks.setDirsSection = [this](const std::string& m, const std::string& d) {
    std::unique_lock<std::shared_mutex> l(mu_);
    cfg_.dirs.mc = m;
    cfg_.dirs.data = d;
  };
  // The dirs section is only a record of the choice (the pointer file, already
  // written, is what counts): a failure to store it is logged.
  hooks.save = [this] { (void)save(); };
  auto changed = cfg::ChangeDirs(mc, data, hooks);
  if (!changed) return changed.error();
  writeJSON(res, 200, json{{"ok", true}, {"moved", changed->moved}, {"mc", changed->mc}, {"data", changed->data}});
  return {};
}

Status Server::pickDir(const httplib::Request& req, httplib::Response& res) {
  std::string start;
  if (req.method == "POST") {
    // A body that cannot be decoded is ignored.
    try {
      auto parsed = util::ParseJSON(req.body);
      if (parsed && parsed->is_object()) util::Get(*parsed, "start", start);
    } catch (const util::JsonTypeError&) {
      start.clear();
    }
  } else {
    start = queryValue(req, "start");
  }
  writeJSON(res, 200, json{{"path", openFolderDialog(start)}});
  return {};
}

}  // namespace api
