#pragma once
// What keeps the first screen's lists in memory: a count of the launcher's
// own writes, and a cheap watch on the folders the lists come from.
// Private to package api.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace api {

// Counts requests that may have changed something (every method but GET,
// HEAD and OPTIONS) and finished tasks; a cached list stands only while the
// count stays.
void noteChange();
std::uint64_t changeCount();

// A stamp of the instance records and version folders that changes with
// every change a list of them could show. Each call looks at the change
// times of the two folders (two stat calls); every deepEvery it also looks
// at each record file, each version folder and its description, which
// catches edits made in place by other programs. The first call makes no
// deeper look (the lists are read whole after it); the first deeper look
// then counts every entry changed since that call as a change.
class FolderWatch {
 public:
  explicit FolderWatch(std::chrono::milliseconds deepEvery = std::chrono::seconds(1)) : deepEvery_(deepEvery) {}
  std::string stamp();

 private:
  std::chrono::milliseconds deepEvery_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point deepAt_{};
  std::chrono::system_clock::time_point since_{};  // the first call, less the clocks' slack
  std::string deepKey_;       // the folders the deep value was taken of
  std::uint64_t last_ = 0;    // the last deeper look's hash
  bool haveLast_ = false;
  std::atomic<std::uint64_t> deep_{0};
};

}  // namespace api
