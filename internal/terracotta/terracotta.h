#pragma once
// The peer-to-peer multiplayer tool 陶瓦联机 (Terracotta 0.4.2): an outside
// program that lets players join each other's local-network worlds without a
// public address. The launcher writes the tool's files into tools/terracotta
// of the data directory, starts it hidden with a port file to fill, learns
// the port of its local HTTP API from that file, drives it through that API
// (host, join, reset, state) and stops it.
//
// Which files travel with the program and how a process is started is
// platform code (terracotta_<os>.cpp). The tool is a Windows program: the
// Linux build carries none, so Start reports that and starts nothing.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/result.h"

namespace terracotta {

using Millis = std::chrono::milliseconds;

inline constexpr std::string_view kExe = "terracotta.exe";
inline constexpr std::string_view kRuntime = "VCRUNTIME140.DLL";
// The largest reply body read from the tool.
inline constexpr std::size_t kBodyCap = std::size_t{1} << 20;

// One file of the tool as the program carries it.
struct File {
  std::string name;       // plain file name inside the tool's folder
  std::string_view data;  // the bytes (static, or owned by hold)
  unsigned mode = 0644;
  std::shared_ptr<const std::string> hold;

  // A file whose bytes it owns.
  static File Owned(std::string name, std::string bytes, unsigned mode);
};

// The tool's files: the executable first, then what it needs beside it.
// Empty where no tool travels with the program.
struct Payload {
  std::vector<File> files;
  bool empty() const { return files.empty(); }
};

// What this build carries.
Payload Carried();

// The tool's state as /state reports it; keys of the reply that are not
// listed here are dropped.
struct State {
  std::string state;            // "waiting", "host-ok", "guest-ok", "exception", ...
  std::int64_t index = 0;
  std::string room;
  std::string url;              // where the game connects to (guest)
  std::int64_t type = 0;        // the kind of failure in state "exception"
  std::string difficulty;
  std::string profiles;         // the raw JSON value; "" when the reply had none
  std::int64_t profileIndex = 0;
};

// The state as a JSON object text with the tool's keys, in the order above
// (profiles as it came, null when absent).
std::string StateJSON(const State& s);

// The tool's folder: tools/terracotta of the data directory.
std::string Dir();

// True when path exists, is no folder, and has exactly size bytes.
bool sameSize(const std::string& path, std::int64_t size);

// The port of a port file: the first `"port"\s*:\s*(\d+)` in it, counted only
// from 1 to 65535. Nothing for any other number, no match, an empty or a
// missing file.
std::optional<int> readPortFile(const std::string& path);

// One GET on the tool's API at http://127.0.0.1:<port><path>, never through a
// proxy, within limit. Transport failures and time-outs as the client words
// them; a status of 400 or more is "上游返回 %d：%s" with the trimmed body.
// The body is read up to kBodyCap.
util::Result<std::string> get(int port, const std::string& path, Millis limit);

// name=value pairs joined by "&", each value escaped by urlEscape; pairs with
// an empty value are left out.
std::string query(const std::map<std::string, std::string>& values);

// Percent-encoding of one query value: A-Z, a-z, 0-9, "-", "_" and "." stay,
// every other byte (also "/" and "~") becomes %XX in upper-case hexadecimal.
std::string urlEscape(std::string_view s);

namespace platform {
class Process;
}

// Waits of the manager. The launcher keeps the defaults; tests shorten them.
struct Options {
  Millis portWait{30000};  // for the port file after the process starts
  Millis portPoll{150};    // between two readings of the port file
  Millis stopWait{3000};   // for the process to end after the panic request
};

// The one tool process this launcher runs. All methods may be called from any
// thread. Start calls are serialised among themselves, so two never start two
// tools; a Stop ends a start that is still waiting for its port, too.
class Manager {
 public:
  explicit Manager(Payload payload = Carried(), Options options = {});
  // Ends every process this manager started that still runs and waits for
  // their watchers (the process-wide manager is never destroyed).
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Whether this manager has the tool's files to start it with.
  bool Carries() const { return !payload_.empty(); }
  // The registered tool's port; 0 when none is registered.
  int Port() const;
  // Makes sure a tool runs (the registered one when it answers /meta, else a
  // fresh one) and returns its port.
  util::Result<int> Start();
  // The tool's current state; "陶瓦联机还没启动" with no registered tool.
  util::Result<terracotta::State> State();
  // Asks the tool to open a room for the local game.
  util::Status Host(const std::string& room, const std::string& player);
  // Asks the tool to join a room.
  util::Status Join(const std::string& room, const std::string& player);
  // Returns the tool to its idle state; nothing to do without a tool.
  util::Status Reset();
  // Stops the tool (panic request, at most stopWait for its end, then kill);
  // always succeeds.
  util::Status Stop();

 private:
  struct Signal;
  struct Watch;

  // True when the tool on that port answers /meta within 1.5 s.
  bool probe(int p);
  // Writes the tool's files and sets portFile; the executable's path. The
  // caller holds mu.
  util::Result<std::string> ensureLocked();
  // Starts the watcher of proc: it waits for the process to end, clears the
  // record when registered and proc is still the registered process, then
  // fires sig. This manager joins the thread later.
  void watch(std::shared_ptr<platform::Process> proc, std::shared_ptr<Signal> sig, bool registered);

  mutable std::mutex mu;  // guards cmd, port, portFile, exited, starting and stops
  std::shared_ptr<platform::Process> cmd;
  int port = 0;
  std::string portFile;
  std::shared_ptr<Signal> exited;
  std::shared_ptr<platform::Process> starting;  // started, its port not known yet
  std::uint64_t stops = 0;                      // Stop calls so far

  std::mutex startMu;  // one Start at a time

  std::mutex watchMu;
  std::vector<std::unique_ptr<Watch>> watches;

  const Payload payload_;
  const Options options_;
};

// The process-wide manager (the platform's carried files, default waits).
Manager& Global();

}  // namespace terracotta
