// The shared pieces of kestrane-bench: the applied function, the memory probes (glibc's
// mallinfo2 for the heap, /proc/self for the resident set) and the partner thread.
#include "support.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <malloc.h>

namespace kestrane_bench {

[[gnu::noipa]] long successor(long value) { return value + 1; }

std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

void trim_heap() { ::malloc_trim(0); }

namespace {

// A "Vm...:  <n> kB" line of /proc/self/status, in bytes; 0 when absent.
std::size_t status_field(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(name);
  while (std::getline(status, line)) {
    if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':') {
      return std::stoull(line.substr(length + 1)) * 1024;
    }
  }
  return 0;
}

}  // namespace

std::size_t resident_bytes() { return status_field("VmRSS"); }

std::size_t peak_resident_bytes() { return status_field("VmHWM"); }

bool reset_peak_resident() {
  // Writing 5 to clear_refs resets the high-water mark of the resident set (Linux 4.0 and later).
  std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
  if (file == nullptr) return false;
  const bool written = std::fputs("5", file) >= 0;
  return std::fclose(file) == 0 && written;
}

namespace {

// Waits until `word` holds `value`. Spins first, since the other thread normally runs on another
// core and is about to get there; then yields, so that when the two threads share a core (the
// machine busy with other work) the waiter does not hold up the very thread it waits for.
void await(const std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept {
  constexpr int spins = 2000;
  for (int round = 0; word.load(std::memory_order_acquire) != value; ++round) {
    if (round < spins) {
      __builtin_ia32_pause();
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace

Partner::Partner() : thread_([this] { serve(); }) {}

Partner::~Partner() {
  quit_ = true;
  armed_.store(++round_, std::memory_order_release);
  armed_.notify_one();
  thread_.join();
}

void Partner::start(Task task, void* context) {
  task_ = task;
  context_ = context;
  armed_.store(++round_, std::memory_order_release);
  armed_.notify_one();
  await(ready_, round_);
}

void Partner::finish() noexcept { await(done_, round_); }

void Partner::serve() {
  for (std::uint32_t round = 1;; ++round) {
    armed_.wait(round - 1, std::memory_order_acquire);
    if (quit_) return;
    ready_.store(round, std::memory_order_release);
    await(go_, round);
    task_(context_);
    done_.store(round, std::memory_order_release);
  }
}

}  // namespace kestrane_bench
