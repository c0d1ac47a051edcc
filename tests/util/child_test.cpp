/*
 * Runs real shell processes under WatchedChild to check that waiting returns the exit status and
 * that a kill ends the process, or its whole group. Children are started through util::Spawn and
 * their pid handed to the watcher. What has really stopped is then read from /proc, so the tests
 * need Linux.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "util/child.h"
#include "util/proc.h"

namespace {

// Returns -1 after recording a failure, which callers must check. With outFd the output is
// captured and the caller has to close the descriptor.
pid_t start(const std::string& script, bool newSession, int* outFd = nullptr) {
  util::SpawnOptions o;
  o.argv = {"/bin/sh", "-c", script};
  o.newSession = newSession;
  o.captureOutput = outFd != nullptr;
  auto c = util::Spawn(o);
  EXPECT_TRUE(c) << (c ? "" : c.error().text());
  if (!c) return -1;
  if (outFd) *outFd = c->outFd;
  return c->pid;
}

// Gone, or a zombie waiting for whoever adopted it: either way not running.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the name in brackets, as in "12 (sh) S". The name may itself contain
  // a bracket, hence the search from the end.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

TEST(WatchedChild, WaitGivesTheStatusAndAKillFromAnotherThreadEndsTheWait) {
  {
    util::WatchedChild c(start("exit 3", false));
    int st = c.Wait();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3);
    c.Kill();  // after the end: nothing to signal
  }
  // exec replaces the shell, so the kill hits the sleep itself.
  util::WatchedChild c(start("exec sleep 60", false));
  auto waited = std::async(std::launch::async, [&] { return c.Wait(); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  c.Kill();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  int st = waited.get();
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGKILL);
  EXPECT_FALSE(running(c.pid()));
}

TEST(WatchedChild, AGroupKillTakesWhatTheChildStarted) {
  int out = -1;
  // The shell prints the pid of its background sleep, then waits so that both are alive for the
  // kill.
  pid_t pid = start("sleep 60 & echo $!; wait", true, &out);
  ASSERT_GT(pid, 0);
  std::string text;
  char buf[64];
  // A read may return part of the line.
  while (text.find('\n') == std::string::npos) {
    ssize_t n = ::read(out, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out);
  pid_t helper = std::stoi(text);
  ASSERT_TRUE(running(helper));

  util::WatchedChild c(pid, true);
  c.Kill();
  int st = c.Wait();
  EXPECT_TRUE(WIFSIGNALED(st));
  // The helper is not this process's child and cannot be waited for, so its end is polled.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (running(helper) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running(helper));
  if (running(helper)) ::kill(helper, SIGKILL);
}
