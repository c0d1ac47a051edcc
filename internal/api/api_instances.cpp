// The instance API: installable game versions, loader versions, the instance
// list and creation, the per-instance route (record, log, stop, delete,
// update, verify, folders, resources) and the verify task.
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "api/api.h"
#include "api/firstscreen.h"
#include "api/folder.h"
#include "api/http.h"
#include "inst/inst_json.h"
#include "loader/loader.h"
#include "mc/install.h"
#include "mc/launch.h"
#include "mc/mc.h"
#include "resume/resume.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/log.h"
#include "util/proc.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {


namespace {

constexpr size_t kLoaderListMax = 60;
constexpr auto kFabricAPIWait = std::chrono::seconds(20);
constexpr const char* kNormalizeFailed = "整理实例目录失败（不影响启动）: ";

const char* const kInstanceFolders[] = {"mods", "resourcepacks", "shaderpacks", "datapacks",
                                        "saves", "config", "logs", "crash-reports"};

// One lock from choosing an id until its folder exists, so two creations of
// the same name never take the same id.
std::mutex gCreateMu;

void makeSubfolders(const std::string& dir) {
  for (const char* sub : kInstanceFolders) {
    std::error_code ec;
    fs::create_directories(util::U8Path(dir) / util::U8Path(sub), ec);
  }
}

json taskJSON(const ojson& o) { return json::parse(o.dump()); }

// Pinning is one step for the whole list: two records pinned at the same
// moment must not each unpin the other, or leave both pinned.
std::mutex gPinMu;

// Unpins every stored record but `keep`, when `keep` is still pinned; failed
// saves are ignored. Called with no instance lock held: each unpinning takes
// the lock of the record it changes, so two callers never wait for each
// other's locks.
void unpinOthers(const std::string& keep) {
  std::lock_guard lk(gPinMu);
  auto kept = inst::Get(keep);
  if (!kept || !kept->pinned) return;
  for (const auto& m : inst::List()) {
    if (!m.pinned || m.id == keep) continue;
    (void)inst::Update(m.id, [](inst::Meta& r) { r.pinned = false; });
  }
}

// Instances with a verify task under way (a count: the replay at start and
// a request may overlap). Taken under the instance's lock, so a deletion
// sees it or the verify sees the deletion.
std::mutex gVerifyMu;
std::map<std::string, int> gVerifying;

struct VerifyClaim {
  explicit VerifyClaim(std::string i) : id(std::move(i)) {
    std::lock_guard lk(gVerifyMu);
    gVerifying[id]++;
  }
  VerifyClaim(const VerifyClaim&) = delete;
  VerifyClaim& operator=(const VerifyClaim&) = delete;
  ~VerifyClaim() {
    std::lock_guard lk(gVerifyMu);
    if (--gVerifying[id] <= 0) gVerifying.erase(id);
  }
  std::string id;
};

bool verifyBusy(const std::string& id) {
  std::lock_guard lk(gVerifyMu);
  return gVerifying.count(id) > 0;
}

// The verify task under way for each instance. A verify asked for while one
// runs (the replay at start, or a press before it ended) is that task: the
// caller follows its progress and takes its result instead of fetching the
// same files beside it. Read and written under the instance's lock.
std::map<std::string, std::weak_ptr<Task>> gVerifyTasks;

std::shared_ptr<Task> runningVerify(const std::string& id) {
  std::lock_guard lk(gVerifyMu);
  auto it = gVerifyTasks.find(id);
  if (it == gVerifyTasks.end()) return nullptr;
  auto t = it->second.lock();
  if (!t || t->finished() || t->cancelled()) {
    gVerifyTasks.erase(it);
    return nullptr;
  }
  return t;
}

void noteVerify(const std::string& id, const std::shared_ptr<Task>& t) {
  std::lock_guard lk(gVerifyMu);
  gVerifyTasks[id] = t;
}

Status openWithDesktop(const std::string& target) {
  return openInShell(target);
}

// Decodes one field; a value of another type leaves the field unchanged.
template <class T>
void mergeField(const json& obj, std::string_view key, T& into) {
  try {
    T tmp = into;
    if (util::Get(obj, key, tmp)) into = std::move(tmp);
  } catch (const util::JsonTypeError&) {
  }
}

// One damaged record as the instance list shows it.
ojson damagedJSON(const inst::DamagedRecord& d) {
  return ojson{{"id", d.id}, {"folder", d.folder}, {"folderExists", d.folderExists}, {"reason", d.reason}};
}

// The loader, its version and the game version that a version description
// names through its libraries: the loaders' own artifacts carry them.
void loaderFromLibraries(const mc::VersionJSON& d, std::string& loader, std::string& loaderVersion,
                         std::string& game) {
  for (const auto& lib : d.Libraries) {
    auto parts = util::Split(lib.Name, ':');
    if (parts.size() < 3) continue;
    const std::string &group = parts[0], &artifact = parts[1], &version = parts[2];
    auto gameAndLoader = [&](const char* name) {
      auto dash = version.find('-');
      loader = name;
      if (dash == std::string::npos) {
        loaderVersion = version;
        return;
      }
      if (game.empty()) game = version.substr(0, dash);
      loaderVersion = version.substr(dash + 1);
    };
    if (group == "net.fabricmc" && artifact == "fabric-loader") {
      loader = "fabric";
      loaderVersion = version;
    } else if (group == "org.quiltmc" && artifact == "quilt-loader") {
      loader = "quilt";
      loaderVersion = version;
    } else if (group == "net.fabricmc" && artifact == "intermediary") {
      if (game.empty()) game = version;
    } else if (group == "net.minecraftforge" && artifact == "forge") {
      gameAndLoader("forge");
    } else if (group == "net.neoforged" && artifact == "forge") {
      gameAndLoader("neoforge");  // NeoForge for 1.20.1 kept Forge's artifact
    } else if (group == "net.neoforged" && artifact == "neoforge") {
      loader = "neoforge";
      loaderVersion = version;
      // 20.4.x is for 1.20.4, 21.0.x for 1.21.
      auto nums = util::Split(version, '.');
      if (game.empty() && nums.size() >= 2 && !nums[0].empty() && !nums[1].empty())
        game = nums[1] == "0" ? "1." + nums[0] : "1." + nums[0] + "." + nums[1];
    }
  }
}

// The game version whose release time the description carries (flattening
// keeps the vanilla release time), looked up in the version manifest.
std::string gameByReleaseTime(const mc::VersionJSON& d, const mc::Source& src) {
  auto t = cfg::Time::ParseRFC3339(d.ReleaseTime);
  if (d.ReleaseTime.empty() || !t) return "";
  auto manifest = mc::FetchManifest(src);
  if (!manifest) return "";
  for (const auto& v : manifest->Versions) {
    auto vt = cfg::Time::ParseRFC3339(v.ReleaseTime);
    if (vt && vt->unixSec == t->unixSec) return v.ID;
  }
  return "";
}

// The instance's version description when it reads as one.
std::optional<mc::VersionJSON> readDescription(const std::string& id) {
  auto data = util::ReadFile(inst::VersionJSONPath(id));
  if (!data) return std::nullopt;
  auto d = mc::ParseVersionJSON(*data);
  if (!d || (d->MainClass.empty() && d->InheritsFrom.empty())) return std::nullopt;
  return std::move(*d);
}

ojson missingJSON(const mc::MissingCount& m) {
  return ojson{{"libs", m.libraries}, {"assets", m.assets}, {"client", m.clientJar}};
}

}  // namespace

