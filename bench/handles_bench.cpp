// Copying and dropping handles, the work that every theorem does on its premises' cells.
//
//  HandleCopy/<handle>  copy a handle (reloaded behind a compiler barrier each time) and drop the
//                       copy; per item. lazy and fn are counted handles (an atomic increment and
//                       decrement each); empty_lazy and constant_fn are immortal ones (a test of
//                       the handle alone, no write to memory).
//
// The counter batch is the number of items per iteration (report.py divides by it).
#include "support.hpp"

#include <kestrane/PropositionalLogic.hpp>

#include <benchmark/benchmark.h>

namespace kestrane_bench {
namespace {

using namespace PropositionalLogic;

constexpr int copies_per_iteration = 64;

template <class Handle>
void copy_and_drop(benchmark::State& state, const Handle& handle) {
  const Handle* source = &handle;
  for (auto _ : state) {
    for (int i = 0; i < copies_per_iteration; ++i) {
      Handle copy = *opaque(source);
      consume(&copy);
    }
  }
  state.SetItemsProcessed(state.iterations() * copies_per_iteration);
  state.counters["batch"] = copies_per_iteration;
}

void copy_lazy(benchmark::State& state) { copy_and_drop(state, evaluated(1L)); }

void copy_empty_lazy(benchmark::State& state) { copy_and_drop(state, Lazy<long>()); }

void copy_fn(benchmark::State& state) {
  copy_and_drop(state, Fn<long, long>([](const Lazy<long>& x) { return successor(x.force()); }));
}

void copy_constant_fn(benchmark::State& state) {
  const Fn<Proposition<long>, long> constant = derive;
  copy_and_drop(state, constant);
}

BENCHMARK(copy_lazy)->Name("HandleCopy/lazy");
BENCHMARK(copy_empty_lazy)->Name("HandleCopy/empty_lazy");
BENCHMARK(copy_fn)->Name("HandleCopy/fn");
BENCHMARK(copy_constant_fn)->Name("HandleCopy/constant_fn");

}  // namespace
}  // namespace kestrane_bench
