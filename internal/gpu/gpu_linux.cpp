// Linux: the preference kept in a JSON store of the data directory, the
// adapters from lspci or sysfs, and PRIME render offload for the game.
#include "gpu/gpu.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gpu/gpu_internal.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/proc.h"
#include "util/strings.h"

namespace gpu {

namespace fs = std::filesystem;

namespace detail {

std::string StorePath() { return (fs::path(cfg::P().Data) / "state" / "gpu-preferences.json").string(); }

// Works on the text alone and follows no links: " /opt/jdk/../jre/bin/ " is trimmed, becomes
// "/opt/jre/bin/" and loses its last slash. The size test keeps "/" itself from becoming empty.
std::string NormalizePath(std::string_view p) {
  std::string t = util::Trim(p);
  if (t.empty()) return {};
  std::string s = fs::path(t).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

namespace {

// Splits one `lspci -mm` line into its fields (quoted or bare).
std::vector<std::string> LspciFields(std::string_view line) {
  // A line such as 01:00.0 "VGA compatible controller" "Maker" "Model" -ra1 gives five fields: the
  // slot, the three quoted texts without their quotes, and -ra1.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      size_t e = line.find('"', i + 1);
      // A quote that is never closed runs to the end of the line. i then passes line.size(), which
      // the loop conditions allow for.
      if (e == std::string_view::npos) e = line.size();
      out.emplace_back(line.substr(i + 1, e - i - 1));
      i = e + 1;
    } else {
      size_t e = line.find(' ', i);
      if (e == std::string_view::npos) e = line.size();
      out.emplace_back(line.substr(i, e - i));
      i = e;
    }
  }
  return out;
}

std::string ReadTrimmed(const fs::path& p) {
  auto r = util::ReadFile(p);
  // A file that cannot be read gives "", so one missing attribute does not stop the adapter scan.
  return r ? util::Trim(*r) : std::string();
}

const char* MakerName(const std::string& vendorHex) {
  static const std::map<std::string, const char*> kMakers = {
      {"0x10de", "NVIDIA"}, {"0x1002", "AMD"},    {"0x8086", "Intel"},
      {"0x1af4", "Red Hat"}, {"0x15ad", "VMware"}, {"0x1234", "QEMU"},
      {"0x1a03", "ASPEED"}, {"0x80ee", "VirtualBox"}};
  // The keys are lower case, hence the folding. An unlisted maker is shown as "PCI", and the ids
  // added by SysfsAdapters still tell the device apart.
  auto it = kMakers.find(util::ToLower(vendorHex));
  return it == kMakers.end() ? "PCI" : it->second;
}

}  // namespace

std::vector<std::string> ParseLspci(std::string_view out) {
  std::vector<std::string> names;
  for (auto& line : util::Split(out, '\n')) {
    auto f = LspciFields(util::Trim(line));
    // The fields used are class (1), maker (2) and model (3), after the slot (0); a shorter line
    // would be indexed past its end.
    if (f.size() < 4) continue;
    const std::string& cls = f[1];
    if (cls != "VGA compatible controller" && cls != "3D controller" && cls != "Display controller") continue;
    names.push_back(util::Trim(f[2] + " " + f[3]));
  }
  return names;
}

std::vector<std::string> SysfsAdapters(const std::string& sysRoot) {
  std::vector<fs::path> devs;
  std::error_code ec;
  fs::directory_iterator it(fs::path(sysRoot) / "bus/pci/devices", ec), end;
  // The error_code forms do not throw on file system errors: a missing directory gives no devices,
  // and an error midway ends the walk with those found so far.
  for (; !ec && it != end; it.increment(ec)) devs.push_back(it->path());
  // Directory order is unspecified; sorting by path keeps the adapter order the same from query to
  // query.
  std::sort(devs.begin(), devs.end());
  std::vector<std::string> names;
  for (auto& d : devs) {
    std::string cls = util::ToLower(ReadTrimmed(d / "class"));
    // The top byte of the PCI class is the base class, 03 for displays: 0x030000 (VGA) and
    // 0x030200 (3D) both pass.
    if (!util::StartsWith(cls, "0x03")) continue;
    std::string vendor = util::ToLower(ReadTrimmed(d / "vendor"));
    std::string device = util::ToLower(ReadTrimmed(d / "device"));
    auto hex = [](const std::string& s) { return util::StartsWith(s, "0x") ? s.substr(2) : s; };
    // Vendor 0x10de with device 0x1234 becomes "NVIDIA [10de:1234]".
    names.push_back(fmt::format("{} [{}:{}]", MakerName(vendor), hex(vendor), hex(device)));
  }
  return names;
}

bool NvidiaLoaded(const std::string& root) {
  std::error_code ec;
  fs::path r = root.empty() ? fs::path("/") : fs::path(root);
  // Either entry is enough, and a path that cannot be examined counts as absent.
  return fs::exists(r / "proc/driver/nvidia/version", ec) || fs::exists(r / "sys/module/nvidia", ec);
}

std::map<std::string, std::string> OffloadEnvFor(bool nvidia) {
  std::map<std::string, std::string> env{{"DRI_PRIME", "1"}};
  // These stay out without the driver, because the GLX variable would send the game to a vendor
  // library that is not usable there.
  if (nvidia) {
    env["__NV_PRIME_RENDER_OFFLOAD"] = "1";
    env["__GLX_VENDOR_LIBRARY_NAME"] = "nvidia";
    env["__VK_LAYER_NV_optimus"] = "NVIDIA_only";
  }
  return env;
}

namespace {

std::mutex gStoreMu;  // serialises read-change-write of the store file

using Store = std::map<std::string, std::string>;

// The stored values; an unreadable or damaged file counts as empty.
Store ReadStore() {
  Store s;
  auto text = util::ReadFile(StorePath());
  if (!text) return s;
  auto j = util::ParseJSON(*text);
  if (!j || !j->is_object()) return s;
  for (auto it = j->begin(); it != j->end(); ++it)
    if (it.value().is_string()) s[it.key()] = it.value().get<std::string>();
  return s;
}

// The caller holds gStoreMu. The whole file is rewritten from s, so what ReadStore passed over,
// such as values that are not strings, is not carried along.
util::Status WriteStore(const Store& s) {
  fs::path p = StorePath();
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return util::Error(fmt::format("创建目录失败: {}", ec.message()));
  nlohmann::json j = nlohmann::json::object();
  for (auto& [k, v] : s) j[k] = v;
  return util::WriteFileAtomic(p, util::Pretty(j) + "\n");
}

}  // namespace

std::vector<std::string> QueryGPUs() {
  // sysfs is the fallback for each way lspci can let us down: not installed, not run, a non-zero
  // exit code, or output without a display device.
  if (util::LookPath("lspci")) {
    util::SpawnOptions o;
    o.argv = {"lspci", "-mm"};
    auto r = util::Run(o, 4000);
    if (r && r->exitCode == 0) {
      auto names = Distinct(ParseLspci(r->output));
      if (!names.empty()) return names;
    }
  }
  return Distinct(SysfsAdapters("/sys"));
}

// Paths here differ by case, so /opt/JDK and /opt/jdk are two executables.
std::string ExeKey(const std::string& path) { return path; }

// No windowed twin on Linux; the empty result makes JavaExes and Apply add nothing.
std::string CompanionExe(const std::string&) { return {}; }

std::string StatusEnvText() {
  std::string env;
  // Joined in the map's key order; without the NVIDIA driver the text is just "DRI_PRIME=1".
  for (auto& [k, v] : OffloadEnv()) env += (env.empty() ? "" : " ") + k + "=" + v;
  return env;
}

std::string FailedNote(int failed) {
  return fmt::format("有 {} 个 Java 没登记成功，请确认数据目录可以写入后再开一次", failed);
}

std::string RestoredNote(int done) { return fmt::format("已还原 {} 个 Java 的显卡设置（交回系统决定）", done); }

}  // namespace detail