resume::Item instanceFilesItem(const std::string& id, const std::string& versionID) {
  resume::Item it;
  it.id = "instance-" + id;
  it.kind = "instance";
  it.label = versionID + " 游戏文件";
  it.note = "游戏文件";
  it.extra = {{"instanceID", id}};
  return it;
}

void linkInstances(Server& s) {
  s.links.listInstances = [] {
    ojson list = ojson::array();
    for (const auto& m : inst::List()) list.push_back(inst::MetaJSON(m));
    return list;
  };
  s.links.isRunning = [](const std::string& id) { return mc::IsRunning(id); };
  s.links.runningIDs = [] { return mc::RunningIDs(); };
  s.links.localVersions = [] {
    auto local = mc::ScanLocalVersions();
    if (!local) return ojson(nullptr);
    ojson list = ojson::array();
    for (const auto& v : *local) {
      ojson j;
      mc::to_json(j, v);
      list.push_back(std::move(j));
    }
    return list;
  };
  s.links.firstScreenStamp = [watch = std::make_shared<FolderWatch>()] { return watch->stamp(); };
  // Replay of an interrupted completion: the verify task again, or the item
  // dropped when its instance is gone or the task cannot start.
  s.resumeInstanceHook = [&s](const resume::Item& item) {
    auto it = item.extra.find("instanceID");
    std::string id = it == item.extra.end() ? std::string() : it->second;
    if (!inst::Get(id) || !s.ensureInstanceFiles(id)) (void)resume::Remove(item.id);
  };
}

// ---------------------------------------------------------------------------
// /api/versions and /api/loaders

