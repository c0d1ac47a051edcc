#pragma once
// The libraries each system's build links (credits_<os>.cpp): the Linux
// build takes the distribution's shared libraries, the Windows build links
// its own static copies and the system's own facilities (GDI, BCrypt,
// Schannel, DPAPI), which need no credit. Private to package credits.
#include <vector>

#include "credits/credits.h"

namespace credits::detail {

// In the order the about page lists them, after the fixed components.
std::vector<Component> Linked();

}  // namespace credits::detail
