// Sign-in through Yggdrasil-style authentication servers and the skin lookup
// on their profile service.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "auth/auth.h"
#include "auth/reply.h"
#include "netx/netx.h"
#include "util/digest.h"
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

// The code points of a UTF-8 text with the bytes of each; a byte that starts
// no valid sequence stands for itself.
struct CodePoint {
  std::uint32_t cp;
  std::string bytes;
};
std::vector<CodePoint> codePoints(std::string_view s) {
  std::vector<CodePoint> out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) n = 1, cp = c;
    out.push_back({cp, std::string(s.substr(i, n))});
    i += n;
  }
  return out;
}

// Every way a server could spell one character of the password when it
// echoes it: as it is, percent-encoded (a space also as "+"), as a JSON
// escape (Go writes \u003c \u003e \u0026, PHP writes \/ and \u escapes for
// every non-ASCII character), and as an HTML character reference. Letter
// case is ignored when comparing, which also covers upper-cased echoes and
// the hex digits' case.
std::vector<std::string> spellings(const CodePoint& c) {
  std::vector<std::string> out{c.bytes};
  std::string pct;
  for (unsigned char b : c.bytes) pct += fmt::format("%{:02x}", b);
  out.push_back(pct);
  if (c.cp == ' ') out.push_back("+");
  if (c.cp < 0x10000) {
    out.push_back(fmt::format("\\u{:04x}", c.cp));
  } else {
    std::uint32_t v = c.cp - 0x10000;
    out.push_back(fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)));
  }
  switch (c.cp) {
    case '/': out.push_back("\\/"); break;
    case '"': out.insert(out.end(), {"\\\"", "&quot;"}); break;
    case '\\': out.push_back("\\\\"); break;
    case '&': out.push_back("&amp;"); break;
    case '<': out.push_back("&lt;"); break;
    case '>': out.push_back("&gt;"); break;
    case '\'': out.push_back("&apos;"); break;
    case '\n': out.push_back("\\n"); break;
    case '\t': out.push_back("\\t"); break;
    case '\r': out.push_back("\\r"); break;
    default: break;
  }
  out.push_back(fmt::format("&#{};", c.cp));
  if (c.cp < 100) out.push_back(fmt::format("&#{:03};", c.cp));  // PHP writes &#039;
  out.push_back(fmt::format("&#x{:x};", c.cp));
  return out;
}

bool matchesAt(std::string_view text, size_t at, std::string_view form) {
  if (text.size() - at < form.size()) return false;
  return util::EqualFold(text.substr(at, form.size()), form);
}

// The end of the password spelt in any mix of the forms above starting at
// at, or npos.
size_t spelledTo(std::string_view text, size_t at, const std::vector<std::vector<std::string>>& forms, size_t k) {
  if (k == forms.size()) return at;
  for (const auto& f : forms[k]) {
    if (!matchesAt(text, at, f)) continue;
    if (size_t end = spelledTo(text, at + f.size(), forms, k + 1); end != std::string::npos) return end;
  }
  return std::string::npos;
}

// The password's Base64 forms (standard and URL-safe, with and without the
// fill, the longest first), compared exactly: Base64 is case-sensitive.
std::vector<std::string> base64Forms(std::string_view password) {
  std::vector<std::string> out;
  std::string padded = util::Base64Encode(password);
  std::string bare = padded;
  while (!bare.empty() && bare.back() == '=') bare.pop_back();
  for (std::string b : {padded, bare}) {
    out.push_back(b);
    for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
    out.push_back(b);
  }
  return out;
}

}  // namespace

