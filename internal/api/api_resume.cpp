// Replay at start-up of the jobs the previous run left unfinished.
#include <thread>

#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "jre/jre.h"
#include "resume/resume.h"

namespace api {

namespace {
// A modpack import records its pack download under the kind "resource" too;
// it is told apart by its extra kind.
bool isModpackItem(const resume::Item& item) {
  auto it = item.extra.find("kind");
  return it != item.extra.end() && it->second == "modpack";
}
}  // namespace

void Server::ResumePending() {
  auto items = resume::List();
  if (items.empty()) return;
  if (Logs) Logs(fmt::format("发现 {} 项未完成的下载，开始续传", items.size()));
  for (auto& item : items) {
    // Kinds whose owner is not part of this build stay in the list for a
    // later start.
    if (item.kind == "java") {
      std::thread([this, item] { resumeJava(item); }).detach();
    } else if (item.kind == "resource" && !isModpackItem(item)) {
      std::thread([this, item] { resumeResource(item); }).detach();
    } else if (item.kind == "resource") {
      // A modpack import's item names no instance to finish; the player
      // starts the import anew from the market, so the item is dropped.
      (void)resume::Remove(item.id);
    } else if (item.kind == "server") {
      std::thread([this, item] { resumeServer(item); }).detach();
    } else if (item.kind == "instance" && resumeInstanceHook) {
      std::thread([this, item] { resumeInstanceHook(item); }).detach();
    }
  }
}

void Server::resumeJava(const resume::Item& item) {
  int major = jre::ItemMajor(item);
  if (major <= 0) {
    (void)resume::Remove(item.id);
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

}  // namespace api
