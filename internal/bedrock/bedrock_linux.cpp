// Linux has no Bedrock Edition app packages: the query finds none, and there
// is nothing the system could start.
#include <cstdlib>

#include "bedrock/bedrock.h"

namespace bedrock::platform {

util::Result<std::vector<App>> Query() {
  return util::Error("没有检测到已安装的基岩版（Minecraft for Windows）");
}

util::Status Start(const App&) { return util::Error("这个系统不能运行基岩版"); }

std::string LocalAppData() {
  const char* v = std::getenv("LOCALAPPDATA");
  return v ? v : "";
}

}  // namespace bedrock::platform
