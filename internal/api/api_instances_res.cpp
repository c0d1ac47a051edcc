// The actions on one instance's resource files (/api/instances/<id>/resources/<action>):
// enable or disable, move to the trash, replace with an upload or with a
// Modrinth version, look up newer Modrinth versions of every file, and add
// Fabric API; and the same Fabric API installation for a new instance.
//
// Whatever comes from outside lands first in a fresh folder of cache/ that
// holds one file under the name the resource is to bear (inst names a
// replaced resource after its source), and that folder goes on every way out.
// Files fetched from Modrinth are checked against the checksums the service
// lists for them before anything in the instance changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "netx/netx.h"
#include "util/digest.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {


namespace {

// One row of the update check.
struct updateItem {
  std::string file, name, oldVersion, newVersion, newName, versionID, projectID, download;
};

ojson itemJSON(const updateItem& u) {
  return ojson{{"file", u.file},           {"name", u.name},           {"oldVersion", u.oldVersion},
               {"newVersion", u.newVersion}, {"newName", u.newName},     {"versionID", u.versionID},
               {"projectID", u.projectID},   {"download", u.download}};
}

// The SHA-1 of a file's bytes, read as a stream, in lower-case hexadecimal.
Result<std::string> fileSHA1(const std::string& path) { return util::FileDigest(util::DigestKind::SHA1, path); }

// A fresh folder of cache/ holding one file named as the resource is to be
// named; the folder (with any partial download beside the file) is removed
// when this goes.
class TempSlot {
 public:
  TempSlot() = default;
  TempSlot(const TempSlot&) = delete;
  TempSlot& operator=(const TempSlot&) = delete;
  ~TempSlot() {
    if (dir_.empty()) return;
    std::error_code ec;
    util::RemoveAll(util::U8Path(dir_), ec);
  }
  Status make(std::string_view name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto p = tempCachePath("");
      if (!p) return p.error();
      if (util::sys::Mkdir(util::U8Path(*p), 0700) == 0) {
        dir_ = *p;
        file_ = util::U8String(util::U8Path(dir_) / util::U8Path(inst::SafeFileName(name)));
        return {};
      }
      if (errno != EEXIST) return Error(fmt::format("mkdir {}: {}", *p, util::ErrnoText(errno)));
    }
    return Error("mkdir: 找不到空闲的临时目录名");
  }
  const std::string& file() const { return file_; }

 private:
  std::string dir_, file_;
};

// The addresses of a Modrinth file: DownloadURL's, then the file's own when
// that differs (the mirror may not hold every file).
std::vector<std::string> fileURLs(const modrinth::Client& mc, const modrinth::Version& v, const modrinth::File& f) {
  std::vector<std::string> urls{mc.DownloadURL(v, f)};
  if (!f.URL.empty() && f.URL != urls.front()) urls.push_back(f.URL);
  return urls;
}

// Fetches a Modrinth file into the slot's file through the file download:
// streamed to disk whatever its size, resumable, and checked against the
// file's published checksums before it counts as fetched.
Status fetchChecked(const modrinth::Client& mc, const modrinth::Version& v, const modrinth::File& f,
                    TempSlot& slot) {
  if (auto st = slot.make(f.Filename); !st) return st;
  if (auto got = netx::DownloadAny(fileURLs(mc, v, f), slot.file(), {}, modrinth::ExpectOf(f)); !got) return got.error();
  return {};
}

// The string members of a JSON body, by key.
Result<std::map<std::string, std::string>> stringFields(const std::string& body,
                                                        std::initializer_list<const char*> keys) {
  auto obj = util::ParseBody(body);
  if (!obj) return obj.error();
  std::map<std::string, std::string> out;
  for (const char* k : keys) {
    if (auto st = util::GetStrings(*obj, {{k, &out[k]}}); !st) return st.error();
  }
  return out;
}

bool holdsFile(const modrinth::UpdateInfo& u, const std::string& sha1) {
  for (const auto& f : u.Files) {
    auto it = f.Hashes.find("sha1");
    if (it != f.Hashes.end() && util::ToLower(it->second) == sha1) return true;
  }
  return false;
}

Status replaceUpload(const httplib::Request& req, httplib::Response& res, const inst::Meta& m) {
  if (!req.is_multipart_form_data())
    return Error("读取上传文件失败: request Content-Type isn't multipart/form-data");
  // A part without a file name is a plain value, not an upload. The server
  // has written the file's bytes to disk as they arrived.
  const Upload* form = currentUpload();
  const UploadPart* up = form ? form->file("file") : nullptr;
  if (!up) return Error("没有收到文件");
  const UploadPart* namePart = form->field("name");
  const UploadPart* keepPart = form->field("keepName");
  std::string target = namePart ? namePart->text : std::string();
  bool keepName = keepPart && keepPart->text == "1";

  TempSlot slot;
  if (auto st = slot.make(up->filename); !st) return st;
  if (auto st = util::MoveReplacing(util::U8Path(up->path), util::U8Path(slot.file())); !st) return st;
  auto name = inst::ReplaceResource(m.id, target, slot.file(), keepName);
  if (!name) return name.error();
  writeJSON(res, 200, ojson{{"ok", true}, {"file", *name}});
  return {};
}

Status replaceModrinth(Server& s, const httplib::Request& req, httplib::Response& res, const inst::Meta& m) {
  auto body = stringFields(req.body, {"file", "versionID"});
  if (!body) return body.error();
  auto mc = s.mcClient();
  auto v = mc.VersionByID((*body)["versionID"]);
  if (!v) return v.error();
  auto f = v->Primary();
  if (!f) return Error("该版本没有可下载文件");
  TempSlot slot;
  if (auto st = fetchChecked(mc, *v, *f, slot); !st) return st;
  auto name = inst::ReplaceResource(m.id, (*body)["file"], slot.file(), false);
  if (!name) return name.error();
  writeJSON(res, 200, ojson{{"ok", true}, {"file", *name}});
  return {};
}