Status Server::versionList(const httplib::Request& req, httplib::Response& res) {
  mc::Source src = mc::SourceFrom(Cfg());
  auto manifest = mc::FetchManifest(src);
  if (!manifest) return manifest.error();
  std::string type = queryValue(req, "type");
  ojson versions = ojson::array();
  for (const auto& v : manifest->Versions) {
    if (!type.empty() && type != "all" && v.Type != type) continue;
    versions.push_back(ojson{{"id", v.ID},
                             {"type", v.Type},
                             {"time", v.ReleaseTime},
                             {"java", std::to_string(mc::JavaMajorFor(v))}});
  }
  writeJSON(res, 200,
            ojson{{"latest", ojson{{"release", manifest->LatestRelease}, {"snapshot", manifest->LatestSnapshot}}},
                  {"ok", true},
                  {"versions", std::move(versions)}});
  return {};
}

Status Server::loaderList(const httplib::Request& req, httplib::Response& res) {
  std::string game = queryValue(req, "game");
  if (game.empty()) return Error("缺少游戏版本");
  std::string loaderName = queryValue(req, "loader");
  util::Result<std::vector<std::string>> list = std::vector<std::string>{};
  if (loaderName.empty() || loaderName == "vanilla") {
    list = std::vector<std::string>{};
  } else if (loaderName == "fabric") {
    list = loader::FabricLoaderVersions(game);
  } else if (loaderName == "quilt") {
    list = loader::QuiltLoaderVersions(game);
  } else if (loaderName == "forge") {
    list = loader::ForgeVersions(game);
  } else if (loaderName == "neoforge") {
    list = loader::NeoForgeVersions(game);
  } else {
    return Error(fmt::format("不支持的加载器: {}", loaderName));
  }
  if (!list) return util::Wrap(fmt::format("获取 {} 版本列表失败: ", loaderName), list.error());
  ojson versions = ojson::array();
  for (size_t i = 0; i < list->size() && i < kLoaderListMax; i++) versions.push_back((*list)[i]);
  writeJSON(res, 200, ojson{{"ok", true}, {"versions", std::move(versions)}});
  return {};
}

// ---------------------------------------------------------------------------
// /api/instances: the list and creation

Status Server::instances(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "GET") {
    ojson list = ojson::array();
    for (const auto& m : inst::List()) list.push_back(inst::MetaJSON(m));
    ojson damaged = ojson::array();
    for (const auto& d : inst::ListDamaged()) damaged.push_back(damagedJSON(d));
    writeJSON(res, 200, ojson{{"ok", true}, {"instances", std::move(list)}, {"damaged", std::move(damaged)}});
    return {};
  }
  if (req.method != "POST") return methodNotAllowed();

  auto body = util::ParseBody(req.body);
  if (!body) return body.error();
  NewInstance r;
  std::string edition, family;
  try {
    util::Get(*body, "name", r.name);
    util::Get(*body, "gameVersion", r.gameVersion);
    util::Get(*body, "loader", r.loader);
    util::Get(*body, "loaderVersion", r.loaderVersion);
    util::Get(*body, "icon", r.icon);
    util::Get(*body, "memoryMB", r.memoryMB);
    util::Get(*body, "javaMode", r.javaMode);
    util::Get(*body, "javaPath", r.javaPath);
    util::Get(*body, "pinned", r.pinned);
    util::Get(*body, "edition", edition);
    util::Get(*body, "bedrockFamily", family);
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }

  std::shared_ptr<Task> t;
  if (edition == "bedrock") {
    auto reg = registerBedrock;
    t = startTask("create", [reg, r, family](Task& task) -> Status {
      if (!reg) return Error("暂不支持基岩版实例");
      auto m = reg(r.name, family, r.icon, r.pinned, task);
      if (!m) return m.error();
      task.succeed(taskJSON(inst::MetaJSON(*m)));
      return {};
    });
  } else {
    // A name of white space alone (the ideographic space too) is no name.
    if (util::TrimUnicode(r.name).empty()) r.name = r.gameVersion;
    if (r.gameVersion.empty()) return Error("请选择游戏版本");
    t = startTask("create", [this, r](Task& task) -> Status {
      auto m = createInstance(r, task);
      if (!m) return m.error();
      task.succeed(taskJSON(inst::MetaJSON(*m)));
      return {};
    });
  }
  writeJSON(res, 200, ojson{{"ok", true}, {"task", t->ID}});
  return {};
}

