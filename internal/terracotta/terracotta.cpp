#include "terracotta/terracotta.h"

#include <condition_variable>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "netx/netx.h"
#include "terracotta/platform.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/regex.h"
#include "util/strings.h"
#include "util/sys.h"

namespace terracotta {

namespace fs = std::filesystem;
using util::Error;
using util::Result;
using util::Status;
using namespace std::chrono_literals;

namespace {

constexpr Millis kProbeLimit = 1500ms;
constexpr int kProbes = 25;
constexpr Millis kProbePause = 200ms;
constexpr Millis kStateLimit = 3000ms;
constexpr Millis kHostLimit = 10000ms;
constexpr Millis kJoinLimit = 20000ms;
constexpr Millis kResetLimit = 5000ms;
constexpr Millis kPanicLimit = 3000ms;

constexpr const char* kNotStarted = "陶瓦联机还没启动";

// MkdirAll with mode 0755 for the folders it creates.
Status makeDirs(const fs::path& dir) {
  std::error_code ec;
  bool made = fs::create_directories(dir, ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", util::U8String(dir), ec.message()));
  if (made) util::sys::Chmod(dir, 0755);
  return {};
}

// Writes f into folder unless a file of its size lies there already.
Status writeIfNeeded(const fs::path& folder, const File& f) {
  if (!util::IsPlainName(f.name)) return Error("文件名不合法: " + f.name);
  return util::PlaceFile(folder, f.name, f.data, f.mode);
}

}  // namespace

// ---------------------------------------------------------------------------
// Package functions

File File::Owned(std::string name, std::string bytes, unsigned mode) {
  File f;
  f.name = std::move(name);
  f.hold = std::make_shared<const std::string>(std::move(bytes));
  f.data = *f.hold;
  f.mode = mode;
  return f;
}

Payload Carried() { return Payload{platform::carried()}; }

std::string StateJSON(const State& s) {
  util::ojson o;
  o["state"] = s.state;
  o["index"] = s.index;
  o["room"] = s.room;
  o["url"] = s.url;
  o["type"] = s.type;
  o["difficulty"] = s.difficulty;
  o["profiles"] = s.profiles.empty() ? util::ojson() : util::ojson::parse(s.profiles, nullptr, false);
  o["profile_index"] = s.profileIndex;
  return o.dump();
}

std::string Dir() { return util::U8String(util::U8Path(cfg::P().Data) / "tools" / "terracotta"); }

bool sameSize(const std::string& path, std::int64_t size) { return util::HasSize(util::U8Path(path), size); }

std::optional<int> readPortFile(const std::string& path) {
  static const util::Regex portPattern(R"("port"\s*:\s*(\d+))");
  auto text = util::ReadFile(util::U8Path(path));
  if (!text) return std::nullopt;
  auto m = portPattern.Find(*text);
  if (!m) return std::nullopt;
  const std::string& digits = (*m)[1];
  // More than five digits (leading zeros aside) is out of range anyway.
  auto first = digits.find_first_not_of('0');
  if (first == std::string::npos || digits.size() - first > 5) return std::nullopt;
  int p = std::stoi(digits.substr(first));
  if (p < 1 || p > 65535) return std::nullopt;
  return p;
}

Result<std::string> get(int p, const std::string& path, Millis limit) {
  netx::Request r;
  r.url = fmt::format("http://127.0.0.1:{}{}", p, path);
  r.timeout = limit;
  r.bodyCap = kBodyCap;
  r.direct = true;  // the tool lives on the loopback address: no proxy ever
  auto resp = netx::Do(r);
  if (!resp) return resp.error();
  if (resp->status >= 400) return Error(fmt::format("上游返回 {}：{}", resp->status, util::Trim(resp->body)));
  return std::move(resp->body);
}

std::string urlEscape(std::string_view s) { return util::PercentEscape(s, "-_."); }

std::string query(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [name, value] : values) {
    if (value.empty()) continue;
    if (!out.empty()) out += '&';
    out += name + "=" + urlEscape(value);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Manager

// A one-shot signal: fired once, waited on by anyone.
struct Manager::Signal {
  std::mutex m;
  std::condition_variable cv;
  bool fired = false;
  void fire() {
    {
      std::lock_guard l(m);
      fired = true;
    }
    cv.notify_all();
  }
  bool waitFor(Millis d) {
    std::unique_lock l(m);
    return cv.wait_for(l, d, [this] { return fired; });
  }
  bool done() {
    std::lock_guard l(m);
    return fired;
  }
};

// A started process with the thread that waits for it.
struct Manager::Watch {
  std::shared_ptr<platform::Process> proc;
  std::shared_ptr<Signal> ended;
  std::thread thread;
};

Manager::Manager(Payload payload, Options options) : payload_(std::move(payload)), options_(options) {}

Manager::~Manager() {
  std::vector<std::unique_ptr<Watch>> all;
  {
    std::lock_guard l(watchMu);
    all.swap(watches);
  }
  for (auto& w : all) {
    w->proc->kill();
    if (w->thread.joinable()) w->thread.join();
  }
}

int Manager::Port() const {
  std::lock_guard l(mu);
  return port;
}

bool Manager::probe(int p) { return get(p, "/meta", kProbeLimit).ok(); }

Result<std::string> Manager::ensureLocked() {
  if (payload_.empty()) return Error("释放陶瓦联机主程序失败：这个系统没有附带陶瓦联机");
  fs::path dir = util::U8Path(Dir());
  if (auto st = makeDirs(dir); !st) return st.error();
  const File& exe = payload_.files.front();
  if (auto st = writeIfNeeded(dir, exe); !st) return Error("释放陶瓦联机主程序失败：" + st.error().text());
  // A missing library makes the tool's own start fail or time out; that is
  // where it shows.
  for (size_t i = 1; i < payload_.files.size(); i++) (void)writeIfNeeded(dir, payload_.files[i]);
  portFile = util::U8String(util::U8Path(cfg::P().Data) / "state" / "terracotta.json");
  return util::U8String(dir / util::U8Path(exe.name));
}

void Manager::watch(std::shared_ptr<platform::Process> proc, std::shared_ptr<Signal> sig, bool registered) {
  auto w = std::make_unique<Watch>();
  w->proc = proc;
  w->ended = sig;
  w->thread = std::thread([this, proc, sig, registered] {
    proc->wait();
    if (registered) {
      std::lock_guard l(mu);
      if (cmd == proc) {
        cmd.reset();
        port = 0;
      }
    }
    sig->fire();
  });
  std::vector<std::unique_ptr<Watch>> finished;
  {
    std::lock_guard l(watchMu);
    // Threads whose process has ended are joined here, so the list stays short.
    for (auto it = watches.begin(); it != watches.end();) {
      if ((*it)->ended->done()) {
        finished.push_back(std::move(*it));
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
    watches.push_back(std::move(w));
  }
  for (auto& f : finished) f->thread.join();
}

Result<int> Manager::Start() {
  std::lock_guard serial(startMu);

  int live = Port();
  if (live != 0 && probe(live)) return live;

  std::string exe, pf;
  // Stops are counted from here: one that comes while the tool is being
  // started (before it is registered below) ends this start too, instead
  // of being missed and leaving it to wait out the whole port wait.
  std::uint64_t gen = 0;
  {
    std::lock_guard l(mu);
    auto e = ensureLocked();
    if (!e) return e.error();
    exe = std::move(e).value();
    pf = portFile;
    gen = stops;
  }

  if (auto st = makeDirs(util::U8Path(pf).parent_path()); !st) return st.error();
  std::error_code ec;
  fs::remove(util::U8Path(pf), ec);

  auto spawned = platform::spawn(exe, {"--hmcl2", pf}, util::U8String(util::U8Path(exe).parent_path()));
  if (!spawned) return Error("启动陶瓦联机失败：" + spawned.error().text());
  std::shared_ptr<platform::Process> proc = *spawned;
  {
    std::lock_guard l(mu);
    starting = proc;
  }
  auto stopped = [&] {
    std::lock_guard l(mu);
    return stops != gen;
  };
  // A process that is not registered: killed, reaped by a thread of its own.
  auto abandon = [&](const char* why) -> Result<int> {
    proc->kill();
    {
      std::lock_guard l(mu);
      if (starting == proc) starting.reset();
    }
    watch(proc, std::make_shared<Signal>(), false);
    return Error(why);
  };

  const auto begun = std::chrono::steady_clock::now();
  int got = 0;
  while (std::chrono::steady_clock::now() - begun < options_.portWait) {
    if (auto p = readPortFile(pf)) {
      got = *p;
      break;
    }
    if (stopped()) break;
    std::this_thread::sleep_for(options_.portPoll);
  }
  if (got == 0) {
    if (stopped()) return abandon("陶瓦联机已停止");
    return abandon("陶瓦联机启动超时（30 秒内没有就绪），可稍后重试");
  }

  auto sig = std::make_shared<Signal>();
  bool wanted = false;
  {
    std::lock_guard l(mu);
    if (starting == proc) starting.reset();
    // A Stop that came while the port was awaited has already killed it.
    wanted = stops == gen;
    if (wanted) {
      cmd = proc;
      port = got;
      exited = sig;
    }
  }
  if (!wanted) return abandon("陶瓦联机已停止");
  watch(proc, sig, true);

  for (int i = 0; i < kProbes; i++) {
    if (probe(got)) break;
    std::this_thread::sleep_for(kProbePause);
  }
  return got;
}

Result<terracotta::State> Manager::State() {
  int p = Port();
  if (p == 0) return Error(kNotStarted);
  auto body = get(p, "/state", kStateLimit);
  if (!body) return body.error();
  auto obj = util::ParseObject(*body);
  if (!obj) return Error("上游返回了无法解析的状态：" + obj.error().text());
  terracotta::State s;
  try {
    util::Get(*obj, "state", s.state);
    util::Get(*obj, "index", s.index);
    util::Get(*obj, "room", s.room);
    util::Get(*obj, "url", s.url);
    util::Get(*obj, "type", s.type);
    util::Get(*obj, "difficulty", s.difficulty);
    util::json raw;
    if (util::Get(*obj, "profiles", raw)) s.profiles = raw.dump();
    util::Get(*obj, "profile_index", s.profileIndex);
  } catch (const util::JsonTypeError& e) {
    return Error(std::string("上游返回了无法解析的状态：") + e.what());
  }
  return s;
}

Status Manager::Host(const std::string& room, const std::string& player) {
  int p = Port();
  if (p == 0) return Error(kNotStarted);
  auto r = get(p, "/state/scanning?" + query({{"room", room}, {"player", player}}), kHostLimit);
  if (!r) return r.error();
  return {};
}

Status Manager::Join(const std::string& room, const std::string& player) {
  int p = Port();
  if (p == 0) return Error(kNotStarted);
  auto r = get(p, "/state/guesting?" + query({{"room", room}, {"player", player}}), kJoinLimit);
  if (!r) return r.error();
  return {};
}

Status Manager::Reset() {
  int p = Port();
  if (p == 0) return {};
  auto r = get(p, "/state/ide", kResetLimit);
  if (!r) return r.error();
  return {};
}

Status Manager::Stop() {
  std::shared_ptr<platform::Process> c, s;
  std::shared_ptr<Signal> ex;
  int p = 0;
  {
    std::lock_guard l(mu);
    c = cmd;
    p = port;
    ex = exited;
    s = starting;
    stops++;
  }
  // A start still waiting for its port: its tool cannot be asked, only ended.
  if (s) s->kill();
  if (p != 0) (void)get(p, "/panic?peaceful=true", kPanicLimit);
  if (c) {
    if (!ex || !ex->waitFor(options_.stopWait)) c->kill();
    std::lock_guard l(mu);
    // Only the record read above: a tool a later Start registered stays.
    if (cmd == c) {
      cmd.reset();
      port = 0;
    }
  }
  return {};
}

Manager& Global() {
  // Never destroyed: watcher threads may still use it while the process ends.
  static Manager* m = new Manager();
  return *m;
}

}  // namespace terracotta
