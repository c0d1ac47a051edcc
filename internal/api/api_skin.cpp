// Skin routes around the library: any skin in either arm model (with a small
// in-memory cache), and the skin resource pack applied to instances.
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "inst/inst.h"
#include "skin/skin.h"
#include "util/json.h"
#include "util/strings.h"

namespace api {

using json = nlohmann::json;
using util::Error;
using util::Status;

namespace {

constexpr size_t kVariantCacheMax = 64;

// Converted skins by source and model. Entries leave strictly in the order
// they were added; a hit does not make one younger.
struct VariantCache {
  std::mutex mu;
  std::map<std::string, std::string> bytes;
  std::deque<std::string> order;
};
VariantCache& variants() {
  static VariantCache c;
  return c;
}

}  // namespace

std::string normSkinModel(std::string_view model) {
  return util::EqualFold(util::Trim(model), "slim") ? "slim" : "classic";
}

void png(httplib::Response& res, const std::string& bytes) {
  res.status = 200;
  res.set_header("Cache-Control", "public, max-age=3600");
  res.set_content(bytes, "image/png");
}

Status Server::skinVariant(const httplib::Request& req, httplib::Response& res) {
  std::string src = util::Trim(queryValue(req, "src"));
  std::string model = normSkinModel(queryValue(req, "model"));
  auto raw = skinBytes(src);
  if (!raw) return raw.error();
  std::string key = hashKey(src) + "|" + model;
  auto& cache = variants();
  {
    std::lock_guard<std::mutex> l(cache.mu);
    auto it = cache.bytes.find(key);
    if (it != cache.bytes.end()) {
      std::string hit = it->second;
      png(res, hit);
      return {};
    }
  }
  std::string out;
  if (auto conv = skin::Convert(*raw, model); conv) {
    out = std::move(conv->png);
  } else {
    // A skin that cannot be converted is served as it is, but only a PNG
    // is ever answered as one.
    if (!skin::header(*raw)) return Error(skin::kErrNotPNG);
    out = std::move(raw).value();
  }
  {
    std::lock_guard<std::mutex> l(cache.mu);
    cache.bytes[key] = out;
    cache.order.push_back(key);
    while (cache.order.size() > kVariantCacheMax) {
      cache.bytes.erase(cache.order.front());
      cache.order.pop_front();
    }
  }
  png(res, out);
  return {};
}

Status Server::skinApply(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return methodNotAllowed();
  std::string src, model;
  std::vector<std::string> ids;
  {
    auto body = util::ParseJSON(req.body);
    if (!body) return util::Wrap("请求解析失败: ", body.error());
    if (!body->is_object() && !body->is_null())
      return Error("请求解析失败: json: cannot unmarshal " + std::string(body->type_name()) + " into an object");
    try {
      if (body->is_object()) {
        util::Get(*body, "src", src);
        util::Get(*body, "model", model);
        util::Get(*body, "instances", ids);
      }
    } catch (const util::JsonTypeError& e) {
      return Error(std::string("请求解析失败: ") + e.what());
    }
  }
  model = normSkinModel(model);  // the pack carries both models either way
  auto bytes = skinBytes(src);
  if (!bytes) return bytes.error();
  if (ids.empty()) {
    for (const auto& m : inst::List()) ids.push_back(m.id);
    if (ids.empty()) return Error("还没有实例，先去「版本实例」建一个");
  }
  json applied = json::array(), failed = json::array();
  std::optional<Error> lastErr;
  for (const auto& id : ids) {
    Status st = [&]() -> Status {
      if (!inst::IsSafeDirName(id)) return Error(fmt::format("实例 {} 不存在", id));
      auto m = inst::Get(id);
      if (!m) return m.error();
      auto pack = skin::BuildPack(*bytes, m->gameVersion);
      if (!pack) return pack.error();
      return skin::ApplyPack(inst::Dir(id), *pack);
    }();
    if (st) {
      applied.push_back(id);
    } else {
      failed.push_back(id);
      lastErr = st.error();
    }
  }
  if (applied.empty() && lastErr) return *lastErr;
  writeJSON(res, 200, json{{"ok", true}, {"applied", applied}, {"failed", failed}, {"pack", skin::kPackName}});
  return {};
}

}  // namespace api