Result<inst::Meta> Server::createInstance(const NewInstance& req, Task& task) {
  const std::string& game = req.gameVersion;
  // The vanilla folder stays while this creation writes and reads it, also
  // when another instance's tidying finds it unused meanwhile.
  inst::VersionUse parentInUse(game);
  if (auto st = loader::EnsureParentJSON(game, Cfg().network.source); !st)
    return util::Wrap(fmt::format("获取 {} 原版元数据失败: ", game), st.error());
  // An instance named like this game version owns versions/<game>. The
  // description is then fetched for each new instance, but an installer
  // works in the game directory itself and would install the vanilla game
  // into that instance's folder.
  if ((req.loader == "forge" || req.loader == "neoforge") && inst::Exists(game)) {
    auto owner = inst::Get(game);
    return Error(fmt::format(
        "版本文件夹 versions/{0} 属于实例「{1}」，{2} 安装器会把原版 {0} 装进这个文件夹并改坏该实例；"
        "请先删除实例「{1}」再创建 {2} 实例",
        game, owner ? owner->name : game, req.loader == "forge" ? "Forge" : "NeoForge"));
  }

  // An id that is a game version's id would own that version's folder, and
  // every later instance of the version would have to do without it (a
  // Forge one could not be made at all): such names get a number. The ids
  // come from the manifest copy the version list left, with no request.
  std::set<std::string> gameIDs;
  if (auto cached = util::ReadFile(util::U8Path(cfg::P().Data) / "cache" / "version_manifest.json"))
    if (auto manifest = mc::ParseManifest(*cached))
      for (const auto& v : manifest->Versions) gameIDs.insert(v.ID);
  gameIDs.insert(game);
  std::string id;
  // The folder made here waits for its content: no installer run of another
  // creation may take it for its own output.
  std::optional<loader::FolderHold> hold;
  {
    std::lock_guard lk(gCreateMu);
    id = inst::UniqueID(req.name, [&gameIDs](const std::string& c) { return gameIDs.count(c) > 0; });
    // A name such as ".." must never name the versions folder or its parent.
    if (auto st = inst::CheckID(id); !st) return st.error();
    hold.emplace(id);
    std::error_code ec;
    fs::create_directories(util::U8Path(inst::Dir(id)), ec);
    if (ec) return Error(fmt::format("mkdir {}: {}", inst::Dir(id), ec.message()));
  }
  const std::string dir = inst::Dir(id);
  makeSubfolders(dir);

  std::string loaderName = req.loader.empty() ? "vanilla" : req.loader;
  std::string loaderVersion = req.loaderVersion;
  task.update("准备元数据", 0, 1);

  if (loaderName == "quilt") {
    if (loaderVersion.empty()) {
      auto list = loader::QuiltLoaderVersions(game);
      if (!list || list->empty()) return Error("获取 Quilt 版本失败");
      loaderVersion = list->front();
    }
    if (auto st = loader::InstallQuilt(game, loaderVersion, id); !st) return st.error();
  } else if (loaderName == "fabric") {
    if (loaderVersion.empty()) {
      auto list = loader::FabricLoaderVersions(game);
      if (!list) return util::Wrap("获取 Fabric 版本失败: ", list.error());
      if (list->empty()) return Error(fmt::format("{} 没有可用的 Fabric 版本", game));
      loaderVersion = list->front();
    }
    task.update("安装 Fabric " + loaderVersion, 0, 1);
    if (auto st = loader::InstallFabric(game, loaderVersion, id); !st) return st.error();
  } else if (loaderName == "vanilla") {
    if (auto st = loader::InstallVanilla(game, id); !st) return util::Wrap("安装原版失败: ", st.error());
  } else if (loaderName == "forge" || loaderName == "neoforge") {
    bool forge = loaderName == "forge";
    std::string java = pickJavaFor(game, req.javaMode, req.javaPath);
    if (java.empty())
      return Error(fmt::format("安装 {} 需要先有一个可用的 Java，请到「设置 → Java」里下载", loaderName));
    task.update("运行 " + loaderName + " 安装器（可能需要几分钟）", 0, 1);
    if (loaderVersion.empty()) {
      auto list = forge ? loader::ForgeVersions(game) : loader::NeoForgeVersions(game);
      if (!list || list->empty())
        return Error(fmt::format("{} 没有可用的 {} 版本", game, forge ? "Forge" : "NeoForge"));
      loaderVersion = list->front();
    }
    // The installer's folder takes the instance's place before the next
    // installer runs, so no other run can see it as its own.
    auto place = [&](const std::string& made) -> Status {
      // The id stays reserved while its folder is briefly absent.
      std::lock_guard lk(gCreateMu);
      std::error_code ec;
      util::RemoveAll(dir, ec);
      return loader::RenameVersion(made, id);
    };
    auto made = forge ? loader::InstallForge(java, game, loaderVersion, place)
                      : loader::InstallNeoForge(java, game, loaderVersion, place);
    if (!made) return made.error();
    makeSubfolders(dir);
  } else {
    return Error(fmt::format("不支持的加载器: {}", loaderName));
  }

  task.update("整理实例目录", 0, 1);
  if (auto st = loader::Normalize(id, game); !st && Logs) Logs(kNormalizeFailed + st.error().text());
  // A description the launch cannot resolve (a library path leaving its
  // folder, a chain without a main class) would make an instance that never
  // starts: refused here with the reason, and its folder goes with it.
  if (auto v = mc::Resolve(id, mc::SourceFrom(Cfg())); !v) {
    std::error_code ec;
    util::RemoveAll(util::U8Path(dir), ec);
    return util::Wrap("加载器的版本配置无法使用，未创建实例: ", v.error());
  }

  inst::Meta m;
  m.id = id;
  m.name = req.name;
  m.gameVersion = game;
  m.loader = loaderName;
  m.loaderVersion = loaderVersion;
  m.icon = req.icon;
  m.pinned = req.pinned;
  m.javaMode = req.javaMode.empty() ? "auto" : req.javaMode;
  m.javaPath = req.javaPath;
  m.memoryMB = req.memoryMB;
  m.created = cfg::Time::Now();
  m.lastPlayed = cfg::Time::Now();
  if (auto st = inst::Save(m); !st) return st.error();
  if (m.pinned) unpinOthers(id);

  if ((loaderName == "fabric" || loaderName == "quilt") && req.withoutFabricAPI) {
    if (Logs) Logs("整合包自带 Fabric API，跳过自动安装");
  } else if (loaderName == "fabric" || loaderName == "quilt") {
    task.update("安装 Fabric API", 0, 1);
    if (!installFabricAPI) {
      if (Logs) Logs("自动安装 Fabric API 已跳过：资源功能尚未就绪（可稍后点资源补全）");
    } else {
      // The installation may outlive this wait; its late result is dropped.
      auto slot = std::make_shared<std::promise<Status>>();
      auto result = slot->get_future();
      std::thread([fn = installFabricAPI, slot, id, game, loaderName] {
        Status st;
        try {
          st = fn(id, game, loaderName);
        } catch (const std::exception& e) {
          st = Error(e.what());
        }
        slot->set_value(st);
      }).detach();
      if (result.wait_for(kFabricAPIWait) == std::future_status::ready) {
        Status st = result.get();
        if (!st && Logs) Logs("自动安装 Fabric API 失败（可稍后点资源补全）: " + st.error().text());
      } else if (Logs) {
        Logs("自动安装 Fabric API 超时，已跳过（可稍后点资源补全）");
      }
    }
  }

  task.update("完成", 1, 1);
  return m;
}

