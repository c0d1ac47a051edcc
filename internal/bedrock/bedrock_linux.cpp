// Linux has no Bedrock Edition: the game is published for Windows, consoles
// and phones only, so the query says that rather than that no Windows copy
// was found, and there is nothing the system could start.
#include <cstdlib>

#include "bedrock/bedrock.h"

namespace bedrock::platform {

util::Result<std::vector<App>> Query() {
  return util::Error("Linux 上没有 Minecraft 基岩版：基岩版只发布了 Windows、主机和手机版本");
}

util::Status Start(const App&) { return util::Error("这个系统不能运行基岩版"); }

std::string LocalAppData() {
  const char* v = std::getenv("LOCALAPPDATA");
  return v ? v : "";
}

}  // namespace bedrock::platform
