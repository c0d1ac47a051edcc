#pragma once
// What every benchmark shares: temporary trees, nginx on 127.0.0.1, the real
// launcher started in a folder of its own, timed commands and processes,
// the game-shaped file set, and the goal lines they print.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d);
double Millis(Clock::duration d);
double Median(std::vector<double> v);
// The p-th percentile (0..100) by nearest rank.
double Percentile(std::vector<double> v, double p);

// A temporary folder readable by nginx's workers, removed at the end unless kept.
class TempRoot {
 public:
  explicit TempRoot(const std::string& name, bool keep = false);
  ~TempRoot();
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
  bool keep_;
};

int FreePort();
bool WaitPort(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));
void WriteFile(const fs::path& p, const std::string& data);
std::string ReadFile(const fs::path& p);
std::string SHA1Hex(const std::string& data);
// The tool on PATH (or in /usr/sbin), else "".
std::string Tool(const std::string& name);

// What a process has used so far, from /proc.
struct ProcUse {
  double cpu = 0;     // user + system seconds, all threads
  double sys = 0;     // of which in the kernel
  long rssKB = 0;     // resident now
  long peakKB = 0;    // highest resident so far
};
ProcUse Use(pid_t pid);
// The CPU seconds of a process's live threads from the scheduler's own
// nanosecond counts (/proc/<pid>/task/*/schedstat): fine enough for one
// request, where the tick counts of Use are 10 ms steps.
double ThreadsCPU(pid_t pid);
// Each live thread of a process, from the scheduler's counts: its name,
// the seconds it ran and the seconds it was ready to run but waited for a
// core (the share of a pinned run that the cores were too few for).
struct ThreadTime {
  std::string name;
  double run = 0;
  double ready = 0;
};
std::map<int, ThreadTime> ThreadTimes(pid_t pid);

// A command run to its end: wall time, the CPU seconds of it and its
// children, its exit code.
struct Timed {
  double wall = 0;
  double cpu = 0;
  double sys = 0;  // of which in the kernel
  int code = -1;
};
Timed Run(const std::vector<std::string>& argv, bool quiet = true);

// nginx serving a folder on 127.0.0.1 with keep-alive, sendfile and two
// workers (or one, for latency figures).
struct NginxOptions {
  int workers = 2;
  // An access log format ("" for no log), written to <work>/logs/access.log.
  std::string logFormat;
  // More lines for the server block.
  std::string server;
};
class Nginx {
 public:
  Nginx(const fs::path& work, const fs::path& www, int workers = 2);
  Nginx(const fs::path& work, const fs::path& www, const NginxOptions& o);
  ~Nginx();
  int port() const { return port_; }
  std::string origin() const;
  pid_t pid() const { return pid_; }
  // The master and its workers together.
  ProcUse use() const;
  bool ok() const { return ok_; }
  // Time from the start of nginx to its first answered request.
  double startMillis() const { return startMs_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool ok_ = false;
  double startMs_ = 0;
};

// The real launcher (the build's velmora-launcher, copied into a folder of
// its own, its game and data folders beside it) with -headless on a free port.
class Launcher {
 public:
  // env: added to the environment (VELMORA_ENDPOINTS, HOME...).
  Launcher(const fs::path& dir, std::map<std::string, std::string> env = {});
  ~Launcher();
  bool ok() const { return ok_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string base() const;
  // Time from exec to the first answered request (GET /api/system).
  double firstAnswerMillis() const { return firstMs_; }
  ProcUse use() const { return Use(pid_); }
  // Waits until the process has used no CPU for a while (at most 30 s).
  void settle() const;
  fs::path dir() const { return dir_; }
  fs::path mc() const { return dir_ / ".minecraft"; }
  fs::path data() const { return dir_ / "VELMORA"; }
  // A kept-alive client to the launcher's API.
  std::unique_ptr<httplib::Client> client() const;
  void stop();

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ok_ = false;
  double firstMs_ = 0;
};

// A program started with env added to the environment (quiet: its output
// goes nowhere), and its end (SIGKILL, then reaped).
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
            bool quiet = true, const fs::path& cwd = {});
void KillWait(pid_t pid);
// Processes that keep a core busy each until the object ends.
class Busy {
 public:
  explicit Busy(int count);
  ~Busy();

 private:
  std::vector<pid_t> pids_;
};

// The path of the executable under test.
std::string LauncherExe();
// A sandbox home for launchers (HOME, XDG_*), so no real user file is touched.
std::map<std::string, std::string> SandboxEnv(const fs::path& home);

// ---- the game-shaped file set ----

// Seeded random sizes and bytes, so every run serves the same set.
class Filler {
 public:
  explicit Filler(uint64_t seed) : rng_(seed) {}
  // A size between lo and hi, small ones more often (log-uniform).
  size_t logUniform(double lo, double hi);
  std::string bytes(size_t n);
  uint64_t next() { return rng_(); }
  // The sizes of a game's asset objects, shuffled: small textures, sounds
  // and language files, mid-sized ones, and music up to bigMax bytes.
  std::vector<size_t> assetSizes(int small, int mid, int big, double bigMax);

 private:
  std::mt19937_64 rng_;
};

struct ServedFile {
  std::string rel;  // path under the served root
  size_t size = 0;
  std::string sha1;
};

// A vanilla-shaped version served from www: the manifest and description on
// meta/, the client jar on data/, libraries (and a natives jar) on lib/, the
// asset index on meta/ and the objects on res/. scale 1 gives 3,000 asset
// objects and about 400 MB in all.
struct GameSet {
  std::string id;
  std::vector<ServedFile> files;  // every file an install fetches
  size_t objects = 0;
  size_t bytes = 0;
  std::string endpointsJSON(const std::string& origin) const;
};
GameSet MakeGameSet(const fs::path& work, const fs::path& www, double scale);

// One goal line: the figure, the peer's beside it with the ratio, the goal.
void Goal(const std::string& what, double value, const std::string& unit, const std::string& peer, double peerValue,
          const std::string& goal, bool met);
// How loaded the machine is now (the 1-minute load average and the cores).
std::string LoadText();

// ---- cores ----

// The cores this process may run on.
std::vector<int> AllowedCores();
// The n allowed cores that were idlest over the last moment (sampled from
// /proc/stat), in ascending order: where a pinned comparison disturbs the
// machine's other work least and is disturbed least by it.
std::vector<int> QuietCores(int n);
// "2,5" for {2, 5}; and back (empty on a malformed list).
std::string CoresText(const std::vector<int>& cores);
std::vector<int> ParseCores(const std::string& text);
// While it lives, the calling thread runs on cores only; a process forked
// meanwhile (a launcher, a peer, and every thread or child of theirs) keeps
// that set for good. The earlier set comes back at the end. Empty: no change.
class Pinned {
 public:
  explicit Pinned(const std::vector<int>& cores);
  ~Pinned();
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;

 private:
  std::vector<int> prev_;
  bool set_ = false;
};

}  // namespace bench
