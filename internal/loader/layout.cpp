// The version-folder layout: standalone descriptions for instance folders and
// the pruning of vanilla parents nothing needs any more.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "inst/inst.h"
#include "loader/loader.h"
#include "mc/mc.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sys.h"

namespace loader {

namespace fs = std::filesystem;
using util::Error;
using util::Status;

namespace {

std::mutex gLayoutMu;

std::int64_t fileSize(const fs::path& p) {
  util::sys::StatInfo st;
  if (util::sys::Stat(p, &st) != 0 || !st.isRegular) return -1;
  return st.size;
}

// The names of the folders in versions that do not begin with ".", in name order.
std::vector<std::string> listVersionDirs() {
  std::vector<std::string> out;
  for (const auto& dir : inst::VersionDirs()) {
    std::string name = util::U8String(dir.filename());
    if (!name.empty() && name[0] != '.') out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Copies src to dst through a temporary name of this copy alone (a download
// of the same jar keeps its own partial file), renamed over dst at the end.
Status copyFile(const fs::path& src, const fs::path& dst) {
  static std::atomic<unsigned long> counter{0};
  std::error_code ec;
  fs::create_directories(dst.parent_path(), ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", util::U8String(dst.parent_path()), ec.message()));
  int in = util::sys::Open(src, O_RDONLY);
  if (in < 0) return Error(fmt::format("open {}: {}", util::U8String(src), util::ErrnoText(errno)));
  fs::path tmp = dst;
  tmp += fmt::format(".copy-{}-{}", util::sys::Pid(), counter.fetch_add(1));
  int out = util::sys::Open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return Error(fmt::format("open {}: {}", util::U8String(tmp), util::ErrnoText(e)));
  }
  std::string failure;
  char buf[1 << 16];
  for (;;) {
    auto n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = fmt::format("read {}: {}", util::U8String(src), util::ErrnoText(errno));
      break;
    }
    for (decltype(n) off = 0; off < n && failure.empty();) {
      auto w = ::write(out, buf + off, static_cast<unsigned>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        failure = fmt::format("write {}: {}", util::U8String(tmp), util::ErrnoText(errno));
      } else {
        off += w;
      }
    }
    if (!failure.empty()) break;
  }
  ::close(in);
  if (::close(out) != 0 && failure.empty()) failure = fmt::format("close {}: {}", util::U8String(tmp), util::ErrnoText(errno));
  if (failure.empty() && util::sys::Rename(tmp, dst) != 0)
    failure = fmt::format("rename {} {}: {}", util::U8String(tmp), util::U8String(dst), util::ErrnoText(errno));
  if (!failure.empty()) {
    util::sys::Unlink(tmp);
    return Error(failure);
  }
  return {};
}

// Gives the folder the client jar of the first ancestor that has one, unless
// it already holds a non-empty jar. Best effort: a missing jar is downloaded
// later from the description's client entry.
void adoptJar(const std::string& id, const mc::Version& v) {
  fs::path dst = inst::VersionJarPath(id);
  if (fileSize(dst) >= 1) return;
  for (const std::string* cand : {&v.RootID, &v.RootMetaID, &v.MetaID, &v.ID}) {
    // Another instance's jar is that instance's game, whatever its folder is called.
    if (*cand == id || !inst::IsSafeDirName(*cand) || inst::Exists(*cand)) continue;
    fs::path src = inst::VersionJarPath(*cand);
    if (fileSize(src) < 1) continue;
    if (copyFile(src, dst)) return;
  }
}

// The resolved release time with whole seconds and the offset it was written with.
std::string releaseTimeText(const cfg::Time& t) {
  if (t.IsZero()) return "";
  cfg::Time whole = t;
  whole.nanos = 0;
  return whole.RFC3339();
}

Status flatten(const std::string& id) {
  if (auto st = inst::CheckID(id); !st) return st;
  mc::Source src;
  src.Mirror = std::string(mc::kBMCLAPI);
  src.Auto = false;
  auto resolved = mc::Resolve(id, src);
  if (!resolved) return resolved.error();
  const mc::Version& v = *resolved;
  if (!v.ClientJar || v.ClientJar->URL.empty()) return Error(fmt::format("{} 缺少客户端 jar 的元数据", id));

  mc::VersionJSON out;
  out.ID = id;
  out.Type = v.Type.empty() ? "release" : v.Type;
  out.MainClass = v.MainClass;
  out.Assets = v.Assets;
  out.AssetIndex = v.AssetIndex;
  out.Downloads["client"] = *v.ClientJar;
  out.Libraries = v.Libraries;
  if (!v.GameArgs.empty() || !v.JVMArgs.empty()) out.Arguments = mc::Arguments{v.GameArgs, v.JVMArgs};
  out.MinecraftArguments = v.LegacyArgs;
  out.JavaVersion = mc::JavaVersion{"", v.JavaMajor};
  out.Logging = v.Logging;
  out.ReleaseTime = releaseTimeText(v.ReleaseTime);
  out.Time = "";
  out.Layout = kLayoutVersion;
  std::string data = mc::EncodeVersionJSON(out);

  fs::path dir = inst::VersionsDir() / util::U8Path(id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", util::U8String(dir), ec.message()));
  if (auto st = util::WriteFileAtomic(inst::VersionJSONPath(id), data); !st) return st;
  adoptJar(id, v);
  return {};
}

// Whether a standalone description was written by the first merge rule: no
// mark of a later rule, and the fixed values that flattening writes (no time,
// the client as the only download, a Java major without a component).
// Descriptions as Mojang publishes them always carry a time.
bool firstRuleDescription(const mc::VersionJSON& d) {
  return d.Layout == 0 && d.Time.empty() && d.Downloads.size() == 1 && d.Downloads.count("client") == 1 &&
         d.JavaVersion && d.JavaVersion->Component.empty() && d.JavaVersion->MajorVersion > 0;
}

// Rebuilds the library list of a description of the first merge rule: the
// instance's own libraries (those the official description of its game
// version does not name; none for a vanilla instance) merged over the
// official ones. Everything else of the description stays as it is.
Status rebuildLibraries(const std::string& id, const std::string& gameVersion, mc::VersionJSON desc) {
  std::string gv = util::Trim(gameVersion);
  // Without a game version there is nothing to rebuild from; it stays as it is.
  if (gv.empty() || gv == id || !inst::IsSafeDirName(gv)) return {};
  mc::Source src;
  src.Mirror = std::string(mc::kBMCLAPI);
  src.Auto = false;
  // The folder of that name is the official copy unless an instance owns it.
  auto official = inst::Exists(gv) ? mc::FetchVersionJSONRemote(cfg::P(), gv, src) : mc::FetchVersionJSON(gv, src);
  if (!official)
    return util::Wrap(fmt::format("{} 的依赖库列表需要按原版 {} 的元数据重建，但获取失败: ", id, gv), official.error());

  std::set<std::string> officialNames;
  for (const auto& l : official->Libraries) officialNames.insert(util::ToLower(l.Name));
  std::vector<mc::Library> own;
  auto rec = inst::Get(id);
  bool vanilla = rec && (rec->loader.empty() || rec->loader == "vanilla");
  if (!vanilla)
    for (const auto& l : desc.Libraries)
      if (!officialNames.count(util::ToLower(l.Name))) own.push_back(l);
  desc.Libraries = mc::MergeLibraries({&own, &official->Libraries});
  desc.Layout = kLayoutVersion;
  return util::WriteFileAtomic(inst::VersionJSONPath(id), mc::EncodeVersionJSON(desc));
}

void pruneParent(const std::string& id, const std::string& gameVersion) {
  std::string gv = util::Trim(gameVersion);
  if (gv == id || !inst::IsSafeDirName(gv)) return;
  fs::path parent = inst::VersionsDir() / gv;
  if (!util::LExists(parent)) return;
  if (inst::Exists(gv)) return;  // an instance's folder is never a parent to remove
  for (const auto& name : listVersionDirs()) {
    if (name == gv || name == id) continue;
    auto data = util::ReadFile(inst::VersionJSONPath(name));
    if (!data) continue;
    auto desc = mc::ParseVersionJSON(*data);
    if (!desc) continue;
    if (desc->InheritsFrom == gv || desc->ID == gv) return;
  }
  // A creation or loader switch of the same game version may be writing it.
  inst::RemoveVersionDirUnlessUsed(gv);
}

}  // namespace

Status Normalize(const std::string& id, const std::string& gameVersion) {
  std::lock_guard lk(gLayoutMu);
  if (auto st = inst::CheckID(id); !st) return st;
  auto data = util::ReadFile(inst::VersionJSONPath(id));
  if (!data) return data.error();
  auto desc = mc::ParseVersionJSON(*data);
  if (!desc) return util::Wrap(fmt::format("{} 的版本 JSON 已损坏: ", id), desc.error());
  bool standalone = desc->InheritsFrom.empty() && desc->ID == id;
  if (!standalone) {
    if (auto st = flatten(id); !st) return st;
  } else if (firstRuleDescription(*desc)) {
    if (auto st = rebuildLibraries(id, gameVersion, std::move(*desc)); !st) return st;
  }
  pruneParent(id, gameVersion);
  return {};
}

void NormalizeAll(const LogFunc& logf) {
  for (const auto& m : inst::List()) {
    auto st = Normalize(m.id, m.gameVersion);
    if (!st && logf) logf(fmt::format("整理实例目录失败（不影响启动）{}: {}", m.id, st.error().text()));
  }
}

Status Flatten(const std::string& id) {
  std::lock_guard lk(gLayoutMu);
  return flatten(id);
}

void PruneParent(const std::string& id, const std::string& gameVersion) {
  std::lock_guard lk(gLayoutMu);
  pruneParent(id, gameVersion);
}

}  // namespace loader
