// The memory of slabs: mapped from the system a run of slabs at a time, known by address, and
// given back a run at a time or, for a slab alone, its memory past the header's page.
//
// Which 64 KiB chunks of the address space are slabs is kept in two levels: a root entry per 4 GiB
// region of the 48-bit user address space (x86-64 with four-level page tables hands out 47 bits,
// AArch64 48), and in each region one byte per chunk. A byte is set once its slab is mapped and
// cleared before it is unmapped; regions are never given back. The system maps above 2^48 only
// when asked to (a hint above it, with five-level tables or 52-bit addresses); a run that lands
// there anyway is given back, and its blocks come from operator new.
//
// Only whole runs are ever unmapped, so no unmapping splits a mapping: a process whose survivors
// lie scattered over many runs never nears the system's limit on mappings because of slabs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace PropositionalLogic::detail {

struct Slab;

inline constexpr std::size_t slab_size = std::size_t{64} << 10;
inline constexpr std::size_t slabs_per_mapping = 16;  // the slabs of a run, mapped in one call

inline constexpr unsigned address_bits = 48;
inline constexpr unsigned region_shift = 32;
inline constexpr unsigned slab_shift = 16;
inline constexpr std::size_t regions = std::size_t{1} << (address_bits - region_shift);
inline constexpr std::size_t chunks_per_region = std::size_t{1} << (region_shift - slab_shift);
static_assert(slab_size == std::size_t{1} << slab_shift);

// Declared hidden where objects have visibility (ELF), as its definition is, so that free_block's
// fast path reaches it without a load from the global offset table.
using Region = std::atomic<std::uint8_t>;
#if defined(__ELF__)
[[gnu::visibility("hidden")]]
#endif
extern constinit std::atomic<Region*>
    slab_regions[regions];

// Process-wide counts, for the observation hooks (detail/runtime.hpp): the bytes of slabs mapped
// and not given back; of those, the bytes of empty slabs kept for reuse (spares and the depot's);
// the system calls made to map, unmap and give back memory.
extern constinit std::atomic<std::size_t> mapped_bytes;
extern constinit std::atomic<std::size_t> idle_bytes;
extern constinit std::atomic<std::size_t> system_calls;

inline std::size_t chunk_index(std::uintptr_t address) noexcept {
  return (address >> slab_shift) & (chunks_per_region - 1);
}

// The slab that holds a block, or nullptr when the block came from operator new.
inline Slab* slab_of(void* block) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  if ((address >> region_shift) >= regions) return nullptr;
  Region* region = slab_regions[address >> region_shift].load(std::memory_order_acquire);
  if (region == nullptr || region[chunk_index(address)].load(std::memory_order_acquire) == 0) {
    return nullptr;
  }
  return reinterpret_cast<Slab*>(address & ~(slab_size - 1));
}

// Maps a run of slabs_per_mapping adjacent slabs aligned to the slab size, each knowing its place
// in the run, and counts them mapped; returns the first, or 0 when the system has no memory.
std::uintptr_t map_run() noexcept;

// Unmaps a run whose slabs no thread can reach any more; false, with the run still mapped and
// known as slabs, when the system refuses (a mapping merged with its neighbours, split at the
// system's limit on mappings). Counts nothing: the caller does.
bool unmap_run(std::uintptr_t first) noexcept;

// Gives a slab's memory back past its header's page, which keeps the slab's place in its run and
// in any list. False where a page is too large for that, or the system refuses. Counts nothing
// but the system call.
bool decommit(Slab* slab) noexcept;

}  // namespace PropositionalLogic::detail
