// The dependency check of the market's detail view: the required projects of
// one version, each resolved to the version that fits the instance, and
// whether the instance already holds it.
//
// What the instance holds is known by content first: each file's SHA-1 is
// looked up at Modrinth, which names the project it belongs to whatever the
// file is called (a library's jar often does not carry its slug). Only files
// Modrinth does not know are compared by name.
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>
#include <unordered_map>

#include "api/api.h"
#include "api/http.h"
#include "api/resources.h"
#include "util/digest.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {


namespace {

// Lookups of one check that may run at once.
constexpr std::ptrdiff_t kDepWorkers = 6;

// One dependency to resolve, as the base version lists it.
struct need {
  std::string projectID;  // empty for a dependency that names only a version
  std::string versionID;  // pinned by the dependency; may be empty
};

// One row of the reply.
struct DepItem {
  std::string ProjectID, Slug, Title, Icon, VersionID, Version, FileName;
  std::int64_t FileSize = 0;
  std::vector<std::string> Loaders;
  std::string Note;
  bool Installed = false;
  std::string Err;
};

ojson depJSON(const DepItem& d) {
  ojson o{{"projectID", d.ProjectID}, {"slug", d.Slug},         {"title", d.Title},
          {"icon", d.Icon},           {"versionID", d.VersionID}, {"version", d.Version},
          {"fileName", d.FileName},   {"fileSize", d.FileSize},   {"loaders", d.Loaders},
          {"note", d.Note},           {"installed", d.Installed}};
  if (!d.Err.empty()) o["err"] = d.Err;
  return o;
}

// The check's fixed inputs, shared read-only by the lookups.
struct Check {
  modrinth::Client client;
  std::string gameVer, loader;
  std::set<std::string> installed;          // lower-case names of the files Modrinth does not know
  std::set<std::string> installedProjects;  // the projects of the files it does
};

// SHA-1 of the instance's files, kept per path while size and time stay the
// same: the check runs each time a version is picked on the detail page.
struct HashMemo {
  std::int64_t size = -1, modTime = -1;
  std::string sha1;
};
std::mutex hashMu;
std::unordered_map<std::string, HashMemo> hashMemo;

std::optional<std::string> fileSHA1(const std::string& path, std::int64_t size, std::int64_t modTime) {
  {
    std::lock_guard lk(hashMu);
    auto it = hashMemo.find(path);
    if (it != hashMemo.end() && it->second.size == size && it->second.modTime == modTime) return it->second.sha1;
  }
  auto h = util::FileDigest(util::DigestKind::SHA1, path);
  if (!h) return std::nullopt;
  std::lock_guard lk(hashMu);
  hashMemo[path] = {size, modTime, *h};
  return *h;
}

// Fills the check's two installed sets from the instance's files. When the
// lookup fails, every file is compared by name, as without it.
void readInstalled(Check& c, const inst::Meta& m) {
  std::map<std::string, std::vector<std::string>> byHash;  // lower-case SHA-1 -> lower-case names
  for (const auto& r : inst::ListResources(m.id)) {
    std::string name = util::ToLower(r.file);
    std::optional<std::string> h;
    if (r.kind != "save")
      h = fileSHA1(util::U8String(util::U8Path(inst::Dir(m.id)) / util::U8Path(inst::KindFolder(r.kind)) / util::U8Path(r.file)), r.size,
                   r.modTime);
    if (!h) {
      c.installed.insert(name);
      continue;
    }
    byHash[util::ToLower(*h)].push_back(std::move(name));
  }
  std::vector<std::string> hashes;
  for (const auto& [h, names] : byHash) hashes.push_back(h);
  std::map<std::string, std::string> projectOf;  // lower-case hash -> project id
  if (auto known = c.client.VersionsByHashes(hashes)) {
    for (const auto& [h, v] : *known)
      if (!v.ProjectID.empty()) projectOf[util::ToLower(h)] = v.ProjectID;
  }
  for (const auto& [h, names] : byHash) {
    auto it = projectOf.find(h);
    if (it != projectOf.end()) c.installedProjects.insert(it->second);
    else c.installed.insert(names.begin(), names.end());
  }
}

DepItem resolve(const Check& c, const need& n) {
  DepItem d;
  d.ProjectID = n.projectID;
  std::optional<modrinth::Version> chosen;
  if (!n.versionID.empty()) {
    if (auto v = c.client.VersionByID(n.versionID)) {
      chosen = std::move(v).value();
      d.Note = "指定版本";
    }
  }
  if (d.ProjectID.empty()) {
    // A dependency on a version alone: its project is the version's.
    if (!chosen || chosen->ProjectID.empty()) {
      d.VersionID = n.versionID;
      d.Err = "找不到可安装的版本";
      return d;
    }
    d.ProjectID = chosen->ProjectID;
  }
  if (auto p = c.client.GetProject(d.ProjectID)) {
    d.Slug = p->Slug;
    d.Title = !p->Title.empty() ? p->Title : !p->Slug.empty() ? p->Slug : p->ID;
    d.Icon = p->IconURL;
  }
  if (!chosen) {
    auto list = c.client.Versions(d.ProjectID, c.gameVer, c.loader);
    if (list && !list->empty()) chosen = std::move(list->front());
  }
  if (!chosen) {
    auto list = c.client.Versions(d.ProjectID, "", "");
    if (list && !list->empty()) {
      chosen = std::move(list->front());
      d.Note = "该依赖没有 " + c.gameVer + " 的版本，显示最新版";
    }
  }
  if (!chosen) {
    d.Err = "找不到可安装的版本";
    return d;
  }

  d.VersionID = chosen->ID;
  d.Version = chosen->VersionNumber;
  d.Loaders = chosen->Loaders;
  auto f = chosen->Primary();
  if (f) {
    d.FileName = f->Filename;
    d.FileSize = f->Size;
  }
  if (c.installedProjects.count(d.ProjectID)) {
    d.Installed = true;
  } else if (f && c.installed.count(util::ToLower(f->Filename))) {
    d.Installed = true;
  } else if (!d.Slug.empty()) {
    std::string slug = util::ToLower(d.Slug);
    for (const auto& name : c.installed) {
      if (name.find(slug) != std::string::npos) {
        d.Installed = true;
        break;
      }
    }
  }
  return d;
}

}  // namespace

