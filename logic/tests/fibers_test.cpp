// User-space fibers on one thread (a program's own context switching, here ucontext's
// swapcontext) that switch while inside computations. The runtime knows threads, not fibers: a
// fiber that forces a cell which another fiber of the same thread is computing gets
// cyclic_force_error, and forces that interleave between fibers (one started first, finished
// last) each complete once and leave the thread's records sound, even once the fibers' stacks
// are gone: later forces at depth, and a fork, work as before. A fiber suspended inside a function
// body or a force may be dropped and its stack freed; one resumed on another thread stops the
// process with a message.
#include <kestrane/PropositionalLogic.hpp>

#include "support/counting.hpp"
#include "support/sanitizers.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <thread>

#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

using namespace PropositionalLogic;
using kestrane_test::Counter;

// A context to switch to: a fiber, or the thread's own context. Under a sanitizer every switch is
// announced, as a program with fibers must do; the stack a context left from is learned when the
// next context arrives (it may be one of the runtime's segments, not the fiber's own stack).
struct Context {
  ucontext_t context{};
  const void* stack_bottom = nullptr;
  std::size_t stack_size = 0;
  void* tsan_fiber = nullptr;
};

Context* leaving = nullptr;
Context* leaving_fiber = nullptr;  // the fiber that a body or computation switches away from

void arrived([[maybe_unused]] void* fake_stack) {
#if defined(KESTRANE_TEST_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, &leaving->stack_bottom, &leaving->stack_size);
#endif
}

void switch_context(Context& from, Context& to) {
  void* fake_stack = nullptr;
  leaving = &from;
#if defined(KESTRANE_TEST_ASAN)
  __sanitizer_start_switch_fiber(&fake_stack, to.stack_bottom, to.stack_size);
#endif
#if defined(KESTRANE_TEST_TSAN)
  from.tsan_fiber = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(to.tsan_fiber, 0);
#endif
  ASSERT_EQ(::swapcontext(&from.context, &to.context), 0);
  arrived(fake_stack);
}

// A fiber with a stack of its own, which it unmaps when destroyed: whatever a record still
// pointed into it would then fault.
class Fiber {
 public:
  // With no stack given, the fiber maps one of its own.
  explicit Fiber(std::function<void()> body, std::span<std::byte> stack = {})
      : body_(std::move(body)), owns_stack_(stack.empty()) {
    if (owns_stack_) {
      stack_ =
          ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      EXPECT_NE(stack_, MAP_FAILED);
      stack = {static_cast<std::byte*>(stack_), stack_size};
    }
    EXPECT_EQ(::getcontext(&self_.context), 0);
    self_.context.uc_stack.ss_sp = stack.data();
    self_.context.uc_stack.ss_size = stack.size();
    self_.context.uc_link = nullptr;
    self_.stack_bottom = stack.data();
    self_.stack_size = stack.size();
#if defined(KESTRANE_TEST_TSAN)
    self_.tsan_fiber = __tsan_create_fiber(0);
#endif
    const auto address = reinterpret_cast<std::uintptr_t>(this);
    ::makecontext(&self_.context, reinterpret_cast<void (*)()>(&entry), 2,
                  static_cast<unsigned>(address >> 32), static_cast<unsigned>(address));
  }
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;
  ~Fiber() {
#if defined(KESTRANE_TEST_TSAN)
    __tsan_destroy_fiber(self_.tsan_fiber);
#endif
    if (owns_stack_) ::munmap(stack_, stack_size);
  }

  Context& context() { return self_; }
  bool finished() const { return finished_; }

 private:
  static constexpr std::size_t stack_size = 256 * 1024;

  static void entry(unsigned high, unsigned low) {
    arrived(nullptr);
    auto* fiber = reinterpret_cast<Fiber*>((std::uintptr_t{high} << 32) | low);
    fiber->body_();
    fiber->finished_ = true;
    // A fiber never returns: its body ends by switching away for good.
    switch_context(fiber->self_, *fiber->after_);
    std::abort();
  }

 public:
  Context* after_ = nullptr;  // where the fiber goes once its body is done

 private:
  std::function<void()> body_;
  bool owns_stack_;
  void* stack_ = nullptr;
  Context self_;
  bool finished_ = false;
};

// A deep chain forced on the thread's own stack, which goes through the runtime's segments.
int force_chain(int depth) {
  Lazy<int> top = Lazy<int>::evaluated(0);
  for (int level = 0; level < depth; ++level) {
    top = Lazy<int>::deferred([below = top] { return below.force() + 1; });
  }
  return top.force();
}

