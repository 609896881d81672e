// Waiting until another thread sleeps in the runtime on a cell: how a test knows, without
// guessing from time, that a thread has reached the waiting path it means to cover. The runtime
// itself is asked (detail::sleeps_on_a_cell), so the answer holds wherever the tests run, under
// user-mode emulation and a loaded machine included.
//
// The thread that is to sleep says who it is (Sleeper::here) before it forces; the thread that
// waits for it then calls wait_until_asleep, typically from inside the computation that the
// sleeper waits on, which therefore cannot finish meanwhile.
#pragma once

#include <kestrane/PropositionalLogic.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace kestrane_test {

// Whether the thread with this kernel thread id sleeps on a cell, as one copy of the runtime
// tells: detail::sleeps_on_a_cell of the program's copy, or the like function of another copy.
using AsleepQuery = bool (*)(std::uint64_t thread_id) noexcept;

// A thread that a test expects to sleep on a cell.
class Sleeper {
 public:
  // Called by that thread, before it forces.
  void here() noexcept { id_.store(PropositionalLogic::detail::runtime_thread_id()); }

  // Whether the thread has said here() and now sleeps on a cell, as `asleep` tells.
  bool sleeps(AsleepQuery asleep) const noexcept {
    const std::uint64_t id = id_.load();
    return id != 0 && asleep(id);
  }

 private:
  std::atomic<std::uint64_t> id_{0};
};

// Waits until `sleeper` sleeps on a cell, asking the copy of the runtime that it forces through
// (the program's unless `asleep` says otherwise), and returns true; or returns false as soon as
// `went_on` holds instead: a thread that should have slept went on, which the test then reports.
// A thread that neither sleeps nor goes on within a minute is stuck: the process says so and
// exits, as run_concurrently does, since the test could only hang.
inline bool wait_until_asleep(const Sleeper& sleeper, const std::function<bool()>& went_on = {},
                              AsleepQuery asleep = &PropositionalLogic::detail::sleeps_on_a_cell) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!sleeper.sleeps(asleep)) {
    if (went_on && went_on()) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      std::fputs("stuck: a thread neither fell asleep on a cell nor went on within a minute\n",
                 stderr);
      std::fflush(stderr);
      std::_Exit(EXIT_FAILURE);
    }
    std::this_thread::yield();
  }
  return true;
}

}  // namespace kestrane_test
