// Enough stack for every computation and function body, at any depth, on any stack.
//
// Forces and calls nest as deep as the program's evidence: a chain of ten million cells forces
// ten million computations, each inside the previous one. Every computation and body starts with
// at least stack_per_step bytes of stack below its caller's frame (detail/runtime.hpp). Before
// running one, the runtime checks that the frame lies in the thread's stack window; when it does
// not, it runs it on a segment: a stack of the runtime's own, left again when the body returns.
//
// Invariants:
//  - stack_window covers exactly the frames of one known stack that have stack_per_step below
//    them: the thread's own stack above its low end plus the reserve (a sanitizer may use less of
//    it), or the segment in use above its guard page plus the reserve. A frame in the window is
//    on that stack, with the reserve below it. Any other frame (deeper, or on a stack the runtime
//    does not know: a fiber's, a signal stack) takes the slow path, which stays on the thread's
//    own stack when the frame is on it with room, and moves to a segment otherwise.
//  - A segment in use belongs to the run_on_segment frame that moved there (on the caller's
//    stack), whose cleanup restores the window and gives the segment back however the body ends:
//    a return, an exception, or the forced unwind of a thread that exits or is cancelled, which
//    all cross the switch natively (platform::run_on_stack). Runs end in the reverse order of
//    their start unless the program's own fibers switch between computations; then a run may end
//    while a later one goes on, and the window it restores must still cover a stack in use.
//
// Segments come from the thread's pool (segment_pool.hpp); what the sanitizers must be told at
// each switch is in sanitizer_fibers.hpp.
#include "platform.hpp"
#include "sanitizer_fibers.hpp"
#include "segment_pool.hpp"

#include <kestrane/logic/detail/runtime.hpp>

#include <algorithm>

namespace PropositionalLogic::detail {

KESTRANE_THREAD_LOCAL_MODEL constinit thread_local StackWindow stack_window{0, 0};

namespace {

// The record of one run on a segment, in the frame of the caller that moved there. It starts as
// the thread's innermost and leaves the chain from wherever it is when the run ends: fibers of
// the program's own that switch between computations end runs in any order.
struct SegmentRun {
  std::uintptr_t caller_stack_pointer;  // where the caller's stack stops being in use
  std::uintptr_t top;                   // the segment's end
  SegmentRun* outer;                    // the next run of the chain, started before; or nullptr
};

// The calling thread's own stack, once learned, and the runs on segments in progress. Holds
// nothing that must be given back: a run's segment goes back to the pool when the run ends.
struct ThreadStack {
  std::uintptr_t low = 0;  // the thread's own stack, [low, high), once learned
  std::uintptr_t high = 0;
  StackWindow home{0, 0};  // the window on the thread's own stack; empty if it has no room
  bool learned = false;
  SegmentRun* innermost = nullptr;  // the run on a segment that the thread is in, or nullptr
};

KESTRANE_THREAD_LOCAL_MODEL constinit thread_local ThreadStack thread_stack{};

// --- The thread's own stack ----------------------------------------------------------------------

void learn_stack(ThreadStack& stack) noexcept {
  const platform::StackBounds bounds = platform::thread_stack_bounds();
  stack.low = bounds.low;
  stack.high = bounds.high;
  const std::size_t size = bounds.high - bounds.low;
  const std::size_t used = std::min(usable_thread_stack, size);
  if (used > stack_per_step) {
    stack.home = {bounds.high - used + stack_per_step, used - stack_per_step};
  }
  stack.learned = true;
}

// --- Running on a segment ------------------------------------------------------------------------

// Takes a run out of the thread's chain: the innermost at once; another (its fibers ended the
// runs out of order) after a walk from the innermost.
void leave_run(ThreadStack& stack, SegmentRun& run) noexcept {
  if (stack.innermost == &run) {
    stack.innermost = run.outer;
    return;
  }
  SegmentRun* later = stack.innermost;
  while (later->outer != &run) later = later->outer;
  later->outer = run.outer;
}

// Whether `window`, the one in force when a run started, still covers a stack in use: the
// thread's own, or the segment of a run that has not ended. When forces end in the reverse order
// of their start it always does (the segment is the outer run's, the first one looked at); when a
// program's fibers switched between computations, the segment may have been given back, and the
// window must not outlive it.
bool window_in_use(const ThreadStack& stack, StackWindow window) noexcept {
  if (window.span == 0 || (window.low == stack.home.low && window.span == stack.home.span)) {
    return true;
  }
  for (const SegmentRun* run = stack.innermost; run != nullptr; run = run->outer) {
    if (window.low + window.span == run->top) return true;
  }
  return false;
}

// Runs body(context) on a segment taken from the thread's pool.
[[gnu::noinline]] void run_on_segment(ThreadStack& stack, void (*body)(void*), void* context) {
  SegmentPool& pool = thread_segments();
  void* base = pool.take(stack.innermost != nullptr);
  const auto top = reinterpret_cast<std::uintptr_t>(base) + segment_size;
  const auto low = reinterpret_cast<std::uintptr_t>(base) + segment_guard_size + stack_per_step;
  // Restores what the switch changed, however body ends: the window in force before, unless its
  // stack has meanwhile gone out of use (then none, so that the next check takes the slow path).
  struct Leave {
    ThreadStack& stack;
    SegmentPool& pool;
    void* base;
    StackWindow window;
    SegmentRun run;
    ~Leave() {
      leave_run(stack, run);
      stack_window = window_in_use(stack, window) ? window : StackWindow{0, 0};
      pool.give_back(base);
    }
  } leave{stack, pool, base, stack_window, {stack_pointer(), top, stack.innermost}};
  stack.innermost = &leave.run;
  stack_window = {low, top - low};
  SegmentFiber fiber{body, context};
  {
    struct Back {
      SegmentFiber& fiber;
      ~Back() { fiber.back_on_caller_stack(); }
    } back{fiber};
    fiber.switch_to_segment(static_cast<char*>(base) + segment_guard_size,
                            segment_size - segment_guard_size);
    platform::run_on_stack(fiber.entry(), fiber.argument(), reinterpret_cast<void*>(top));
  }
  fiber.rethrow_carried();
}

}  // namespace

void run_with_stack(void (*body)(void*), void* context) {
  ThreadStack& stack = thread_stack;
  if (!stack.learned) learn_stack(stack);
  const StackWindow home = stack.home;
  if (stack_pointer() - home.low < home.span) {
    // On the thread's own stack, with room: the window was another stack's, or not yet learned.
    stack_window = home;
    body(context);
    return;
  }
  run_on_segment(stack, body, context);
}

std::size_t stack_in_use() noexcept {
  const ThreadStack& stack = thread_stack;
  std::uintptr_t here = stack_pointer();
  std::size_t in_use = 0;
  for (const SegmentRun* run = stack.innermost; run != nullptr; run = run->outer) {
    in_use += run->top - here;
    here = run->caller_stack_pointer;
  }
  if (here - stack.low < stack.high - stack.low) in_use += stack.high - here;
  return in_use;
}

}  // namespace PropositionalLogic::detail
