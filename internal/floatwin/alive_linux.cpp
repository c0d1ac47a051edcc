// Whether the launcher's main process still runs, for the parent watch.
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "floatwin/floatwin.h"

namespace floatwin {

bool Alive(int pid) {
  if (pid <= 0) return false;
  // EPERM: the process exists but belongs to someone else.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // An ended process that nobody has reaped yet still answers kill: its state
  // (the field after the command name) tells.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;  // no /proc, or just gone
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace floatwin
