// The dedicated servers in <data>/servers: records, creation with the jar
// download and its pending-list entry, server.properties, deletion, and the
// run table of started servers with their console and stop.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "resume/resume.h"
#include "server/platform.h"
#include "server/server.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/regex.h"
#include "util/strings.h"
#include "util/sys.h"

namespace server {

namespace fs = std::filesystem;
using util::Error;
using util::Result;
using util::Status;
using ojson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kEulaURL = "https://aka.ms/MinecraftEULA";
constexpr std::string_view kNoLog = "（还没有日志，启动一次试试）";
constexpr int64_t kDefaultTail = 98304;
constexpr size_t kMaxIDChars = 24;
// The console capture is the launcher's own file: logs/latest.log belongs
// to the server's logger, which rolls it into logs/<date>-N.log.gz at its
// start, so emptying that file would wipe the server's history.
constexpr const char* kConsoleLog = "velmora-console.log";
// What a start leaves for a later run of the launcher to take the server back.
constexpr const char* kRunFile = ".velmora-run.json";

const Error kNoServer("服务端不存在");

// ---- the run table ----

struct runtime {
  std::shared_ptr<platform::Process> cmd;
  Clock::time_point started;
  std::string logPath;
};

struct runTable {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<runtime>> running;
  std::set<std::string> starting;  // between the running test and the registration
  std::set<std::string> adoptedRoots;  // servers folders already looked at for runs to take back
  std::mutex adoptMu;                  // held across one look, so two callers never take one server twice
  StopTuning tuning;
};

// Never destroyed: watcher threads may outlive main.
runTable& table() {
  static auto* t = new runTable;
  return *t;
}

void adoptRuns();

std::shared_ptr<runtime> lookup(const std::string& id) {
  adoptRuns();
  std::lock_guard l(table().mu);
  auto it = table().running.find(id);
  return it == table().running.end() ? nullptr : it->second;
}

// ---- names ----

// Decodes one UTF-8 code point at s[i], advancing i; a broken byte reads as
// itself.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; k++) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      len = 1;
      cp = c;
      break;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

bool isSpace(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isIDSeparator(char32_t c) {
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '<': case '>': case '|': case '"':
      return true;
    default:
      return isSpace(c);
  }
}

std::string trimSpace(std::string_view s) {
  // Leading and trailing white space, Unicode blanks included.
  size_t i = 0, start = 0, end = 0;
  bool seen = false;
  while (i < s.size()) {
    size_t at = i;
    char32_t c = nextCodePoint(s, i);
    if (!isSpace(c)) {
      if (!seen) start = at, seen = true;
      end = i;
    }
  }
  return seen ? std::string(s.substr(start, end - start)) : std::string();
}

// The id a name gives before it is made unique.
std::string idStem(const std::string& name) {
  std::string t = trimSpace(name), out;
  bool inRun = false;
  for (size_t i = 0; i < t.size();) {
    size_t at = i;
    char32_t c = nextCodePoint(t, i);
    if (isIDSeparator(c)) {
      if (!inRun) out += '-';
      inRun = true;
      continue;
    }
    inRun = false;
    out.append(t, at, i - at);
  }
  size_t a = out.find_first_not_of('-');
  if (a == std::string::npos) return "server";
  out = out.substr(a, out.find_last_not_of('-') - a + 1);
  size_t i = 0, n = 0;
  while (i < out.size() && n < kMaxIDChars) nextCodePoint(out, i), n++;
  return out.substr(0, i);
}

std::string candidate(const std::string& base, int n) { return n < 2 ? base : fmt::format("{}-{}", base, n); }

bool existsIn(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  return fs::symlink_status(dir / util::U8Path(name), ec).type() != fs::file_type::not_found || name == "." || name == "..";
}

// A properties value that stays on its own line: backslashes and line breaks
// escaped the way the properties format reads them.
std::string propValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// ---- creation ----

// The id of a pending server creation of this name whose server was never
// recorded, or "".
std::string pendingIDFor(const std::string& name) {
  for (const auto& it : resume::List()) {
    if (it.kind != "server") continue;
    auto n = it.extra.find("name");
    auto i = it.extra.find("id");
    if (n == it.extra.end() || i == it.extra.end() || trimSpace(n->second) != name || !ValidID(i->second)) continue;
    if (it.id != "server-" + i->second) continue;
    std::error_code ec;
    if (fs::exists(util::U8Path(metaPath(i->second)), ec)) continue;
    return i->second;
  }
  return "";
}

// Whether a failed transfer to jarPath left something a later one continues
// from: the single-stream part file or the segmented download's folder.
bool keptPartial(const std::string& jarPath) {
  std::error_code ec;
  fs::path part = util::U8Path(jarPath + ".part");
  if (fs::is_regular_file(part, ec) && fs::file_size(part, ec) > 0 && !ec) return true;
  return fs::is_directory(util::U8Path(jarPath + ".parts"), ec);
}

// Whether the jar at path ends as a zip archive does, with its end record
// and the central directory before it: the head of a cut jar still looks
// like a jar, its end does not. url names the address that served it.
Status wholeJar(const std::string& path, const std::string& url) {
  auto cut = [&] {
    return Error(fmt::format("文件校验失败: {} 返回的文件不完整（jar 结尾缺少 zip 目录，像是被截断了）：{}",
                             netx::HostOf(url), url));
  };
  constexpr int64_t kEndRecord = 22;
  constexpr int64_t kMaxComment = 65535;
  std::error_code ec;
  const auto size = static_cast<int64_t>(fs::file_size(util::U8Path(path), ec));
  if (ec) return Error(fmt::format("读取 {} 失败: {}", path, ec.message()));
  if (size < kEndRecord) return cut();
  const int64_t tail = std::min(size, kEndRecord + kMaxComment);
  std::string buf(static_cast<size_t>(tail), '\0');
  std::ifstream in(util::U8Path(path), std::ios::binary);
  in.seekg(size - tail);
  if (!in.read(buf.data(), tail)) return Error(fmt::format("读取 {} 失败", path));
  auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(buf[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(buf[at + 1])) << 8;
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  // The end record is the last signature whose comment runs exactly to the
  // end of the file.
  for (int64_t at = tail - kEndRecord; at >= 0; --at) {
    auto i = static_cast<size_t>(at);
    if (buf.compare(i, 4, "PK\x05\x06") != 0) continue;
    if (at + kEndRecord + u16(i + 20) != tail) continue;
    const uint32_t dirSize = u32(i + 12), dirAt = u32(i + 16);
    // Zip64 archives keep the real figures in their own record.
    if (dirSize == 0xFFFFFFFFu || dirAt == 0xFFFFFFFFu) return {};
    const int64_t endAt = size - tail + at;
    if (static_cast<int64_t>(dirAt) + static_cast<int64_t>(dirSize) <= endAt) return {};
  }
  return cut();
}

bool sameExpect(const netx::Expect& a, const netx::Expect& b) {
  return a.sha1 == b.sha1 && a.sha256 == b.sha256 && a.sha512 == b.sha512 && a.size == b.size && a.form == b.form;
}

// Fetches the jar from the candidates in order and checks it before it is
// placed: against the checksum and size its source publishes, and for being
// a whole jar. Neighbouring candidates that expect the same share one
// fall-back chain, so a stalled address is left for the next at once; a
// candidate with its own checksum is checked against that one alone. The
// reasons of the candidates that failed, when none served.
std::optional<Error> fetchJar(const std::vector<Link>& links, const std::string& jarPath, const std::string& label,
                              const netx::Progress& progress) {
  std::vector<std::string> reasons;
  size_t i = 0;
  while (i < links.size()) {
    size_t end = i + 1;
    while (end < links.size() && sameExpect(links[end].expect, links[i].expect)) end++;
    std::vector<std::string> urls;
    for (size_t k = i; k < end; k++) urls.push_back(links[k].url);
    auto got = netx::DownloadAnyTracked(urls, jarPath, label, progress, links[i].expect);
    if (!got) {
      reasons.push_back(got.error().text());
      if (netx::IsCanceled(got.error())) break;
      i = end;
      continue;
    }
    auto whole = wholeJar(jarPath, *got);
    if (whole) return std::nullopt;
    std::error_code ec;
    fs::remove(util::U8Path(jarPath), ec);
    reasons.push_back(whole.error().text());
    // The chain goes on after the address that served the cut jar.
    auto served = std::find(urls.begin(), urls.end(), *got);
    i += served == urls.end() ? urls.size() : static_cast<size_t>(served - urls.begin()) + 1;
  }
  if (reasons.empty()) return Error("没有可用下载地址");
  // One reason per failed road, each said once.
  std::vector<std::string> said;
  std::string text;
  for (auto& r : reasons) {
    if (std::find(said.begin(), said.end(), r) != said.end()) continue;
    text += (said.empty() ? "" : "；") + r;
    said.push_back(r);
  }
  return Error(text);
}

// ---- the record ----

Result<Clock::time_point> readTime(const nlohmann::json& obj, std::string_view key) {
  std::string text;
  util::Get(obj, key, text);
  Clock::time_point t{};
  if (text.empty()) return t;
  if (!resume::ParseTime(text, t)) return Error(fmt::format("parsing time \"{}\": cannot parse as RFC 3339", text));
  return t;
}

void report(const Progress& p, int64_t done, int64_t total, const std::string& stage) {
  if (p) p(done, total, stage);
}

// The first "server-port=<digits>" line's port when it is 1 to 65535.
std::optional<int> propsPort(const std::string& text) {
  static const util::Regex re(R"((?m)^server-port=(\d+))");
  auto m = re.Find(text);
  if (!m) return std::nullopt;
  const std::string& digits = (*m)[1];
  if (digits.size() > 6) return std::nullopt;
  int n = std::stoi(digits);
  if (n < 1 || n > 65535) return std::nullopt;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Runs that outlive the launcher.

namespace {

fs::path runFile(const std::string& id) { return util::U8Path(dirOf(id)) / kRunFile; }

void saveRun(const std::string& id, const runtime& rt) {
  auto info = rt.cmd->info();
  nlohmann::json j{{"pid", info.pid},
                   {"stamp", info.stamp},
                   {"console", info.console},
                   {"started", resume::FormatTime(rt.started)},
                   {"logFile", rt.logPath}};
  (void)util::WriteFileAtomic(runFile(id), j.dump());
}

// Removes the run file when it still names this process.
void dropRun(const std::string& id, int pid) {
  auto text = util::ReadFile(runFile(id));
  if (!text) return;
  auto j = util::ParseJSON(*text);
  int named = 0;
  if (j && j->is_object()) {
    try {
      util::Get(*j, "pid", named);
    } catch (const util::JsonTypeError&) {
    }
  }
  if (named == pid || named == 0) {
    std::error_code ec;
    fs::remove(runFile(id), ec);
  }
}

// Waits for the process to end, then forgets the run.
void watch(const std::string& id, const std::shared_ptr<runtime>& rt) {
  std::thread([id, rt] {
    rt->cmd->wait();
    {
      std::lock_guard l(table().mu);
      auto it = table().running.find(id);
      if (it != table().running.end() && it->second == rt) table().running.erase(it);
    }
    dropRun(id, rt->cmd->pid());
  }).detach();
}

// Takes back, once per servers folder, every server a former run of the
// launcher started that still runs: it is listed as running, takes
// commands, stops, and its console file keeps growing as before.
void adoptRuns() {
  const std::string root = Root();
  std::lock_guard once(table().adoptMu);
  {
    std::lock_guard l(table().mu);
    if (!table().adoptedRoots.insert(root).second) return;
  }
  std::error_code ec;
  for (fs::directory_iterator it(util::U8Path(root), ec), end; !ec && it != end; it.increment(ec)) {
    std::string id = util::U8String(it->path().filename());
    if (!ValidID(id)) continue;
    auto text = util::ReadFile(runFile(id));
    if (!text) continue;
    auto j = util::ParseJSON(*text);
    platform::RunInfo info;
    std::string started, logPath;
    bool read = false;
    if (j && j->is_object()) {
      try {
        util::Get(*j, "pid", info.pid);
        util::Get(*j, "stamp", info.stamp);
        util::Get(*j, "console", info.console);
        util::Get(*j, "started", started);
        util::Get(*j, "logFile", logPath);
        read = true;
      } catch (const util::JsonTypeError&) {
      }
    }
    {
      std::lock_guard l(table().mu);
      if (table().running.count(id)) continue;
    }
    auto proc = read ? platform::attach(info) : Result<std::shared_ptr<platform::Process>>(Error("bad run file"));
    if (!proc) {
      std::error_code rec;
      fs::remove(runFile(id), rec);
      continue;
    }
    auto rt = std::make_shared<runtime>();
    rt->cmd = *proc;
    if (!resume::ParseTime(started, rt->started)) rt->started = Clock::now();
    rt->logPath = logPath.empty() ? util::U8String(util::U8Path(dirOf(id)) / "logs" / kConsoleLog) : logPath;
    {
      std::lock_guard l(table().mu);
      table().running[id] = rt;
    }
    watch(id, rt);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Records and paths.

std::string MetaJSON(const Meta& m, bool onDisk) {
  ojson j;
  j["id"] = m.id;
  j["name"] = m.name;
  j["gameVersion"] = m.gameVersion;
  j["core"] = m.core;
  j["coreName"] = m.coreName;
  j["jar"] = m.jar;
  j["port"] = m.port;
  j["memoryMB"] = m.memoryMB;
  j["online"] = m.online;
  j["created"] = resume::FormatTime(m.created);
  j["lastStart"] = resume::FormatTime(m.lastStart);
  j["javaPath"] = m.javaPath;
  j["status"] = onDisk ? std::string() : m.status;
  j["pid"] = onDisk ? 0 : m.pid;
  j["started"] = resume::FormatTime(onDisk ? Clock::time_point{} : m.started);
  j["logFile"] = onDisk ? std::string() : m.logFile;
  return util::Pretty(j);
}

Result<Meta> ParseMeta(std::string_view text) {
  auto parsed = util::ParseJSON(text);
  if (!parsed) return parsed.error();
  const auto& j = *parsed;
  if (!j.is_object()) return Error("json: cannot unmarshal " + std::string(j.type_name()) + " into a server record");
  Meta m;
  try {
    util::Get(j, "id", m.id);
    util::Get(j, "name", m.name);
    util::Get(j, "gameVersion", m.gameVersion);
    util::Get(j, "core", m.core);
    util::Get(j, "coreName", m.coreName);
    util::Get(j, "jar", m.jar);
    util::Get(j, "port", m.port);
    util::Get(j, "memoryMB", m.memoryMB);
    util::Get(j, "online", m.online);
    util::Get(j, "javaPath", m.javaPath);
    util::Get(j, "status", m.status);
    util::Get(j, "pid", m.pid);
    util::Get(j, "logFile", m.logFile);
    for (auto [key, field] : {std::pair{"created", &m.created}, {"lastStart", &m.lastStart}, {"started", &m.started}}) {
      auto t = readTime(j, key);
      if (!t) return t.error();
      *field = *t;
    }
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  return m;
}

std::string Root() { return util::U8String((util::U8Path(cfg::P().Data) / "servers").lexically_normal()); }

bool ValidID(const std::string& id) { return util::IsPlainName(id, ":"); }

std::string dirOf(const std::string& id) {
  if (id.empty()) return Root();
  return util::U8String((util::U8Path(Root()) / util::U8Path(id)).lexically_normal());
}

std::string metaPath(const std::string& id) { return util::U8String(util::U8Path(dirOf(id)) / "server.json"); }

Status saveMeta(const Meta& m) {
  if (!ValidID(m.id)) return kNoServer;
  std::error_code ec;
  fs::create_directories(util::U8Path(dirOf(m.id)), ec);
  if (ec) return Error(ec.message());
  return util::WriteFile(util::U8Path(metaPath(m.id)), MetaJSON(m, true), 0644);
}

Result<Meta> Get(const std::string& id) {
  if (!ValidID(id)) return kNoServer;
  auto text = util::ReadFile(util::U8Path(metaPath(id)));
  if (!text) return kNoServer;
  auto m = ParseMeta(*text);
  if (!m) return m.error();
  adoptRuns();
  std::lock_guard l(table().mu);
  auto it = table().running.find(id);
  if (it != table().running.end()) {
    m->status = "running";
    m->started = it->second->started;
    if (it->second->cmd) m->pid = it->second->cmd->pid();
    m->logFile = it->second->logPath;
  } else {
    m->status = "stopped";
  }
  return m;
}

std::vector<Meta> List() {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(util::U8Path(Root()), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->is_directory(sec)) names.push_back(util::U8String(it->path().filename()));
  }
  std::sort(names.begin(), names.end());
  std::vector<Meta> out;
  for (const auto& n : names)
    if (auto m = Get(n)) out.push_back(std::move(m).value());
  std::stable_sort(out.begin(), out.end(), [](const Meta& a, const Meta& b) { return a.created > b.created; });
  return out;
}

std::string uniqueID(const std::string& name) {
  std::string base = idStem(name);
  fs::path root = util::U8Path(Root());
  for (int n = 1;; n++) {
    std::string id = candidate(base, n);
    if (!existsIn(root, id)) return id;
  }
}

std::string defaultProps(const CreateOpts& opts) {
  return fmt::format(
      "#Minecraft server properties\n#由柚岚启动器生成\nserver-port={}\nonline-mode={}\nmotd={}\nmax-players=20\n"
      "gamemode=survival\ndifficulty=easy\npvp=true\nview-distance=10\nsimulation-distance=10\nspawn-protection=16\n"
      "enable-command-block=false\nwhite-list=false\nallow-flight=false\n",
      opts.Port, opts.Online ? "true" : "false", propValue("柚岚启动器 " + trimSpace(opts.Name)));
}

Status portFree(int port) {
  if (port >= 1 && port <= 65535 && platform::canListen(port)) return {};
  return Error(fmt::format("端口 {} 已被占用，换一个端口试试", port));
}

Result<Meta> Create(const CreateOpts& in, const Progress& progress) {
  CreateOpts o = in;
  o.Name = trimSpace(o.Name);
  o.GameVersion = trimSpace(o.GameVersion);
  if (o.Name.empty()) return Error("请填写服务端名称");
  if (o.GameVersion.empty()) return Error("请选择游戏版本");
  std::string core = o.Core.empty() ? "auto" : o.Core;
  // Core and version go into request paths and the jar's name.
  if (!ValidID(core) || !ValidID(o.GameVersion))
    return Error(fmt::format("拿不到 {} {} 的下载地址（核心可能不支持该版本）", core, o.GameVersion));
  if (!KnownCore(core)) return Error(fmt::format("不支持的服务端核心: {}", core));
  if (!SafeVersion(o.GameVersion)) return Error(fmt::format("游戏版本不合法: {}", o.GameVersion));
  if (core == "auto") {
    auto picked = PickCore(o.GameVersion);
    if (!picked) return picked.error();
    core = *picked;
  }
  if (o.Port < 1 || o.Port > 65535) o.Port = 25565;
  if (o.MemoryMB < 1024) o.MemoryMB = 2048;
  if (auto st = portFree(o.Port); !st) return st.error();
  auto links = DownloadLinks(core, o.GameVersion, o.Source);
  if (!links) return links.error();

  // A retry of a creation that failed (or that a launcher end cut short)
  // takes over its pending entry and folder: otherwise the entry would
  // replay at the next start beside the retry's server, two servers of one
  // name and port.
  if (!ValidID(o.ID)) o.ID = pendingIDFor(o.Name);

  // The id and its folder together: creating the folder is the claim, so two
  // creations with one name never share a folder.
  std::error_code ec;
  fs::path root = util::U8Path(Root());
  std::string id;
  if (ValidID(o.ID)) {
    id = o.ID;
    fs::create_directories(root / util::U8Path(id), ec);
    if (ec) return Error(ec.message());
  } else {
    fs::create_directories(root, ec);
    if (ec) return Error(ec.message());
    std::string base = idStem(o.Name);
    for (int n = 1; id.empty(); n++) {
      std::string c = candidate(base, n);
      if (existsIn(root, c)) continue;
      if (fs::create_directory(root / util::U8Path(c), ec)) id = c;
      else if (ec) return Error(ec.message());
    }
  }
  const std::string dir = dirOf(id);
  const std::string display = DisplayName(core);
  const std::string jarName = JarName(core, o.GameVersion, links->front().url);
  const std::string jarPath = util::U8String(util::U8Path(dir) / util::U8Path(jarName));
  const std::string stage = "正在下载 " + display + " " + o.GameVersion;
  report(progress, 0, 0, stage);

  resume::Item item;
  item.id = "server-" + id;
  item.kind = "server";
  item.label = "服务端 " + display + " " + o.GameVersion;
  for (const auto& l : *links) item.urls.push_back(l.url);
  item.dst = jarPath;
  item.note = item.label;
  item.extra = {{"id", id},
                {"name", o.Name},
                {"gameVersion", o.GameVersion},
                {"core", core},
                {"source", o.Source},
                {"port", std::to_string(o.Port)},
                {"memoryMB", std::to_string(o.MemoryMB)},
                {"online", o.Online ? "1" : "0"}};
  (void)resume::Add(item);

  if (!fs::exists(util::U8Path(jarPath), ec)) {
    netx::Progress fwd = [&progress, &stage](int64_t done, int64_t total, const std::string&) {
      report(progress, done, total, stage);
    };
    if (auto last = fetchJar(*links, jarPath, item.label, fwd)) {
      if (keptPartial(jarPath)) return Error("下载服务端核心失败（已保留断点，下次启动继续）：" + last->text());
      // Nothing of the transfer is left to continue from: no entry replays
      // it at the next start, and the folder made for it goes when it holds
      // nothing else.
      (void)resume::Remove(item.id);
      util::sys::Rmdir(util::U8Path(dir));
      return Error("下载服务端核心失败：" + last->text());
    }
  }

  (void)util::WriteFile(util::U8Path(dir) / "eula.txt",
                        fmt::format("# 由柚岚启动器生成；已确认同意 {}\neula=true\n", kEulaURL), 0644);
  (void)util::WriteFile(util::U8Path(dir) / "server.properties", defaultProps(o), 0644);
  fs::create_directories(util::U8Path(dir) / "logs", ec);

  Meta m;
  m.id = id;
  m.name = o.Name;
  m.gameVersion = o.GameVersion;
  m.core = core;
  m.coreName = display;
  m.jar = jarName;
  m.port = o.Port;
  m.memoryMB = o.MemoryMB;
  m.online = o.Online;
  m.created = Clock::now();
  if (auto st = saveMeta(m); !st) return st.error();
  (void)resume::Remove(item.id);
  return m;
}

Result<std::string> Props(const std::string& id) {
  if (!ValidID(id)) return Error("读取 server.properties 失败");
  auto text = util::ReadFile(util::U8Path(dirOf(id)) / "server.properties");
  if (!text) return Error("读取 server.properties 失败");
  return text;
}

Status SaveProps(const std::string& id, const std::string& text) {
  auto m = Get(id);
  if (!m) return m.error();
  if (auto st = util::WriteFile(util::U8Path(dirOf(id)) / "server.properties", text, 0644); !st) return st;
  if (auto port = propsPort(text)) {
    if (auto again = Get(id)) {
      again->port = *port;
      (void)saveMeta(*again);
    }
  }
  return {};
}

Status Delete(const std::string& id) {
  if (!ValidID(id)) return kNoServer;
  if (Running(id)) (void)Stop(id);
  // Java still holds the folder (the kill did not take yet): the worlds stay.
  if (Running(id)) return Error("服务端还在运行，没有删除它的文件夹");
  fs::path dir = util::U8Path(dirOf(id));
  const fs::path root = util::U8Path(Root());
  if (!util::LiesUnder(root, dir) || dir == root) return kNoServer;
  std::error_code ec;
  util::RemoveAll(dir, ec);
  if (ec) return Error(ec.message());
  return {};
}

// ---------------------------------------------------------------------------
// Running servers.

bool Running(const std::string& id) { return lookup(id) != nullptr; }

std::vector<std::string> startArgs(const Meta& m) {
  int mem = m.memoryMB < 1024 ? 2048 : m.memoryMB;
  int initial = std::max(mem / 2, 512);
  return {fmt::format("-Xms{}M", initial), fmt::format("-Xmx{}M", mem), "-Dfile.encoding=UTF-8",
          "-Dterminal.jline=false", "-jar", m.jar, "nogui"};
}

Result<Meta> Start(const std::string& id, const std::string& javaPath) {
  auto got = Get(id);
  if (!got) return got.error();
  Meta m = std::move(got).value();
  {
    std::lock_guard l(table().mu);
    if (table().running.count(id) || table().starting.count(id)) return Error("服务端已经在运行了");
    table().starting.insert(id);
  }
  struct release {
    std::string id;
    ~release() {
      std::lock_guard l(table().mu);
      table().starting.erase(id);
    }
  } claim{id};

  if (auto st = portFree(m.port); !st) return st.error();
  const fs::path dir = util::U8Path(dirOf(id));
  std::error_code ec;
  // The jar named by the record must be a file of the server folder.
  if (!util::IsPlainName(m.jar) || !fs::is_regular_file(dir / util::U8Path(m.jar), ec))
    return Error(fmt::format("找不到核心文件 {}，建议重新创建", m.jar));
  fs::create_directories(dir / "logs", ec);
  const std::string logPath = util::U8String(dir / "logs" / kConsoleLog);
  auto args = startArgs(m);
  auto proc = platform::spawn(javaPath, args, util::U8String(dir), logPath);
  if (!proc) return proc.error();
  platform::writeStartScript(util::U8String(dir), javaPath, args);

  auto rt = std::make_shared<runtime>(runtime{*proc, Clock::now(), logPath});
  saveRun(id, *rt);
  {
    std::lock_guard l(table().mu);
    table().running[id] = rt;
  }
  watch(id, rt);

  m.status = "running";
  m.started = rt->started;
  m.pid = rt->cmd->pid();
  m.logFile = logPath;
  m.javaPath = javaPath;
  m.lastStart = Clock::now();
  (void)saveMeta(m);
  return m;
}

Status Stop(const std::string& id) {
  auto rt = lookup(id);
  if (!rt) return Error("服务端没有在运行");
  StopTuning t;
  {
    std::lock_guard l(table().mu);
    t = table().tuning;
  }
  (void)rt->cmd->write("stop\n");
  auto deadline = std::chrono::steady_clock::now() + t.grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!Running(id)) return {};
    std::this_thread::sleep_for(t.poll);
  }
  rt->cmd->kill();
  for (int i = 0; i < t.afterKillPolls; i++) {
    if (!Running(id)) return {};
    std::this_thread::sleep_for(t.afterKill);
  }
  return {};
}

void StopAll() {
  adoptRuns();
  std::vector<std::string> ids;
  {
    std::lock_guard l(table().mu);
    for (const auto& [id, rt] : table().running) ids.push_back(id);
  }
  for (const auto& id : ids) (void)Stop(id);
}

Status Command(const std::string& id, const std::string& text) {
  std::string cmd = util::Trim(text);
  if (cmd.empty()) return Error("指令为空");
  auto rt = lookup(id);
  if (!rt) return Error("服务端没有在运行，先启动再发指令");
  if (auto st = rt->cmd->write(cmd + "\n"); !st) return Error("发送失败：" + st.error().text());
  return {};
}

std::string Log(const std::string& id, int64_t maxBytes) {
  if (maxBytes <= 0) maxBytes = kDefaultTail;
  if (!ValidID(id)) return std::string(kNoLog);
  // A stream on the path itself: the C library's fopen would read the name
  // in the ANSI code page on Windows.
  std::ifstream f(util::U8Path(dirOf(id)) / "logs" / kConsoleLog, std::ios::binary);
  if (!f) return std::string(kNoLog);
  if (!f.seekg(0, std::ios::end)) return "";
  const std::streamoff size = f.tellg();
  if (size < 0) return "";
  const std::streamoff from = size > maxBytes ? size - maxBytes : 0;
  if (!f.seekg(from, std::ios::beg)) return "";
  // Only up to the size seen: a server writing meanwhile adds no more.
  std::string out;
  auto left = static_cast<size_t>(size - from);
  char buf[16384];
  while (left > 0) {
    f.read(buf, static_cast<std::streamsize>(std::min(left, sizeof buf)));
    auto n = static_cast<size_t>(f.gcount());
    if (n == 0) break;
    out.append(buf, n);
    left -= n;
  }
  return out;
}

void SetStopTuning(const StopTuning& t) {
  std::lock_guard l(table().mu);
  table().tuning = t;
}

}  // namespace server
