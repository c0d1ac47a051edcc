#include "cfg/cfg_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "util/json.h"

namespace cfg {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using util::Error;
using util::Status;

// ---------------------------------------------------------------------------
// Encoding

ojson ToJSON(const Time& t) { return t.RFC3339(); }

ojson ToJSON(const DirsSettings& v) {
  ojson j;
  j["mc"] = v.mc;
  j["data"] = v.data;
  return j;
}

ojson ToJSON(const GameSettings& v) {
  ojson j;
  j["memoryMB"] = v.memoryMB;
  j["minMemory"] = v.minMemory;
  j["jvmArgs"] = v.jvmArgs;
  j["width"] = v.width;
  j["height"] = v.height;
  j["fullscreen"] = v.fullscreen;
  j["showLog"] = v.showLog;
  j["autoJoin"] = v.autoJoin;
  j["extraArgs"] = v.extraArgs;
  return j;
}

ojson ToJSON(const NetworkSettings& v) {
  ojson j;
  j["source"] = v.source;
  j["modrinthMirror"] = v.modrinthMirror;
  j["proxy"] = v.proxy;
  j["downloadThread"] = v.downloadThread;
  return j;
}

ojson ToJSON(const JavaRuntime& v) {
  ojson j;
  j["major"] = v.major;
  j["version"] = v.version;
  j["vendor"] = v.vendor;
  j["arch"] = v.arch;
  j["path"] = v.path;
  j["home"] = v.home;
  j["source"] = v.source;
  j["detected"] = ToJSON(v.detected);
  return j;
}

ojson ToJSON(const std::vector<JavaRuntime>& v) {
  if (v.empty()) return nullptr;
  ojson j = ojson::array();
  for (const auto& r : v) j.push_back(ToJSON(r));
  return j;
}

ojson ToJSON(const JavaSettings& v) {
  ojson j;
  j["autoDownload"] = v.autoDownload;
  j["defaultPath"] = v.defaultPath;
  j["runtimes"] = ToJSON(v.runtimes);
  j["lastScan"] = ToJSON(v.lastScan);
  j["downloadSource"] = v.downloadSource;
  j["discreteGPU"] = v.discreteGPU;
  return j;
}

ojson ToJSON(const TranslateSettings& v) {
  ojson j;
  j["enabled"] = v.enabled;
  j["baseURL"] = v.baseURL;
  j["apiKey"] = v.apiKey;
  j["model"] = v.model;
  return j;
}

ojson ToJSON(const BackgroundSettings& v) {
  ojson j;
  j["enabled"] = v.enabled;
  j["kind"] = v.kind;
  j["from"] = v.from;
  j["to"] = v.to;
  j["file"] = v.file;
  j["apiURL"] = v.apiURL;
  j["apiMinutes"] = v.apiMinutes;
  j["wallpaper"] = v.wallpaper;
  j["dim"] = v.dim;
  j["blur"] = v.blur;
  j["panel"] = v.panel;
  j["panelBlur"] = v.panelBlur;
  return j;
}

ojson ToJSON(const AppearanceSettings& v) {
  ojson j;
  j["mode"] = v.mode;
  j["accent"] = v.accent;
  j["background"] = ToJSON(v.background);
  return j;
}

ojson ToJSON(const Account& v) {
  ojson j;
  j["id"] = v.id;
  j["kind"] = v.kind;
  j["name"] = v.name;
  j["uuid"] = v.uuid;
  j["accessToken"] = v.accessToken;
  j["refreshToken"] = v.refreshToken;
  j["serverURL"] = v.serverURL;
  j["skinModel"] = v.skinModel;
  j["capeURL"] = v.capeURL;
  j["capeOn"] = v.capeOn;
  j["skinURL"] = v.skinURL;
  j["created"] = ToJSON(v.created);
  return j;
}

ojson ToJSON(const std::vector<Account>& v) {
  ojson j = ojson::array();
  for (const auto& a : v) j.push_back(ToJSON(a));
  return j;
}

ojson ToJSON(const Config& v) {
  ojson j;
  j["version"] = v.version;
  j["updateMode"] = v.updateMode;
  j["theme"] = v.theme;
  j["language"] = v.language;
  j["font"] = v.font;
  j["luckAPI"] = v.luckAPI;
  j["floatWindow"] = v.floatWindow;
  j["floatTop"] = v.floatTop;
  j["floatMovable"] = v.floatMovable;
  j["instanceRoot"] = v.instanceRoot;
  j["dirs"] = ToJSON(v.dirs);
  j["game"] = ToJSON(v.game);
  j["network"] = ToJSON(v.network);
  j["java"] = ToJSON(v.java);
  j["translate"] = ToJSON(v.translate);
  j["appearance"] = ToJSON(v.appearance);
  j["accounts"] = ToJSON(v.accounts);
  j["currentAccount"] = v.currentAccount;
  j["azureClientID"] = v.azureClientID;
  j["pinnedDefault"] = v.pinnedDefault;
  j["closeToTray"] = v.closeToTray;
  j["closeAction"] = v.closeAction;
  j["firstRun"] = v.firstRun;
  return j;
}

ojson ToPublicJSON(const Config& v) {
  Config c = v;
  for (auto& a : c.accounts) {
    a.accessToken.clear();
    a.refreshToken.clear();
  }
  if (!c.translate.apiKey.empty()) c.translate.apiKey = kKeyMask;
  return ToJSON(c);
}

// ---------------------------------------------------------------------------
// Decoding: one pass that keeps going after a type error and remembers the
// first one.

namespace {

struct Dec {
  std::optional<Error> first;
  void fail(std::string msg) {
    if (!first) first = Error(std::move(msg));
  }
  Status status() const {
    if (first) return *first;
    return {};
  }
};

void value(Dec& d, const json& v, std::string_view key, Time& out);
void value(Dec& d, const json& v, std::string_view key, DirsSettings& out);
void value(Dec& d, const json& v, std::string_view key, GameSettings& out);
void value(Dec& d, const json& v, std::string_view key, NetworkSettings& out);
void value(Dec& d, const json& v, std::string_view key, JavaRuntime& out);
void value(Dec& d, const json& v, std::string_view key, JavaSettings& out);
void value(Dec& d, const json& v, std::string_view key, TranslateSettings& out);
void value(Dec& d, const json& v, std::string_view key, BackgroundSettings& out);
void value(Dec& d, const json& v, std::string_view key, AppearanceSettings& out);
void value(Dec& d, const json& v, std::string_view key, Account& out);
void value(Dec& d, const json& v, std::string_view key, Config& out);

template <class T>
void value(Dec& d, const json& v, std::string_view key, T& out) {
  try {
    util::Decode(v, key, out);
  } catch (const util::JsonTypeError& e) {
    d.fail(e.what());
  }
}

// An integer beyond the 32-bit range is taken as the nearest end of it, so
// the repairs treat it like any other value out of range (instead of the
// whole file failing, or the number wrapping round). A literal too long even
// for 64 bits reaches here as a whole floating-point number.
void value(Dec& d, const json& v, std::string_view key, int& out) {
  constexpr int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi) ? hi : static_cast<int>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    out = static_cast<int>(std::clamp<std::int64_t>(v.get<std::int64_t>(), lo, hi));
  } else if (v.is_number_float() && std::isfinite(v.get<double>()) && std::floor(v.get<double>()) == v.get<double>() &&
             (v.get<double>() < lo || v.get<double>() > hi)) {
    out = v.get<double>() < 0 ? lo : hi;
  } else {
    value<int>(d, v, key, out);
  }
}

