// Sign-in through Yggdrasil-style authentication servers and the skin lookup
// on their profile service.
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "auth/auth.h"
#include "auth/reply.h"
#include "netx/netx.h"
#include "util/log.h"
#include "util/regex.h"
#include "util/strings.h"

namespace auth {

using util::Error;
using util::Result;
using util::json;
using detail::Member;
using detail::ReadObject;
using detail::Secret;

namespace {

constexpr netx::Millis kAuthLimit{25000};
constexpr netx::Millis kSessionProfileLimit{20000};

// One trailing "/" off the trimmed address (only one).
std::string rootOf(std::string_view address) {
  std::string s = util::Trim(address);
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The textures property: Base64 whose line breaks are ignored.
util::Result<std::string> base64Decode(std::string_view in) {
  std::string clean;
  clean.reserve(in.size());
  for (char c : in)
    if (c != '\r' && c != '\n') clean.push_back(c);
  return util::Base64Decode(clean);
}

// Keeps the password out of log lines while it is in flight, without keeping
// it in the masking list afterwards.
class TransientSecret {
 public:
  explicit TransientSecret(std::string s) : s_(std::move(s)) { util::RegisterSecret(s_); }
  ~TransientSecret() { util::ForgetSecret(s_); }
  TransientSecret(const TransientSecret&) = delete;
  TransientSecret& operator=(const TransientSecret&) = delete;

 private:
  std::string s_;
};

// An error text built from a sign-in reply without the password in it: a
// server that echoes the request (or part of it) in its error page would
// otherwise put the password into the error the page shows. The JSON member
// is masked whatever its value looks like; the value itself also in its
// escaped forms (a short one only there, so masking never eats words).
Error withoutPassword(const Error& e, std::string_view password) {
  static const util::Regex member(R"re("password"\s*:\s*"(?:[^"\\]|\\.)*")re");
  std::string t = member.ReplaceAll(e.text(), R"("password":"***")");
  if (password.size() >= 4) {
    json value = std::string(password);
    auto inner = [](const std::string& quoted) { return quoted.substr(1, quoted.size() - 2); };
    for (const std::string& form : {std::string(password), inner(value.dump(-1, ' ', false, json::error_handler_t::replace)),
                                    inner(value.dump(-1, ' ', true, json::error_handler_t::replace))})
      t = util::ReplaceAll(std::move(t), form, "***");
  }
  return Error(t);
}

Result<cfg::Account> loginOnce(std::string_view server, std::string_view username, std::string_view password);

}  // namespace

Result<SkinRef> ThirdPartySkin(std::string_view serverRoot, std::string_view uuid) {
  std::string root = util::Trim(serverRoot);
  std::string id = util::Trim(uuid);
  if (root.empty() || id.empty()) return Error("缺少皮肤站地址或角色 UUID");
  if (root.back() == '/') root.pop_back();

  auto body = netx::Get(root + "/sessionserver/session/minecraft/profile/" + id, kSessionProfileLimit);
  if (!body) return util::Wrap("读取皮肤站档案失败: ", body.error());
  auto obj = ReadObject(*body);
  if (!obj) return util::Wrap("皮肤站档案解析失败: ", obj.error());

  struct Property {
    std::string name, value;
  };
  std::vector<Property> props;
  try {
    const json* list = util::Find(*obj, "properties");
    if (list && !list->is_null()) {
      if (!list->is_array()) util::detail::TypeMismatch(*list, "properties", "array");
      for (const auto& e : *list) {
        Property p;
        if (!e.is_null()) {
          if (!e.is_object()) util::detail::TypeMismatch(e, "properties", "object");
          util::Get(e, "name", p.name);
          util::Get(e, "value", p.value);
        }
        props.push_back(std::move(p));
      }
    }
  } catch (const util::JsonTypeError& e) {
    return util::Wrap("皮肤站档案解析失败: ", Error(e.what()));
  }

  for (const auto& p : props) {
    if (p.name != "textures") continue;
    auto text = base64Decode(p.value);
    if (!text) continue;
    auto tex = ReadObject(*text);
    if (!tex) continue;
    std::string url, model;
    try {
      const json& skin = Member(Member(*tex, "textures"), "SKIN");
      util::Get(skin, "url", url);
      util::Get(Member(skin, "metadata"), "model", model);
    } catch (const util::JsonTypeError&) {
      continue;
    }
    if (url.empty()) return Error("这个角色还没有设置皮肤");
    if (auto at = url.find("http://"); at != std::string::npos) url.replace(at, 7, "https://");
    return SkinRef{url, normModel(model)};
  }
  return Error("皮肤站没有返回皮肤信息");
}

Result<cfg::Account> ThirdPartyLogin(std::string_view server, std::string_view username, std::string_view password) {
  auto a = loginOnce(server, username, password);
  if (!a) return withoutPassword(a.error(), password);
  return a;
}

namespace {

Result<cfg::Account> loginOnce(std::string_view server, std::string_view username, std::string_view password) {
  std::string root = rootOf(server);
  if (root.empty()) return Error("请填写皮肤站地址");
  TransientSecret guard{std::string(password)};

  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  nlohmann::ordered_json req = {
      {"username", std::string(username)},
      {"password", std::string(password)},
      {"clientToken", fmt::format("velmora-{}", nanos.count())},
      {"agent", {{"name", "Minecraft"}, {"version", 1}}},
      {"requestUser", true},
  };
  auto body = netx::PostJSON(root + "/authserver/authenticate", kAuthLimit,
                             req.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!body) return util::Wrap("皮肤站认证失败: ", body.error());
  auto obj = ReadObject(*body);
  if (!obj) return obj.error();

  std::string accessToken, clientToken, profileID, profileName;
  try {
    util::Get(*obj, "accessToken", accessToken);
    util::Get(*obj, "clientToken", clientToken);
    const json& selected = Member(*obj, "selectedProfile");
    util::Get(selected, "id", profileID);
    util::Get(selected, "name", profileName);
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  Secret(accessToken);
  Secret(clientToken);
  if (profileName.empty()) return Error("该账号还没有游戏角色，请先在皮肤站创建");

  cfg::Account a;
  a.id = "tp-" + root + "-" + profileID;
  a.kind = "thirdparty";
  a.name = profileName;
  a.uuid = profileID;
  a.accessToken = accessToken;
  a.refreshToken = clientToken;
  a.serverURL = root;
  a.skinModel = "classic";
  a.created = cfg::Time::Now();
  if (auto skin = ThirdPartySkin(root, profileID); skin && !skin->url.empty()) {
    a.skinURL = skin->url;
    a.skinModel = skin->model;
  }
  return a;
}

}  // namespace

}  // namespace auth
