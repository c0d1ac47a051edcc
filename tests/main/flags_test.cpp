/*
 * Checks the launcher's start-up helpers by calling them directly: command-line parsing, reading a
 * port out of a base address, deleting an old app.exe, the log that opens late and, outside
 * Windows, the toolkit's environment hints. Tests that touch files work in temporary folders. The
 * log asks a callback for its data folder, so the tests steer it by changing the string that
 * callback returns. The hints test changes the environment of the whole test process, so it clears
 * its variables before each case and after the last.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "support/sandbox.h"

using app::ParseFlags;

TEST(Flags, Defaults) {
  auto r = ParseFlags({}, "prog");
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.flags.port, 0);
  EXPECT_FALSE(r.flags.headless);
  EXPECT_FALSE(r.flags.nowebview);
  EXPECT_FALSE(r.flags.floatMode);
  EXPECT_TRUE(r.flags.floatTop);
  EXPECT_TRUE(r.flags.floatMovable);
  EXPECT_EQ(r.flags.floatParent, 0);
}

TEST(Flags, AcceptedForms) {
  // The expected values list floatTop before floatMode, and floatTop is true unless a row turns it
  // off. A boolean flag takes a value only after "=", so in "--float --port 5" the bare flag
  // leaves the next argument alone. Integers may carry a base prefix: 0x10 gives 16.
  struct Case {
    std::vector<std::string> args;
    int port;
    bool headless, floatTop, floatMode;
    int parent;
  } cases[] = {
      {{"-port", "8080"}, 8080, false, true, false, 0},
      {{"--port=8080"}, 8080, false, true, false, 0},
      {{"-port=0x10"}, 16, false, true, false, 0},
      {{"-headless"}, 0, true, true, false, 0},
      {{"--headless=false"}, 0, false, true, false, 0},
      {{"-float-top=false", "-float"}, 0, false, false, true, 0},
      {{"--float", "--port", "5", "--float-top=0", "--float-parent=42"}, 5, false, false, true, 42},
      {{"-float-top=F"}, 0, false, false, false, 0},
      // parsing stops at the first argument that is not a flag
      {{"-port", "7", "extra", "-headless"}, 7, false, true, false, 0},
      {{"--", "-headless"}, 0, false, true, false, 0},
      // the integer flags take the next argument even when it looks like a number with a sign
      {{"-port", "-1"}, -1, false, true, false, 0},
  };
  for (auto& c : cases) {
    auto r = ParseFlags(c.args, "prog");
    std::string label = testing::PrintToString(c.args);
    // Stops at the first rejected row, since its flags would mean nothing; the parser's output
    // goes into the message.
    ASSERT_EQ(r.exitCode, -1) << label << r.output;
    EXPECT_EQ(r.flags.port, c.port) << label;
    EXPECT_EQ(r.flags.headless, c.headless) << label;
    EXPECT_EQ(r.flags.floatTop, c.floatTop) << label;
    EXPECT_EQ(r.flags.floatMode, c.floatMode) << label;
    EXPECT_EQ(r.flags.floatParent, c.parent) << label;
  }
}

TEST(Flags, ErrorsAndHelp) {
  // Three dashes or an empty name are syntax errors, not unknown flags. 08 is refused although
  // 0x10 passes, and 99999999999 is beyond a 32-bit integer.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{"-nosuch"}, 2, "flag provided but not defined: -nosuch"},
      {{"-port"}, 2, "flag needs an argument: -port"},
      {{"-port", "abc"}, 2, "invalid value \"abc\" for flag -port"},
      {{"-port=08"}, 2, "invalid value"},
      {{"-port=99999999999"}, 2, "invalid value"},
      {{"-headless=yes"}, 2, "invalid boolean value \"yes\" for -headless"},
      {{"---port=1"}, 2, "bad flag syntax"},
      {{"-=1"}, 2, "bad flag syntax"},
      {{"-h"}, 0, "Usage of prog"},
      {{"--help"}, 0, "Usage of prog"},
  };
  for (auto& c : cases) {
    auto r = ParseFlags(c.args, "prog");
    std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(r.exitCode, c.code) << label;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << label << ": " << r.output;
    // The port flag's help text serves as the sign that usage was printed, for errors as well as
    // for help.
    EXPECT_NE(r.output.find("HTTP 端口，0 表示随机"), std::string::npos) << "usage follows: " << label;
  }
}

TEST(PortFromBase, Table) {
  // The port is what follows the last colon, so "a:b:80" gives 80. It must be a number to its end:
  // "12ab" gives 0, and so does an address without a port, where the last colon is the one of the
  // scheme.
  struct Case {
    const char* base;
    int port;
  } cases[] = {{"http://127.0.0.1:5123", 5123}, {"http://127.0.0.1", 0}, {"http://127.0.0.1:", 0},
               {"nocolon", 0}, {"http://127.0.0.1:12ab", 0}, {"a:b:80", 80}};
  for (auto& c : cases) EXPECT_EQ(app::portFromBase(c.base), c.port) << c.base;
}

TEST(LegacyAppExe, DeletedUnlessItIsTheExecutable) {
  struct Case {
    const char* exeName;
    bool removed;
  } cases[] = {{"velmora-launcher", true}, {"app.exe", false}, {"APP.EXE", false}, {"App.Exe", false},
               {"launcher.exe", true}};
  // The file on disk is app.exe in each row; only the name passed as the running executable
  // varies. It is compared without regard to letter case, so "APP.EXE" protects the file.
  for (auto& c : cases) {
    testsupport::TempDir dir;
    testsupport::WriteAll(dir / "app.exe", "x");
    app::cleanupLegacyAppExeIn(dir.path().string(), c.exeName);
    EXPECT_EQ(!std::filesystem::exists(dir / "app.exe"), c.removed) << c.exeName;
  }
  testsupport::TempDir empty;
  app::cleanupLegacyAppExeIn(empty.path().string(), "x");  // nothing there: no error
}

TEST(LazyLog, OpensOnFirstWriteAndFollowsTheDataDirectory) {
  testsupport::TempDir dir;
  std::string data = (dir / "one").string();
  app::LazyLog log([&] { return data; });
  log.Write("a\n");
  log.Write("b\n");
  // Read while the log is still open, so lines must reach the file without a Close. The log also
  // creates the missing folders itself.
  EXPECT_EQ(testsupport::ReadAll(dir / "one/logs/launcher.log"), "a\nb\n");
  data = (dir / "two").string();
  log.Write("c\n");  // still the open file
  EXPECT_EQ(log.Close(), 0);
  log.Write("d\n");  // reopened in the folder in force now
  EXPECT_EQ(testsupport::ReadAll(dir / "one/logs/launcher.log"), "a\nb\nc\n");
  EXPECT_EQ(testsupport::ReadAll(dir / "two/logs/launcher.log"), "d\n");
  EXPECT_EQ(log.Close(), 0);
  EXPECT_EQ(log.Close(), 0);  // closing twice is fine
}

TEST(LazyLog, UnwritableFolderDropsLinesAndRetries) {
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "blocked", "a file where the folder should be");
  // A regular file stands where the data folder should be, so the log can't be opened below it.
  // The line is lost, not held for later, and the next Write asks for the folder again without a
  // Close in between.
  std::string data = (dir / "blocked").string();
  app::LazyLog log([&] { return data; });
  log.Write("dropped\n");
  data = (dir / "ok").string();
  log.Write("kept\n");
  EXPECT_EQ(testsupport::ReadAll(dir / "ok/logs/launcher.log"), "kept\n");
}

TEST(LazyLog, AppendsToAnExistingLog) {
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "logs/launcher.log", "old\n");
  app::LazyLog log([&] { return dir.path().string(); });
  log.Write("new\n");
  EXPECT_EQ(testsupport::ReadAll(dir / "logs/launcher.log"), "old\nnew\n");
}

#ifndef _WIN32
// The toolkit hints: set where the player has set nothing, the device only
// while GPU buffers are off, and only ours taken back once the page's
// processes are up.
TEST(ToolkitHints, PlayersSettingsStayAndOursAreTakenBack) {
  const char* names[] = {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"};
  struct Case {
    const char* dmabuf;  // the player's WEBKIT_DISABLE_DMABUF_RENDERER, or null
    bool device;         // whether the device is named
  };
  // With nothing set, the hint turns GPU buffers off with "1" and names a device. The player's "1"
  // has the same effect, while "0" keeps the buffers on and so no device is named.
  const Case cases[] = {{nullptr, true}, {"1", true}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dmabuf ? c.dmabuf : "unset");
    for (const char* n : names) ::unsetenv(n);
    ::setenv("GDK_GL", "gles", 1);  // the player's own
    if (c.dmabuf) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf, 1);
    app::hintToolkit();
    EXPECT_STREQ(std::getenv("GDK_GL"), "gles");
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf ? c.dmabuf : "1");
    const char* dev = std::getenv("WEBKIT_WEB_RENDER_DEVICE_FILE");
    ASSERT_EQ(dev != nullptr, c.device);
    if (dev) {
      const std::string d = dev;
      // The device depends on the machine: either a render node that exists or /dev/null.
      EXPECT_TRUE(d == "/dev/null" || (d.rfind("/dev/dri/renderD", 0) == 0 && std::filesystem::exists(d))) << d;
    }
    // The player's "1" equals the value the hint would have set, yet it must survive, so what to
    // take back can't be decided from the value alone.
    app::toolkitStarted();
    EXPECT_STREQ(std::getenv("GDK_GL"), "gles");
    if (c.dmabuf)
      EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf);
    else
      EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
    EXPECT_EQ(std::getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), nullptr);
  }
  for (const char* n : names) ::unsetenv(n);
}
#endif
