// What the runtime mends in a child of fork.
//
// In the child only the forking thread lives. Its own running cells (forcing.hpp) are given its
// new id as their owner (control_word.hpp: change_owner), so that they stay its own. A cell that
// another thread was running has no one left to finish it: the first thread of the child that
// would sleep on it finds that the owner is not a thread of the process (orphaned), takes the
// cell over and runs its computation afresh, as after a failure (forcing.cpp); one whose last
// handle goes is left as it is (release.cpp). The wait-for graph's lock is held across fork, and
// the graph emptied in the child (wait_graph.hpp).
//
// Owners are told apart by id alone: should the kernel hand the id of a thread that vanished at
// the fork to a new thread of the child while the child still has a cell of the vanished thread
// running, that cell would be taken for the new thread's. Only fork() runs the handlers; a child
// of vfork, clone or _Fork must only exec or exit.
#include "fork.hpp"

#include "control_word.hpp"
#include "forcing.hpp"
#include "platform.hpp"
#include "thread_ids.hpp"
#include "wait_graph.hpp"

#include <atomic>
#include <new>

namespace PropositionalLogic::detail {
namespace {

// Set in a child of fork: from then on a running cell may belong to no thread of the process.
constinit std::atomic<bool> forked_child{false};

// The compiler checks each handler against the state of the graph's lock it is called with.
void before_fork() KESTRANE_ACQUIRE(graph_mutex) { graph_mutex.lock(); }

void after_fork_in_parent() KESTRANE_RELEASE(graph_mutex) { graph_mutex.unlock(); }

void after_fork_in_child() KESTRANE_RELEASE(graph_mutex) {
  clear_graph_after_fork();
  graph_mutex.unlock();
  forked_child.store(true, std::memory_order_relaxed);

  const std::uint32_t parent_id = forget_thread_id();
  if (parent_id == 0) return;  // the thread never forced a cell
  const RunningCell* innermost = innermost_running_cell();
  if (innermost == nullptr) return;
  const std::uint32_t me = this_thread_id();
  for (const RunningCell* cell = innermost; cell != nullptr; cell = cell->outer) {
    change_owner(cell->node, parent_id, me);
  }
}

struct ForkHandlers {
  ForkHandlers() {
    if (!platform::on_fork(&before_fork, &after_fork_in_parent, &after_fork_in_child)) {
      throw std::bad_alloc();
    }
  }
};

}  // namespace

void register_fork_handlers() {
  static const ForkHandlers registered;
  (void)registered;
}

bool orphaned(std::uint32_t owner) noexcept {
  return forked_child.load(std::memory_order_relaxed) && !platform::thread_in_this_process(owner);
}

}  // namespace PropositionalLogic::detail
