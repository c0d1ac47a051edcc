#pragma once
// Waiting in a test for what another thread or process does.
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Polls cond every step until it holds or limit has passed; whether it
// holds at the end.
inline bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                      std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(step);
  }
  return cond();
}

}  // namespace testsupport
