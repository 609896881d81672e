// One slab: 64 KiB, aligned to its size, a header and then blocks of one size class, handed out
// by whoever holds the slab. What every room of the block cache (block_cache.cpp) knows of a slab:
// the size classes, the header, the remote word through which other threads free into it, and the
// operations of the thread that holds it.
//
// Invariant (checked in debug builds at every slow-path transition): every block of an attached
// slab is handed out (in_use, remote frees included), on its free list, or never carved; every
// block of a detached slab was out when it was detached (out) and is on the remote list or still
// out.
#pragma once

#include "block_cache.hpp"
#include "mutex.hpp"
#include "slab_memory.hpp"

#include <kestrane/logic/detail/runtime.hpp>

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace PropositionalLogic::detail {

// Blocks of up to largest_cached_block bytes come from slabs, in size classes block_granule apart.
inline constexpr std::size_t block_granule = 8;
inline constexpr std::size_t largest_cached_block = 256;
inline constexpr std::size_t block_classes = largest_cached_block / block_granule;

inline constexpr std::size_t slab_header_size = 128;
inline constexpr std::size_t fresh_batch_bytes =
    4096;  // fresh space turned into free blocks at once
inline constexpr std::uint64_t not_owned = UINT64_MAX;  // the owner mark of a slab no thread owns

static_assert(slab_header_size % max_payload_alignment == 0);
static_assert(largest_cached_block * 2 <= slab_size - slab_header_size);

inline constexpr std::size_t block_class(std::size_t size) noexcept {
  return (size + block_granule - 1) / block_granule - 1;
}
inline constexpr std::size_t class_size(std::size_t which) noexcept {
  return (which + 1) * block_granule;
}
inline constexpr std::uint32_t class_capacity(std::size_t which) noexcept {
  return static_cast<std::uint32_t>((slab_size - slab_header_size) / class_size(which));
}

inline void*& next_of(void* block) noexcept { return *static_cast<void**>(block); }

// --- The remote word -----------------------------------------------------------------------------
//
//   bits 0-15   head of the remote list: the first block's offset in the slab; 0 for none (the
//               header lies at offset 0, so no block does)
//   bits 16-31  count: the blocks on the remote list
//   bit 32      detached: no thread owns the slab; it is empty when count == out
//   bit 33      listed: the slab is (or is about to be) in the depot's list for its class
//   bit 34      release: give the slab back to the system once it is empty, keep it nowhere
//   bit 35      emptied: the free that set it brought the last block back, and holds the slab
//
// A slab holds at most 8,176 blocks, so the count never carries into the flags.
inline constexpr std::uint64_t head_mask = 0xffff;
inline constexpr unsigned count_shift = 16;
inline constexpr std::uint64_t count_one = std::uint64_t{1} << count_shift;
inline constexpr std::uint64_t count_mask = std::uint64_t{0xffff} << count_shift;
inline constexpr std::uint64_t detached_bit = std::uint64_t{1} << 32;
inline constexpr std::uint64_t listed_bit = std::uint64_t{1} << 33;
inline constexpr std::uint64_t release_bit = std::uint64_t{1} << 34;
inline constexpr std::uint64_t emptied_bit = std::uint64_t{1} << 35;
static_assert(slab_size - 1 <= head_mask);
static_assert(class_capacity(0) < (count_mask >> count_shift));

inline constexpr std::uint32_t count_of(std::uint64_t word) noexcept {
  return static_cast<std::uint32_t>((word & count_mask) >> count_shift);
}

struct alignas(64) Slab {
  // The side of whoever holds the slab (block_cache.cpp: "Who may touch what"). Other threads only
  // read `owner`, to learn that they are not the owner.
  std::atomic<std::uint64_t> owner;
  void* free = nullptr;        // blocks ready to hand out, linked through their first word
  std::byte* fresh = nullptr;  // [fresh, end): never handed out yet
  std::byte* end = nullptr;
  Slab* previous = nullptr;  // links in a depot list (guarded by its mutex), a kept or spare list
  Slab* next = nullptr;
  std::uint32_t block_size = 0;
  std::uint32_t in_use = 0;  // attached: handed out and not back in `free` (remote ones included)
  std::uint8_t which = 0;
  std::uint8_t run_index = 0;  // its place in the run of slabs mapped with it; set when mapped

  // Shared by every thread that frees into the slab, on a cache line of its own.
  alignas(64) std::atomic<std::uint64_t> remote{0};
  // Detached: the blocks out when it was detached; set before the detaching compare-and-swap. A
  // thread freeing into the slab may read it while the slab is adopted and detached again (its
  // compare-and-swap then fails and it reads again), hence atomic, though only ever relaxed.
  std::atomic<std::uint32_t> out{0};
  std::atomic<std::uint32_t> list_at{0};  // detached: the count at which it is worth listing
  bool in_partial KESTRANE_GUARDED_BY(depot_mutex) = false;   // in the depot's list for its class
  bool given_back KESTRANE_GUARDED_BY(depot_mutex) = false;   // in the depot's given-back list
  bool decommitted KESTRANE_GUARDED_BY(depot_mutex) = false;  // given back with its memory
  // A run's first slab: how many of the run's slabs the depot holds, pooled or given back.
  std::uint8_t idle_in_run KESTRANE_GUARDED_BY(depot_mutex) = 0;
  std::uint64_t former_owner = 0;  // detached: the mark of the thread that let it go
  std::int64_t idle_since = 0;     // in the pool: when it entered

  explicit Slab(std::uint64_t owner_mark) noexcept : owner(owner_mark) {}
};

static_assert(sizeof(Slab) == slab_header_size);

inline void format(Slab* slab, std::size_t which, std::uint64_t owner_mark) noexcept {
  const std::size_t size = class_size(which);
  auto* start = reinterpret_cast<std::byte*>(slab) + slab_header_size;
  slab->owner.store(owner_mark, std::memory_order_relaxed);
  slab->remote.store(0, std::memory_order_relaxed);
  slab->which = static_cast<std::uint8_t>(which);
  slab->block_size = static_cast<std::uint32_t>(size);
  slab->free = nullptr;
  slab->fresh = start;
  slab->end = start + std::size_t{class_capacity(which)} * size;
  slab->in_use = 0;
}

// Turns a batch of fresh space into the (empty) free list, in address order. False when the slab
// has no fresh space left.
inline bool carve(Slab* slab) noexcept {
  const std::size_t size = slab->block_size;
  const auto left = static_cast<std::size_t>(slab->end - slab->fresh) / size;
  if (left == 0) return false;
  const std::size_t count = std::min(left, std::max<std::size_t>(1, fresh_batch_bytes / size));
  std::byte* block = slab->fresh;
  for (std::size_t i = 1; i < count; ++i, block += size) next_of(block) = block + size;
  next_of(block) = slab->free;
  slab->free = slab->fresh;
  slab->fresh = block + size;
  return true;
}

inline void* head_of(Slab* slab, std::uint64_t word) noexcept {
  const std::uint64_t offset = word & head_mask;
  return offset == 0 ? nullptr : reinterpret_cast<std::byte*>(slab) + offset;
}

// The owner takes the blocks that other threads freed as its free list, which is empty. False
// when there were none.
inline bool collect_remote(Slab* slab) noexcept {
  assert(slab->free == nullptr);
  if (slab->remote.load(std::memory_order_relaxed) == 0) return false;
  const std::uint64_t word = slab->remote.exchange(0, std::memory_order_acquire);
  slab->free = head_of(slab, word);
  slab->in_use -= count_of(word);
  return true;
}

// The owner refills the slab's empty free list: other threads' frees first, then fresh space.
inline bool refill(Slab* slab) noexcept { return collect_remote(slab) || carve(slab); }

inline void* take_block(Slab* slab) noexcept {
  void* block = slab->free;
  slab->free = next_of(block);
  ++slab->in_use;
  return block;
}

// --- Self-checks (debug builds) ------------------------------------------------------------------
//
// The invariants above, checked where the slow paths hand a slab from one state to the next. Each
// walks a list of blocks, so they run only in builds without NDEBUG.

#if !defined(NDEBUG)
inline std::uint32_t list_length(const Slab* slab, void* list) noexcept {
  std::uint32_t length = 0;
  for (void* block = list; block != nullptr; block = next_of(block)) {
    assert(slab_of(block) == slab && "a block on a slab's list lies in that slab");
    ++length;
  }
  return length;
}

inline std::uint32_t fresh_blocks(const Slab* slab) noexcept {
  return static_cast<std::uint32_t>(static_cast<std::size_t>(slab->end - slab->fresh) /
                                    slab->block_size);
}
#endif

// An attached slab, seen by its owner: every block is handed out (in_use, remote frees included),
// on the free list or never carved, and the remote word says attached.
inline void check_attached(Slab* slab, std::uint64_t owner_mark) noexcept {
#if defined(NDEBUG)
  (void)slab;
  (void)owner_mark;
#else
  assert(slab->owner.load(std::memory_order_relaxed) == owner_mark);
  assert(slab->block_size == class_size(slab->which));
  const std::uint64_t word = slab->remote.load(std::memory_order_acquire);
  assert((word & (detached_bit | listed_bit | emptied_bit | release_bit)) == 0);
  assert(count_of(word) <= slab->in_use);
  assert(slab->in_use + list_length(slab, slab->free) + fresh_blocks(slab) ==
         class_capacity(slab->which));
#endif
}

// A detached slab that the calling thread holds alone (listed ones once taken off the list): the
// blocks out when it was detached are those freed since, on the remote list, plus those still out.
inline void check_detached(Slab* slab, std::uint64_t word) noexcept {
#if defined(NDEBUG)
  (void)slab;
  (void)word;
#else
  assert((word & detached_bit) != 0);
  assert(slab->owner.load(std::memory_order_relaxed) == not_owned);
  const std::uint32_t out = slab->out.load(std::memory_order_relaxed);
  assert(count_of(word) <= out);
  assert(out + list_length(slab, slab->free) + fresh_blocks(slab) == class_capacity(slab->which));
#endif
}

// How many frees a slab detached with `out` blocks out needs before it is worth listing: until a
// quarter of its blocks are free.
inline std::uint32_t frees_to_list(std::size_t which, std::uint32_t out) noexcept {
  const std::uint32_t capacity = class_capacity(which);
  const std::uint32_t free_already = capacity - out;
  return free_already >= capacity / 4 ? 0 : capacity / 4 - free_already;
}

}  // namespace PropositionalLogic::detail
