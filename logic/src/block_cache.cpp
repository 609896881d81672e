// Each thread's slabs: the memory that cells and function values are made of.
//
// A program makes and drops many small blocks, mostly on one thread. Blocks of up to
// largest_cached_block bytes are carved from slabs: 64 KiB mappings, aligned to their size, each
// holding blocks of one 8-byte size class behind a header. A block carries no header of its own:
// its slab is found by masking its address. Each thread owns the slabs it mapped; on the owning
// thread, taking a block is popping the slab's free list and freeing one is pushing it, with no
// atomic operation. Larger blocks come from operator new.
//
// Who may touch what:
//  - The owning thread alone uses a slab's free list, fresh space, count and list links.
//  - Any other thread that frees a block of the slab pushes it onto the slab's remote list (a
//    lock-free stack); the owner takes the whole stack at once when its local lists run dry.
//  - When the owning thread ends, each of its slabs is orphaned: the remote list is closed with
//    the orphaned bit, and the blocks still out are counted in orphan_count. Whoever frees the
//    last of them (any thread, or the ending thread itself when none is out) unmaps the slab.
//    orphan_count may dip below zero when frees overtake the ending thread's count, but it only
//    reaches zero once the count is in and every block is back, so exactly one thread unmaps.
//
// Memory goes back to the system as slabs empty: a thread keeps empty slabs for reuse up to its
// limit in bytes (limit_block_cache) and unmaps the rest; a thread's own allocating slab stays even
// when empty. With a limit of 0 the thread uses no slabs: its blocks come from operator new, and
// free_block tells them from slab blocks through a map of which 64 KiB chunks of the address
// space are slabs, so a block goes back where it came from whatever the limits are by then. Under
// AddressSanitizer no slab is ever made, so that it sees every block come and go.
//
// Blocks are aligned for any payload they may hold: a block's size is a multiple of its alignment
// (at most max_payload_alignment), and blocks start at the header's end, a multiple of 16, and
// follow each other at their size.
#include "sanitizers.hpp"
#include "thread_state.hpp"

#include <kestrane/logic/memory.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include <sys/mman.h>

namespace PropositionalLogic {
namespace detail {

namespace {

#if defined(KESTRANE_ASAN)
constexpr bool slabs_enabled = false;
constexpr std::size_t default_limit = 0;
#else
constexpr bool slabs_enabled = true;
constexpr std::size_t default_limit = std::size_t{1} << 20;
#endif

constexpr std::size_t slab_size = std::size_t{64} << 10;
constexpr std::size_t slab_header_size = 128;
constexpr std::size_t fresh_batch_bytes = 4096;  // fresh space turned into free blocks at once
constexpr std::size_t full_slabs_scanned = 4;    // full slabs searched for remote frees per miss
constexpr std::uint64_t orphaned_owner = UINT64_MAX;
constexpr std::uintptr_t orphaned_bit = 1;  // in the remote word; blocks are 8-aligned

static_assert(slab_header_size % max_payload_alignment == 0);
static_assert(largest_cached_block * 2 <= slab_size - slab_header_size);

enum class Place : std::uint8_t { available, full, spare };

constexpr std::size_t block_class(std::size_t size) noexcept {
  return (size + block_granule - 1) / block_granule - 1;
}
constexpr std::size_t class_size(std::size_t which) noexcept { return (which + 1) * block_granule; }

void*& next_of(void* block) noexcept { return *static_cast<void**>(block); }

}  // namespace

struct alignas(64) Slab {
  // The owner's side. Other threads only read `owner`, to learn that they are not the owner.
  std::atomic<std::uint64_t> owner;
  void* free = nullptr;        // blocks ready to hand out, linked through their first word
  std::byte* fresh = nullptr;  // [fresh, end): never handed out yet
  std::byte* end = nullptr;
  Slab* previous = nullptr;  // links in the list that `place` names
  Slab* next = nullptr;
  std::uint32_t block_size = 0;
  std::uint32_t in_use = 0;  // handed out and not back in `free` (remote frees count until taken)
  std::uint8_t which = 0;
  Place place = Place::available;

  // Other threads' side, on a cache line of its own.
  alignas(64) std::atomic<std::uintptr_t> remote{0};  // blocks freed elsewhere; | orphaned_bit
  std::atomic<std::int64_t> orphan_count{0};

