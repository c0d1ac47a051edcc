// The dependency check of the market's detail view: the required projects of
// one version, each resolved to the version that fits the instance, and
// whether the instance already holds it.
#include <semaphore>
#include <set>
#include <thread>

#include "api/api.h"
#include "api/http.h"
#include "api/resources.h"
#include "util/strings.h"

namespace api {


namespace {

// Lookups of one check that may run at once.
constexpr std::ptrdiff_t kDepWorkers = 6;

// One dependency to resolve, as the base version lists it.
struct need {
  std::string projectID;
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
  std::set<std::string> installed;  // lower-case file names of the instance
};

DepItem resolve(const Check& c, const need& n) {
  DepItem d;
  d.ProjectID = n.projectID;
  if (auto p = c.client.GetProject(n.projectID)) {
    d.Slug = p->Slug;
    d.Title = !p->Title.empty() ? p->Title : !p->Slug.empty() ? p->Slug : p->ID;
    d.Icon = p->IconURL;
  }

  std::optional<modrinth::Version> chosen;
  if (!n.versionID.empty()) {
    if (auto v = c.client.VersionByID(n.versionID)) {
      chosen = std::move(v).value();
      d.Note = "指定版本";
    }
  }
  if (!chosen) {
    auto list = c.client.Versions(n.projectID, c.gameVer, c.loader);
    if (list && !list->empty()) chosen = std::move(list->front());
  }
  if (!chosen) {
    auto list = c.client.Versions(n.projectID, "", "");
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
  if (f && c.installed.count(util::ToLower(f->Filename))) {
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
  std::set<std::string> seen;
  for (const auto& d : base.Dependencies) {
    if (d.DependencyType != "required" || d.ProjectID.empty() || d.ProjectID == project) continue;
    if (!seen.insert(d.ProjectID).second) continue;
    needs.push_back({d.ProjectID, d.VersionID});
  }

  if (m) {
    for (const auto& r : inst::ListResources(m->id)) c.installed.insert(util::ToLower(r.file));
  }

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

  ojson items = ojson::array();
  for (const auto& d : slots) {
    if (!d.ProjectID.empty()) items.push_back(depJSON(d));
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
