// The stacks that forces and calls run on, and what a program tells the runtime about them.
//
// Every computation and function body starts with at least 256 KiB of stack below it: on the
// thread's own stack while there is room, otherwise on a stack segment of the runtime's own. A
// frame that lies on the thread's own stack is taken for one of the thread's own frames, with the
// rest of that stack free below it; a frame anywhere else (a fiber's stack, a signal stack) is on
// a stack the runtime does not know, and work nested below it moves to a segment.
//
// A fiber's stack or a signal stack that is an array on the thread's own stack defeats that: its
// frames lie where the thread's do, but the thread's own frames lie below the array, and work
// nested there would run over them. A fiber or signal handler on such a stack says so with a
// ForeignStack, made first thing on it: while one is alive on the thread, no frame is taken for
// the thread's own, and forces and calls nest on segments. With the portable runtime, which has
// no segments, it changes nothing.
#pragma once

#include <kestrane/config.hpp>
#include <kestrane/export.hpp>

namespace PropositionalLogic {

// While alive, the calling thread's forces and calls take no frame for one of the thread's own
// (see above); made and destroyed on the same thread, nested as scopes are. The thread's own
// frames count as foreign too meanwhile (a fiber that holds one and switches back to the thread
// makes the thread's forces move to segments): that costs a segment per outermost force or call,
// never correctness.
class ForeignStack {
 public:
  KESTRANE_EXPORT ForeignStack() noexcept;
  KESTRANE_EXPORT ~ForeignStack();
  ForeignStack(const ForeignStack&) = delete;
  ForeignStack& operator=(const ForeignStack&) = delete;
};

}  // namespace PropositionalLogic
