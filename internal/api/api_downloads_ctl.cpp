// Download list, pause/resume/cancel, and the pending list's clearing.
#include "api/api.h"
#include "api/http.h"
#include "dl/dl.h"

namespace api {

namespace {
// The download package answers ready-made JSON text.
void sendText(httplib::Response& res, const std::string& text) { writeJSON(res, 200, nlohmann::json::parse(text)); }

util::Status control(const httplib::Request& req, httplib::Response& res, dl::Action action) {
  auto r = dl::ControlRoute(req.method, req.body, action);
  if (!r) return r.error();
  sendText(res, *r);
  return {};
}
}  // namespace

util::Status Server::downloadList(const httplib::Request&, httplib::Response& res) {
  sendText(res, dl::DownloadsJSON());
  return {};
}

util::Status Server::downloadClear(const httplib::Request&, httplib::Response& res) {
  sendText(res, dl::ClearJSON());
  return {};
}

util::Status Server::downloadPause(const httplib::Request& req, httplib::Response& res) {
  return control(req, res, dl::Action::Pause);
}
util::Status Server::downloadResume(const httplib::Request& req, httplib::Response& res) {
  return control(req, res, dl::Action::Resume);
}
util::Status Server::downloadCancel(const httplib::Request& req, httplib::Response& res) {
  return control(req, res, dl::Action::Cancel);
}

util::Status Server::pendingClear(const httplib::Request&, httplib::Response& res) {
  auto r = dl::PendingClearJSON();
  if (!r) return r.error();
  sendText(res, *r);
  return {};
}

}  // namespace api
