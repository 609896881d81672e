// Stack segments, and each thread's pool of free ones: the stacks that runs on a segment
// (stacks.cpp) stand on.
//
// A segment is segment_size bytes: a guard region (its lowest segment_guard_size bytes, never
// accessible), then the stack. It is mapped without reserving swap; only the pages that stacks
// reach become memory. A thread keeps up to SegmentPool::limit free segments for its next runs and
// unmaps the rest. Invariant: a pool holds at most `limit` segments, each mapped, with its guard
// in place and nothing running on it; once the thread's exit step has run it holds none, and a
// segment given back is unmapped at once.
#pragma once

#include <cstddef>

namespace PropositionalLogic::detail {

inline constexpr std::size_t segment_size = 1024 * 1024;
inline constexpr std::size_t segment_guard_size = 64 * 1024;

class SegmentPool {
 public:
  static constexpr std::size_t limit = 4;

  constexpr SegmentPool() noexcept = default;
  SegmentPool(const SegmentPool&) = delete;
  SegmentPool& operator=(const SegmentPool&) = delete;

  // A segment (its lowest address): a free one, or a new mapping. `continues_a_run`: the segment
  // continues a run on another segment, so a deep chain will use all of it (its stack is then
  // populated in one call). Throws std::bad_alloc when no segment can be mapped with its guard.
  void* take(bool continues_a_run);

  // A segment from take, nothing running on it any more: kept for the next run, or unmapped.
  void give_back(void* base) noexcept;

  // Unmaps every free segment; from then on a segment given back is unmapped at once.
  void close() noexcept;

 private:
  void* free_ = nullptr;  // free segments, linked through their highest word
  std::size_t count_ = 0;
  bool closed_ = false;
};

// The calling thread's pool.
SegmentPool& thread_segments() noexcept;

// Thread life's second exit step (thread_life.hpp): closes the thread's pool.
void segment_pool_thread_exit() noexcept;

}  // namespace PropositionalLogic::detail
