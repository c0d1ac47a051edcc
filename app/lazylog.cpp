#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app/app.h"
#include "util/sys.h"

namespace app {

LazyLog::LazyLog(std::function<std::string()> dataDir) : dataDir_(std::move(dataDir)) {}

void LazyLog::Write(std::string_view line) {
  std::lock_guard lk(mu_);
  if (fd_ < 0) {
    // The folder is looked up at every open, so after a close the next line
    // lands in the data directory in force at that moment.
    std::filesystem::path dir = util::U8Path(dataDir_()) / "logs";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    fd_ = util::sys::Open(dir / "launcher.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd_ < 0) return;  // dropped; the next line tries again
  }
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    auto n = ::write(fd_, p, static_cast<unsigned>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

int LazyLog::Close() {
  std::lock_guard lk(mu_);
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

void LazyLog::Flush() {
  std::lock_guard lk(mu_);
  if (fd_ >= 0) util::sys::Sync(fd_);
}

}  // namespace app
