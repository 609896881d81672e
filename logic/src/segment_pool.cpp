// Stack segments and the pools of free ones (see segment_pool.hpp).
#include "segment_pool.hpp"

#include "platform.hpp"
#include "sanitizer_fibers.hpp"
#include "thread_life.hpp"

#include <kestrane/logic/detail/runtime.hpp>

#include <atomic>
#include <new>

namespace PropositionalLogic::detail {
namespace {

static_assert(segment_guard_size + stack_per_step < segment_size);

constinit std::atomic<std::size_t> segments_mapped{0};
constinit std::atomic<std::size_t> segments_unmapped{0};

KESTRANE_THREAD_LOCAL_MODEL constinit thread_local SegmentPool pool_of_this_thread;

void*& next_free(void* base) noexcept {
  return *reinterpret_cast<void**>(static_cast<char*>(base) + segment_size - sizeof(void*));
}

void unmap_segment(void* base) noexcept {
  (void)platform::unmap_memory(base, segment_size);  // a failure leaves the segment mapped
  segments_unmapped.fetch_add(1, std::memory_order_relaxed);
}

void* map_segment(bool populate) {
  void* base = platform::map_memory(segment_size, platform::Mapping::stack);
  if (base == nullptr) throw std::bad_alloc();
  segments_mapped.fetch_add(1, std::memory_order_relaxed);
  if (!platform::make_inaccessible(base, segment_guard_size)) {
    unmap_segment(base);
    throw std::bad_alloc();
  }
  // A deep chain uses all of a segment above the reserve: populated in one call, that part
  // costs one system call instead of a page fault per page (half the time of a level of a chain
  // of ten million). A thread's first segment is left to fill page by page, since most forces
  // that need one go only a little way into it. Where the kernel cannot populate, the pages come
  // one fault at a time.
  if (populate) {
    platform::populate(static_cast<char*>(base) + segment_guard_size + stack_per_step,
                       segment_size - segment_guard_size - stack_per_step);
  }
  return base;
}

}  // namespace

void* SegmentPool::take(bool continues_a_run) {
  void* base = free_;
  if (base == nullptr) {
    arm_thread_exit();
    base = map_segment(continues_a_run);
  } else {
    free_ = next_free(base);
    --count_;
  }
  // Frames that an unwind discarded, here or in a segment mapped at this address before, may
  // have left sanitizer poison behind.
  forget_stale_poison(static_cast<char*>(base) + segment_guard_size,
                      segment_size - segment_guard_size);
  return base;
}

void SegmentPool::give_back(void* base) noexcept {
  if (closed_ || count_ == limit) {
    unmap_segment(base);
    return;
  }
  next_free(base) = free_;
  free_ = base;
  ++count_;
}

void SegmentPool::close() noexcept {
  closed_ = true;
  while (free_ != nullptr) {
    void* base = free_;
    free_ = next_free(base);
    unmap_segment(base);
  }
  count_ = 0;
}

SegmentPool& thread_segments() noexcept { return pool_of_this_thread; }

void segment_pool_thread_exit() noexcept { pool_of_this_thread.close(); }

StackSegmentCounts stack_segment_counts() noexcept {
  return {segments_mapped.load(std::memory_order_relaxed),
          segments_unmapped.load(std::memory_order_relaxed)};
}

}  // namespace PropositionalLogic::detail
