// Destroying nodes whose last handle is gone, without recursion.
//
// Destroying a node drops the handles it holds, which may destroy further nodes: a chain of a
// million cells would recurse a million deep. Instead, a node released while a destruction is
// already in progress on this thread is put on the thread's pending list, linked through its
// control word (no handle counts it any more: control_word.hpp), and the outermost destruction
// loop takes them one after another. Invariant: `releasing` is true exactly while that loop runs
// on the thread, and `pending` is empty whenever it is false.
//
// A node whose last handle goes while its state is running is one of two things:
//  - in a child of fork, a cell that another thread of the parent was computing at the fork: that
//    thread does not exist in the child, and its computation may be stopped anywhere in its work,
//    with whatever it captured half-changed. Nothing of the cell is destroyed: its block, its
//    computation and all they hold are left as they are (leaked), as the other thread's stack is.
//  - otherwise, a cell whose computation destroyed the last handle of its own cell (documented
//    misuse: the handle forced must outlive the force). Its computation is still on the stack and
//    its block must not be freed: the process stops with a message that names the misuse.
// The check costs one load on this path, none on any force.
#include "control_word.hpp"
#include "fork.hpp"
#include "sanitizers.hpp"

#include <cstdio>
#include <cstdlib>

namespace PropositionalLogic::detail {
namespace {

// The calling thread's destruction loop.
struct ThreadReleases {
  Node* pending = nullptr;  // nodes waiting for the loop, linked through their control words
  bool releasing = false;
};

KESTRANE_THREAD_LOCAL_MODEL constinit thread_local ThreadReleases thread_releases{};

[[noreturn, gnu::cold]] void stop_for_running_cell() noexcept {
  std::fputs(
      "PropositionalLogic: misuse: the last handle of a cell was destroyed while its computation "
      "was running (a computation must not destroy the last handle of its own cell)\n",
      stderr);
  std::abort();
}

}  // namespace

void destroy_unreferenced(Node* node) noexcept {
  const auto state = static_cast<std::uint32_t>(node->control.load(std::memory_order_relaxed));
  if (is_running(state)) [[unlikely]] {
    if (orphaned(owner_of(state))) {
#if defined(KESTRANE_ASAN)
      __lsan_ignore_object(node);  // left on purpose, with everything it holds
#endif
      return;
    }
    stop_for_running_cell();
  }
  ThreadReleases& self = thread_releases;
  if (self.releasing) {
    link_pending(node, self.pending);
    self.pending = node;
    return;
  }
  self.releasing = true;
  for (;;) {
    node->ops->destroy(node);
    node = self.pending;
    if (node == nullptr) break;
    self.pending = next_pending(node);
  }
  self.releasing = false;
}

}  // namespace PropositionalLogic::detail
