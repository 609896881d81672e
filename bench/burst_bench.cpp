// Bursts: the pattern of building a large lazy structure, consuming it, and dropping it, again and
// again in one process. Each iteration is one round on one thread: build a million deferred
// applications, force them all, drop them all.
//
//  Burst/<blocks>/build_and_force  the time of building and forcing, per cell
//  Burst/<blocks>/drop             the time of dropping, per cell
//
// <blocks> is where cells come from: `slabs` (the default) or `operator_new` (the thread's block
// cache limit set to 0, so that every block comes from operator new and goes back to operator
// delete). The counter system_calls_per_round counts the calls that map or unmap slabs; a burst
// that finds its memory again in the next round makes none.
#include "support.hpp"

#include <kestrane/PropositionalLogic.hpp>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace kestrane_bench {
namespace {

using namespace PropositionalLogic;

constexpr std::size_t cells_per_round = 1'000'000;

enum class Blocks { slabs, operator_new };
enum class Phase { build_and_force, drop };

template <Blocks blocks, Phase timed>
void burst(benchmark::State& state) {
  const BlockCacheLimit limit(blocks == Blocks::slabs ? std::size_t{1} << 20 : 0);
  const Lazy<Fn<long, long>> function =
      evaluated(Fn<long, long>([](const Lazy<long>& x) { return successor(x.force()); }));
  const Lazy<long> argument = evaluated(41L);
  std::vector<Lazy<long>> cells;
  cells.reserve(cells_per_round);

  const std::size_t calls_before = detail::slab_system_calls();
  for (auto _ : state) {
    if (timed != Phase::build_and_force) state.PauseTiming();
    for (std::size_t i = 0; i < cells_per_round; ++i) {
      cells.push_back(deferred_application(function, argument));
    }
    long sum = 0;
    for (const Lazy<long>& cell : cells) sum += cell.force();
    benchmark::DoNotOptimize(sum);
    if (timed == Phase::build_and_force) {
      state.PauseTiming();
    } else {
      state.ResumeTiming();
    }
    cells.clear();
    if (timed == Phase::build_and_force) state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cells_per_round));
  state.counters["batch"] = static_cast<double>(cells_per_round);
  state.counters["system_calls_per_round"] =
      static_cast<double>(detail::slab_system_calls() - calls_before) /
      static_cast<double>(state.iterations());
}

BENCHMARK_TEMPLATE(burst, Blocks::slabs, Phase::build_and_force)
    ->Name("Burst/slabs/build_and_force");
BENCHMARK_TEMPLATE(burst, Blocks::operator_new, Phase::build_and_force)
    ->Name("Burst/operator_new/build_and_force");
BENCHMARK_TEMPLATE(burst, Blocks::slabs, Phase::drop)->Name("Burst/slabs/drop");
BENCHMARK_TEMPLATE(burst, Blocks::operator_new, Phase::drop)->Name("Burst/operator_new/drop");

}  // namespace
}  // namespace kestrane_bench
