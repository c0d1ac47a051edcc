// The resource market's routes: Modrinth search, project details with a
// Chinese summary, a project's version list, and the install task that puts
// one version's file into an instance; plus the chat-service translation
// both directions use.
#include <filesystem>

#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "api/resources.h"
#include "netx/netx.h"
#include "resume/resume.h"
#include "util/json.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/sys.h"
#include "util/fs.h"

namespace api {

using namespace std::chrono_literals;

namespace {

// Handlers read query or JSON fields, ask a Modrinth client built from the settings, and answer
// through writeJSON or hand an Error back. chat() serves both translation directions and reports
// every failure as "", so its callers decide what that means: the search stops, the project page
// falls back to modrinth::Translate. An install checks the instance first and then runs
// installResource in a task. That method records a resume item before it downloads and removes it
// once the file is in the instance. resumeResource replays such an item through the same method,
// so item.extra must hold all it needs.
constexpr std::int64_t kSearchLimit = 20;
constexpr std::int64_t kSearchLimitMax = 60;

constexpr const char* kQueryInstruction =
    "You convert Chinese Minecraft mod search intents into 2-4 English keywords for the Modrinth search API. "
    "Output keywords only, separated by spaces, no quotes, no explanation.";
constexpr const char* kSummaryInstruction = "你是 Minecraft 模组资源的中文翻译，只输出译文，不要解释。";

constexpr const char* kNeedTranslate = "中文搜索需要先在「设置 → 资源翻译」填写 AI 接口";
constexpr const char* kTranslateFailed = "中文关键词翻译失败，检查 AI 接口配置";
constexpr const char* kProjectPrefix = "/api/resources/project/";

// The code points of a UTF-8 text; a byte that starts no valid sequence is
// skipped on its own.
template <class F>
void eachCodePoint(std::string_view s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot lead, such as
    // a stray continuation byte. For "中" (E4 B8 AD) n is 3 and cp grows from 0x4 to 0x138 to
    // 0x4E2D.
    int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length test also catches a sequence cut off by the end of the text, so the loop below
    // never reads past s.
    if (n == 0 || i + static_cast<size_t>(n) > s.size()) {
      ++i;
      continue;
    }
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Only the lead byte is skipped, not n bytes, so a valid character that begins inside the
    // broken sequence is still found.
    if (!ok) {
      ++i;
      continue;
    }
    f(cp);
    i += static_cast<size_t>(n);
  }
}

// One chat completion: the first choice's content, trimmed; "" on any failure.
std::string chat(const cfg::TranslateSettings& t, const char* instruction, const std::string& text,
                 double temperature, netx::Millis timeout) {
  if (t.apiKey.empty()) return {};
  // The key travels only in the Authorization header; should any error text
  // or log line ever quote it, the mask hides it.
  util::RegisterSecret(t.apiKey);
  std::string base = t.baseURL;
  // Exactly one trailing slash goes, so that a base URL written with or without it joins to the
  // path with a single slash.
  if (!base.empty() && base.back() == '/') base.pop_back();
  json body{{"model", t.model},
            {"messages", json::array({json{{"role", "system"}, {"content", instruction}},
                                      json{{"role", "user"}, {"content", text}}})},
            {"temperature", temperature}};
  std::string encoded = body.dump();
  auto reply = netx::PostJSONAuth(base + "/chat/completions", timeout, t.apiKey, std::string_view(encoded));
  // A reply outside 200 to 299 counts as a failure even when it has a body, so an error document
  // is never taken for a translation.
  if (!reply.ok() || reply.status < 200 || reply.status > 299) return {};
  auto parsed = util::ParseJSON(reply.body);
  if (!parsed || !parsed->is_object()) return {};
  // The JSON helpers report a field of the wrong type by throwing JsonTypeError; the catch turns
  // that into the same "" as every other failure.
  try {
    const json* choices = util::Find(*parsed, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return {};
    const json& first = choices->front();
    if (!first.is_object()) return {};
    const json* message = util::Find(first, "message");
    if (!message || message->is_null()) return {};
    if (!message->is_object()) return {};
    std::string content;
    util::Get(*message, "content", content);
    return util::Trim(content);
  } catch (const util::JsonTypeError&) {
    return {};
  }
}

// The key counts as well as the switch: without it chat() would return "" and resSearch would
// report a failed translation instead of asking for the setup.
bool translateOn(const cfg::TranslateSettings& t) { return t.enabled && !t.apiKey.empty(); }

// The body of the install request; a field of another type than text is an
// error, as is a body that is no JSON object.
struct InstallRequest {
  std::string projectID, versionID, instanceID, kind;
};
// Only the shape of the body is judged here. An empty instanceID is refused later by resInstall,
// an empty versionID lets installResource choose a version, and an empty kind is guessed from the
// file name.
Result<InstallRequest> parseInstall(const std::string& body) {
  auto obj = util::ParseBody(body);
  if (!obj) return obj.error();
  InstallRequest r;
  auto st = util::GetStrings(*obj, {{"projectID", &r.projectID},
                                    {"versionID", &r.versionID},
                                    {"instanceID", &r.instanceID},
                                    {"kind", &r.kind}});
  if (!st) return st.error();
  return r;
}

}  // namespace

// Reads leading blanks, one optional sign and the digits after it, and ignores the rest: "20abc"
// gives 20. When it returns false, out is left as it was, so callers can keep their default.
bool leadingInt(std::string_view s, std::int64_t& out) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  size_t start = i;
  std::uint64_t v = 0;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (v > kMax + (neg ? 1 : 0)) return false;
    ++i;
  }
  // Text without a digit at this place, such as "" or "-", is no number.
  if (i == start) return false;
  // The negation is done unsigned because the lowest value has no positive counterpart: v = 2^63
  // gives 0 - v = 2^63, which converts to INT64_MIN.
  out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return true;
}

