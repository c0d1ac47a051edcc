#pragma once
// Handing a folder or a link to the desktop: the file manager or browser of
// the session opens it, and the launcher does not wait for it.
#include <string>

#include "util/result.h"

namespace api {

// Opens target (a folder, a file's folder or a web address) with the
// desktop: xdg-open on Linux, Explorer on Windows. target is passed as one
// argument, never through a shell.
util::Status openInShell(const std::string& target);

}  // namespace api
