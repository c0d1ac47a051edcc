// A game-folder move to another file system killed mid-copy leaves no
// partial target; the next start clears what it left, and the retry works.
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "exe.h"

namespace apiexe {
namespace {

TEST_F(ExeTest, AFolderMoveKilledMidCopyCanBeRetried) {
  fs::path other = tmp.path() / "other-disk";
  fs::create_directories(other);
  if (::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=512m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{other};
  // A game folder big enough that its copy takes a while: many files.
  fs::path game = mc();
  std::string block(64 * 1024, 'm');
  for (int i = 0; i < 1500; i++) testsupport::WriteAll(game / "saves/world" / ("r." + std::to_string(i) + ".mca"), block);
  testsupport::WriteAll(game / "options.txt", "fov:0.5\n");
  run();
  const fs::path target = other / "games/.minecraft";
  const fs::path moving = other / "games/.minecraft.velmora-moving";
  json ask = {{"mc", target.string()}};

  // The move starts; the process is killed while the copy is under way.
  std::thread mover([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    (void)c.Post("/api/dirs", ask.dump(), "application/json");
  });
  bool seen = false;
  for (int i = 0; i < 20000 && !seen; i++) {
    std::error_code ec;
    seen = fs::exists(moving / "saves/world", ec) && !fs::is_empty(moving / "saves/world", ec);
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(proc->pid(), SIGKILL);
  mover.join();
  ASSERT_TRUE(seen) << "the copy was never seen under way";
  // No partial copy stands at the target; the source is whole.
  EXPECT_FALSE(fs::exists(target) && !fs::is_empty(target));
  EXPECT_EQ(testsupport::ReadAll(game / "options.txt"), "fov:0.5\n");

  // The next start clears what the cut copy left, and the retry works.
  run();
  EXPECT_FALSE(fs::exists(moving));
  auto r = client->Post("/api/dirs", ask.dump(), "application/json");
  ASSERT_TRUE(r);
  json j = body(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(j["moved"], 1) << r->body;
  EXPECT_EQ(testsupport::ReadAll(target / "options.txt"), "fov:0.5\n");
  size_t files = 0;
  for (auto& e : fs::directory_iterator(target / "saves/world")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1500u);
  EXPECT_FALSE(fs::exists(moving));
  EXPECT_FALSE(fs::exists(game));
  EXPECT_EQ(body(client->Get("/api/system"))["paths"]["mc"], target.string());
}

}  // namespace
}  // namespace apiexe