Status checkUpdates(Server& s, httplib::Response& res, const inst::Meta& m) {
  fs::path dir = inst::Dir(m.id);
  std::vector<std::string> hashes;
  std::map<std::string, inst::Resource> byHash;
  for (auto& r : inst::ListResources(m.id)) {
    if (r.kind == "save") continue;
    auto h = fileSHA1(util::U8String(dir / inst::KindFolder(r.kind) / r.file));
    if (!h) continue;
    hashes.push_back(*h);
    byHash[*h] = std::move(r);
  }
  ojson rows = ojson::array();
  if (!hashes.empty()) {
    auto found = s.mcClient().CheckUpdates(hashes, m.gameVersion, m.loader.empty() ? "vanilla" : m.loader);
    if (!found) return found.error();
    for (const auto& [hash, info] : *found) {
      auto local = byHash.find(util::ToLower(hash));
      if (local == byHash.end() || holdsFile(info, local->first)) continue;
      updateItem u;
      u.file = local->second.file;
      u.name = local->second.name;
      u.oldVersion = local->second.version;
      u.newVersion = info.VersionNum;
      u.versionID = info.VersionID;
      u.projectID = info.ProjectID;
      if (!info.Files.empty()) {
        u.newName = info.Files.front().Filename;
        u.download = info.Files.front().URL;
      }
      rows.push_back(itemJSON(u));
    }
  }
  writeJSON(res, 200, ojson{{"ok", true}, {"updates", std::move(rows)}});
  return {};
}

Status complete(Server& s, httplib::Response& res, const inst::Meta& m) {
  if (m.loader != "fabric" && m.loader != "quilt")
    return Error(fmt::format("当前加载器（{}）的资源补全需要手动装前置", m.loader));
  auto mc = s.mcClient();
  auto hits = mc.Search("fabric api", "mod", m.loader, m.gameVersion, "relevance", 0, 1);
  if (!hits || hits->Hits.empty()) return Error("没找到适配的 Fabric API");
  auto versions = mc.Versions(hits->Hits.front().ProjectID, m.gameVersion, m.loader);
  if (!versions || versions->empty()) return Error(fmt::format("Fabric API 没有适配 {} 的版本", m.gameVersion));
  const auto& v = versions->front();
  auto f = v.Primary();
  if (!f) return Error("没有可下载文件");
  TempSlot slot;
  if (auto st = fetchChecked(mc, v, *f, slot); !st) return st;
  auto name = inst::WriteResourceFile(m.id, "mod", f->Filename, slot.file());
  if (!name) return name.error();
  writeJSON(res, 200, ojson{{"ok", true}, {"installed", *name}});
  return {};
}

}  // namespace

Status Server::resourceActionImpl(const httplib::Request& req, httplib::Response& res, const std::string& action,
                                  const inst::Meta& m) {
  if (action == "toggle" || action == "delete") {
    auto body = stringFields(req.body, {"file"});
    if (!body) return body.error();
    const std::string& file = (*body)["file"];
    if (action == "delete") {
      if (auto st = inst::DeleteResource(m.id, file); !st) return st;
      writeJSON(res, 200, ojson{{"ok", true}});
      return {};
    }
    auto name = inst::ToggleResource(m.id, file);
    if (!name) return name.error();
    writeJSON(res, 200, ojson{{"ok", true}, {"file", *name}});
    return {};
  }
  if (action == "replace") return replaceUpload(req, res, m);
  if (action == "replace-modrinth") return replaceModrinth(*this, req, res, m);
  if (action == "check-updates") return checkUpdates(*this, res, m);
  if (action == "complete") return complete(*this, res, m);
  return Error(fmt::format("未知资源操作: {}", action));
}

Result<std::string> Server::installFabricAPIImpl(const std::string& id, const std::string& gameVersion,
                                                 const std::string& loader) {
  auto mc = mcClient();
  std::string key;
  if (auto p = mc.GetProject("fabric-api"); p && !p->ID.empty()) {
    key = "fabric-api";
  } else {
    auto hits = mc.Search("fabric api", "mod", loader, gameVersion, "relevance", 0, 5);
    if (!hits || hits->Hits.empty()) return Error("没找到 Fabric API");
    key = hits->Hits.front().ProjectID;
  }
  auto versions = mc.Versions(key, gameVersion, loader);
  if (!versions) return versions.error();
  if (versions->empty()) return Error(fmt::format("Fabric API 没有适配 {} 的版本", gameVersion));
  const auto& v = versions->front();
  auto f = v.Primary();
  if (!f) return Error("没有可下载文件");
  TempSlot slot;
  if (auto st = fetchChecked(mc, v, *f, slot); !st) return st.error();
  return inst::WriteResourceFile(id, "mod", f->Filename, slot.file());
}

void linkResources(Server& s) {
  s.resourceAction = [&s](const httplib::Request& req, httplib::Response& res, const std::string& action,
                          const inst::Meta& m) { return s.resourceActionImpl(req, res, action, m); };
  s.installFabricAPI = [&s](const std::string& id, const std::string& gameVersion,
                            const std::string& loader) -> Status {
    auto name = s.installFabricAPIImpl(id, gameVersion, loader);
    if (!name) return name.error();
    return {};
  };
}

}  // namespace api