// ---------------------------------------------------------------------------
// /api/instances/<id>[/<action>[/<sub-action>]]

Status Server::instanceRoute(const httplib::Request& req, httplib::Response& res) {
  constexpr std::string_view prefix = "/api/instances/";
  std::vector<std::string> seg = util::Split(routeRest(req.path, prefix), '/');
  std::string id = seg.empty() ? std::string() : seg[0];
  std::string action = seg.size() > 1 ? seg[1] : std::string();
  std::string sub = seg.size() > 2 ? seg[2] : std::string();
  if (id.empty()) return Error("缺少实例 id");
  // Reading the record, its log and its file list are the only things a
  // GET or HEAD may do here; every other action changes something.
  bool reads = action.empty() || action == "log" || (action == "resources" && sub.empty());
  if (!reads && readMethod(req)) return methodNotAllowed();

  // Every change to one instance holds its lock from reading the record to
  // the end of the change: a deletion, an update, a launch's or a verify's
  // claim and a resource action on one instance come one after another, and
  // none acts on a record another one just removed.
  std::optional<inst::InstanceLock> held;
  if (!reads || req.method == "DELETE") held.emplace(id);

  // A damaged record can still be deleted or rebuilt from its folder.
  bool deleting = (action.empty() && req.method == "DELETE") || action == "delete";
  if (deleting && inst::Damage(id)) {
    if (auto st = deletable(id); !st) return st;
    if (auto st = inst::Delete(id); !st) return st;
    writeJSON(res, 200, ojson{{"ok", true}, {"error", nullptr}});
    return {};
  }
  if (action == "rebuild") {
    if (req.method != "POST") return methodNotAllowed();
    auto rebuilt = rebuildRecord(id);
    if (!rebuilt) return rebuilt.error();
    writeJSON(res, 200, ojson{{"ok", true}, {"instance", inst::MetaJSON(*rebuilt)}});
    return {};
  }

  auto got = inst::Get(id);
  if (!got && action != "resources") return got.error();
  inst::Meta m = got ? *got : inst::Meta{};

  if (action.empty()) {
    if (req.method == "DELETE") {
      if (auto st = deletable(id); !st) return st;
      if (auto st = inst::Delete(id); !st) return st;
      writeJSON(res, 200, ojson{{"ok", true}, {"error", nullptr}});
      return {};
    }
    writeJSON(res, 200, ojson{{"ok", true}, {"instance", inst::MetaJSON(m)}});
    return {};
  }

  if (action == "log") {
    if (req.method == "POST") {
      std::string what;
      if (auto body = util::ParseJSON(req.body); body && body->is_object()) {
        try {
          util::Get(*body, "action", what);
        } catch (const util::JsonTypeError&) {
        }
      }
      if (what == "open") {
        mc::LogInfo info = mc::LogState(id);
        if (!info.exists) return Error("还没有启动日志，先启动一次游戏");
        // The desktop opener shows the folder that holds the log.
        if (auto st = openWithDesktop(util::U8String(util::U8Path(info.path).parent_path())); !st)
          return util::Wrap("打开日志位置失败：", st.error());
        writeJSON(res, 200, ojson{{"ok", true}});
        return {};
      }
      if (what == "clear") {
        if (mc::IsRunning(id)) return Error("实例正在运行，先关掉游戏再清空日志");
        if (auto st = mc::ClearLaunchLog(id); !st) return st;
        writeJSON(res, 200, ojson{{"ok", true}});
        return {};
      }
      return Error(fmt::format("未知操作: {}", what));
    }
    mc::LogInfo info = mc::LogState(id);
    mc::Tail tail = mc::TailLog(id, 1200);
    writeJSON(res, 200,
              ojson{{"ok", true},
                    {"path", info.path},
                    {"exists", tail.ok},
                    {"size", tail.ok ? info.size : 0},
                    {"text", tail.text},
                    {"running", mc::IsRunning(id)},
                    {"instance", m.name}});
    return {};
  }

  if (action == "stop") {
    if (auto st = mc::Stop(id); !st) return st;
    writeJSON(res, 200, ojson{{"ok", true}});
    return {};
  }

  if (action == "delete") {
    if (auto st = deletable(id); !st) return st;
    if (auto st = inst::Delete(id); !st) return st;
    writeJSON(res, 200, ojson{{"ok", true}});
    return {};
  }

  if (action == "launch") return launch(res, req, m);

  if (action == "update") {
    auto body = util::ParseBody(req.body, /*nullRefused=*/true);
    if (!body) return body.error();
    mergeField(*body, "name", m.name);
    mergeField(*body, "icon", m.icon);
    mergeField(*body, "pinned", m.pinned);
    mergeField(*body, "javaMode", m.javaMode);
    mergeField(*body, "javaPath", m.javaPath);
    mergeField(*body, "memoryMB", m.memoryMB);
    mergeField(*body, "jvmArgs", m.jvmArgs);
    mergeField(*body, "width", m.width);
    mergeField(*body, "height", m.height);
    mergeField(*body, "extraArgs", m.extraArgs);
    mergeField(*body, "accountID", m.accountID);
    if (m.edition == "bedrock") mergeField(*body, "gameVersion", m.gameVersion);
    const inst::Meta edited = m;
    auto saved = inst::Update(id, [&edited](inst::Meta& r) { r = edited; });
    if (!saved) return saved.error();
    bool pinned = saved->pinned;
    held.reset();
    if (pinned) unpinOthers(id);
    writeJSON(res, 200, ojson{{"ok", true}, {"instance", inst::MetaJSON(*saved)}});
    return {};
  }

  if (action == "verify") {
    auto t = ensureInstanceFiles(m.id);
    if (!t) return t.error();
    writeJSON(res, 200, ojson{{"ok", true}, {"task", (*t)->ID}});
    return {};
  }

  if (action == "opendir") {
    if (req.method != "POST") return methodNotAllowed();
    std::string subdir;
    if (auto body = util::ParseJSON(req.body); body && body->is_object()) {
      try {
        util::Get(*body, "subdir", subdir);
      } catch (const util::JsonTypeError&) {
      }
    }
    static const char* const kOpenable[] = {"", "mods", "resourcepacks", "shaderpacks",
                                            "saves", "datapacks", "config", "logs"};
    bool allowed = false;
    for (const char* s : kOpenable) allowed = allowed || subdir == s;
    if (!allowed) return Error(fmt::format("不支持的目录: {}", subdir));
    fs::path folder = util::U8Path(inst::Dir(m.id));
    if (!subdir.empty()) folder /= subdir;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error(fmt::format("创建目录失败: mkdir {}: {}", util::U8String(folder), ec.message()));
    if (auto st = openWithDesktop(util::U8String(folder)); !st) return util::Wrap("打开目录失败: ", st.error());
    writeJSON(res, 200, ojson{{"ok", true}, {"path", util::U8String(folder)}});
    return {};
  }

  if (action == "resources") {
    if (sub.empty()) {
      ojson list = ojson::array();
      for (const auto& r : inst::ListResources(id)) list.push_back(inst::ResourceJSON(r));
      writeJSON(res, 200, ojson{{"ok", true}, {"resources", std::move(list)}, {"instance", inst::MetaJSON(m)}});
      return {};
    }
    // Resource actions need a readable record: an empty one would name the
    // versions folder itself.
    if (!got) return got.error();
    if (!resourceAction) return Error(fmt::format("未知操作: {}/{}", action, sub));
    return resourceAction(req, res, sub, m);
  }

  if (action == "switch-loader") {
    if (req.method != "POST") return methodNotAllowed();
    if (!switchLoader) return Error(fmt::format("未知操作: {}", action));
    return switchLoader(req, res, m);
  }

  return Error(fmt::format("未知操作: {}", action));
}

