// Replay at start-up of the jobs the previous run left unfinished, and the
// tidying of cache/ that goes with it: every temporary download there belongs
// to a pending job, or it goes.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "inst/inst_json.h"
#include "jre/jre.h"
#include "resume/resume.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {


namespace {

// When this process started: what is older in cache/ is no work of this run.
const fs::file_time_type kProcessStart = fs::file_time_type::clock::now();

// A modpack import records its pack download under the kind "resource" too;
// it is told apart by its extra kind.
bool isModpackItem(const resume::Item& item) {
  auto it = item.extra.find("kind");
  return it != item.extra.end() && it->second == "modpack";
}

std::string extraOf(const resume::Item& item, const char* key) {
  auto it = item.extra.find(key);
  return it == item.extra.end() ? std::string() : it->second;
}

fs::path cacheDir() { return util::U8Path(cfg::P().Data) / "cache"; }

bool isTempName(const std::string& name) { return util::StartsWith(name, "dl-"); }

void removeDownload(const std::string& path) {
  std::error_code ec;
  util::RemoveAll(util::U8Path(path), ec);
  fs::remove(util::U8Path(path + ".part"), ec);
  util::RemoveAll(util::U8Path(path + ".parts"), ec);
}

// Temporary downloads (dl-* in cache/) of earlier runs that no pending job
// owns: interrupted work whose record is gone, or left by an older build.
void sweepCache(const std::vector<resume::Item>& items) {
  std::set<std::string> owned;
  for (const auto& it : items) {
    std::string own = ownDownload(it);
    if (own.empty()) continue;
    std::string name = util::U8String(util::U8Path(own).filename());
    owned.insert(name);
    owned.insert(name + ".part");
    owned.insert(name + ".parts");
  }
  std::error_code ec;
  for (fs::directory_iterator d(cacheDir(), ec), end; !ec && d != end; d.increment(ec)) {
    std::string name = util::U8String(d->path().filename());
    if (!isTempName(name) || owned.count(name)) continue;
    std::error_code tec;
    auto when = fs::last_write_time(d->path(), tec);
    if (tec || when >= kProcessStart) continue;
    util::RemoveAll(d->path(), tec);
  }
}

}  // namespace

namespace {
// Whether a pending item downloads into a file directly in cache/.
bool inCache(const resume::Item& item) {
  if (item.dst.empty()) return false;
  fs::path dst(item.dst);
  return util::IsPlainName(util::U8String(dst.filename())) &&
         dst.parent_path().lexically_normal() == cacheDir().lexically_normal();
}
}  // namespace

std::string ownDownload(const resume::Item& item) {
  if (!inCache(item) || !isTempName(util::U8String(util::U8Path(item.dst).filename()))) return {};
  return item.dst;
}

void dropPending(const resume::Item& item) {
  (void)resume::Remove(item.id);
  if (inCache(item)) removeDownload(item.dst);
}

void Server::ResumePending() {
  auto items = resume::List();
  sweepCache(items);
  if (items.empty()) return;
  if (Logs) Logs(fmt::format("发现 {} 项未完成的下载，开始续传", items.size()));
  for (auto& item : items) {
    bool known = item.kind == "java" || item.kind == "resource" || item.kind == "server" ||
                 (item.kind == "instance" && resumeInstanceHook);
    // Kinds whose owner is not part of this build stay in the list for a
    // later start.
    if (!known) continue;
    // A job that keeps failing (a file whose checksum never matches, an
    // address that is gone for good) is given up rather than retried at
    // every start.
    if (item.replays >= resume::kMaxReplays) {
      if (Logs)
        Logs(fmt::format("「{}」已连续 {} 次续传失败，不再自动重试，需要时请重新下载", item.label, item.replays));
      dropPending(item);
      continue;
    }
    (void)resume::NoteReplay(item.id);
    if (item.kind == "java") {
      std::thread([this, item] { resumeJava(item); }).detach();
    } else if (item.kind == "resource" && !isModpackItem(item)) {
      std::thread([this, item] { resumeResource(item); }).detach();
    } else if (item.kind == "resource") {
      std::thread([this, item] { resumeModpack(item); }).detach();
    } else if (item.kind == "server") {
      std::thread([this, item] { resumeServer(item); }).detach();
    } else {
      std::thread([this, item] { resumeInstanceHook(item); }).detach();
    }
  }
}

void Server::resumeJava(const resume::Item& item) {
  int major = jre::ItemMajor(item);
  if (major <= 0) {
    dropPending(item);
    return;
  }
  auto store = storeRuntimes();
  startTask("java", [item, store](Task& t) -> util::Status {
    auto rt = jre::RunResume(
        item, [&t](const std::string& stage, int64_t done, int64_t total) { t.update(stage, done, total); }, store);
    if (!rt) return rt.error();
    t.succeed(nlohmann::json::parse(jre::RuntimeJSON(*rt)));
    return {};
  });
}

void Server::resumeModpack(const resume::Item& item) {
  std::string project = extraOf(item, "projectID");
  if (project.empty()) {
    dropPending(item);
    return;
  }
  // The import goes on where it stopped: the same version, into the same
  // temporary file, so the pack's partial bytes are resumed.
  startTask("modpack", [this, item, project](Task& task) -> util::Status {
    auto m = installModpack(project, extraOf(item, "versionID"), extraOf(item, "name"), extraOf(item, "iconURL"),
                            task, ownDownload(item));
    if (!m) return m.error();
    nlohmann::json out = nlohmann::json::parse(inst::MetaJSON(m->meta).dump());
    out["failedCount"] = m->failed.size();
    out["failedFiles"] = m->failed;
    task.succeed(std::move(out));
    return {};
  });
}

}  // namespace api
