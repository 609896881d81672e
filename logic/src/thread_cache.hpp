// The thread's slabs: the slab each size class allocates from, the slabs the thread filled and
// still owns (kept, newest first), and the empty slabs it keeps for reuse (spares), all the calling
// thread's alone (thread_life.hpp), within the thread's limit (limit_block_cache).
//
// Invariant: kept and spare slabs together stay within `limit` bytes, except for the moment
// between filling a slab and fitting the kept list again. A thread with a limit of 0 holds no
// slab: its blocks come from operator new.
#pragma once

#include "slab.hpp"

#include <cstddef>
#include <cstdint>

namespace PropositionalLogic::detail {

#if defined(KESTRANE_ASAN)
inline constexpr bool under_address_sanitizer = true;
#else
inline constexpr bool under_address_sanitizer = false;
#endif
// Under AddressSanitizer no slab is ever made, so that it sees every block come and go, nor in the
// portable runtime, whose platform layer maps no memory.
inline constexpr bool slabs_enabled = platform::maps_memory && !under_address_sanitizer;
inline constexpr std::size_t default_limit = slabs_enabled ? std::size_t{1} << 20 : 0;

struct ThreadCache {
  Slab* current[block_classes] = {};  // the slab each class allocates from, or nullptr
  Slab* kept_newest = nullptr;  // slabs the thread filled and still owns, of any class, linked
  Slab* kept_oldest = nullptr;
  std::size_t kept_bytes = 0;
  Slab* spare = nullptr;  // empty slabs kept for reuse, of any class, linked
  std::size_t spare_bytes = 0;
  std::size_t limit = 0;    // bytes of kept and spare slabs; 0: no slabs, blocks from new
  std::uint64_t owner = 0;  // this thread's mark in the slabs it owns; 0 until set up
  bool set_up = false;      // the limit and the mark were set
  bool ended = false;       // the thread's exit step ran: from then on the limit stays 0
};

extern constinit thread_local ThreadCache thread_cache KESTRANE_THREAD_LOCAL_MODEL;

// The calling thread's cache, its limit and mark set up on first use.
ThreadCache& ready_cache() noexcept;

// A block of class `which` when the thread's current slab for the class has none free: from
// another slab, or from operator new.
void* allocate_slow(std::size_t which);

}  // namespace PropositionalLogic::detail