// What a child of fork reports: 0 when a force there works.
int fork_and_force() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);
    std::_Exit(Lazy<int>::deferred([] { return 3; }).force() == 3 ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Fiber a forces x, whose computation switches to fiber b; b forces y, whose computation switches
// back to a; x's computation ends, then y's: the forces end in the order they started, not the
// reverse. Each computes once, and once both fibers' stacks are gone the thread still forces at
// depth and forks.
TEST(Fibers, ForcesThatInterleaveBetweenFibersCompleteAndLeaveTheThreadSound) {
  Context main_context;
  Counter x_runs;
  Counter y_runs;
  std::optional<Fiber> a;
  std::optional<Fiber> b;
  std::optional<int> x_value;
  std::optional<int> y_value;
  const Lazy<int> x = Lazy<int>::deferred([&] {
    x_runs.runs.fetch_add(1);
    switch_context(a->context(), b->context());  // b starts, and forces y
    return 1;
  });
  const Lazy<int> y = Lazy<int>::deferred([&] {
    y_runs.runs.fetch_add(1);
    switch_context(b->context(), a->context());  // a ends x's computation
    return 2;
  });
  a.emplace([&] { x_value = x.force(); });
  b.emplace([&] { y_value = y.force(); });
  a->after_ = &b->context();  // once x is done, b ends y's computation
  b->after_ = &main_context;
  switch_context(main_context, a->context());

  EXPECT_TRUE(a->finished());
  EXPECT_TRUE(b->finished());
  EXPECT_EQ(x_value, 1);
  EXPECT_EQ(y_value, 2);
  EXPECT_EQ(*x_runs, 1);
  EXPECT_EQ(*y_runs, 1);
  a.reset();
  b.reset();

  EXPECT_EQ(force_chain(100'000), 100'000);
  EXPECT_EQ(x.force() + y.force(), 3);
  EXPECT_EQ(fork_and_force(), 0);
}

// A fiber whose stack is an array on the thread's own stack: the runtime cannot tell its frames
// from the thread's, so the fiber says so with a ForeignStack, and a chain far deeper than the
// array then nests on the runtime's segments. Without it the chain would run on below the array,
// over this test's own frames, where the thread's context was saved.
TEST(Fibers, AFiberWhoseStackIsAnArrayOnTheThreadsStackNestsToAnyDepthOnceItSaysSo) {
  alignas(64) std::byte stack[128 * 1024];
  Context main_context;
  std::optional<int> value;
  std::optional<int> second_value;
  {
    Fiber fiber(
        [&] {
          const ForeignStack foreign;
          value = force_chain(20'000);
          // Back to the thread, and again: the fiber's frames stay foreign while it is suspended.
          switch_context(*leaving_fiber, main_context);
          second_value = force_chain(20'000);
        },
        stack);
    fiber.after_ = &main_context;
    leaving_fiber = &fiber.context();
    switch_context(main_context, fiber.context());
    EXPECT_EQ(value, 20'000);
    EXPECT_EQ(force_chain(1'000), 1'000);
    switch_context(main_context, fiber.context());
    EXPECT_TRUE(fiber.finished());
  }
  EXPECT_EQ(second_value, 20'000);
  EXPECT_EQ(force_chain(100'000), 100'000);
}

// Fiber a is inside x's computation when fiber b forces x: the runtime sees the cell running on
// this very thread, so b gets cyclic_force_error instead of waiting for ever; x stays a's to
// finish.
TEST(Fibers, AFiberForcingACellAnotherFiberOfItsThreadIsComputingGetsCyclicForceError) {
  Context main_context;
  Counter runs;
  std::optional<Fiber> a;
  std::optional<Fiber> b;
  std::optional<int> a_value;
  bool b_cyclic = false;
  const Lazy<int> x = Lazy<int>::deferred([&] {
    runs.runs.fetch_add(1);
    switch_context(a->context(), b->context());
    return 1;
  });
  a.emplace([&] { a_value = x.force(); });
  b.emplace([&] {
    try {
      (void)x.force();
    } catch (const cyclic_force_error&) {
      b_cyclic = true;
    }
  });
  b->after_ = &a->context();  // b is done: a ends x's computation
  a->after_ = &main_context;
  switch_context(main_context, a->context());

  EXPECT_TRUE(b_cyclic);
  EXPECT_EQ(a_value, 1);
  EXPECT_EQ(*runs, 1);
  EXPECT_EQ(x.force(), 1);
}

// Fibers that call a function value whose body suspends the fiber (a generator that yields from
// inside a visitor), each then dropped with its stack, while an older fiber is suspended inside
// such a body too. Each body ran on a segment whose run never ends; the thread's records never
// point into a freed stack: the older fiber's body then ends under the dropped ones, and later
// calls and forces at depth, on the thread and on fibers, and a fork, work.
TEST(Fibers, FibersDroppedWhileSuspendedInsideAFunctionBodyLeaveTheThreadSound) {
  constexpr int generators = 50;
  Context main_context;
  const Fn<int, int> yields_from_body([&](const Lazy<int>& x) {
    switch_context(*leaving_fiber, main_context);
    return x.force() + 1;  // reached by the older fiber only: the others are dropped
  });
  std::optional<int> older_value;
  Fiber older([&] { older_value = yields_from_body(Lazy<int>::evaluated(41)); });
  older.after_ = &main_context;
  leaving_fiber = &older.context();
  switch_context(main_context, older.context());
  int calls = 0;
  // Held here: a handle in a dropped fiber's frames is never released.
  const Lazy<int> argument = Lazy<int>::evaluated(7);
  for (int generator = 0; generator < generators; ++generator) {
    Fiber fiber([&] {
      ++calls;
      (void)yields_from_body(argument);
    });
    leaving_fiber = &fiber.context();
    switch_context(main_context, fiber.context());
    EXPECT_FALSE(fiber.finished());
  }  // each fiber is destroyed, its stack unmapped, while suspended inside the body
  EXPECT_EQ(calls, generators);
  switch_context(main_context, older.context());
  EXPECT_TRUE(older.finished());
  EXPECT_EQ(older_value, 42);

  const Fn<int, int> successor([](const Lazy<int>& x) { return x.force() + 1; });
  EXPECT_EQ(successor(Lazy<int>::evaluated(41)), 42);
  EXPECT_EQ(force_chain(100'000), 100'000);
  std::optional<int> on_fiber;
  {
    Fiber fiber([&] { on_fiber = force_chain(100'000) + successor(Lazy<int>::evaluated(0)); });
    fiber.after_ = &main_context;
    switch_context(main_context, fiber.context());
  }
  EXPECT_EQ(on_fiber, 100'001);
  EXPECT_EQ(fork_and_force(), 0);
}

// A fiber dropped while suspended inside a force: the cell stays running for ever, as the thread's
// (its fibers get cyclic_force_error), and the thread's records stay sound: forces at depth and a
// fork work. The cell's computation never ends, so its handle is kept for good: dropping the last
// one would stop the process, as for a computation that drops its own cell.
TEST(Fibers, AFiberDroppedWhileSuspendedInsideAForceLeavesItsCellRunningAndTheThreadSound) {
  static Context main_context;
  static Counter runs;
  static const auto* const x = new Lazy<int>(Lazy<int>::deferred([] {
    runs.runs.fetch_add(1);
    switch_context(*leaving_fiber, main_context);
    return 1;  // never reached: the fiber is dropped
  }));
  {
    Fiber fiber([] { (void)x->force(); });
    leaving_fiber = &fiber.context();
    switch_context(main_context, fiber.context());
    EXPECT_FALSE(fiber.finished());
  }
  EXPECT_THROW((void)x->force(), cyclic_force_error);
  EXPECT_EQ(*runs, 1);
  EXPECT_EQ(force_chain(100'000), 100'000);
  EXPECT_EQ(fork_and_force(), 0);
}

// A fiber suspended inside a function body or a force, resumed on another thread: the run would
// end on a thread whose records do not hold it, so the process stops, naming the misuse.
enum class SuspendedIn { function_body, force };

class FibersDeathTest : public testing::TestWithParam<SuspendedIn> {};

void resume_on_another_thread(SuspendedIn where) {
  static Context main_context;
  static Context other_thread_context;
  static std::optional<Fiber> fiber;
  const Fn<int, int> suspends([](const Lazy<int>& x) {
    switch_context(fiber->context(), main_context);
    return x.force();
  });
  const Lazy<int> cell = Lazy<int>::deferred([] {
    switch_context(fiber->context(), main_context);
    return 1;
  });
  fiber.emplace([&] {
    if (where == SuspendedIn::function_body) {
      (void)suspends(Lazy<int>::evaluated(1));
    } else {
      (void)cell.force();
    }
  });
  fiber->after_ = &other_thread_context;
  switch_context(main_context, fiber->context());
  std::thread([] { switch_context(other_thread_context, fiber->context()); }).join();
}

TEST_P(FibersDeathTest, AFiberResumedOnAnotherThreadInsideARunStopsTheProcess) {
  EXPECT_DEATH(resume_on_another_thread(GetParam()),
               "PropositionalLogic: misuse: a .* ended on another thread than the one it started "
               "on");
}

INSTANTIATE_TEST_SUITE_P(Runs, FibersDeathTest,
                         testing::Values(SuspendedIn::function_body, SuspendedIn::force),
                         [](const auto& info) {
                           return info.param == SuspendedIn::function_body ? "FunctionBody"
                                                                           : "Force";
                         });

}  // namespace
