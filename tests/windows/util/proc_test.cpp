// Child processes on Windows: the test executable itself, started again with
// VELMORA_TEST_CHILD naming what it should do, is the child of every case.
#include <windows.h>

#include <gtest/gtest.h>
#include <io.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "util/child.h"
#include "util/fs.h"
#include "util/proc.h"
#include "util/strings.h"
#include "util/sys.h"
#include "util/wide.h"
#include "util/winproc.h"

namespace fs = std::filesystem;

namespace {

// Writes straight to the system handle with an explicit length, so NUL bytes pass and "\n" is not
// turned into "\r\n"; the tests compare the output byte for byte.
void emit(const std::string& s) {
  DWORD w = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &w, nullptr);
}

// An empty value reads as "<unset>" too, and so does one that does not fit: the call then returns
// the size it needs, which is 4096 or more.
std::string envU8(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  if (n == 0 || n >= 4096) return "<unset>";
  return util::Narrow(std::wstring_view(buf, n));
}

// What the child does; its exit code.
int childMain(const std::string& mode) {
  if (mode == "args") {
    // Each argument after the program, as the system's parser reads them.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // A NUL ends each argument because it is the one character an argument cannot contain;
    // newlines and empty arguments occur in the test. splitNul takes the output apart again.
    for (int i = 1; i < argc; ++i) emit(util::Narrow(argv[i]) + '\0');
    return 0;
  }
  if (mode == "cat") {
    char buf[4096];
    DWORD n = 0;
    // Ends when the parent closes its end of the pipe: ReadFile then fails or gives 0 bytes.
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0)
      emit(std::string(buf, n));
    return 0;
  }
  if (mode.rfind("exit:", 0) == 0) {
    emit("bye\n");
    // The number follows the five characters of "exit:", so "exit:255" ends with 255.
    return std::stoi(mode.substr(5));
  }
  if (mode == "sleep") {
    emit("ready\n");
    // Bounds the life of a child nobody kills, yet is long enough that the tests' limits of 5 and
    // 10 s tell a kill from a natural end.
    Sleep(30000);
    return 0;
  }
  if (mode == "env") {
    emit(envU8(L"VELMORA_A") + "|" + envU8(L"VELMORA_B") + "|" + envU8(L"VELMORA_GONE"));
    return 0;
  }
  if (mode == "cwd") {
    wchar_t buf[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, buf);
    emit(util::Narrow(std::wstring_view(buf, n)));
    return 0;
  }
  // An unknown mode ends with a code that no test expects.
  return 99;
}

// Nothing reads this value; its initializer is the point. It runs before main, so a process with
// the variable set does its child's work and exits there. Without that, every child would run the
// whole test suite and start children of its own.
[[maybe_unused]] const bool kChildRan = [] {
  wchar_t buf[64];
  DWORD n = GetEnvironmentVariableW(L"VELMORA_TEST_CHILD", buf, 64);
  if (n == 0 || n >= 64) return false;
  ExitProcess(static_cast<UINT>(childMain(util::Narrow(std::wstring_view(buf, n)))));
}();

std::string selfExe() { return util::ExecutablePath().value(); }

// The variable is set for the child only. Set in this process it would be inherited by children
// that are meant to be something else.
util::SpawnOptions childOpts(const std::string& mode, std::vector<std::string> args = {}) {
  util::SpawnOptions o;
  o.argv.push_back(selfExe());
  for (auto& a : args) o.argv.push_back(a);
  o.setEnv["VELMORA_TEST_CHILD"] = mode;
  return o;
}

// Reads until every write end of the pipe is closed, in practice until the child ends, then closes
// fd; the caller must not close it again.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (int n; (n = ::_read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::_close(fd);
  return out;
}

// Reads the child's output until it says it runs. A child killed while the
// system still sets it up can leave Wine's console host behind, holding the
// test's own output open (ctest would then wait for it): every kill here
// waits for this first.
void awaitReady(int fd) {
  // One byte at a time, so nothing after the ready line is taken from a later reader. If the pipe
  // ends early the loop stops and the check below fails.
  std::string got;
  char c;
  while (got.find("ready\n") == std::string::npos && ::_read(fd, &c, 1) == 1) got += c;
  ASSERT_NE(got.find("ready\n"), std::string::npos);
}