// The range takes in the CJK ideographs from U+3400 to U+9FFF. Japanese kana and Korean Hangul lie
// outside it, so a query made only of those goes to the search untranslated.
bool hasCJK(std::string_view s) {
  bool found = false;
  eachCodePoint(s, [&](char32_t cp) {
    if (cp >= 0x3400 && cp <= 0x9FFF) found = true;
  });
  return found;
}

// "mod" for a jar; a zip that names shaders is a shader pack, any other a
// resource pack (data packs cannot be told from their file name).
std::string kindOfName(std::string_view name) {
  std::string lower = util::ToLower(name);
  // The extension is tested before the word "shader", so "shader-tools.jar" is still a mod.
  if (util::EndsWith(lower, ".jar")) return "mod";
  if (lower.find("shader") != std::string::npos) return "shaderpack";
  return "resourcepack";
}

std::string kindLabel(const std::string& kind) {
  if (kind == "mod") return "模组";
  if (kind == "datapack") return "数据包";
  if (kind == "shaderpack") return "光影";
  if (kind == "resourcepack") return "材质包";
  return "资源";
}

// Packs work with any loader, so one without a fitting version may take its
// newest one.
bool isUniversalPack(const modrinth::Client& c, const std::string& projectID, const std::string& kind) {
  // A kind that already names a pack is answered without a request. Otherwise the project itself
  // is fetched for its type, and a failed fetch counts as no, which keeps the strict version match
  // in installResource.
  if (kind == "shader" || kind == "shaderpack" || kind == "resourcepack") return true;
  auto p = c.GetProject(projectID);
  if (!p) return false;
  return p->ProjectType == "shader" || p->ProjectType == "resourcepack";
}

modrinth::Client Server::mcClient() const { return modrinth::New(Cfg().network.modrinthMirror); }

// Neither this method nor translateText looks at the enabled switch, and chat() checks only the
// key, so resSearch and resProject ask translateOn() first.
std::string Server::translateQuery(const std::string& query) {
  return chat(Cfg().translate, kQueryInstruction, query, 0.1, 30s);
}

std::string Server::translateText(const std::string& text) {
  if (text.empty()) return {};
  return chat(Cfg().translate, kSummaryInstruction, text, 0.2, 40s);
}

