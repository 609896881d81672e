// What the rest of the runtime may know of forcing (forcing.cpp): the cells that the calling
// thread is running.
//
// They are chained through records, innermost first. Forces on one stack end in the reverse order
// of their start, but a program's own fibers may switch between computations on one thread, so
// that forces end in any order: the chain is linked both ways, and each record leaves it from
// wherever it is in constant time, so that ending a force never walks past the records of another
// fiber's suspended forces. A record lives on a stack that the runtime knows (the thread's own, or
// a segment), never on a fiber's stack: a fiber suspended inside a force and then dropped leaves
// its record, and its segment, in place for good, never a record in freed memory.
#pragma once

#include <kestrane/logic/detail/runtime.hpp>

namespace PropositionalLogic::detail {

struct RunningCell {
  Node* node;
  RunningCell* outer;  // the next record of the chain, started before this one; or nullptr
  RunningCell* inner;  // the previous record, started after this one; or nullptr
};

// The innermost cell that the calling thread runs, or nullptr.
const RunningCell* innermost_running_cell() noexcept;

}  // namespace PropositionalLogic::detail
