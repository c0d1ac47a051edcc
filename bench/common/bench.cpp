/*
 * Starts servers and commands as child processes, measures them through /proc, and builds a
 * repeatable tree of game files for them to serve on the loopback address. The Nginx and Launcher
 * constructors take a port from FreePort, spawn the program on it and poll until it answers, so
 * ok() has to be checked before the object is used. Their destructors kill and reap the child, as
 * Busy does for its own forks. MakeGameSet fills a folder that can be an nginx root, and
 * endpointsJSON maps the game's hosts onto that server's origin. CPU figures are running totals
 * since a process began, so the cost of one step is the difference between two readings.
 */
#include "common/bench.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/core.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/zip.h"
#include "util/digest.h"
#include "util/fs.h"

extern char** environ;

namespace bench {

using json = nlohmann::json;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank never averages the two middle values: {1, 2, 3, 4} gives 2, not 2.5.
double Median(std::vector<double> v) { return Percentile(std::move(v), 50); }

// Takes its own copy, since sorting reorders it. An empty set gives 0, which looks the same as a
// measured 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // With 4 values, p = 50 gives rank 2 and p = 90 gives ceil(3.6) = 4, the largest. p = 0 gives
  // rank 0, which the clamp lifts to 1, so the index below cannot wrap around.
  size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

TempRoot::TempRoot(const std::string& name, bool keep) : keep_(keep) {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable string.
  // It creates the folder with access for the owner alone, hence the wider permissions set
  // afterwards.
  std::string tmpl = "/tmp/velmora-bench-" + name + "-XXXXXX";
  path_ = ::mkdtemp(tmpl.data());
  // nginx's workers run as another user: the served tree must be readable.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TempRoot::~TempRoot() {
  if (keep_) {
    fmt::print("kept {}\n", path_.string());
    return;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Binds to port 0, which makes the kernel choose an unused port, then reads the choice back with
// getsockname. The socket is closed before returning so that the server about to start can bind
// the same number.
int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// Succeeds once something accepts a TCP connection, which says nothing yet about whether it
// answers requests. A limit of zero returns false without a try.
bool WaitPort(int port, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    // Each try needs a fresh socket: after a failed connect the state of the old one is
    // unspecified.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be read gives an empty string, the same as an empty file. The /proc readers
// here rely on that when a process vanishes between being listed and being read.
std::string ReadFile(const fs::path& p) {
  auto data = util::ReadFile(p);
  return data ? std::move(*data) : std::string();
}

std::string SHA1Hex(const std::string& data) { return util::Digest(util::DigestKind::SHA1, data); }

std::string Tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  // The system folders go last, so PATH wins; they find servers such as nginx for users whose PATH
  // leaves them out.
  std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
  size_t start = 0;
  // The bound is inclusive so that an empty last entry is still visited. After the last entry
  // start becomes size + 1, which ends the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path p = fs::path(dirs.substr(start, end - start)) / name;
    // An empty PATH entry leaves the bare name with no parent path. It is skipped, so the current
    // folder is not searched by that route.
    if (!p.parent_path().empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
    start = end + 1;
  }
  return {};
}

// A process that is gone, or a pid of -1, gives all zeros, because neither /proc file can be read.
ProcUse Use(pid_t pid) {
  ProcUse u;
  std::string stat = ReadFile(fmt::format("/proc/{}/stat", pid));
  // The name in parentheses may itself hold spaces and parentheses, so the fields are counted from
  // the last ')' in the line.
  auto close = stat.rfind(')');
  if (close != std::string::npos) {
    std::vector<std::string> f;
    size_t i = close + 2;
    while (i < stat.size()) {
      size_t j = stat.find(' ', i);
      if (j == std::string::npos) j = stat.size();
      f.push_back(stat.substr(i, j - i));
      i = j + 1;
    }
    // Fields after the name: state is f[0]; utime and stime are fields 14
    // and 15 of the whole line, f[11] and f[12] here.
    if (f.size() > 12) {
      // The counts are in clock ticks. At 100 ticks a second, utime 250 and stime 50 give cpu 3.0
      // and sys 0.5.
      const auto tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
      u.cpu = (std::stod(f[11]) + std::stod(f[12])) / tick;
      u.sys = std::stod(f[12]) / tick;
    }
  }
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    // atol skips the blanks after the label and stops at the unit, so the kB figure is taken as it
    // stands.
    if (line.rfind("VmRSS:", 0) == 0) u.rssKB = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) u.peakKB = std::atol(line.c_str() + 6);
  }
  return u;
}

// Threads that have ended are no longer listed under task, so their time drops out of the sum and
// a later reading can be lower than an earlier one.
double ThreadsCPU(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (fs::directory_iterator it(fmt::format("/proc/{}/task", pid), ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "schedstat");
    double run = 0;
    // The first number in schedstat is the time spent running, in nanoseconds. A thread that ended
    // since the listing fails the read and adds nothing.
    if (in >> run) ns += run;
  }
  return ns / 1e9;
}

std::map<int, ThreadTime> ThreadTimes(pid_t pid) {
  std::map<int, ThreadTime> out;
  std::error_code ec;
  for (fs::directory_iterator it(fmt::format("/proc/{}/task", pid), ec), end; !ec && it != end; it.increment(ec)) {
    std::string tid = it->path().filename().string();
    // stoi below needs a name made of digits only.
    if (tid.empty() || tid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "schedstat");
    double run = 0, ready = 0;
    // The second number is the time spent waiting on a run queue. A thread without both numbers is
    // left out rather than reported as zero.
    if (!(in >> run >> ready)) continue;
    std::string name = ReadFile(it->path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    out[std::stoi(tid)] = {name, run / 1e9, ready / 1e9};
  }
  return out;
}

namespace {

// Returns the child's pid, or -1 if fork failed; a failed exec shows up only later, as exit code
// 127. No PATH search is made, so argv[0] has to be a path, and a relative one is resolved after
// the change to cwd. Tool supplies such paths.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool quiet,
            const fs::path& cwd = {}) {
  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    // An inherited variable that env also sets is dropped, so the child sees one value per name
    // and env wins.
    if (!env.count(kv.substr(0, kv.find('=')))) envStore.push_back(kv);
  }
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  // The pointer arrays point into argStore and envStore, so both must be complete before the first
  // data() is taken: a later push_back could move the strings. All of it is built before fork
  // because, in a process with threads, the child may make only async-signal-safe calls until it
  // execs, and allocating memory is not one.
  std::vector<char*> av, ev;
  std::vector<std::string> argStore = argv;
  for (auto& s : argStore) av.push_back(s.data());
  av.push_back(nullptr);
  for (auto& s : envStore) ev.push_back(s.data());
  ev.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (quiet) {
      int fd = ::open("/dev/null", O_RDWR);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // _exit ends the child without flushing its copy of the parent's stdio buffers, which would
    // print pending output twice. Code 126 marks a failed chdir.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  return pid;
}

// Waits after the kill so that no zombie is left and the port and files are released on return.
void killWait(pid_t pid) {
  // kill gives 0 and -1 a special meaning, the own process group and every process it may signal,
  // so a failed or already cleared pid must stop here.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool quiet,
            const fs::path& cwd) {
  return spawn(argv, env, quiet, cwd);
}

void KillWait(pid_t pid) { killWait(pid); }

// Forks directly, without exec, and the child never leaves the loop. Failed forks are not
// recorded, so fewer than count processes may be running.
Busy::Busy(int count) {
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // volatile makes each addition a real memory access, so the compiler cannot remove the loop.
      volatile std::uint64_t x = 0;
      for (;;) x = x + 1;
    }
    if (pid > 0) pids_.push_back(pid);
  }
}

