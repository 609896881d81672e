// The platform layer of the portable runtime: standard C++20, plus what the system offers for
// thread ids and fork. It maps no memory and runs nothing on a stack of its own (see
// platform.hpp), so the runtime built on it carves no slabs and uses no stack segments.
//
// Thread ids: where the system has ids that every copy of the runtime in the process sees alike
// and that fit a cell's owner field (Windows: GetCurrentThreadId), the layer uses them. Elsewhere
// each copy of the runtime numbers the threads that ask, from 1, never handing a number out
// twice; so two copies in one process know the same thread by different numbers, and must not
// share cells (README, "Platforms").
//
// fork (POSIX): in the child only the forking thread lives. The layer's own child handler, which
// runs before those it registers for the runtime, notes where the child's numbers start and gives
// the forking thread a new number when it next asks: a number handed out before the fork names a
// thread that is not in the child. It also gives the child fresh places to sleep (below).
#include "platform.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace PropositionalLogic::detail::platform {

// --- Sleeping on a word --------------------------------------------------------------------------
//
// A table of places to sleep, each a mutex and a condition variable, chosen by the word's
// address. A sleeper checks the word under its place's mutex and sleeps in the same step; a waker
// takes that mutex after the word changed and before it notifies: so no wake-up is lost between
// the check and the sleep. (The standard library's atomic wait would do, but libstdc++ 12, where
// it has no futex, checks the word without the lock that its notify relies on, and loses such
// wake-ups.) The words are only ever changed atomically, through the 64-bit control word that
// holds them; atomic_ref reads them.
//
// The table is made on first use and never destroyed, so that threads may still sleep and wake
// while the process exits. A child of fork starts a fresh one: other threads of the parent may
// have held a place's mutex, or slept on its condition variable, at the fork.

namespace {

struct Place {
  std::mutex mutex;
  std::condition_variable changed;
};

constexpr std::size_t place_count = 64;
constinit std::atomic<Place*> places{nullptr};

Place& place_for(const std::uint32_t* word) {
  Place* table = places.load(std::memory_order_acquire);
  if (table == nullptr) {
    auto* fresh = new Place[place_count];
    if (places.compare_exchange_strong(table, fresh, std::memory_order_acq_rel)) {
      table = fresh;
    } else {
      delete[] fresh;
    }
  }
  return table[(reinterpret_cast<std::uintptr_t>(word) / sizeof(std::uint64_t)) % place_count];
}

}  // namespace

void wait_on(std::uint32_t* word, std::uint32_t expected) noexcept {
  Place& place = place_for(word);
  std::unique_lock lock(place.mutex);
  if (std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_acquire) == expected) {
    place.changed.wait(lock);
  }
}

void wake_all(std::uint32_t* word) noexcept {
  Place& place = place_for(word);
  const std::lock_guard lock(place.mutex);
  place.changed.notify_all();
}

void spin_pause() noexcept { std::this_thread::yield(); }

// --- Memory: none of its own ---------------------------------------------------------------------

void* map_memory(std::size_t, Mapping) noexcept { return nullptr; }

bool unmap_memory(void*, std::size_t) noexcept { return false; }

bool decommit_memory(void*, std::size_t) noexcept { return false; }

std::size_t page_size() noexcept { return 4096; }

bool make_inaccessible(void*, std::size_t) noexcept { return false; }

void populate(void*, std::size_t) noexcept {}

// --- Thread ids and fork -------------------------------------------------------------------------

#if defined(_WIN32)

std::uint64_t current_thread_id() noexcept { return ::GetCurrentThreadId(); }

// Windows has no fork: every thread that ever ran a cell is of this process.
bool thread_in_this_process(std::uint64_t) noexcept { return true; }

bool on_fork(void (*)(), void (*)(), void (*)()) noexcept { return true; }

#else

namespace {

constinit std::atomic<std::uint64_t> next_id{1};
// The first number handed out in this process: the numbers below it were handed out in the
// parent, before the last fork.
constinit std::atomic<std::uint64_t> first_id_here{1};
constinit thread_local std::uint64_t my_id = 0;

void note_fork_in_child() {
  first_id_here.store(next_id.load(std::memory_order_relaxed), std::memory_order_relaxed);
  my_id = 0;
  places.store(nullptr, std::memory_order_relaxed);  // the parent's, as it was, is left behind
}

}  // namespace

std::uint64_t current_thread_id() noexcept {
  if (my_id == 0) my_id = next_id.fetch_add(1, std::memory_order_relaxed);
  return my_id;
}

bool thread_in_this_process(std::uint64_t id) noexcept {
  return id >= first_id_here.load(std::memory_order_relaxed);
}

bool on_fork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
  static const bool noted = ::pthread_atfork(nullptr, nullptr, &note_fork_in_child) == 0;
  return noted && ::pthread_atfork(prepare, parent, child) == 0;
}

#endif

}  // namespace PropositionalLogic::detail::platform
