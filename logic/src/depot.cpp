// The depot (depot.hpp).
#include "depot.hpp"

#include "slab_memory.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace PropositionalLogic::detail {

constinit Mutex depot_mutex;
static_assert(std::is_trivially_destructible_v<Mutex>);

constinit std::atomic<std::int64_t (*)() noexcept> clock_override{nullptr};

// Nanoseconds on a clock that never runs backwards, unless an override is set; setting the
// override to nullptr restores the steady clock. Only differences between two readings mean
// anything.
std::int64_t now() noexcept {
  if (auto* clock = clock_override.load(std::memory_order_relaxed)) return clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void set_slab_clock(std::int64_t (*clock)() noexcept) noexcept {
  clock_override.store(clock, std::memory_order_relaxed);
}

namespace {

// Never destroyed, so that threads still running while the process exits can use it.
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
  // previous/next.
  Slab* given_back KESTRANE_GUARDED_BY(depot_mutex) = nullptr;
};
static_assert(std::is_trivially_destructible_v<Depot>);

constinit Depot depot{};

// When the oldest pooled slab entered the pool, or none: read without the mutex by allocations
// that pass through the slow path, so that they give back what has waited long enough without
// taking the mutex when nothing has.
constexpr std::int64_t no_time = INT64_MAX;
constinit std::atomic<std::int64_t> oldest_idle_since{no_time};

// Has to run whenever the head of the pool changes, or allocations would judge expiry by a slab
// that is no longer there.
void note_oldest() noexcept KESTRANE_REQUIRES(depot_mutex) {
  oldest_idle_since.store(depot.oldest != nullptr ? depot.oldest->idle_since : no_time,
                          std::memory_order_relaxed);
}

// The first slab of the run that `slab` was mapped in.
Slab* run_of(Slab* slab) noexcept {
  // A slab with run_index 3 lies 3 * 64 KiB = 192 KiB above the first slab of its run.
  return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(slab) -
                                 std::size_t{slab->run_index} * slab_size);
}

// The run's first header counts how many of its slabs are in the pool or given back, so each push
// or removal on either list adjusts it. The byte counters are left to the callers.
void pool_remove(Slab* slab) noexcept KESTRANE_REQUIRES(depot_mutex) {
  --run_of(slab)->idle_in_run;
  (slab->previous != nullptr ? slab->previous->next : depot.oldest) = slab->next;
  (slab->next != nullptr ? slab->next->previous : depot.newest) = slab->previous;
  --depot.pooled;
  if (slab->previous == nullptr) note_oldest();
}

// The given_back flag records which of the two lists holds the slab, so that give_back can unlink
// it from the right one.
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

}  // namespace

// Appending at the newest end keeps the pool ordered by idle_since, which lets take_expired stop
// at the first slab that is too young.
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

// Only a hint, since the count may change at once; take_partial looks again at the list itself and
// may still return nullptr.
bool may_have_partial(std::size_t which) noexcept {
  return depot.partial_count[which].load(std::memory_order_relaxed) != 0;
}

Slab* take_partial(std::size_t which) noexcept {
  Slab* const slab = depot.partial[which];
  if (slab != nullptr) partial_remove(slab);
  return slab;
}

// Slab 0 is left out for the caller, so 15 slabs, 960 KiB, become idle. Their run_index must
// already be set, because pool_push finds the run's first header through it.
void pool_rest_of_run(std::uintptr_t first, std::int64_t time) noexcept {
  for (std::size_t i = 1; i < slabs_per_mapping; ++i) {
    pool_push(reinterpret_cast<Slab*>(first + i * slab_size), time);
  }
  idle_bytes.fetch_add((slabs_per_mapping - 1) * slab_size, std::memory_order_relaxed);
}

// Takes the newest pooled slab first, leaving the oldest to reach their expiry, and turns to
// given-back slabs only when the pool is empty.
Slab* take_empty() noexcept {
  Slab* slab = depot.newest;
  if (slab != nullptr) {
    pool_remove(slab);
  } else {
    slab = depot.given_back;
    if (slab == nullptr) return nullptr;
    given_back_remove(slab);
    // A slab whose decommit failed was never taken out of the counters, so it leaves idle_bytes
    // below like a pooled one.
    if (std::exchange(slab->decommitted, false)) {  // its memory comes back as it is touched
      mapped_bytes.fetch_add(slab_size, std::memory_order_relaxed);
      return slab;  // counted neither mapped nor idle until now
    }
  }
  idle_bytes.fetch_sub(slab_size, std::memory_order_relaxed);
  return slab;
}

// The slab must be in no list but still counted in idle_bytes.
void give_back(Slab* slab, Unmapping& unmapping) noexcept {
  Slab* const first = run_of(slab);
  // The count excludes this slab, hence the + 1: with 14 others idle, 15 < 16 and only this slab's
  // memory goes; with 15 others idle the whole run is unmapped.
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
    auto* const other =
        reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(first) + i * slab_size);
    if (other == slab) continue;
    if (other->given_back) {
      given_back_remove(other);
      // Its bytes left both counters when it was decommitted. If 10 of the 15 others were, held
      // ends at 6 * 64 KiB = 384 KiB.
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
    // The link lies in the run's own memory, so it is read before that memory is unmapped.
    runs_ = first->next;
    if (unmap_run(reinterpret_cast<std::uintptr_t>(first))) continue;
    // The run is still mapped, so its slabs return to the given-back list. give_back has already
    // taken the run out of the counters; only slabs that keep their memory are added again. As the
    // mutex is taken here, flush must be called without it.
    const DepotLock lock;
    for (std::size_t i = 0; i < slabs_per_mapping; ++i) {
      auto* const slab =
          reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(first) + i * slab_size);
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

void take_expired(Unmapping& unmapping, std::int64_t time, bool all) noexcept {
  // Reads the head afresh each time, because give_back may unlink other pooled slabs of the same
  // run.
  while (Slab* slab = depot.oldest) {
    if (!all && time - slab->idle_since < idle_lifetime) break;
    pool_remove(slab);
    give_back(slab, unmapping);
  }
}

void give_back_expired() noexcept {
  const std::int64_t oldest = oldest_idle_since.load(std::memory_order_relaxed);
  if (oldest == no_time) return;
  const std::int64_t time = now();
  // A stale reading does no harm: take_expired checks each slab again under the mutex. A slab
  // pooled after `time` was read gives a negative age and stays.
  if (time - oldest < idle_lifetime) return;
  // Declared before the lock so that it outlives it: flush may take the mutex itself.
  Unmapping unmapping;
  const DepotLock lock;
  take_expired(unmapping, time, false);
}

}  // namespace PropositionalLogic::detail