Status Server::resSearch(const httplib::Request& req, httplib::Response& res) {
  std::int64_t limit = kSearchLimit, offset = 0, n = 0;
  if (leadingInt(queryValue(req, "limit"), n)) limit = n;
  // A limit out of range falls back to the default and is not cut to the nearest bound: 100 gives
  // 20, not 60, and 0 gives 20 too.
  if (limit < 1 || limit > kSearchLimitMax) limit = kSearchLimit;
  if (leadingInt(queryValue(req, "offset"), n)) offset = n;
  std::string query = util::Trim(queryValue(req, "query"));

  // Kept apart from query so the reply can show which keywords were really searched; it stays
  // empty when nothing was translated.
  std::string translated;
  if (hasCJK(query)) {
    auto t = Cfg().translate;
    if (!translateOn(t)) {
      // This is a success with no hits and needTranslate set, not an error, so the client can tell
      // a missing setup from a search that failed.
      writeJSON(res, 200,
                json{{"ok", true},
                     {"total", 0},
                     {"offset", 0},
                     {"limit", limit},
                     {"hits", json::array()},
                     {"needTranslate", true},
                     {"message", kNeedTranslate}});
      return {};
    }
    translated = translateQuery(query);
    // There is no fallback here: the search is not sent with the untranslated text.
    if (translated.empty()) return Error(kTranslateFailed);
    query = translated;
  }

  auto r = mcClient().Search(query, queryValue(req, "type"), queryValue(req, "loader"), queryValue(req, "gameVer"),
                             queryValue(req, "sort"), offset, limit);
  if (!r) return r.error();
  json hits = json::array();
  for (const auto& h : r->Hits) hits.push_back(modrinth::ToJSON(h));
  writeJSON(res, 200,
            json{{"ok", true},
                 {"total", r->Total},
                 {"offset", r->Offset},
                 {"limit", r->Limit},
                 {"hits", std::move(hits)},
                 {"translated", translated}});
  return {};
}

Status Server::resProject(const httplib::Request& req, httplib::Response& res) {
  std::string id;
  // The id is the rest of the path after the prefix; slashes left at either end are stripped, so
  // ".../project/abc/" gives "abc".
  if (util::StartsWith(req.path, kProjectPrefix)) id = req.path.substr(std::string_view(kProjectPrefix).size());
  while (!id.empty() && id.front() == '/') id.erase(id.begin());
  while (!id.empty() && id.back() == '/') id.pop_back();
  if (id.empty()) return Error("缺少项目 id");

  auto p = mcClient().GetProject(id);
  if (!p) return p.error();
  auto t = Cfg().translate;
  std::string translated;
  if (translateOn(t)) translated = translateText(p->Description);
  if (translated.empty()) {
    // Reached when translation is off, has failed or had no description to work on. The lookup
    // uses p->ID because the path may hold a slug, which Modrinth accepts in place of an id.
    if (auto m = modrinth::Translate(p->ID)) translated = *m;
  }
  writeJSON(res, 200,
            json{{"ok", true},
                 {"project", modrinth::ToJSON(*p)},
                 {"translated", translated},
                 {"translateEnabled", t.enabled}});
  return {};
}

namespace {

// One row of the version list.
struct vitem {
  std::string ID, Name, VersionNum;
  std::vector<std::string> GameVersions, Loaders;
  std::string Type, Date;
  std::int64_t Downloads = 0;
  std::string FileName;
  std::int64_t FileSize = 0;
  std::string Download;
};

vitem makeVitem(const modrinth::Client& c, const modrinth::Version& v) {
  // The values are matched to vitem's fields by position, so a field added or moved in the struct
  // must be added or moved here too.
  vitem r{v.ID, v.Name, v.VersionNumber, v.GameVersions, v.Loaders, v.VersionType, v.DatePublished, v.Downloads,
          {}, 0, {}};
  // A version without a primary file still gets a row, with an empty file name and address and
  // size 0.
  if (auto f = v.Primary()) {
    r.FileName = f->Filename;
    r.FileSize = f->Size;
    r.Download = c.DownloadURL(v, *f);
  }
  return r;
}

ojson toJSON(const vitem& r) {
  return ojson{{"id", r.ID},
               {"name", r.Name},
               {"versionNumber", r.VersionNum},
               {"gameVersions", r.GameVersions},
               {"loaders", r.Loaders},
               {"type", r.Type},
               {"date", r.Date},
               {"downloads", r.Downloads},
               {"fileName", r.FileName},
               {"fileSize", r.FileSize},
               {"download", r.Download}};
}

}  // namespace