template <class T>
void value(Dec& d, const json& v, std::string_view key, std::vector<T>& out) {
  if (v.is_null()) {
    out.clear();
    return;
  }
  if (!v.is_array()) {
    d.fail(fmt::format("json: cannot unmarshal {} into field {} of type array", v.type_name(), key));
    return;
  }
  std::vector<T> tmp;
  tmp.reserve(v.size());
  for (const auto& e : v) {
    T x{};
    value(d, e, key, x);
    tmp.push_back(std::move(x));
  }
  out = std::move(tmp);
}

template <class T>
void field(Dec& d, const json& obj, std::string_view key, T& out) {
  if (const json* v = util::Find(obj, key)) value(d, *v, key, out);
}

// A record: null keeps it, a non-object is a type error.
bool record(Dec& d, const json& v, std::string_view key) {
  if (v.is_null()) return false;
  if (!v.is_object()) {
    d.fail(fmt::format("json: cannot unmarshal {} into field {} of type object", v.type_name(),
                       key.empty() ? "config" : key));
    return false;
  }
  return true;
}

void value(Dec& d, const json& v, std::string_view key, Time& out) {
  if (v.is_null()) return;
  if (!v.is_string()) {
    d.fail(fmt::format("json: cannot unmarshal {} into field {} of type time", v.type_name(), key));
    return;
  }
  auto t = Time::ParseRFC3339(v.get<std::string>());
  if (!t) {
    d.fail(t.error().text());
    return;
  }
  out = *t;
}

void value(Dec& d, const json& v, std::string_view key, DirsSettings& out) {
  if (!record(d, v, key)) return;
  field(d, v, "mc", out.mc);
  field(d, v, "data", out.data);
}

void value(Dec& d, const json& v, std::string_view key, GameSettings& out) {
  if (!record(d, v, key)) return;
  field(d, v, "memoryMB", out.memoryMB);
  field(d, v, "minMemory", out.minMemory);
  field(d, v, "jvmArgs", out.jvmArgs);
  field(d, v, "width", out.width);
  field(d, v, "height", out.height);
  field(d, v, "fullscreen", out.fullscreen);
  field(d, v, "showLog", out.showLog);
  field(d, v, "autoJoin", out.autoJoin);
  field(d, v, "extraArgs", out.extraArgs);
}

