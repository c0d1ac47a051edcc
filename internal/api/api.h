#pragma once
// The local API server: the route table on 127.0.0.1, the JSON reply
// convention, background tasks, the embedded interface files, and the small
// shared functions every feature's routes use.
//
// Route handlers are methods of Server with the shape
//   util::Status name(const httplib::Request&, httplib::Response&);
// written in the feature's own file of this package (which includes
// "api/http.h" for httplib and writeJSON); the route table lives in api.cpp.
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "auth/auth.h"
#include "cfg/cfg.h"
#include "inst/inst.h"
#include "modrinth/modrinth.h"
#include "util/result.h"
#include "util/workers.h"

namespace resume {
struct Item;
}  // namespace resume

namespace terracotta {
class Manager;
}  // namespace terracotta

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace api {

// ---------------------------------------------------------------------------
// Program version: set by the entry point before the server starts.
void SetVersion(std::string v);
std::string Version();

// An error carrying one fixed message.
inline util::Error errText(std::string msg) { return util::Error(std::move(msg)); }

// ---------------------------------------------------------------------------
// Small shared functions.

// The MD5 digest of the bytes of s as 32 lower-case hexadecimal digits.
std::string hashKey(std::string_view s);

// The authority of an http or https address (scheme in any letter case,
// "//" after it), without its user part; nothing for another scheme or an
// authority with blanks. The authority may be empty.
std::optional<std::string_view> webAuthority(std::string_view u);

// A free file path "dl-<random digits><extension of name>" in cache of the data
// directory (created with its parents). The file does not exist on return.
util::Result<std::string> tempCachePath(std::string_view name);

// The temporary download of a pending item when it is one of
// tempCachePath's files (dl-* directly in cache/), so that a replay resumes
// its partial bytes; else "".
std::string ownDownload(const resume::Item& item);
// Drops a pending item together with its temporary download in cache/ (the
// file, its partial file and its segment folder).
void dropPending(const resume::Item& item);

// True when the path exists and is not a folder.
bool fileExists(const std::string& path);

// ---------------------------------------------------------------------------
// The interface file tree ("ui"): embedded in the executable, or a folder on
// disk when VELMORA_UI_DIR is set.

struct WebFile {
  std::string_view data;
  std::string type;                         // Content-Type to answer with
  std::shared_ptr<const std::string> hold;  // owns data when it was read from disk
};

class WebFS {
 public:
  virtual ~WebFS() = default;
  // A file of the tree by its path relative to the root ("assets/img/logo.png");
  // nothing for a missing file, a folder, or a path that leaves the tree.
  virtual std::optional<WebFile> Open(std::string_view name) const = 0;
};

// The files compiled into the executable.
std::shared_ptr<const WebFS> EmbeddedWeb();
// The files of a folder on disk.
std::shared_ptr<const WebFS> DirWeb(std::string folder);
// DirWeb(VELMORA_UI_DIR) when that is set, else EmbeddedWeb(). Fails when the
// variable names no folder.
util::Result<std::shared_ptr<const WebFS>> OpenWeb();

// The Content-Type the interface files are answered with, by extension.
std::string ContentTypeFor(std::string_view name);
// The media type of picture or video bytes by their first bytes (PNG, JPEG,
// GIF, WebP, BMP, ICO, MP4, WebM); otherwise for anything else.
std::string MediaTypeOf(std::string_view bytes, std::string_view otherwise = "");

// ---------------------------------------------------------------------------
// Background tasks.

class Task {
 public:
  Task(std::string id, std::string kind) : ID(std::move(id)), Kind(std::move(kind)) {}
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  const std::string ID;    // "t" and the task's number
  const std::string Kind;  // "create", "verify", "launch", ...

  // Sets stage, done and total together.
  void update(const std::string& stage, std::int64_t done, std::int64_t total);
  // Sets the text of the reply: a line the task wants the player to read.
  void setText(const std::string& text);
  // What the task waits for while a request hangs on a host ("" when it no
  // longer waits): shown as its stage meanwhile.
  void wait(const std::string& note);

  // Finishing: the first call wins, later ones are ignored.
  void fail(const std::string& err);
  void fail(const std::string& err, const nlohmann::json& result);
  void succeed();
  void succeed(const nlohmann::json& result);

  bool finished() const;
  // The reply of /api/tasks/<id>: ok, id, stage, done, total, text, error,
  // finished, result (null when there is none), cancellable.
  nlohmann::json status() const;

  // Whether the player may cancel the task now: while its work is in a step
  // that stops when asked (a loader installer's run or its wait for its
  // turn, in a creation, a verify's rebuild or a loader switch).
  bool cancellable() const;
  // Asks the work to stop (it then finishes with "已取消"); false when the
  // task cannot be cancelled now or has finished.
  bool cancel();
  bool cancelled() const { return cancelled_.load(); }
  // Brackets a step that stops when asked (see cancellable).
  void cancelPoint(bool entering);

 private:
  void finish(const std::string* err, const nlohmann::json* result);
  std::atomic<bool> cancelled_{false};
  std::atomic<int> cancelPoints_{0};

  mutable std::mutex mu_;
  std::string stage_;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  std::string text_;  // a line for the player (setText)
  std::string waiting_;  // wait
  std::string err_;
  bool doneOK_ = false;
  std::shared_ptr<const nlohmann::json> result_;
};

// ---------------------------------------------------------------------------
// The server.

// ---------------------------------------------------------------------------
// Instances (api_instances.cpp, api_launch.cpp): the values of one creation.
struct NewInstance {
  std::string name;  // display name; empty: the game version
  std::string gameVersion;
  std::string loader;  // "vanilla" (also when empty), "fabric", "quilt", "forge", "neoforge"
  std::string loaderVersion;  // empty: the loader's newest
  std::string icon;
  int memoryMB = 0;
  std::string javaMode;  // empty: "auto"
  std::string javaPath;
  bool pinned = false;
  // Fabric and Quilt instances get the newest Fabric API unless this is set
  // (a modpack that brings its own copy).
  bool withoutFabricAPI = false;
};

// The game's language code for a launcher language setting ("zh-CN" ->
// "zh_cn"); "" for a setting the game has no code for.
std::string mcLangCode(std::string_view setting);
// Forces the one "lang:" line of options.txt in the game folder to the
// setting's code ("zh_cn" when it has none). Failures are not reported.
void ensureGameLang(const std::string& gameDir, const std::string& setting);

// A hook that may be installed while other threads call it: assignment,
// the presence test and the call each see one whole function.
template <class Sig>
class Hook;
template <class R, class... A>
class Hook<R(A...)> {
 public:
  using Fn = std::function<R(A...)>;
  Hook() = default;
  Hook(const Hook& o) : fn_(o.get()) {}
  Hook& operator=(const Hook& o) {
    set(o.get());
    return *this;
  }
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Hook>>>
  Hook& operator=(F&& f) {
    set(Fn(std::forward<F>(f)));
    return *this;
  }
  explicit operator bool() const { return static_cast<bool>(get()); }
  operator Fn() const { return get(); }  // NOLINT(google-explicit-constructor)
  // Calls the installed function (std::bad_function_call when there is none).
  R operator()(A... a) const { return get()(std::forward<A>(a)...); }
  Fn get() const {
    std::lock_guard<std::mutex> l(mu_);
    return fn_;
  }

 private:
  void set(Fn f) {
    std::lock_guard<std::mutex> l(mu_);
    fn_ = std::move(f);
  }
  mutable std::mutex mu_;
  Fn fn_;
};

class Server;
using Handler = std::function<util::Status(const httplib::Request&, httplib::Response&)>;

// One entry of the route table: a pattern without a trailing "/" matches that
// path exactly, one with it every path below; the longest match wins.
struct Route {
  std::string pattern;
  Handler handler;
  bool wrapped = true;  // through wrap (the JSON convention and its OPTIONS answer)
};

// The seams to the packages that list instances, running games, local game
// versions, Java runtimes and downloads, and that own the shared client's
// proxy. While a seam is empty the server behaves as if that package had
// nothing to report.
struct Links {
  // The instance records as JSON objects, each with its "id".
  std::function<nlohmann::ordered_json()> listInstances;
  // The same list already encoded, its ids into ids: the first screen takes
  // it from here when set (a thousand records are built as text, not as a
  // tree), else it encodes listInstances.
  std::function<std::string(std::vector<std::string>& ids)> encodedInstances;
  std::function<bool(const std::string& id)> isRunning;
  std::function<std::vector<std::string>()> runningIDs;
  // The local game versions as a JSON list.
  std::function<nlohmann::ordered_json()> localVersions;
  // A scan for installed Java runtimes.
  std::function<std::vector<cfg::JavaRuntime>()> scanJava;
  // The number of unfinished (running or paused) transfers.
  std::function<std::size_t()> activeDownloads;
  // Hands the trimmed proxy text to the shared HTTP client.
  std::function<void(const std::string& proxy)> setProxy;
  // A stamp that changes whenever listInstances or localVersions could
  // answer differently; while it (and the count of the launcher's own
  // writes) stays, the first screen reuses their last answers. Empty: they
  // are asked on every request.
  std::function<std::string()> firstScreenStamp;
};

class Server {
 public:
  Server(cfg::Config c, std::shared_ptr<const WebFS> web);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on address ("127.0.0.1:<port>", 0 for any free port), serves on
  // a thread of its own and returns the base address "http://127.0.0.1:<port>".
  util::Result<std::string> Start(const std::string& address);
  // Stops listening and waits for the connection and task threads (the
  // product never stops its server; tests and benchmarks do).
  void Stop();

  // The route table (without "/", which the interface files answer).
  std::vector<Route> routes();

  // Hooks installed by the entry point; a missing hook means nothing happens.
  std::function<void(const std::string&)> Logs;  // one "[mc] <text>" line of the launcher log
  std::function<util::Status()> LogReset;        // closes the launcher log file
  std::function<void()> OnExit;                  // 1.5 s, log closed, exit 0
  // These are installed after Start, while requests may already run.
  Hook<void(bool)> OnFloat;       // start (true) or stop the widget
  Hook<bool()> FloatRunning;      // whether the widget runs
  Hook<void()> OnFloatPrefs;      // widget preferences changed
  // The window's native folder dialog: the chosen folder, "" on cancel, or
  // nothing when no dialog can be shown (zenity is tried then).
  Hook<std::optional<std::string>(const std::string& start)> FolderDialog;

  Links links;

  // ---- configuration ----
  // A copy of the configuration taken under the read lock.
  cfg::Config Cfg() const;
  // Writes the live configuration to config.json. A failure is logged and
  // returned as "保存配置失败：<cause>".
  util::Status save();
  // Changes the live record under the write lock, then saves; when the save
  // fails the change is undone (and the error returned), so the live record
  // never holds what config.json does not.
  util::Status editCfg(const std::function<void(cfg::Config&)>& change);
  // The known Java runtimes; scans (and stores, and saves) when there are none.
  std::vector<cfg::JavaRuntime> javaRuntimes();
  // Hands network.proxy (trimmed) to the shared client.
  void applyProxy(const cfg::Config& c);

  // ---- tasks ----
  // A new running task of that kind, already in the table.
  std::shared_ptr<Task> newTask(const std::string& kind);
  // newTask, then work on a thread of its own. The task finishes with the
  // work's error, a thrown exception's text, or success (unless the work
  // finished it itself, for example with a result).
  std::shared_ptr<Task> startTask(const std::string& kind, std::function<util::Status(Task&)> work);
  std::shared_ptr<Task> findTask(const std::string& id) const;
  // How long a sweep period lasts (600 s); tests shorten it before any task.
  void setTaskSweepPeriod(std::chrono::milliseconds period);

  // The interface files.
  const WebFS& web() const { return *web_; }
  // The port the server listens on (0 before Start).
  int port() const { return port_.load(); }

  // ---- route handlers ----
  util::Status bootstrap(const httplib::Request&, httplib::Response&);
  util::Status settings(const httplib::Request&, httplib::Response&);
  util::Status system(const httplib::Request&, httplib::Response&);
  util::Status runningIDs(const httplib::Request&, httplib::Response&);
  util::Status logTail(const httplib::Request&, httplib::Response&);
  util::Status iconFile(const httplib::Request&, httplib::Response&);
  util::Status taskStatus(const httplib::Request&, httplib::Response&);
  util::Status fontList(const httplib::Request&, httplib::Response&);
  util::Status creditsList(const httplib::Request&, httplib::Response&);
  util::Status creditsLicense(const httplib::Request&, httplib::Response&);
  util::Status openURL(const httplib::Request&, httplib::Response&);
  util::Status setDirs(const httplib::Request&, httplib::Response&);
  util::Status pickDir(const httplib::Request&, httplib::Response&);
  util::Status cleanupFiles(const httplib::Request&, httplib::Response&);

  // downloads
  util::Status downloadList(const httplib::Request&, httplib::Response&);
  util::Status downloadClear(const httplib::Request&, httplib::Response&);
  util::Status downloadPause(const httplib::Request&, httplib::Response&);
  util::Status downloadResume(const httplib::Request&, httplib::Response&);
  util::Status downloadCancel(const httplib::Request&, httplib::Response&);
  util::Status pendingClear(const httplib::Request&, httplib::Response&);
  // download sources
  util::Status sourcesInfo(const httplib::Request&, httplib::Response&);
  util::Status sourcesTest(const httplib::Request&, httplib::Response&);
  // Java runtimes and the GPU preference
  util::Status javaList(const httplib::Request&, httplib::Response&);
  util::Status javaScan(const httplib::Request&, httplib::Response&);
  util::Status javaDownload(const httplib::Request&, httplib::Response&);
  util::Status gpu(const httplib::Request&, httplib::Response&);
  util::Status gpuRelaunch(const httplib::Request&, httplib::Response&);
  // Stores a fresh runtime list (and the scan time when asked) and saves.
  std::function<void(const std::vector<cfg::JavaRuntime>&, bool stampScan)> storeRuntimes();

  // ---- replay of unfinished work at start-up ----
  // Hands each item of the pending list to the job of its kind; returns at once.
  void ResumePending();
  void resumeJava(const resume::Item& item);
  // The instance job, set by the instance routes' owner.
  std::function<void(const resume::Item&)> resumeInstanceHook;

  // ---- accounts (api_accounts.cpp) ----
  // Stores a signed-in account in place of the one with the same id (else
  // appended), makes it current and saves.
  util::Status upsertAccount(const cfg::Account& a);
  // The account to launch with: a Microsoft account whose game token has
  // ended or ends soon is first renewed through its refresh token (the new
  // tokens stored); when that fails, an error asking to sign in again.
  util::Result<cfg::Account> renewForLaunch(const cfg::Account& a, Task& task);
  util::Status accounts(const httplib::Request&, httplib::Response&);
  util::Status accOffline(const httplib::Request&, httplib::Response&);
  util::Status accSwitch(const httplib::Request&, httplib::Response&);
  util::Status accDelete(const httplib::Request&, httplib::Response&);
  util::Status accMSStart(const httplib::Request&, httplib::Response&);
  util::Status accMSStatus(const httplib::Request&, httplib::Response&);
  util::Status accThirdParty(const httplib::Request&, httplib::Response&);

  // ---- instances, loaders and the launch road (api_instances.cpp, api_launch.cpp) ----
  util::Status versionList(const httplib::Request&, httplib::Response&);    // /api/versions
  util::Status loaderList(const httplib::Request&, httplib::Response&);     // /api/loaders
  util::Status instances(const httplib::Request&, httplib::Response&);      // /api/instances
  util::Status instanceRoute(const httplib::Request&, httplib::Response&);  // /api/instances/<id>[/<action>[/<sub>]]
  // The creation itself, on the calling task's thread; the stored record.
  util::Result<inst::Meta> createInstance(const NewInstance& req, Task& task);
  // Starts the "launch" task of an instance and answers {ok, task}.
  util::Status launch(httplib::Response& res, const httplib::Request& req, const inst::Meta& m);
  // Copies of stored accounts: the one with this id, or the current one
  // (else the first stored); none when there is no such account.
  std::optional<cfg::Account> accountByID(const std::string& id) const;
  std::optional<cfg::Account> currentAccount() const;
  // The Java for installers and servers: the custom path when the mode is
  // "custom" and a path is given, else a known runtime for the game version;
  // "" when none fits.
  std::string pickJavaFor(const std::string& gameVersion, const std::string& javaMode, const std::string& javaPath);
  // Starts the "verify" task that completes an instance's game files; a
  // missing or damaged version description is first written anew from the
  // record's game version and loader (rebuildDescription).
  util::Result<std::shared_ptr<Task>> ensureInstanceFiles(const std::string& id);
  util::Status rebuildDescription(const inst::Meta& m, Task& task);
  // Writes a damaged record anew from what it still holds, the instance
  // folder's version description (loader, game version) and the version
  // manifest (the release time); the damaged file is kept aside.
  util::Result<inst::Meta> rebuildRecord(const std::string& id);
  // The loader switch's claim on an instance: refused while the instance is
  // being started or runs, or another switch holds it; a launch is refused
  // while a switch holds it. endSwitch releases the claim.
  util::Status beginSwitch(const std::string& id);
  void endSwitch(const std::string& id);
  // Whether a launch of the instance is under way (from the request until
  // the game process has started or the launch failed).
  bool launchBusy(const std::string& id) const;
  // Whether an instance may be deleted now: not running, no launch, loader
  // switch or verify claimed. Called under the instance's lock.
  util::Status deletable(const std::string& id) const;
  // Whether a loader switch holds the instance.
  bool switchBusy(const std::string& id) const;
  // Seams of features built elsewhere; while one is empty its action is
  // refused (or, for the Fabric API, skipped with a log line).
  std::function<util::Status(const std::string& id, const std::string& gameVersion, const std::string& loader)>
      installFabricAPI;
  std::function<util::Result<inst::Meta>(const std::string& name, const std::string& family, const std::string& icon,
                                         bool pinned, Task& task)>
      registerBedrock;
  std::function<util::Status(httplib::Response&, const inst::Meta&)> launchBedrock;
  std::function<util::Status(const httplib::Request&, httplib::Response&, const std::string& action,
                             const inst::Meta&)>
      resourceAction;
  std::function<util::Status(const httplib::Request&, httplib::Response&, const inst::Meta&)> switchLoader;

  // ---- Modrinth resources (api_resources.cpp, api_deps.cpp, api_instances_res.cpp) ----
  // A Modrinth client for one request, from the mirror setting of this moment.
  modrinth::Client mcClient() const;
  util::Status resSearch(const httplib::Request&, httplib::Response&);       // /api/resources/search
  util::Status resProject(const httplib::Request&, httplib::Response&);      // /api/resources/project/<id>
  util::Status resVersions(const httplib::Request&, httplib::Response&);     // /api/resources/versions
  util::Status resDeps(const httplib::Request&, httplib::Response&);         // /api/resources/deps
  util::Status resInstall(const httplib::Request&, httplib::Response&);      // /api/resources/install
  // English keywords for a search query / the Chinese translation of a text
  // through the configured chat service; "" on any failure.
  std::string translateQuery(const std::string& query);
  std::string translateText(const std::string& text);
  // Installs one Modrinth version (the given one, else the newest fitting the
  // instance) into the instance's folder for its kind; the written file name.
  // download: the temporary file to fetch into (a replay passes the one its
  // interrupted run used, so the partial bytes are resumed); "" for a fresh one.
  util::Result<std::string> installResource(const std::string& projectID, const std::string& versionID,
                                            const std::string& kind, Task& task, const inst::Meta& m,
                                            const std::string& download = "");
  // The resume job of pending items of kind "resource".
  void resumeResource(const resume::Item& item);
  // The actions under /api/instances/<id>/resources/<action>.
  util::Status resourceActionImpl(const httplib::Request& req, httplib::Response& res, const std::string& action,
                                  const inst::Meta& m);
  // The newest Fabric API for the game version and loader into the instance's
  // mods folder; the written file name.
  util::Result<std::string> installFabricAPIImpl(const std::string& id, const std::string& gameVersion,
                                                 const std::string& loader);

  // ---- Modrinth modpacks (api_modpack.cpp) ----
  util::Status resInstallModpack(const httplib::Request&, httplib::Response&);  // /api/resources/install-modpack
  // Imports one .mrpack version of a project (the given one, else the
  // newest) as a new instance: created with the index's game version and
  // loader, overrides copied in, listed files downloaded, the pack's icon
  // set. The record as stored afterwards, with the listed files that could
  // not be fetched (index paths, in index order).
  // download as for installResource.
  struct ModpackResult {
    inst::Meta meta;
    std::vector<std::string> failed;
  };
  util::Result<ModpackResult> installModpack(const std::string& projectID, const std::string& versionID,
                                             const std::string& name, const std::string& iconURL, Task& task,
                                             const std::string& download = "");
  // The resume job of a modpack import's pending item.
  void resumeModpack(const resume::Item& item);

  // ---- skins (api_skin.cpp: variants and the skin pack; api_skinlib.cpp: the library) ----
  util::Status skinVariant(const httplib::Request&, httplib::Response&);  // /api/skin/variant?src=&model=
  util::Status skinApply(const httplib::Request&, httplib::Response&);    // /api/skin/apply
  util::Status skinList(const httplib::Request&, httplib::Response&);     // /api/skins
  util::Status skinFile(const httplib::Request&, httplib::Response&);     // /api/skins/<file name>
  util::Status skinUpload(const httplib::Request&, httplib::Response&);   // /api/skin/upload
  util::Status skinLookup(const httplib::Request&, httplib::Response&);   // /api/skin/lookup?username=
  util::Status skinRemote(const httplib::Request&, httplib::Response&);   // /api/skin/remote?u=
  // The PNG bytes of a skin source address: a library address, the remote
  // route, an embedded "assets/" path or a web address.
  util::Result<std::string> skinBytes(const std::string& src);
  // A skin from a web address through the ten-minute disk cache.
  util::Result<std::string> fetchRemoteSkin(const std::string& url);
  // Downloads a skin into the library as safeSkinName(name).png; the saved
  // name and its library address.
  struct SavedSkin {
    std::string name;
    std::string src;
  };
  util::Result<SavedSkin> saveRemoteSkin(const std::string& name, const std::string& url);
  // The official profile: skin upload with its cooldown, capes, own skin.
  util::Status skinMojang(const httplib::Request&, httplib::Response&);    // /api/skin/mojang
  util::Status skinCooldown(const httplib::Request&, httplib::Response&);  // /api/skin/cooldown
  util::Status skinMine(const httplib::Request&, httplib::Response&);      // /api/skin/mine
  util::Status skinCapes(const httplib::Request&, httplib::Response&);     // /api/skin/capes
  // The services profile of a Microsoft account, refreshing the sign-in once
  // (and storing it) when the services answer 401.
  util::Result<auth::ProfileInfo> fetchMinecraftProfile(const cfg::Account& a);
  // Stores the record over the stored account with its id, keeping created.
  util::Status replaceAccount(const cfg::Account& a);
  // The address and arm model of the account's current skin.
  util::Result<auth::SkinRef> fetchAccountSkin(const cfg::Account& a);

  // ---- dedicated servers (api_servers.cpp) ----
  util::Status servers(const httplib::Request&, httplib::Response&);      // /api/servers
  util::Status serverRoute(const httplib::Request&, httplib::Response&);  // /api/servers/<action>
  util::Status createServer(const httplib::Request&, httplib::Response&);
  // The resume job of pending items of kind "server".
  void resumeServer(const resume::Item& item);

  // ---- official news (api_news.cpp) ----
  util::Status news(const httplib::Request&, httplib::Response&);       // /api/news
  util::Status newsCover(const httplib::Request&, httplib::Response&);  // /api/news/cover?u=

  // ---- backgrounds (api_background.cpp) ----
  // /api/background, bound without wrap: OPTIONS answered here, POST saves,
  // any other method reads; errors answered as the JSON error reply.
  util::Status backgroundRoute(const httplib::Request&, httplib::Response&);
  util::Status bgInfo(const httplib::Request&, httplib::Response&);
  util::Status bgSave(const httplib::Request&, httplib::Response&);
  util::Status bgClear(const httplib::Request&, httplib::Response&);      // /api/background/clear?what=
  util::Status bgFile(const httplib::Request&, httplib::Response&);       // /api/background/file?n=
  util::Status bgUpload(const httplib::Request&, httplib::Response&);     // /api/background/upload
  util::Status bgOpen(const httplib::Request&, httplib::Response&);       // /api/background/open
  util::Status bgRemote(const httplib::Request&, httplib::Response&);     // /api/background/remote?u=&fresh=
  util::Status bgWallpaper(const httplib::Request&, httplib::Response&);  // /api/background/wallpaper?p=

  // ---- daily luck (api_luck.cpp) ----
  util::Status luck(const httplib::Request&, httplib::Response&);  // /api/luck

  // ---- the launcher's own update (api_update.cpp) ----
  util::Status updateCheck(const httplib::Request&, httplib::Response&);     // /api/update/check
  util::Status updateDownload(const httplib::Request&, httplib::Response&);  // /api/update/download
  util::Status updateOpen(const httplib::Request&, httplib::Response&);      // /api/update/open
  util::Status updateInstall(const httplib::Request&, httplib::Response&);   // /api/update/install

  // ---- world saves and seed worlds (api_saves.cpp, api_seedmap.cpp) ----
  util::Status saves(const httplib::Request&, httplib::Response&);          // /api/saves
  util::Status saveOpen(const httplib::Request&, httplib::Response&);       // /api/saves/open
  util::Status seedMapWorlds(const httplib::Request&, httplib::Response&);  // /api/seedmap/worlds

  // ---- Bedrock Edition copies (api_bedrock.cpp) ----
  util::Status bedrockList(const httplib::Request&, httplib::Response&);  // /api/bedrock

  // ---- the multiplayer tool (api_multi.cpp) ----
  util::Status tcInfo(const httplib::Request&, httplib::Response&);   // /api/terracotta
  util::Status tcStart(const httplib::Request&, httplib::Response&);  // /api/terracotta/start
  util::Status tcHost(const httplib::Request&, httplib::Response&);   // /api/terracotta/host
  util::Status tcJoin(const httplib::Request&, httplib::Response&);   // /api/terracotta/join
  util::Status tcReset(const httplib::Request&, httplib::Response&);  // /api/terracotta/reset
  util::Status tcStop(const httplib::Request&, httplib::Response&);   // /api/terracotta/stop
  // The tool manager the routes drive; nullptr: the process-wide one. Set
  // before Start.
  terracotta::Manager* multiTool = nullptr;

  // ---- server-status lookup (api_mcstatus.cpp) ----
  util::Status mcStatus(const httplib::Request&, httplib::Response&);  // /api/mcstatus

  // ---- the desktop widget's data and switches (api_float.cpp, api_float_ctl.cpp) ----
  util::Status floatData(const httplib::Request&, httplib::Response&);          // /api/float
  util::Status floatState(const httplib::Request&, httplib::Response&);         // /api/float/state
  util::Status floatSessionClose(const httplib::Request&, httplib::Response&);  // /api/float/session-close
  // Stores floatWindow (and saves), then hands the switch to OnFloat.
  void SetFloatPermanent(bool on);

  // The JSON convention around a route handler.
  Handler wrap(Handler h);
  // The interface files at "/".
  void staticHandler(const httplib::Request&, httplib::Response&);

 private:
  struct Impl;
  struct Routing;

  // Refuses requests that neither the launcher's own page nor a local
  // program sent (foreign Host, foreign Origin, a fetch from any other page).
  bool gate(const httplib::Request& req, httplib::Response& res) const;
  // Refuses, before any of it is read, a body larger than its route takes.
  bool admitBody(const httplib::Request& req, httplib::Response& res) const;
  // Reads a body within its route's limit (an upload's files into cache),
  // then serves the request.
  void serveWithBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content);
  // Answers a request that passed the gate: redirects, the route table, the
  // interface files.
  void serve(const httplib::Request& req, httplib::Response& res);
  // wrap without the OPTIONS answer for the routes that answer it themselves:
  // handler errors and exceptions still become the JSON error reply.
  Handler wrapWith(Handler h, bool answerOptions);
  // The chosen folder, or "" on cancel and when no dialog can be shown.
  std::string openFolderDialog(const std::string& start);
  void sweeper();
  // save with saveMu_ already held.
  util::Status saveLocked();

  // The first screen's instance and version lists as last built
  // (firstscreen.cpp).
  struct FirstScreen;
  std::shared_ptr<const FirstScreen> firstScreen();
  std::mutex firstMu_;       // guards first_ and firstBody_
  std::mutex firstBuildMu_;  // one rebuild at a time
  std::shared_ptr<const FirstScreen> first_;
  struct FirstBody;
  std::shared_ptr<const FirstBody> firstBody_;  // the last whole reply and what it was made of
  std::atomic<std::uint64_t> cfgChanges_{0};    // counts save(): every change of cfg_ ends in one

  mutable std::shared_mutex mu_;  // guards cfg_
  std::mutex saveMu_;             // serialises saves; always taken before mu_
  cfg::Config cfg_;
  std::shared_ptr<const WebFS> web_;

  mutable std::shared_mutex tasksMu_;
  std::map<std::string, std::shared_ptr<Task>> tasks_;
  std::atomic<std::uint64_t> taskSeq_{0};

  // The sweeper: one thread that wakes each task at its own period marks.
  std::mutex sweepMu_;
  std::condition_variable sweepCv_;
  std::multimap<std::chrono::steady_clock::time_point, std::string> sweepAt_;
  std::chrono::milliseconds sweepPeriod_{std::chrono::seconds(600)};
  bool sweepStop_ = false;
  std::thread sweepThread_;

  // Task workers still running (waited for by Stop).
  std::mutex workMu_;
  std::condition_variable workCv_;
  int workers_ = 0;

  std::atomic<int> port_{0};
  std::unique_ptr<Routing> routing_;
  std::unique_ptr<Impl> impl_;

  // ---- accounts ----
  // The Microsoft sign-in watchers; declared after the configuration they
  // store into, so they are stopped and waited for before it goes.
  util::Workers accWatchers_;
};