  explicit Slab(std::uint64_t owner_mark) noexcept : owner(owner_mark) {}
};

static_assert(sizeof(Slab) == slab_header_size);

namespace {

// --- Which chunks of the address space are slabs -------------------------------------------------
//
// Two levels: a root entry per 4 GiB region of the 47-bit user address space, and in each region
// one byte per 64 KiB chunk. A byte is set once its slab is mapped and cleared before it is
// unmapped; regions are never given back.

constexpr unsigned address_bits = 47;
constexpr unsigned region_shift = 32;
constexpr unsigned slab_shift = 16;
constexpr std::size_t regions = std::size_t{1} << (address_bits - region_shift);
constexpr std::size_t chunks_per_region = std::size_t{1} << (region_shift - slab_shift);
static_assert(slab_size == std::size_t{1} << slab_shift);

using Region = std::atomic<std::uint8_t>;
constinit std::atomic<Region*> slab_regions[regions]{};
constinit std::atomic<std::size_t> mapped_bytes{0};
constinit std::atomic<std::uint64_t> last_owner_mark{0};

std::size_t chunk_index(std::uintptr_t address) noexcept {
  return (address >> slab_shift) & (chunks_per_region - 1);
}

Slab* slab_of(void* block) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  if ((address >> region_shift) >= regions) return nullptr;
  Region* region = slab_regions[address >> region_shift].load(std::memory_order_acquire);
  if (region == nullptr || region[chunk_index(address)].load(std::memory_order_acquire) == 0) {
    return nullptr;
  }
  return reinterpret_cast<Slab*>(address & ~(slab_size - 1));
}

Region* region_for(std::uintptr_t address) noexcept {
  std::atomic<Region*>& root = slab_regions[address >> region_shift];
  Region* region = root.load(std::memory_order_acquire);
  if (region != nullptr) return region;
  void* memory = ::mmap(nullptr, chunks_per_region, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  auto* fresh = static_cast<Region*>(memory);  // zero-filled: no chunk is a slab
  if (root.compare_exchange_strong(region, fresh, std::memory_order_acq_rel)) return fresh;
  ::munmap(memory, chunks_per_region);
  return region;
}

// A fresh slab for the calling thread, or nullptr when the system has no memory for it.
Slab* map_slab(std::uint64_t owner_mark) noexcept {
  // A mapping of the slab's size is often aligned already; otherwise map twice the size and trim.
  void* memory =
      ::mmap(nullptr, slab_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  auto address = reinterpret_cast<std::uintptr_t>(memory);
  if (address % slab_size != 0) {
    ::munmap(memory, slab_size);
    memory =
        ::mmap(nullptr, 2 * slab_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    address = (start + slab_size - 1) & ~(slab_size - 1);
    if (address != start) ::munmap(memory, address - start);
    const std::uintptr_t tail = address + slab_size;
    if (tail != start + 2 * slab_size) {
      ::munmap(reinterpret_cast<void*>(tail), start + 2 * slab_size - tail);
    }
  }
  Region* region = region_for(address);
  if (region == nullptr) {
    ::munmap(reinterpret_cast<void*>(address), slab_size);
    return nullptr;
  }
  Slab* slab = std::construct_at(reinterpret_cast<Slab*>(address), owner_mark);
  region[chunk_index(address)].store(1, std::memory_order_release);
  mapped_bytes.fetch_add(slab_size, std::memory_order_relaxed);
  return slab;
}

void unmap_slab(Slab* slab) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(slab);
  slab_regions[address >> region_shift].load(std::memory_order_acquire)[chunk_index(address)].store(
      0, std::memory_order_release);
  ::munmap(slab, slab_size);
  mapped_bytes.fetch_sub(slab_size, std::memory_order_relaxed);
}

// --- One slab ------------------------------------------------------------------------------------

void format(Slab* slab, std::size_t which) noexcept {
  const std::size_t size = class_size(which);
  auto* start = reinterpret_cast<std::byte*>(slab) + slab_header_size;
  slab->which = static_cast<std::uint8_t>(which);
  slab->block_size = static_cast<std::uint32_t>(size);
  slab->free = nullptr;
  slab->fresh = start;
  slab->end = start + (slab_size - slab_header_size) / size * size;
  slab->in_use = 0;
}

// Turns a batch of fresh space into the (empty) free list, in address order. False when the slab
// has no fresh space left.
bool carve(Slab* slab) noexcept {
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

// The length of a list of blocks, and its last block.
std::uint32_t count_blocks(void* list, void** last) noexcept {
  std::uint32_t count = 0;
  for (void* block = list; block != nullptr; block = next_of(block)) {
    ++count;
    *last = block;
  }
  return count;
}

// Takes the blocks that other threads freed into the free list. False when there were none.
bool collect_remote(Slab* slab) noexcept {
  if (slab->remote.load(std::memory_order_relaxed) == 0) return false;
  void* list = reinterpret_cast<void*>(slab->remote.exchange(0, std::memory_order_acquire));
  void* last = nullptr;
  slab->in_use -= count_blocks(list, &last);
  next_of(last) = slab->free;
  slab->free = list;
  return true;
}

void free_remote(Slab* slab, void* block) noexcept {
  std::uintptr_t head = slab->remote.load(std::memory_order_relaxed);
  for (;;) {
    if ((head & orphaned_bit) != 0) {
      if (slab->orphan_count.fetch_sub(1, std::memory_order_acq_rel) == 1) unmap_slab(slab);
      return;
    }
    next_of(block) = reinterpret_cast<void*>(head);
    if (slab->remote.compare_exchange_weak(head, reinterpret_cast<std::uintptr_t>(block),
                                           std::memory_order_release, std::memory_order_relaxed)) {
      return;
    }
  }
}

// Called by the ending owner: from now on the slab belongs to the blocks still out.
void orphan(Slab* slab) noexcept {
  slab->owner.store(orphaned_owner, std::memory_order_relaxed);
  void* list =
      reinterpret_cast<void*>(slab->remote.exchange(orphaned_bit, std::memory_order_acq_rel));
  void* last = nullptr;
  const auto out = static_cast<std::int64_t>(slab->in_use - count_blocks(list, &last));
  if (slab->orphan_count.fetch_add(out, std::memory_order_acq_rel) + out == 0) unmap_slab(slab);
}

// --- A thread's lists of slabs -------------------------------------------------------------------

void push_back(SlabList& list, Slab* slab) noexcept {
  if (list.head == nullptr) {
    slab->previous = slab->next = slab;
    list.head = slab;
    return;
  }
  Slab* tail = list.head->previous;
  slab->previous = tail;
  slab->next = list.head;
  tail->next = slab;
  list.head->previous = slab;
}

void remove(SlabList& list, Slab* slab) noexcept {
  if (slab->next == slab) {
    list.head = nullptr;
    return;
  }
  slab->previous->next = slab->next;
  slab->next->previous = slab->previous;
  if (list.head == slab) list.head = slab->next;
}

SlabList& list_of(BlockCachePart& cache, const Slab* slab) noexcept {
  switch (slab->place) {
    case Place::available:
      return cache.available[slab->which];
    case Place::full:
      return cache.full;
    case Place::spare:
      break;
  }
  return cache.spare;
}

void move(BlockCachePart& cache, Slab* slab, Place to) noexcept {
  remove(list_of(cache, slab), slab);
  slab->place = to;
  push_back(list_of(cache, slab), slab);
}

// An empty slab leaves its list: kept as a spare within the limit, otherwise unmapped.
void retire(BlockCachePart& cache, Slab* slab) noexcept {
  remove(list_of(cache, slab), slab);
  if (cache.spare_bytes + slab_size <= cache.limit) {
    slab->place = Place::spare;
    push_back(cache.spare, slab);
    cache.spare_bytes += slab_size;
  } else {
    unmap_slab(slab);
  }
}

// Takes every slab off the list: the empty ones are retired, the others set aside as full.
void set_aside(BlockCachePart& cache, SlabList& list) noexcept {
  while (Slab* slab = list.head) {
    if (slab->in_use == 0) {
      retire(cache, slab);
    } else {
      move(cache, slab, Place::full);
    }
  }
}

void trim_spares(BlockCachePart& cache) noexcept {
  while (cache.spare_bytes > cache.limit) {
    Slab* slab = cache.spare.head;
    remove(cache.spare, slab);
    cache.spare_bytes -= slab_size;
    unmap_slab(slab);
  }
}

// A slab with free blocks for the class, which has none available: a full slab that other
// threads freed blocks into, a spare, or a new one. nullptr when the system has no memory.
Slab* another_slab(BlockCachePart& cache, std::size_t which) noexcept {
  // Full slabs of every class are searched a few at a time, in turn, so that a thread holding
  // many full slabs does not search them all on each miss, yet each is searched now and then.
  for (std::size_t searched = 0; searched < full_slabs_scanned && cache.full.head != nullptr;
       ++searched) {
    Slab* slab = cache.full.head;
    if (slab->free != nullptr || collect_remote(slab)) {
      move(cache, slab, Place::available);
      if (slab->which == which) return slab;
    } else {
      cache.full.head = slab->next;
    }
  }
  Slab* slab = cache.spare.head;
  if (slab != nullptr) {
    remove(cache.spare, slab);
    cache.spare_bytes -= slab_size;
    if (slab->which != which) format(slab, which);
  } else {
    slab = map_slab(cache.owner);
    if (slab == nullptr) return nullptr;
    format(slab, which);
  }
  slab->place = Place::available;
  push_back(cache.available[which], slab);
  return slab;
}

// The limit and the thread's mark, set up on first use.
BlockCachePart& ready_cache(ThreadState& self) noexcept {
  BlockCachePart& cache = self.blocks;
  if (!cache.set_up) [[unlikely]] {
    arm_thread_exit(self);
    cache.limit = self.exited ? 0 : default_limit;
    cache.owner = last_owner_mark.fetch_add(1, std::memory_order_relaxed) + 1;
    cache.set_up = true;
  }
  return cache;
}

[[gnu::noinline]] void* allocate_slow(std::size_t which) {
  ThreadState& self = this_thread();
  BlockCachePart& cache = ready_cache(self);
  if (!slabs_enabled || cache.limit == 0) return ::operator new(class_size(which));
  SlabList& available = cache.available[which];
  for (;;) {
    Slab* slab = available.head;
    if (slab == nullptr) {
      slab = another_slab(cache, which);
      if (slab == nullptr) return ::operator new(class_size(which));
    }
    if (slab->free != nullptr || collect_remote(slab) || carve(slab)) {
      void* block = slab->free;
      slab->free = next_of(block);
      ++slab->in_use;
      return block;
    }
    move(cache, slab, Place::full);
  }
}

// After a local free that emptied the slab or gave a full slab a free block. An empty slab that its
// class allocates from stays, unless the thread no longer uses slabs; while it does not, slabs
// stay in the full list, where allocation does not look.
[[gnu::noinline]] void after_local_free(BlockCachePart& cache, Slab* slab) noexcept {
  if (slab->place == Place::full && cache.limit != 0) move(cache, slab, Place::available);
  if (slab->in_use == 0 && (cache.limit == 0 || cache.available[slab->which].head != slab)) {
    retire(cache, slab);
  }
}

}  // namespace

void* allocate_block(std::size_t size) {
  if (size > largest_cached_block) return ::operator new(size);
  const std::size_t which = block_class(size);
  if (Slab* slab = this_thread().blocks.available[which].head) [[likely]] {
    if (void* block = slab->free) [[likely]] {
      slab->free = next_of(block);
      ++slab->in_use;
      return block;
    }
  }
  return allocate_slow(which);
}

void free_block(void* block, std::size_t size) noexcept {
  if (size <= largest_cached_block) {
    if (Slab* slab = slab_of(block)) {
      BlockCachePart& cache = this_thread().blocks;
      if (slab->owner.load(std::memory_order_relaxed) != cache.owner) [[unlikely]] {
        free_remote(slab, block);
        return;
      }
      void* const head = slab->free;
      next_of(block) = head;
      slab->free = block;
      if (--slab->in_use == 0 || head == nullptr) [[unlikely]]
        after_local_free(cache, slab);
      return;
    }
  }
  ::operator delete(block);
}

void empty_block_cache(ThreadState& self) noexcept {
  BlockCachePart& cache = self.blocks;
  cache.limit = 0;
  auto orphan_all = [](SlabList& list) {
    while (Slab* slab = list.head) {
      remove(list, slab);
      orphan(slab);
    }
  };
  for (SlabList& list : cache.available) orphan_all(list);
  orphan_all(cache.full);
  trim_spares(cache);
}

std::size_t mapped_slab_bytes() noexcept { return mapped_bytes.load(std::memory_order_relaxed); }

std::size_t slab_bytes_in_use() noexcept {
  BlockCachePart& cache = this_thread().blocks;
  std::size_t bytes = 0;
  auto add = [&bytes](const SlabList& list) {
    if (const Slab* slab = list.head) {
      do {
        bytes += std::size_t{slab->in_use} * slab->block_size;
        slab = slab->next;
      } while (slab != list.head);
    }
  };
  for (const SlabList& list : cache.available) add(list);
  add(cache.full);
  return bytes;
}

}  // namespace detail

std::size_t limit_block_cache(std::size_t bytes) noexcept {
  detail::ThreadState& self = detail::this_thread();
  detail::BlockCachePart& cache = detail::ready_cache(self);
  const std::size_t previous = cache.limit;
  cache.limit = self.exited ? 0 : bytes;
  detail::trim_spares(cache);
  if (cache.limit == 0) {
    // No more slabs: the empty ones go back now, the others once their last block is freed.
    for (detail::SlabList& list : cache.available) detail::set_aside(cache, list);
  }
  return previous;
}

}  // namespace PropositionalLogic
