// The account routes: the list, offline accounts, switching and deleting,
// the Microsoft device-code sign-in with its watcher, and sign-in through an
// authentication server. Tokens never leave the process: every record in a
// reply has both token fields emptied.
#include "api/api.h"
#include "api/http.h"
#include "auth/auth.h"
#include "cfg/cfg_json.h"
#include "util/json.h"
#include "util/log.h"
#include "util/strings.h"

#include <mutex>

#include <fmt/format.h>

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

namespace {
// One renewal at a time: a refresh token may be spent by its use, so two
// launches of one account must not both present it.
std::mutex gRenewMu;
}  // namespace

Result<cfg::Account> Server::renewForLaunch(const cfg::Account& a, Task& task) {
  if (!auth::NeedsRenewal(a)) return a;
  std::lock_guard lk(gRenewMu);
  // Another launch may have renewed it while this one waited.
  cfg::Account current = a;
  for (const auto& stored : Cfg().accounts)
    if (stored.id == a.id) current = stored;
  if (!auth::NeedsRenewal(current)) return current;

  task.update("刷新正版登录", 0, 1);
  if (Logs) Logs(fmt::format("正版账号 {} 的登录已过期或即将过期，正在刷新", current.name));
  auto fresh = auth::RefreshMinecraft(&current, Cfg().azureClientID);
  if (!fresh) {
    if (Logs) Logs(util::MaskSecrets("刷新正版登录失败: " + fresh.error().text()));
    return util::Wrap("正版账号的登录已过期，自动刷新失败，请到「账号」页重新登录后再启动: ", fresh.error());
  }
  if (fresh->id != current.id) return Error("刷新得到的是另一个 Microsoft 账号的档案，请到「账号」页重新登录后再启动");
  cfg::Account renewed = current;
  renewed.accessToken = fresh->accessToken;
  renewed.refreshToken = fresh->refreshToken;
  renewed.name = fresh->name;
  renewed.uuid = fresh->uuid;
  renewed.skinURL = fresh->skinURL;
  renewed.skinModel = fresh->skinModel;
  renewed.capeURL = fresh->capeURL;
  // A record deleted meanwhile stays deleted; this launch still has its token.
  if (auto st = editCfg([&](cfg::Config& c) { (void)auth::StoreRenewed(c, renewed); }); !st)
    return util::Wrap("保存刷新后的登录状态失败: ", st.error());
  task.update("刷新正版登录", 1, 1);
  return renewed;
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

// Signs in at an authentication server. An account with several characters
// answers the list and a ticket; the page then posts {ticket, character} to
// the same route, and the chosen one is stored.
Status Server::accThirdParty(const httplib::Request& req, httplib::Response& res) {
  std::string server, username, password, ticket, character;
  if (auto st = bodyTexts(req, {{"server", &server},
                                {"username", &username},
                                {"password", &password},
                                {"ticket", &ticket},
                                {"character", &character}});
      !st)
    return st;
  std::optional<cfg::Account> signedIn;
  if (!util::Trim(ticket).empty()) {
    if (util::Trim(character).empty()) return Error("请选择一个角色");
    auto chosen = auth::SelectCharacter(util::Trim(ticket), util::Trim(character));
    if (!chosen) return chosen.error();
    signedIn = std::move(*chosen);
  } else {
    auto r = auth::ThirdPartySignIn(server, username, password);
    if (!r) return r.error();
    if (r->choice) {
      ojson list = ojson::array();
      for (const auto& c : r->choice->characters) list.push_back(ojson{{"id", c.id}, {"name", c.name}});
      writeJSON(res, 200, ojson{{"characters", std::move(list)}, {"choose", true}, {"ok", true}, {"ticket", r->choice->ticket}});
      return {};
    }
    signedIn = std::move(r->account);
  }
  if (!signedIn) return Error("皮肤站没有返回账号");
  if (auto st = editCfg([&](cfg::Config& c) { auth::StoreSignedIn(c, *signedIn); }); !st) return st;
  writeJSON(res, 200, ojson{{"account", publicRecord(*signedIn)}, {"ok", true}});
  return {};
}

}  // namespace api
