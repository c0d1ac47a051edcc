#pragma once
// Folders and configuration of the launcher.
#include <string>

#include "util/result.h"

namespace cfg {

// The process-wide folder triple.
struct Paths {
  std::string GameRoot;  // the folder that holds the game directory
  std::string MC;        // the game directory (.minecraft)
  std::string Data;      // the launcher data directory (VELMORA)
};

Paths InitPaths();
inline Paths P() { return InitPaths(); }

}  // namespace cfg
