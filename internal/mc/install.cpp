// Game file installation: client jar, libraries, natives, asset index and
// objects, and the named copies of old index forms.
#include "mc/install.h"

#include "mc/host.h"
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "dl/dl.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "util/digest.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/sys.h"

namespace mc {

namespace fs = std::filesystem;
using util::Error;
using util::Result;
using util::Status;

namespace {

constexpr auto kIndexTimeout = std::chrono::seconds(40);

std::string rootOf(const Version& v) { return v.RootID.empty() ? v.ID : v.RootID; }

void report(const StageProgress& p, const std::string& stage, std::int64_t done, std::int64_t total) {
  if (p) p(stage, done, total);
}

// Makes a folder (and its parents) with 0755; the error names the folder.
Status makeDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", util::U8String(dir), ec.message()));
  util::sys::Chmod(dir, 0755);
  return {};
}

std::string sha1Hex(std::string_view data) { return util::Digest(util::DigestKind::SHA1, data); }

bool isHexSHA1(std::string_view h) {
  if (h.size() != 40) return false;
  for (char c : h)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string baseName(const std::string& path) { return util::U8String(util::U8Path(path).filename()); }

}  // namespace

std::string ClientJarPath(const std::string& mcDir, const Version& v) {
  std::string root = rootOf(v);
  if (!util::IsPlainName(root)) return "";
  return util::U8String(util::U8Path(mcDir) / "versions" / util::U8Path(root) / util::U8Path(root + ".jar"));
}

std::string LoggingConfigPath(const std::string& mcDir, const Version& v) {
  if (!v.Logging || !util::IsPlainName(v.Logging->File.ID)) return "";
  return util::U8String(util::U8Path(mcDir) / "assets" / "log_configs" / util::U8Path(v.Logging->File.ID));
}

std::string NativesDir(const std::string& mcDir, const Version& v) {
  if (!util::IsPlainName(v.ID)) return "";
  return util::U8String(util::U8Path(mcDir) / "versions" / util::U8Path(v.ID) / "natives");
}

std::string ResourcesDir(const std::string& mcDir, const Version& v) {
  if (!util::IsPlainName(v.ID)) return "";
  return util::U8String(util::U8Path(mcDir) / "versions" / util::U8Path(v.ID) / "resources");
}

namespace {

// assets/virtual/<index id>, or "" for an unusable id.
std::string virtualAssetsDir(const std::string& mcDir, const std::string& indexID) {
  if (!util::IsPlainName(indexID)) return "";
  return util::U8String(util::U8Path(mcDir) / "assets" / "virtual" / util::U8Path(indexID));
}

}  // namespace

std::string GameAssetsDir(const std::string& mcDir, const Version& v) {
  const std::string assets = util::U8String(util::U8Path(mcDir) / "assets");
  if (!v.AssetIndex) return assets;
  detail::AssetIndexFlags flags = detail::readAssetIndexFlags(mcDir, v.AssetIndex->ID);
  if (flags.mapToResources) {
    if (std::string dir = ResourcesDir(mcDir, v); !dir.empty()) return dir;
  }
  if (flags.isVirtual || v.AssetIndex->Virtual) {
    if (std::string dir = virtualAssetsDir(mcDir, v.AssetIndex->ID); !dir.empty()) return dir;
  }
  return assets;
}

namespace detail {

bool fileOK(const std::string& path, std::int64_t size) {
  util::sys::StatInfo st;
  if (path.empty() || util::sys::Stat(util::U8Path(path), &st) != 0) return false;
  if (st.size <= 0) return false;
  return size <= 0 || st.size == size;
}

bool skipNativeClassifier(std::string_view name) {
  auto at = name.find(":natives-");
  if (at == std::string_view::npos) return false;
  return !hostNativeJar(name.substr(at + 1));
}

std::vector<std::string> nativeTargetDirs(const Version& v, const std::string& nativesDir) {
  std::vector<std::string> out;
  if (nativesDir.empty()) return out;
  out.push_back(nativesDir);
  static constexpr std::string_view kKey = "${natives_directory}";
  for (const auto& arg : v.JVMArgs) {
    for (const auto& value : arg.Values) {
      for (size_t at = value.find(kKey); at != std::string::npos; at = value.find(kKey, at + kKey.size())) {
        std::string_view rest = std::string_view(value).substr(at + kKey.size());
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
        auto cut = rest.find_first_of("/\\;");
        if (cut != std::string_view::npos) rest = rest.substr(0, cut);
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
        if (rest.empty() || rest == ".." || rest.find_first_of(".:/\\") != std::string_view::npos) continue;
        std::string dir = util::U8String(util::U8Path(nativesDir) / util::U8Path(rest));
        bool seen = false;
        for (const auto& d : out) seen = seen || d == dir;
        if (!seen) out.push_back(dir);
      }
    }
  }
  return out;
}

namespace {

// Whether the file at path already holds exactly data.
bool sameContent(const fs::path& path, const std::string& data) {
  util::sys::StatInfo st;
  if (util::sys::Stat(path, &st) != 0 || st.size != static_cast<std::int64_t>(data.size())) return false;
  auto cur = util::ReadFile(path);
  return cur.ok() && *cur == data;
}

}  // namespace

Status extractNatives(const std::vector<std::string>& jars, const std::vector<std::string>& targets) {
  if (targets.empty()) return {};
  for (const auto& t : targets)
    if (auto st = makeDir(util::U8Path(t)); !st) return st;
  for (const auto& jar : jars) {
    int err = 0;
    // libzip takes UTF-8 names on every system.
    zip_t* z = zip_open(jar.c_str(), ZIP_RDONLY, &err);
    if (!z) continue;
    zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; i++) {
      const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
      if (!raw) continue;
      std::string name = util::ReplaceAll(raw, "\\", "/");
      std::string upper = name;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (util::StartsWith(upper, "META-INF/")) continue;
      std::string file = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
      if (!util::EndsWith(util::ToLower(file), nativeLibSuffix()) || !util::IsPlainName(file)) continue;
      zip_stat_t zs;
      zip_stat_init(&zs);
      if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &zs) != 0 || !(zs.valid & ZIP_STAT_SIZE)) continue;
      zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
      if (!f) continue;
      std::string data(static_cast<size_t>(zs.size), '\0');
      zip_int64_t got = data.empty() ? 0 : zip_fread(f, data.data(), data.size());
      zip_fclose(f);
      if (got <= 0 || static_cast<zip_uint64_t>(got) != zs.size) continue;
      for (const auto& t : targets) {
        fs::path dst = util::U8Path(t) / util::U8Path(file);
        // A running game may have the library mapped: replace it by rename,
        // never rewrite it in place, and leave an identical one alone.
        if (sameContent(dst, data)) continue;
        (void)util::WriteFileAtomic(dst, data, 0644);
      }
    }
    zip_discard(z);
  }
  return {};
}

