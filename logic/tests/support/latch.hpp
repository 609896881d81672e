// The latch that the multi-threaded tests order their threads with: std::latch, except with
// MinGW-w64's libstdc++ 12, whose std::latch loses wake-ups (its atomic wait, having no futex
// there, checks the count and then sleeps without holding the lock that its notify relies on, so
// a count_down between the two leaves the waiter asleep for ever); there, a latch on a mutex and a
// condition variable with the same interface.
#pragma once

#include <cstddef>
#include <latch>

#if defined(_WIN32)
#include <condition_variable>
#include <mutex>
#endif

namespace kestrane_test {

#if defined(_WIN32)
class Latch {
 public:
  explicit Latch(std::ptrdiff_t expected) : count_(expected) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down(std::ptrdiff_t update = 1) {
    const std::lock_guard lock(mutex_);
    count_ -= update;
    if (count_ == 0) reached_.notify_all();
  }
  bool try_wait() const noexcept {
    const std::lock_guard lock(mutex_);
    return count_ == 0;
  }
  void wait() const {
    std::unique_lock lock(mutex_);
    reached_.wait(lock, [this] { return count_ == 0; });
  }
  void arrive_and_wait(std::ptrdiff_t update = 1) {
    std::unique_lock lock(mutex_);
    count_ -= update;
    if (count_ == 0) reached_.notify_all();
    reached_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable reached_;
  std::ptrdiff_t count_;
};
#else
using Latch = std::latch;
#endif

}  // namespace kestrane_test
