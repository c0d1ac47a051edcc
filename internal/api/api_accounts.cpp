// The account routes: the list, offline accounts, switching and deleting,
// the Microsoft device-code sign-in with its watcher, and sign-in through an
// authentication server. Tokens never leave the process: every record in a
// reply has both token fields emptied.
#include "api/api.h"
#include "api/http.h"
#include "auth/auth.h"
#include "cfg/cfg_json.h"
#include "util/json.h"
#include "util/strings.h"

namespace api {


namespace {

// Reads the named text members of the body; a member of another type fails
// with the reader's message.
Status bodyTexts(const httplib::Request& req, std::initializer_list<std::pair<const char*, std::string*>> fields) {
  auto obj = util::ParseBody(req.body);
  if (!obj) return obj.error();
  try {
    for (auto& [key, out] : fields) util::Get(*obj, key, *out);
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  return {};
}

ojson publicRecord(const cfg::Account& a) { return cfg::ToJSON(auth::Public(a)); }

}  // namespace

Status Server::upsertAccount(const cfg::Account& a) {
  return editCfg([&](cfg::Config& c) { auth::StoreSignedIn(c, a); });
}

Status Server::accounts(const httplib::Request&, httplib::Response& res) {
  cfg::Config c = Cfg();
  ojson list = ojson::array();
  for (const auto& a : c.accounts) list.push_back(publicRecord(a));
  writeJSON(res, 200, ojson{{"accounts", std::move(list)}, {"clientID", c.azureClientID}, {"current", c.currentAccount}, {"ok", true}});
  return {};
}

Status Server::accOffline(const httplib::Request& req, httplib::Response& res) {
  std::string name;
  if (auto st = bodyTexts(req, {{"name", &name}}); !st) return st;
  name = util::Trim(name);
  if (name.empty()) return Error("请填写玩家名");
  cfg::Account a = auth::NewOffline(name);
  if (auto st = editCfg([&](cfg::Config& c) { auth::StoreOffline(c, a); }); !st) return st;
  writeJSON(res, 200, ojson{{"account", publicRecord(a)}, {"ok", true}});
  return {};
}

Status Server::accSwitch(const httplib::Request& req, httplib::Response& res) {
  std::string id;
  if (auto st = bodyTexts(req, {{"id", &id}}); !st) return st;
  // An unknown id is refused before anything is written.
  if (cfg::Config probe = Cfg(); !auth::SwitchTo(probe, id)) return Error("账号不存在");
  bool found = false;
  if (auto st = editCfg([&](cfg::Config& c) { found = auth::SwitchTo(c, id); }); !st) return st;
  if (!found) return Error("账号不存在");
  writeJSON(res, 200, json{{"ok", true}});
  return {};
}

Status Server::accDelete(const httplib::Request& req, httplib::Response& res) {
  std::string id;
  if (auto st = bodyTexts(req, {{"id", &id}}); !st) return st;
  if (auto st = editCfg([&](cfg::Config& c) { auth::Remove(c, id); }); !st) return st;
  writeJSON(res, 200, json{{"ok", true}});
  return {};
}

Status Server::accMSStart(const httplib::Request&, httplib::Response& res) {
  auto started = auth::StartDeviceFlow(Cfg().azureClientID);
  if (!started) return started.error();
  std::shared_ptr<auth::DeviceFlow> flow = *started;
  // The watcher stores the account once the flow succeeds; it ends with the
  // flow, or when the server goes away.
  accWatchers_.go([this, flow] {
    for (;;) {
      if (!accWatchers_.sleep(auth::Second())) return;
      auto s = flow->Snapshot();
      if (s.status == "waiting") continue;
      if (s.status == "success" && s.account) {
        // A sign-in that cannot be stored is no success for the page.
        if (auto st = upsertAccount(*s.account); !st) flow->fail(st.error().text());
      }
      return;
    }
  });
  writeJSON(res, 200, json{{"expiresIn", flow->expiresIn},
                           {"interval", flow->currentInterval()},
                           {"message", flow->message},
                           {"ok", true},
                           {"uri", flow->verificationURI},
                           {"userCode", flow->userCode}});
  return {};
}

Status Server::accMSStatus(const httplib::Request&, httplib::Response& res) {
  auto flow = auth::Current();
  if (!flow) {
    writeJSON(res, 200, json{{"ok", true}, {"status", "none"}});
    return {};
  }
  auto s = flow->Snapshot();
  ojson reply{{"account", nullptr}, {"error", s.error}, {"ok", true}, {"status", s.status}};
  if (s.account) reply["account"] = publicRecord(*s.account);
  writeJSON(res, 200, reply);
  return {};
}

Status Server::accThirdParty(const httplib::Request& req, httplib::Response& res) {
  std::string server, username, password;
  if (auto st = bodyTexts(req, {{"server", &server}, {"username", &username}, {"password", &password}}); !st) return st;
  auto signedIn = auth::ThirdPartyLogin(server, username, password);
  if (!signedIn) return signedIn.error();
  if (auto st = editCfg([&](cfg::Config& c) { auth::StoreSignedIn(c, *signedIn); }); !st) return st;
  writeJSON(res, 200, ojson{{"account", publicRecord(*signedIn)}, {"ok", true}});
  return {};
}

}  // namespace api
