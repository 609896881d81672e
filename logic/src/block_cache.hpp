// What the rest of the runtime may know of the block cache (block_cache.cpp): its thread-exit
// step. Blocks themselves are allocated and freed through allocate_block and free_block
// (detail/runtime.hpp); the rooms of the block cache are listed in block_cache.cpp.
#pragma once

#include "mutex.hpp"

namespace PropositionalLogic::detail {

// The depot's lock, which guards the lists of slabs shared between threads. Constant-initialised
// and never destroyed, so that threads still running while the process exits can use it; fork.cpp
// holds it across fork, so that the child finds the depot whole.
extern constinit Mutex depot_mutex;

// Thread life's first exit step (thread_life.hpp): the thread's limit becomes 0 for good, its
// current and kept slabs are detached and its spares go to the shared pool, so that whichever
// thread frees their last blocks gives them back.
void block_cache_thread_exit() noexcept;

}  // namespace PropositionalLogic::detail
