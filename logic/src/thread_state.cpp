// The per-thread record and the thread-exit cleanup (see thread_state.hpp).
#include "thread_state.hpp"

namespace PropositionalLogic::detail {

[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadState thread_record{};

namespace {

// Its destructor runs when the thread ends, among the thread's other thread_local destructors,
// in an order nobody controls: the record itself has no destructor and outlives them all.
struct ThreadExit {
  ~ThreadExit() {
    ThreadState& self = thread_record;
    self.exited = true;
    empty_block_cache(self);
    release_segment_pool(self);
  }
};

}  // namespace

void arm_thread_exit(ThreadState& self) noexcept {
  if (!self.exit_armed) {
    static thread_local ThreadExit hook;
    (void)hook;
    self.exit_armed = true;
  }
}

}  // namespace PropositionalLogic::detail
