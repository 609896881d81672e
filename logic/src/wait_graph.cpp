// The wait-for graph (see wait_graph.hpp).
//
// Invariant: a Sleeper is in the graph exactly while its thread is inside a WaitForGraphEntry,
// and then its blocked_on is the cell of the innermost such entry (the one it sleeps on, a
// handler's inside the thread's own), on which it holds a handle; blocked_on is null exactly while
// it is out of the graph. Every field below
// marked as guarded is read and written with graph_mutex held.
#include "wait_graph.hpp"

#include "control_word.hpp"
#include "platform.hpp"

#include <kestrane/logic/lazy.hpp>

#include <algorithm>
#include <atomic>
#include <type_traits>

namespace PropositionalLogic::detail {

constinit Mutex graph_mutex;
static_assert(std::is_trivially_destructible_v<Mutex>,
              "the graph's lock must stay usable while the process exits");

// A thread's part of the graph.
struct Sleeper {
  std::uint32_t id KESTRANE_GUARDED_BY(graph_mutex) = 0;
  const Node* blocked_on KESTRANE_GUARDED_BY(graph_mutex) = nullptr;  // while in the graph
  Sleeper* next KESTRANE_GUARDED_BY(graph_mutex) = nullptr;  // the next of its bucket's chain
  // Read by other threads without the lock, for tests only.
  std::atomic<bool> committed_to_sleep{false};
};

namespace {

KESTRANE_THREAD_LOCAL_MODEL constinit thread_local Sleeper sleeper_of_this_thread;

// The sleeping threads, chained by id modulo the bucket count. Never destroyed, so that threads
// still running while the process exits can use it.
struct Graph {
  static constexpr std::size_t buckets = 64;

  Sleeper* sleepers[buckets] KESTRANE_GUARDED_BY(graph_mutex) = {};
  std::size_t sleeper_count KESTRANE_GUARDED_BY(graph_mutex) = 0;

  const Sleeper* find(std::uint32_t id) const noexcept KESTRANE_REQUIRES(graph_mutex) {
    const Sleeper* sleeper = sleepers[id % buckets];
    while (sleeper != nullptr && sleeper->id != id) sleeper = sleeper->next;
    return sleeper;
  }

  void enter(Sleeper& sleeper) noexcept KESTRANE_REQUIRES(graph_mutex) {
    Sleeper*& head = sleepers[sleeper.id % buckets];
    sleeper.next = head;
    head = &sleeper;
    ++sleeper_count;
  }

  void leave(Sleeper& sleeper) noexcept KESTRANE_REQUIRES(graph_mutex) {
    Sleeper** link = &sleepers[sleeper.id % buckets];
    while (*link != &sleeper) link = &(*link)->next;
    *link = sleeper.next;
    sleeper.next = nullptr;
    --sleeper_count;
  }

  // Whether `self`, about to sleep on self.blocked_on, would close a cycle of threads each
  // waiting for a cell that the next one is running.
  bool closes_cycle(const Sleeper& self) const noexcept KESTRANE_REQUIRES(graph_mutex) {
    const Node* cell = self.blocked_on;
    for (std::size_t step = 0; step <= sleeper_count; ++step) {
      const std::uint32_t state = state_of(cell->control.load(std::memory_order_acquire));
      if (!is_running(state)) return false;
      const std::uint32_t owner = owner_of(state);
      if (owner == self.id) return true;
      const Sleeper* next = find(owner);
      if (next == nullptr) return false;
      cell = next->blocked_on;
    }
    return false;
  }
};

Graph& graph() {
  static Graph* const instance = new Graph;
  return *instance;
}

}  // namespace

WaitForGraphEntry::WaitForGraphEntry(const Node* cell, std::uint32_t me)
    : self_(sleeper_of_this_thread), outer_blocked_on_(nullptr), outer_committed_(false) {
  Graph& g = graph();
  const platform::SignalsHeldOff held_off;
  const MutexLock lock(graph_mutex);
  outer_blocked_on_ = self_.blocked_on;
  outer_committed_ = self_.committed_to_sleep.load(std::memory_order_relaxed);
  self_.id = me;
  self_.blocked_on = cell;
  if (g.closes_cycle(self_)) {
    self_.blocked_on = outer_blocked_on_;
    throw cyclic_force_error();
  }
  if (outer_blocked_on_ == nullptr) g.enter(self_);
}

WaitForGraphEntry::~WaitForGraphEntry() {
  Graph& g = graph();
  const platform::SignalsHeldOff held_off;
  const MutexLock lock(graph_mutex);
  if (outer_blocked_on_ == nullptr) g.leave(self_);
  self_.blocked_on = outer_blocked_on_;
  self_.committed_to_sleep.store(outer_committed_, std::memory_order_relaxed);
}

void WaitForGraphEntry::committed_to_sleep(bool committed) noexcept {
  self_.committed_to_sleep.store(committed, std::memory_order_relaxed);
}

void clear_graph_after_fork() noexcept {
  Graph& g = graph();
  std::fill(std::begin(g.sleepers), std::end(g.sleepers), nullptr);
  g.sleeper_count = 0;
}

bool sleeps_on_a_cell(std::uint64_t thread_id) noexcept {
  Graph& g = graph();
  const MutexLock lock(graph_mutex);
  const Sleeper* sleeper = g.find(static_cast<std::uint32_t>(thread_id));
  return sleeper != nullptr && sleeper->committed_to_sleep.load(std::memory_order_relaxed);
}

}  // namespace PropositionalLogic::detail