// A new server holding the configuration and the interface files, with an
// empty task table and no hooks; its instance seams are linked.
std::unique_ptr<Server> New(cfg::Config c, std::shared_ptr<const WebFS> web);

// Fills the seams to the instance store, the game-process table and the
// version folders (listInstances, isRunning, runningIDs, localVersions).
void linkInstances(Server& s);

// The pending-work item of an instance's game files ("instance-<id>").
resume::Item instanceFilesItem(const std::string& id, const std::string& versionID);

// Fills the loader-switch seam (api_switch.cpp: the "switch" task of the
// instance route's switch-loader action).
void linkSwitch(Server& s);
// Fills the Bedrock seams (api_bedrock.cpp: registration and start).
void linkBedrock(Server& s);
// Links the resource action seams (resourceAction, installFabricAPI).
void linkResources(Server& s);
// Links the first screen's own seams (encodedInstances).
void linkFirstScreen(Server& s);

// Answers PNG bytes (image/png, an hour of browser cache; a byte range of
// them as 206).
void png(httplib::Response& res, const std::string& bytes);
// How many converted skins the variant cache holds (at most 64).
std::size_t variantCacheEntries();
// The skin library folder (skins in the data directory).
std::string skinsDir();
// A library file name stem from a player or account name: trimmed, the
// characters \ / : * ? " < > | as "_", "skin" when empty, at most 40
// code points.
std::string safeSkinName(std::string_view name);
// The cache file of a skin address: skins/remote-<hashKey(url)>.png.
std::string remoteSkinPath(const std::string& url);
// Whole seconds of upload cooldown left for an account id (0 when free; an
// ended entry is dropped); skinMarkCool starts one and gives its end.
int skinCoolLeft(const std::string& id);
std::chrono::system_clock::time_point skinMarkCool(const std::string& id, std::chrono::milliseconds length);
// One answer of the Minecraft services: status (0 when none came), body,
// and the error unless it counts as success.
struct SkinReply {
  int status = 0;
  std::string body;
  std::optional<util::Error> error;
};
// Whether a reply body is a block page of the services' edge protection.
bool skinBlocked(const std::string& body);
// The user's error for a refused skin request.
util::Error skinErr(int status, const std::string& body);
// Uploads a skin (multipart, the JSON form after a 403 block page).
SkinReply postSkin(const std::string& token, const std::string& model, const std::string& bytes);
// Makes an owned cape the active one; only status 200 is success.
SkinReply putCape(const std::string& token, const std::string& capeID);

// Copies the bytes of src into dst (created, or truncated when it exists);
// the error of closing dst counts, since that close writes the last bytes.
util::Status copyFileTo(const std::string& src, const std::string& dst);

}  // namespace api
