// What the address and thread sanitizers must be told when the runtime moves a computation onto a
// stack segment and back (stacks.cpp), with versions that do nothing in builds without them, so
// that the switching code reads the same in every build.
//
// Under either sanitizer each switch is reported (fiber annotations), and an exception is carried
// across the switch (caught on the segment, thrown again by the caller) so that the annotations
// stay paired; the forced unwind of a thread that exits or is cancelled, which cannot be caught
// for good, switches the annotations back and goes on natively. Without them, SegmentFiber hands
// the body straight to the switch and every step is empty.
#pragma once

#include "sanitizers.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

#if defined(KESTRANE_ASAN) || defined(KESTRANE_TSAN)
#include <cxxabi.h>
#endif

namespace PropositionalLogic::detail {

#if defined(KESTRANE_TSAN)
// ThreadSanitizer records every active frame of a thread or fiber in a table of fixed size (64Ki
// entries), which one deep recursion over a whole 8 MiB thread stack overruns, crashing the
// program. Under it, no more of a thread's own stack than this is used: deeper work moves to
// segments, and each segment runs as a fiber with a table of its own.
inline constexpr std::size_t usable_thread_stack = 1024 * 1024;
#else
inline constexpr std::size_t usable_thread_stack = SIZE_MAX;
#endif

// Frames that an unwind discarded may have left the poison of their AddressSanitizer redzones
// behind on a stack: a stack about to be used afresh forgets it.
inline void forget_stale_poison([[maybe_unused]] void* start,
                                [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(KESTRANE_ASAN)
  __asan_unpoison_memory_region(start, bytes);
#endif
}

#if defined(KESTRANE_ASAN) || defined(KESTRANE_TSAN)

// One run of body(context) on a segment, as the sanitizers see it. The switches are inlined into
// their callers: ThreadSanitizer records a function's entry and exit on the fiber current at each,
// and a function of their own would enter on one and exit on the other.
class SegmentFiber {
 public:
  SegmentFiber(void (*body)(void*), void* context) noexcept : body_(body), context_(context) {}
  SegmentFiber(const SegmentFiber&) = delete;
  SegmentFiber& operator=(const SegmentFiber&) = delete;

  // What the stack switch calls on the segment, and with what.
  void (*entry() const noexcept)(void*) { return &run; }
  void* argument() noexcept { return this; }

  // Just before the switch to the segment whose usable stack is [low, low + size).
  [[gnu::always_inline]] void switch_to_segment([[maybe_unused]] void* low,
                                                [[maybe_unused]] std::size_t size) {
#if defined(KESTRANE_TSAN)
    caller_fiber_ = __tsan_get_current_fiber();
    fiber_ = __tsan_create_fiber(0);
    __tsan_switch_to_fiber(fiber_, 0);
#endif
#if defined(KESTRANE_ASAN)
    __sanitizer_start_switch_fiber(&fake_stack_, low, size);
#endif
  }

  // Once the switch has returned or been unwound through, whichever way the body ended:
  // ThreadSanitizer switches back only here, once every instrumented frame that ran on the
  // segment has exited on the segment's own fiber.
  [[gnu::always_inline]] void back_on_caller_stack() {
#if defined(KESTRANE_ASAN)
    __sanitizer_finish_switch_fiber(fake_stack_, nullptr, nullptr);
#endif
#if defined(KESTRANE_TSAN)
    __tsan_switch_to_fiber(caller_fiber_, 0);
    __tsan_destroy_fiber(fiber_);
#endif
  }

  // After back_on_caller_stack: throws again what the body threw, the very object.
  void rethrow_carried() {
    if (error_) std::rethrow_exception(std::move(error_));
  }

 private:
  static void run(void* argument) {
    auto& fiber = *static_cast<SegmentFiber*>(argument);
    fiber.arrived_on_segment();
    try {
      fiber.body_(fiber.context_);
    } catch (abi::__forced_unwind&) {
      fiber.leave_segment();
      fiber.forget_caller_frames();
      throw;
    } catch (...) {
      fiber.error_ = std::current_exception();
    }
    fiber.leave_segment();
  }

  [[gnu::always_inline]] void arrived_on_segment() {
#if defined(KESTRANE_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &caller_bottom_, &caller_size_);
#endif
  }
  [[gnu::always_inline]] void leave_segment() {
#if defined(KESTRANE_ASAN)
    __sanitizer_start_switch_fiber(nullptr, caller_bottom_, caller_size_);
#endif
  }
  // The forced unwind discards every frame of the caller's stack, and frames without a landing
  // pad leave the poison of their redzones behind: what runs on that stack next (the thread's
  // own exit) must not trip on it.
  [[gnu::always_inline]] void forget_caller_frames() {
#if defined(KESTRANE_ASAN)
    forget_stale_poison(const_cast<void*>(caller_bottom_), caller_size_);
#endif
  }

  void (*body_)(void*);
  void* context_;
  std::exception_ptr error_;
#if defined(KESTRANE_ASAN)
  void* fake_stack_ = nullptr;
  const void* caller_bottom_ = nullptr;
  std::size_t caller_size_ = 0;
#endif
#if defined(KESTRANE_TSAN)
  void* caller_fiber_ = nullptr;
  void* fiber_ = nullptr;
#endif
};

#else

// Without a sanitizer: the body runs on the segment as it is, and exceptions cross the switch
// natively.
class SegmentFiber {
 public:
  SegmentFiber(void (*body)(void*), void* context) noexcept : body_(body), context_(context) {}
  SegmentFiber(const SegmentFiber&) = delete;
  SegmentFiber& operator=(const SegmentFiber&) = delete;

  void (*entry() const noexcept)(void*) { return body_; }
  void* argument() const noexcept { return context_; }
  void switch_to_segment(void*, std::size_t) noexcept {}
  void back_on_caller_stack() noexcept {}
  void rethrow_carried() noexcept {}

 private:
  void (*body_)(void*);
  void* context_;
};

#endif

}  // namespace PropositionalLogic::detail
