// The real executable in widget mode ends at once when there is no port or
// no display to show the window on.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/mockhttp.h"
#include "support/sandbox.h"

namespace {

using testsupport::LauncherProcess;
using testsupport::MockHTTP;

TEST(WidgetProcess, EndsAtOnceWithoutAPortOrADisplay) {
  testsupport::Sandbox sandbox;
  testsupport::TempDir dir;
  MockHTTP api;
  api.on("/api/float", MockHTTP::Reply{200, "{}"});
  std::string port = api.base().substr(api.base().rfind(':') + 1);
  struct Case {
    std::vector<std::string> args;
    const char* display;
  } cases[] = {
      {{"-float", "-port", "0"}, ":0"},
      {{"-float", "-port", port, "-float-parent", "1"}, ""},
      {{"-float", "-port", port}, ":987654"},  // a display that cannot be opened
  };
  for (const auto& c : cases) {
    auto env = sandbox.env();
    env["DISPLAY"] = c.display;
    env["WAYLAND_DISPLAY"] = "";
    auto start = std::chrono::steady_clock::now();
    LauncherProcess p(dir / "app", c.args, env);
    EXPECT_EQ(p.wait(5000), 0) << testing::PrintToString(c.args) << p.output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
  EXPECT_EQ(api.total(), 0u);
}

}  // namespace
