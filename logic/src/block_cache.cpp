// The memory that cells and function values are made of: each thread's slabs, and the depot that
// passes slabs between threads and back to the system.
//
// A program makes and drops many small blocks, often on one thread, often in bursts, and often
// drops on one thread what another made. Blocks of up to largest_cached_block bytes are carved
// from slabs: 64 KiB, aligned to their size, each holding blocks of one 8-byte size class behind a
// header. A block carries no header of its own: its slab is found by masking its address. Larger
// blocks come from operator new.
//
// A slab is, at any moment, in one of these hands:
//  - attached: some thread's, the owner's: its current slab for the class, the one it allocates
//    from, or one it has filled and keeps. Only the owner takes blocks from it and frees into it
//    directly, with no atomic operation: a pop or a push on the slab's free list. Other threads
//    push the blocks they free onto the slab's remote list (a lock-free stack in the remote word);
//    the owner takes the whole list when its free list runs dry.
//  - kept: when its current slab has no free block left, the owner keeps it, newest first, within
//    its limit (shared with its spares), and looks through the slabs it keeps for one with a
//    quarter of its blocks free (its own frees or others') before it takes a slab from elsewhere.
//    So a thread that builds, forces and drops a structure again and again frees into its own
//    slabs with plain pushes and finds them again. A thread that sits idle holds at most its
//    limit of kept slabs, whoever freed their blocks.
//  - detached: no thread's. The owner lets go of a kept slab when the slabs it keeps pass its
//    limit (the oldest first), and of every slab it holds when the thread ends and when its limit
//    becomes 0. Every free into a detached slab, the former owner's included, goes onto the remote
//    list, and the remote word counts them, so that whichever thread frees the last block out
//    knows the slab is empty, owner or not. A detached slab with a quarter of its blocks free is
//    listed in the depot, where the next thread that needs a slab of the class adopts it and
//    allocates from its free blocks.
//  - empty: its last block is back. The thread that brought it back keeps it as a spare if the
//    slab was its own and its limit has room; otherwise the slab goes to the depot's pool, where
//    any thread takes it for any class, or, when the owner had set its limit to 0, straight back
//    to the system (see below).
//
// The pool gives memory back in bulk and after a delay: slabs are mapped sixteen at a time, a run
// (the others wait in the pool, untouched), and a slab that has waited in the pool for
// idle_lifetime goes back to the system at the next allocation that the thread's current slab
// does not serve (one from operator new included: a thread with a limit of 0, a large block), or
// at once on trim_block_cache(). A burst that builds and drops a million cells thus finds its
// memory again in the next burst instead of mapping and faulting it in anew, and memory that
// nobody reuses goes back within about a second of any such activity. A process that only
// allocates from its current slabs and frees, or does nothing, keeps its pool.
//
// Memory goes back to the system a run at a time, unmapped whole once the depot holds every slab
// of the run; any other slab going back keeps its place, its header's page and its run's mapping
// and gives back the rest of its memory (given back; reused before a new run is mapped). So
// memory goes back with one system call per slab or run, and no number of survivors scattered
// over runs splits a mapping, which would bring the process to the system's limit on mappings.
//
// Who may touch what:
//  - A slab's owner-side fields (free, fresh, end, in_use) belong to its owner while attached, and
//    otherwise to the one thread that holds it alone: the one that adopts it from the depot, or
//    the one that freed its last block. They pass between threads through the release and
//    acquire of the remote word or of the depot's mutex.
//  - The remote word changes only by compare-and-swap; while a slab is attached, only its owner
//    takes the list or sets the detached bit.
//  - Depot lists, the `previous`/`next` links of a slab in them and `in_partial` are guarded by
//    the depot's mutex (clang's thread-safety analysis checks the lists and `in_partial`); a
//    thread's kept and spare lists are the thread's alone.
//
// With a limit of 0 the thread uses no slabs: its blocks come from operator new, and free_block
// tells them from slab blocks through a map of which 64 KiB chunks of the address space are
// slabs, so a block goes back where it came from whatever the limits are by then. Under
// AddressSanitizer no slab is ever made, so that it sees every block come and go, nor in the
// portable runtime, whose platform layer maps no memory.
//
// Blocks are aligned for any payload they may hold: a block's size is a multiple of its alignment
// (at most max_payload_alignment), and blocks start at the header's end, a multiple of 16, and
// follow each other at their size.
#include "block_cache.hpp"
#include "fork.hpp"
#include "mutex.hpp"
#include "platform.hpp"
#include "sanitizers.hpp"
#include "thread_life.hpp"