std::vector<LibFile> libraryFiles(const std::string& mcDir, const Version& v) {
  std::vector<LibFile> out;
  fs::path libs = util::U8Path(mcDir) / "libraries";
  for (const auto& lib : v.Libraries) {
    if (!Allowed(lib.Rules, nullptr) || skipNativeClassifier(lib.Name)) continue;
    std::string rel = LibPath(lib);
    if (rel.empty()) continue;
    auto dst = util::JoinUnder(libs, rel);
    if (!dst) continue;
    size_t colons = 0;
    for (char c : lib.Name) colons += c == ':';
    LibFile artifact;
    artifact.url = LibURL(lib);
    // Paths in the system's own separator, as the class path names them.
    artifact.dst = util::U8String(dst->make_preferred());
    if (lib.Downloads.Artifact) artifact.sha1 = lib.Downloads.Artifact->SHA1;
    artifact.fetch = lib.Downloads.Artifact.has_value() || !lib.URL.empty() || colons >= 3;
    if (!lib.Natives.empty()) {
      out.push_back(artifact);
      auto it = lib.Natives.find(std::string(HostOSName()));
      if (it == lib.Natives.end() || it->second.empty()) continue;
      std::string classifier = util::ReplaceAll(it->second, "${arch}", "64");
      auto c = lib.Downloads.Classifiers.find(classifier);
      if (c == lib.Downloads.Classifiers.end() || c->second.URL.empty()) continue;
      auto path = util::JoinUnder(libs, c->second.Path);
      if (!path) continue;
      LibFile native;
      native.url = c->second.URL;
      native.dst = util::U8String(path->make_preferred());
      native.size = c->second.Size;
      native.sha1 = c->second.SHA1;
      native.fetch = true;
      native.native = true;
      out.push_back(std::move(native));
      continue;
    }
    artifact.native = util::EndsWith(lib.Name, ":" + std::string(hostNativeClassifier()));
    out.push_back(std::move(artifact));
  }
  return out;
}

LibPlan planLibraries(const std::vector<LibFile>& files) {
  LibPlan plan;
  for (const auto& f : files) {
    if (f.native) plan.nativeJars.push_back(f.dst);
    if (f.fetch && !fileOK(f.dst, f.size)) plan.jobs.push_back({f.url, f.dst, f.size, f.sha1});
  }
  // A jar listed twice is fetched and unpacked once: rd-20090515 names
  // jinput-platform twice, and from 1.12 a natives entry carries the plain
  // jar of its name as its artifact.
  std::set<std::string> fetched, unpacked;
  std::erase_if(plan.jobs, [&](const LibJob& j) { return !fetched.insert(j.dst).second; });
  std::erase_if(plan.nativeJars, [&](const std::string& j) { return !unpacked.insert(j).second; });
  return plan;
}

LibPlan planLibraries(const std::string& mcDir, const Version& v) { return planLibraries(libraryFiles(mcDir, v)); }