void value(Dec& d, const json& v, std::string_view key, NetworkSettings& out) {
  if (!record(d, v, key)) return;
  field(d, v, "source", out.source);
  field(d, v, "modrinthMirror", out.modrinthMirror);
  field(d, v, "proxy", out.proxy);
  field(d, v, "downloadThread", out.downloadThread);
}

void value(Dec& d, const json& v, std::string_view key, JavaRuntime& out) {
  if (!record(d, v, key)) return;
  field(d, v, "major", out.major);
  field(d, v, "version", out.version);
  field(d, v, "vendor", out.vendor);
  field(d, v, "arch", out.arch);
  field(d, v, "path", out.path);
  field(d, v, "home", out.home);
  field(d, v, "source", out.source);
  field(d, v, "detected", out.detected);
}

void value(Dec& d, const json& v, std::string_view key, JavaSettings& out) {
  if (!record(d, v, key)) return;
  field(d, v, "autoDownload", out.autoDownload);
  field(d, v, "defaultPath", out.defaultPath);
  field(d, v, "runtimes", out.runtimes);
  field(d, v, "lastScan", out.lastScan);
  field(d, v, "downloadSource", out.downloadSource);
  field(d, v, "discreteGPU", out.discreteGPU);
}

void value(Dec& d, const json& v, std::string_view key, TranslateSettings& out) {
  if (!record(d, v, key)) return;
  field(d, v, "enabled", out.enabled);
  field(d, v, "baseURL", out.baseURL);
  field(d, v, "apiKey", out.apiKey);
  field(d, v, "model", out.model);
}

void value(Dec& d, const json& v, std::string_view key, BackgroundSettings& out) {
  if (!record(d, v, key)) return;
  field(d, v, "enabled", out.enabled);
  field(d, v, "kind", out.kind);
  field(d, v, "from", out.from);
  field(d, v, "to", out.to);
  field(d, v, "file", out.file);
  field(d, v, "apiURL", out.apiURL);
  field(d, v, "apiMinutes", out.apiMinutes);
  field(d, v, "wallpaper", out.wallpaper);
  field(d, v, "dim", out.dim);
  field(d, v, "blur", out.blur);
  field(d, v, "panel", out.panel);
  field(d, v, "panelBlur", out.panelBlur);
}

void value(Dec& d, const json& v, std::string_view key, AppearanceSettings& out) {
  if (!record(d, v, key)) return;
  field(d, v, "mode", out.mode);
  field(d, v, "accent", out.accent);
  field(d, v, "background", out.background);
}

void value(Dec& d, const json& v, std::string_view key, Account& out) {
  if (!record(d, v, key)) return;
  field(d, v, "id", out.id);
  field(d, v, "kind", out.kind);
  field(d, v, "name", out.name);
  field(d, v, "uuid", out.uuid);
  field(d, v, "accessToken", out.accessToken);
  field(d, v, "refreshToken", out.refreshToken);
  field(d, v, "serverURL", out.serverURL);
  field(d, v, "skinModel", out.skinModel);
  field(d, v, "capeURL", out.capeURL);
  field(d, v, "capeOn", out.capeOn);
  field(d, v, "skinURL", out.skinURL);
  field(d, v, "created", out.created);
}

void value(Dec& d, const json& v, std::string_view key, Config& out) {
  if (!record(d, v, key)) return;
  field(d, v, "version", out.version);
  field(d, v, "updateMode", out.updateMode);
  field(d, v, "theme", out.theme);
  field(d, v, "language", out.language);
  field(d, v, "font", out.font);
  field(d, v, "luckAPI", out.luckAPI);
  field(d, v, "floatWindow", out.floatWindow);
  field(d, v, "floatTop", out.floatTop);
  field(d, v, "floatMovable", out.floatMovable);
  field(d, v, "instanceRoot", out.instanceRoot);
  field(d, v, "dirs", out.dirs);
  field(d, v, "game", out.game);
  field(d, v, "network", out.network);
  field(d, v, "java", out.java);
  field(d, v, "translate", out.translate);
  field(d, v, "appearance", out.appearance);
  field(d, v, "accounts", out.accounts);
  field(d, v, "currentAccount", out.currentAccount);
  field(d, v, "azureClientID", out.azureClientID);
  field(d, v, "pinnedDefault", out.pinnedDefault);
  field(d, v, "closeToTray", out.closeToTray);
  field(d, v, "closeAction", out.closeAction);
  field(d, v, "firstRun", out.firstRun);
}

template <class T>
Status decodeTop(const json& v, T& into) {
  Dec d;
  value(d, v, "", into);
  return d.status();
}

}  // namespace

Status DecodeOver(const json& v, Time& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, DirsSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, GameSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, NetworkSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, JavaRuntime& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, std::vector<JavaRuntime>& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, JavaSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, TranslateSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, BackgroundSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, AppearanceSettings& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, Account& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, std::vector<Account>& into) { return decodeTop(v, into); }
Status DecodeOver(const json& v, Config& into) { return decodeTop(v, into); }

}  // namespace cfg
