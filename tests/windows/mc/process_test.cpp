// The game process as Windows starts it: arguments with blanks, quotes and
// Chinese text reach the child intact, the environment entries are laid
// over the launcher's, the output of stdout and stderr arrives through one
// descriptor, the exit code becomes the exit error, and a kill ends it.
#include <gtest/gtest.h>

#include <windows.h>
#include <io.h>

#include <chrono>
#include <filesystem>

#include "mc/game_process.h"
#include "util/fs.h"
#include "util/sys.h"

namespace {

namespace fs = std::filesystem;

std::string cmdExe() {
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  return util::U8String(fs::path(std::wstring(dir, n)) / L"cmd.exe");
}

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    int n = ::_read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::_close(fd);
  return out;
}

TEST(WindowsGameProcess, OutputEnvironmentAndExitCode) {
  const fs::path cwd = fs::temp_directory_path() / util::U8Path("柚岚进程-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(cwd);
  ASSERT_TRUE(util::WriteFile(cwd / "marker.txt", "x").ok());
  auto g = mc::detail::startGame(cmdExe(), {"/d", "/c", "echo %VELMORA_T%& if exist marker.txt echo in-cwd& echo err 1>&2& exit 3"},
                                 {{"VELMORA_T", "值 ok"}, {"JAVA_TOOL_OPTIONS", ""}}, util::U8String(cwd));
  ASSERT_TRUE(g) << g.error().text();
  std::string out = readAll(g->outFd);
  auto err = g->child->Wait();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text(), "exit status 3");
  EXPECT_NE(out.find("ok"), std::string::npos) << out;
  EXPECT_NE(out.find("err"), std::string::npos) << out;
  EXPECT_NE(out.find("in-cwd"), std::string::npos) << out;
  std::error_code ec;
  util::RemoveAll(cwd, ec);
}

TEST(WindowsGameProcess, ZeroExitIsNoErrorAndKillEndsARunningOne) {
  auto ok = mc::detail::startGame(cmdExe(), {"/d", "/c", "exit 0"}, {}, "");
  ASSERT_TRUE(ok) << ok.error().text();
  readAll(ok->outFd);
  EXPECT_FALSE(ok->child->Wait().has_value());
  ok->child->Kill();  // after the end: nothing happens

  auto busy = mc::detail::startGame(cmdExe(), {"/d", "/c", "for /l %i in (1,0,2) do rem"}, {}, "");
  ASSERT_TRUE(busy) << busy.error().text();
  const auto t0 = std::chrono::steady_clock::now();
  busy->child->Kill();
  auto err = busy->child->Wait();
  readAll(busy->outFd);
  EXPECT_TRUE(err.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(WindowsGameProcess, MissingJavaIsAStartError) {
  auto g = mc::detail::startGame("C:\\没有\\javaw.exe", {"-version"}, {}, "");
  EXPECT_FALSE(g);
}

}  // namespace