Result<AssetIndexFile> parseAssetIndex(std::string_view body) {
  auto doc = util::ParseJSON(body);
  if (!doc) return doc.error();
  AssetIndexFile out;
  try {
    if (!doc->is_object()) return Error("资源索引不是 JSON 对象");
    util::Get(*doc, "virtual", out.isVirtual);
    util::Get(*doc, "map_to_resources", out.mapToResources);
    if (const auto* objs = util::Find(*doc, "objects"); objs && !objs->is_null()) {
      if (!objs->is_object()) return Error("objects 不是 JSON 对象");
      for (auto it = objs->begin(); it != objs->end(); ++it) {
        AssetObject o;
        if (!it.value().is_object()) return Error(fmt::format("资源 {} 的记录无效", it.key()));
        util::Get(it.value(), "hash", o.hash);
        util::Get(it.value(), "size", o.size);
        if (!isHexSHA1(o.hash)) return Error(fmt::format("资源 {} 的哈希无效: {}", it.key(), o.hash));
        o.hash = util::ToLower(o.hash);
        if (!util::IsSafeRelative(it.key())) return Error(fmt::format("资源名称无效: {}", it.key()));
        out.objects.emplace(it.key(), std::move(o));
      }
    }
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  return out;
}

namespace {

struct IndexStamp {
  std::int64_t size = -1, mtime = 0;
  std::uint64_t ino = 0;
  bool operator==(const IndexStamp&) const = default;
};

std::optional<IndexStamp> indexStamp(const fs::path& path) {
  util::sys::StatInfo st;
  if (util::sys::Stat(path, &st) != 0) return std::nullopt;
  return IndexStamp{st.size, st.mtimeSec * 1'000'000'000 + st.mtimeNsec, st.inode};
}

struct KeptIndex {
  std::mutex mu;
  std::string path;
  IndexStamp stamp;
  std::shared_ptr<const AssetIndexFile> index;
};

KeptIndex& keptIndex() {
  static KeptIndex k;
  return k;
}

}  // namespace

std::shared_ptr<const AssetIndexFile> readAssetIndexFile(const fs::path& path) {
  auto stamp = indexStamp(path);
  if (!stamp || stamp->size <= 0) return nullptr;
  auto& k = keptIndex();
  {
    std::lock_guard lk(k.mu);
    if (k.index && k.path == util::U8String(path) && k.stamp == *stamp) return k.index;
  }
  auto body = util::ReadFile(path);
  if (!body || body->empty()) return nullptr;
  auto idx = parseAssetIndex(*body);
  if (!idx) return nullptr;
  auto shared = std::make_shared<const AssetIndexFile>(std::move(*idx));
  // Kept only when the file did not change while it was read.
  if (indexStamp(path) == stamp) {
    std::lock_guard lk(k.mu);
    k.path = util::U8String(path);
    k.stamp = *stamp;
    k.index = shared;
  }
  return shared;
}

void keepAssetIndexFile(const fs::path& path, std::shared_ptr<const AssetIndexFile> index) {
  auto stamp = indexStamp(path);
  if (!stamp || !index) return;
  auto& k = keptIndex();
  std::lock_guard lk(k.mu);
  k.path = util::U8String(path);
  k.stamp = *stamp;
  k.index = std::move(index);
}

std::string assetObjectPath(const std::string& mcDir, const std::string& hash) {
  return util::U8String(util::U8Path(mcDir) / "assets" / "objects" / util::U8Path(hash.substr(0, 2)) / util::U8Path(hash));
}

AssetIndexFlags readAssetIndexFlags(const std::string& mcDir, const std::string& indexID) {
  AssetIndexFlags out;
  if (!util::IsPlainName(indexID)) return out;
  auto body = util::ReadFile(util::U8Path(mcDir) / "assets" / "indexes" / util::U8Path(indexID + ".json"));
  if (!body || body->empty()) return out;
  // Only the two top-level flags matter here: the objects are skipped while
  // parsing, so a large index costs no tree.
  util::json::parser_callback_t skipObjects = [](int depth, util::json::parse_event_t event, util::json& parsed) {
    return !(depth == 1 && event == util::json::parse_event_t::key && parsed == "objects");
  };
  util::json doc = util::json::parse(*body, skipObjects, false);
  if (!doc.is_object()) return out;
  if (auto it = doc.find("virtual"); it != doc.end() && it->is_boolean()) out.isVirtual = it->get<bool>();
  if (auto it = doc.find("map_to_resources"); it != doc.end() && it->is_boolean())
    out.mapToResources = it->get<bool>();
  return out;
}

void copyNamedAssets(const std::string& mcDir, const std::string& dir, const AssetIndexFile& index) {
  if (dir.empty()) return;
  const fs::path base = util::U8Path(dir);
  if (!makeDir(base)) return;
  std::set<std::string> made;
  for (const auto& [name, o] : index.objects) {
    auto dst = util::JoinUnder(base, name);
    if (!dst) continue;
    std::error_code ec;
    if (fs::exists(*dst, ec)) continue;
    auto data = util::ReadFile(util::U8Path(assetObjectPath(mcDir, o.hash)));
    if (!data) continue;
    std::string parent = util::U8String(dst->parent_path());
    if (made.insert(parent).second && !makeDir(dst->parent_path())) continue;
    (void)util::WriteFile(*dst, *data, 0644);
  }
}

}  // namespace detail

namespace {

struct ClientJarInfo {
  std::string sha1;  // lower-case hex
  std::int64_t size = 0;
};

using detail::AssetIndexFile;
using detail::LibJob;

// Once before the first fetch of a run, whichever step gets there first.
class FetchGate {
 public:
  explicit FetchGate(const std::function<void()>& before) : before_(before) {}
  void pass() {
    std::call_once(once_, [&] {
      if (before_) before_();
    });
  }

 private:
  const std::function<void()>& before_;
  std::once_flag once_;
};

using IndexPtr = std::shared_ptr<const AssetIndexFile>;

// The asset index: the local file when it decodes, else fetched from the
// source's candidates (each verified against the published SHA-1) and stored.
Result<IndexPtr> loadAssetIndex(const std::string& mcDir, const AssetIndex& ai, const Source& src,
                                const StageProgress& progress, FetchGate& gate) {
  auto path = util::JoinUnder(util::U8Path(mcDir) / "assets" / "indexes", ai.ID + ".json");
  if (!path || !util::IsPlainName(ai.ID)) return Error(fmt::format("资源索引名称无效: {}", ai.ID));
  if (auto local = detail::readAssetIndexFile(*path)) return local;
  if (detail::fileOK(path->string(), 0)) {
    // There but unreadable as an index: fetched again.
    std::error_code ec;
    fs::remove(*path, ec);
  }
  gate.pass();
  report(progress, "资源索引", 0, 1);
  // The source's candidates, walked as the files are; a source without a
  // second address gets the BMCLAPI mirror's copy after the official one.
  std::vector<std::string> cands = src.URLs(ai.URL);
  if (cands.size() < 2) {
    std::string alt = Source{std::string(kBMCLAPI), false}.Rewrite(ai.URL);
    if (alt != ai.URL) cands.push_back(alt);
  }
  netx::GetOptions o;
  o.timeout = kIndexTimeout;
  o.what = "资源索引";
  o.accept = [&ai](const std::string& url, const std::string& got) -> Status {
    if (got.empty()) return Error(fmt::format("{} 返回了空的资源索引", netx::HostOf(url)));
    if (!ai.SHA1.empty() && sha1Hex(got) != util::ToLower(util::Trim(ai.SHA1)))
      return Error(fmt::format("文件校验失败: SHA-1 应为 {}，实际为 {}（来自 {}）", util::ToLower(ai.SHA1), sha1Hex(got),
                               netx::HostOf(url)));
    return {};
  };
  auto fetched = netx::GetFirst(cands, o);
  if (!fetched) return util::Wrap("下载资源索引失败: ", fetched.error());
  std::string body = std::move(fetched->body);
  auto idx = detail::parseAssetIndex(body);
  if (!idx) return util::Wrap("资源索引格式错误: ", idx.error());
  auto shared = std::make_shared<const AssetIndexFile>(std::move(*idx));
  if (makeDir(path->parent_path()) && util::WriteFileAtomic(*path, body, 0644))
    detail::keepAssetIndexFile(*path, shared);
  return shared;
}

Status ensureAssets(const std::string& mcDir, const Version& v, const Source& src, const StageProgress& progress,
                    int workers, FetchGate& gate, IndexPtr& indexOut) {
  auto loaded = loadAssetIndex(mcDir, *v.AssetIndex, src, progress, gate);
  if (!loaded) return loaded.error();
  IndexPtr index = std::move(*loaded);
  const auto& objects = index->objects;

  std::int64_t totalBytes = 0;
  for (const auto& [name, o] : objects) totalBytes += o.size;
  const auto total = static_cast<std::int64_t>(objects.size());
  std::string group = dl::StartNamed(fmt::format("资源文件（{} 个）", objects.size()), "资源文件", totalBytes);

  // Names that share one object are separate entries here; the download
  // engine runs two fetches of one target as one.
  std::vector<netx::BatchItem> items;
  std::int64_t counter = 0;
  std::int64_t presentBytes = 0;
  const std::string root = AssetObjectRoot();
  for (const auto& [name, o] : objects) {
    std::string path = detail::assetObjectPath(mcDir, o.hash);
    util::sys::StatInfo st;
    if (util::sys::Stat(util::U8Path(path), &st) == 0 && st.size == o.size) {
      presentBytes += o.size;
      counter++;
      if (counter % 200 == 0) report(progress, "资源文件", counter, total);
      continue;
    }
    netx::BatchItem it;
    it.urls = src.URLs(root + o.hash.substr(0, 2) + "/" + o.hash);
    it.target = std::move(path);
    it.expect.sha1 = o.hash;
    it.size = o.size;
    items.push_back(std::move(it));
  }
  dl::Add(group, presentBytes);

  std::mutex errMu;
  std::optional<Error> firstErr;
  std::atomic<std::int64_t> count{counter};
  if (!items.empty()) {
    gate.pass();
    netx::BatchOptions opt;
    opt.concurrency = workers;
    opt.onItemDone = [&](size_t i, const Result<std::string>& served) {
      if (!served) {
        std::lock_guard lk(errMu);
        if (!firstErr) firstErr = served.error();
      } else {
        dl::Add(group, items[i].size);
      }
      std::int64_t n = count.fetch_add(1) + 1;
      if (n % 100 == 0 || n == total) report(progress, "资源文件", n, total);
    };
    (void)netx::DownloadBatch(items, opt);
  }
  if (firstErr) {
    // Failed objects stay out of the byte count, and the entry does not read "done".
    dl::Finish(group, false);
    return util::Wrap("下载资源文件失败: ", *firstErr);
  }
  dl::Finish(group, true);
  // Old index forms name their files: "virtual" ones are read from a named
  // tree under assets, those that map to resources from the game folder's
  // resources folder (the game of those versions looks nowhere else).
  if (index->isVirtual || v.AssetIndex->Virtual)
    detail::copyNamedAssets(mcDir, virtualAssetsDir(mcDir, v.AssetIndex->ID), *index);
  if (index->mapToResources) detail::copyNamedAssets(mcDir, ResourcesDir(mcDir, v), *index);
  indexOut = std::move(index);
  return {};
}

// Puts src at dst as a hard link, or as a copy where no link can be made
// (another drive, a file system without links), through a name of this call
// alone so that no reader sees half a file.
Status linkOrCopy(const fs::path& src, const fs::path& dst) {
  static std::atomic<unsigned long> counter{0};
  fs::path tmp = dst;
  tmp += fmt::format(".link-{}-{}", util::sys::Pid(), counter.fetch_add(1));
  std::error_code ec;
  fs::create_hard_link(src, tmp, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec);
  }
  if (ec) {
    util::sys::Unlink(tmp);
    return Error(fmt::format("copy {} {}: {}", util::U8String(src), util::U8String(tmp), ec.message()));
  }
  if (util::sys::Rename(tmp, dst) != 0) {
    int e = errno;
    util::sys::Unlink(tmp);
    return Error(fmt::format("rename {} {}: {}", util::U8String(tmp), util::U8String(dst), util::ErrnoText(e)));
  }
  return {};
}

// One lock per client jar hash: two instances of one version starting
// together fetch it once.
std::shared_ptr<std::mutex> jarLock(const std::string& sha1) {
  static std::mutex mu;
  static auto* locks = new std::map<std::string, std::weak_ptr<std::mutex>>;
  std::lock_guard lk(mu);
  auto& slot = (*locks)[sha1];
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<std::mutex>();
    slot = held;
  }
  return held;
}

