// Cells side by side: kestrane's Lazy against the standard library's lazy cells.
//
//  DeferredApplication/<impl>  build N cells, each the deferred application of one shared function
//                              cell to one shared argument cell, force all N, drop them; per item.
//                              The counter bytes_per_cell is the memory in use per live,
//                              unforced cell, allocator overhead included (see memory_in_use).
//                              eager is the floor: the same function called on the value, with one
//                              allocation and free of kestrane's cell size per item.
//  ForceEvaluated/<impl>       force an already evaluated cell, behind a compiler barrier that
//                              makes every force reload the handle; raw is a plain pointer load.
//  ContendedForce/<impl>       two threads force the same N fresh cells in the same order; each
//                              round checks that every computation ran exactly once. Timed in
//                              wall-clock time; meaningful only on an otherwise idle machine, since
//                              threads that share a core do not contend.
//
// The counter batch is the number of items per iteration (report.py divides by it).
#include "baselines.hpp"
#include "support.hpp"

#include <kestrane/PropositionalLogic.hpp>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <new>
#include <vector>

namespace kestrane_bench {
namespace {

using namespace PropositionalLogic;

constexpr std::size_t cells_per_batch = 10'000;
constexpr long argument_value = 41;

// --- DeferredApplication ----------------------------------------------------------------------

struct KestraneCells {
  using Cell = Lazy<long>;

  Lazy<Fn<long, long>> function =
      evaluated(Fn<long, long>([](const Lazy<long>& x) { return successor(x.force()); }));
  Lazy<long> argument = evaluated(argument_value);

  void build(std::vector<Cell>& cells) const {
    for (std::size_t i = 0; i < cells_per_batch; ++i) {
      cells.push_back(deferred_application(function, argument));
    }
  }
  static long force_all(const std::vector<Cell>& cells) {
    long sum = 0;
    for (const Cell& cell : cells) sum += cell.force();
    return sum;
  }
  static void drop_all(std::vector<Cell>& cells) { cells.clear(); }
};

struct CallOnceCells {
  using Cell = OnceHandle<long>;
  using Function = std::function<long(const OnceHandle<long>&)>;

  OnceHandle<Function> function =
      once_evaluated(Function([](const OnceHandle<long>& x) { return successor(x->force()); }));
  OnceHandle<long> argument = once_evaluated(argument_value);

  void build(std::vector<Cell>& cells) const {
    for (std::size_t i = 0; i < cells_per_batch; ++i) {
      cells.push_back(once_deferred<long>([f = function, x = argument] { return f->force()(x); }));
    }
  }
  static long force_all(const std::vector<Cell>& cells) {
    long sum = 0;
    for (const Cell& cell : cells) sum += cell->force();
    return sum;
  }
  static void drop_all(std::vector<Cell>& cells) { cells.clear(); }
};

struct SharedFutureCells {
  using Cell = FutureHandle<long>;
  using Function = std::function<long(const FutureHandle<long>&)>;

  FutureHandle<Function> function =
      future_evaluated(Function([](const FutureHandle<long>& x) { return successor(x.get()); }));
  FutureHandle<long> argument = future_evaluated(argument_value);

  void build(std::vector<Cell>& cells) const {
    for (std::size_t i = 0; i < cells_per_batch; ++i) {
      cells.push_back(future_deferred([f = function, x = argument] { return f.get()(x); }));
    }
  }
  static long force_all(const std::vector<Cell>& cells) {
    long sum = 0;
    for (const Cell& cell : cells) sum += cell.get();
    return sum;
  }
  static void drop_all(std::vector<Cell>& cells) { cells.clear(); }
};

// The floor: what any deferred application must at least do, with no laziness and no sharing.
// A cell is a block of the size of kestrane's (its header, then the two handles that the
// computation holds, replaced in place by the long) holding the argument's value.
struct EagerCells {
  static constexpr std::size_t cell_size =
      sizeof(detail::Node) + sizeof(Lazy<Fn<long, long>>) + sizeof(Lazy<long>);
  using Cell = long*;