Busy::~Busy() {
  for (pid_t pid : pids_) killWait(pid);
}

// wait4 returns the usage together with the exit status, covering the child and those of its
// descendants that were waited for. The wall time includes the fork and exec. A command ended by a
// signal has code -1.
Timed Run(const std::vector<std::string>& argv, bool quiet) {
  Timed t;
  auto start = Clock::now();
  pid_t pid = spawn(argv, {}, quiet);
  int st = 0;
  rusage ru{};
  ::wait4(pid, &st, 0, &ru);
  t.wall = Seconds(Clock::now() - start);
  t.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  t.sys = static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) / 1e6;
  t.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return t;
}

// ---- nginx ----

Nginx::Nginx(const fs::path& work, const fs::path& www, int workers) : Nginx(work, www, NginxOptions{workers, {}, {}}) {}

// Leaves ok() false when nginx is not installed or its port does not open within WaitPort's
// default limit.
Nginx::Nginx(const fs::path& work, const fs::path& www, const NginxOptions& o) {
  port_ = FreePort();
  fs::create_directories(work / "logs");
  // The format is placed between single quotes in the configuration, so it must not contain one
  // itself. As it is passed as an argument, fmt does not interpret braces in it.
  const std::string log = o.logFormat.empty()
                              ? std::string("access_log off;")
                              : fmt::format("log_format bench '{}';\n  access_log {}/logs/access.log bench;",
                                            o.logFormat, work.string());
  // Doubled braces are literal ones to fmt; the numbered ones are filled from the arguments at the
  // end. "daemon off" keeps the master as our direct child, so that pid_ is the process to signal
  // and wait for. The temp paths lie under work so that nginx need not write to its built-in
  // folders. The stream is a temporary, so the file is flushed and closed by the end of this
  // statement, before nginx reads it.
  std::ofstream(work / "nginx.conf") << fmt::format(R"(worker_processes {3};
daemon off;
master_process on;
pid {0}/nginx.pid;
error_log {0}/logs/error.log warn;
events {{ worker_connections 4096; }}
http {{
  {4}
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 10000000;
  keepalive_timeout 60s;
  default_type application/octet-stream;
  types {{ application/json json; }}
  client_body_temp_path {0}/body;
  proxy_temp_path {0}/proxy;
  fastcgi_temp_path {0}/fastcgi;
  uwsgi_temp_path {0}/uwsgi;
  scgi_temp_path {0}/scgi;
  server {{
    listen 127.0.0.1:{1} backlog=4096;
    root {2};
    {5}
  }}
}}
)",
                                                    work.string(), port_, www.string(), o.workers, log, o.server);
  std::string nginx = Tool("nginx");
  if (nginx.empty()) return;
  auto start = Clock::now();
  pid_ = spawn({nginx, "-p", work.string(), "-c", (work / "nginx.conf").string()}, {}, true);
  ok_ = WaitPort(port_);
  if (ok_) {
    httplib::Client c("127.0.0.1", port_);
    // An open port is not yet an answered request, so the clock runs on until a reply arrives. Any
    // status counts, even an error page for "/", because the result is false only when no response
    // came.
    for (int i = 0; i < 2000 && !c.Get("/"); ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
    startMs_ = Millis(Clock::now() - start);
  }
}