// The one verified copy of a client jar per hash, shared by every instance
// of that version: cache/client-jars/<sha1>.jar in the data folder.
fs::path sharedJarPath(const cfg::Paths& paths, const std::string& sha1) {
  return util::U8Path(paths.Data) / "cache" / "client-jars" / util::U8Path(sha1 + ".jar");
}

// Whether the shared copy is there and still has the published bytes; a
// damaged one is removed.
bool sharedJarOK(const fs::path& path, const ClientJarInfo& want) {
  if (!detail::fileOK(util::U8String(path), want.size)) return false;
  auto sum = util::FileDigest(util::DigestKind::SHA1, util::U8String(path));
  if (sum && *sum == want.sha1) return true;
  util::sys::Unlink(path);
  return false;
}

Status clientJarStep(const cfg::Paths& paths, const Version& v, const Source& src, const StageProgress& progress,
                     FetchGate& gate) {
  if (!v.ClientJar || v.ClientJar->URL.empty()) return {};
  const std::string& mcDir = paths.MC;
  std::string jar = ClientJarPath(mcDir, v);
  if (detail::fileOK(jar, v.ClientJar->Size)) return {};

  const ClientJarInfo info{util::ToLower(util::Trim(v.ClientJar->SHA1)), v.ClientJar->Size};
  const bool shareable = isHexSHA1(info.sha1);
  std::shared_ptr<std::mutex> lock = shareable ? jarLock(info.sha1) : nullptr;
  std::unique_lock<std::mutex> held;
  if (lock) held = std::unique_lock(*lock);
  const fs::path shared = shareable ? sharedJarPath(paths, info.sha1) : fs::path();
  if (shareable && sharedJarOK(shared, info)) {
    if (auto st = makeDir(util::U8Path(jar).parent_path()); !st) return st;
    if (linkOrCopy(shared, util::U8Path(jar))) return {};
  }
  if (detail::fileOK(jar, v.ClientJar->Size)) return {};  // fetched meanwhile for another name of the same folder
  gate.pass();
  report(progress, "客户端", 0, 1);
  std::vector<std::string> cands;
  if (src.Mirror == kMCMirror) {
    cands = {MCMirrorClientJarURL(rootOf(v)), v.ClientJar->URL};
  } else {
    // The official host first; the BMCLAPI mirror serves the same jar when
    // the official one fails: under the jar's own address where the mirror
    // covers its host (right whatever the folder is called: a flattened
    // instance's root is the instance), else by version id.
    cands = src.URLs(v.ClientJar->URL);
    if (cands.size() < 2) {
      const std::string& url = v.ClientJar->URL;
      const std::string data = DataRoot();
      cands.push_back(util::StartsWith(url, data) ? BMCLAPIBase() + "/" + url.substr(data.size())
                                                  : BMCLAPIBase() + "/version/" + rootOf(v) + "/client");
    }
  }
  netx::Expect ex;
  ex.sha1 = v.ClientJar->SHA1;
  ex.size = v.ClientJar->Size;
  // The jar is one file of many megabytes: its stage counts its bytes (as
  // often as the engine reports them), so a verify never reads as done
  // while the jar is still arriving.
  netx::Progress bytes = [progress](std::int64_t done, std::int64_t total, const std::string&) {
    if (total > 0) report(progress, std::string(kClientJarBytesStage), done, total);
  };
  auto served = netx::DownloadAnyTracked(cands, jar, "客户端", bytes, ex);
  if (!served) return util::Wrap("下载客户端失败: ", served.error());
  if (!cands.empty() && *served != cands.front()) report(progress, "客户端已切备用源", 1, 1);
  // The verified download becomes the shared copy; without one the next
  // instance fetches it again, so a failure here costs nothing else.
  if (shareable && makeDir(shared.parent_path())) (void)linkOrCopy(util::U8Path(jar), shared);
  return {};
}