  long argument = argument_value;

  void build(std::vector<Cell>& cells) const {
    for (std::size_t i = 0; i < cells_per_batch; ++i) {
      auto* cell = static_cast<long*>(::operator new(cell_size));
      *cell = argument;
      cells.push_back(cell);
    }
  }
  static long force_all(const std::vector<Cell>& cells) {
    long sum = 0;
    for (Cell cell : cells) {
      *cell = successor(*cell);
      sum += *cell;
    }
    return sum;
  }
  static void drop_all(std::vector<Cell>& cells) {
    for (Cell cell : cells) ::operator delete(cell, cell_size);
    cells.clear();
  }
};

// Memory in use by the cells: the heap in use, and the slab memory that is neither kept empty for
// reuse nor free in this thread's current slabs. Slabs are mapped outside the heap; their headers
// (128 bytes a 64 KiB slab) count, as the heap's chunk headers do.
std::size_t memory_in_use() { return heap_in_use() + detail::slab_bytes_in_use(); }

template <class Implementation>
void deferred_application(benchmark::State& state) {
  const Implementation implementation;
  std::vector<typename Implementation::Cell> cells;
  cells.reserve(cells_per_batch);
  const long expected = static_cast<long>(cells_per_batch) * successor(argument_value);

  // One untimed round measures the memory that the live, unforced cells hold: the heap as the
  // allocator accounts it (chunk headers and rounding included) and the blocks that kestrane's
  // slabs have handed out (blocks carry no header there; see memory_in_use).
  const std::size_t memory_before = memory_in_use();
  implementation.build(cells);
  const std::size_t memory_after = memory_in_use();
  const long first_sum = Implementation::force_all(cells);
  Implementation::drop_all(cells);
  if (first_sum != expected) {
    state.SkipWithError("a deferred application yielded a wrong value");
    return;
  }

  for (auto _ : state) {
    implementation.build(cells);
    benchmark::DoNotOptimize(Implementation::force_all(cells));
    Implementation::drop_all(cells);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cells_per_batch));
  state.counters["batch"] = static_cast<double>(cells_per_batch);
  state.counters["bytes_per_cell"] =
      (static_cast<double>(memory_after) - static_cast<double>(memory_before)) /
      static_cast<double>(cells_per_batch);
}

BENCHMARK_TEMPLATE(deferred_application, KestraneCells)->Name("DeferredApplication/kestrane");
BENCHMARK_TEMPLATE(deferred_application, CallOnceCells)->Name("DeferredApplication/call_once");
BENCHMARK_TEMPLATE(deferred_application, SharedFutureCells)
    ->Name("DeferredApplication/shared_future");
BENCHMARK_TEMPLATE(deferred_application, EagerCells)->Name("DeferredApplication/eager");

// --- ForceEvaluated ---------------------------------------------------------------------------

constexpr int forces_per_iteration = 64;

template <class Cell, class Force>
void force_evaluated(benchmark::State& state, const Cell& cell, Force force) {
  const Cell* handle = &cell;
  for (auto _ : state) {
    for (int i = 0; i < forces_per_iteration; ++i) consume(force(*opaque(handle)));
  }
  state.SetItemsProcessed(state.iterations() * forces_per_iteration);
  state.counters["batch"] = forces_per_iteration;
}

void force_evaluated_kestrane(benchmark::State& state) {
  const Lazy<long> cell = evaluated(argument_value);
  force_evaluated(state, cell, [](const Lazy<long>& c) { return c.force(); });
}

void force_evaluated_call_once(benchmark::State& state) {
  const OnceHandle<long> cell = once_evaluated(argument_value);
  force_evaluated(state, cell, [](const OnceHandle<long>& c) { return c->force(); });
}

void force_evaluated_shared_future(benchmark::State& state) {
  const FutureHandle<long> cell = future_evaluated(argument_value);
  force_evaluated(state, cell, [](const FutureHandle<long>& c) { return c.get(); });
}

void force_evaluated_raw(benchmark::State& state) {
  const long value = argument_value;
  const long* const cell = &value;
  force_evaluated(state, cell, [](const long* c) { return *c; });
}

BENCHMARK(force_evaluated_kestrane)->Name("ForceEvaluated/kestrane");
BENCHMARK(force_evaluated_call_once)->Name("ForceEvaluated/call_once");
BENCHMARK(force_evaluated_shared_future)->Name("ForceEvaluated/shared_future");
BENCHMARK(force_evaluated_raw)->Name("ForceEvaluated/raw");

// --- ContendedForce ---------------------------------------------------------------------------

// Computations count their runs on the thread that runs them; the two threads' counts add up to
// the number of cells exactly when every computation ran once.
thread_local long runs_on_this_thread = 0;

// Each computation does a little work (some twenty nanoseconds): long enough that the thread
// behind finds the cell still running and has to wait for it, so that both threads meet on every
// cell; short enough that the figure is the cost of the meeting rather than of the work. With no
// work at all, one thread soon runs ahead and the other mostly reads values already stored, and
// the figure swings between that and real contention from one run to the next.
constexpr int steps_per_computation = 16;

long counted_value(std::size_t index) {
  ++runs_on_this_thread;
  long value = static_cast<long>(index);
  for (int step = 0; step < steps_per_computation; ++step) value = successor(value);
  return value - steps_per_computation;
}

struct KestraneFreshCells {
  using Cell = Lazy<long>;
  static Cell make(std::size_t index) {
    return Lazy<long>::deferred([index] { return counted_value(index); });
  }
  static long force(const Cell& cell) { return cell.force(); }
};

struct CallOnceFreshCells {
  using Cell = OnceHandle<long>;
  static Cell make(std::size_t index) {
    return once_deferred<long>([index] { return counted_value(index); });
  }
  static long force(const Cell& cell) { return cell->force(); }
};

template <class Implementation>
struct ContendedRound {
  std::vector<typename Implementation::Cell> cells;
  long sums[2] = {0, 0};
  long runs[2] = {0, 0};

