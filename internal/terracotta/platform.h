#pragma once
// What the operating system file of this package provides: the files the
// build carries and the hidden tool process. Private to package terracotta.
#include <memory>
#include <string>
#include <vector>

#include "terracotta/terracotta.h"
#include "util/result.h"

namespace terracotta::platform {

// The tool's files this build carries, the executable first; empty where
// none travels with the program.
const std::vector<File>& carried();

// One started tool process. kill may be called from any thread while another
// waits.
class Process {
 public:
  virtual ~Process() = default;
  // Blocks until the process has ended (called once, by its watcher).
  virtual void wait() = 0;
  // Ends the process at once; nothing once it has ended.
  virtual void kill() = 0;
};

// Starts exe with args in dir as working folder, hidden: no window, no
// console, nothing of the launcher's standard streams. A failed start is the
// system's error.
util::Result<std::shared_ptr<Process>> spawn(const std::string& exe, const std::vector<std::string>& args,
                                             const std::string& dir);

}  // namespace terracotta::platform
