// The thread's slabs (thread_cache.hpp).
#include "thread_cache.hpp"

#include "depot.hpp"
#include "detached_slabs.hpp"
#include "fork.hpp"
#include "slab_memory.hpp"
#include "thread_life.hpp"

#include <kestrane/logic/memory.hpp>

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace PropositionalLogic::detail {

constinit thread_local ThreadCache thread_cache KESTRANE_THREAD_LOCAL_MODEL{};

namespace {

constinit std::atomic<std::uint64_t> last_owner_mark{0};

void kept_remove(ThreadCache& cache, Slab* slab) noexcept {
  (slab->previous != nullptr ? slab->previous->next : cache.kept_newest) = slab->next;
  (slab->next != nullptr ? slab->next->previous : cache.kept_oldest) = slab->previous;
  cache.kept_bytes -= slab_size;
}

// Lets go of the oldest slab the thread keeps (see detach for `release_when_empty`).
void let_go_of_oldest_kept(ThreadCache& cache, bool release_when_empty) noexcept {
  Slab* const oldest = cache.kept_oldest;
  kept_remove(cache, oldest);
  detach(oldest, cache.owner, release_when_empty);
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

// An empty slab for the class: a spare of the thread's, one from the depot, or a new run of them.
Slab* empty_slab(ThreadCache& cache, std::size_t which) noexcept {
  Slab* slab = cache.spare;
  if (slab != nullptr) {
    cache.spare = slab->next;
    cache.spare_bytes -= slab_size;
    idle_bytes.fetch_sub(slab_size, std::memory_order_relaxed);
  } else {
    Unmapping unmapping;
    const DepotLock lock;
    slab = take_empty();
    if (slab != nullptr) take_expired(unmapping, now(), false);
  }
  if (slab == nullptr) {
    const std::uintptr_t run = map_run();
    if (run == 0) return nullptr;
    slab = reinterpret_cast<Slab*>(run);
    const std::int64_t time = now();
    const DepotLock lock;
    pool_rest_of_run(run, time);
  }
  format(slab, which, cache.owner);
  return slab;
}

// Lets go of every slab the thread holds: its current and kept slabs are detached, its spares
// given to the pool (or unmapped, when `release`).
void let_go_of_slabs(ThreadCache& cache, bool release) noexcept {
  for (Slab*& current : cache.current) {
    if (Slab* slab = std::exchange(current, nullptr)) detach(slab, cache.owner, release);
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

void* allocate_slow(std::size_t which) {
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
  if (slab == nullptr) slab = adopt(cache.owner, which);
  if (slab == nullptr) slab = empty_slab(cache, which);
  if (slab == nullptr) return ::operator new(class_size(which));
  current = slab;
  check_attached(slab, cache.owner);
  if (slab->free == nullptr && !refill(slab)) {
    assert(false && "a listed or empty slab has free blocks");
  }
  return take_block(slab);
}

void block_cache_thread_exit() noexcept {
  ThreadCache& cache = thread_cache;
  cache.ended = true;
  cache.limit = 0;
  let_go_of_slabs(cache, false);
}

}  // namespace PropositionalLogic::detail

namespace PropositionalLogic {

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

}  // namespace PropositionalLogic
