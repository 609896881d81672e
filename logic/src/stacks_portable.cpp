// Stack for computations in the portable runtime: the thread's own, and nothing more.
//
// The portable runtime has no stack segments (its platform layer has no way to run on another
// stack): every computation and function body runs on the stack of the thread that forces or
// calls it, as in any recursive C++ program, and the inline depth check (detail/runtime.hpp) never
// asks for more. How deep a chain goes is then the thread's stack size divided by what a level
// costs; past it, the thread overflows its stack and the process ends as it would for any
// unbounded recursion (doc/platforms.md).
#include "segment_pool.hpp"

#include <kestrane/logic/detail/runtime.hpp>
#include <kestrane/logic/stacks.hpp>

namespace PropositionalLogic::detail {

void run_with_stack(void (*body)(void*), void* context) { body(context); }

StackSegmentCounts stack_segment_counts() noexcept { return {}; }

// The runtime does not learn the thread's stack here, so it cannot tell how much of it is in use.
std::size_t stack_in_use() noexcept { return 0; }

// No segments, so no pool to close.
void segment_pool_thread_exit() noexcept {}

}  // namespace PropositionalLogic::detail

namespace PropositionalLogic {

// Every frame runs where it is called: there is nothing to tell.
ForeignStack::ForeignStack() noexcept {}
ForeignStack::~ForeignStack() {}

}  // namespace PropositionalLogic