// Only text followed by a NUL counts, so an empty argument is kept and an unfinished tail is
// dropped: "a\0\0b" gives "a" and "".
std::vector<std::string> splitNul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\0') out.push_back(s.substr(start, i - start)), start = i + 1;
  return out;
}

struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name)
      : path(fs::temp_directory_path() / util::U8Path(name + "-" + std::to_string(util::sys::Pid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    // The error is dropped on purpose: a destructor must not throw, and a leftover folder should
    // not fail a test.
    std::error_code ec;
    util::RemoveAll(path, ec);
  }
};

}  // namespace

TEST(WindowsProc, ArgumentsArriveIntactThroughAPathWithSpacesAndChinese) {
  TempDir dir("柚岚 进程测试");
  fs::path copy = dir.path / util::U8Path("子 进程.exe");
  fs::copy_file(util::U8Path(selfExe()), copy);
  // Backslashes are special only before a quote, where the parser halves them: slash\"quote has to
  // travel as slash\\\"quote, while a\b\c needs no change. The empty argument must be quoted to
  // exist at all, and %PATH% must arrive unexpanded.
  const std::vector<std::string> args = {
      "plain", "with space", "", "quote\"inside", "\"", "trailing\\", "two\\\\", "slash\\\"quote",
      "a\\b\\c", "中文 参数", "tab\there", "new\nline", "%PATH%", "end space ",
  };
  util::SpawnOptions o = childOpts("args", args);
  // Runs the copy instead, so the program path itself has a blank and Chinese characters; the copy
  // obeys the same variable.
  o.argv[0] = util::U8String(copy);
  auto r = util::Run(o, 20000);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_EQ(splitNul(r->output), args);
}

TEST(WindowsProc, ExitCodesAndCapturedOutput) {
  for (int code : {0, 3, 255}) {
    auto r = util::Run(childOpts("exit:" + std::to_string(code)), 20000);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->exitCode, code);
    EXPECT_EQ(r->output, "bye\n");
  }
}

