#pragma once
// Child processes: argument vectors only (never a shell string); the
// launcher's own descriptors are close-on-exec, so none leak into children.
// On Windows: CreateProcessW with the vector quoted so the child's runtime
// reads back exactly its elements, CREATE_NO_WINDOW (no console window),
// only the child's own pipe ends and NUL handles inherited; pid is the
// process id, whose handle stays open until Wait reaps the child, and the
// descriptors are the C runtime's (_read, _write, _close).
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace util {

struct SpawnOptions {
  std::vector<std::string> argv;                // argv[0] is the program (a path, or a name looked up in PATH)
  std::map<std::string, std::string> setEnv;    // added to (or replacing in) the inherited environment
  std::vector<std::string> unsetEnv;            // removed from the inherited environment
  std::string cwd;                              // empty: the launcher's own
  bool captureOutput = false;                   // stdout and stderr into one pipe (Child::outFd)
  bool stdinPipe = false;                       // a pipe to the child's stdin (Child::inFd)
  bool quiet = false;                           // stdout and stderr to /dev/null, NUL on Windows (ignored with captureOutput)
  bool newSession = false;                      // setsid: not killed with the launcher's terminal (Windows: a new
                                                // process group in a job object of its own, see WatchedChild)
};

struct Child {
  pid_t pid = -1;
  int outFd = -1;  // read end of the output pipe, or -1
  int inFd = -1;   // write end of the stdin pipe, or -1
};

Result<Child> Spawn(const SpawnOptions& opts);

// Waits for the child to end; the exit code, or 128+signal (on Windows the
// exit code; -1 for a pid Spawn did not start and no process has).
int Wait(pid_t pid);

// Starts a program and forgets it (a thread reaps it).
Status StartDetached(const SpawnOptions& opts);

// Runs a program to its end and gathers its output; the exit code beside it.
struct RunResult {
  int exitCode = -1;
  std::string output;
};
Result<RunResult> Run(const SpawnOptions& opts, int timeoutMs = 0);

// The full path of a program found in PATH (on Windows with the PATHEXT
// extensions tried for a name without one, e.g. "java" -> "java.exe"; a
// batch file's arguments that cmd.exe would read as commands are refused by
// Spawn).
std::optional<std::string> LookPath(const std::string& name);

// The launcher's own executable.
Result<std::string> ExecutablePath();

// Raises the soft limit of open files to the hard limit: every connection of
// the local API holds one, and the usual soft limit (1024) is soon reached.
// Nothing on Windows: sockets are not capped by such a limit.
void RaiseOpenFileLimit();

// Files and folders this process creates from now on are its user's alone
// (0600 files, 0700 folders where the code asks for 0644 and 0755): on Linux
// a umask of 077 set once at start, which the programs it starts inherit.
// Nothing on Windows, where a new file takes the access list of its folder.
void KeepNewFilesPrivate();

// Takes the group's and others' access away from what lies in folder (the
// folder itself too), down to depth levels below it, skipping the folders
// named in skip at its top: what an older version left readable by every
// user. Links are neither followed nor changed. Nothing on Windows.
void MakeTreePrivate(const std::string& folder, int depth, const std::vector<std::string>& skip = {});

}  // namespace util