// SIGQUIT asks nginx for a graceful stop, which lets the master end its workers; an immediate
// SIGKILL would give it no chance to. It gets 200 polls of 10 ms, about 2 seconds.
Nginx::~Nginx() {
  if (pid_ > 0) {
    ::kill(pid_, SIGQUIT);
    int st = 0;
    for (int i = 0; i < 200 && ::waitpid(pid_, &st, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    killWait(pid_);
  }
}

std::string Nginx::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

// Finds the workers by scanning /proc for processes whose parent is the master. Memory shared
// between them is counted once per process, so the summed resident size can exceed what they
// really occupy.
ProcUse Nginx::use() const {
  ProcUse all = Use(pid_);
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string stat = ReadFile(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    // After the name come the state letter and then the parent's pid.
    if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) != 2 || ppid != pid_) continue;
    ProcUse w = Use(std::stoi(name));
    all.cpu += w.cpu;
    all.sys += w.sys;
    all.rssKB += w.rssKB;
    all.peakKB += w.peakKB;
  }
  return all;
}

// ---- the launcher ----

std::string LauncherExe() { return VELMORA_BENCH_EXE; }

// Creates the folders as well as naming them. spawn lets these values replace inherited ones, so
// the empty display variables hide the desktop session from the child.
std::map<std::string, std::string> SandboxEnv(const fs::path& home) {
  for (const char* d : {"", ".local/share", ".config", ".cache", "run"}) fs::create_directories(home / d);
  // The XDG rules require the runtime folder to be accessible to its owner alone.
  fs::permissions(home / "run", fs::perms::owner_all);
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / ".local/share").string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"XDG_RUNTIME_DIR", (home / "run").string()},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""}};
}