TEST(WindowsProc, StdinPipeRoundTrip) {
  util::SpawnOptions o = childOpts("cat");
  o.captureOutput = true;
  o.stdinPipe = true;
  auto c = util::Spawn(o);
  ASSERT_TRUE(c.ok()) << c.error().text();
  ASSERT_GE(c->inFd, 0);
  ASSERT_GE(c->outFd, 0);
  const std::string text = "第一行\nsecond line\n";
  ASSERT_EQ(::_write(c->inFd, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ::_close(c->inFd);
  // The input end has to be closed before this read: the child copies until its input ends, so
  // otherwise both sides would wait for each other.
  EXPECT_EQ(readAll(c->outFd), text);
  EXPECT_EQ(util::Wait(c->pid), 0);
}

TEST(WindowsProc, EnvironmentChangesAndWorkingFolder) {
  SetEnvironmentVariableW(L"VELMORA_GONE", L"here");
  // Lower case here and upper case in setEnv, and the reverse for the unset name, so a comparison
  // by exact case would leave the old values visible to the child.
  SetEnvironmentVariableW(L"velmora_b", L"old");
  util::SpawnOptions o = childOpts("env");
  o.setEnv["VELMORA_A"] = "值 A";
  o.setEnv["VELMORA_B"] = "new";  // replaces velmora_b: names ignore case
  o.unsetEnv = {"velmora_gone"};
  auto r = util::Run(o, 20000);
  // Cleared before the first ASSERT, which could leave the test early and let later children
  // inherit them.
  SetEnvironmentVariableW(L"VELMORA_GONE", nullptr);
  SetEnvironmentVariableW(L"velmora_b", nullptr);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->output, "值 A|new|<unset>");

  TempDir dir("柚岚 工作目录");
  util::SpawnOptions w = childOpts("cwd");
  w.cwd = util::U8String(dir.path);
  auto c = util::Run(w, 20000);
  ASSERT_TRUE(c.ok()) << c.error().text();
  // Both sides are normalised, since the system may spell the same folder differently from the
  // temporary path.
  EXPECT_EQ(fs::weakly_canonical(util::U8Path(c->output)), fs::weakly_canonical(dir.path));
}

TEST(WindowsProc, RunTimeoutEndsTheChild) {
  // Long enough for the child to be fully started on a busy machine (see
  // awaitReady), far below its 30 s sleep.
  auto start = std::chrono::steady_clock::now();
  auto r = util::Run(childOpts("sleep"), 3000);
  auto took = std::chrono::steady_clock::now() - start;
  // Running out of time is an error, not a result with an exit code.
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("超时"), std::string::npos);
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(WindowsProc, KillEndsARunningChildAndItsGroup) {
  // Covers both ways of ending: the child alone and the group started with newSession.
  // WatchedChild gets the same flag, so the kill matches how the child was started.
  for (bool group : {false, true}) {
    util::SpawnOptions o = childOpts("sleep");
    o.newSession = group;
    o.captureOutput = true;
    auto c = util::Spawn(o);
    ASSERT_TRUE(c.ok()) << c.error().text();
    util::WatchedChild w(c->pid, group);
    awaitReady(c->outFd);
    auto start = std::chrono::steady_clock::now();
    // Kill comes from a second thread while this one is in Wait, so the two must work at the same
    // time on one object.
    std::thread killer([&] { w.Kill(); });
    int status = w.Wait();
    killer.join();
    ::_close(c->outFd);
    // This code shows the kill ended it; a child that slept to its end would return 0.
    EXPECT_EQ(status, static_cast<int>(util::winproc::kKilledExitCode)) << "group " << group;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    w.Kill();  // after the end: nothing, and no crash
  }
}

TEST(WindowsProc, OnlyTheChildsOwnHandlesAreInherited) {
  // An inheritable pipe of the launcher's: when its write end leaked into
  // the child, the read below would wait for the child's end (30 s).
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
  util::SpawnOptions o = childOpts("sleep");
  o.captureOutput = true;
  auto c = util::Spawn(o);
  ASSERT_TRUE(c.ok()) << c.error().text();
  // With this copy closed, only one leaked into the child could keep the pipe open.
  CloseHandle(w);
  util::WatchedChild wc(c->pid);
  // The child must be running during the read below; one that had already ended would hold no
  // handle and prove nothing.
  awaitReady(c->outFd);
  auto start = std::chrono::steady_clock::now();
  char b;
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(r, &b, 1, &n, nullptr));  // end of the pipe at once
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  CloseHandle(r);
  wc.Kill();
  wc.Wait();
  ::_close(c->outFd);
}

TEST(WindowsProc, ProgramLookupAndRefusals) {
  auto cmd = util::LookPath("cmd");
  ASSERT_TRUE(cmd.has_value());
  // The lookup adds the extension itself; its case varies between systems, hence the lower case.
  EXPECT_TRUE(util::EndsWith(util::ToLower(*cmd), "cmd.exe")) << *cmd;
  EXPECT_FALSE(util::LookPath("velmora-no-such-program").has_value());

  util::SpawnOptions missing;
  missing.argv = {"velmora-no-such-program"};
  auto m = util::Spawn(missing);
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().text().find("velmora-no-such-program"), std::string::npos);

  TempDir dir("柚岚 批处理");
  fs::path bat = dir.path / "x.bat";
  ASSERT_TRUE(util::WriteFile(bat, "@echo off\r\n").ok());
  util::SpawnOptions b;
  // A batch file is run by cmd.exe, which reads & as the start of another command, so this
  // argument cannot be passed on literally and Spawn has to refuse it.
  b.argv = {util::U8String(bat), "a&calc"};
  EXPECT_FALSE(util::Spawn(b).ok());
}

TEST(WindowsProc, ExecutablePathIsThisProgram) {
  auto p = util::ExecutablePath();
  ASSERT_TRUE(p.ok());
  // Tied to the name of the built test program; renaming that target means changing this line.
  EXPECT_TRUE(util::EndsWith(util::ToLower(*p), "test_win_util.exe")) << *p;
  EXPECT_TRUE(fs::exists(util::U8Path(*p)));
}
