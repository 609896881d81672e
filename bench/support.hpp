// What every benchmark of kestrane-bench shares: the function that all implementations apply, the
// heap and memory probes behind the memory counters, compiler barriers, and a partner thread for
// the two-thread benchmarks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace kestrane_bench {

// The work inside every deferred application: kept out of line and opaque to the optimiser, so
// that each implementation calls exactly the same code and none can fold it into its loop.
long successor(long value);

// Heap bytes in use, as the allocator accounts them: chunk headers and rounding included.
std::size_t heap_in_use();

// Returns freed heap memory to the system, so that a later peak of the resident set shows what
// the measured code itself needed.
void trim_heap();

// The resident set of this process now, and its high-water mark since the last reset.
std::size_t resident_bytes();
std::size_t peak_resident_bytes();

// Starts a new high-water mark at the current resident set; false where the system refuses.
bool reset_peak_resident();

// Makes the compiler forget what it knows about `pointer`, so that every access through it is
// done again, without forcing anything else out of registers.
template <class T>
[[gnu::always_inline]] inline T* opaque(T* pointer) noexcept {
  asm volatile("" : "+r"(pointer));
  return pointer;
}

// Makes the compiler compute `value`, without storing it anywhere.
template <class T>
[[gnu::always_inline]] inline void consume(T value) noexcept {
  asm volatile("" : : "r"(value));
}

// A second thread that runs one task per round together with the calling thread: start() returns
// once the partner waits at the starting line, go() lets it run, finish() waits until it is done.
// Between rounds the partner sleeps, so that it costs nothing while the caller prepares the next.
class Partner {
 public:
  using Task = void (*)(void* context);

  Partner();
  ~Partner();
  Partner(const Partner&) = delete;
  Partner& operator=(const Partner&) = delete;

  void start(Task task, void* context);
  void go() noexcept { go_.store(round_, std::memory_order_release); }
  void finish() noexcept;

 private:
  void serve();

  Task task_ = nullptr;
  void* context_ = nullptr;
  std::uint32_t round_ = 0;
  bool quit_ = false;
  std::atomic<std::uint32_t> armed_{0};
  std::atomic<std::uint32_t> ready_{0};
  std::atomic<std::uint32_t> go_{0};
  std::atomic<std::uint32_t> done_{0};
  std::thread thread_;
};

}  // namespace kestrane_bench
