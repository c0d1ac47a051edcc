// The loader switch of a Java instance: the new loader is installed into a
// temporary version folder beside the instance, made standalone, and its
// description (under the instance's id) and client jar are copied into the
// instance folder; then the record names the new loader and the mods are
// disabled or moved to the trash, since mods of one loader rarely work with
// another. Saves, configuration and packs stay as they are.
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "api/api.h"
#include "api/fileio.h"
#include "api/http.h"
#include "inst/inst_json.h"
#include "loader/loader.h"
#include "mc/launch.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {


namespace {

// The JSON body of a switch request.
struct switchLoaderReq {
  std::string Loader;
  std::string LoaderVersion;
  std::string Mods;
};

const char* const kLoaders[] = {"vanilla", "fabric", "quilt", "forge", "neoforge"};

constexpr const char* kGone = "实例已被删除，加载器切换已取消";

std::string base36(std::uint64_t v) {
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  do {
    s.insert(s.begin(), digits[v % 36]);
    v /= 36;
  } while (v);
  return s;
}

// Removes the temporary version folder on every way out of the switch.
struct TempFolder {
  explicit TempFolder(std::string d) : dir(std::move(d)) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ec;
    util::RemoveAll(util::U8Path(dir), ec);
  }
  std::string dir;
};

// Releases the instance's switch claim when the task ends.
struct SwitchClaim {
  SwitchClaim(Server& s, std::string i) : srv(s), id(std::move(i)) {}
  SwitchClaim(const SwitchClaim&) = delete;
  SwitchClaim& operator=(const SwitchClaim&) = delete;
  ~SwitchClaim() { srv.endSwitch(id); }
  Server& srv;
  std::string id;
};

Status installInto(Server& s, const std::string& loaderName, std::string& loaderVersion, const std::string& game,
                   const std::string& tempID, const inst::Meta& record, Task& task) {
  if (loaderName == "quilt") {
    if (loaderVersion.empty()) {
      auto list = loader::QuiltLoaderVersions(game);
      if (!list || list->empty()) return Error("获取 Quilt 版本失败");
      loaderVersion = list->front();
    }
    return loader::InstallQuilt(game, loaderVersion, tempID);
  }
  if (loaderName == "fabric") {
    if (loaderVersion.empty()) {
      auto list = loader::FabricLoaderVersions(game);
      if (!list || list->empty()) return Error("获取 Fabric 版本失败");
      loaderVersion = list->front();
    }
    return loader::InstallFabric(game, loaderVersion, tempID);
  }
  if (loaderName == "vanilla") {
    loaderVersion.clear();
    return loader::InstallVanilla(game, tempID);
  }
  // forge and neoforge
  bool forge = loaderName == "forge";
  std::string java = s.pickJavaFor(game, record.javaMode, record.javaPath);
  if (java.empty()) return Error(fmt::format("安装 {} 需要 Java，请先到「设置 → Java」下载", loaderName));
  if (loaderVersion.empty()) {
    auto list = forge ? loader::ForgeVersions(game) : loader::NeoForgeVersions(game);
    if (!list || list->empty()) return Error(fmt::format("{} 没有适配 {} 的版本", loaderName, game));
    loaderVersion = list->front();
  }
  task.update("运行 " + loaderName + " 安装器（可能需要几分钟）", 0, 1);
  auto place = [&tempID](const std::string& made) { return loader::RenameVersion(made, tempID); };
  auto made = forge ? loader::InstallForge(java, game, loaderVersion, place)
                    : loader::InstallNeoForge(java, game, loaderVersion, place);
  if (!made) return made.error();
  return {};
}

// The vanilla folder versions/<game> that the switch filled with a
// description (EnsureParentJSON) is taken away again when the switch ends,
// unless something needs it: left behind it holds only that description and
// is listed as a version without its jar. A full vanilla version the player
// had before the switch stays.
struct ParentCleanup {
  ParentCleanup(std::string i, std::string g) : id(std::move(i)), game(std::move(g)) {
    std::error_code ec;
    fs::path dir = util::U8Path(inst::Dir(game));
    hadJar = fs::exists(dir / util::U8Path(game + ".jar"), ec);
  }
  ParentCleanup(const ParentCleanup&) = delete;
  ParentCleanup& operator=(const ParentCleanup&) = delete;
  ~ParentCleanup() {
    if (!hadJar && inst::IsSafeDirName(game)) loader::PruneParent(id, game);
  }
  std::string id, game;
  bool hadJar = false;
};

