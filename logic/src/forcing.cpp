// Forcing a cell that is not found evaluated: claiming it, running its computation, publishing the
// outcome, or waiting for the thread that runs it.
//
// The states and the transitions are control_word.hpp's; this file decides when each happens.
// A thread that forces a deferred cell claims it and runs it; one that finds it running on
// another thread spins a little, then announces itself on the word and sleeps until the owner
// publishes, after checking in the wait-for graph (wait_graph.hpp) that the sleep would not close
// a cycle; one that finds its own id as the owner throws cyclic_force_error. In a child of fork a
// running cell whose owner is gone (fork.hpp) is taken over and run afresh.
#include "forcing.hpp"

#include "control_word.hpp"
#include "fork.hpp"
#include "platform.hpp"
#include "thread_ids.hpp"
#include "wait_graph.hpp"

#include <kestrane/logic/lazy.hpp>

#include <cstdio>
#include <cstdlib>

namespace PropositionalLogic::detail {
namespace {

// The innermost cell the calling thread runs (forcing.hpp).
KESTRANE_THREAD_LOCAL_MODEL constinit thread_local RunningCell* running_cells = nullptr;

// The calling thread's chain, learned anew at each call. A function may compute the address of a
// thread-local once and keep it (the compiler takes the thread to be the same throughout), which
// is just what a fiber moved to another thread mid-function makes wrong; a call that the compiler
// cannot see through reads the thread it runs on.
[[gnu::noinline]] RunningCell** running_cells_of_this_thread() noexcept {
  RunningCell** chain = &running_cells;
  asm volatile("" : "+r"(chain));  // so that no caller takes the result for a known address
  return chain;
}

[[noreturn, gnu::cold]] void stop_for_moved_force() noexcept {
  std::fputs(
      "PropositionalLogic: misuse: a force ended on another thread than the one it started on (a "
      "fiber suspended inside a force must be resumed on the thread that started the force)\n",
      stderr);
  std::abort();
}

// Runs a cell that this thread has claimed, on the current stack; publishes whichever way the run
// ends. While it runs, the cell is in the thread's chain of running cells: it starts as the
// innermost, and leaves the chain from wherever it is then (forcing.hpp). A force that ends on
// another thread (a fiber moved while suspended inside it) would corrupt both threads' chains and
// leave the cell owned by a thread that no longer runs it: the process stops instead.
void run_here(Node* node) {
  struct Running {
    RunningCell*& innermost;  // the chain of the thread that started the run
    RunningCell cell;
    std::uint32_t next = deferred_state;
    ~Running() {
      if (&innermost != running_cells_of_this_thread()) [[unlikely]]
        stop_for_moved_force();
      if (cell.inner == nullptr) {
        innermost = cell.outer;
      } else {
        cell.inner->outer = cell.outer;
      }
      if (cell.outer != nullptr) cell.outer->inner = cell.inner;
      publish(cell.node, next);
    }
  } running{running_cells, {node, running_cells, nullptr}};
  if (running.cell.outer != nullptr) running.cell.outer->inner = &running.cell;
  running.innermost = &running.cell;
  node->ops->run(node);
  running.next = evaluated_state;
}

// run_here on enough stack, for a frame that is short: on a segment when the frame is on a stack
// that the runtime does not know (a fiber's), so that the cell's record never lies there. Should
// no segment be had, the cell goes back to deferred before the error leaves.
[[gnu::noinline]] void run_elsewhere(Node* node) {
  struct Start {
    Node* node;
    bool started = false;
    ~Start() {
      if (!started) publish(node, deferred_state);
    }
  } start{node};
  run_with_stack(
      [](void* context) {
        auto& s = *static_cast<Start*>(context);
        s.started = true;
        run_here(s.node);
      },
      &start);
}

void run_claimed(Node* node) {
  if (stack_is_short()) {
    run_elsewhere(node);
  } else {
    run_here(node);
  }
}

// Most computations are short: watch the state for a bounded while before going to sleep, which
// costs a system call and a wake-up. Returns whether the state changed meanwhile.
bool spin_while_running(const Node* node, std::uint32_t state) noexcept {
  constexpr int spins = 64;
  for (int i = 0; i < spins; ++i) {
    platform::spin_pause();
    if ((state_of(node->control.load(std::memory_order_relaxed)) & ~waiters_bit) !=
        (state & ~waiters_bit)) {
      return true;
    }
  }
  return false;
}

// Sleeps until the state of `node`, running on another thread, has changed. Throws
// cyclic_force_error instead of sleeping when this wait would close a cycle.
//
// A sleep may end with the state unchanged (a signal interrupts it; the portable runtime's places
// to sleep are shared between words): the thread sleeps on, and stays in the wait-for graph all
// along. Leaving it and coming back would open a gap in which another thread could close a cycle
// through this one without seeing it; this thread would then find the cycle on its return, and
// the cycle would end at another cell than the one whose force closed it.
void wait_for_owner(Node* node, std::uint32_t me) {
  WaitForGraphEntry entry(node, me);
  std::uint64_t word = node->control.load(std::memory_order_acquire);
  if (announce_wait(node, word)) {
    const std::uint32_t announced = state_of(word) | waiters_bit;
    entry.committed_to_sleep(true);
    do {
      platform::wait_on(state_word(node), announced);
    } while (state_of(node->control.load(std::memory_order_acquire)) == announced);
    entry.committed_to_sleep(false);
  }
}

// The loop of force_slow for a cell that this thread did not claim at once: it is evaluated,
// running on another thread (spin, then sleep), claimed meanwhile, or the empty handle's.
[[gnu::noinline]] void force_contended(Node* node, std::uint32_t me) {
  for (;;) {
    std::uint64_t word = node->control.load(std::memory_order_acquire);
    const std::uint32_t state = state_of(word);
    if (state == evaluated_state) return;
    if (state == deferred_state) {
      if (claim(node, word, me)) {
        run_claimed(node);
        return;
      }
      continue;
    }
    if (!is_running(state)) {  // the state of an empty handle's sentinel
      throw_empty_handle(reinterpret_cast<const EmptyCell*>(node)->what);
    }
    const std::uint32_t owner = owner_of(state);
    if (owner == me) throw cyclic_force_error();
    if (spin_while_running(node, state)) continue;
    if (orphaned(owner)) [[unlikely]] {
      if (take_over(node, word, me)) {
        run_claimed(node);
        return;
      }
      continue;
    }
    wait_for_owner(node, me);
  }
}

}  // namespace

// Deep chains nest one call of this function per level, so its common case (claim a deferred
// cell) keeps little in its frame: it ends in a call of run_claimed, and learning the thread's id
// and the contended loop are out of line.
void force_slow(Node* node) {
  const std::uint32_t me = this_thread_id();
  std::uint64_t word = node->control.load(std::memory_order_acquire);
  if (state_of(word) == deferred_state && claim(node, word, me)) {
    run_claimed(node);
    return;
  }
  force_contended(node, me);
}

const RunningCell* innermost_running_cell() noexcept { return running_cells; }

}  // namespace PropositionalLogic::detail
