// Modrinth modpack import: a .mrpack version of a project becomes a new
// instance with the game version and loader its index names, the pack's
// override folders copied in, the listed files downloaded into it (eight at a
// time, each checked against its published hashes) and the pack's icon. A
// pack that brings Fabric API gets no second copy from the instance creation,
// and the result names the listed files that could not be fetched.
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>


#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "api/modpack.h"
#include "api/news.h"
#include "inst/inst_json.h"
#include "netx/netx.h"
#include "resume/resume.h"
#include "util/json.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {

using namespace std::chrono_literals;

namespace {

// Installs a Modrinth pack in stages. The route handler checks the request and starts a task, and
// installModpack does the work on that task. Each helper that needs the archive opens it by path
// on its own: the index is read first because it decides the instance to create, and the overrides
// are copied once that instance exists. Overrides go in before the listed downloads, so a file
// they bring is kept over a listed one at the same path. An error up to the creation of the
// instance ends the import; after that, failed overrides and failed files are logged and the
// import goes on.
constexpr const char* kNote = "整合包";
constexpr int kFileJobs = 8;
// Measured on the fetched bytes; Base64 makes the stored text a third longer, so a picture of
// exactly 2097152 bytes still passes and becomes 2796204 characters.
constexpr std::size_t kIconCap = std::size_t{2} << 20;  // 2 MiB
constexpr netx::Millis kIconTimeout = 8s;

// The log callback may be unset; the message is then dropped without being formatted.
template <class... A>
void logf(const Server& s, fmt::format_string<A...> f, A&&... a) {
  if (s.Logs) s.Logs(fmt::format(f, std::forward<A>(a)...));
}

// Uses zip_discard because the archives are opened read-only: there are no changes to write back,
// and closing cannot fail.
struct ZipCloser {
  zip_t* z;
  ~ZipCloser() {
    if (z) zip_discard(z);
  }
};

// Covers the several returns inside the read loops, where the entry handle would otherwise stay
// open.
struct ZipFileCloser {
  zip_file_t* f;
  ~ZipFileCloser() {
    if (f) zip_fclose(f);
  }
};

// A negative fd means there is nothing to close; writeEntry uses that to take the closing over
// itself.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The caller owns the returned handle and hands it to a ZipCloser.
Result<zip_t*> openZip(const std::string& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) {
    // Without a zip_t the message has to be built from the bare error code. The text is copied
    // into a string first, because zip_error_fini frees what zip_error_strerror returned.
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return Error(text);
  }
  return z;
}

// Entry names and index paths may use backslashes, while the prefix, base name and folder tests
// look for '/' alone: overrides\mods\a.jar becomes overrides/mods/a.jar.
std::string slashes(std::string_view s) { return util::ReplaceAll(std::string(s), "\\", "/"); }

