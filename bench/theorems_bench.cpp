// Theorem/<name>: one call of a theorem on evaluated premises, then derive of the result, so that
// whatever the theorem left deferred runs too. Where the derived content is a function value
// (exercise1) it is called once; exercise11 yields its conclusion directly. The functions inside
// the premises are successor, as in DeferredApplication, so Theorem/exercise5 compares with
// DeferredApplication/kestrane item for item.
#include "support.hpp"

#include <kestrane/PropositionalLogic.hpp>

#include <benchmark/benchmark.h>

namespace kestrane_bench {
namespace {

using namespace PropositionalLogic;

// Each benchmark builds its own set before the timing loop, so building the cells is not timed and
// every iteration reuses the same ones. All four start evaluated: forcing them inside the loop
// runs no deferred computation.
struct Premises {
  Lazy<long> a = evaluated(41L);
  Lazy<long> b = evaluated(7L);
  // Forces its argument before calling successor, so applied to `a` it gives 41 + 1 = 42. `g` does
  // the same work in a separate cell.
  Lazy<Fn<long, long>> f =
      evaluated(Fn<long, long>([](const Lazy<long>& x) { return successor(x.force()); }));
  Lazy<Fn<long, long>> g =
      evaluated(Fn<long, long>([](const Lazy<long>& x) { return successor(x.force()); }));
};

// `body` must apply the theorem anew on each call, because a result kept from an earlier iteration
// could already be evaluated. The lambdas passed here capture by reference, which holds because
// the premises outlive the loop.
template <class Body>
void run_theorem(benchmark::State& state, Body body) {
  for (auto _ : state) benchmark::DoNotOptimize(body());
  // Read after the loop, when the iteration count is final; one theorem call counts as one item.
  state.SetItemsProcessed(state.iterations());
  state.counters["batch"] = 1;
}

// The two premises are separate arguments, each a cell holding a Proof; the benchmarks that use
// `box` nest the other way, with one Proof around a cell.
void theorem_example1(benchmark::State& state) {
  const Premises premises;
  const auto x = evaluated(Proof(premises.a));
  const auto y = evaluated(Proof(premises.b));
  run_theorem(state, [&] { return derive(example1(x, y)); });
}

void theorem_example2(benchmark::State& state) {
  const Premises premises;
  const auto box = Proof(evaluated(Pair<Fn<long, long>, long>(premises.f, premises.a)));
  run_theorem(state, [&] { return derive(example2(box)); });
}

// Same parts as example2, but with the argument first and the function second.
void theorem_exercise5(benchmark::State& state) {
  const Premises premises;
  const auto box = Proof(evaluated(Pair<long, Fn<long, long>>(premises.a, premises.f)));
  run_theorem(state, [&] { return derive(exercise5(box)); });
}

void theorem_exercise1(benchmark::State& state) {
  const Premises premises;
  const auto box = Proof(evaluated(Pair<Fn<long, long>, Fn<long, long>>(premises.f, premises.g)));
  // The call on `a` is inside the timed lambda; without it, only producing the function would be
  // measured, not running it.
  run_theorem(state, [&] { return derive(exercise1(box))(premises.a); });
}

void theorem_exercise6(benchmark::State& state) {
  const Premises premises;
  // Both alternatives are long, so only the Left tag tells which case holds; the payload is 41.
  const auto box = Proof(evaluated(Triple<Either<long, long>, Fn<long, long>, Fn<long, long>>(
      evaluated(Either<long, long>(Left(premises.a))), premises.f, premises.g)));
  run_theorem(state, [&] { return derive(exercise6(box)); });
}

void theorem_exercise4(benchmark::State& state) {
  const Premises premises;
  const auto box = Proof(evaluated(
      Pair<Either<long, long>, long>(evaluated(Either<long, long>(Left(premises.a))), premises.b)));
  run_theorem(state, [&] { return derive(exercise4(box)); });
}

void theorem_exercise3(benchmark::State& state) {
  const Premises premises;
  const auto box = Proof(evaluated(
      Either<Pair<long, long>, long>(Left(evaluated(Pair<long, long>(premises.a, premises.b))))));
  run_theorem(state, [&] { return derive(exercise3(box)); });
}

void theorem_exercise7(benchmark::State& state) {
  const Premises premises;
  // Left supplies evidence for the proposition itself, so no refutation has to be built.
  const Decidable<long> capability{evaluated(Either<long, Not<long>>(Left(premises.a)))};
  run_theorem(state, [&] { return derive(exercise7<long>(capability)); });
}

void theorem_exercise11(benchmark::State& state) {
  const Premises premises;
  // Right selects the long alternative with payload 7, leaving the Not side empty; 41 goes in as
  // the second premise.
  const auto disjunction = evaluated(Either<Not<long>, long>(Right(premises.b)));
  run_theorem(state, [&] { return exercise11(disjunction, premises.a); });
}

// Name replaces the function name in reports and is what a benchmark filter matches.
BENCHMARK(theorem_example1)->Name("Theorem/example1");
BENCHMARK(theorem_example2)->Name("Theorem/example2");
BENCHMARK(theorem_exercise5)->Name("Theorem/exercise5");
BENCHMARK(theorem_exercise1)->Name("Theorem/exercise1");
BENCHMARK(theorem_exercise6)->Name("Theorem/exercise6");
BENCHMARK(theorem_exercise4)->Name("Theorem/exercise4");
BENCHMARK(theorem_exercise3)->Name("Theorem/exercise3");
BENCHMARK(theorem_exercise7)->Name("Theorem/exercise7");
BENCHMARK(theorem_exercise11)->Name("Theorem/exercise11");

}  // namespace
}  // namespace kestrane_bench
