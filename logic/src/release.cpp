// Destroying nodes whose last handle is gone, without recursion.
//
// Destroying a node drops the handles it holds, which may destroy further nodes: a chain of a
// million cells would recurse a million deep. Instead, a node released while a destruction is
// already in progress on this thread is put on the thread's pending list, linked through its
// control word (no handle counts it any more), and the outermost destruction loop takes them one
// after another. Invariant: `releasing` is true exactly while that loop runs.
#include "thread_state.hpp"

namespace PropositionalLogic::detail {

void destroy_unreferenced(Node* node) noexcept {
  ReleasePart& self = this_thread().release;
  if (self.releasing) {
    node->control.store(reinterpret_cast<std::uintptr_t>(self.pending), std::memory_order_relaxed);
    self.pending = node;
    return;
  }
  self.releasing = true;
  for (;;) {
    node->ops->destroy(node);
    node = self.pending;
    if (node == nullptr) break;
    self.pending = reinterpret_cast<Node*>(node->control.load(std::memory_order_relaxed));
  }
  self.releasing = false;
}

}  // namespace PropositionalLogic::detail
