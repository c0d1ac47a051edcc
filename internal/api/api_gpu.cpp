// The high-performance GPU preference of the game's Java.
#include "api/api.h"
#include "api/http.h"
#include "gpu/gpu.h"

namespace api {

util::Status Server::gpu(const httplib::Request& req, httplib::Response& res) {
  gpu::ConfigAccess access{[this] { return Cfg(); },
                           [this](bool on) { return editCfg([&](cfg::Config& c) { c.java.discreteGPU = on; }); }};
  auto r = gpu::Route(req.method, req.body, access);
  if (!r) return r.error();
  writeJSON(res, 200, nlohmann::json::parse(*r));
  return {};
}

util::Status Server::gpuRelaunch(const httplib::Request& req, httplib::Response& res) {
  auto r = gpu::RelaunchRoute(req.method);
  if (!r) return r.error();
  writeJSON(res, 200, nlohmann::json::parse(*r));
  return {};
}

}  // namespace api
