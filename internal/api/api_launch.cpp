// The launch road: from the launch request to a running game (account
// choice, version folder tidying, resolving, Java choice, game files, game
// language, start, last-played time), and the per-instance busy state that
// keeps a launch and a loader switch apart.
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "jre/jre.h"
#include "loader/loader.h"
#include "mc/install.h"
#include "mc/launch.h"
#include "mc/mc.h"
#include "resume/resume.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {


namespace {

// Instances with a launch under way (a count: two requests may overlap) and
// instances held by a loader switch. One lock makes each check-and-claim whole.
std::mutex gBusyMu;
std::map<std::string, int> gLaunching;
std::set<std::string> gSwitching;

// Releases a launch claim on every way out of the task.
struct LaunchClaim {
  explicit LaunchClaim(std::string i) : id(std::move(i)) {}
  LaunchClaim(const LaunchClaim&) = delete;
  LaunchClaim& operator=(const LaunchClaim&) = delete;
  std::string id;
  ~LaunchClaim() {
    std::lock_guard lk(gBusyMu);
    if (--gLaunching[id] <= 0) gLaunching.erase(id);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Busy state

Status Server::beginSwitch(const std::string& id) {
  std::lock_guard lk(gBusyMu);
  if (gLaunching.count(id) || mc::IsRunning(id)) return Error("实例正在启动或运行中，请先关闭游戏再切换加载器");
  if (gSwitching.count(id)) return Error("实例正在切换加载器，请等切换完成");
  gSwitching.insert(id);
  return {};
}

void Server::endSwitch(const std::string& id) {
  std::lock_guard lk(gBusyMu);
  gSwitching.erase(id);
}

bool Server::launchBusy(const std::string& id) const {
  std::lock_guard lk(gBusyMu);
  return gLaunching.count(id) > 0;
}

bool Server::switchBusy(const std::string& id) const {
  std::lock_guard lk(gBusyMu);
  return gSwitching.count(id) > 0;
}

// ---------------------------------------------------------------------------
// Accounts and Java

std::optional<cfg::Account> Server::accountByID(const std::string& id) const {
  if (id.empty()) return std::nullopt;
  std::shared_lock l(mu_);
  for (const auto& a : cfg_.accounts)
    if (a.id == id) return a;
  return std::nullopt;
}

std::optional<cfg::Account> Server::currentAccount() const {
  std::shared_lock l(mu_);
  for (const auto& a : cfg_.accounts)
    if (a.id == cfg_.currentAccount) return a;
  if (!cfg_.accounts.empty()) return cfg_.accounts.front();
  return std::nullopt;
}

std::string Server::pickJavaFor(const std::string& gameVersion, const std::string& javaMode,
                                const std::string& javaPath) {
  if (javaMode == "custom" && !javaPath.empty()) return javaPath;
  auto rt = jre::PickFor(javaRuntimes(), cfg::JavaMajorForMC(gameVersion));
  return rt ? rt->path : std::string();
}

namespace {

// The Java major a resolved version needs: its description's javaVersion;
// without one, the id rule for the instance's game version where that rule
// knows the id, else what resolving found (the root's id or release time).
int neededJava(const mc::Version& v, const std::string& gameVersion) {
  if (v.JavaFromDescription) return v.JavaMajor;
  if (auto byID = cfg::JavaMajorForID(gameVersion)) return *byID;
  return v.JavaMajor;
}

// Instances made standalone before the logging configuration was kept lost
// it. For a game version from 1.7 on (the first to publish one) the block is
// taken once from the official description and written into the instance's
// own, so the game never starts on log4j's own configuration. Best effort:
// without the network the launch goes on as before.
std::optional<mc::Logging> restoreLogging(const inst::Meta& m, const mc::Version& v, const mc::Source& src) {
  static const auto firstWithLogging = cfg::Time::ParseRFC3339("2013-09-01T00:00:00+00:00");
  if (v.Logging || m.gameVersion.empty() || v.RootID != m.id || !firstWithLogging) return std::nullopt;
  if (!v.ReleaseTime.IsZero() && v.ReleaseTime < *firstWithLogging) return std::nullopt;
  {
    // Asked once per instance and run: a source that cannot answer does not
    // hold up every later start.
    static std::mutex mu;
    static std::set<std::string> asked;
    std::lock_guard lk(mu);
    if (!asked.insert(m.id).second) return std::nullopt;
  }
  auto official = mc::FetchVersionJSONRemote(cfg::P(), m.gameVersion, src);
  if (!official || !official->Logging) return std::nullopt;
  auto body = util::ReadFile(inst::VersionJSONPath(m.id));
  if (!body) return official->Logging;
  auto own = mc::ParseVersionJSON(*body);
  if (own && !own->Logging) {
    own->Logging = official->Logging;
    (void)util::WriteFileAtomic(inst::VersionJSONPath(m.id), mc::EncodeVersionJSON(*own));
  }
  return official->Logging;
}

}  // namespace

// ---------------------------------------------------------------------------
// Game language

std::string mcLangCode(std::string_view setting) {
  std::string s = util::ReplaceAll(util::ToLower(setting), "-", "_");
  if (s.empty() || s == "zh" || s == "zh_cn" || s == "zh_hans" || s == "chinese") return "zh_cn";
  if (s == "zh_hk" || s == "zh_tw" || s == "zh_hant" || s == "traditional_chinese") return "zh_tw";
  if (s == "en" || s == "en_us" || s == "english") return "en_us";
  if (s == "ja" || s == "ja_jp" || s == "japanese") return "ja_jp";
  return "";
}

void ensureGameLang(const std::string& gameDir, const std::string& setting) {
  std::string code = mcLangCode(setting);
  if (code.empty()) code = "zh_cn";
  fs::path file = util::U8Path(gameDir) / "options.txt";
  std::vector<std::string> lines;
  std::optional<std::string> before;
  if (auto data = util::ReadFile(file); data) {
    before = *data;
    lines = util::Split(util::ReplaceAll(*data, "\r\n", "\n"), '\n');
  }
  std::vector<std::string> out;
  bool seen = false;
  for (auto& line : lines) {
    if (util::StartsWith(util::Trim(line), "lang:")) {
      if (!seen) out.push_back("lang:" + code);
      seen = true;
      continue;
    }
    out.push_back(std::move(line));
  }
  if (!seen) out.push_back("lang:" + code);
  std::string text;
  for (size_t i = 0; i < out.size(); i++) {
    if (i) text += '\n';
    text += out[i];
  }
  if (text.empty() || text.back() != '\n') text += '\n';
  // Most starts find the line as it should be: the file is left alone then.
  if (before && *before == text) return;
  (void)util::WriteFile(file, text, 0644);
}

// ---------------------------------------------------------------------------
// The launch

Status Server::launch(httplib::Response& res, const httplib::Request&, const inst::Meta& m) {
  if (m.edition == "bedrock") {
    if (!launchBedrock) return Error("暂不支持基岩版实例");
    return launchBedrock(res, m);
  }
  if (mc::IsRunning(m.id)) return Error("实例已经在运行");
  if (!inst::LaunchableID(m.id))
    return Error(
        "这个实例的文件夹名含有 Java 无法使用的字符（表情符号、生僻字或换行等控制字符），游戏无法从这里启动。"
        "请用别的名字重新创建这个实例（新名字里的这些字符不会再进入文件夹名）");

  std::optional<cfg::Account> account = accountByID(m.accountID);
  if (!account) {
    if (!m.accountID.empty() && Logs) Logs("实例指定的账号已不存在，改用当前账号启动");
    account = currentAccount();
  }
  if (!account) return Error("请先在「账号」页选择一个账号");

  {
    std::lock_guard lk(gBusyMu);
    if (gSwitching.count(m.id)) return Error("实例正在切换加载器，请等切换完成后再启动");
    gLaunching[m.id]++;
  }
  auto claim = std::make_shared<LaunchClaim>(m.id);
  auto logs = Logs;
  cfg::Account acc = *account;
  auto t = startTask("launch", [this, m, acc, logs, claim](Task& task) -> Status {
    // A game started with an ended Microsoft token cannot join any server.
    auto player = renewForLaunch(acc, task);
    if (!player) return player.error();
    mc::Source src = mc::SourceFrom(Cfg());
    task.update("解析版本", 0, 1);
    if (auto st = loader::Normalize(m.id, m.gameVersion); !st && logs)
      logs("整理实例目录失败（不影响启动）: " + st.error().text());
    auto resolved = mc::Resolve(m.id, src);
    if (!resolved) return resolved.error();
    if (auto logging = restoreLogging(m, *resolved, src)) resolved->Logging = std::move(logging);
    auto version = std::make_shared<const mc::Version>(std::move(*resolved));

    // LaunchWrapper versions crash at once on any Java after 8, so no other
    // major stands in for theirs.
    const bool only8 = mc::NeedsJava8(*version);
    const int major = only8 ? 8 : neededJava(*version, m.gameVersion);
    std::string java = m.javaPath;
    std::vector<std::string> notes;
    if (only8 && (m.javaMode == "auto" || java.empty())) {
      auto rt = jre::PickFor(javaRuntimes(), 8);
      if (rt && rt->major == 8) {
        java = rt->path;
      } else {
        const std::string need = "这个版本需要 Java 8（它通过 LaunchWrapper 启动，在更新的 Java 上会立即崩溃），没有找到 Java 8";
        if (!Cfg().java.autoDownload) return Error(need + "，请到「设置 → Java」下载 Java 8");
        const std::string note = need + "，正在自动下载 Java 8";
        task.setText(note);
        if (logs) logs(note);
        jre::DownloadRequest req{8, Cfg().java.downloadSource};
        if (req.source.empty()) req.source = "tuna";
        auto installed = jre::RunDownload(
            req, [&task](const std::string& stage, int64_t done, int64_t total) { task.update(stage, done, total); },
            storeRuntimes());
        if (!installed)
          return util::Wrap("这个版本需要 Java 8，自动下载 Java 8 失败（可到「设置 → Java」手动下载）: ",
                            installed.error());
        java = installed->path;
        notes.push_back(fmt::format("这个版本需要 Java 8，已自动安装 Java 8（{}）", java));
        if (logs) logs(notes.back());
      }
    } else if (m.javaMode == "auto" || java.empty()) {
      if (auto rt = jre::PickFor(javaRuntimes(), major)) {
        java = rt->path;
        if (rt->major != major) {
          // The game may still run, but the player should know which Java
          // it got and which one to install.
          std::string note = fmt::format("没有找到 Java {}，改用 Java {}（{}）启动；如果游戏出错，请到「设置 → Java」下载 Java {}",
                                         major, rt->major, rt->path, major);
          notes.push_back(note);
          task.setText(note);
          if (logs) logs(note);
        }
      }
    }
    if (java.empty()) return Error(fmt::format("找不到 Java {}，请到「设置 → Java」下载", major));

    // The pending item is written only when something is to be fetched, and
    // the record of the last complete check spares a warm start looking at
    // every file.
    const resume::Item item = instanceFilesItem(m.id, version->ID);
    mc::EnsureOptions files;
    files.threads = Cfg().network.downloadThread;
    files.progress = [&task](const std::string& stage, std::int64_t done, std::int64_t total) {
      task.update(stage, done, total);
    };
    files.beforeFetch = [&item] { (void)resume::Add(item); };
    files.trustVerified = true;
    if (auto st = mc::EnsureFiles(cfg::P(), *version, src, files); !st) return st.error();
    (void)resume::Remove(item.id);

    cfg::Config c = Cfg();
    std::string gameDir = inst::Dir(m.id);
    ensureGameLang(gameDir, c.language);
    task.update("启动游戏", 1, 1);

    mc::LaunchOptions o;
    o.Version = version;
    o.InstanceID = m.id;
    o.GameVersion = m.gameVersion;
    o.GameDir = gameDir;
    o.JavaPath = java;
    o.MemoryMB = m.memoryMB > 0 ? m.memoryMB : c.game.memoryMB;
    o.MinMemory = c.game.minMemory;
    o.JvmArgs = !m.jvmArgs.empty() ? m.jvmArgs : c.game.jvmArgs;
    o.Width = m.width > 0 ? m.width : c.game.width;
    o.Height = m.height > 0 ? m.height : c.game.height;
    o.Fullscreen = c.game.fullscreen;
    o.ExtraArgs = m.extraArgs;
    o.DiscreteGPU = c.java.discreteGPU;
    o.PlayerName = player->name;
    o.UUID = util::ReplaceAll(player->uuid, "-", "");
    o.AccessToken = player->accessToken;
    o.UserType = player->kind == "microsoft" ? "msa" : "legacy";
    // The game outlives this task (and, in tests, the server): the hook is
    // held by value.
    o.OnLog = [logs](const std::string& line) {
      if (logs) logs(line);
    };
    o.Notes = std::move(notes);
    auto started = mc::Start(std::move(o));
    if (!started) return started.error();

    // The record as stored now, so edits made during the launch stay; a
    // record deleted meanwhile is not brought back.
    cfg::Time played = cfg::Time::Now();
    (void)inst::Update(m.id, [played](inst::Meta& rec) { rec.lastPlayed = played; });
    return {};
  });
  writeJSON(res, 200, json{{"ok", true}, {"task", t->ID}});
  return {};
}

}  // namespace api
