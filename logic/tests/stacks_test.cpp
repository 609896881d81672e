// Stacks: forces nest to any depth whatever stack the caller runs on (a thread's own stack, a
// fiber's, a signal stack) and under a stack limit the program raised itself; computations and
// function bodies get the stack they need at any depth, values of any size included; a thread
// that exits or is cancelled deep inside a force ends as it would at the top, and the changes a
// computation makes to its thread's signal mask and floating-point environment stay. Stack
// segments are reused across forces, given back when threads end, and never used without their
// guard page.
#include <kestrane/PropositionalLogic.hpp>

#include "support/counting.hpp"
#include "support/sanitizers.hpp"
#include "support/sleepers.hpp"
#include "support/thread_runner.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cfenv>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(KESTRANE_TEST_TSAN)
// The signal-stack cases force chains, which allocate, in the handler of a signal that the test
// raises itself, synchronously, where allocating is safe; ThreadSanitizer cannot tell such a
// signal from an asynchronous one.
extern "C" const char* __tsan_default_options() { return "report_signal_unsafe=0"; }
#endif

namespace {

using namespace PropositionalLogic;
using kestrane_test::Counter;
using kestrane_test::Failure;

// Deep enough to need dozens of stack segments on any stack, in every build.
constexpr int deep = 100'000;

// A chain of `depth` cells above a bottom cell: forcing the top forces every cell below it, each
// inside the one above, and yields depth plus what `bottom` yields. Every handle is kept, so that
// the state of each cell can be checked.
struct Chain {
  Chain(int depth, std::function<long()> bottom_step) : bottom(std::move(bottom_step)) {
    cells.reserve(static_cast<std::size_t>(depth) + 1);
    cells.push_back(Lazy<long>::deferred([this] {
      runs.runs.fetch_add(1);
      return bottom();
    }));
    for (int i = 1; i <= depth; ++i) {
      cells.push_back(Lazy<long>::deferred([this, below = cells.back()] {
        runs.runs.fetch_add(1);
        return below.force() + 1;
      }));
    }
  }

  const Lazy<long>& top() const { return cells.back(); }
  std::size_t evaluated_count() const {
    std::size_t evaluated = 0;
    for (const auto& cell : cells) evaluated += cell.is_evaluated() ? 1 : 0;
    return evaluated;
  }

  std::function<long()> bottom;
  Counter runs;
  std::vector<Lazy<long>> cells;
};

std::size_t live_segments() {
  const auto counts = detail::stack_segment_counts();
  return counts.mapped - counts.unmapped;
}

// --- Stacks of the program's own
// ------------------------------------------------------------------

constexpr std::size_t own_stack_size = 256 * 1024;

// Memory for a stack: mapped, above the calling thread's own stack when asked, where a check that
// only knows a lower bound takes it for a stack with plenty of room; or the caller's, such as an
// array on the thread's own stack.
class StackMemory {
 public:
  explicit StackMemory(std::span<std::byte> borrowed)
      : base_(borrowed.data()), size_(borrowed.size()), mapped_(false) {}
  StackMemory(std::size_t size, bool above_thread_stack) : size_(size) {
    if (above_thread_stack) {
      pthread_attr_t attributes;
      void* low = nullptr;
      std::size_t thread_size = 0;
      ::pthread_getattr_np(::pthread_self(), &attributes);
      ::pthread_attr_getstack(&attributes, &low, &thread_size);
      ::pthread_attr_destroy(&attributes);
      const auto high = reinterpret_cast<std::uintptr_t>(low) + thread_size;
      for (std::uintptr_t offset = std::uintptr_t{1} << 20; offset < (std::uintptr_t{1} << 34);
           offset <<= 1) {
        void* wanted = reinterpret_cast<void*>(high + offset);
        void* got = ::mmap(wanted, size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (got == wanted) {
          base_ = got;
          return;
        }
        if (got != MAP_FAILED) ::munmap(got, size);
      }
      ADD_FAILURE() << "no room above the thread's stack";
    }
    base_ = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED) std::abort();
  }
  ~StackMemory() {
    if (mapped_) ::munmap(base_, size_);
  }
  StackMemory(const StackMemory&) = delete;
  StackMemory& operator=(const StackMemory&) = delete;