// ---------------------------------------------------------------------------
// The verify task

Result<inst::Meta> Server::rebuildRecord(const std::string& id) {
  inst::InstanceLock held(id);
  if (auto st = inst::CheckID(id); !st) return st.error();
  if (!inst::Damage(id)) {
    if (inst::Exists(id)) return Error(fmt::format("实例 {} 的记录没有损坏，不需要重建", id));
    return Error(fmt::format("实例 {} 不存在", id));
  }
  inst::Meta m = inst::Salvage(id);
  const std::string folder = inst::Dir(id);
  auto desc = readDescription(id);
  // A Bedrock copy has no folder of ours; every Java instance has one.
  if (m.edition != "bedrock" && !util::LExists(util::U8Path(folder)))
    return Error(fmt::format("实例 {} 的文件夹 {} 已不存在，记录无法重建，只能删除", id, folder));
  if (desc) {
    std::string loaderName, loaderVersion, game;
    loaderFromLibraries(*desc, loaderName, loaderVersion, game);
    // A description not yet flattened names its game version directly.
    if (game.empty() && !desc->InheritsFrom.empty()) game = desc->InheritsFrom;
    if (game.empty() && desc->ID != id && loaderName.empty()) game = desc->ID;
    if (game.empty() && m.gameVersion.empty()) game = gameByReleaseTime(*desc, mc::SourceFrom(Cfg()));
    if (m.gameVersion.empty()) m.gameVersion = game;
    if (m.loader.empty()) {
      m.loader = loaderName.empty() ? "vanilla" : loaderName;
      if (m.loaderVersion.empty()) m.loaderVersion = loaderVersion;
    }
  }
  if (m.gameVersion.empty() && m.edition != "bedrock")
    return Error(fmt::format("实例 {} 的记录无法重建：记录和文件夹里的版本描述都看不出游戏版本，只能删除", id));
  if (m.loader.empty()) m.loader = "vanilla";
  if (m.name.empty()) m.name = id;
  if (m.javaMode.empty()) m.javaMode = "auto";
  if (m.created.IsZero()) m.created = cfg::Time::Now();
  if (auto st = inst::SetDamagedAside(id); !st) return st.error();
  if (auto st = inst::Save(m); !st) return st.error();
  if (Logs)
    Logs(fmt::format("已重建实例 {} 的记录（游戏版本 {}，加载器 {}），损坏的记录已另存在 instances 文件夹", id,
                     m.gameVersion, m.loader));
  auto back = inst::Get(id);
  if (!back) return back.error();
  return back;
}