Launcher::Launcher(const fs::path& dir, std::map<std::string, std::string> env) : dir_(dir) {
  fs::create_directories(dir);
  fs::path exe = dir / "velmora-launcher";
  // An existing copy is kept, so a second Launcher on the same folder starts with the data the
  // first one left. It also means a newer build is not picked up there.
  if (!fs::exists(exe)) {
    fs::copy_file(LauncherExe(), exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  port_ = FreePort();
  auto start = Clock::now();
  pid_ = spawn({exe.string(), "-headless", "-port", std::to_string(port_)}, env, true, dir);
  // The first answer: poll a small route until it answers.
  const std::string req = fmt::format("GET /api/system HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port_);
  // Each round makes one connection and sends one request. If 20 seconds pass, ok_ stays false and
  // pid_ stays set, so the destructor still kills the process.
  while (Clock::now() - start < std::chrono::seconds(20)) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    // MSG_NOSIGNAL turns a connection closed early into an error return; otherwise SIGPIPE would
    // end the benchmark.
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(s, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[16] = {};
      // "HTTP/1.1 200" is exactly 12 characters, and MSG_WAITALL gathers them even if they arrive
      // in pieces. Any other status counts as not ready and is tried again.
      answered = ::recv(s, buf, 12, MSG_WAITALL) == 12 && std::strncmp(buf, "HTTP/1.1 200", 12) == 0;
    }
    ::close(s);
    if (answered) {
      firstMs_ = Millis(Clock::now() - start);
      ok_ = true;
      return;
    }
    int st = 0;
    // Notices a launcher that has already exited, rather than polling out the full limit. waitpid
    // has reaped it, so pid_ is cleared to keep stop() from signalling a number the kernel may
    // reuse.
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

Launcher::~Launcher() { stop(); }

// Clearing pid_ makes a second call do nothing, so the destructor may follow an explicit stop().
void Launcher::stop() {
  killWait(pid_);
  pid_ = -1;
}

// Needs three quiet samples in a row, so it takes at least 0.9 seconds. A process that has ended
// reads as zero and counts as quiet.
void Launcher::settle() const {
  auto end = Clock::now() + std::chrono::seconds(30);
  double last = Use(pid_).cpu;
  int quiet = 0;
  while (Clock::now() < end && quiet < 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double now = Use(pid_).cpu;
    // With 10 ms ticks the threshold lets one tick pass and takes two as work. Steps of 0.00, 0.01
    // and 0.03 seconds give quiet = 1, 2 and then 0.
    quiet = now - last < 0.011 ? quiet + 1 : 0;
    last = now;
  }
}

std::string Launcher::base() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::unique_ptr<httplib::Client> Launcher::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
  c->set_keep_alive(true);
  // httplib sends a request's head and body in two writes: with Nagle's
  // algorithm on, the body waits for the server's delayed acknowledgement
  // (40 ms), which a browser (no Nagle) never pays.
  c->set_tcp_nodelay(true);
  // Allows 600 seconds for a reply, so that a long request is not cut off.
  c->set_read_timeout(600, 0);
  return c;
}

// ---- the game-shaped set ----

size_t Filler::logUniform(double lo, double hi) {
  std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
  return static_cast<size_t>(std::exp(u(rng_)));
}

// Fills eight bytes per draw, then one draw for each byte left over: n = 11 takes one draw for
// bytes 0 to 7 and three for bytes 8 to 10.
std::string Filler::bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = rng_();
    std::memcpy(s.data() + i, &v, 8);
  }
  for (size_t i = n & ~size_t{7}; i < n; i++) s[i] = static_cast<char>(rng_());
  return s;
}

// bigMax has to be above 1.5 MiB. The gap between 1 and 1.5 MiB keeps the mid and big groups
// apart, which MakeGameSet uses to tell music from textures.
std::vector<size_t> Filler::assetSizes(int small, int mid, int big, double bigMax) {
  std::vector<size_t> sizes;
  for (int i = 0; i < small; i++) sizes.push_back(logUniform(300, 64 * 1024));
  for (int i = 0; i < mid; i++) sizes.push_back(logUniform(64 * 1024, 1024 * 1024));
  for (int i = 0; i < big; i++) sizes.push_back(logUniform(1.5 * 1024 * 1024, bigMax));
  std::shuffle(sizes.begin(), sizes.end(), rng_);
  return sizes;
}

std::string GameSet::endpointsJSON(const std::string& origin) const {
  // Every game host, official and mirror, points at the one served tree.
  json j{{"https://piston-meta.mojang.com", origin + "/meta"},
         {"https://launchermeta.mojang.com", origin + "/meta"},
         {"https://piston-data.mojang.com", origin + "/data"},
         {"https://libraries.minecraft.net", origin + "/lib"},
         {"https://resources.download.minecraft.net", origin + "/res"},
         {"https://bmclapi2.bangbang93.com/maven", origin + "/lib"},
         {"https://bmclapi2.bangbang93.com/assets", origin + "/res"},
         {"https://bmclapi2.bangbang93.com", origin + "/meta"}};
  return j.dump(2);
}

// Builds from the leaves up, since each level records the SHA-1 of the one below: files and asset
// objects first, then the asset index, the description and last the manifest.
GameSet MakeGameSet(const fs::path& work, const fs::path& www, double scale) {
  // The seed is fixed and every size and byte comes from this one generator, so the order of the
  // draws is part of the result. A draw added or moved changes all later files and their hashes.
  Filler fill(7);
  auto logUniform = [&](double lo, double hi) { return fill.logUniform(lo, hi); };
  auto randomBytes = [&](size_t n) { return fill.bytes(n); };
  fs::create_directories(work);
  GameSet out;
  out.id = "bench-1.19";
  // Writes a file under www and records its size and hash. It returns a copy, because a reference
  // into out.files could dangle after the next push_back.
  auto serve = [&](const std::string& rel, const std::string& data) {
    WriteFile(www / rel, data);
    out.files.push_back({rel, data.size(), SHA1Hex(data)});
    out.bytes += data.size();
    return out.files.back();
  };

  // The description: a real one's arguments, rules and Java version, with
  // files of its own.
  json d = json::parse(ReadFile(fs::path(VELMORA_BENCH_SOURCE) / "tests/data/mc/versions/1.19.2.json"));
  d["id"] = out.id;
  // The logging block as the real description has it, with a configuration
  // of our own under the same kind of address: without one, a launcher
  // takes the instance for one made before the block was kept and asks the
  // official description for it again once a run.
  {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration status=\"WARN\">\n  <Appenders>\n"
        "    <Console name=\"SysOut\" target=\"SYSTEM_OUT\"><PatternLayout pattern=\"[%d{HH:mm:ss}] %msg%n\"/></Console>\n"
        "  </Appenders>\n  <Loggers><Root level=\"info\"><AppenderRef ref=\"SysOut\"/></Root></Loggers>\n"
        "</Configuration>\n";
    // The hash is needed before serving because it is part of the path.
    const std::string h = SHA1Hex(xml);
    ServedFile f = serve("data/v1/objects/" + h + "/client-1.12.xml", xml);
    d["logging"]["client"]["file"] = {{"id", "client-1.12.xml"},
                                      {"sha1", f.sha1},
                                      {"size", f.size},
                                      {"url", "https://piston-data.mojang.com/" + f.rel.substr(5)}};
  }

  ServedFile jar = serve("data/v1/objects/client/client.jar", randomBytes(22 << 20));
  // Assigning the whole object drops the template's other downloads, which are not served here.
  // substr(5) removes "data/" from the served path, since endpointsJSON puts that folder in place
  // of the host.
  d["downloads"] = {{"client",
                     {{"sha1", jar.sha1}, {"size", jar.size}, {"url", "https://piston-data.mojang.com/" + jar.rel.substr(5)}}}};

  json libs = json::array();
  // The library count stops shrinking at scale 0.3: scale 1 gives 70, while 0.1 gives 21 and not
  // 7.
  int count = static_cast<int>(70 * std::max(scale, 0.3));
  for (int i = 0; i < count; i++) {
    std::string rel = fmt::format("org/example/lib{0}/1.0/lib{0}-1.0.jar", i);
    ServedFile f = serve("lib/" + rel, randomBytes(logUniform(20 * 1024, 2 * 1024 * 1024)));
    libs.push_back({{"name", fmt::format("org.example:lib{}:1.0", i)},
                    {"downloads",
                     {{"artifact",
                       {{"path", rel}, {"sha1", f.sha1}, {"size", f.size}, {"url", "https://libraries.minecraft.net/" + rel}}}}}});
  }
  // The entries are in a braced list, which is evaluated from left to right, so their random bytes
  // are drawn in a fixed order. The archive is built in work and then passed through serve like
  // the others.
  bool zipped = testsupport::WriteZip(work / "natives.jar",
                                      {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                       {"linux/x64/org/lwjgl/liblwjgl.so", randomBytes(600 * 1024)},
                                       {"linux/x64/org/lwjgl/glfw/libglfw.so", randomBytes(250 * 1024)},
                                       {"linux/x64/org/lwjgl/openal/libopenal.so", randomBytes(1200 * 1024)},
                                       {"linux/x64/org/lwjgl/stb/liblwjgl_stb.so", randomBytes(400 * 1024)}});
  if (!zipped) {
    fmt::print(stderr, "cannot write {}\n", (work / "natives.jar").string());
    std::exit(1);
  }
  {
    std::string rel = "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar";
    ServedFile f = serve("lib/" + rel, ReadFile(work / "natives.jar"));
    libs.push_back({{"name", "org.lwjgl:lwjgl:3.3.1:natives-linux"},
                    {"downloads",
                     {{"artifact",
                       {{"path", rel}, {"sha1", f.sha1}, {"size", f.size}, {"url", "https://libraries.minecraft.net/" + rel}}}}},
                    {"rules", json::array({{{"action", "allow"}, {"os", {{"name", "linux"}}}}})}});
  }
  // Replaces the template's libraries, so that the description names only those served here.
  d["libraries"] = libs;

  // Asset objects: many small textures and sounds, fewer mid-sized ones,
  // some music; named by their SHA-1 as the real ones are.
  std::vector<size_t> sizes = fill.assetSizes(static_cast<int>(2676 * scale), static_cast<int>(250 * scale),
                                              static_cast<int>(74 * scale), 5 * 1024 * 1024);
  json objects = json::object();
  for (size_t i = 0; i < sizes.size(); i++) {
    std::string data = randomBytes(sizes[i]);
    std::string h = SHA1Hex(data);
    serve("res/" + h.substr(0, 2) + "/" + h, data);
    // Sizes above 1 MiB come from the big group alone. The running number keeps the names
    // distinct.
    objects[fmt::format("minecraft/{}/{}.bin", sizes[i] > (1 << 20) ? "music" : "textures", i)] = {{"hash", h},
                                                                                                  {"size", sizes[i]}};
  }
  // Each group's count is cut to a whole number by itself: scale 0.1 gives 267 + 25 + 7 = 299
  // objects.
  out.objects = sizes.size();
  std::string index = json{{"objects", objects}}.dump();
  std::string ih = SHA1Hex(index);
  ServedFile idx = serve("meta/v1/packages/" + ih + "/bench.json", index);
  d["assets"] = "bench";
  d["assetIndex"] = {{"id", "bench"},
                     {"sha1", ih},
                     {"size", idx.size},
                     {"totalSize", out.bytes},
                     {"url", "https://piston-meta.mojang.com/v1/packages/" + ih + "/bench.json"}};

  // The description and the manifest that names it.
  std::string desc = d.dump();
  std::string dh = SHA1Hex(desc);
  ServedFile df = serve("meta/v1/packages/" + dh + "/" + out.id + ".json", desc);
  json manifest = json::parse(ReadFile(fs::path(VELMORA_BENCH_SOURCE) / "tests/data/mc/version_manifest_v2.json"));
  manifest["versions"].insert(manifest["versions"].begin(),
                              json{{"id", out.id},
                                   {"type", "release"},
                                   {"url", "https://piston-meta.mojang.com/" + df.rel.substr(5)},
                                   {"time", "2022-08-05T11:57:05+00:00"},
                                   {"releaseTime", "2022-08-05T11:57:05+00:00"},
                                   {"sha1", dh},
                                   {"complianceLevel", 1}});
  // Written without serve, so the manifest appears neither in out.files nor in out.bytes.
  WriteFile(www / "meta/mc/game/version_manifest_v2.json", manifest.dump());
  // The mirror serves the meta and the data hosts under one root, as the
  // real one does: its root is the meta folder, so the data host's objects
  // (the logging configuration, the client jar) are linked in beside the
  // packages. Without them the mirror answers 404 where the real one
  // answers the file, and a launcher that asks it first waits out its
  // retries.
  std::error_code ec;
  // The target is relative to meta/v1, so two steps up lead to www and the link survives a move of
  // the tree. Errors are ignored, which covers a link already present from an earlier call.
  fs::create_directory_symlink("../../data/v1/objects", www / "meta/v1/objects", ec);
  return out;
}

// ---- reporting ----

void Goal(const std::string& what, double value, const std::string& unit, const std::string& peer, double peerValue,
          const std::string& goal, bool met) {
  // The ratio is left out when the peer has no positive figure, which avoids a division by zero.
  // met is the caller's verdict and is not derived from the ratio.
  std::string ratio = peerValue > 0 ? fmt::format(", ratio {:.2f}", value / peerValue) : "";
  fmt::print("GOAL {:<34} {:>9.2f} {:<3} ({} {:.2f} {}{})  goal: {}  {}\n", what, value, unit, peer, peerValue, unit,
             ratio, goal, met ? "MET" : "NOT MET");
}

std::string LoadText() {
  // These zeros are what gets printed if getloadavg fails.
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  return fmt::format("load average {:.1f} on {} cores", load[0], std::thread::hardware_concurrency());
}

// ---- cores ----

std::vector<int> AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int i = 0; i < CPU_SETSIZE; i++)
    if (CPU_ISSET(i, &set)) out.push_back(i);
  return out;
}