util::Status SetPreference(const std::string& path, int n) {
  std::string p = detail::NormalizePath(path);
  if (p.empty()) return {};
  // Held from the read to the write; otherwise two simultaneous calls could start from the same
  // content and the later write would lose the other's entry.
  std::lock_guard lk(detail::gStoreMu);
  auto s = detail::ReadStore();
  s[p] = fmt::format("GpuPreference={};", n);
  return detail::WriteStore(s);
}

std::optional<int> GetPreference(const std::string& path) {
  std::string p = detail::NormalizePath(path);
  if (p.empty()) return std::nullopt;
  detail::Store s;
  {
    // Only the read needs the lock; the search and the parsing work on the local copy.
    std::lock_guard lk(detail::gStoreMu);
    s = detail::ReadStore();
  }
  auto it = s.find(p);
  if (it == s.end()) return std::nullopt;
  return detail::ParsePreference(it->second);
}

util::Status RemovePreference(const std::string& path) {
  std::string p = detail::NormalizePath(path);
  if (p.empty()) return {};
  std::lock_guard lk(detail::gStoreMu);
  auto s = detail::ReadStore();
  // Nothing was stored for this path, so the file is neither rewritten nor created.
  if (!s.erase(p)) return {};
  return detail::WriteStore(s);
}

bool Elevated() { return ::geteuid() == 0; }

util::Status RelaunchElevated() {
  return util::Error("Linux 上不以管理员（root）身份重启启动器：显卡设置保存在数据目录里，普通用户就能生效");
}

// Looks for the driver on each call, so one loaded later is noticed at the next game start.
std::map<std::string, std::string> OffloadEnv() { return detail::OffloadEnvFor(detail::NvidiaLoaded("/")); }

namespace {

bool Marked(const std::string& path) {
  auto n = GetPreference(path);
  return n && *n == kHighPerformance;
}

}  // namespace

std::map<std::string, std::string> LaunchEnv(const std::string& javaPath, bool discreteGPU) {
  // The check first spares rewriting the store at each start of an executable already marked.
  if (discreteGPU && !Marked(javaPath)) (void)SetPreference(javaPath, kHighPerformance);
  // With the setting on, the environment is returned even if the mark could not be stored. With it
  // off, a mark still in the store is enough.
  if (discreteGPU || Marked(javaPath)) return OffloadEnv();
  return {};
}

}  // namespace gpu