// Writes the instance's version description anew from its game version and
// loader, after the old one went missing or was damaged; the damaged file is
// kept beside it. The folder with the player's worlds stays as it is.
Status Server::rebuildDescription(const inst::Meta& m, Task& task) {
  const std::string& game = m.gameVersion;
  if (util::Trim(game).empty())
    return Error(fmt::format("实例 {} 的版本描述已丢失或损坏，记录里也没有游戏版本，无法重建", m.id));
  task.update("重建版本描述", 0, 1);
  fs::path file = inst::VersionJSONPath(m.id);
  if (util::LExists(file)) {
    fs::path aside = file;
    aside += ".damaged-" + util::NowLocal("%Y%m%d-%H%M%S");
    std::error_code ec;
    fs::rename(file, aside, ec);
    if (ec) return Error(fmt::format("rename {}: {}", util::U8String(file), ec.message()));
  }
  inst::VersionUse parentInUse(game);
  if (auto st = loader::EnsureParentJSON(game, Cfg().network.source); !st)
    return util::Wrap(fmt::format("获取 {} 原版元数据失败: ", game), st.error());
  const std::string& name = m.loader;
  Status st;
  if (name.empty() || name == "vanilla") {
    st = loader::InstallVanilla(game, m.id);
  } else if (name == "fabric" || name == "quilt") {
    std::string v = m.loaderVersion;
    if (v.empty()) {
      auto list = name == "fabric" ? loader::FabricLoaderVersions(game) : loader::QuiltLoaderVersions(game);
      if (!list || list->empty()) return Error(fmt::format("获取 {} 版本失败", name == "fabric" ? "Fabric" : "Quilt"));
      v = list->front();
    }
    st = name == "fabric" ? loader::InstallFabric(game, v, m.id) : loader::InstallQuilt(game, v, m.id);
  } else if (name == "forge" || name == "neoforge") {
    if (m.loaderVersion.empty()) return Error(fmt::format("实例 {} 的记录里没有 {} 版本，无法重建版本描述", m.id, name));
    if (inst::Exists(game) && game != m.id)
      return Error(fmt::format("版本文件夹 versions/{} 属于另一个实例，{} 安装器不能在那里安装原版", game, name));
    std::string java = pickJavaFor(game, m.javaMode, m.javaPath);
    if (java.empty())
      return Error(fmt::format("重建 {} 版本描述需要先有一个可用的 Java，请到「设置 → Java」里下载", name));
    task.update("运行 " + name + " 安装器（可能需要几分钟）", 0, 1);
    // Only the installer's description comes over (with the instance's id):
    // the instance folder keeps its worlds and mods.
    const std::string id = m.id;
    auto place = [&id](const std::string& made) -> Status {
      auto data = util::ReadFile(inst::VersionJSONPath(made));
      if (!data) return data.error();
      auto doc = util::ParseJSON(*data);
      if (!doc || !doc->is_object()) return Error(fmt::format("{} 的版本 JSON 已损坏", made));
      (*doc)["id"] = id;
      if (auto w = loader::WriteProfile(id, util::Pretty(*doc)); !w) return w;
      std::error_code ec;
      util::RemoveAll(inst::VersionsDir() / util::U8Path(made), ec);
      return {};
    };
    auto made = name == "forge" ? loader::InstallForge(java, game, m.loaderVersion, place)
                                : loader::InstallNeoForge(java, game, m.loaderVersion, place);
    if (!made) return made.error();
  } else {
    return Error(fmt::format("不支持的加载器: {}", name));
  }
  if (!st) return util::Wrap("重建版本描述失败: ", st.error());
  if (Logs) Logs(fmt::format("实例 {} 的版本描述已按 {} {} 重建", m.id, game, name.empty() ? "vanilla" : name));
  return {};
}

