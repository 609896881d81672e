// The wait-for graph: which thread sleeps on which cell, so that a thread about to sleep can tell
// that its sleep would close a cycle of threads, each waiting for a cell that the next one runs,
// and throw cyclic_force_error instead.
//
// A thread enters the graph just before it sleeps on a cell and leaves it once the cell's state
// has changed (a WaitForGraphEntry's scope; a wake-up that changes nothing does not end it), so no
// entry outlives its thread. A thread about to sleep walks
// cell -> owner -> the cell the owner sleeps on -> ..., reading owners from the cells' control
// words (control_word.hpp).
//
// A signal handler may force a cell while its thread sleeps inside a force, and wait for it: the
// thread then enters the graph a second time, inside the first, as waiting for the handler's cell
// (until the handler's wait ends, the thread waits for nothing else); when that wait ends, the
// thread waits for its first cell again, as it never stopped doing. Entries nest in the reverse
// order of their start, as a handler's frames do. The graph's lock is held only with signals held
// off, so a handler never waits for the lock that its own thread holds.
//
// Only threads about to sleep touch the graph, under one mutex,
// graph_mutex, which clang's thread-safety analysis checks: the evaluated path and the claiming
// path never do. Each copy of the runtime has a graph of its own, so a cycle whose waits go
// through two copies is seen by neither: like any cycle of locks, it deadlocks.
#pragma once

#include "mutex.hpp"

#include <kestrane/logic/detail/runtime.hpp>

#include <cstdint>

namespace PropositionalLogic::detail {

// The graph's lock. Constant-initialised and never destroyed, so that threads still running while
// the process exits can use it; fork.cpp holds it across fork.
extern constinit Mutex graph_mutex;

struct Sleeper;

// The calling thread (whose id is `me`) in the graph as about to sleep on `cell`, for the entry's
// scope.
class WaitForGraphEntry {
 public:
  // Throws cyclic_force_error instead of entering when the sleep would close a cycle, leaving the
  // thread as it was: out of the graph, or inside it waiting for the cell it waited for.
  WaitForGraphEntry(const Node* cell, std::uint32_t me);
  ~WaitForGraphEntry();
  WaitForGraphEntry(const WaitForGraphEntry&) = delete;
  WaitForGraphEntry& operator=(const WaitForGraphEntry&) = delete;

  // Whether the thread has announced itself on the cell's word and sleeps, or is about to: what
  // sleeps_on_a_cell (detail/runtime.hpp) reports to tests.
  void committed_to_sleep(bool committed) noexcept;

 private:
  Sleeper& self_;
  const Node* outer_blocked_on_;  // the cell of the entry this one is inside (a handler's), or null
  bool outer_committed_;
};

// In a child of fork: empties the graph, whose sleepers were other threads of the parent.
void clear_graph_after_fork() noexcept KESTRANE_REQUIRES(graph_mutex);

}  // namespace PropositionalLogic::detail