// Fabric API's jars: Modrinth names them fabric-api-<version>.jar.
bool isFabricAPIJar(const std::string& name) {
  std::string lower = util::ToLower(name);
  return util::StartsWith(lower, "fabric-api-") && util::EndsWith(lower, ".jar");
}

// The enabled Fabric API jars of an instance's mods folder.
std::vector<std::string> enabledFabricAPI(const std::string& id) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(util::U8Path(inst::Dir(id)) / "mods", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = util::U8String(it->path().filename());
    std::error_code fec;
    if (isFabricAPIJar(name) && it->is_regular_file(fec)) out.push_back(name);
  }
  return out;
}

// Gives the jars that disabling renamed their names back; how many.
int reenable(const std::string& id, const std::vector<std::string>& names) {
  int n = 0;
  fs::path mods = util::U8Path(inst::Dir(id)) / "mods";
  for (const auto& name : names) {
    fs::path on = mods / util::U8Path(name), off = mods / util::U8Path(name + ".disabled");
    std::error_code ec;
    if (fs::exists(on, ec) || !fs::exists(off, ec)) continue;
    if (util::RenameNoReplace(off, on) == 0) n++;
  }
  return n;
}

// The stored record as it is now. Only a record file that does not exist
// means the instance was deleted; any other failure to read it is an error
// of its own, and neither may lead to anything being removed.
Result<inst::Meta> currentRecord(const std::string& id) {
  auto m = inst::Get(id);
  if (m) return m;
  if (inst::Gone(id)) return Error(kGone);
  return util::Wrap("读取实例记录失败，加载器切换已停止: ", m.error());
}

// The temporary folder's description under the instance's id, key order kept.
Result<std::string> descriptionFor(const std::string& tempID, const std::string& id) {
  auto data = util::ReadFile(util::U8Path(inst::Dir(tempID)) / util::U8Path(tempID + ".json"));
  if (!data) return data.error();
  ojson doc = ojson::parse(*data, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error(fmt::format("{} 的版本 JSON 已损坏", tempID));
  doc["id"] = id;
  return util::Pretty(doc);
}

}  // namespace

Status copyFileTo(const std::string& src, const std::string& dst) {
  std::FILE* in = openStdio(src, false);
  if (!in) return Error(fmt::format("open {}: {}", src, std::strerror(errno)));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> inGuard(in, &std::fclose);
  std::FILE* out = openStdio(dst, true);
  if (!out) return Error(fmt::format("open {}: {}", dst, std::strerror(errno)));
  std::optional<Error> first;
  char buf[64 * 1024];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, in);
    if (n > 0 && std::fwrite(buf, 1, n, out) != n) {
      first = Error(fmt::format("write {}: {}", dst, std::strerror(errno)));
      break;
    }
    if (n < sizeof buf) {
      if (std::ferror(in)) first = Error(fmt::format("read {}: {}", src, std::strerror(errno)));
      break;
    }
  }
  // The close flushes the last bytes: its failure means the copy is short.
  if (std::fclose(out) != 0 && !first) first = Error(fmt::format("close {}: {}", dst, std::strerror(errno)));
  if (first) return *first;
  return {};
}

