// The game process: the start with its early-exit watch, the table of running
// games, the launch log and its line sink, and stopping a game.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "mc/game_process.h"
#include "mc/launch.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/sys.h"

namespace mc {

namespace fs = std::filesystem;
using util::Error;
using util::Result;
using util::Status;

namespace {

// Start waits this long on `ended`, which the waiter sets only after draining and closing the log.
// The window therefore covers that work as well as the life of the process.
constexpr auto kEarlyExitWindow = std::chrono::milliseconds(1800);
// After the process has ended, how long its output may still drain (a child
// of the game can hold the pipe open).
constexpr auto kDrainWait = std::chrono::seconds(2);
// Start quotes this many trailing pieces of the log in its early-exit error, and diagnose searches
// just those.
constexpr int kTailLines = 40;
// In bytes: a 7-byte secret is left as it is, an 8-byte one is masked. The limit also keeps an
// empty secret away from ReplaceAll.
constexpr size_t kMinSecret = 8;

// `rec` is the record Start hands to its caller; `child` is the handle Stop kills through and the
// waiter thread blocks on.
struct Entry {
  std::shared_ptr<Running> rec;
  std::shared_ptr<detail::GameChild> child;
};

// `mu` guards both containers. An id is in `starting` while Start works on it and in `running`
// from the spawn until the waiter removes it, so during the early-exit window it can be in both.
struct Table {
  std::mutex mu;
  std::unordered_map<std::string, Entry> running;
  std::set<std::string> starting;
};

// Never destroyed: waiter threads may outlive main.
Table& table() {
  static auto* t = new Table;
  return *t;
}

// Counts files and folders one level deep. A missing folder gives 0, and so does an error halfway
// through, rather than a partial count.
int countEntries(const fs::path& dir) {
  std::error_code ec;
  int n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) n++;
  return ec ? 0 : n;
}

// Shared between Start, the output reader and the waiter of one process.
struct ProcState {
  std::shared_ptr<detail::LogSink> sink;
  std::promise<void> drained;  // the reader reached the end of the output
  std::promise<void> ended;    // the waiter finished its work
};

// Thread body that owns `fd` and closes it. It has to keep reading, because a game whose output
// pipe is full blocks on its next write.
void readOutput(int fd, std::shared_ptr<ProcState> st) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = ::read(fd, buf.data(), static_cast<unsigned>(buf.size()));
    // A signal can interrupt the read without the output having ended, so it is tried again. Other
    // errors are treated like end of file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    st->sink->Write(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  // Set after the last Write, so a waiter that sees it knows that Flush will find the whole
  // remainder.
  st->drained.set_value();
}

// Thread body that ends a game's life in a fixed order: process exit, drained output, flush, exit
// line, closed log, table entry removed, `ended` set. Start relies on `ended` coming last when it
// reads ExitErr and the log file.
void waitProcess(std::shared_ptr<detail::GameChild> child, std::shared_ptr<Running> rec,
                 std::shared_ptr<ProcState> st, std::shared_future<void> drained) {
  std::optional<Error> exitErr = child->Wait();
  // The result is ignored on purpose of the limit: after a timeout the reader may still be
  // running. Lines it delivers after Close no longer reach the file but still go to the callback.
  drained.wait_for(kDrainWait);
  st->sink->Flush();
  rec->ExitErr = std::move(exitErr);
  rec->Exited = true;
  if (rec->ExitErr)
    st->sink->WriteRaw(fmt::format("\n[进程退出] {}\n", rec->ExitErr->text()));
  else
    st->sink->WriteRaw("\n[进程退出] 正常结束（退出码 0）\n");
  st->sink->Close();
  {
    std::lock_guard lk(table().mu);
    auto it = table().running.find(rec->InstanceID);
    // Comparing the record makes sure this thread removes the entry of its own process and not one
    // stored later under the same id.
    if (it != table().running.end() && it->second.rec == rec) table().running.erase(it);
  }
  st->ended.set_value();
}

