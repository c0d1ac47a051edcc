#pragma once
// What the tray side of the entry point (app/tray.cpp) leaves to each
// system: the close question's wording, how the window pointer learns of the
// window's end, and on which thread a wake shows the window.
#include <functional>

#include "app/window.h"

namespace app::detail {

// The question asked at a close while a tray icon shows.
const char* trayCloseQuestion();

// Lets *slot go back to nullptr once the window is destroyed (where the
// system can say so).
void watchTrayWindow(GtkWindow** slot);

// What a wake from a second start runs to show the window.
std::function<void()> wakeToShow(void (*show)());

}  // namespace app::detail