namespace {

Result<inst::Meta> doSwitchLoader(Server& s, const std::string& loaderName, std::string loaderVersion,
                                  const std::string& mods, Task& task, const inst::Meta& record,
                                  const std::function<void(const std::string&)>& logs) {
  const std::string& id = record.id;
  const std::string& game = record.gameVersion;
  if (game.empty()) return Error("实例没有记录游戏版本");

  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  const std::string tempID = id + "-switch-" + base36(static_cast<std::uint64_t>(nanos));
  const std::string tempDir = inst::Dir(tempID);
  {
    std::error_code ec;
    util::RemoveAll(util::U8Path(tempDir), ec);
    if (ec) return Error(fmt::format("remove {}: {}", tempDir, ec.message()));
  }
  // Declared before the temporary folder, so it runs after that is gone.
  ParentCleanup parent(id, game);
  TempFolder cleanup(tempDir);

  inst::VersionUse parentInUse(game);
  task.update("准备原版元数据", 0, 1);
  if (auto st = loader::EnsureParentJSON(game); !st) return util::Wrap("获取原版元数据失败: ", st.error());

  task.update("安装 " + loaderName, 0, 1);
  if (auto st = installInto(s, loaderName, loaderVersion, game, tempID, record, task); !st) return st.error();

  task.update("整理版本元数据", 0, 1);
  if (auto st = loader::Flatten(tempID); !st) return util::Wrap("整理新加载器元数据失败: ", st.error());

  // The installer may run for minutes: an instance deleted meanwhile must
  // not come back through the files written below, and a record that cannot
  // be read stops the switch before anything of the instance changes.
  if (auto now = currentRecord(id); !now) return now.error();

  auto text = descriptionFor(tempID, id);
  if (!text) return text.error();
  const fs::path dir = inst::Dir(id);
  {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error(fmt::format("mkdir {}: {}", util::U8String(dir), ec.message()));
    fs::path part = dir / util::U8Path(id + ".json.part");
    if (auto st = util::WriteFile(part, *text); !st) return st.error();
    fs::rename(part, dir / util::U8Path(id + ".json"), ec);
    if (ec) return Error(fmt::format("rename {}: {}", util::U8String(part), ec.message()));
  }

  fs::path tempJar = util::U8Path(tempDir) / util::U8Path(tempID + ".jar");
  if (std::error_code ec; fs::exists(tempJar, ec)) {
    if (auto st = copyFileTo(util::U8String(tempJar), util::U8String(dir / util::U8Path(id + ".jar"))); !st)
      return util::Wrap("复制客户端 jar 失败: ", st.error());
  }

  {
    std::error_code ec;
    util::RemoveAll(dir / "natives", ec);
  }

  // The record is read again so edits made while the installer ran are kept.
  auto fresh = currentRecord(id);
  if (!fresh) {
    // Deleted in the last moments: take back only the files this switch
    // wrote (the folder goes only when nothing else is left in it).
    if (inst::Gone(id)) {
      for (const auto& name : {id + ".json", id + ".json.part", id + ".jar"}) util::sys::Unlink(dir / util::U8Path(name));
      util::sys::Rmdir(dir);
    }
    return fresh.error();
  }
  inst::Meta m = *fresh;
  m.loader = loaderName;
  m.loaderVersion = loaderVersion;
  if (auto st = inst::Save(m); !st) return st.error();

  task.update("处理模组", 0, 1);
  // Fabric to Fabric: Fabric API is what every Fabric mod stands on and fits
  // the new loader version as it is, so it stays enabled.
  std::vector<std::string> keep;
  if (mods == "disable" && loaderName == "fabric" && record.loader == "fabric") keep = enabledFabricAPI(id);
  inst::ModsOutcome handled = mods == "clear" ? inst::ClearMods(id) : inst::DisableMods(id);
  handled.count -= reenable(id, keep);
  if (handled.error) {
    return util::Wrap(mods == "clear" ? "加载器已切换，但清空模组失败: " : "加载器已切换，但禁用模组失败: ",
                      *handled.error);
  }

  task.update("完成", 1, 1);
  if (logs)
    logs(fmt::format("实例 {} 已切换加载器为 {} {}，处理模组 {} 个", id, loaderName, loaderVersion, handled.count));
  return m;
}

Status switchLoaderRoute(Server& s, const httplib::Request& req, httplib::Response& res, const inst::Meta& record) {
  if (req.method != "POST") return methodNotAllowed();
  if (record.edition == "bedrock") return Error("基岩版实例不能切换 Java 加载器");
  if (mc::IsRunning(record.id)) return Error("实例正在运行，请先关闭游戏");

  auto body = util::ParseBody(req.body);
  if (!body) return body.error();
  switchLoaderReq r;
  if (auto st = util::GetStrings(*body, {{"loader", &r.Loader}, {"loaderVersion", &r.LoaderVersion}, {"mods", &r.Mods}});
      !st)
    return st.error();
  bool known = false;
  for (const char* l : kLoaders) known = known || r.Loader == l;
  if (!known) return Error(fmt::format("不支持的加载器: {}", r.Loader));
  if (r.Mods != "disable" && r.Mods != "clear") return Error("请选择模组处理方式");

  // Held until the task ends: a launch of the instance waits for the switch.
  if (auto st = s.beginSwitch(record.id); !st) return st;
  auto claim = std::make_shared<SwitchClaim>(s, record.id);
  auto logs = s.Logs;
  auto t = s.startTask("switch", [&s, r, record, claim, logs](Task& task) -> Status {
    auto m = doSwitchLoader(s, r.Loader, r.LoaderVersion, r.Mods, task, record, logs);
    if (!m) return m.error();
    task.succeed(json::parse(inst::MetaJSON(*m).dump()));
    return {};
  });
  writeJSON(res, 200, ojson{{"ok", true}, {"task", t->ID}});
  return {};
}

}  // namespace

void linkSwitch(Server& s) {
  s.switchLoader = [&s](const httplib::Request& req, httplib::Response& res, const inst::Meta& m) {
    return switchLoaderRoute(s, req, res, m);
  };
}

}  // namespace api