// The addresses of the logging configuration: the source's candidates and,
// where the mirror serves Mojang's data hosts under its own root (which the
// client jar's rule leaves official), that copy as well.
std::vector<std::string> loggingURLs(const Source& src, const std::string& url) {
  std::vector<std::string> out = src.URLs(url);
  if (src.Mirror != kBMCLAPI && !src.Auto) return out;
  for (std::string_view root : {netx::ep::PistonData, netx::ep::LauncherData}) {
    std::string r = std::string(root) + "/";
    if (!util::StartsWith(url, r)) continue;
    std::string mirrored = BMCLAPIBase() + "/" + url.substr(r.size());
    if (std::find(out.begin(), out.end(), mirrored) != out.end()) break;
    if (src.Mirror == kBMCLAPI)
      out.insert(out.begin(), mirrored);
    else
      out.push_back(mirrored);
    break;
  }
  return out;
}

// The logging configuration, fetched when missing or when its bytes are not
// the published ones: the file decides what a chat line can make the game
// do, so a changed copy is never kept.
Status loggingStep(const std::string& mcDir, const Version& v, const Source& src, FetchGate& gate) {
  if (!v.Logging || v.Logging->File.URL.empty()) return {};
  const std::string path = LoggingConfigPath(mcDir, v);
  if (path.empty()) return Error(fmt::format("日志配置文件名无效: {}", v.Logging->File.ID));
  const std::string want = util::ToLower(util::Trim(v.Logging->File.SHA1));
  if (auto cur = util::ReadFile(util::U8Path(path)); cur && !cur->empty() && (want.empty() || sha1Hex(*cur) == want))
    return {};
  gate.pass();
  std::optional<Error> last;
  for (const auto& url : loggingURLs(src, v.Logging->File.URL)) {
    auto got = netx::Get(url, kIndexTimeout);
    if (!got) {
      last = got.error();
      continue;
    }
    if (got->empty()) continue;
    if (!want.empty() && sha1Hex(*got) != want) {
      last = Error(fmt::format("文件校验失败: SHA-1 应为 {}，实际为 {}", want, sha1Hex(*got)));
      continue;
    }
    fs::path p = util::U8Path(path);
    if (auto st = makeDir(p.parent_path()); !st) return st;
    if (auto st = util::WriteFileAtomic(p, *got, 0644); !st) return util::Wrap("保存日志配置失败: ", st.error());
    return {};
  }
  return util::Wrap("下载日志配置失败: ", last ? *last : Error("没有可用下载地址"));
}

