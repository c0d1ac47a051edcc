#pragma once
// The system handles of the children Spawn started on Windows, kept until
// the child is reaped: the handle keeps the process id from being handed to
// another process, so a wait or a kill never reaches a stranger (Windows
// builds only; proc_windows.cpp and child_windows.cpp share it).
#include <sys/types.h>

namespace util::winproc {

// Registers a started child: its process handle and, for a child that leads
// a group of its own, the job object holding it and what it starts (or null).
void Track(pid_t pid, void* process, void* job);

// Blocks until the child has ended; false when pid is not a tracked child
// and no process of that id can be opened.
bool WaitEnd(pid_t pid);

// The exit code of an ended child; its handles are closed and it is
// forgotten. -1 when it is not known.
int Reap(pid_t pid);

// Ends the child at once (its whole job with group); nothing when it is not
// tracked or has ended.
void Terminate(pid_t pid, bool group);

// Exit code given to a child ended by Terminate, the way Task Manager ends
// a process.
inline constexpr unsigned kKilledExitCode = 1;

}  // namespace util::winproc