Status Server::resVersions(const httplib::Request& req, httplib::Response& res) {
  std::string project = queryValue(req, "project");
  if (project.empty()) return Error("缺少 project");
  std::string gameVer = queryValue(req, "gameVer");
  std::string loader = queryValue(req, "loader");
  // Tells whether the filters were in force, not whether one was set: only all=1 makes it false.
  bool matched = true;
  // all=1 is tested first and so wins over an instance given in the same request.
  if (queryValue(req, "all") == "1") {
    gameVer.clear();
    loader.clear();
    matched = false;
  } else if (std::string id = queryValue(req, "instance"); !id.empty()) {
    // The instance's values replace those of the query. An unknown instance is no error: the
    // query's own gameVer and loader stay in use.
    if (auto m = inst::Get(id)) {
      gameVer = m->gameVersion;
      // For a vanilla instance, or one without a loader, the loader from the query is kept.
      if (!m->loader.empty() && m->loader != "vanilla") loader = m->loader;
    }
  }

  auto c = mcClient();
  auto list = c.Versions(project, gameVer, loader);
  if (!list) return list.error();
  auto& versions = *list;
  // The dates are compared as text, which gives time order because Modrinth sends them in ISO 8601
  // form, year first. Versions with equal dates keep the order they came in.
  std::stable_sort(versions.begin(), versions.end(), [](const modrinth::Version& a, const modrinth::Version& b) {
    return a.DatePublished > b.DatePublished;
  });

  std::int64_t limit = 0;
  if (!leadingInt(queryValue(req, "limit"), limit)) limit = 0;
  size_t rows = versions.size();
  // The sign is tested before the cast, since a negative limit would turn into a huge unsigned
  // number. 0 or less means no cut. With 50 versions and limit=10 the reply has 10 rows, while
  // total stays 50.
  if (limit > 0 && static_cast<std::uint64_t>(limit) < rows) rows = static_cast<size_t>(limit);
  ojson items = ojson::array();
  for (size_t i = 0; i < rows; ++i) items.push_back(toJSON(makeVitem(c, versions[i])));
  writeJSON(res, 200,
            ojson{{"ok", true},
                  {"versions", std::move(items)},
                  {"total", versions.size()},
                  {"gameVer", gameVer},
                  {"loader", loader},
                  {"matched", matched}});
  return {};
}

Status Server::resInstall(const httplib::Request& req, httplib::Response& res) {
  auto body = parseInstall(req.body);
  if (!body) return body.error();
  if (body->instanceID.empty()) return Error("请先选择要安装到的版本实例");
  auto m = inst::Get(body->instanceID);
  if (!m) return m.error();
  // These checks run before the task starts, so a refusal is the reply to the request itself and
  // not a task that fails later.
  if (m->loader == "vanilla" && body->kind == "mod")
    return Error("原版实例不能安装模组，请先给它装 Fabric / Forge / NeoForge");

  // The request and the instance record are captured by value because the handler's locals may be
  // gone while the task is still running. The reply carries only the task id.
  auto t = startTask("install", [this, r = *body, meta = *m](Task& task) -> Status {
    auto file = installResource(r.projectID, r.versionID, r.kind, task, meta);
    if (!file) return file.error();
    task.succeed(json{{"file", *file}});
    return {};
  });
  writeJSON(res, 200, json{{"ok", true}, {"task", t->ID}});
  return {};
}

namespace {

// A download refused because its digest differs from the published one
// (netx's text "文件校验失败: SHA-1 应为 …，实际为 …"); a cut or misshapen
// file carries other words after the same opening, and may come whole next
// time.
bool checksumMismatch(const Error& e) {
  // This depends on netx's exact wording. If either phrase changes there, a mismatch is treated as
  // an ordinary failure and the item stays for replay.
  const std::string& t = e.text();
  return util::StartsWith(t, "文件校验失败: SHA-") && t.find("，实际为 ") != std::string::npos;
}

// Removes the finished file and both forms of partial data beside it. Errors are ignored, so it
// does not matter which of them exist.
void dropPendingFile(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : {"", ".part"}) fs::remove(util::U8Path(path + suffix), ec);
  util::RemoveAll(util::U8Path(path + ".parts"), ec);
}

}  // namespace