// Releases the id on each way out of Start. Create it only after BeginStart returned true;
// otherwise its destructor would drop the claim of another start.
struct StartGuard {
  std::string id;
  ~StartGuard() { EndStart(id); }
};

}  // namespace

// ---- the line sink ----

namespace detail {

std::string maskSecret(std::string text, const std::string& secret) {
  // A placeholder this short (an offline account's) is no secret, and
  // replacing it everywhere would garble the log.
  if (secret.size() < kMinSecret) return text;
  return util::ReplaceAll(std::move(text), secret, "***");
}

// Takes ownership of `file`, which Close closes. A null file is allowed: lines then go to the
// callback alone.
LogSink::LogSink(std::FILE* file, std::function<void(const std::string&)> onLine, std::string secret)
    : file_(file), onLine_(std::move(onLine)), secret_(std::move(secret)) {}

LogSink::~LogSink() { Close(); }

// Callers hold mu_, so the callback runs under the lock and a slow one delays other writers.
// `keepEmpty` affects the callback only; the file gets empty lines too.
void LogSink::emit(std::string line, bool keepEmpty) {
  line = maskSecret(std::move(line), secret_);
  if (file_) {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushed per line so that a reader of the log file, such as TailLogFile, sees output while
    // the game still runs.
    std::fflush(file_);
    line.pop_back();
  }
  if (onLine_ && (keepEmpty || !line.empty())) onLine_(line);
}

// Chunks may end anywhere, so an unfinished line waits in buf_ for the next call. With "ab\r\ncd"
// the newline is at 3, "ab" is emitted, start becomes 4 and "cd" stays. Waiting for whole lines
// also lets a secret split across two reads be masked.
void LogSink::Write(const char* data, size_t n) {
  std::lock_guard lk(mu_);
  buf_.append(data, n);
  size_t start = 0;
  for (size_t nl = buf_.find('\n'); nl != std::string::npos; nl = buf_.find('\n', start)) {
    std::string line = buf_.substr(start, nl - start);
    start = nl + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    emit(std::move(line), true);
  }
  buf_.erase(0, start);
}

void LogSink::Flush() {
  std::lock_guard lk(mu_);
  if (buf_.empty()) return;
  std::string line = std::move(buf_);
  // A moved-from string has an unspecified value, so it is cleared explicitly before the next
  // Write appends to it.
  buf_.clear();
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  emit(std::move(line), false);
}

// Goes to the file only, never to the callback, and does nothing once the sink is closed. It
// doesn't touch buf_, so Flush must come first if pending output is to precede the text.
void LogSink::WriteRaw(std::string_view text) {
  std::lock_guard lk(mu_);
  if (!file_) return;
  std::string t = maskSecret(std::string(text), secret_);
  std::fwrite(t.data(), 1, t.size(), file_);
  std::fflush(file_);
}

// Can be called repeatedly: the null file_ makes later calls, including the destructor's, do
// nothing.
void LogSink::Close() {
  std::lock_guard lk(mu_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// Builds text for display; arguments are joined by spaces without quoting. Both forms are handled:
// "--uuid" followed by "abc" shows as "--uuid ***", and "--uuid=abc" as "--uuid=***".
std::string maskArgs(const std::vector<std::string>& args) {
  static const char* const kKeys[] = {"--accessToken", "--clientId", "--auth_uuid", "--uuid", "--session"};
  std::string out;
  bool hideNext = false;
  for (const auto& a : args) {
    std::string shown = a;
    if (hideNext) {
      shown = "***";
      hideNext = false;
    } else {
      for (const char* k : kKeys) {
        std::string_view key(k);
        if (a == key) {
          hideNext = true;
          break;
        }
        // The '=' must follow the key directly, so a longer option that merely begins with a key,
        // like "--uuidx=1", is shown unchanged.
        if (a.size() > key.size() && util::StartsWith(a, key) && a[key.size()] == '=') {
          shown = std::string(key) + "=***";
          break;
        }
      }
    }
    if (!out.empty()) out += ' ';
    out += shown;
  }
  return out;
}

std::string diagnose(std::string_view logText) {
  struct Rule {
    std::vector<std::string_view> needles;
    std::string_view hint;
  };
  // The first matching rule wins, so order matters: a log with both OutOfMemoryError and
  // "Exception in thread "main"" gets the memory hint. Needles must be lower case, because the log
  // is lowered before the search.
  static const Rule kRules[] = {
      {{"unsatisfiedlinkerror", "no lwjgl"}, "缺少本机库（natives 未解压或被拦截），可以点「校验文件」重新补齐"},
      {{"unsupportedclassversionerror", "has been compiled by a more recent version"},
       "Java 版本太低，请在实例设置里换成更高版本的 Java"},
      {{"outofmemoryerror"}, "内存不足，把实例内存调大一点再试"},
      {{"classnotfoundexception", "noclassdeffounderror"}, "缺少依赖库，点「校验文件」补齐后再启动"},
      {{"could not find or load main class"}, "classpath 或主类不对，通常是客户端 jar 没下全，点「校验文件」修复"},
      {{"exception in thread \"main\"", "fatal error"}, "游戏 JVM 启动阶段异常，详情看上面的报错行"},
      {{"authentication", "invalid session"}, "登录信息过期，到「账号」页重新登录"},
  };
  std::string low = util::ToLower(logText);
  for (const auto& r : kRules)
    for (auto n : r.needles)
      if (low.find(n) != std::string::npos) return std::string(r.hint);
  return "";
}

}  // namespace detail

// ---- the table ----

bool BeginStart(const std::string& instanceID) {
  std::lock_guard lk(table().mu);
  // Check and insert share one lock, so of two simultaneous starts of an id just one gets true.
  // That caller must release the id with EndStart.
  if (table().running.count(instanceID) || table().starting.count(instanceID)) return false;
  table().starting.insert(instanceID);
  return true;
}

void EndStart(const std::string& instanceID) {
  std::lock_guard lk(table().mu);
  table().starting.erase(instanceID);
}

// Stays true after the process has exited until the waiter has finished the log, and is false
// while an id is only in `starting`.
bool IsRunning(const std::string& instanceID) {
  std::lock_guard lk(table().mu);
  return table().running.count(instanceID) > 0;
}

std::vector<std::string> RunningIDs() {
  std::lock_guard lk(table().mu);
  std::vector<std::string> out;
  for (const auto& [id, e] : table().running) out.push_back(id);
  return out;
}

Status Stop(const std::string& instanceID) {
  std::lock_guard lk(table().mu);
  auto it = table().running.find(instanceID);
  if (it == table().running.end()) return Error("实例未在运行");
  // Only requests the end. The entry stays until the waiter sees the exit and removes it, so
  // IsRunning can still be true after this returns.
  it->second.child->Kill();
  return {};
}

// ---- the launch log ----

std::string sanitize(std::string_view id) {
  std::string out(id);
  // strchr also finds the terminating zero of its search string, hence the separate test for '\0'.
  for (auto& c : out)
    if (std::strchr("\\/:*?\"<>|", c) && c != '\0') c = '_';
  return out;
}

std::string LaunchLogPath(const std::string& instanceID) { return LaunchLogPath(cfg::P().Data, instanceID); }

std::string LaunchLogPath(const std::string& dataDir, const std::string& instanceID) {
  return util::U8String(util::U8Path(dataDir) / "logs" / util::U8Path("launch-" + sanitize(instanceID) + ".log"));
}

// The reply carries the last lines only, so only the end of the file is read:
// a game that has logged for hours leaves a log of many megabytes, and the
// viewer asks for its tail every second.
constexpr std::streamoff kTailChunk = 64 * 1024;
// Reached after 16 chunks of 64 KiB. It applies only when n is positive; n <= 0 reads the whole
// file.
constexpr std::streamoff kTailBytesMax = 1024 * 1024;

Tail TailLogFile(const std::string& path, int n) {
  std::ifstream in(util::U8Path(path), std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return {};
  // Read back from the end until the text holds n line ends (the last n lines
  // follow the n-th from the end), the start of the file, or the byte limit.
  std::string text;
  std::streamoff from = size;
  long ends = 0;
  while (from > 0 && (n <= 0 || ends < n) && (n <= 0 || size - from < kTailBytesMax)) {
    std::streamoff len = std::min(from, kTailChunk);
    from -= len;
    std::string chunk(static_cast<size_t>(len), '\0');
    in.seekg(from);
    if (!in.read(chunk.data(), len)) return {};
    ends += static_cast<long>(std::count(chunk.begin(), chunk.end(), '\n'));
    // Chunks are joined before "\r\n" is replaced, so a pair split across two chunks is still
    // recognised.
    text.insert(0, chunk);
  }
  bool cut = from > 0;
  text = util::ReplaceAll(std::move(text), "\r\n", "\n");
  std::vector<std::string> pieces = util::Split(text, '\n');
  // A read that stopped inside the file begins inside a line: that piece goes.
  if (cut && !pieces.empty()) pieces.erase(pieces.begin());
  if (n > 0 && static_cast<size_t>(n) < pieces.size())
    pieces.erase(pieces.begin(), pieces.end() - n);
  std::string out;
  for (size_t i = 0; i < pieces.size(); i++) {
    if (i) out += '\n';
    out += pieces[i];
  }
  return {std::move(out), true};
}

Tail TailLog(const std::string& instanceID, int n) { return TailLogFile(LaunchLogPath(instanceID), n); }

Status ClearLaunchLogFile(const std::string& path) {
  int fd = util::sys::Open(util::U8Path(path), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    // O_CREAT makes a missing file, so ENOENT means that the folder is missing: there is no log to
    // clear, which counts as success.
    if (errno == ENOENT) return {};
    return Error(fmt::format("open {}: {}", path, util::ErrnoText(errno)));
  }
  ::close(fd);
  return {};
}

Status ClearLaunchLog(const std::string& instanceID) { return ClearLaunchLogFile(LaunchLogPath(instanceID)); }

LogInfo LogState(const std::string& instanceID) {
  LogInfo out;
  out.path = LaunchLogPath(instanceID);
  util::sys::StatInfo st;
  if (util::sys::Stat(util::U8Path(out.path), &st) == 0) {
    out.exists = true;
    out.size = st.size;
  }
  return out;
}

void LogToLauncher(const std::string& line) { util::LogLine("[mc] " + line); }

// ---- the start ----

Result<std::shared_ptr<Running>> Start(LaunchOptions o) { return Start(cfg::P(), std::move(o)); }

// Claims the id, builds the command, opens the log, spawns Java and registers the game, then waits
// out the early-exit window. An exit within it is an error even with code 0.
Result<std::shared_ptr<Running>> Start(const cfg::Paths& paths, LaunchOptions o) {
  const std::string token = o.AccessToken;
  util::RegisterSecret(token);
  auto masked = [&](Error e) { return Error(util::MaskSecrets(detail::maskSecret(e.text(), token))); };

  if (!BeginStart(o.InstanceID)) return Error("实例正在启动或运行中");
  StartGuard guard{o.InstanceID};

  auto cmd = BuildCommand(paths, o);
  if (!cmd) return masked(cmd.error());
  if (cmd->java.empty()) return Error("没有可用的 Java");
  util::sys::StatInfo jst;
  if (util::sys::Stat(util::U8Path(cmd->java), &jst) != 0) return Error(fmt::format("Java 不存在: {}", cmd->java));

  if (!o.GameDir.empty()) {
    std::error_code ec;
    fs::create_directories(util::U8Path(o.GameDir), ec);
    if (ec) return Error(fmt::format("mkdir {}: {}", o.GameDir, ec.message()));
    // The mode of a newly created folder depends on the umask; this sets it explicitly, also on a
    // folder that already existed.
    util::sys::Chmod(util::U8Path(o.GameDir), 0755);
  }

  const auto env = detail::launchEnv(cmd->java, o.DiscreteGPU);

  const std::string logPath = LaunchLogPath(paths.Data, o.InstanceID);
  {
    std::error_code ec;
    fs::create_directories(util::U8Path(logPath).parent_path(), ec);
  }
  std::FILE* file = nullptr;
  if (int fd = util::sys::Open(util::U8Path(logPath), O_WRONLY | O_CREAT | O_TRUNC, 0666); fd >= 0) {
    // On success the stream owns the descriptor; on failure it is still ours to close. Without a
    // log file the game starts all the same.
    file = ::fdopen(fd, "wb");
    if (!file) ::close(fd);
  }
  auto state = std::make_shared<ProcState>();
  state->sink = std::make_shared<detail::LogSink>(file, o.OnLog, token);
  if (file) {
    const Version& v = *o.Version;
    std::string header;
    header += "===== 柚岚启动器 启动日志 =====\n";
    header += fmt::format("启动时间: {}\n", util::NowLocal("%Y-%m-%d %H:%M:%S"));
    header += fmt::format("实例: {}\n", o.InstanceID);
    // The game version, which an instance's id (its folder) is not.
    std::string game = o.GameVersion;
    if (game.empty()) game = v.RootMetaID.empty() ? v.ID : v.RootMetaID;
    header += fmt::format("游戏版本: {}\n", game);
    header += fmt::format("主类: {}\n", v.MainClass);
    header += fmt::format("Java: {}\n", cmd->java);
    for (const auto& note : o.Notes) header += note + "\n";
    header += fmt::format("内存: {} MB\n", o.MemoryMB);
    header += fmt::format("游戏目录: {}\n", o.GameDir);
    header += fmt::format("本机库文件: {} 个\n", countEntries(util::U8Path(paths.MC) / "versions" / util::U8Path(v.ID) / "natives"));
    header += fmt::format("参数: {}\n", util::MaskSecrets(detail::maskArgs(cmd->args)));
    header += std::string(32, '-') + "\n";
    state->sink->WriteRaw(header);
  }

  auto child = detail::startGame(cmd->java, cmd->args, env, o.GameDir);
  if (!child) {
    state->sink->WriteRaw(fmt::format("[启动失败] {}\n", child.error().text()));
    state->sink->Close();
    return masked(util::Wrap("启动 Java 失败: ", child.error()));
  }

  auto watched = child->child;
  auto rec = std::make_shared<Running>();
  rec->InstanceID = o.InstanceID;
  rec->Cmd = child->pid;
  rec->Started = std::chrono::system_clock::now();
  rec->LogPath = logPath;
  {
    std::lock_guard lk(table().mu);
    // Must happen before the waiter thread starts. A game that ends at once could otherwise be
    // removed before it was added, and its id would count as running from then on.
    table().running[o.InstanceID] = Entry{rec, watched};
  }

  std::shared_future<void> drained = state->drained.get_future().share();
  std::future<void> ended = state->ended.get_future();
  std::thread(readOutput, child->outFd, state).detach();
  std::thread(waitProcess, watched, rec, state, drained).detach();

  // Once `ended` is ready the waiter has written ExitErr and closed the log, so both can be read
  // below.
  if (ended.wait_for(kEarlyExitWindow) != std::future_status::ready) return rec;

  std::string msg = "游戏进程启动后立即退出";
  if (rec->ExitErr) msg += "（" + rec->ExitErr->text() + "）";
  Tail tail = TailLogFile(logPath, kTailLines);
  if (std::string hint = detail::diagnose(tail.text); !hint.empty()) msg += "\n原因判断：" + hint;
  return masked(Error(fmt::format("{}\n\n—— 启动日志末尾 ——\n{}", msg, tail.text)));
}

}  // namespace mc
