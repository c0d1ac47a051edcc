#pragma once
// What the operating system file of this package provides: the server
// child process with its console pipe, the hand-start script and the port
// test. Private to package server.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace server::platform {

// What names a running server process across launcher runs: its id, the
// stamp of its start (so an id the system has handed to another process is
// never taken for it) and where its console input can be reached again.
struct RunInfo {
  int pid = 0;
  std::string stamp;
  std::string console;
};

// One started (or taken back) server process. write and kill may be called
// from any thread while another waits. Dropping the object never ends the
// process: a server outlives the launcher.
class Process {
 public:
  virtual ~Process() = default;
  virtual int pid() const = 0;
  virtual RunInfo info() const = 0;
  // Writes all of data to the process's standard input in one piece.
  virtual util::Status write(std::string_view data) = 0;
  // Blocks until the process has ended (called once, by the watcher); its
  // exit code (on Linux 128 + the signal for a process a signal ended; -1
  // for a process taken back, whose code the system keeps for its parent).
  virtual int wait() = 0;
  // Ends the process at once; nothing once it has ended.
  virtual void kill() = 0;
};

// Empties (or creates) the console log, then starts java with args in dir:
// standard output and error into the log, standard input a pipe that the
// server itself keeps open for writing too (so the launcher's end can go
// with the launcher and be had again, and the server never reads an end of
// input), no window, the launcher's environment. Errors: the log's or the
// pipe's unchanged, a failed start as "启动失败：<cause>".
util::Result<std::shared_ptr<Process>> spawn(const std::string& java, const std::vector<std::string>& args,
                                             const std::string& dir, const std::string& logPath);

// The process that info names when it still runs with the same start stamp,
// with its console input reached again; an error otherwise.
util::Result<std::shared_ptr<Process>> attach(const RunInfo& info);

// The start stamp of a running process ("" when no process has that id, or
// it has ended): /proc/<pid>/stat's start time with the boot's id on Linux,
// the creation time from GetProcessTimes on Windows.
std::string startStamp(int pid);

// The script in dir that starts the server by hand with the same command
// (start.bat on Windows, start.sh elsewhere); failures are ignored.
void writeStartScript(const std::string& dir, const std::string& java, const std::vector<std::string>& args);

// Whether a TCP listener on every local address could take the port now.
bool canListen(int port);

}  // namespace server::platform
