// Thread life: the exit steps, in their order (see thread_life.hpp).
#include "thread_life.hpp"

#include "block_cache.hpp"
#include "segment_pool.hpp"

#include <kestrane/logic/detail/runtime.hpp>

namespace PropositionalLogic::detail {
namespace {

KESTRANE_THREAD_LOCAL_MODEL constinit thread_local bool exit_armed = false;

// Its destructor runs when the thread ends, among the thread's other thread_local destructors,
// in an order nobody controls; the subsystems' records have no destructor and outlive them all.
struct ThreadExit {
  ~ThreadExit() {
    block_cache_thread_exit();
    segment_pool_thread_exit();
  }
};

}  // namespace

void arm_thread_exit() noexcept {
  if (!exit_armed) {
    static thread_local ThreadExit hook;
    (void)hook;
    exit_armed = true;
  }
}

}  // namespace PropositionalLogic::detail