// A path without a slash comes back whole; a folder entry such as "config/" gives an empty name
// and so cannot match an index name.
std::string baseName(std::string_view path) {
  auto p = path.find_last_of('/');
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

// Reads in 64 KiB steps until zip_fread returns 0. An open failure is recorded on the archive and
// a read failure on the entry, hence the two different error sources.
Result<std::string> readWhole(zip_t* z, zip_uint64_t idx) {
  zip_file_t* f = zip_fopen_index(z, idx, 0);
  if (!f) return Error(zip_strerror(z));
  ZipFileCloser closer{f};
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) return Error(zip_file_strerror(f));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Strict typing of the index's fields: a value of another type fails the read.
mrpackFile decodeFile(const json& j) {
  if (!j.is_object()) throw util::JsonTypeError("json: cannot unmarshal " + std::string(j.type_name()) +
                                                " into mrpackFile");
  mrpackFile f;
  util::Get(j, "path", f.path);
  util::Get(j, "hashes", f.hashes);
  util::Get(j, "downloads", f.downloads);
  util::Get(j, "fileSize", f.size);
  // A missing env and a null one are treated alike: hasEnv stays false and both sides stay unset.
  if (const json* env = util::Find(j, "env"); env && !env->is_null()) {
    if (!env->is_object())
      throw util::JsonTypeError("json: cannot unmarshal " + std::string(env->type_name()) + " into env");
    f.hasEnv = true;
    util::Get(*env, "client", f.envClient);
    util::Get(*env, "server", f.envServer);
  }
  return f;
}

// One field of the wrong type, in the index or in a listed file, fails the whole index, so no
// half-read file list reaches the import. A bare JSON null is accepted and gives a default index.
Result<mrpackIndex> decodeIndex(const std::string& text) {
  auto parsed = util::ParseJSON(text);
  if (!parsed) return parsed.error();
  mrpackIndex idx;
  if (parsed->is_null()) return idx;
  if (!parsed->is_object())
    return Error("json: cannot unmarshal " + std::string(parsed->type_name()) + " into mrpackIndex");
  try {
    util::Get(*parsed, "formatVersion", idx.formatVersion);
    util::Get(*parsed, "game", idx.game);
    util::Get(*parsed, "versionId", idx.versionId);
    util::Get(*parsed, "name", idx.name);
    util::Get(*parsed, "summary", idx.summary);
    util::Get(*parsed, "dependencies", idx.dependencies);
    if (const json* files = util::Find(*parsed, "files"); files && !files->is_null()) {
      if (!files->is_array())
        throw util::JsonTypeError("json: cannot unmarshal " + std::string(files->type_name()) + " into files");
      for (const auto& f : *files) idx.files.push_back(decodeFile(f));
    }
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  return idx;
}

// Windows has no links that open(2) could follow.
#ifdef _WIN32
constexpr int kNoFollow = 0;
#else
// With this flag open fails when the last path component is a symbolic link; writeEntry then
// returns false and the entry is not counted as written.
constexpr int kNoFollow = O_NOFOLLOW;
#endif

// Writes one archive entry to target as a new regular file. A link at the
// target is not followed.
bool writeEntry(zip_t* z, zip_uint64_t idx, const std::string& target) {
  zip_file_t* f = zip_fopen_index(z, idx, 0);
  if (!f) return false;
  ZipFileCloser closer{f};
  int fd = util::sys::Open(util::U8Path(target), O_WRONLY | O_CREAT | O_TRUNC | kNoFollow, 0644);
  if (fd < 0) return false;
  FdCloser fdc{fd};
  char buf[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) break;
    const char* p = buf;
    auto left = static_cast<std::size_t>(n);
    // write may take fewer bytes than it was given: if 40000 of 65536 go out, the next round sends
    // the remaining 25536 from the moved pointer.
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0) {
        // Interrupted by a signal before anything was written, so the same bytes are tried again.
        if (errno == EINTR) continue;
        return false;
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
  // Disarms the closer first, so the descriptor is closed exactly once and the result of close,
  // where a delayed write error can surface, counts as a failure.
  fdc.fd = -1;
  return ::close(fd) == 0;
}


// The request body of the import.
struct ModpackRequest {
  // Only projectID is required. An empty versionID takes the first version listed, an empty name
  // the project's title, and an empty iconURL the project's own icon.
  std::string projectID, versionID, name, iconURL;
};
Result<ModpackRequest> parseModpackRequest(const std::string& body) {
  auto obj = util::ParseBody(body);
  if (!obj) return obj.error();
  ModpackRequest r;
  auto st = util::GetStrings(*obj, {{"projectID", &r.projectID},
                                    {"versionID", &r.versionID},
                                    {"name", &r.name},
                                    {"iconURL", &r.iconURL}});
  if (!st) return st.error();
  return r;
}

// A missing key and an empty value look the same to the caller, which falls back in both cases.
std::string depValue(const std::map<std::string, std::string>& deps, const char* key) {
  auto it = deps.find(key);
  return it == deps.end() ? std::string() : it->second;
}

}  // namespace

// ---------------------------------------------------------------------------
// The archive

std::optional<std::string> safeJoin(const std::string& folder, std::string_view rel) {
  // JoinUnder decides whether the path may be used. The normal form then gives each target one
  // spelling, mods/./a.jar reading mods/a.jar, which the duplicate check in installModpack relies
  // on.
  auto joined = util::JoinUnder(util::U8Path(folder), slashes(rel));
  if (!joined) return std::nullopt;
  return util::U8String(joined->lexically_normal());
}

// Takes the first entry, in archive order, whose base name matches in any folder and any letter
// case, such as Pack/Modrinth.Index.json. That entry settles the outcome: if it cannot be read or
// parsed, no later one is tried.
Result<mrpackIndex> readMrpackIndex(const std::string& path) {
  auto z = openZip(path);
  if (!z) return util::Wrap("打开整合包失败: ", z.error());
  ZipCloser closer{*z};
  zip_int64_t n = zip_get_num_entries(*z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(*z, static_cast<zip_uint64_t>(i), 0);
    if (!raw) continue;
    std::string name = util::ToLower(baseName(slashes(raw)));
    if (name != "index.mrpack" && name != "modrinth.index.json") continue;
    auto text = readWhole(*z, static_cast<zip_uint64_t>(i));
    if (!text) return text.error();
    auto idx = decodeIndex(*text);
    if (!idx) return util::Wrap("解析 index.mrpack 失败: ", idx.error());
    return idx;
  }
  return Error("整合包里没有找到 index.mrpack / modrinth.index.json");
}

// Only an archive that cannot be opened is an error. Entries with a refused path are reported by
// name, and other entries that fail are just left out of the written count.
Result<OverridesResult> applyOverrides(const std::string& archive, const std::string& folder,
                                       const std::vector<std::string>& prefixes) {
  auto z = openZip(archive);
  if (!z) return z.error();
  ZipCloser closer{*z};
  OverridesResult out;
  zip_int64_t n = zip_get_num_entries(*z, 0);
  // Prefixes form the outer loop, so the caller's order is the priority: with overrides/ before
  // client-overrides/, the client's copy of a file is written last and replaces the general one.
  for (const auto& prefix : prefixes) {
    for (zip_int64_t i = 0; i < n; ++i) {
      auto idx = static_cast<zip_uint64_t>(i);
      const char* raw = zip_get_name(*z, idx, 0);
      if (!raw) continue;
      std::string name = slashes(raw);
      if (!util::StartsWith(name, prefix)) continue;
      std::string rest = name.substr(prefix.size());
      // The prefix is cut off, so overrides/config/a.txt lands at config/a.txt. Folder entries are
      // skipped; folders are made when a file needs them.
      if (rest.empty() || rest.back() == '/') continue;
      auto target = safeJoin(folder, rest);
      if (!target) {
        out.refused.push_back(name);
        continue;
      }
      std::error_code ec;
      // Looks at the target itself rather than where a link points. An existing real folder is
      // left alone instead of being opened for writing.
      if (fs::is_directory(fs::symlink_status(util::U8Path(*target), ec))) continue;
      // create_directories sets ec anew, so the test below sees its outcome and not the missing
      // target that symlink_status may have reported.
      fs::create_directories(util::U8Path(*target).parent_path(), ec);
      if (ec) continue;
      if (writeEntry(*z, idx, *target)) ++out.written;
    }
  }
  return out;
}

// An archive that cannot be opened gives an empty list, which packHasFabricAPI reads as no
// overrides.
std::vector<std::string> archiveEntries(const std::string& archive) {
  std::vector<std::string> out;
  auto z = openZip(archive);
  if (!z) return out;
  ZipCloser closer{*z};
  zip_int64_t n = zip_get_num_entries(*z, 0);
  for (zip_int64_t i = 0; i < n; ++i)
    if (const char* raw = zip_get_name(*z, static_cast<zip_uint64_t>(i), 0)) out.push_back(slashes(raw));
  return out;
}

namespace {

// Modrinth project ids of Fabric API and of Quilted Fabric API.
constexpr std::string_view kFabricAPIProjects[] = {"P7dR8mSH", "qvIfYCYJ"};
// How their jars are named: fabric-api-0.92.2+1.20.1.jar, qfapi-7.4.0_....jar,
// quilted-fabric-api-7.4.0....jar.
constexpr std::string_view kFabricAPIJarStems[] = {"fabric-api-", "qfapi-", "quilted-fabric-api-"};

// Accepts jars directly in mods, in any letter case: mods/Fabric-API-0.92.2.jar matches, while
// mods/old/fabric-api-0.92.2.jar does not, its folder being mods/old.
bool fabricAPIJar(std::string_view path) {
  std::string p = util::ToLower(slashes(path));
  auto slash = p.rfind('/');
  // The cut is made on a view of p; p.substr would return a temporary string that the view would
  // outlive.
  std::string_view dir = slash == std::string::npos ? std::string_view() : std::string_view(p).substr(0, slash);
  std::string_view base = slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
  if (dir != "mods" || !util::EndsWith(base, ".jar")) return false;
  for (auto stem : kFabricAPIJarStems)
    if (util::StartsWith(base, stem)) return true;
  return false;
}

// Recognises the project by its id in the download address, so a jar under another name is found
// too. The slashes around the id make it match a whole path segment.
bool fabricAPIDownload(std::string_view url) {
  for (auto id : kFabricAPIProjects)
    if (url.find("/data/" + std::string(id) + "/") != std::string_view::npos) return true;
  return false;
}

}  // namespace

// Counts only what the import would put in the instance: listed files unsupported on the client
// are skipped, and the two override prefixes must stay the same as those installModpack passes to
// applyOverrides.
bool packHasFabricAPI(const mrpackIndex& index, const std::vector<std::string>& overrideEntries) {
  for (const auto& f : index.files) {
    if (f.envClient == "unsupported") continue;
    if (fabricAPIJar(f.path)) return true;
    for (const auto& url : f.downloads)
      if (fabricAPIDownload(url)) return true;
  }
  for (const auto& name : overrideEntries) {
    for (std::string_view prefix : {"overrides/", "client-overrides/"})
      if (util::StartsWith(name, prefix) && fabricAPIJar(std::string_view(name).substr(prefix.size()))) return true;
  }
  return false;
}

void mrpackLoader(const std::map<std::string, std::string>& deps, std::string& loader, std::string& version) {
  static const std::pair<const char*, const char*> kOrder[] = {
      {"fabric-loader", "fabric"}, {"quilt-loader", "quilt"}, {"neoforge", "neoforge"}, {"forge", "forge"}};
  for (const auto& [key, name] : kOrder) {
    auto it = deps.find(key);
    if (it != deps.end() && !it->second.empty()) {
      loader = name;
      version = it->second;
      return;
    }
  }
  loader = "vanilla";
  version.clear();
}

// Weekly names have no dot, so 24w14a followed by 1.20.5 gives 1.20.5. The order of the list is
// kept, and an empty result means nothing fitted.
std::string firstGameVersion(const std::vector<std::string>& versions) {
  for (const auto& v : versions)
    if (v.find('.') != std::string::npos && util::ToLower(v).find("snapshot") == std::string::npos) return v;
  return {};
}

// Every failure gives an empty string, which lets the caller try the next address. An empty url
// fails the scheme test, so no request is made for it.
std::string packIconBase64(const std::string& url) {
  std::string lower = util::ToLower(url);
  if (!util::StartsWith(lower, "http://") && !util::StartsWith(lower, "https://")) return {};
  auto body = netx::Get(url, kIconTimeout);
  if (!body || body->empty() || body->size() > kIconCap) return {};
  // The bytes decide, whatever type the server claims.
  std::string type = MediaTypeOf(*body);
  if (!util::StartsWith(type, "image/")) return {};
  return "data:" + type + ";base64," + util::Base64Encode(*body);
}

// ---------------------------------------------------------------------------
// The route and the import

Status Server::resInstallModpack(const httplib::Request& req, httplib::Response& res) {
  auto body = parseModpackRequest(req.body);
  if (!body) return body.error();
  if (body->projectID.empty()) return Error("缺少整合包 ID");
  // The request is copied into the closure, so the work does not depend on this call's local body.
  // Errors of the import end the task, not this reply.
  auto t = startTask("modpack", [this, r = *body](Task& task) -> Status {
    auto m = installModpack(r.projectID, r.versionID, r.name, r.iconURL, task);
    if (!m) return m.error();
    // The record, and which listed files are missing from it.
    json out = json::parse(inst::MetaJSON(m->meta).dump());
    out["failedCount"] = m->failed.size();
    out["failedFiles"] = m->failed;
    task.succeed(std::move(out));
    return {};
  });
  writeJSON(res, 200, json{{"ok", true}, {"task", t->ID}});
  return {};
}

// A non-empty download is used as the pack's local path instead of one from tempCachePath; Remover
// deletes the file there in either case.
Result<Server::ModpackResult> Server::installModpack(const std::string& projectID, const std::string& versionID,
                                                     const std::string& name, const std::string& iconURL,
                                                     Task& task, const std::string& download) {
  auto c = mcClient();
  task.update("获取整合包信息", 0, 1);
  auto project = c.GetProject(projectID);
  if (!project) return project.error();

  auto versions = c.Versions(projectID, "", "");
  if (!versions) return util::Wrap("获取整合包版本失败: ", versions.error());
  if (versions->empty()) return Error("获取整合包版本失败: 这个整合包还没有发布版本");
  // chosen, and later v, point into *versions, so that list must stay unchanged to the end of the
  // function.
  const modrinth::Version* chosen = &versions->front();
  if (!versionID.empty()) {
    // A version that was asked for but is not listed is an error; it is not replaced by the first
    // one.
    chosen = nullptr;
    for (const auto& v : *versions)
      if (v.ID == versionID) {
        chosen = &v;
        break;
      }
    if (!chosen) return Error("找不到指定的整合包版本");
  }
  const modrinth::Version& v = *chosen;

  auto file = v.Primary();
  if (!file) return Error("这个整合包没有可下载文件");
  if (!util::EndsWith(util::ToLower(file->Filename), ".mrpack"))
    return Error(fmt::format("不是标准的 .mrpack 整合包（{}）", file->Filename));

  std::string instName = name.empty() ? project->Title : name;

  auto tmp = download.empty() ? tempCachePath(file->Filename) : Result<std::string>(download);
  if (!tmp) return tmp.error();
  // The fetched pack goes on every way out; the partial bytes of a failed
  // download stay for the pending item's replay to resume.
  struct Remover {
    std::string path;
    ~Remover() {
      std::error_code ec;
      fs::remove(util::U8Path(path), ec);
    }
  } remover{*tmp};

  // The file's own address is added only when it differs, so the same address is not listed twice.
  std::vector<std::string> urls{c.DownloadURL(v, *file)};
  if (!file->URL.empty() && file->URL != urls.front()) urls.push_back(file->URL);

  // Recorded before the download starts, so an interruption at any later point leaves something to
  // replay. If recording fails, only that replay is lost and the import continues.
  resume::Item item;
  item.id = "modpack-" + v.ID;
  item.kind = "resource";
  item.label = file->Filename;
  item.urls = urls;
  item.dst = *tmp;
  item.note = kNote;
  // Stores the version actually chosen, so a request without a version replays with the same pack
  // even if a newer one has appeared.
  item.extra = {{"kind", "modpack"}, {"projectID", projectID}, {"versionID", v.ID}};
  // What the replay at the next start needs to finish the import as asked.
  if (!name.empty()) item.extra["name"] = name;
  if (!iconURL.empty()) item.extra["iconURL"] = iconURL;
  if (auto st = resume::Add(item); !st) logf(*this, "记录未完成的下载失败: {}", st.error().text());

  // The pack is checked against the hashes Modrinth publishes for it.
  netx::Expect expect = modrinth::ExpectOf(*file);
  std::int64_t size = file->Size;
  task.update("下载整合包", 0, size);
  auto served = netx::DownloadAnyTracked(
      urls, *tmp, kNote,
      [&task, size](int64_t done, int64_t total, const std::string&) {
        // The published size stands in while the download reports no total of its own.
        task.update("下载整合包", done, total <= 0 ? size : total);
      },
      expect);
  // This return, like the other error returns below it, leaves the pending item recorded; it is
  // removed only near the end of a finished import.
  if (!served) return Error("下载整合包失败（已保留断点）: " + served.error().text());

  task.update("解析整合包", 0, 1);
  auto index = readMrpackIndex(*tmp);
  if (!index) return index.error();

  std::string game = depValue(index->dependencies, "minecraft");
  if (game.empty()) game = firstGameVersion(v.GameVersions);
  if (game.empty()) return Error("整合包里没有写明 Minecraft 版本");
  NewInstance req;
  req.name = instName;
  req.gameVersion = game;
  mrpackLoader(index->dependencies, req.loader, req.loaderVersion);
  // Has to be known before createInstance runs, because the request carries it.
  req.withoutFabricAPI = packHasFabricAPI(*index, archiveEntries(*tmp));

  task.update("创建版本实例", 0, 1);
  auto made = createInstance(req, task);
  if (!made) return made.error();
  inst::Meta m = *made;
  const std::string dir = inst::Dir(m.id);

  auto copied = applyOverrides(*tmp, dir, {"overrides/", "client-overrides/"});
  if (!copied) {
    logf(*this, "整合包 overrides 处理失败: {}", copied.error().text());
  } else {
    for (const auto& bad : copied->refused) logf(*this, "整合包里的路径不安全，已跳过: {}", bad);
    if (copied->written > 0) logf(*this, "整合包已敷入 {} 个覆盖文件", copied->written);
  }

  // One job per target: entries the client does not use, paths that would
  // leave the instance folder and files already in place are left out.
  struct Job {
    std::string path, dst;
  };
  // jobs and items grow together, one entry each per file, so an index in the batch results names
  // the same file in both.
  std::vector<Job> jobs;
  std::vector<netx::BatchItem> items;
  std::set<std::string> targets;
  for (const auto& f : index->files) {
    if (f.downloads.empty() || f.path.empty() || f.envClient == "unsupported") continue;
    auto dst = safeJoin(dir, f.path);
    if (!dst) {
      logf(*this, "整合包里的路径不安全，已跳过: {}", f.path);
      continue;
    }
    std::error_code ec;
    // A link counts as present even when it points nowhere. The insert runs only for a free target
    // and is false for a repeated one, so the first listed entry wins.
    if (fs::exists(fs::symlink_status(util::U8Path(*dst), ec)) || !targets.insert(*dst).second) continue;
    jobs.push_back({f.path, *dst});
    netx::BatchItem it;
    it.urls = f.downloads;
    it.target = *dst;
    it.expect = modrinth::ExpectOf(f.hashes);
    it.size = f.size;
    it.tracked = true;
    it.note = util::U8String(util::U8Path(*dst).filename());
    items.push_back(std::move(it));
  }

  std::vector<std::string> failed;
  const auto total = static_cast<std::int64_t>(jobs.size());
  task.update(fmt::format("下载整合包文件 0/{}", total), 0, total);
  if (!jobs.empty()) {
    for (const auto& j : jobs) {
      std::error_code ec;
      fs::create_directories(util::U8Path(j.dst).parent_path(), ec);
    }
    std::mutex countMu;
    std::int64_t count = 0;
    netx::BatchOptions opt;
    opt.concurrency = kFileJobs;
    // Callbacks may come from several downloads at once; counting and reporting under one lock
    // keeps the progress from going backwards. Failed files count too, so ten files with two
    // failures still end at 10/10.
    opt.onItemDone = [&](size_t, const util::Result<std::string>&) {
      std::lock_guard<std::mutex> l(countMu);
      ++count;
      task.update(fmt::format("下载整合包文件 {}/{}", count, total), count, total);
    };
    auto results = netx::DownloadBatch(items, opt);
    // A failed file does not fail the import; its path as the pack lists it goes into the result.
    for (size_t i = 0; i < results.size() && i < jobs.size(); ++i) {
      if (results[i]) continue;
      logf(*this, "整合包文件 {} 下载失败: {}", jobs[i].path, results[i].error().text());
      failed.push_back(jobs[i].path);
    }
  }

  // The icon asked for comes first, then the project's own; if neither can be used, the record is
  // left as it is.
  std::string icon = packIconBase64(iconURL);
  if (icon.empty()) icon = packIconBase64(project->IconURL);
  if (!icon.empty()) {
    // The player may have renamed or edited the new instance while its
    // files came: only the icon is written into the stored record.
    (void)inst::Update(m.id, [&icon](inst::Meta& r) { r.icon = icon; });
  }

  (void)resume::Remove(item.id);
  task.update("完成", 1, 1);
  // Read again because the record may have changed since creation; the copy from createInstance
  // serves if it cannot be read.
  auto fresh = inst::Get(m.id);
  return ModpackResult{fresh ? *fresh : m, std::move(failed)};
}

}  // namespace api