// Picks the version, downloads its file to a temporary path and writes it into the instance. A
// non-empty download is the temporary file of an earlier run, whose partial bytes are to be
// continued; when it is empty a new path is made.
Result<std::string> Server::installResource(const std::string& projectID, const std::string& versionID,
                                            const std::string& kind, Task& task, const inst::Meta& m,
                                            const std::string& download) {
  auto c = mcClient();
  task.update("查找适配版本", 0, 1);

  modrinth::Version v;
  // A version named by the caller is taken as it is, without comparing it to the instance's game
  // version or loader.
  if (!versionID.empty()) {
    auto got = c.VersionByID(versionID);
    if (!got) return got.error();
    v = std::move(got).value();
  } else {
    std::string loader = m.loader == "vanilla" ? std::string() : m.loader;
    auto list = c.Versions(projectID, m.gameVersion, loader);
    if (!list) return list.error();
    // The wider search is made only for packs; a mod without a fitting version ends in the error
    // below.
    if (list->empty() && isUniversalPack(c, projectID, kind)) {
      task.update("该资源没标适配版本，取最新版", 0, 1);
      list = c.Versions(projectID, "", "");
      if (!list) return list.error();
    }
    if (list->empty()) return Error(fmt::format("该资源没有适配 {} / {} 的版本", m.gameVersion, loader));
    // The first entry is taken, so the choice rests on the order in which the client returns the
    // versions.
    v = std::move(list->front());
  }

  auto file = v.Primary();
  if (!file) return Error("该版本没有可下载文件");
  std::string useKind = kind.empty() ? kindOfName(file->Filename) : kind;

  // The client's address comes first and the file's own URL second, added only when it differs.
  // The list therefore has one or two entries, which the fallback message further down relies on.
  std::vector<std::string> urls{c.DownloadURL(v, *file)};
  if (!file->URL.empty() && file->URL != urls.front()) urls.push_back(file->URL);

  auto tmp = download.empty() ? tempCachePath(file->Filename) : Result<std::string>(download);
  if (!tmp) return tmp.error();

  resume::Item item;
  // Built from instance and version, so a replay arrives at the same id. The item is recorded
  // before the download starts, so that a process that ends midway leaves something to resume.
  item.id = "res-" + m.id + "-" + v.ID;
  item.kind = "resource";
  item.label = file->Filename;
  item.urls = urls;
  item.dst = *tmp;
  item.note = kindLabel(useKind);
  // v.ID is stored rather than the versionID argument, which may be empty. A replay then fetches
  // the version chosen now, even if a newer one has appeared, and so fits the partial bytes.
  item.extra = {{"projectID", projectID}, {"versionID", v.ID}, {"instanceID", m.id}, {"kind", useKind}};
  (void)resume::Add(item);

  netx::Expect expect = modrinth::ExpectOf(*file);
  std::string stage = "下载 " + file->Filename;
  std::int64_t size = file->Size;
  auto served = netx::DownloadAnyTracked(
      urls, *tmp, kindLabel(useKind),
      [&task, stage, size](int64_t done, int64_t total, const std::string&) {
        // While the server names no total, the published file size stands in for it, so progress
        // still has an end.
        task.update(stage, done, total <= 0 ? size : total);
      },
      expect);
  if (!served) {
    // The address that answered last served a whole file whose checksum
    // does not match: the same file from the same address will not match at
    // the next start either, so the pending entry ends here instead of
    // downloading it again at every start until the replay limit.
    if (checksumMismatch(served.error())) {
      (void)resume::Remove(item.id);
      // The partial data must go with the entry, as no pending job would own it any more.
      dropPendingFile(*tmp);
      return Error("下载失败（文件校验不通过，不再自动续传）: " + served.error().text());
    }
    // Here the item and the partial bytes both stay, so the next start can go on from them.
    return Error("下载失败（已保留断点）: " + served.error().text());
  }
  if (urls.size() == 2 && *served != urls.front() && Logs) Logs("Modrinth 镜像不可用，已回退官方源：" + file->Filename);

  auto written = inst::WriteResourceFile(m.id, useKind, file->Filename, *tmp);
  std::error_code ec;
  // The temporary file goes whether or not the write succeeded. After a failed write the item is
  // still pending, so a replay has to download again.
  fs::remove(util::U8Path(*tmp), ec);
  if (!written) return written.error();
  (void)resume::Remove(item.id);
  task.update("完成", 1, 1);
  return written;
}

// Runs on a thread of its own, started by ResumePending, which has already counted this replay. A
// missing extra field reads as "", and an instance that no longer exists ends the item with its
// download.
void Server::resumeResource(const resume::Item& item) {
  auto get = [&](const char* key) {
    auto it = item.extra.find(key);
    return it == item.extra.end() ? std::string() : it->second;
  };
  auto m = inst::Get(get("instanceID"));
  if (!m) {
    dropPending(item);
    return;
  }
  // ownDownload() returns "" for a path that is not a dl- file directly in cache/; installResource
  // then makes a new temporary path. The values are copied because item belongs to the calling
  // thread.
  startTask("install", [this, id = item.id, project = get("projectID"), version = get("versionID"),
                        kind = get("kind"), meta = *m, dst = ownDownload(item)](Task& task) -> Status {
    auto file = installResource(project, version, kind, task, meta, dst);
    // On an error the item normally stays for the next start, until ResumePending gives up at
    // kMaxReplays.
    if (!file) return file.error();
    task.succeed(json(*file));
    (void)resume::Remove(id);
    return {};
  });
}

}  // namespace api