Status Server::resDeps(const httplib::Request& req, httplib::Response& res) {
  std::string project = util::Trim(queryValue(req, "project"));
  std::string version = util::Trim(queryValue(req, "version"));
  std::string instanceID = util::Trim(queryValue(req, "instance"));
  std::string qGameVer = util::Trim(queryValue(req, "gameVer"));
  std::string qLoader = util::Trim(queryValue(req, "loader"));
  if (project.empty()) return Error("缺少 project");

  std::optional<inst::Meta> m;
  if (!instanceID.empty()) {
    if (auto got = inst::Get(instanceID)) m = std::move(got).value();
  }

  Check c{mcClient(), {}, {}, {}};
  if (m) c.gameVer = m->gameVersion;
  if (c.gameVer.empty()) c.gameVer = qGameVer;
  if (m && m->loader != "vanilla") c.loader = m->loader;
  if (c.loader.empty() && qLoader != "all" && qLoader != "vanilla") c.loader = qLoader;

  modrinth::Version base;
  if (!version.empty()) {
    auto v = c.client.VersionByID(version);
    if (!v) return v.error();
    base = std::move(v).value();
  } else {
    auto list = c.client.Versions(project, c.gameVer, c.loader);
    if (!list) return list.error();
    if (list->empty()) {
      list = c.client.Versions(project, "", c.loader);
      if (!list) return list.error();
    }
    if (list->empty()) {
      writeJSON(res, 200,
                ojson{{"ok", true}, {"items", ojson::array()}, {"gameVer", c.gameVer}, {"loader", c.loader}});
      return {};
    }
    base = std::move(list->front());
  }
  if (c.loader.empty() && !base.Loaders.empty()) c.loader = base.Loaders.front();

  std::vector<need> needs;
  std::set<std::string> seen, seenVersions;
  for (const auto& d : base.Dependencies) {
    if (d.DependencyType != "required") continue;
    if (d.ProjectID.empty()) {
      if (!d.VersionID.empty() && seenVersions.insert(d.VersionID).second) needs.push_back({"", d.VersionID});
      continue;
    }
    if (d.ProjectID == project) continue;
    if (!seen.insert(d.ProjectID).second) continue;
    needs.push_back({d.ProjectID, d.VersionID});
  }

  if (m) readInstalled(c, *m);

  std::vector<DepItem> slots(needs.size());
  {
    std::counting_semaphore<kDepWorkers> tokens(kDepWorkers);
    std::vector<std::jthread> workers;
    workers.reserve(needs.size());
    for (size_t i = 0; i < needs.size(); ++i) {
      tokens.acquire();
      workers.emplace_back([&c, &needs, &slots, &tokens, i] {
        try {
          slots[i] = resolve(c, needs[i]);
        } catch (...) {
          // A lookup that throws leaves its slot empty, and no row.
        }
        tokens.release();
      });
    }
  }  // the jthreads join here

  // A version-only dependency becomes a row of its project, unless that
  // project is the one being checked or already has a row.
  ojson items = ojson::array();
  std::set<std::string> rowProjects;
  for (size_t i = 0; i < slots.size(); ++i) {
    const auto& d = slots[i];
    if (d.ProjectID.empty() && d.Err.empty()) continue;  // a lookup that threw
    if (needs[i].projectID.empty() && !d.ProjectID.empty() &&
        (d.ProjectID == project || d.ProjectID == base.ProjectID || seen.count(d.ProjectID) ||
         rowProjects.count(d.ProjectID)))
      continue;
    if (!d.ProjectID.empty()) rowProjects.insert(d.ProjectID);
    items.push_back(depJSON(d));
  }
  writeJSON(res, 200,
            ojson{{"ok", true},
                  {"items", std::move(items)},
                  {"gameVer", c.gameVer},
                  {"loader", c.loader},
                  {"version", base.VersionNumber},
                  {"versionID", base.ID},
                  {"instance", m ? m->id : std::string()}});
  return {};
}

}  // namespace api