Status Server::deletable(const std::string& id) const {
  if (mc::IsRunning(id) || launchBusy(id)) return Error("实例正在运行，请先关闭游戏");
  if (switchBusy(id)) return Error("实例正在切换加载器，请等切换完成后再删除");
  if (verifyBusy(id)) return Error("实例正在补全文件，请等补全完成后再删除");
  return {};
}

Result<std::shared_ptr<Task>> Server::ensureInstanceFiles(const std::string& id) {
  inst::InstanceLock held(id);
  auto rec = inst::Get(id);
  if (!rec) return rec.error();
  inst::Meta m = *rec;
  if (auto running = runningVerify(m.id)) return running;
  auto logs = Logs;
  auto claim = std::make_shared<VerifyClaim>(m.id);
  auto started = startTask("verify", [this, m, logs, claim](Task& task) -> Status {
    mc::Source src = mc::SourceFrom(Cfg());
    if (m.edition != "bedrock" && !readDescription(m.id)) {
      if (auto st = rebuildDescription(m, task); !st) {
        (void)resume::Remove("instance-" + m.id);
        return st;
      }
    }
    task.update("解析版本", 0, 1);
    if (auto st = loader::Normalize(m.id, m.gameVersion); !st && logs) logs(kNormalizeFailed + st.error().text());
    auto v = mc::Resolve(m.id, src);
    if (!v) {
      (void)resume::Remove("instance-" + m.id);
      return v.error();
    }
    (void)resume::Add(instanceFilesItem(m.id, v->ID));
    mc::MissingCount before = mc::CountMissing(*v);
    task.update("补齐文件", 0, 1);
    Status files = mc::EnsureFiles(*v, src, Cfg().network.downloadThread,
                                   [&task](const std::string& stage, std::int64_t done, std::int64_t total) {
                                     task.update(stage, done, total);
                                   });
    mc::MissingCount after = mc::CountMissing(*v);
    json result = taskJSON(ojson{{"before", missingJSON(before)}, {"after", missingJSON(after)}});
    if (!files) {
      task.fail(util::MaskSecrets(files.error().text()), result);
      return {};
    }
    (void)resume::Remove("instance-" + m.id);
    task.succeed(result);
    return {};
  });
  noteVerify(m.id, started);
  return started;
}

}  // namespace api