namespace {

// Idle (idle + iowait) and total ticks of each core.
std::map<int, std::pair<double, double>> coreTicks() {
  std::map<int, std::pair<double, double>> out;
  std::istringstream in(ReadFile("/proc/stat"));
  std::string line;
  while (std::getline(in, line)) {
    // Skips the summary line, whose fourth character is a space, and keeps lines such as "cpu3".
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
    std::istringstream f(line.substr(3));
    int cpu = -1;
    f >> cpu;
    double v = 0, total = 0, idle = 0;
    for (int k = 0; f >> v; k++) {
      total += v;
      // Fields 3 and 4, counted from zero, are idle and iowait. "cpu2 100 0 50 800 50" gives idle
      // 850 and total 1000.
      if (k == 3 || k == 4) idle += v;
    }
    out[cpu] = {idle, total};
  }
  return out;
}

}  // namespace

// Returns every allowed core at once, without sampling, when there are no more than n. Otherwise
// the call blocks for half a second between two readings.
std::vector<int> QuietCores(int n) {
  std::vector<int> allowed = AllowedCores();
  if (static_cast<int>(allowed.size()) <= n) return allowed;
  auto a = coreTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto b = coreTicks();
  std::vector<std::pair<double, int>> idle;  // share of the moment spent idle
  for (int c : allowed) {
    double dt = b[c].second - a[c].second;
    // A core whose idle ticks rose by 45 out of 50 scores 0.9. One with no new ticks, or missing
    // from /proc/stat, scores 0 and sorts last.
    idle.push_back({dt > 0 ? (b[c].first - a[c].first) / dt : 0.0, c});
  }
  // The stable sort keeps the lower-numbered core first among equals.
  std::stable_sort(idle.begin(), idle.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<int> out;
  for (int i = 0; i < n; i++) out.push_back(idle[static_cast<size_t>(i)].second);
  std::sort(out.begin(), out.end());
  return out;
}

std::string CoresText(const std::vector<int>& cores) {
  std::string out;
  for (int c : cores) out += (out.empty() ? "" : ",") + std::to_string(c);
  return out;
}

std::vector<int> ParseCores(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    // One bad item rejects the whole list, so "2,,5" and "2, 5" both give an empty one. The limit
    // of four digits keeps stoi in range.
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos || item.size() > 4) return {};
    out.push_back(std::stoi(item));
  }
  return out;
}

Pinned::Pinned(const std::vector<int>& cores) {
  if (cores.empty()) return;
  // The old set has to be read before the new one is applied, as the destructor restores from it.
  prev_ = AllowedCores();
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores)
    if (c >= 0 && c < CPU_SETSIZE) CPU_SET(c, &set);
  // The pid 0 means the calling thread, so the object should be destroyed on the thread that made
  // it. A failure ends the program, so no figures are taken on the wrong cores.
  if (::sched_setaffinity(0, sizeof set, &set) != 0) {
    fmt::print(stderr, "cannot pin to cores {}: {}\n", CoresText(cores), std::strerror(errno));
    std::exit(1);
  }
  set_ = true;
}

Pinned::~Pinned() {
  // set_ is true only after a successful pin, so an object made with an empty list changes nothing
  // here either.
  if (!set_) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : prev_) CPU_SET(c, &set);
  (void)::sched_setaffinity(0, sizeof set, &set);
}

}  // namespace bench
