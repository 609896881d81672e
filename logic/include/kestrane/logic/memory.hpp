// The memory that cells and function values are made of, and how a program can watch it.
//
// Each cell and each function value is one block. Blocks of up to 256 bytes are carved from slabs
// of 64 KiB that the thread making them owns, each slab holding blocks of one size (a multiple of
// 8 bytes), so that a block carries no allocator header; larger blocks come from operator new. A
// block freed on its owning thread is reused by that thread's next block of its size; one freed
// on another thread goes back to its slab, and its owner reuses it. A slab that empties is kept
// for reuse within the thread's limit (1 MiB by default) and unmapped beyond it; when a thread
// ends, each of its slabs is unmapped as soon as its last block is freed, by whichever thread.
//
// Tools and tests that count or check heap blocks can set a thread's limit to 0: the thread then
// uses no slabs, and every block it makes comes from operator new and goes back to operator
// delete, whatever the limits are when it is freed. Under AddressSanitizer no slab is ever used,
// so that it sees every block come and go.
#pragma once

#include <kestrane/config.hpp>
#include <kestrane/export.hpp>

#include <cstddef>

namespace PropositionalLogic {

// Sets how many bytes of empty slabs the calling thread may keep for reuse, and returns the
// previous limit. Slabs that still hold live blocks do not count, nor do the free blocks within
// them. Lowering the limit unmaps the spare slabs beyond it at once; 0 turns slabs off for the
// thread (see above). After the thread's exit cleanup the limit stays 0.
KESTRANE_EXPORT std::size_t limit_block_cache(std::size_t bytes) noexcept;

// Holds the calling thread's block cache limit at `bytes` for the object's lifetime, then
// restores the previous limit. For example `BlockCacheLimit cache_off(0);` around code whose
// blocks a tool must see one by one, from operator new.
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
