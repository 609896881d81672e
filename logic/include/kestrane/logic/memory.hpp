// The memory that cells and function values are made of, and how a program can watch it.
//
// Each cell and each function value is one heap block. Each thread keeps up to 1 MiB of the
// blocks it frees and hands them out again before asking operator new, which spares the
// allocator most of the work of a program that makes and drops many cells; when the thread ends,
// its cached blocks go back to operator delete. Tools and tests that count or check heap blocks
// can turn the cache off for a thread, so that every block comes from operator new and goes back
// to operator delete. Under AddressSanitizer the cache is off by default, so that it sees every
// free.
#pragma once

#include <kestrane/export.hpp>

#include <cstddef>

namespace PropositionalLogic {

// Sets how many bytes of free blocks the calling thread may keep, and returns the previous
// limit. Lowering it below what the cache holds gives the cached blocks back at once; 0 turns
// the cache off.
KESTRANE_EXPORT std::size_t limit_block_cache(std::size_t bytes) noexcept;

// Holds the calling thread's block cache limit at `bytes` for the object's lifetime, then
// restores the previous limit. For example `BlockCacheLimit cache_off(0);` around code whose
// heap blocks a tool must see one by one.
class BlockCacheLimit {
 public:
  explicit BlockCacheLimit(std::size_t bytes) noexcept : previous_(limit_block_cache(bytes)) {}
  ~BlockCacheLimit() { limit_block_cache(previous_); }
  BlockCacheLimit(const BlockCacheLimit&) = delete;
  BlockCacheLimit& operator=(const BlockCacheLimit&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace PropositionalLogic
