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
//  - A thread keeps up to pool_limit free segments for its next forces and unmaps the rest; the
//    thread-exit cleanup unmaps the pool, and after it segments are unmapped as soon as freed.
//  - Under a sanitizer the runtime reports each switch (fiber annotations), and an exception is
//    carried across the switch (caught on the segment, thrown again by the caller) so that the
//    annotations stay paired; the forced unwind, which cannot be caught for good, switches the
//    annotations back and goes on natively.
#include "platform.hpp"
#include "sanitizers.hpp"
#include "thread_state.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <utility>

#if defined(KESTRANE_ASAN) || defined(KESTRANE_TSAN)
#include <cxxabi.h>
#define KESTRANE_ANNOTATE_SWITCHES 1
#endif

namespace PropositionalLogic::detail {

[[gnu::tls_model("initial-exec")]] constinit thread_local StackWindow stack_window{0, 0};

// The record of one run on a segment, in the frame of the caller that moved there. It starts as
// the thread's innermost and leaves the chain from wherever it is when the run ends: fibers of
// the program's own that switch between computations end runs in any order (as the running cells
// in thread_state.hpp).
struct SegmentRun {
  std::uintptr_t caller_stack_pointer;  // where the caller's stack stops being in use
  std::uintptr_t top;                   // the segment's end
  SegmentRun* outer;                    // the next run of the chain, started before; or nullptr
};

namespace {

// A segment: a guard region (its lowest 64 KiB, never accessible), then the stack. Mapped without
// reserving swap; only the pages that stacks reach become memory.
constexpr std::size_t segment_size = 1024 * 1024;
constexpr std::size_t guard_size = 64 * 1024;
// A thread keeps this many free segments for its next forces.
constexpr std::size_t pool_limit = 4;

#if defined(KESTRANE_TSAN)
// ThreadSanitizer records every active frame of a thread or fiber in a table of fixed size (64Ki
// entries), which one deep recursion over a whole 8 MiB thread stack overruns, crashing the
// program. Under it, no more of a thread's own stack than a segment's worth is used: deeper work
// moves to segments, and each segment runs as a fiber with a table of its own.
constexpr std::size_t usable_thread_stack = segment_size;
#else
constexpr std::size_t usable_thread_stack = SIZE_MAX;
#endif

std::atomic<std::size_t> segments_mapped{0};
std::atomic<std::size_t> segments_unmapped{0};

// --- The thread's own stack ----------------------------------------------------------------------

void learn_stack(StacksPart& stacks) noexcept {
  const platform::StackBounds bounds = platform::thread_stack_bounds();
  stacks.low = bounds.low;
  stacks.high = bounds.high;
  const std::size_t size = bounds.high - bounds.low;
  const std::size_t used = std::min(usable_thread_stack, size);
  if (used > stack_per_step) {
    stacks.home = {bounds.high - used + stack_per_step, used - stack_per_step};
  }
  stacks.learned = true;
}

// --- Segments ------------------------------------------------------------------------------------

// A free segment links to the next through its highest word.
void*& next_free(void* base) noexcept {
  return *reinterpret_cast<void**>(static_cast<char*>(base) + segment_size - sizeof(void*));
}

void unmap_segment(void* base) noexcept {
  platform::unmap_memory(base, segment_size);
  segments_unmapped.fetch_add(1, std::memory_order_relaxed);
}

// A new segment; throws std::bad_alloc when it cannot be mapped or its guard page set up.
// `populate`: the segment continues a run on a segment, so a deep chain will use all of it.
void* map_segment(bool populate) {
  void* base = platform::map_memory(segment_size, platform::Mapping::stack);
  if (base == nullptr) throw std::bad_alloc();
  segments_mapped.fetch_add(1, std::memory_order_relaxed);
  if (!platform::make_inaccessible(base, guard_size)) {
    unmap_segment(base);
    throw std::bad_alloc();
  }
  // A deep chain uses all of a segment above the reserve: populated in one call, that part
  // costs one system call instead of a page fault per page (half the time of a level of a chain
  // of ten million). A thread's first segment is left to fill page by page, since most forces
  // that need one go only a little way into it. Where the kernel cannot populate, the pages come
  // one fault at a time.
  if (populate) {
    platform::populate(static_cast<char*>(base) + guard_size + stack_per_step,
                       segment_size - guard_size - stack_per_step);
  }
  return base;
}

void* take_segment(StacksPart& stacks) {
  void* base = stacks.pool;
  if (base == nullptr) {
    base = map_segment(stacks.innermost != nullptr);
  } else {
    stacks.pool = next_free(base);
    --stacks.pooled;
  }
#if defined(KESTRANE_ASAN)
  // Frames that an unwind discarded, here or in a segment mapped at this address before, may
  // have left the poison of their redzones behind.
  __asan_unpoison_memory_region(static_cast<char*>(base) + guard_size, segment_size - guard_size);
#endif
  return base;
}

void give_back_segment(ThreadState& self, void* base) noexcept {
  StacksPart& stacks = self.stacks;
  if (self.exited || stacks.pooled == pool_limit) {
    unmap_segment(base);
    return;
  }
  next_free(base) = stacks.pool;
  stacks.pool = base;
  ++stacks.pooled;
}

// --- Running on a segment ------------------------------------------------------------------------

// Takes a run out of the thread's chain: the innermost at once; another (its fibers ended the
// runs out of order) after a walk from the innermost.
void leave_run(StacksPart& stacks, SegmentRun& run) noexcept {
  if (stacks.innermost == &run) {
    stacks.innermost = run.outer;
    return;
  }
  SegmentRun* later = stacks.innermost;
  while (later->outer != &run) later = later->outer;
  later->outer = run.outer;
}

// Whether `window`, the one in force when a run started, still covers a stack in use: the
// thread's own, or the segment of a run that has not ended. When forces end in the reverse order
// of their start it always does (the segment is the outer run's, the first one looked at); when a
// program's fibers switched between computations, the segment may have been given back, and the
// window must not outlive it.
bool window_in_use(const StacksPart& stacks, StackWindow window) noexcept {
  if (window.span == 0 || (window.low == stacks.home.low && window.span == stacks.home.span)) {
    return true;
  }
  for (const SegmentRun* run = stacks.innermost; run != nullptr; run = run->outer) {
    if (window.low + window.span == run->top) return true;
  }
  return false;
}

#if defined(KESTRANE_ANNOTATE_SWITCHES)

// What travels to the segment: the body, and what the sanitizers need to switch back. The
// switches are inlined into their callers: ThreadSanitizer records a function's entry and exit
// on the fiber current at each, and a function of their own would enter on one and exit on the
// other.
struct Annotated {
  void (*body)(void*);
  void* context;
  std::exception_ptr error;
#if defined(KESTRANE_ASAN)
  void* fake_stack = nullptr;
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
#endif
#if defined(KESTRANE_TSAN)
  void* caller_fiber = nullptr;
  void* fiber = nullptr;
#endif

