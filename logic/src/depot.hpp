// The depot: the slabs between threads. Detached slabs with free blocks wait in a list per size
// class for a thread to adopt them; empty slabs wait in the pool, oldest first, for any thread and
// any class, for idle_lifetime; then they go back to the system (slab_memory.hpp): a run unmapped
// whole once the depot holds every slab of it, any other slab given back past its header's page
// and listed as given back, to be reused before a new run is mapped.
//
// Invariant: a slab is in at most one of the depot's lists, linked through previous/next, and
// only under depot_mutex (clang's thread-safety analysis checks it); a run's first slab counts
// the run's slabs in the depot (idle_in_run), so that the run goes back whole exactly when the
// last of them arrives. No system call but giving back a slab's memory is made under the mutex:
// runs are unmapped once it is released (Unmapping).
#pragma once

#include "block_cache.hpp"
#include "mutex.hpp"
#include "slab.hpp"

#include <cstddef>
#include <cstdint>

namespace PropositionalLogic::detail {

// How long an empty slab waits in the pool for reuse, in nanoseconds.
inline constexpr std::int64_t idle_lifetime = 1'000'000'000;

// The pool's clock, in nanoseconds: the steady clock, or the tests' (set_slab_clock).
std::int64_t now() noexcept;

// Holds the depot's mutex for a scope.
class KESTRANE_SCOPED_CAPABILITY DepotLock {
 public:
  DepotLock() KESTRANE_ACQUIRE(depot_mutex) { depot_mutex.lock(); }
  ~DepotLock() KESTRANE_RELEASE() { depot_mutex.unlock(); }
  DepotLock(const DepotLock&) = delete;
  DepotLock& operator=(const DepotLock&) = delete;
};

// Whole runs to unmap once the depot's mutex is released, gathered while it is held: no thread
// can reach their slabs any more. Linked through their first slab's `next`. Declare one before
// the DepotLock whose scope fills it, so that it unmaps after the lock is released.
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
  // that the system refuses to unmap is given back slab by slab instead, and stays mapped.
  std::size_t flush() noexcept;

 private:
  Slab* runs_ = nullptr;
  std::size_t bytes_ = 0;
};

// --- The lists, with the depot's mutex held --------------------------------------------------

// A detached slab with free blocks, listed for its class (in_partial), and taken off again.
void partial_push(Slab* slab) noexcept KESTRANE_REQUIRES(depot_mutex);
void partial_remove(Slab* slab) noexcept KESTRANE_REQUIRES(depot_mutex);

// The newest listed slab of the class, taken off its list, or nullptr. Without the mutex first:
// whether the class's list may hold one.
bool may_have_partial(std::size_t which) noexcept;
Slab* take_partial(std::size_t which) noexcept KESTRANE_REQUIRES(depot_mutex);

// An empty slab that no thread holds enters the pool at `time`; it counts as idle.
void pool_push(Slab* slab, std::int64_t time) noexcept KESTRANE_REQUIRES(depot_mutex);

// The slabs of a run just mapped, but its first, enter the pool at `time`.
void pool_rest_of_run(std::uintptr_t first, std::int64_t time) noexcept
    KESTRANE_REQUIRES(depot_mutex);

// An empty slab for any class, from the pool (newest first) or the slabs given back, taken out of
// the depot and counted as idle no more; or nullptr.
Slab* take_empty() noexcept KESTRANE_REQUIRES(depot_mutex);

// Gives an empty slab that no thread holds and no list has back to the system (see above). It
// counts as idle until then.
void give_back(Slab* slab, Unmapping& unmapping) noexcept KESTRANE_REQUIRES(depot_mutex);

// Gives back the pooled slabs that have waited their time at `time`, oldest first, or all.
void take_expired(Unmapping& unmapping, std::int64_t time, bool all) noexcept
    KESTRANE_REQUIRES(depot_mutex);

// --- Without the mutex -----------------------------------------------------------------------

// Gives back the pooled slabs that have waited their time, if any has. Every allocation that no
// thread's current slab serves calls it (from operator new too: a thread with a limit of 0, a
// large block), so that memory comes back within about a second of any such activity; it reads
// the clock only while the pool holds a slab, and takes the mutex only when one has waited enough.
void give_back_expired() noexcept;

}  // namespace PropositionalLogic::detail