namespace detail {

std::string WithoutPassword(std::string_view text, std::string_view password, bool* found) {
  static const util::Regex member(R"re("password"\s*:\s*"(?:[^"\\]|\\.)*")re");
  std::string t = member.ReplaceAll(std::string(text), R"("password":"***")");
  if (found) *found = false;
  if (password.empty()) return t;
  std::vector<std::vector<std::string>> forms;
  for (const auto& c : codePoints(password)) forms.push_back(spellings(c));
  // A password of a few characters also occurs inside ordinary words of the
  // reply ("p" in "password"): it is masked only where it stands apart, so
  // the server's own message stays readable. A longer one is masked wherever
  // it occurs.
  const bool apart = forms.size() < 4;
  auto word = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto standsApart = [&](const std::string& s, size_t from, size_t to) {
    return !apart || ((from == 0 || !word(s[from - 1])) && (to >= s.size() || !word(s[to])));
  };
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    size_t end = spelledTo(t, i, forms, 0);
    if (end != std::string::npos && end > i && standsApart(t, i, end)) {
      out += "***";
      if (found) *found = true;
      i = end;
    } else {
      out.push_back(t[i++]);
    }
  }
  for (const auto& b : base64Forms(password)) {
    for (size_t at = out.find(b); at != std::string::npos; at = out.find(b, at)) {
      if (!standsApart(out, at, at + b.size())) {
        at += 1;
        continue;
      }
      out.replace(at, b.size(), "***");
      if (found) *found = true;
      at += 3;
    }
  }
  return out;
}

}  // namespace detail

namespace {

// An error text built from a sign-in reply without the password in it: a
// server that echoes the request (or part of it) in its error page would
// otherwise put the password into the error the page shows.
Error withoutPassword(const Error& e, std::string_view password) { return Error(detail::WithoutPassword(e.text(), password)); }

Result<SignIn> signInOnce(std::string_view server, std::string_view username, std::string_view password);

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

namespace {

// A sign-in waiting for its character.
struct Pending {
  std::string root, accessToken, clientToken;
  std::vector<Character> characters;
  std::chrono::steady_clock::time_point until;
};
std::mutex gPendingMu;  // guards gPending
std::map<std::string, Pending> gPending;

std::string newTicket() {
  unsigned char raw[16];
  util::RandomBytes(raw, sizeof raw);
  std::string t;
  for (unsigned char b : raw) t += fmt::format("{:02x}", b);
  return t;
}

// The record of one character of a signed-in account.
cfg::Account recordOf(const std::string& root, const Character& who, const std::string& accessToken,
                      const std::string& clientToken) {
  cfg::Account a;
  a.id = "tp-" + root + "-" + who.id;
  a.kind = "thirdparty";
  a.name = who.name;
  a.uuid = who.id;
  a.accessToken = accessToken;
  a.refreshToken = clientToken;
  a.serverURL = root;
  a.skinModel = "classic";
  a.created = cfg::Time::Now();
  if (auto skin = ThirdPartySkin(root, who.id); skin && !skin->url.empty()) {
    a.skinURL = skin->url;
    a.skinModel = skin->model;
  }
  return a;
}

struct Tokens {
  std::string accessToken, clientToken;
  Character selected;
};

// POST /authserver/refresh with the chosen profile: the server answers new
// tokens bound to it (the old access token is spent).
Result<Tokens> bindCharacter(const std::string& root, const std::string& accessToken, const std::string& clientToken,
                             const Character& who) {
  nlohmann::ordered_json req = {
      {"accessToken", accessToken},
      {"clientToken", clientToken},
      {"requestUser", true},
      {"selectedProfile", {{"id", who.id}, {"name", who.name}}},
  };
  auto body = netx::PostJSON(root + "/authserver/refresh", kAuthLimit,
                             req.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!body) return util::Wrap("选择角色失败: ", body.error());
  auto obj = ReadObject(*body);
  if (!obj) return util::Wrap("选择角色失败: ", obj.error());
  Tokens t;
  try {
    util::Get(*obj, "accessToken", t.accessToken);
    util::Get(*obj, "clientToken", t.clientToken);
    const json& selected = Member(*obj, "selectedProfile");
    util::Get(selected, "id", t.selected.id);
    util::Get(selected, "name", t.selected.name);
  } catch (const util::JsonTypeError& e) {
    return util::Wrap("选择角色失败: ", Error(e.what()));
  }
  if (t.accessToken.empty()) return Error("选择角色失败: 皮肤站没有返回新的令牌");
  Secret(t.accessToken);
  if (t.clientToken.empty()) t.clientToken = clientToken;
  Secret(t.clientToken);
  // A server that answers without the profile bound it as asked.
  if (t.selected.id.empty()) t.selected = who;
  if (t.selected.name.empty()) t.selected.name = who.name;
  return t;
}

}  // namespace

Result<SignIn> ThirdPartySignIn(std::string_view server, std::string_view username, std::string_view password) {
  auto r = signInOnce(server, username, password);
  if (!r) return withoutPassword(r.error(), password);
  return r;
}

Result<cfg::Account> ThirdPartyLogin(std::string_view server, std::string_view username, std::string_view password) {
  auto r = ThirdPartySignIn(server, username, password);
  if (!r) return r.error();
  if (!r->account) return Error("这个账号有多个游戏角色，请选择一个");
  return std::move(*r->account);
}

Result<cfg::Account> SelectCharacter(std::string_view ticket, std::string_view characterID) {
  Pending p;
  {
    std::lock_guard l(gPendingMu);
    auto now = std::chrono::steady_clock::now();
    std::erase_if(gPending, [&](const auto& kv) { return kv.second.until <= now; });
    auto it = gPending.find(std::string(ticket));
    if (it == gPending.end()) return Error("选择角色已超时，请重新登录");
    p = it->second;
  }
  auto who = std::find_if(p.characters.begin(), p.characters.end(),
                          [&](const Character& c) { return c.id == characterID; });
  if (who == p.characters.end()) return Error("这个账号没有所选的角色");
  auto bound = bindCharacter(p.root, p.accessToken, p.clientToken, *who);
  if (!bound) return bound.error();
  {
    std::lock_guard l(gPendingMu);
    gPending.erase(std::string(ticket));
  }
  return recordOf(p.root, bound->selected, bound->accessToken, bound->clientToken);
}

namespace {

Result<SignIn> signInOnce(std::string_view server, std::string_view username, std::string_view password) {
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

  std::string accessToken, clientToken;
  Character selected;
  std::vector<Character> available;
  try {
    util::Get(*obj, "accessToken", accessToken);
    util::Get(*obj, "clientToken", clientToken);
    const json& sel = Member(*obj, "selectedProfile");
    util::Get(sel, "id", selected.id);
    util::Get(sel, "name", selected.name);
    const json* list = util::Find(*obj, "availableProfiles");
    if (list && !list->is_null()) {
      if (!list->is_array()) util::detail::TypeMismatch(*list, "availableProfiles", "array");
      for (const auto& e : *list) {
        if (e.is_null()) continue;
        if (!e.is_object()) util::detail::TypeMismatch(e, "availableProfiles", "object");
        Character c;
        util::Get(e, "id", c.id);
        util::Get(e, "name", c.name);
        if (!c.id.empty() && !c.name.empty()) available.push_back(std::move(c));
      }
    }
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  Secret(accessToken);
  Secret(clientToken);

  SignIn out;
  if (!selected.name.empty()) {
    out.account = recordOf(root, selected, accessToken, clientToken);
    return out;
  }
  if (available.empty()) return Error("该账号还没有游戏角色，请先在皮肤站创建");
  if (available.size() == 1) {
    // One character alone is the player's: bind it to the token so that
    // servers accept it; a server that refuses the binding may already bind
    // a lone character itself, so its own token is used then.
    auto bound = bindCharacter(root, accessToken, clientToken, available.front());
    if (bound)
      out.account = recordOf(root, bound->selected, bound->accessToken, bound->clientToken);
    else
      out.account = recordOf(root, available.front(), accessToken, clientToken);
    return out;
  }
  CharacterChoice choice{newTicket(), available};
  {
    std::lock_guard l(gPendingMu);
    auto now = std::chrono::steady_clock::now();
    std::erase_if(gPending, [&](const auto& kv) { return kv.second.until <= now; });
    gPending[choice.ticket] = Pending{root, accessToken, clientToken, available, now + kChoiceLife};
  }
  out.choice = std::move(choice);
  return out;
}

}  // namespace

}  // namespace auth