  void* base() const { return base_; }
  std::size_t size() const { return size_; }
  bool holds(const void* address) const {
    const auto* byte = static_cast<const char*>(address);
    return byte >= static_cast<const char*>(base_) &&
           byte < static_cast<const char*>(base_) + size_;
  }

 private:
  void* base_ = nullptr;
  std::size_t size_;
  bool mapped_ = true;
};

// Runs body on `stack` as a fiber of the calling thread (ucontext), telling the sanitizers about
// the switches as a fiber library would. An exception escaping body is rethrown here.
class Fiber {
 public:
  static void run(const StackMemory& stack, const std::function<void()>& body) {
    Fiber fiber(body);
    ::getcontext(&fiber.context_);
    fiber.context_.uc_stack.ss_sp = stack.base();
    fiber.context_.uc_stack.ss_size = stack.size();
    fiber.context_.uc_link = &fiber.caller_;
    ::makecontext(&fiber.context_, &Fiber::entry, 0);
    current = &fiber;
#if defined(KESTRANE_TEST_TSAN)
    fiber.caller_fiber_ = __tsan_get_current_fiber();
    void* own = __tsan_create_fiber(0);
    __tsan_switch_to_fiber(own, 0);
#endif
#if defined(KESTRANE_TEST_ASAN)
    void* fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&fake_stack, stack.base(), stack.size());
#endif
    ::swapcontext(&fiber.caller_, &fiber.context_);
#if defined(KESTRANE_TEST_ASAN)
    __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
#if defined(KESTRANE_TEST_TSAN)
    // Switched back only now, after entry's own exit was recorded on the fiber.
    __tsan_switch_to_fiber(fiber.caller_fiber_, 0);
    __tsan_destroy_fiber(own);
#endif
    if (fiber.error_) std::rethrow_exception(fiber.error_);
  }

 private:
  explicit Fiber(const std::function<void()>& body) : body_(&body) {}

  static void entry() {
    Fiber& self = *current;
#if defined(KESTRANE_TEST_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &self.caller_bottom_, &self.caller_size_);
#endif
    try {
      (*self.body_)();
    } catch (...) {
      self.error_ = std::current_exception();
    }
#if defined(KESTRANE_TEST_ASAN)
    __sanitizer_start_switch_fiber(nullptr, self.caller_bottom_, self.caller_size_);
#endif
  }

  static inline thread_local Fiber* current = nullptr;
  const std::function<void()>* body_;
  ucontext_t caller_{};
  ucontext_t context_{};
  std::exception_ptr error_;
#if defined(KESTRANE_TEST_ASAN)
  const void* caller_bottom_ = nullptr;
  std::size_t caller_size_ = 0;
#endif
#if defined(KESTRANE_TEST_TSAN)
  void* caller_fiber_ = nullptr;
#endif
};

// Runs body in a handler of SIGUSR1 on `stack`, installed with sigaltstack, and returns once the
// handler has returned. An exception escaping body is rethrown here.
class SignalStack {
 public:
  // Whether the handler ran on the alternate stack; ThreadSanitizer defers handlers to run on
  // the thread's own stack.
  static bool run(const StackMemory& stack, const std::function<void()>& body) {
    SignalStack run(body, stack);
    current = &run;
    stack_t alternate{};
    alternate.ss_sp = stack.base();
    alternate.ss_size = stack.size();
    stack_t previous_stack{};
    EXPECT_EQ(::sigaltstack(&alternate, &previous_stack), 0);
    struct sigaction action {};
    action.sa_handler = &SignalStack::handler;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction previous_action {};
    EXPECT_EQ(::sigaction(SIGUSR1, &action, &previous_action), 0);
    ::raise(SIGUSR1);
    ::sigaction(SIGUSR1, &previous_action, nullptr);
    ::sigaltstack(&previous_stack, nullptr);
    current = nullptr;
    if (!run.ran_) ADD_FAILURE() << "the handler did not run";
    if (run.error_) std::rethrow_exception(run.error_);
    return run.on_alternate_stack_;
  }

 private:
  SignalStack(const std::function<void()>& body, const StackMemory& stack)
      : body_(&body), stack_(&stack) {}

  static void handler(int) {
    SignalStack& self = *current;
    const char probe = 0;
    self.on_alternate_stack_ = self.stack_->holds(&probe);
    self.ran_ = true;
    try {
      (*self.body_)();
    } catch (...) {
      self.error_ = std::current_exception();
    }
  }