#include <kestrane/logic/detail/runtime.hpp>
#include <kestrane/logic/memory.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace PropositionalLogic {
namespace detail {

namespace {

#if defined(KESTRANE_ASAN)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
constexpr bool slabs_enabled = platform::maps_memory && !under_address_sanitizer;
constexpr std::size_t default_limit = slabs_enabled ? std::size_t{1} << 20 : 0;

// Blocks of up to largest_cached_block bytes come from slabs, in size classes block_granule apart.
constexpr std::size_t block_granule = 8;
constexpr std::size_t largest_cached_block = 256;
constexpr std::size_t block_classes = largest_cached_block / block_granule;

constexpr std::size_t slab_size = std::size_t{64} << 10;
constexpr std::size_t slab_header_size = 128;
constexpr std::size_t slabs_per_mapping = 16;
constexpr std::size_t fresh_batch_bytes = 4096;  // fresh space turned into free blocks at once
constexpr std::int64_t idle_lifetime = 1'000'000'000;  // ns a slab waits in the pool for reuse
constexpr std::uint64_t not_owned = UINT64_MAX;        // the owner mark of a slab no thread owns

static_assert(slab_header_size % max_payload_alignment == 0);
static_assert(largest_cached_block * 2 <= slab_size - slab_header_size);

constexpr std::size_t block_class(std::size_t size) noexcept {
  return (size + block_granule - 1) / block_granule - 1;
}
constexpr std::size_t class_size(std::size_t which) noexcept { return (which + 1) * block_granule; }
constexpr std::uint32_t class_capacity(std::size_t which) noexcept {
  return static_cast<std::uint32_t>((slab_size - slab_header_size) / class_size(which));
}

void*& next_of(void* block) noexcept { return *static_cast<void**>(block); }

// --- The remote word -----------------------------------------------------------------------------
//
//   bits 0-15   head of the remote list: the first block's offset in the slab; 0 for none (the
//               header lies at offset 0, so no block does)
//   bits 16-31  count: the blocks on the remote list
//   bit 32      detached: no thread owns the slab; it is empty when count == out
//   bit 33      listed: the slab is (or is about to be) in the depot's list for its class
//   bit 34      release: unmap the slab once it is empty, keep it nowhere
//   bit 35      emptied: the free that set it brought the last block back, and holds the slab
//
// A slab holds at most 8,176 blocks, so the count never carries into the flags.
constexpr std::uint64_t head_mask = 0xffff;
constexpr unsigned count_shift = 16;
constexpr std::uint64_t count_one = std::uint64_t{1} << count_shift;
constexpr std::uint64_t count_mask = std::uint64_t{0xffff} << count_shift;
constexpr std::uint64_t detached_bit = std::uint64_t{1} << 32;
constexpr std::uint64_t listed_bit = std::uint64_t{1} << 33;
constexpr std::uint64_t release_bit = std::uint64_t{1} << 34;
constexpr std::uint64_t emptied_bit = std::uint64_t{1} << 35;
static_assert(slab_size - 1 <= head_mask);
static_assert(class_capacity(0) < (count_mask >> count_shift));

constexpr std::uint32_t count_of(std::uint64_t word) noexcept {
  return static_cast<std::uint32_t>((word & count_mask) >> count_shift);
}

}  // namespace

constinit Mutex depot_mutex;
static_assert(std::is_trivially_destructible_v<Mutex>);

struct alignas(64) Slab {
  // The side of whoever holds the slab (see "Who may touch what"). Other threads only read
  // `owner`, to learn that they are not the owner.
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

// --- The thread's slabs --------------------------------------------------------------------------
//
// The slab each size class allocates from, the slabs the thread filled and still owns, and the
// empty slabs it keeps for reuse: the calling thread's alone (thread_life.hpp). Invariant: kept
// and spare slabs together stay within `limit` bytes, except for the moment between filling a
// slab and fitting the kept list again.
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

[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadCache thread_cache{};

namespace {

// --- Which chunks of the address space are slabs -------------------------------------------------
//
// Two levels: a root entry per 4 GiB region of the 48-bit user address space (x86-64 with
// four-level page tables hands out 47 bits, AArch64 48), and in each region one byte per 64 KiB
// chunk. A byte is set once its slab is mapped and cleared before it is unmapped; regions are never
// given back. The system maps above 2^48 only when asked to (a hint above it, with five-level
// tables or 52-bit addresses); a run that lands there anyway is given back, and its blocks come
// from operator new.

constexpr unsigned address_bits = 48;
constexpr unsigned region_shift = 32;
constexpr unsigned slab_shift = 16;
constexpr std::size_t regions = std::size_t{1} << (address_bits - region_shift);
constexpr std::size_t chunks_per_region = std::size_t{1} << (region_shift - slab_shift);
static_assert(slab_size == std::size_t{1} << slab_shift);

using Region = std::atomic<std::uint8_t>;
constinit std::atomic<Region*> slab_regions[regions]{};
constinit std::atomic<std::size_t> mapped_bytes{0};
constinit std::atomic<std::size_t> idle_bytes{0};  // empty slabs in the pool and in spare lists
constinit std::atomic<std::size_t> system_calls{0};
constinit std::atomic<std::uint64_t> last_owner_mark{0};
constinit std::atomic<std::int64_t (*)() noexcept> clock_override{nullptr};
constinit std::atomic<void (*)() noexcept> last_listed_free_hook{nullptr};

std::int64_t now() noexcept {
  if (auto* clock = clock_override.load(std::memory_order_relaxed)) return clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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

void* map_memory(std::size_t bytes) noexcept {
  system_calls.fetch_add(1, std::memory_order_relaxed);
  return platform::map_memory(bytes, platform::Mapping::memory);
}

bool unmap_memory(std::uintptr_t start, std::size_t bytes) noexcept {
  system_calls.fetch_add(1, std::memory_order_relaxed);
  return platform::unmap_memory(reinterpret_cast<void*>(start), bytes);
}

Region* region_for(std::uintptr_t address) noexcept {
  if ((address >> region_shift) >= regions) return nullptr;
  std::atomic<Region*>& root = slab_regions[address >> region_shift];
  Region* region = root.load(std::memory_order_acquire);
  if (region != nullptr) return region;
  void* memory = map_memory(chunks_per_region);
  if (memory == nullptr) return nullptr;
  auto* fresh = static_cast<Region*>(memory);  // zero-filled: no chunk is a slab
  if (root.compare_exchange_strong(region, fresh, std::memory_order_acq_rel)) return fresh;
  (void)unmap_memory(reinterpret_cast<std::uintptr_t>(memory), chunks_per_region);
  return region;
}

void mark_chunks(std::uintptr_t start, std::size_t count, std::uint8_t is_slab) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uintptr_t address = start + i * slab_size;
    slab_regions[address >> region_shift]
        .load(std::memory_order_acquire)[chunk_index(address)]
        .store(is_slab, std::memory_order_release);
  }
}

// Maps `count` adjacent slabs in one run aligned to the slab size, or returns 0 when the system
// has no memory for them. Mapping a slab's size more than needed and trimming both ends aligns the
// run whatever the page size (up to a slab's).
std::uintptr_t map_slabs(std::size_t count) noexcept {
  const std::size_t bytes = count * slab_size;
  void* memory = map_memory(bytes + slab_size);
  if (memory == nullptr) return 0;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t first = (start + slab_size - 1) & ~(slab_size - 1);
  // Trimming the ends splits nothing off: a failure only leaves them mapped, unused.
  if (first != start) (void)unmap_memory(start, first - start);
  if (first + bytes != start + bytes + slab_size) {
    (void)unmap_memory(first + bytes, start + bytes + slab_size - (first + bytes));
  }
  if (region_for(first) == nullptr || region_for(first + bytes - 1) == nullptr) {
    (void)unmap_memory(first, bytes);
    return 0;
  }
  for (std::size_t i = 0; i < count; ++i) {
    reinterpret_cast<Slab*>(first + i * slab_size)->run_index = static_cast<std::uint8_t>(i);
  }
  mark_chunks(first, count, 1);
  mapped_bytes.fetch_add(bytes, std::memory_order_relaxed);
  return first;
}

// --- One slab ------------------------------------------------------------------------------------

void format(Slab* slab, std::size_t which, std::uint64_t owner_mark) noexcept {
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

void* head_of(Slab* slab, std::uint64_t word) noexcept {
  const std::uint64_t offset = word & head_mask;
  return offset == 0 ? nullptr : reinterpret_cast<std::byte*>(slab) + offset;
}

// The owner takes the blocks that other threads freed as its free list, which is empty. False
// when there were none.
bool collect_remote(Slab* slab) noexcept {
  assert(slab->free == nullptr);
  if (slab->remote.load(std::memory_order_relaxed) == 0) return false;
  const std::uint64_t word = slab->remote.exchange(0, std::memory_order_acquire);
  slab->free = head_of(slab, word);
  slab->in_use -= count_of(word);
  return true;
}

// The owner refills the slab's empty free list: other threads' frees first, then fresh space.
bool refill(Slab* slab) noexcept { return collect_remote(slab) || carve(slab); }

void* take_block(Slab* slab) noexcept {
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
std::uint32_t list_length(const Slab* slab, void* list) noexcept {
  std::uint32_t length = 0;
  for (void* block = list; block != nullptr; block = next_of(block)) {
    assert(slab_of(block) == slab && "a block on a slab's list lies in that slab");
    ++length;
  }
  return length;
}

std::uint32_t fresh_blocks(const Slab* slab) noexcept {
  return static_cast<std::uint32_t>(static_cast<std::size_t>(slab->end - slab->fresh) /
                                    slab->block_size);
}
#endif

// An attached slab, seen by its owner: every block is handed out (in_use, remote frees included),
// on the free list or never carved, and the remote word says attached.
void check_attached(Slab* slab, std::uint64_t owner_mark) noexcept {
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
void check_detached(Slab* slab, std::uint64_t word) noexcept {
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
std::uint32_t frees_to_list(std::size_t which, std::uint32_t out) noexcept {
  const std::uint32_t capacity = class_capacity(which);
  const std::uint32_t free_already = capacity - out;
  return free_already >= capacity / 4 ? 0 : capacity / 4 - free_already;
}

// --- The depot -----------------------------------------------------------------------------------

// Slabs between threads: detached slabs with free blocks, by class, and the pool of empty slabs,
// oldest first. Never destroyed, so that threads still running while the process exits can use it.
struct Depot {
  // Doubly linked through previous/next, nullptr-ended.
  Slab* partial[block_classes] KESTRANE_GUARDED_BY(depot_mutex) = {};
  // How many slabs each list holds: read without the lock, to skip an empty list.
  std::atomic<std::uint32_t> partial_count[block_classes] = {};
  // The pool, doubly linked through previous/next.
  Slab* oldest KESTRANE_GUARDED_BY(depot_mutex) = nullptr;
  Slab* newest KESTRANE_GUARDED_BY(depot_mutex) = nullptr;
  std::size_t pooled KESTRANE_GUARDED_BY(depot_mutex) = 0;
  // Empty slabs given back to the system whose run is still mapped, doubly linked through
  // previous/next: reused, as any empty slab, before a new run is mapped.
  Slab* given_back KESTRANE_GUARDED_BY(depot_mutex) = nullptr;
};
static_assert(std::is_trivially_destructible_v<Depot>);

constinit Depot depot{};

// When the oldest pooled slab entered the pool, or none: read without the mutex by allocations
// that pass through the slow path, so that they give back what has waited long enough without
// taking the mutex when nothing has.
constexpr std::int64_t no_time = INT64_MAX;
constinit std::atomic<std::int64_t> oldest_idle_since{no_time};

void note_oldest() noexcept KESTRANE_REQUIRES(depot_mutex) {
  oldest_idle_since.store(depot.oldest != nullptr ? depot.oldest->idle_since : no_time,
                          std::memory_order_relaxed);
}

// Holds the depot's mutex for a scope.
class KESTRANE_SCOPED_CAPABILITY DepotLock {
 public:
  DepotLock() KESTRANE_ACQUIRE(depot_mutex) { depot_mutex.lock(); }
  ~DepotLock() KESTRANE_RELEASE() { depot_mutex.unlock(); }
  DepotLock(const DepotLock&) = delete;
  DepotLock& operator=(const DepotLock&) = delete;
};

// The first slab of the run that `slab` was mapped in.
Slab* run_of(Slab* slab) noexcept {
  return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(slab) -
                                 std::size_t{slab->run_index} * slab_size);
}

void pool_push(Slab* slab, std::int64_t time) noexcept KESTRANE_REQUIRES(depot_mutex) {
  ++run_of(slab)->idle_in_run;
  slab->idle_since = time;
  slab->next = nullptr;
  slab->previous = depot.newest;
  (depot.newest != nullptr ? depot.newest->next : depot.oldest) = slab;
  depot.newest = slab;
  ++depot.pooled;
  if (slab->previous == nullptr) note_oldest();
}

void pool_remove(Slab* slab) noexcept KESTRANE_REQUIRES(depot_mutex) {
  --run_of(slab)->idle_in_run;
  (slab->previous != nullptr ? slab->previous->next : depot.oldest) = slab->next;
  (slab->next != nullptr ? slab->next->previous : depot.newest) = slab->previous;
  --depot.pooled;
  if (slab->previous == nullptr) note_oldest();
}

void partial_push(Slab* slab) noexcept KESTRANE_REQUIRES(depot_mutex) {
  Slab*& head = depot.partial[slab->which];
  slab->previous = nullptr;
  slab->next = head;
  if (head != nullptr) head->previous = slab;
  head = slab;
  slab->in_partial = true;
  depot.partial_count[slab->which].fetch_add(1, std::memory_order_relaxed);
}

void partial_remove(Slab* slab) noexcept KESTRANE_REQUIRES(depot_mutex) {
  (slab->previous != nullptr ? slab->previous->next : depot.partial[slab->which]) = slab->next;
  if (slab->next != nullptr) slab->next->previous = slab->previous;
  slab->in_partial = false;
  depot.partial_count[slab->which].fetch_sub(1, std::memory_order_relaxed);
}

void given_back_push(Slab* slab) noexcept KESTRANE_REQUIRES(depot_mutex) {
  ++run_of(slab)->idle_in_run;
  slab->given_back = true;
  slab->previous = nullptr;
  slab->next = depot.given_back;
  if (slab->next != nullptr) slab->next->previous = slab;
  depot.given_back = slab;
}

void given_back_remove(Slab* slab) noexcept KESTRANE_REQUIRES(depot_mutex) {
  --run_of(slab)->idle_in_run;
  slab->given_back = false;
  (slab->previous != nullptr ? slab->previous->next : depot.given_back) = slab->next;
  if (slab->next != nullptr) slab->next->previous = slab->previous;
}

// Gives a slab's memory back past its header's page, which keeps the slab's place in its run and
// in the depot's lists. False where a page is too large for that, or the system refuses.
bool decommit(Slab* slab) noexcept {
  const std::size_t page = platform::page_size();
  if (page > slab_size / 2) return false;
  system_calls.fetch_add(1, std::memory_order_relaxed);
  return platform::decommit_memory(reinterpret_cast<std::byte*>(slab) + page, slab_size - page);
}

// Whole runs to unmap once the depot's mutex is released, gathered while it is held: no thread
// can reach their slabs any more. Linked through their first slab's `next`. Memory goes back to
// the system only so: a run whole, in one call, which splits no mapping; any other slab given
// back keeps its place and gives back its memory past the header (give_back), so that no number
// of survivors scattered over runs can bring the process to the system's limit on mappings.
class Unmapping {
 public:
  Unmapping() = default;
  Unmapping(const Unmapping&) = delete;
  Unmapping& operator=(const Unmapping&) = delete;
  ~Unmapping() { flush(); }

  void add_run(Slab* first) noexcept {
    first->next = runs_;
    runs_ = first;
  }

  // Counts bytes given back without unmapping, for flush's total.
  void count(std::size_t bytes) noexcept { bytes_ += bytes; }

  // Unmaps the runs added so far; returns the bytes given back through this object in all. A run
  // that the system refuses to unmap (a mapping merged with its neighbours, split at the limit)
  // is given back slab by slab instead, and stays mapped.
  std::size_t flush() noexcept;

 private:
  Slab* runs_ = nullptr;
  std::size_t bytes_ = 0;
};

// Gives an empty slab that no thread holds and no list has back to the system (see Unmapping). It
// counts as idle until then.
void give_back(Slab* slab, Unmapping& unmapping) noexcept KESTRANE_REQUIRES(depot_mutex) {
  Slab* const first = run_of(slab);
  if (first->idle_in_run + 1u < slabs_per_mapping) {
    slab->decommitted = decommit(slab);
    if (slab->decommitted) {
      idle_bytes.fetch_sub(slab_size, std::memory_order_relaxed);
      mapped_bytes.fetch_sub(slab_size, std::memory_order_relaxed);
      unmapping.count(slab_size);
    }
    given_back_push(slab);
    return;
  }
  std::size_t held = slab_size;  // the run's memory still mapped and counted idle
  for (std::size_t i = 0; i < slabs_per_mapping; ++i) {
    Slab* const other =
        reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(first) + i * slab_size);
    if (other == slab) continue;
    if (other->given_back) {
      given_back_remove(other);
      if (other->decommitted) continue;
    } else {
      pool_remove(other);
    }
    held += slab_size;
  }
  idle_bytes.fetch_sub(held, std::memory_order_relaxed);
  mapped_bytes.fetch_sub(held, std::memory_order_relaxed);
  unmapping.count(held);
  unmapping.add_run(first);
}

std::size_t Unmapping::flush() noexcept {
  while (Slab* const first = runs_) {
    runs_ = first->next;
    const auto start = reinterpret_cast<std::uintptr_t>(first);
    mark_chunks(start, slabs_per_mapping, 0);
    if (unmap_memory(start, slabs_per_mapping * slab_size)) continue;
    mark_chunks(start, slabs_per_mapping, 1);
    const DepotLock lock;
    for (std::size_t i = 0; i < slabs_per_mapping; ++i) {
      Slab* const slab = reinterpret_cast<Slab*>(start + i * slab_size);
      slab->decommitted = decommit(slab);
      if (!slab->decommitted) {
        idle_bytes.fetch_add(slab_size, std::memory_order_relaxed);
        mapped_bytes.fetch_add(slab_size, std::memory_order_relaxed);
        bytes_ -= slab_size;
      }
      given_back_push(slab);
    }
  }
  return bytes_;
}

// With the depot's mutex held: the pooled slabs that have waited their time, oldest first, or all.
void take_expired(Unmapping& out, std::int64_t time, bool all) noexcept
    KESTRANE_REQUIRES(depot_mutex) {
  while (Slab* slab = depot.oldest) {
    if (!all && time - slab->idle_since < idle_lifetime) break;
    pool_remove(slab);
    give_back(slab, out);
  }
}

// Gives back the pooled slabs that have waited their time, if any has. Every allocation that no
// thread's current slab serves calls it (from operator new too: a thread with a limit of 0, a
// large block), so that memory comes back within about a second of any such activity; it reads
// the clock only while the pool holds a slab, and takes the mutex only when one has waited enough.
void give_back_expired() noexcept {
  const std::int64_t oldest = oldest_idle_since.load(std::memory_order_relaxed);
  if (oldest == no_time) return;
  const std::int64_t time = now();
  if (time - oldest < idle_lifetime) return;
  Unmapping unmapping;
  const DepotLock lock;
  take_expired(unmapping, time, false);
}

// Where an empty slab goes: kept by the thread as a spare, to the pool, or back to the system.
enum class Settled : std::uint8_t { spare, pool, system };

// An empty slab that the calling thread holds alone goes where the rules above say; a spare goes
// at once, the others with the depot's mutex held. `word` is its remote word as the thread last
// saw it.
Settled settle_outside_depot(Slab* slab, std::uint64_t word) noexcept {
  ThreadCache& cache = thread_cache;
  const bool user_limit_zero = cache.set_up && cache.limit == 0 && !cache.ended;
  idle_bytes.fetch_add(slab_size,
                       std::memory_order_relaxed);  // counted out when taken or given back
  if ((word & release_bit) != 0 || user_limit_zero) return Settled::system;
  if (slab->former_owner == cache.owner &&
      cache.kept_bytes + cache.spare_bytes + slab_size <= cache.limit) {
    slab->next = cache.spare;
    cache.spare = slab;
    cache.spare_bytes += slab_size;
    return Settled::spare;
  }
  return Settled::pool;
}

void settle_in_depot(Slab* slab, Settled where, std::int64_t time, Unmapping& unmapping) noexcept
    KESTRANE_REQUIRES(depot_mutex) {
  if (where == Settled::system) {
    give_back(slab, unmapping);
  } else if (where == Settled::pool) {
    pool_push(slab, time);
    take_expired(unmapping, time, false);
  }
}

void settle_empty_locked(Slab* slab, std::uint64_t word, Unmapping& unmapping) noexcept
    KESTRANE_REQUIRES(depot_mutex) {
  settle_in_depot(slab, settle_outside_depot(slab, word), now(), unmapping);
}

void settle_empty(Slab* slab, std::uint64_t word, Unmapping& unmapping) noexcept {
  const Settled where = settle_outside_depot(slab, word);
  if (where == Settled::spare) return;
  const std::int64_t time = now();
  const DepotLock lock;
  settle_in_depot(slab, where, time, unmapping);
}

bool is_empty(const Slab* slab, std::uint64_t word) noexcept {
  return (word & detached_bit) != 0 && count_of(word) == slab->out.load(std::memory_order_relaxed);
}

// With the depot's mutex held: a listed slab may have emptied while it was listed, in which case
// it leaves the list and is settled. Whoever finds it first (the thread that listed it, after
// listing; the thread that freed its last block) settles it; an adopter that took it off the list
// first owns it, empty or not.
void settle_if_emptied(Slab* slab, Unmapping& unmapping) noexcept KESTRANE_REQUIRES(depot_mutex) {
  const std::uint64_t word = slab->remote.load(std::memory_order_acquire);
  if (slab->in_partial && is_empty(slab, word)) {
    partial_remove(slab);
    settle_empty_locked(slab, word, unmapping);
  }
}

// What a change of a detached slab's remote word calls for once it is made.
enum class Then : std::uint8_t { nothing, settle, list, settle_if_still_listed };

// The word a detached slab's remote word becomes when its count becomes `freed` (already in
// `changed`), and what to do then. Decided before the compare-and-swap, from the `out` that the
// word it replaces goes with.
Then detached_change(const Slab* slab, std::uint64_t& changed, std::uint32_t freed) noexcept {
  const bool empty = freed == slab->out.load(std::memory_order_relaxed);
  if ((changed & listed_bit) != 0) return empty ? Then::settle_if_still_listed : Then::nothing;
  if (empty) {
    changed |= emptied_bit;
    return Then::settle;
  }
  if (freed < slab->list_at.load(std::memory_order_relaxed)) return Then::nothing;
  changed |= listed_bit;
  return Then::list;
}

// Carries out what a change calls for, with the depot's mutex held.
void carry_out_locked(Then then, Slab* slab, std::uint64_t word, Unmapping& unmapping) noexcept
    KESTRANE_REQUIRES(depot_mutex) {
  switch (then) {
    case Then::nothing:
      break;
    case Then::settle:
      settle_empty_locked(slab, word, unmapping);
      break;
    case Then::list:
      partial_push(slab);
      settle_if_emptied(slab, unmapping);
      break;
    case Then::settle_if_still_listed:
      settle_if_emptied(slab, unmapping);
      break;
  }
}

void carry_out(Then then, Slab* slab, std::uint64_t word) noexcept {
  if (then == Then::nothing) [[likely]]
    return;
  Unmapping unmapping;
  if (then == Then::settle) {
    settle_empty(slab, word, unmapping);
    return;
  }
  const DepotLock lock;
  carry_out_locked(then, slab, word, unmapping);
}

// A free onto a slab's remote list: what it calls for, and the word it made.
struct RemoteFree {
  Then then;
  std::uint64_t word;
};

// Pushes `block` onto the slab's remote list, unless `unless_last_listed` and the push would bring
// back the last block of a listed slab: then it pushes nothing and says settle_if_still_listed.
RemoteFree push_remote(Slab* slab, void* block, bool unless_last_listed) noexcept {
  const auto offset = static_cast<std::uint64_t>(static_cast<std::byte*>(block) -
                                                 reinterpret_cast<std::byte*>(slab));
  std::uint64_t word = slab->remote.load(std::memory_order_acquire);
  std::uint64_t changed;
  Then then;
  do {
    next_of(block) = head_of(slab, word);
    changed = ((word & ~head_mask) + count_one) | offset;
    then = (word & detached_bit) != 0 ? detached_change(slab, changed, count_of(changed))
                                      : Then::nothing;
    if (unless_last_listed && then == Then::settle_if_still_listed) return {then, word};
  } while (!slab->remote.compare_exchange_weak(word, changed, std::memory_order_acq_rel,
                                               std::memory_order_acquire));
  return {then, changed};
}

// Another thread's free, or any free into a detached slab. A free is the freer's last touch of the
// slab, but for what it calls for: listing the slab (which no one settles before it is in the
// list) or settling it (the emptied bit gives it to the freer alone). The last block of a listed
// slab is the exception: from the moment it is back, the thread that listed the slab, or one that
// adopts it, may settle the slab and unmap it. So that free is made with the depot's mutex held,
// under which the slab is settled or left to whoever listed or adopted it.
void free_elsewhere(Slab* slab, void* block) noexcept {
  const RemoteFree first = push_remote(slab, block, true);
  if (first.then != Then::settle_if_still_listed) [[likely]] {
    carry_out(first.then, slab, first.word);
    return;
  }
  if (auto* hook = last_listed_free_hook.load(std::memory_order_relaxed)) hook();
  Unmapping unmapping;
  const DepotLock lock;
  const RemoteFree last = push_remote(slab, block, false);
  carry_out_locked(last.then, slab, last.word, unmapping);
}

// The owner lets go of its current slab: from now on every free into it goes onto its remote list.
void detach(Slab* slab, ThreadCache& cache, bool release_when_empty) noexcept {
  check_attached(slab, cache.owner);
  slab->out.store(slab->in_use, std::memory_order_relaxed);
  slab->list_at.store(frees_to_list(slab->which, slab->in_use), std::memory_order_relaxed);
  slab->former_owner = cache.owner;
  slab->owner.store(not_owned, std::memory_order_relaxed);
  std::uint64_t word = slab->remote.load(std::memory_order_relaxed);
  check_detached(slab, word | detached_bit);
  std::uint64_t changed;
  Then then;
  do {
    changed = word | detached_bit | (release_when_empty ? release_bit : 0);
    then = detached_change(slab, changed, count_of(word));
  } while (!slab->remote.compare_exchange_weak(word, changed, std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
  carry_out(then, slab, changed);
}

// Takes a listed slab of the class from the depot and makes it the calling thread's, or nullptr.
Slab* adopt(ThreadCache& cache, std::size_t which) noexcept {
  if (depot.partial_count[which].load(std::memory_order_relaxed) == 0) return nullptr;
  Slab* slab;
  {
    const DepotLock lock;
    slab = depot.partial[which];
    if (slab == nullptr) return nullptr;
    partial_remove(slab);
  }
  std::uint64_t word = slab->remote.load(std::memory_order_acquire);
  check_detached(slab, word);
  while (!slab->remote.compare_exchange_weak(word, word & (head_mask | count_mask),
                                             std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
  }
  slab->in_use = slab->out.load(std::memory_order_relaxed);
  slab->owner.store(cache.owner, std::memory_order_relaxed);
  return slab;
}

// --- The slabs a thread keeps -------------------------------------------------------------------

void kept_remove(ThreadCache& cache, Slab* slab) noexcept {
  (slab->previous != nullptr ? slab->previous->next : cache.kept_newest) = slab->next;
  (slab->next != nullptr ? slab->next->previous : cache.kept_oldest) = slab->previous;
  cache.kept_bytes -= slab_size;
}

// Lets go of the oldest slab the thread keeps (see detach for `release_when_empty`).
void let_go_of_oldest_kept(ThreadCache& cache, bool release_when_empty) noexcept {
  Slab* const oldest = cache.kept_oldest;
  kept_remove(cache, oldest);
  detach(oldest, cache, release_when_empty);
}

// Keeps a slab the thread has filled, newest first, and lets go of the oldest kept slabs while
// kept and spare slabs together pass the limit.
void keep(ThreadCache& cache, Slab* slab) noexcept {
  check_attached(slab, cache.owner);
  slab->previous = nullptr;
  slab->next = cache.kept_newest;
  (cache.kept_newest != nullptr ? cache.kept_newest->previous : cache.kept_oldest) = slab;
  cache.kept_newest = slab;
  cache.kept_bytes += slab_size;
  while (cache.kept_bytes != 0 && cache.kept_bytes + cache.spare_bytes > cache.limit) {
    let_go_of_oldest_kept(cache, false);
  }
}

// A kept slab of the class with a quarter of its blocks free, taken off the kept list, or nullptr.
// A kept slab has no fresh space: its blocks are out (remote frees included) or on its free list.
Slab* take_kept(ThreadCache& cache, std::size_t which) noexcept {
  const std::uint32_t enough = class_capacity(which) / 4;
  for (Slab* slab = cache.kept_newest; slab != nullptr; slab = slab->next) {
    if (slab->which != which) continue;
    const std::uint32_t free_blocks = class_capacity(which) - slab->in_use +
                                      count_of(slab->remote.load(std::memory_order_relaxed));
    if (free_blocks >= enough) {
      kept_remove(cache, slab);
      return slab;
    }
  }
  return nullptr;
}

// An empty slab for the class: a spare of the thread's, one from the pool, or a new run of them.
Slab* empty_slab(ThreadCache& cache, std::size_t which) noexcept {
  Slab* slab = cache.spare;
  if (slab != nullptr) {
    cache.spare = slab->next;
    cache.spare_bytes -= slab_size;
  } else {
    Unmapping unmapping;
    const DepotLock lock;
    slab = depot.newest;
    if (slab != nullptr) {
      pool_remove(slab);
      take_expired(unmapping, now(), false);
    } else if ((slab = depot.given_back) != nullptr) {
      given_back_remove(slab);
      if (std::exchange(slab->decommitted, false)) {  // its memory comes back as it is touched
        idle_bytes.fetch_add(slab_size, std::memory_order_relaxed);
        mapped_bytes.fetch_add(slab_size, std::memory_order_relaxed);
      }
    }
  }
  if (slab != nullptr) {
    idle_bytes.fetch_sub(slab_size, std::memory_order_relaxed);
  } else {
    const std::uintptr_t run = map_slabs(slabs_per_mapping);
    if (run == 0) return nullptr;
    slab = reinterpret_cast<Slab*>(run);
    const std::int64_t time = now();
    const DepotLock lock;
    for (std::size_t i = 1; i < slabs_per_mapping; ++i) {
      pool_push(reinterpret_cast<Slab*>(run + i * slab_size), time);
    }
    idle_bytes.fetch_add((slabs_per_mapping - 1) * slab_size, std::memory_order_relaxed);
  }
  format(slab, which, cache.owner);
  return slab;
}

// The limit and the thread's mark, set up on first use.
ThreadCache& ready_cache() noexcept {
  ThreadCache& cache = thread_cache;
  if (!cache.set_up) [[unlikely]] {
    try_register_fork_handlers();  // done at load unless memory ran out then
    arm_thread_exit();
    cache.limit = cache.ended ? 0 : default_limit;
    cache.owner = last_owner_mark.fetch_add(1, std::memory_order_relaxed) + 1;
    cache.set_up = true;
  }
  return cache;
}

[[gnu::noinline]] void* allocate_slow(std::size_t which) {
  ThreadCache& cache = ready_cache();
  give_back_expired();
  if (!slabs_enabled || cache.limit == 0) return ::operator new(class_size(which));
  Slab*& current = cache.current[which];
  Slab* slab = nullptr;
  if (current != nullptr) {
    if (current->free != nullptr || refill(current)) return take_block(current);
    slab = take_kept(cache, which);
    keep(cache, std::exchange(current, nullptr));
  }
  if (slab == nullptr) slab = adopt(cache, which);
  if (slab == nullptr) slab = empty_slab(cache, which);
  if (slab == nullptr) return ::operator new(class_size(which));
  current = slab;
  check_attached(slab, cache.owner);
  if (slab->free == nullptr && !refill(slab)) {
    assert(false && "a listed or empty slab has free blocks");
  }
  return take_block(slab);
}

// Lets go of every slab the thread holds: its current and kept slabs are detached, its spares
// given to the pool (or unmapped, when `release`).
void let_go_of_slabs(ThreadCache& cache, bool release) noexcept {
  for (Slab*& current : cache.current) {
    if (Slab* slab = std::exchange(current, nullptr)) detach(slab, cache, release);
  }
  while (cache.kept_oldest != nullptr) let_go_of_oldest_kept(cache, release);
  Unmapping unmapping;
  if (cache.spare == nullptr) return;
  const std::int64_t time = now();
  const DepotLock lock;
  while (Slab* slab = cache.spare) {
    cache.spare = slab->next;
    if (release) {
      give_back(slab, unmapping);
    } else {
      pool_push(slab, time);
    }
  }
  cache.spare_bytes = 0;
  take_expired(unmapping, time, false);
}

// Brings kept and spare slabs within a lowered limit: the spares go back to the system first, then
// the oldest kept slabs are let go of.
void fit_limit(ThreadCache& cache) noexcept {
  if (cache.spare != nullptr && cache.kept_bytes + cache.spare_bytes > cache.limit) {
    Unmapping unmapping;
    const DepotLock lock;
    while (cache.spare != nullptr && cache.kept_bytes + cache.spare_bytes > cache.limit) {
      Slab* slab = cache.spare;
      cache.spare = slab->next;
      cache.spare_bytes -= slab_size;
      give_back(slab, unmapping);
    }
  }
  while (cache.kept_bytes > cache.limit) let_go_of_oldest_kept(cache, false);
}

}  // namespace

void* allocate_block(std::size_t size) {
  if (size > largest_cached_block) {
    give_back_expired();
    return ::operator new(size);
  }
  const std::size_t which = block_class(size);
  if (Slab* slab = thread_cache.current[which]) [[likely]] {
    if (slab->free != nullptr) [[likely]]
      return take_block(slab);
  }
  return allocate_slow(which);
}

void free_block(void* block, std::size_t size) noexcept {
  if (size <= largest_cached_block) {
    if (Slab* slab = slab_of(block)) {
      if (slab->owner.load(std::memory_order_relaxed) == thread_cache.owner) [[likely]] {
        next_of(block) = slab->free;
        slab->free = block;
        --slab->in_use;
        return;
      }
      free_elsewhere(slab, block);
      return;
    }
  }
  ::operator delete(block);
}

void block_cache_thread_exit() noexcept {
  ThreadCache& cache = thread_cache;
  cache.ended = true;
  cache.limit = 0;
  let_go_of_slabs(cache, false);
}

std::size_t mapped_slab_bytes() noexcept { return mapped_bytes.load(std::memory_order_relaxed); }

std::size_t idle_slab_bytes() noexcept { return idle_bytes.load(std::memory_order_relaxed); }

std::size_t slab_system_calls() noexcept { return system_calls.load(std::memory_order_relaxed); }

std::size_t slab_bytes_in_use() noexcept {
  const ThreadCache& cache = thread_cache;
  std::size_t free_space = 0;
  const auto add_free_space = [&free_space](const Slab* slab) {
    free_space += std::size_t{class_capacity(slab->which) - slab->in_use} * slab->block_size;
  };
  for (const Slab* slab : cache.current) {
    if (slab != nullptr) add_free_space(slab);
  }
  for (const Slab* slab = cache.kept_newest; slab != nullptr; slab = slab->next) {
    add_free_space(slab);
  }
  return mapped_slab_bytes() - idle_slab_bytes() - free_space;
}

void set_slab_clock(std::int64_t (*clock)() noexcept) noexcept {
  clock_override.store(clock, std::memory_order_relaxed);
}

void set_last_listed_free_hook(void (*hook)() noexcept) noexcept {
  last_listed_free_hook.store(hook, std::memory_order_relaxed);
}

}  // namespace detail

std::size_t limit_block_cache(std::size_t bytes) noexcept {
  detail::ThreadCache& cache = detail::ready_cache();
  const std::size_t previous = cache.limit;
  cache.limit = cache.ended ? 0 : bytes;
  if (cache.limit == 0) {
    // No more slabs: the spares go back now, the others once their last block is freed.
    detail::let_go_of_slabs(cache, true);
  } else {
    detail::fit_limit(cache);
  }
  return previous;
}

std::size_t trim_block_cache() noexcept {
  detail::Unmapping unmapping;
  {
    const detail::DepotLock lock;
    detail::take_expired(unmapping, 0, true);
  }
  return unmapping.flush();
}

}  // namespace PropositionalLogic
