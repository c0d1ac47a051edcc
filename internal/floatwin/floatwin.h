#pragma once
// The desktop widget: a small always-visible window of its own process that
// shows the launcher's account, the active download and the running
// instances, read from the main process's local API.
namespace floatwin {

// Runs the widget against the API at 127.0.0.1:<port> and returns when its
// window is gone. A port of 0 or less, no display, or a GUI toolkit that
// cannot start returns at once. With parent above 0 the widget closes itself
// about 2 s after that process has ended.
void RunWidget(int port, bool top, bool movable, int parent);

// Whether the process runs: above 0, present, and not a zombie.
bool Alive(int pid);

}  // namespace floatwin
