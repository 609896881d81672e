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
//  - A segment in use belongs to one run, whose record lies at the segment's top (memory of the
//    runtime's, never a fiber's stack) and is in the thread's chain of runs, linked both ways,
//    until the run ends; the cleanup in the run_on_segment frame that moved there (on the
//    caller's stack) takes it out of the chain in constant time, sets the window to the stack of
//    the run outside it (or the thread's own), and gives the segment back, however the body
//    ends: a return, an exception, or the forced unwind of a thread that exits or is cancelled,
//    which all cross the switch natively (platform::run_on_stack). Runs end in the reverse order
//    of their start unless the program's own fibers switch between computations; then a run may
//    end while a later one goes on. A fiber dropped while suspended inside a run never ends it:
//    its segment stays mapped, with its record, for as long as the process runs; the chain and
//    the window never point into freed memory. A run that ends on another thread than its own
//    (a fiber moved while suspended inside it) stops the process: it would corrupt both threads'
//    chains.
//
// Segments come from the thread's pool (segment_pool.hpp); what the sanitizers must be told at
// each switch is in sanitizer_fibers.hpp.
#include "platform.hpp"
#include "sanitizer_fibers.hpp"
#include "segment_pool.hpp"

#include <kestrane/logic/detail/runtime.hpp>
#include <kestrane/logic/stacks.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace PropositionalLogic::detail {

KESTRANE_THREAD_LOCAL_MODEL constinit thread_local StackWindow stack_window{0, 0};

namespace {

// The record of one run on a segment, at the segment's top.
struct ThreadStack;
struct SegmentRun {
  std::uintptr_t caller_stack_pointer;  // where the caller's stack stops being in use
  std::uintptr_t top;                   // where the run's stack starts, below this record
  StackWindow window;                   // the window on the segment
  ThreadStack* thread;                  // the thread whose chain holds the run
  SegmentRun* outer;                    // the next run of the chain, started before; or nullptr
  SegmentRun* inner;                    // the previous run, started after; or nullptr
};

// The record's place at the top of a segment, which keeps the stack below it 16-byte aligned and
// clear of the word that links a free segment into its pool (segment_pool.cpp).
inline constexpr std::size_t run_record_space = (sizeof(SegmentRun) + sizeof(void*) + 15) / 16 * 16;

// The calling thread's own stack, once learned, and the runs on segments in progress. Holds
// nothing that must be given back: a run's segment goes back to the pool when the run ends.
struct ThreadStack {
  std::uintptr_t low = 0;  // the thread's own stack, [low, high), once learned
  std::uintptr_t high = 0;
  StackWindow home{0, 0};  // the window on the thread's own stack; empty if it has no room
  bool learned = false;
  SegmentRun* innermost = nullptr;  // the run on a segment that the thread is in, or nullptr
  unsigned foreign = 0;             // ForeignStack objects alive: no frame is the thread's own
};

// The window that a frame outside every segment run gets: the thread's own stack's, unless a
// ForeignStack is alive, when it is empty so that each such frame checks again.
StackWindow window_off_segments(const ThreadStack& stack) noexcept {
  return stack.foreign == 0 ? stack.home : StackWindow{0, 0};
}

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

// The calling thread's stack record, learned anew at each call (see running_cells_of_this_thread
// in forcing.cpp: a fiber moved to another thread mid-function).
[[gnu::noinline]] ThreadStack* thread_stack_of_this_thread() noexcept {
  ThreadStack* stack = &thread_stack;
  asm volatile("" : "+r"(stack));  // so that no caller takes the result for a known address
  return stack;
}

[[noreturn, gnu::cold]] void stop_for_moved_run() noexcept {
  std::fputs(
      "PropositionalLogic: misuse: a computation or function body ended on another thread than "
      "the one it started on (a fiber suspended inside one must be resumed on the thread that "
      "started it)\n",
      stderr);
  std::abort();
}

// Takes a run out of the calling thread's chain, in constant time wherever it is.
void leave_run(ThreadStack& stack, SegmentRun& run) noexcept {
  if (run.thread != &stack || &stack != thread_stack_of_this_thread()) [[unlikely]]
    stop_for_moved_run();
  if (run.inner == nullptr) {
    stack.innermost = run.outer;
  } else {
    run.inner->outer = run.outer;
  }
  if (run.outer != nullptr) run.outer->inner = run.inner;
}

// Runs body(context) on a segment taken from the thread's pool.
[[gnu::noinline]] void run_on_segment(ThreadStack& stack, void (*body)(void*), void* context) {
  SegmentPool& pool = thread_segments();
  void* base = pool.take(stack.innermost != nullptr);
  const auto top = reinterpret_cast<std::uintptr_t>(base) + segment_size - run_record_space;
  const auto low = reinterpret_cast<std::uintptr_t>(base) + segment_guard_size + stack_per_step;
  auto* run = ::new (reinterpret_cast<void*>(top))
      SegmentRun{stack_pointer(), top, {low, top - low}, &stack, stack.innermost, nullptr};
  if (run->outer != nullptr) run->outer->inner = run;
  stack.innermost = run;
  // However body ends: the window of the stack the run was entered from, as far as the runtime
  // knows it (the run outside this one, or the thread's own; a frame on a fiber's stack is short
  // in either), and the segment back to the pool.
  struct Leave {
    ThreadStack& stack;
    SegmentPool& pool;
    void* base;
    SegmentRun& run;
    ~Leave() {
      leave_run(stack, run);
      stack_window = run.outer != nullptr ? run.outer->window : window_off_segments(stack);
      pool.give_back(base);
    }
  } leave{stack, pool, base, *run};
  stack_window = run->window;
  SegmentFiber fiber{body, context};
  {
    struct Back {
      SegmentFiber& fiber;
      ~Back() { fiber.back_on_caller_stack(); }
    } back{fiber};
    fiber.switch_to_segment(static_cast<char*>(base) + segment_guard_size,
                            top - reinterpret_cast<std::uintptr_t>(base) - segment_guard_size);
    platform::run_on_stack(fiber.entry(), fiber.argument(), reinterpret_cast<void*>(top));
  }
  fiber.rethrow_carried();
}

}  // namespace

void run_with_stack(void (*body)(void*), void* context) {
  ThreadStack& stack = thread_stack;
  if (!stack.learned) learn_stack(stack);
  const StackWindow home = stack.home;
  if (stack.foreign == 0 && stack_pointer() - home.low < home.span) {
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

namespace PropositionalLogic {

// A frame in the window of the thread's own stack would be taken for the thread's: the window
// closes while a ForeignStack is alive. A segment's window stays, since its frames are the
// runtime's own.
ForeignStack::ForeignStack() noexcept {
  detail::ThreadStack& stack = detail::thread_stack;
  ++stack.foreign;
  if (stack.innermost == nullptr) detail::stack_window = {0, 0};
}

// The window opens again at the thread's next check on its own stack (run_with_stack).
// (A count that is already 0 stays so: one destroyed on another thread than its own, by a fiber
// moved meanwhile, must not leave this thread foreign for good.)
ForeignStack::~ForeignStack() {
  detail::ThreadStack& stack = detail::thread_stack;
  if (stack.foreign > 0) --stack.foreign;
}

}  // namespace PropositionalLogic