  [[gnu::always_inline]] void switch_to_segment(void* base) {
#if defined(KESTRANE_TSAN)
    caller_fiber = __tsan_get_current_fiber();
    fiber = __tsan_create_fiber(0);
    __tsan_switch_to_fiber(fiber, 0);
#endif
#if defined(KESTRANE_ASAN)
    __sanitizer_start_switch_fiber(&fake_stack, static_cast<char*>(base) + guard_size,
                                   segment_size - guard_size);
#endif
    (void)base;
  }
  [[gnu::always_inline]] void arrived_on_segment() {
#if defined(KESTRANE_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &caller_bottom, &caller_size);
#endif
  }
  [[gnu::always_inline]] void leave_segment() {
#if defined(KESTRANE_ASAN)
    __sanitizer_start_switch_fiber(nullptr, caller_bottom, caller_size);
#endif
  }
  // The forced unwind discards every frame of the caller's stack, and frames without a landing
  // pad leave the poison of their redzones behind: what runs on that stack next (the thread's
  // own exit) must not trip on it.
  [[gnu::always_inline]] void forget_caller_frames() {
#if defined(KESTRANE_ASAN)
    __asan_unpoison_memory_region(caller_bottom, caller_size);
#endif
  }
  // ThreadSanitizer switches back only here, once every instrumented frame that ran on the
  // segment has exited (returned or been unwound) on the segment's own fiber.
  [[gnu::always_inline]] void back_on_caller_stack() {
#if defined(KESTRANE_ASAN)
    __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
#if defined(KESTRANE_TSAN)
    __tsan_switch_to_fiber(caller_fiber, 0);
    __tsan_destroy_fiber(fiber);
#endif
  }
};

void annotated_entry(void* argument) {
  auto& run = *static_cast<Annotated*>(argument);
  run.arrived_on_segment();
  try {
    run.body(run.context);
  } catch (abi::__forced_unwind&) {
    run.leave_segment();
    run.forget_caller_frames();
    throw;
  } catch (...) {
    run.error = std::current_exception();
  }
  run.leave_segment();
}

#endif

// Runs body(context) on a segment taken from the pool or mapped.
[[gnu::noinline]] void run_on_segment(ThreadState& self, void (*body)(void*), void* context) {
  void* base = take_segment(self.stacks);
  const auto top = reinterpret_cast<std::uintptr_t>(base) + segment_size;
  const auto low = reinterpret_cast<std::uintptr_t>(base) + guard_size + stack_per_step;
  // Restores what the switch changed, however body ends: the window in force before, unless its
  // stack has meanwhile gone out of use (then none, so that the next check takes the slow path).
  struct Leave {
    ThreadState& self;
    void* base;
    StackWindow window;
    SegmentRun run;
    ~Leave() {
      leave_run(self.stacks, run);
      stack_window = window_in_use(self.stacks, window) ? window : StackWindow{0, 0};
      give_back_segment(self, base);
    }
  } leave{self, base, stack_window, {stack_pointer(), top, self.stacks.innermost}};
  self.stacks.innermost = &leave.run;
  stack_window = {low, top - low};
#if defined(KESTRANE_ANNOTATE_SWITCHES)
  Annotated annotated{body, context, nullptr};
  {
    struct Finish {
      Annotated& annotated;
      ~Finish() { annotated.back_on_caller_stack(); }
    } finish{annotated};
    annotated.switch_to_segment(base);
    platform::run_on_stack(&annotated_entry, &annotated, reinterpret_cast<void*>(top));
  }
  if (annotated.error) std::rethrow_exception(std::move(annotated.error));
#else
  platform::run_on_stack(body, context, reinterpret_cast<void*>(top));
#endif
}

}  // namespace

void run_with_stack(void (*body)(void*), void* context) {
  ThreadState& self = this_thread();
  if (!self.stacks.learned) {
    arm_thread_exit(self);
    learn_stack(self.stacks);
  }
  const StackWindow home = self.stacks.home;
  if (stack_pointer() - home.low < home.span) {
    // On the thread's own stack, with room: the window was another stack's, or not yet learned.
    stack_window = home;
    body(context);
    return;
  }
  run_on_segment(self, body, context);
}

StackSegmentCounts stack_segment_counts() noexcept {
  return {segments_mapped.load(std::memory_order_relaxed),
          segments_unmapped.load(std::memory_order_relaxed)};
}

std::size_t stack_in_use() noexcept {
  const StacksPart& stacks = this_thread().stacks;
  std::uintptr_t here = stack_pointer();
  std::size_t in_use = 0;
  for (const SegmentRun* run = stacks.innermost; run != nullptr; run = run->outer) {
    in_use += run->top - here;
    here = run->caller_stack_pointer;
  }
  if (here - stacks.low < stacks.high - stacks.low) in_use += stacks.high - here;
  return in_use;
}

void release_segment_pool(ThreadState& self) noexcept {
  while (self.stacks.pool != nullptr) {
    void* base = self.stacks.pool;
    self.stacks.pool = next_free(base);
    unmap_segment(base);
  }
  self.stacks.pooled = 0;
}

}  // namespace PropositionalLogic::detail
