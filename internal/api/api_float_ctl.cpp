// The widget's switches: its state for the settings page, closing it for
// this run, and turning it on or off for good (the tray's items).
#include "api/api.h"
#include "api/http.h"

namespace api {

using nlohmann::json;

util::Status Server::floatState(const httplib::Request&, httplib::Response& res) {
  bool permanent = Cfg().floatWindow;
  auto isRunning = FloatRunning.get();
  bool running = isRunning ? isRunning() : false;
  writeJSON(res, 200, json{{"ok", true}, {"permanent", permanent}, {"running", running}});
  return {};
}

util::Status Server::floatSessionClose(const httplib::Request&, httplib::Response& res) {
  // The stored switch stays: the widget is back at the next start.
  if (auto hook = OnFloat.get()) hook(false);
  writeJSON(res, 200, json{{"ok", true}});
  return {};
}

void Server::SetFloatPermanent(bool on) {
  {
    std::unique_lock<std::shared_mutex> l(mu_);
    cfg_.floatWindow = on;
  }
  // A failed save is logged by save; the widget still follows the switch.
  (void)save();
  if (auto hook = OnFloat.get()) hook(on);
}

}  // namespace api
