// The fortune card of the fun page: the launcher asks the fortune service
// (the luckAPI setting, else the built-in address) on the page's behalf and
// hands its four values on. Every request asks the service again.
#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "util/json.h"
#include "util/strings.h"

namespace api {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

std::string builtInLuckAPI() { return std::string(netx::ep::FortuneService) + "/v2/luck"; }

struct fortune {
  std::string desc;
  std::int64_t rank = 0;
  std::string tip;
  std::int64_t index = 0;
};

// The four keys of one object; a value of another type throws.
void readFortune(const util::json& obj, fortune& f) {
  util::Get(obj, "luck_desc", f.desc);
  util::Get(obj, "luck_rank", f.rank);
  util::Get(obj, "luck_tip", f.tip);
  util::Get(obj, "luck_tip_index", f.index);
}

// The same keys one by one, skipping those that do not read.
fortune readFlatFortune(const util::json& obj) {
  fortune f;
  auto one = [&](auto&& read) {
    try {
      read();
    } catch (const util::JsonTypeError&) {
    }
  };
  one([&] { util::Get(obj, "luck_desc", f.desc); });
  one([&] { util::Get(obj, "luck_rank", f.rank); });
  one([&] { util::Get(obj, "luck_tip", f.tip); });
  one([&] { util::Get(obj, "luck_tip_index", f.index); });
  return f;
}

// The nested form {code, data: {...}}; nothing when the body is not JSON of
// that shape.
std::optional<fortune> readNestedFortune(const util::json& body) {
  if (body.is_null()) return fortune{};
  if (!body.is_object()) return std::nullopt;
  try {
    std::int64_t code = 0;
    util::Get(body, "code", code);
    fortune f;
    if (const util::json* data = util::Find(body, "data"); data && !data->is_null()) {
      if (!data->is_object()) return std::nullopt;
      readFortune(*data, f);
    }
    return f;
  } catch (const util::JsonTypeError&) {
    return std::nullopt;
  }
}

}  // namespace

Status Server::luck(const httplib::Request&, httplib::Response& res) {
  std::string addr = util::Trim(Cfg().luckAPI);
  if (addr.empty()) addr = builtInLuckAPI();
  if (!util::StartsWith(addr, "https://") && !util::StartsWith(addr, "http://"))
    return errText("运势接口必须是 http/https 地址");

  auto body = netx::Get(addr, 15s);
  if (!body) return util::Wrap("读取今日运势失败: ", body.error());

  auto parsed = util::ParseJSON(*body);
  if (!parsed) return errText("运势接口返回格式不正确");
  auto f = readNestedFortune(*parsed);
  if (!f) return errText("运势接口返回格式不正确");
  if (f->desc.empty()) f = readFlatFortune(*parsed);
  if (f->desc.empty()) return errText("运势接口没有返回今日运势");

  writeJSON(res, 200,
            ordered_json{{"desc", f->desc}, {"rank", f->rank}, {"tip", f->tip}, {"index", f->index}, {"api", addr}});
  return {};
}

}  // namespace api
