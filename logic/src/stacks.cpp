// Enough stack for every computation and function body, at any depth.
//
// Forces and calls nest as deep as the program's evidence: a chain of ten million cells forces
// ten million computations, each inside the previous one. Before running a computation or a body
// the runtime checks that at least stack_reserve bytes are left below the current frame; when
// they are not, it runs it on a fresh segment of its own and comes back when it returns.
//
// Invariants: stack_limit is the lowest frame address at which the current stack still has
// stack_reserve bytes below it: on the thread's own stack, its low end (less what a sanitizer may
// not use) plus the reserve; on a segment, the segment's base plus the reserve. A stack the
// runtime does not know (a caller's fiber, say) gets UINTPTR_MAX, so that work moves to a segment.
// A thread keeps at most one free segment, and gives it back when it ends.
#include "platform.hpp"
#include "sanitizers.hpp"
#include "thread_state.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace PropositionalLogic::detail {

[[gnu::tls_model("initial-exec")]] constinit thread_local std::uintptr_t stack_limit = UINTPTR_MAX;

namespace {

// A computation or function body always starts with at least this much stack below it.
constexpr std::size_t stack_reserve = 128 * 1024;
// A fresh segment; its lowest page is a guard page.
constexpr std::size_t segment_size = 1024 * 1024;

#if defined(KESTRANE_TSAN)
// ThreadSanitizer records every active frame of a thread or fiber in a table of fixed size (64Ki
// entries), which one deep recursion over a whole 8 MiB thread stack overruns, crashing the
// program. Under it, no more of a thread's own stack than a segment's worth is used: deeper work
// moves to segments, and each segment runs as a fiber with a table of its own.
constexpr std::size_t usable_thread_stack = segment_size;
#else
constexpr std::size_t usable_thread_stack = SIZE_MAX;
#endif

void learn_stack(ThreadState& self) noexcept {
  arm_thread_exit(self);
  const platform::StackBounds bounds = platform::thread_stack_bounds();
  self.stacks.low = bounds.low;
  self.stacks.high = bounds.high;
}

// The limit for the stack that `here` is on: the thread's own stack gets its reserve; any other
// stack is treated as short.
std::uintptr_t limit_for(const StacksPart& stacks, std::uintptr_t here) noexcept {
  if (here > stacks.low && here <= stacks.high && stacks.high - stacks.low > stack_reserve) {
    const std::size_t used = std::min(usable_thread_stack, stacks.high - stacks.low);
    return stacks.high - used + stack_reserve;
  }
  return UINTPTR_MAX;
}

// --- Segments ------------------------------------------------------------------------------------

void unmap_segment(void* base) noexcept { ::munmap(base, segment_size); }

void* take_segment(ThreadState& self) {
  if (self.stacks.spare != nullptr) return std::exchange(self.stacks.spare, nullptr);
  void* base = ::mmap(nullptr, segment_size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK | MAP_POPULATE, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  ::mprotect(base, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE);
  return base;
}

void give_back_segment(ThreadState& self, void* base) noexcept {
  if (self.stacks.spare == nullptr) {
    self.stacks.spare = base;
  } else {
    unmap_segment(base);
  }
}

// --- Running on a segment ------------------------------------------------------------------------

// What travels to the segment and back. An exception thrown by the body cannot cross the switch:
// it is caught on the segment and thrown again on the caller's stack.
struct SegmentRun {
  void (*body)(void*);
  void* context;
  void* base;
  std::exception_ptr error;
#if defined(KESTRANE_ASAN)
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
#endif
#if defined(KESTRANE_TSAN)
  void* caller_fiber = nullptr;
#endif
};

void segment_entry(void* argument) noexcept {
  auto& run = *static_cast<SegmentRun*>(argument);
#if defined(KESTRANE_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, &run.caller_bottom, &run.caller_size);
#endif
  try {
    run.body(run.context);
  } catch (...) {
    run.error = std::current_exception();
  }
#if defined(KESTRANE_ASAN)
  __sanitizer_start_switch_fiber(nullptr, run.caller_bottom, run.caller_size);
#endif
#if defined(KESTRANE_TSAN)
  __tsan_switch_to_fiber(run.caller_fiber, 0);
#endif
}

void run_on_segment(ThreadState& self, void (*body)(void*), void* context) {
  SegmentRun run{body, context, take_segment(self), nullptr};
  const std::uintptr_t saved_limit = stack_limit;
  stack_limit = reinterpret_cast<std::uintptr_t>(run.base) + stack_reserve;
#if defined(KESTRANE_TSAN)
  run.caller_fiber = __tsan_get_current_fiber();
  void* fiber = __tsan_create_fiber(0);
  __tsan_switch_to_fiber(fiber, 0);
#endif
#if defined(KESTRANE_ASAN)
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, run.base, segment_size);
#endif
  platform::run_on_stack(&segment_entry, &run, run.base, segment_size);
#if defined(KESTRANE_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
#if defined(KESTRANE_TSAN)
  __tsan_destroy_fiber(fiber);
#endif
  stack_limit = saved_limit;
  give_back_segment(self, run.base);
  if (run.error) std::rethrow_exception(std::move(run.error));
}

}  // namespace

void run_with_stack(void (*body)(void*), void* context) {
  ThreadState& self = this_thread();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (self.stacks.high == 0) {
    learn_stack(self);
    stack_limit = limit_for(self.stacks, here);
  }
  if (here >= stack_limit) {
    body(context);
    return;
  }
  run_on_segment(self, body, context);
}

void release_spare_segment(ThreadState& self) noexcept {
  if (self.stacks.spare != nullptr) unmap_segment(std::exchange(self.stacks.spare, nullptr));
}

}  // namespace PropositionalLogic::detail
