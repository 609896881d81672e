// Forces that end out of order between fibers of one thread (the native runtime only: a chain on a
// fiber's stack goes through the runtime's stack segments).
//
//  OutOfOrderChains/<depth>  fiber a forces a chain of <depth> cells and, at its bottom, switches
//                            to fiber b, which forces another such chain and, at its bottom,
//                            switches back to a. Timed: a's chain ending, level by level, while
//                            b's chain stays suspended above it in the thread's records; then b
//                            ends its own, untimed.
//
// Counter: ns_per_level, the CPU time of a's chain ending over its depth. Were ending a force
// under another fiber's suspended chain a walk past that chain's records, it would grow with the
// depth; it stays flat when each force leaves the thread's records in constant time.
#include <kestrane/PropositionalLogic.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

#include <sys/mman.h>
#include <ucontext.h>

namespace kestrane_bench {
namespace {

using namespace PropositionalLogic;

double thread_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A fiber on a small stack of its own that runs its body once and then switches to `after`.
class Fiber {
 public:
  explicit Fiber(std::function<void()> body) : body_(std::move(body)) {
    stack_ =
        ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack_ == MAP_FAILED) std::abort();
    ::getcontext(&context_);
    context_.uc_stack.ss_sp = stack_;
    context_.uc_stack.ss_size = stack_size;
    const auto address = reinterpret_cast<std::uintptr_t>(this);
    ::makecontext(&context_, reinterpret_cast<void (*)()>(&entry), 2,
                  static_cast<unsigned>(address >> 32), static_cast<unsigned>(address));
  }
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;
  ~Fiber() { ::munmap(stack_, stack_size); }

  ucontext_t context_{};
  ucontext_t* after = nullptr;

 private:
  static constexpr std::size_t stack_size = 256 * 1024;

  static void entry(unsigned high, unsigned low) {
    auto* fiber = reinterpret_cast<Fiber*>((std::uintptr_t{high} << 32) | low);
    fiber->body_();
    ::setcontext(fiber->after);
    std::abort();
  }

  std::function<void()> body_;
  void* stack_ = nullptr;
};

// A chain of `depth` cells whose bottom runs `at_bottom` before it yields 0.
Lazy<long> chain(std::int64_t depth, std::function<void()> at_bottom) {
  auto top = Lazy<long>::deferred([at_bottom = std::move(at_bottom)] {
    at_bottom();
    return 0L;
  });
  for (std::int64_t level = 1; level < depth; ++level) {
    top = Lazy<long>::deferred([below = std::move(top)] { return below.force() + 1; });
  }
  return top;
}

void out_of_order_chains(benchmark::State& state) {
  const std::int64_t depth = state.range(0);
  double timed_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ucontext_t main_context{};
    std::optional<Fiber> a;
    std::optional<Fiber> b;
    double start = 0;
    long a_value = -1;
    long b_value = -1;
    std::optional<Lazy<long>> a_chain;
    std::optional<Lazy<long>> b_chain;
    a_chain.emplace(chain(depth, [&] { ::swapcontext(&a->context_, &b->context_); }));
    b_chain.emplace(chain(depth, [&] {
      start = thread_seconds();
      ::swapcontext(&b->context_, &a->context_);
    }));
    a.emplace([&] {
      a_value = a_chain->force();
      timed_seconds += thread_seconds() - start;
    });
    b.emplace([&] { b_value = b_chain->force(); });
    a->after = &b->context_;  // once a's chain has ended, b ends its own
    b->after = &main_context;
    state.ResumeTiming();
    ::swapcontext(&main_context, &a->context_);
    state.PauseTiming();
    a_chain.reset();
    b_chain.reset();
    state.ResumeTiming();
    if (a_value != depth - 1 || b_value != depth - 1) {
      state.SkipWithError("a chain yielded a wrong value");
      break;
    }
  }
  state.counters["ns_per_level"] =
      timed_seconds * 1e9 / (static_cast<double>(depth) * static_cast<double>(state.iterations()));
}

BENCHMARK(out_of_order_chains)
    ->Name("OutOfOrderChains")
    ->Arg(1'000)
    ->Arg(8'000)
    ->Arg(64'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrane_bench