  void force_all(int side) {
    runs_on_this_thread = 0;
    long sum = 0;
    for (const auto& cell : cells) sum += Implementation::force(cell);
    sums[side] = sum;
    runs[side] = runs_on_this_thread;
  }
};

template <class Implementation>
void contended_force(benchmark::State& state) {
  using Round = ContendedRound<Implementation>;
  Round round;
  round.cells.reserve(cells_per_batch);
  Partner partner;
  const long expected_sum =
      static_cast<long>(cells_per_batch) * static_cast<long>(cells_per_batch - 1) / 2;

  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < cells_per_batch; ++i) {
      round.cells.push_back(Implementation::make(i));
    }
    partner.start([](void* r) { static_cast<Round*>(r)->force_all(1); }, &round);
    state.ResumeTiming();

    partner.go();
    round.force_all(0);
    partner.finish();

    state.PauseTiming();
    const bool once_each = round.runs[0] + round.runs[1] == static_cast<long>(cells_per_batch);
    const bool same_values = round.sums[0] == expected_sum && round.sums[1] == expected_sum;
    round.cells.clear();
    state.ResumeTiming();
    if (!once_each || !same_values) {
      state.SkipWithError(once_each ? "a thread read a wrong value"
                                    : "a computation did not run exactly once");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cells_per_batch));
  state.counters["batch"] = static_cast<double>(cells_per_batch);
}

BENCHMARK_TEMPLATE(contended_force, KestraneFreshCells)->Name("ContendedForce/kestrane");
BENCHMARK_TEMPLATE(contended_force, CallOnceFreshCells)->Name("ContendedForce/call_once");

}  // namespace
}  // namespace kestrane_bench
