// The multiplayer tool routes (/api/terracotta...): its status and credits,
// start, host and join a room, reset and stop. They keep no state of their
// own: everything lives in the tool's Manager.
#include "api/api.h"
#include "api/http.h"
#include "terracotta/terracotta.h"
#include "util/json.h"
#include "util/strings.h"

namespace api {


namespace {

// The body of the host and join routes.
struct tcReq {
  std::string room;
  std::string player;
};

Result<tcReq> readReq(const httplib::Request& req) {
  auto obj = util::ParseBody(req.body);
  if (!obj) return obj.error();
  tcReq r;
  if (auto st = util::GetStrings(*obj, {{"room", &r.room}, {"player", &r.player}}); !st) return st.error();
  return r;
}

terracotta::Manager& tool(terracotta::Manager* m) { return m ? *m : terracotta::Global(); }

}  // namespace

Status Server::tcInfo(const httplib::Request&, httplib::Response& res) {
  auto& m = tool(multiTool);
  bool running = m.Port() != 0;
  auto acc = currentAccount();
  // Without the tool's files no room can be made: the page says so instead
  // of offering its buttons.
  ojson out{{"ok", true},
            {"available", m.Carries()},
            {"running", running},
            {"port", m.Port()},
            {"upstream",
             {{"name", "陶瓦联机"},
              {"nameEn", "Terracotta"},
              {"version", "v0.4.2"},
              {"project", "https://github.com/burningtnt/Terracotta"},
              {"author", "burningtnt 及贡献者"},
              {"license", "AGPL-3.0-or-later（附例外条款）"}}},
            {"player", acc ? acc->name : std::string()}};
  if (m.Port() != 0) {
    auto st = m.State();
    if (st) out["state"] = ojson::parse(terracotta::StateJSON(*st));
    else out["stateError"] = st.error().text();
  }
  writeJSON(res, 200, out);
  return {};
}

Status Server::tcStart(const httplib::Request&, httplib::Response& res) {
  auto p = tool(multiTool).Start();
  if (!p) return p.error();
  if (Logs) Logs("陶瓦联机已就绪（端口 " + std::to_string(*p) + "）");
  writeJSON(res, 200, ojson{{"ok", true}, {"port", *p}});
  return {};
}

Status Server::tcHost(const httplib::Request& req, httplib::Response& res) {
  auto r = readReq(req);
  if (!r) return r.error();
  std::string player = util::Trim(r->player);
  if (player.empty())
    if (auto acc = currentAccount()) player = acc->name;
  if (auto st = tool(multiTool).Host(util::Trim(r->room), player); !st) return st.error();
  writeJSON(res, 200, ojson{{"ok", true}});
  return {};
}

Status Server::tcJoin(const httplib::Request& req, httplib::Response& res) {
  auto r = readReq(req);
  if (!r) return r.error();
  std::string room = util::Trim(r->room);
  if (room.empty()) return Error("房间码不能为空");
  std::string player = util::Trim(r->player);
  if (player.empty())
    if (auto acc = currentAccount()) player = acc->name;
  // Whatever went wrong, the likely cause for the player is the code.
  if (auto st = tool(multiTool).Join(room, player); !st)
    return Error("加入房间失败，请检查房间码是否完整（形如 U/XXXX-XXXX-XXXX-XXXX）");
  writeJSON(res, 200, ojson{{"ok", true}});
  return {};
}

Status Server::tcReset(const httplib::Request&, httplib::Response& res) {
  if (auto st = tool(multiTool).Reset(); !st) return st.error();
  writeJSON(res, 200, ojson{{"ok", true}});
  return {};
}

Status Server::tcStop(const httplib::Request&, httplib::Response& res) {
  (void)tool(multiTool).Stop();
  writeJSON(res, 200, ojson{{"ok", true}});
  return {};
}

}  // namespace api
