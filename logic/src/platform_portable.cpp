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
// thread that is not in the child.
#include "platform.hpp"

#include <atomic>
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
// The word is the low half of a cell's 64-bit atomic control word, which the runtime only ever
// changes atomically; atomic_ref gives it the standard library's wait and notify, which sleep on a
// futex where there is one and on a table of condition variables keyed by address elsewhere.

void wait_on(std::uint32_t* word, std::uint32_t expected) noexcept {
  std::atomic_ref<std::uint32_t>(*word).wait(expected, std::memory_order_acquire);
}

void wake_all(std::uint32_t* word) noexcept { std::atomic_ref<std::uint32_t>(*word).notify_all(); }

void spin_pause() noexcept { std::this_thread::yield(); }

// --- Memory: none of its own ---------------------------------------------------------------------

void* map_memory(std::size_t, Mapping) noexcept { return nullptr; }

void unmap_memory(void*, std::size_t) noexcept {}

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
