// The memory of slabs (slab_memory.hpp).
#include "slab_memory.hpp"

#include "platform.hpp"
#include "slab.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace PropositionalLogic::detail {

// A null root entry means that no chunk of its 4 GiB holds a slab, so the zeroed array is a valid
// empty map before any constructor runs.
constinit std::atomic<Region*> slab_regions[regions]{};
constinit std::atomic<std::size_t> mapped_bytes{0};
constinit std::atomic<std::size_t> idle_bytes{0};
constinit std::atomic<std::size_t> system_calls{0};

namespace {

void* map_memory(std::size_t bytes) noexcept {
  system_calls.fetch_add(1, std::memory_order_relaxed);
  return platform::map_memory(bytes, platform::Mapping::memory);
}

bool unmap_memory(std::uintptr_t start, std::size_t bytes) noexcept {
  system_calls.fetch_add(1, std::memory_order_relaxed);
  return platform::unmap_memory(reinterpret_cast<void*>(start), bytes);
}

// Returns the byte table for the address, mapping it on first use; nullptr for an address at or
// above 2^48, or when no memory is left.
Region* region_for(std::uintptr_t address) noexcept {
  if ((address >> region_shift) >= regions) return nullptr;
  std::atomic<Region*>& root = slab_regions[address >> region_shift];
  Region* region = root.load(std::memory_order_acquire);
  if (region != nullptr) return region;
  void* memory = map_memory(chunks_per_region);
  if (memory == nullptr) return nullptr;
  auto* fresh = static_cast<Region*>(memory);  // zero-filled: no chunk is a slab
  // Threads may race to install a table: the loser's exchange loads the winner's pointer into
  // region, so it unmaps its own copy and uses that one.
  if (root.compare_exchange_strong(region, fresh, std::memory_order_acq_rel)) return fresh;
  (void)unmap_memory(reinterpret_cast<std::uintptr_t>(memory), chunks_per_region);
  return region;
}

// Every chunk's region must already exist, as nothing here checks for null; map_run sees to that
// through region_for.
void mark_chunks(std::uintptr_t start, std::size_t count, std::uint8_t is_slab) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uintptr_t address = start + i * slab_size;
    slab_regions[address >> region_shift]
        .load(std::memory_order_acquire)[chunk_index(address)]
        .store(is_slab, std::memory_order_release);
  }
}

}  // namespace

// Mapping a slab's size more than needed and trimming both ends aligns the run whatever the page
// size (up to a slab's).
std::uintptr_t map_run() noexcept {
  constexpr std::size_t bytes = slabs_per_mapping * slab_size;
  void* memory = map_memory(bytes + slab_size);
  if (memory == nullptr) return 0;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  // Rounds up to a slab boundary: a start of 0x12345000 gives 0x12350000, so 0xB000 bytes go from
  // the front and 0x5000 from the back. An aligned start loses a whole slab's size at the back.
  const std::uintptr_t first = (start + slab_size - 1) & ~(slab_size - 1);
  // Trimming the ends splits nothing off: a failure only leaves them mapped, unused.
  if (first != start) (void)unmap_memory(start, first - start);
  if (first + bytes != start + bytes + slab_size) {
    (void)unmap_memory(first + bytes, start + bytes + slab_size - (first + bytes));
  }
  // A run of 1 MiB can straddle at most two regions, so checking its first and last byte covers
  // every slab.
  if (region_for(first) == nullptr || region_for(first + bytes - 1) == nullptr) {
    (void)unmap_memory(first, bytes);
    return 0;
  }
  for (std::size_t i = 0; i < slabs_per_mapping; ++i) {
    reinterpret_cast<Slab*>(first + i * slab_size)->run_index = static_cast<std::uint8_t>(i);
  }
  mark_chunks(first, slabs_per_mapping, 1);
  mapped_bytes.fetch_add(bytes, std::memory_order_relaxed);
  return first;
}

bool unmap_run(std::uintptr_t first) noexcept {
  // Cleared first because the system may reuse the addresses at once, and slab_of would take
  // another mapping's blocks for slabs.
  mark_chunks(first, slabs_per_mapping, 0);
  if (unmap_memory(first, slabs_per_mapping * slab_size)) return true;
  mark_chunks(first, slabs_per_mapping, 1);
  return false;
}

bool decommit(Slab* slab) noexcept {
  const std::size_t page = platform::page_size();
  // With 4 KiB pages 60 KiB go back; with 64 KiB pages the header's page is the whole slab.
  if (page > slab_size / 2) return false;
  system_calls.fetch_add(1, std::memory_order_relaxed);
  return platform::decommit_memory(reinterpret_cast<std::byte*>(slab) + page, slab_size - page);
}

}  // namespace PropositionalLogic::detail
