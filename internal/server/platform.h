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

// One started server process. write and kill may be called from any thread
// while another waits.
class Process {
 public:
  virtual ~Process() = default;
  virtual int pid() const = 0;
  // Writes all of data to the process's standard input in one piece.
  virtual util::Status write(std::string_view data) = 0;
  // Blocks until the process has ended (called once, by the watcher); its
  // exit code (on Linux 128 + the signal for a process a signal ended).
  virtual int wait() = 0;
  // Ends the process at once; nothing once it has ended.
  virtual void kill() = 0;
};

// Empties (or creates) the console log, then starts java with args in dir:
// standard output and error into the log, standard input a pipe, no window,
// the launcher's environment. Errors: the log's or the pipe's unchanged, a
// failed start as "启动失败：<cause>".
util::Result<std::shared_ptr<Process>> spawn(const std::string& java, const std::vector<std::string>& args,
                                             const std::string& dir, const std::string& logPath);

// The script in dir that starts the server by hand with the same command
// (start.bat on Windows, start.sh elsewhere); failures are ignored.
void writeStartScript(const std::string& dir, const std::string& java, const std::vector<std::string>& args);

// Whether a TCP listener on every local address could take the port now.
bool canListen(int port);

}  // namespace server::platform
