// Deep chains: cell k's computation forces cell k - 1 and adds one, so forcing the last cell nests
// one force per level; the runtime moves to fresh stack segments as the stack runs short.
//
//  DeepChainForce/<depth>    force the last cell of an unforced chain (each level is let go of as
//                            soon as the level above it is evaluated).
//  DeepChainRelease/<depth>  drop the last handle of an unforced chain.
//
// Building the chain is not timed. Counters: ns_per_level (CPU time), heap_bytes_per_level (the
// chain's heap, allocator overhead included), peak_bytes (the rise of the resident set over the
// whole benchmark, building included: the chain, and for forcing the stack segments too) and, for
// forcing, stack_bytes_per_level: the stack in use at the bottom of the chain less that in use
// where the force starts, over the depth. The runtime reports the stack in use
// (detail::stack_in_use): on each stack the thread runs on, its own and every segment, the bytes
// from the frame that left it (or the current frame) up to its top; so it counts the frames of
// every level, segments and switches included, and not the part of a segment left unused.
#include "support.hpp"

#include <kestrane/PropositionalLogic.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <optional>

namespace kestrane_bench {
namespace {

using namespace PropositionalLogic;

// CPU time of this thread, in seconds: the clock that the benchmark library times with too.
double thread_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The stack in use when the bottom of the last chain forced ran; 0 until then.
std::size_t stack_at_bottom = 0;

Lazy<long> build_chain(std::int64_t depth) {
  auto top = Lazy<long>::deferred([] {
    stack_at_bottom = detail::stack_in_use();
    return 0L;
  });
  for (std::int64_t level = 1; level < depth; ++level) {
    top = Lazy<long>::deferred([below = std::move(top)] { return below.force() + 1; });
  }
  return top;
}

// Runs `measured` on a fresh chain per iteration, building it untimed, and reports the counters.
template <class Measured>
void run_chain(benchmark::State& state, Measured measured) {
  const std::int64_t depth = state.range(0);
  trim_heap();
  const std::size_t resident_before = resident_bytes();
  const bool peak_reset = reset_peak_resident();
  double heap_bytes_per_level = 0;
  double stack_bytes_per_level = 0;
  double timed_seconds = 0;

  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Lazy<long>> top;
    {
      // Every block fresh from the allocator, so that the chain's heap shows in full.
      const BlockCacheLimit cache_off(0);
      const std::size_t heap_before = heap_in_use();
      top.emplace(build_chain(depth));
      heap_bytes_per_level =
          (static_cast<double>(heap_in_use()) - static_cast<double>(heap_before)) /
          static_cast<double>(depth);
    }
    stack_at_bottom = 0;
    const std::size_t stack_at_top = detail::stack_in_use();
    const double start = thread_seconds();
    state.ResumeTiming();

    const bool correct = measured(top, depth);

    state.PauseTiming();
    timed_seconds += thread_seconds() - start;
    if (stack_at_bottom != 0) {
      stack_bytes_per_level =
          (static_cast<double>(stack_at_bottom) - static_cast<double>(stack_at_top)) /
          static_cast<double>(depth);
    }
    top.reset();
    state.ResumeTiming();
    if (!correct) {
      state.SkipWithError("the chain yielded a wrong value");
      break;
    }
  }

  const double levels = static_cast<double>(depth) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * depth);
  state.counters["batch"] = static_cast<double>(depth);
  state.counters["ns_per_level"] = timed_seconds * 1e9 / levels;
  state.counters["heap_bytes_per_level"] = heap_bytes_per_level;
  if (stack_bytes_per_level != 0) state.counters["stack_bytes_per_level"] = stack_bytes_per_level;
  if (peak_reset) {
    state.counters["peak_bytes"] =
        static_cast<double>(peak_resident_bytes()) - static_cast<double>(resident_before);
  }
}

void deep_chain_force(benchmark::State& state) {
  run_chain(state, [](std::optional<Lazy<long>>& top, std::int64_t depth) {
    return top->force() == depth - 1;
  });
}

void deep_chain_release(benchmark::State& state) {
  run_chain(state, [](std::optional<Lazy<long>>& top, std::int64_t) {
    top.reset();
    return true;
  });
}

BENCHMARK(deep_chain_force)->Name("DeepChainForce")->Arg(1'000)->Arg(100'000)->Arg(10'000'000);
BENCHMARK(deep_chain_release)->Name("DeepChainRelease")->Arg(1'000)->Arg(100'000)->Arg(10'000'000);

}  // namespace
}  // namespace kestrane_bench
