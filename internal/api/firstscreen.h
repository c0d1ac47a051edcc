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
// at each record file and each version folder, which catches edits made in
// place by other programs.
class FolderWatch {
 public:
  explicit FolderWatch(std::chrono::milliseconds deepEvery = std::chrono::seconds(1)) : deepEvery_(deepEvery) {}
  std::string stamp();

 private:
  std::chrono::milliseconds deepEvery_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point deepAt_{};
  std::string deepKey_;  // the folders the deep value was taken of
  std::atomic<std::uint64_t> deep_{0};
};

}  // namespace api
