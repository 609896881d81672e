// What the rest of the runtime may know of forcing (forcing.cpp): the cells that the calling
// thread is running.
//
// They are chained through records in the frames that run them, innermost first. Forces on one
// stack end in the reverse order of their start, but a program's own fibers may switch between
// computations on one thread, so that forces end in any order: each record leaves the chain from
// wherever it is (the innermost at once, another after a walk from the innermost), so that the
// chain never points into a frame that is gone.
#pragma once

#include <kestrane/logic/detail/runtime.hpp>

namespace PropositionalLogic::detail {

struct RunningCell {
  Node* node;
  RunningCell* outer;  // the next record of the chain, started before this one; or nullptr
};

// The innermost cell that the calling thread runs, or nullptr.
const RunningCell* innermost_running_cell() noexcept;

}  // namespace PropositionalLogic::detail