  static inline thread_local SignalStack* current = nullptr;
  const std::function<void()>* body_;
  const StackMemory* stack_;
  std::exception_ptr error_;
  bool ran_ = false;
  bool on_alternate_stack_ = false;
};

// Runs body in a signal handler on an alternate stack.
void run_on_signal_stack(const std::function<void()>& body, const StackMemory& stack) {
  const bool on_alternate_stack = SignalStack::run(stack, body);
#if !defined(KESTRANE_TEST_TSAN)
  EXPECT_TRUE(on_alternate_stack) << "the handler did not run on the signal stack";
#else
  (void)on_alternate_stack;
#endif
}

// ... mapped above or below the thread's own stack.
void run_on_signal_stack(const std::function<void()>& body, bool above_thread_stack) {
  run_on_signal_stack(body, StackMemory(own_stack_size, above_thread_stack));
}

// A kind of stack that forces may start on: its name, and how to run a body on such a stack.
struct StackKind {
  const char* name;
  void (*run_on)(const std::function<void()>& body);
};

const StackKind stack_kinds[] = {
    {"MainThread", [](const std::function<void()>& body) { body(); }},
    {"SmallThread",
     [](const std::function<void()>& body) { kestrane_test::run_on_small_stack(body); }},
    {"FiberAboveThreadStack",
     [](const std::function<void()>& body) {
       Fiber::run(StackMemory(own_stack_size, /*above_thread_stack=*/true), body);
     }},
    {"FiberBelowThreadStack",
     [](const std::function<void()>& body) {
       Fiber::run(StackMemory(own_stack_size, /*above_thread_stack=*/false), body);
     }},
    {"SignalStackAboveThreadStack",
     [](const std::function<void()>& body) {
       run_on_signal_stack(body, /*above_thread_stack=*/true);
     }},
    {"SignalStackBelowThreadStack",
     [](const std::function<void()>& body) {
       run_on_signal_stack(body, /*above_thread_stack=*/false);
     }},
    // An array on the thread's own stack, which the fiber or handler says is foreign.
    {"FiberOnThreadStackSayingSo",
     [](const std::function<void()>& body) {
       alignas(64) std::array<std::byte, own_stack_size> array;
       Fiber::run(StackMemory(array), [&] {
         const ForeignStack foreign;
         body();
       });
     }},
    {"SignalStackOnThreadStackSayingSo",
     [](const std::function<void()>& body) {
       alignas(64) std::array<std::byte, own_stack_size> array;
       run_on_signal_stack(
           [&] {
             const ForeignStack foreign;
             body();
           },
           StackMemory(array));
     }},
};

struct StackCase {
  const StackKind* kind;
  int depth;
};

std::string name(const StackCase& param) {
  return std::string(param.kind->name) + "Depth" + std::to_string(param.depth);
}

void PrintTo(const StackCase& param, std::ostream* out) { *out << name(param); }

class AnyStack : public testing::TestWithParam<StackCase> {};

// The chain first fails at the bottom (the very exception object comes out at the top and every
// cell stays deferred), then yields; all of it on the stack of the case's kind.
TEST_P(AnyStack, ForceAChainThatFailsThenYields) {
  const StackCase param = GetParam();
  bool bottom_fails = true;
  const Failure* thrown = nullptr;
  Chain chain(param.depth, [&]() -> long {
    if (!bottom_fails) return 0;
    try {
      throw Failure("bottom");
    } catch (const Failure& failure) {
      thrown = &failure;
      throw;
    }
  });
  bool same_object = false;
  long value = -1;
  param.kind->run_on([&] {
    try {
      (void)chain.top().force();
    } catch (const Failure& failure) {
      same_object = &failure == thrown;
    }
    bottom_fails = false;
    value = chain.top().force();
  });
  EXPECT_TRUE(same_object) << "the bottom's failure did not come out unchanged";
  EXPECT_EQ(value, param.depth);
  EXPECT_EQ(*chain.runs, 2 * (param.depth + 1));
  EXPECT_EQ(chain.evaluated_count(), chain.cells.size());
}

