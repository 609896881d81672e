// What the runtime mends in a child of fork (fork.cpp), as the rest of the runtime sees it.
#pragma once

#include <cstdint>

namespace PropositionalLogic::detail {

// Registers the fork handlers, once per copy of the runtime; the first call that succeeds does
// it. Throws std::bad_alloc when the system cannot register them (the next call tries again).
void register_fork_handlers();

// The same, for callers that cannot throw: a failure is left to the next call. Every program that
// uses the block cache calls it, which also links the handlers into it.
void try_register_fork_handlers() noexcept;

// In a child of fork, whether the owner of a running cell is gone: it was another thread of the
// parent. Never true otherwise: a thread leaves every cell it runs before it ends. Costs a system
// call in a child of fork.
bool orphaned(std::uint32_t owner) noexcept;

}  // namespace PropositionalLogic::detail
