// Detached slabs (detached_slabs.hpp).
#include "detached_slabs.hpp"

#include "depot.hpp"
#include "slab_memory.hpp"
#include "thread_cache.hpp"

#include <kestrane/logic/detail/runtime.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace PropositionalLogic::detail {

namespace {

constinit std::atomic<void (*)() noexcept> last_listed_free_hook{nullptr};

// Where an empty slab goes: kept by the thread as a spare, to the pool, or back to the system.
enum class Settled : std::uint8_t { spare, pool, system };

// An empty slab that the calling thread holds alone goes where the rules (block_cache.cpp) say; a
// spare goes at once, the others with the depot's mutex held. `word` is its remote word as the
// thread last saw it.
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

}  // namespace

// The last block of a listed slab goes back with the depot's mutex held (see the invariant).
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

void detach(Slab* slab, std::uint64_t owner_mark, bool release_when_empty) noexcept {
  check_attached(slab, owner_mark);
  slab->out.store(slab->in_use, std::memory_order_relaxed);
  slab->list_at.store(frees_to_list(slab->which, slab->in_use), std::memory_order_relaxed);
  slab->former_owner = owner_mark;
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

Slab* adopt(std::uint64_t owner_mark, std::size_t which) noexcept {
  if (!may_have_partial(which)) return nullptr;
  Slab* slab;
  {
    const DepotLock lock;
    slab = take_partial(which);
    if (slab == nullptr) return nullptr;
  }
  std::uint64_t word = slab->remote.load(std::memory_order_acquire);
  check_detached(slab, word);
  while (!slab->remote.compare_exchange_weak(word, word & (head_mask | count_mask),
                                             std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
  }
  slab->in_use = slab->out.load(std::memory_order_relaxed);
  slab->owner.store(owner_mark, std::memory_order_relaxed);
  return slab;
}

void set_last_listed_free_hook(void (*hook)() noexcept) noexcept {
  last_listed_free_hook.store(hook, std::memory_order_relaxed);
}

}  // namespace PropositionalLogic::detail