Status libraryStep(const detail::LibPlan& plan, const Source& src, const StageProgress& progress, int workers,
                   FetchGate& gate) {
  if (plan.jobs.empty()) return {};
  gate.pass();
  std::vector<netx::BatchItem> items;
  items.reserve(plan.jobs.size());
  for (const auto& j : plan.jobs) {
    netx::BatchItem it;
    it.urls = src.URLs(j.url);
    it.target = j.dst;
    it.expect.sha1 = j.sha1;
    it.size = j.size;
    it.tracked = true;
    it.note = "依赖库";
    items.push_back(std::move(it));
  }
  std::mutex errMu;
  std::optional<Error> firstErr;
  std::atomic<std::int64_t> done{0};
  const auto total = static_cast<std::int64_t>(items.size());
  netx::BatchOptions opt;
  opt.concurrency = workers;
  opt.onItemDone = [&](size_t i, const Result<std::string>& served) {
    if (!served) {
      std::lock_guard lk(errMu);
      if (!firstErr) firstErr = Error(fmt::format("下载 {} 失败: {}", baseName(plan.jobs[i].dst), served.error().text()));
    }
    report(progress, "依赖库", done.fetch_add(1) + 1, total);
  };
  (void)netx::DownloadBatch(items, opt);
  if (firstErr) return *firstErr;
  return {};
}