std::vector<StackCase> stack_cases() {
  std::vector<StackCase> cases;
  for (const StackKind& kind : stack_kinds) {
    for (int depth : {10, 3'000, deep}) cases.push_back({&kind, depth});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, AnyStack, testing::ValuesIn(stack_cases()),
                         [](const auto& info) { return name(info.param); });

// --- A stack limit the program raised itself
// --------------------------------------------------------

// Set in the environment of the child process that the raised-limit test starts: the child forces
// its chain before main and exits with the outcome as its status.
constexpr char raised_limit_child[] = "KESTRANE_STACKS_TEST_RAISED_LIMIT_CHILD";
constexpr long raised_limit_depth = 3'000'000;

const bool raised_limit_child_ran = [] {
  if (std::getenv(raised_limit_child) == nullptr) return false;
  rlimit limit{};
  ::getrlimit(RLIMIT_STACK, &limit);
  limit.rlim_cur = rlim_t{256} << 20;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) std::_Exit(3);
  if (::setrlimit(RLIMIT_STACK, &limit) != 0) std::_Exit(3);
  auto top = Lazy<long>::deferred([] { return 0L; });
  for (long level = 1; level <= raised_limit_depth; ++level) {
    top = Lazy<long>::deferred([below = std::move(top)] { return below.force() + 1; });
  }
  std::_Exit(top.force() == raised_limit_depth ? 0 : 1);
}();

// The program raises its stack limit to 256 MiB after it started, with address-space
// randomisation off (as under a debugger), and forces a chain of three million on its main thread.
TEST(RaisedStackLimit, ChainOfThreeMillionOnTheMainThread) {
#if defined(KESTRANE_TEST_TSAN)
  GTEST_SKIP() << "under ThreadSanitizer the runtime uses only 1 MiB of a thread's own stack, so "
                  "the chain never reaches the limit";
#endif
#if defined(KESTRANE_TEST_EMULATED)
  GTEST_SKIP() << "under user-mode emulation the stack limit and the main thread's stack are the "
                  "emulator's, and the test's child cannot exec itself";
#endif
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::personality(ADDR_NO_RANDOMIZE);
    ::setenv(raised_limit_child, "1", 1);
    char name[] = "kestrane-stacks-test";
    char* arguments[] = {name, nullptr};
    ::execv("/proc/self/exe", arguments);
    std::_Exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- Computations and bodies that need stack of their own --------------------------------------

constexpr std::size_t large_frame_size = 200 * 1024;
using Big = std::array<unsigned char, 256 * 1024>;
constexpr std::size_t page = 4096;

// Writes every page of bytes from the highest down, so that memory that does not fit in the
// stack left faults on the guard page below it instead of leaping over it; returns a checksum.
[[gnu::noinline]] long fill_downwards(unsigned char* bytes, std::size_t size, long seed) {
  long sum = 0;
  for (std::size_t offset = size; offset > 0;) {
    offset = offset > page ? offset - page : 0;
    bytes[offset] = static_cast<unsigned char>(seed + static_cast<long>(offset / page));
    sum += bytes[offset];
  }
  return sum;
}

long checksum(const Big& value) {
  long sum = 0;
  for (std::size_t offset = 0; offset < value.size(); offset += page) sum += value[offset];
  return sum;
}

// What fill_downwards yields for `size` bytes and seed 7.
long expected_sum(std::size_t size) {
  static Big reference{};
  return fill_downwards(reference.data(), size, 7);
}

// 200 KiB of live locals.
[[gnu::noinline]] long use_large_frame(long seed) {
  std::array<unsigned char, large_frame_size> locals;
  const long sum = fill_downwards(locals.data(), locals.size(), seed);
  asm volatile("" : : "r"(locals.data()) : "memory");
  return sum + locals[large_frame_size / 2] - locals[large_frame_size / 2];
}

Big make_big(long seed) {
  Big value;
  fill_downwards(value.data(), value.size(), seed);
  return value;
}

// What a case needs at the bottom of a chain of cells or function values: its name, how to run
// it at the bottom of a chain of `depth` links (returning the checksum that comes out at the top,
// less the depth), and the size of the frame or value that the checksum covers.
struct Need {
  const char* name;
  long (*run)(int depth);
  std::size_t bytes;
};

const Need needs[] = {
    {"ComputationWithLargeFrame",
     [](int depth) {
       Chain chain(depth, [] { return use_large_frame(7); });
       return chain.top().force() - depth;
     },
     large_frame_size},
    {"ComputationYieldingLargeValue",
     [](int depth) {
       Chain chain(depth, [] {
         const auto big = Lazy<Big>::deferred([] { return make_big(7); });
         return checksum(big.force());
       });
       return chain.top().force() - depth;
     },
     sizeof(Big)},
    {"BodyWithLargeFrame",
     [](int depth) {
       Fn<long, long> chain([](const Lazy<long>& x) { return use_large_frame(x.force()); });
       for (int i = 1; i <= depth; ++i) {
         chain = Fn<long, long>([below = chain](const Lazy<long>& x) { return below(x) + 1; });
       }
       return chain(evaluated(7L)) - depth;
     },
     large_frame_size},
    {"BodyYieldingLargeValue",
     [](int depth) {
       Fn<long, Big> chain([](const Lazy<long>& x) { return make_big(x.force()); });
       for (int i = 1; i <= depth; ++i) {
         chain = Fn<long, Big>([below = chain](const Lazy<long>& x) { return below(x); });
       }
       const auto top = Lazy<Big>::deferred([&] { return chain(evaluated(7L)); });
       return checksum(top.force());
     },
     sizeof(Big)},
};

struct NeedCase {
  const Need* need;
  int depth;
  bool small_thread;
};

std::string name(const NeedCase& param) {
  return std::string(param.need->name) + "Depth" + std::to_string(param.depth) +
         (param.small_thread ? "SmallThread" : "MainThread");
}

void PrintTo(const NeedCase& param, std::ostream* out) { *out << name(param); }

class StackPerStep : public testing::TestWithParam<NeedCase> {};

TEST_P(StackPerStep, WorksAtAnyDepth) {
  const NeedCase param = GetParam();
  long sum = 0;
  const auto body = [&] { sum = param.need->run(param.depth); };
  if (param.small_thread) {
    kestrane_test::run_on_small_stack(body);
  } else {
    body();
  }
  EXPECT_EQ(sum, expected_sum(param.need->bytes));
}

std::vector<NeedCase> need_cases() {
  std::vector<NeedCase> cases;
  for (const Need& need : needs) {
    for (int depth : {1, deep}) {
      for (bool small_thread : {false, true}) cases.push_back({&need, depth, small_thread});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Needs, StackPerStep, testing::ValuesIn(need_cases()),
                         [](const auto& info) { return name(info.param); });

// --- Threads that end inside a force
// --------------------------------------------------------------

// A thread with a 1 MiB stack: depth 10 runs on it, depth 100,000 on stack segments.
constexpr std::size_t ending_thread_stack = 1024 * 1024;

pthread_t start_thread(void* (*start)(void*), void* argument) {
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, ending_thread_stack);
  pthread_t thread{};
  const int created = ::pthread_create(&thread, &attributes, start, argument);
  ::pthread_attr_destroy(&attributes);
  if (created != 0) std::abort();
  return thread;
}

// A gate that threads wait at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

enum class Ending { exit, cancel };

struct EndingCase {
  Ending ending;
  int depth;
};

class ThreadEndsInsideAForce : public testing::TestWithParam<EndingCase> {};

// Thread T forces a chain; at the bottom it starts thread W, which forces the top too and sleeps
// on it, then T ends (pthread_exit, or pthread_cancel of itself). Every cell stays deferred; W
// wakes, computes the chain afresh and gets its value; the process goes on.
TEST_P(ThreadEndsInsideAForce, CellsStayDeferredAndAWaiterComputesThem) {
  const EndingCase param = GetParam();
#if defined(KESTRANE_TEST_TSAN)
  if (param.depth > 10) {
    GTEST_SKIP() << "under ThreadSanitizer every stack segment is a fiber, and it cannot end a "
                    "thread from a fiber: its pthread_exit refuses to, and the unwind of a "
                    "cancellation crashes in its interceptors";
  }
#endif
  std::atomic<int> bottom_runs{0};
  kestrane_test::Sleeper waiting;
  std::optional<std::thread> waiter;
  long waiter_value = -1;
  Gate gate;
  struct Run {
    Chain* chain;
    Ending ending;
  };
  Chain chain(param.depth, [&]() -> long {
    if (bottom_runs.fetch_add(1) == 0) {
      waiter.emplace([&] {
        waiting.here();
        waiter_value = chain.top().force();
      });
      kestrane_test::wait_until_asleep(waiting);
      if (param.ending == Ending::exit) ::pthread_exit(nullptr);
      ::pthread_cancel(::pthread_self());
#if defined(KESTRANE_TEST_ASAN)
      // AddressSanitizer learns of pthread_exit's unwind, not of cancellation's: told here, it
      // clears the poison of the frames that the unwind discards, as for pthread_exit.
      __asan_handle_no_return();
#endif
      ::pthread_testcancel();
      ADD_FAILURE() << "the thread was not cancelled";
      return -1;
    }
    gate.wait();
    return 0;
  });
  Run run{&chain, param.ending};
  const pthread_t ending = start_thread(
      [](void* argument) -> void* {
        (void)static_cast<Run*>(argument)->chain->top().force();
        ADD_FAILURE() << "the force returned in a thread that ended";
        return nullptr;
      },
      &run);
  void* result = nullptr;
  ASSERT_EQ(::pthread_join(ending, &result), 0);
  EXPECT_EQ(result, param.ending == Ending::exit ? nullptr : PTHREAD_CANCELED);
  EXPECT_EQ(chain.evaluated_count(), 0u);

  while (bottom_runs.load() < 2) std::this_thread::yield();  // W has reached the bottom
  gate.open();
  waiter->join();
  EXPECT_EQ(waiter_value, param.depth);
  EXPECT_EQ(*chain.runs, 2 * (param.depth + 1));
  EXPECT_EQ(chain.evaluated_count(), chain.cells.size());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ThreadEndsInsideAForce,
    testing::Values(EndingCase{Ending::exit, 10}, EndingCase{Ending::exit, deep},
                    EndingCase{Ending::cancel, 10}, EndingCase{Ending::cancel, deep}),
    [](const auto& info) {
      return std::string(info.param.ending == Ending::exit ? "Exit" : "Cancel") + "AtDepth" +
             std::to_string(info.param.depth);
    });

// --- Thread state across depth
// --------------------------------------------------------------------

enum class Change { signal_mask, rounding_mode };

struct ChangeCase {
  Change change;
  int depth;
};

class ThreadStateAcrossDepth : public testing::TestWithParam<ChangeCase> {};

// The bottom computation blocks SIGUSR2 or rounds upwards; after the force, on the same thread,
// the change is still in effect.
TEST_P(ThreadStateAcrossDepth, ChangeMadeAtTheBottomPersists) {
  const ChangeCase param = GetParam();
  bool persisted = false;
  kestrane_test::run_on_small_stack(
      [&] {
        Chain chain(param.depth, [&] {
          if (param.change == Change::signal_mask) {
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGUSR2);
            ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
          } else {
            std::fesetround(FE_UPWARD);
          }
          return 0L;
        });
        ASSERT_EQ(chain.top().force(), param.depth);
        if (param.change == Change::signal_mask) {
          sigset_t current;
          ::pthread_sigmask(SIG_SETMASK, nullptr, &current);
          persisted = sigismember(&current, SIGUSR2) == 1;
        } else {
          persisted = std::fegetround() == FE_UPWARD;
          std::fesetround(FE_TONEAREST);
        }
      },
      ending_thread_stack);
  EXPECT_TRUE(persisted);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ThreadStateAcrossDepth,
    testing::Values(ChangeCase{Change::signal_mask, 10}, ChangeCase{Change::signal_mask, deep},
                    ChangeCase{Change::rounding_mode, 10}, ChangeCase{Change::rounding_mode, deep}),
    [](const auto& info) {
      return std::string(info.param.change == Change::signal_mask ? "SignalMask" : "RoundingMode") +
             "AtDepth" + std::to_string(info.param.depth);
    });

// --- Segments: reuse, return, guard page
// ----------------------------------------------------------

// The stack that one level of a Chain takes, in bytes, measured on the calling thread: the stack
// in use at the bottom of a chain, less that in use where its force starts, over its depth. It
// depends on the compiler and the optimisation level (-O0 frames are several times larger), so
// tests that must stay within a number of segments measure it rather than assume it.
std::size_t chain_stack_per_level() {
  constexpr int probe_depth = 2'000;
  std::size_t at_bottom = 0;
  Chain probe(probe_depth, [&at_bottom] {
    at_bottom = detail::stack_in_use();
    return 0L;
  });
  const std::size_t at_top = detail::stack_in_use();
  EXPECT_EQ(probe.top().force(), probe_depth);
  EXPECT_GT(at_bottom, at_top);
  return (at_bottom - at_top) / probe_depth + 1;
}

// The runtime's stack segments are 1 MiB, and a body moves to the next one when less than
// stack_per_step is left; a guard page and the switch take a little more.
constexpr std::size_t segment_room = 1024 * 1024 - detail::stack_per_step - 64 * 1024;

// On a 256 KiB thread, chains whose depth crosses a segment boundary again and again map their
// segments once; the thread gives them back when it ends. The deeper chain needs about three
// segments, within the four that a thread keeps, the shallower one about half of one.
TEST(Segments, ForcesThatCrossASegmentBoundaryReuseSegments) {
  const std::size_t live_before = live_segments();
  std::size_t mapped_by_rounds = 0;
  int deeper = 0;
  kestrane_test::run_on_small_stack([&] {
    const int levels_per_segment = static_cast<int>(segment_room / chain_stack_per_level());
    deeper = levels_per_segment * 5 / 2;
    const int shallower = levels_per_segment / 2;
    {
      Chain warm_up(deeper, [] { return 0L; });
      ASSERT_EQ(warm_up.top().force(), deeper);
    }
    const std::size_t mapped_before = detail::stack_segment_counts().mapped;
    for (int round = 0; round < 20; ++round) {
      const int depth = round % 2 == 0 ? shallower : deeper;
      Chain chain(depth, [] { return 0L; });
      ASSERT_EQ(chain.top().force(), depth);
    }
    mapped_by_rounds = detail::stack_segment_counts().mapped - mapped_before;
  });
  EXPECT_EQ(mapped_by_rounds, 0u) << "chains of " << deeper << " levels";
  EXPECT_EQ(live_segments(), live_before) << "the thread kept segments after it ended";
}

// A thread_local object built before the thread's first force is destroyed after the runtime's
// own thread-exit cleanup; its destructor forces a chain deep enough for segments, which must go
// back at once, since no cleanup will come for them any more.
struct ForceWhenDestroyed {
  ~ForceWhenDestroyed() {
    Chain chain(deep, [] { return 0L; });
    value = chain.top().force();
  }
  static inline std::atomic<long> value{0};
};

TEST(Segments, AForceAfterTheThreadExitCleanupGivesItsSegmentsBack) {
  const std::size_t live_before = live_segments();
  ForceWhenDestroyed::value = 0;
  kestrane_test::run_on_small_stack([] {
    static thread_local ForceWhenDestroyed late;
    (void)&late;
    Chain chain(10, [] { return 0L; });
    ASSERT_EQ(chain.top().force(), 10);
  });
  EXPECT_EQ(ForceWhenDestroyed::value.load(), deep);
  EXPECT_EQ(live_segments(), live_before);
}

// Makes every mprotect of the calling thread fail with ENOMEM from now on; false where the
// system does not let the thread filter its own system calls.
bool deny_mprotect_on_this_thread() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mprotect, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOMEM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A thread that cannot set up a segment's guard page gets std::bad_alloc from its force, with
// every cell left deferred and no segment left mapped; another thread then forces the chain.
TEST(Segments, ASegmentWhoseGuardPageCannotBeSetUpIsRefused) {
  Chain chain(deep, [] { return 0L; });
  const std::size_t live_before = live_segments();
  bool filtered = false;
  bool refused = false;
  kestrane_test::run_on_small_stack(
      [&] {
        Chain warm_up(10, [] { return 0L; });  // takes what the thread needs before the filter
        ASSERT_EQ(warm_up.top().force(), 10);
        filtered = deny_mprotect_on_this_thread();
        if (!filtered) return;
        try {
          (void)chain.top().force();
        } catch (const std::bad_alloc&) {
          refused = true;
        }
      },
      ending_thread_stack);
  if (!filtered) GTEST_SKIP() << "this system does not let a thread filter its system calls";
  EXPECT_TRUE(refused) << "a segment was used without its guard page";
  EXPECT_EQ(chain.evaluated_count(), 0u);
  EXPECT_EQ(live_segments(), live_before);
  EXPECT_EQ(chain.top().force(), deep);
}

}  // namespace
