#include "cfg/cfg.h"

namespace cfg {

Paths InitPaths() { return {}; }

}  // namespace cfg
