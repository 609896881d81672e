// Each thread's cache of free blocks, the memory that cells and function values are made of.
//
// A program makes and drops many small cells on one thread: each thread keeps the blocks it frees,
// one list per 8-byte size class up to largest_cached_block, and hands them out again before
// asking operator new. The lists are the thread's own, so no step takes an atomic operation; a
// block freed on another thread than the one that took it joins the freeing thread's lists.
//
// Invariants: `held` is the sum of the class sizes of the blocks in the lists, and never exceeds
// `limit`. Every block in a list of class c came from operator new(class_size(c)). After the
// thread's exit cleanup the limit is 0, so that blocks freed later go straight back.
#include "sanitizers.hpp"
#include "thread_state.hpp"

#include <kestrane/logic/memory.hpp>

#include <utility>

namespace PropositionalLogic {
namespace detail {
namespace {

#if defined(KESTRANE_ASAN)
// AddressSanitizer finds a use after free only in memory that goes back to the allocator.
constexpr std::size_t default_cache_bytes = 0;
#else
constexpr std::size_t default_cache_bytes = std::size_t{1} << 20;
#endif

constexpr std::size_t block_class(std::size_t size) noexcept {
  return (size + block_granule - 1) / block_granule - 1;
}
constexpr std::size_t class_size(std::size_t which) noexcept { return (which + 1) * block_granule; }

// The cache, its limit and the thread-exit cleanup set up on first use.
BlockCachePart& ready_cache(ThreadState& self) noexcept {
  BlockCachePart& cache = self.blocks;
  if (!cache.set_up) [[unlikely]] {
    arm_thread_exit(self);
    cache.limit = self.exited ? 0 : default_cache_bytes;
    cache.set_up = true;
  }
  return cache;
}

void give_back_all(BlockCachePart& cache) noexcept {
  for (void*& list : cache.lists) {
    while (list != nullptr) ::operator delete(std::exchange(list, *static_cast<void**>(list)));
  }
  cache.held = 0;
}

}  // namespace

void* allocate_block(std::size_t size) {
  if (size <= largest_cached_block) {
    const std::size_t which = block_class(size);
    BlockCachePart& cache = this_thread().blocks;
    if (void* block = cache.lists[which]) {
      cache.lists[which] = *static_cast<void**>(block);
      cache.held -= class_size(which);
      return block;
    }
    return ::operator new(class_size(which));
  }
  return ::operator new(size);
}

void free_block(void* block, std::size_t size) noexcept {
  if (size <= largest_cached_block) {
    const std::size_t which = block_class(size);
    BlockCachePart& cache = ready_cache(this_thread());
    if (cache.held + class_size(which) <= cache.limit) {
      *static_cast<void**>(block) = cache.lists[which];
      cache.lists[which] = block;
      cache.held += class_size(which);
      return;
    }
  }
  ::operator delete(block);
}

void empty_block_cache(ThreadState& self) noexcept {
  give_back_all(self.blocks);
  self.blocks.limit = 0;
}

}  // namespace detail

std::size_t limit_block_cache(std::size_t bytes) noexcept {
  detail::BlockCachePart& cache = detail::ready_cache(detail::this_thread());
  const std::size_t previous = cache.limit;
  if (bytes < cache.held) detail::give_back_all(cache);
  cache.limit = bytes;
  return previous;
}

}  // namespace PropositionalLogic
