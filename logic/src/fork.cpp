// What the runtime mends in a child of fork.
//
// In the child only the forking thread lives. Its own running cells (forcing.hpp) are given its
// new id as their owner (control_word.hpp: change_owner), so that they stay its own. A cell that
// another thread was running has no one left to finish it: the first thread of the child that
// would sleep on it finds that the owner is not a thread of the process (orphaned), takes the
// cell over and runs its computation afresh, as after a failure (forcing.cpp); one whose last
// handle goes is left as it is (release.cpp). The wait-for graph's lock is held across fork, and
// the graph emptied in the child (wait_graph.hpp); so is the block cache's depot lock
// (block_cache.hpp), so that the child finds the depot whole.
//
// The handlers are registered when the runtime is loaded, before any handler of the program's:
// a constructor of the highest priority open to programs runs before the static initialisers of
// its own image, and a shared library's before those of the program that loads it. Handlers run
// in the reverse order of registration before the fork and in that order after it, so a handler
// of the program's may make, force and drop cells: the runtime takes its locks after the
// program's handler ran, and lets go of them before its others run. (Registered on first use
// instead, the runtime's handlers would run first and the program's would wait on a lock that the
// forking thread itself holds.) Should that registration fail for lack of memory, each thread's
// first block tries again, and its first force too, which throws std::bad_alloc if it fails.
//
// Owners are told apart by id alone: should the kernel hand the id of a thread that vanished at
// the fork to a new thread of the child while the child still has a cell of the vanished thread
// running, that cell would be taken for the new thread's. Only fork() runs the handlers; a child
// of vfork, clone or _Fork must only exec or exit.
#include "fork.hpp"

#include "block_cache.hpp"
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

// The compiler checks each handler against the state of the locks it is called with. Neither lock
// is taken while the other is held but for the graph's first, so they are taken in that order.
void before_fork() KESTRANE_ACQUIRE(graph_mutex, depot_mutex) {
  graph_mutex.lock();
  depot_mutex.lock();
}

void after_fork_in_parent() KESTRANE_RELEASE(graph_mutex, depot_mutex) {
  depot_mutex.unlock();
  graph_mutex.unlock();
}

void after_fork_in_child() KESTRANE_RELEASE(graph_mutex, depot_mutex) {
  depot_mutex.unlock();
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

void try_register_fork_handlers() noexcept {
  try {
    register_fork_handlers();
  } catch (const std::bad_alloc&) {  // left to the next call
  }
}

namespace {

[[gnu::constructor(101)]] void register_fork_handlers_at_load() noexcept {
  try_register_fork_handlers();
}

}  // namespace

bool orphaned(std::uint32_t owner) noexcept {
  return forked_child.load(std::memory_order_relaxed) && !platform::thread_in_this_process(owner);
}

}  // namespace PropositionalLogic::detail
