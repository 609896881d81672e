// The memory that cells and function values are made of, and how a program can watch it.
//
// Each cell and each function value is one block. Blocks of up to 256 bytes are carved from slabs
// of 64 KiB, each holding blocks of one size (a multiple of 8 bytes), so that a block carries no
// allocator header; larger blocks come from operator new. A thread allocates from a slab of its
// own per size, with no atomic operation and no lock, and a block it frees there goes straight
// back on the slab's list. Blocks freed on other threads go back to their slab too, and are
// reused by whichever thread allocates from it next.
//
// A thread keeps the slabs it has recently filled, within its limit (1 MiB by default), so that
// the blocks it frees there go back with a plain push and its next blocks find them again; past
// the limit it lets go of the oldest. Memory comes back whoever frees it: a slab that its thread
// has let go of is empty once its last block is freed, on any thread. An empty slab is kept for
// reuse by the thread it came from, within the same limit; beyond it the slab waits in a pool
// shared by all threads, for any size, and goes back to the system once it has waited about a
// second without being reused: at the next allocation or release of a slab by any thread, or at a
// thread's end, or at once with trim_block_cache(). Slabs are mapped sixteen at a time, and
// adjacent ones unmapped in one call, so that a burst of cells built and dropped again and again
// reuses its memory instead of asking the system each time.
//
// Tools and tests that count or check heap blocks can set a thread's limit to 0: the thread then
// uses no slabs, every block it makes comes from operator new and goes back to operator delete,
// whatever the limits are when it is freed, and the slabs it had go back to the system as soon as
// they are empty, kept nowhere. Under AddressSanitizer no slab is ever used, so that it sees every
// block come and go.
#pragma once

#include <kestrane/config.hpp>
#include <kestrane/export.hpp>

#include <cstddef>

namespace PropositionalLogic {

// Sets how many bytes of slabs the calling thread may keep beyond those it allocates from (slabs
// it has filled and still owns, and empty slabs kept for reuse), and returns the previous limit.
// Lowering the limit unmaps the empty slabs beyond it at once, then lets go of the oldest filled
// ones; 0 turns slabs off for the thread (see above) and unmaps its spare slabs. After the
// thread's exit cleanup the limit stays 0.
KESTRANE_EXPORT std::size_t limit_block_cache(std::size_t bytes) noexcept;

// Gives back to the system at once every empty slab that waits in the shared pool, however long it
// has waited, and returns how many bytes that unmapped. Slabs that threads keep within their
// limits stay; see limit_block_cache to lower those.
KESTRANE_EXPORT std::size_t trim_block_cache() noexcept;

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
