#pragma once
// A group of detached worker threads that their owner outlives: the owner's
// destruction (or stop) wakes the workers' sleeps, refuses new work and waits
// until every running worker has returned, so no worker touches its owner
// after the owner is gone. Declare it after the members the workers use.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace util {

class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { stop(); }

  // Runs fn on a thread of its own; false (fn not run) once stopping. An
  // exception that fn lets out ends only that worker.
  bool go(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (stopping_) return false;
      ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
      }
      std::lock_guard<std::mutex> l(mu_);
      if (--running_ == 0) cv_.notify_all();
    }).detach();
    return true;
  }

  // Sleeps for d, or less when stopping begins; false when stopping.
  bool sleep(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> l(mu_);
    return !cv_.wait_for(l, d, [&] { return stopping_; });
  }

  // Wakes the sleepers, refuses new work and waits for the running workers.
  void stop() {
    std::unique_lock<std::mutex> l(mu_);
    stopping_ = true;
    cv_.notify_all();
    cv_.wait(l, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int running_ = 0;
};

}  // namespace util