// Runs a step, turning an escaping exception into its error.
template <class F>
Status guarded(F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// ---- the record of a verified set ----

// A file's size and change time; size -1 when it does not exist.
struct FileStamp {
  std::int64_t size = -1;
  std::int64_t mtime = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
  util::sys::StatInfo st;
  if (util::sys::Stat(util::U8Path(path), &st) != 0) return {};
  return {st.size, st.mtimeSec * 1'000'000'000 + st.mtimeNsec};
}

std::string recordPath(const cfg::Paths& paths, const Version& v) {
  return util::U8String(util::U8Path(paths.Data) / "state" / "verified" / util::U8Path(v.ID + ".json"));
}

// What decides the version's file set: the game folder, every file the
// version names with its checksum, the asset index and the natives folders.
std::string setKey(const std::string& mcDir, const Version& v, const std::vector<detail::LibFile>& libs,
                   const std::vector<std::string>& nativeDirs) {
  std::string text = "1\n" + mcDir + "\n" + v.ID + "\n" + rootOf(v) + "\n";
  if (v.ClientJar) text += fmt::format("jar {} {} {}\n", v.ClientJar->URL, v.ClientJar->Size, v.ClientJar->SHA1);
  for (const auto& f : libs) text += fmt::format("lib {} {} {} {} {}{}\n", f.dst, f.url, f.size, f.sha1, f.fetch, f.native);
  if (v.AssetIndex) text += fmt::format("index {} {} {}\n", v.AssetIndex->ID, v.AssetIndex->URL, v.AssetIndex->SHA1);
  if (v.Logging) text += fmt::format("logging {} {} {}\n", v.Logging->File.ID, v.Logging->File.URL, v.Logging->File.SHA1);
  for (const auto& d : nativeDirs) text += "natives " + d + "\n";
  return sha1Hex(text);
}

// The files and folders a complete run looked at, as they are now.
std::vector<std::string> recordedPaths(const std::string& mcDir, const Version& v,
                                       const std::vector<detail::LibFile>& libs,
                                       const std::vector<std::string>& nativeDirs, const AssetIndexFile* index) {
  std::vector<std::string> out;
  if (v.ClientJar && !v.ClientJar->URL.empty()) out.push_back(ClientJarPath(mcDir, v));
  if (v.Logging && !v.Logging->File.URL.empty()) out.push_back(LoggingConfigPath(mcDir, v));
  for (const auto& f : libs)
    if (f.fetch || f.native) out.push_back(f.dst);
  for (const auto& d : nativeDirs) {
    out.push_back(d);
    std::error_code ec;
    for (auto it = fs::directory_iterator(util::U8Path(d), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      out.push_back(util::U8String(it->path()));
  }
  if (index && v.AssetIndex) {
    out.push_back(util::U8String(util::U8Path(mcDir) / "assets" / "indexes" / util::U8Path(v.AssetIndex->ID + ".json")));
    // An object folder's change time moves when a file in it comes or goes.
    std::set<std::string> prefixes;
    for (const auto& [name, o] : index->objects) prefixes.insert(o.hash.substr(0, 2));
    for (const auto& pre : prefixes) out.push_back(util::U8String(util::U8Path(mcDir) / "assets" / "objects" / util::U8Path(pre)));
  }
  return out;
}

void writeRecord(const cfg::Paths& paths, const Version& v, const std::string& key,
                 const std::vector<std::string>& files) {
  nlohmann::json j;
  j["key"] = key;
  auto& list = j["files"] = nlohmann::json::array();
  for (const auto& f : files) {
    FileStamp st = stampOf(f);
    list.push_back(nlohmann::json::array({f, st.size, st.mtime}));
  }
  fs::path path = util::U8Path(recordPath(paths, v));
  if (makeDir(path.parent_path())) (void)util::WriteFileAtomic(path, j.dump(), 0644);
}

// Whether the record of an earlier complete run still holds: the same set,
// and every file and folder it lists with the same size and change time.
bool recordHolds(const cfg::Paths& paths, const Version& v, const std::string& key) {
  auto text = util::ReadFile(util::U8Path(recordPath(paths, v)));
  if (!text) return false;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || j.value("key", std::string()) != key) return false;
  auto it = j.find("files");
  if (it == j.end() || !it->is_array() || it->empty()) return false;
  for (const auto& e : *it) {
    if (!e.is_array() || e.size() != 3 || !e[0].is_string() || !e[1].is_number_integer() || !e[2].is_number_integer())
      return false;
    FileStamp want{e[1].get<std::int64_t>(), e[2].get<std::int64_t>()};
    if (!(stampOf(e[0].get<std::string>()) == want)) return false;
  }
  return true;
}

void dropRecord(const cfg::Paths& paths, const Version& v) {
  std::error_code ec;
  fs::remove(util::U8Path(recordPath(paths, v)), ec);
}

// ---- one run per version at a time ----

// The run under way for one version's files, and the callers waiting their
// turn behind it, who are shown its progress meanwhile.
class RunSlot {
 public:
  std::mutex turn;  // held by the run for its whole length

  int watch(StageProgress p) {
    std::lock_guard lk(mu_);
    watchers_.emplace(++next_, std::move(p));
    return next_;
  }
  void unwatch(int id) {
    std::lock_guard lk(mu_);
    watchers_.erase(id);
  }
  void tell(const std::string& stage, std::int64_t done, std::int64_t total) {
    std::lock_guard lk(mu_);
    for (auto& [id, p] : watchers_)
      if (p) p(stage, done, total);
  }

 private:
  std::mutex mu_;
  std::map<int, StageProgress> watchers_;
  int next_ = 0;
};

std::shared_ptr<RunSlot> runSlot(const std::string& key) {
  static std::mutex mu;
  static auto* slots = new std::map<std::string, std::weak_ptr<RunSlot>>;
  std::lock_guard lk(mu);
  for (auto it = slots->begin(); it != slots->end();) it = it->second.expired() ? slots->erase(it) : std::next(it);
  auto& slot = (*slots)[key];
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<RunSlot>();
    slot = held;
  }
  return held;
}

// The stages of one run as its caller sees them. The three steps report
// side by side; when one ends, the latest figures of a step still running
// are shown again, so the last word is never that of a finished step while
// another is still at work.
class StageBoard {
 public:
  enum Step { kJar, kLibs, kAssets, kSteps };
  StageBoard(const StageProgress& out, RunSlot& slot) : out_(out), slot_(slot) {}

  StageProgress of(Step step) {
    return [this, step](const std::string& stage, std::int64_t done, std::int64_t total) {
      std::lock_guard lk(mu_);
      last_[step] = Figures{stage, done, total, true};
      when_[step] = ++clock_;
      emit(last_[step]);
    };
  }
  void end(Step step) {
    std::lock_guard lk(mu_);
    running_[step] = false;
    int pick = -1;
    for (int i = 0; i < kSteps; i++)
      if (running_[i] && last_[i].set && (pick < 0 || when_[i] > when_[pick])) pick = i;
    if (pick >= 0) emit(last_[pick]);
  }

 private:
  struct Figures {
    std::string stage;
    std::int64_t done = 0, total = 0;
    bool set = false;
  };
  void emit(const Figures& f) {
    if (out_) out_(f.stage, f.done, f.total);
    slot_.tell(f.stage, f.done, f.total);
  }
  const StageProgress& out_;
  RunSlot& slot_;
  std::mutex mu_;
  Figures last_[kSteps];
  std::uint64_t when_[kSteps] = {};
  bool running_[kSteps] = {true, true, true};
  std::uint64_t clock_ = 0;
};

}  // namespace

Status EnsureFiles(const Version& v, const Source& src, int threads, const StageProgress& progress) {
  return EnsureFiles(cfg::P(), v, src, threads, progress);
}

Status EnsureFiles(const cfg::Paths& paths, const Version& v, const Source& src, int threads,
                   const StageProgress& progress) {
  EnsureOptions opt;
  opt.threads = threads;
  opt.progress = progress;
  return EnsureFiles(paths, v, src, opt);
}

Status EnsureFiles(const cfg::Paths& paths, const Version& v, const Source& src, const EnsureOptions& opt) {
  const std::string& mcDir = paths.MC;
  const int libWorkers = opt.threads < 1 ? 8 : opt.threads;
  const int assetWorkers = opt.threads < 1 ? 16 : opt.threads;
  const StageProgress& progress = opt.progress;

  if (v.ClientJar && !v.ClientJar->URL.empty() && ClientJarPath(mcDir, v).empty())
    return Error(fmt::format("版本名称无效: {}", rootOf(v)));
  std::string natives = NativesDir(mcDir, v);
  if (natives.empty()) return Error(fmt::format("版本名称无效: {}", v.ID));
  const bool assets = v.AssetIndex && !v.AssetIndex->URL.empty();

  // A second check of the same files (a launch or a verify while the
  // replay of an interrupted one runs) waits for the run under way, showing
  // its progress, and then looks at what that run left: nothing it fetched
  // is fetched again.
  auto slot = runSlot(recordPath(paths, v) + "\n" + mcDir);
  std::unique_lock turn(slot->turn, std::try_to_lock);
  if (!turn.owns_lock()) {
    report(progress, std::string(kJoinStage), 0, 1);
    int watcher = slot->watch(progress);
    turn.lock();
    slot->unwatch(watcher);
  }

  const auto libs = detail::libraryFiles(mcDir, v);
  const auto nativeDirs = detail::nativeTargetDirs(v, natives);
  const std::string key = setKey(mcDir, v, libs, nativeDirs);
  if (opt.trustVerified && recordHolds(paths, v, key)) return {};
  // A run that changes files leaves no record until it has completed.
  dropRecord(paths, v);

  FetchGate gate(opt.beforeFetch);
  (void)makeDir(util::U8Path(natives));

  // The client jar, the libraries (then their natives) and the assets do
  // not wait for each other.
  Status jarSt, libSt, nativeSt, assetSt;
  std::shared_ptr<const AssetIndexFile> index;
  StageBoard board(progress, *slot);
  std::thread jarThread([&] {
    jarSt = guarded([&] { return clientJarStep(paths, v, src, board.of(StageBoard::kJar), gate); });
    if (jarSt) jarSt = guarded([&] { return loggingStep(mcDir, v, src, gate); });
    board.end(StageBoard::kJar);
  });
  std::thread assetThread([&] {
    if (assets)
      assetSt = guarded(
          [&] { return ensureAssets(mcDir, v, src, board.of(StageBoard::kAssets), assetWorkers, gate, index); });
    board.end(StageBoard::kAssets);
  });
  libSt = guarded([&] {
    detail::LibPlan plan = detail::planLibraries(libs);
    Status st = libraryStep(plan, src, board.of(StageBoard::kLibs), libWorkers, gate);
    if (st) nativeSt = guarded([&] { return detail::extractNatives(plan.nativeJars, nativeDirs); });
    return st;
  });
  board.end(StageBoard::kLibs);
  jarThread.join();
  assetThread.join();
  for (const Status* st : {&jarSt, &libSt, &nativeSt, &assetSt})
    if (!*st) return *st;

  // Old index forms are copied by name, which the record does not follow:
  // such versions are looked at in full every time.
  if (!assets || (index && !index->isVirtual && !index->mapToResources))
    writeRecord(paths, v, key, recordedPaths(mcDir, v, libs, nativeDirs, assets ? index.get() : nullptr));
  return {};
}

MissingCount CountMissing(const Version& v) { return CountMissing(cfg::P(), v); }

MissingCount CountMissing(const cfg::Paths& paths, const Version& v) {
  MissingCount out;
  const std::string& mcDir = paths.MC;
  std::error_code ec;
  std::string jar = ClientJarPath(mcDir, v);
  out.clientJar = !jar.empty() && fs::exists(util::U8Path(jar), ec);
  fs::path libs = util::U8Path(mcDir) / "libraries";
  std::set<std::string> counted;
  for (const auto& lib : v.Libraries) {
    if (!Allowed(lib.Rules, nullptr) || detail::skipNativeClassifier(lib.Name)) continue;
    std::string rel = LibPath(lib);
    if (rel.empty()) continue;
    auto p = util::JoinUnder(libs, rel);
    if (p && counted.insert(util::U8String(*p)).second && !fs::exists(*p, ec)) out.libraries++;
  }
  if (v.AssetIndex && !v.AssetIndex->URL.empty() && util::IsPlainName(v.AssetIndex->ID)) {
    if (auto idx = detail::readAssetIndexFile(util::U8Path(mcDir) / "assets" / "indexes" / util::U8Path(v.AssetIndex->ID + ".json"))) {
      for (const auto& [name, o] : idx->objects)
        if (!fs::exists(util::U8Path(detail::assetObjectPath(mcDir, o.hash)), ec)) out.assets++;
    }
  }
  return out;
}

}  // namespace mc
