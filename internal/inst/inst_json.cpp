#include "inst/inst_json.h"

namespace inst {

using util::Error;
using util::Status;

util::ojson MetaJSON(const Meta& m) {
  util::ojson j;
  j["id"] = m.id;
  j["name"] = m.name;
  j["gameVersion"] = m.gameVersion;
  j["loader"] = m.loader;
  j["loaderVersion"] = m.loaderVersion;
  j["edition"] = m.edition;
  j["bedrockFamily"] = m.bedrockFamily;
  j["icon"] = m.icon;
  j["pinned"] = m.pinned;
  j["javaMode"] = m.javaMode;
  j["javaPath"] = m.javaPath;
  j["memoryMB"] = m.memoryMB;
  j["jvmArgs"] = m.jvmArgs;
  j["width"] = m.width;
  j["height"] = m.height;
  j["extraArgs"] = m.extraArgs;
  j["accountID"] = m.accountID;
  j["created"] = m.created.RFC3339();
  j["lastPlayed"] = m.lastPlayed.RFC3339();
  j["playSeconds"] = m.playSeconds;
  j["totalSize"] = m.totalSize;
  return j;
}

namespace {

Status getTime(const util::json& j, std::string_view key, cfg::Time& out) {
  std::string s;
  if (!util::Get(j, key, s)) return {};
  auto t = cfg::Time::ParseRFC3339(s);
  if (!t) return t.error();
  out = *t;
  return {};
}

}  // namespace

Status DecodeMeta(const util::json& j, Meta& m) {
  if (!j.is_object() && !j.is_null()) return Error(std::string("json: cannot unmarshal ") + j.type_name() + " into instance record");
  try {
    util::Get(j, "id", m.id);
    util::Get(j, "name", m.name);
    util::Get(j, "gameVersion", m.gameVersion);
    util::Get(j, "loader", m.loader);
    util::Get(j, "loaderVersion", m.loaderVersion);
    util::Get(j, "edition", m.edition);
    util::Get(j, "bedrockFamily", m.bedrockFamily);
    util::Get(j, "icon", m.icon);
    util::Get(j, "pinned", m.pinned);
    util::Get(j, "javaMode", m.javaMode);
    util::Get(j, "javaPath", m.javaPath);
    util::Get(j, "memoryMB", m.memoryMB);
    util::Get(j, "jvmArgs", m.jvmArgs);
    util::Get(j, "width", m.width);
    util::Get(j, "height", m.height);
    util::Get(j, "extraArgs", m.extraArgs);
    util::Get(j, "accountID", m.accountID);
    if (auto st = getTime(j, "created", m.created); !st) return st;
    if (auto st = getTime(j, "lastPlayed", m.lastPlayed); !st) return st;
    util::Get(j, "playSeconds", m.playSeconds);
    util::Get(j, "totalSize", m.totalSize);
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  return {};
}

void DecodeMetaLoose(const util::json& j, Meta& m) {
  if (!j.is_object()) return;
  auto field = [&](std::string_view key, auto& into) {
    try {
      auto tmp = into;
      if (util::Get(j, key, tmp)) into = std::move(tmp);
    } catch (const util::JsonTypeError&) {
    }
  };
  field("id", m.id);
  field("name", m.name);
  field("gameVersion", m.gameVersion);
  field("loader", m.loader);
  field("loaderVersion", m.loaderVersion);
  field("edition", m.edition);
  field("bedrockFamily", m.bedrockFamily);
  field("icon", m.icon);
  field("pinned", m.pinned);
  field("javaMode", m.javaMode);
  field("javaPath", m.javaPath);
  field("memoryMB", m.memoryMB);
  field("jvmArgs", m.jvmArgs);
  field("width", m.width);
  field("height", m.height);
  field("extraArgs", m.extraArgs);
  field("accountID", m.accountID);
  for (auto [key, into] : {std::pair<std::string_view, cfg::Time*>{"created", &m.created}, {"lastPlayed", &m.lastPlayed}}) {
    cfg::Time t = *into;
    try {
      if (getTime(j, key, t)) *into = t;
    } catch (const util::JsonTypeError&) {
    }
  }
}

util::ojson ResourceJSON(const Resource& r) {
  util::ojson j;
  j["file"] = r.file;
  j["name"] = r.name;
  j["kind"] = r.kind;
  j["enabled"] = r.enabled;
  j["size"] = r.size;
  j["modTime"] = r.modTime;
  j["modID"] = r.modID;
  j["version"] = r.version;
  j["title"] = r.title;
  return j;
}

}  // namespace inst
