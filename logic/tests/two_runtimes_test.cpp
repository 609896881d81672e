// Two copies of the runtime in one process: this program links libkestrane, and a plugin linked
// with the static kestrane-logic brings its own copy (second_runtime/). Cells pass freely between
// them. Which thread runs a cell is known process-wide, so a thread that waits, through one copy,
// for a cell that another thread computes through the other copy just waits; and a computation
// that forces its own cell through the other copy still gets cyclic_force_error.
//
// The program's threads never force anything on the main thread, so that in each copy the first
// thread to force a cell is the one the scenario says.
#include "second_runtime/second_runtime.hpp"

#include <kestrane/PropositionalLogic.hpp>

#include "support/counting.hpp"
#include "support/sleepers.hpp"
#include "support/thread_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace PropositionalLogic;
using kestrane_test::Counter;
using kestrane_test::run_concurrently;
using kestrane_test::Sleeper;

constexpr int repetitions = 20;

enum class Copy { program, plugin };

int force_through(Copy copy, const Lazy<int>& cell) {
  return copy == Copy::program ? cell.force() : second_runtime::force(cell);
}

// Whether a thread sleeps on a cell, as the copy of the runtime it forces through tells.
kestrane_test::AsleepQuery asleep_through(Copy copy) {
  return copy == Copy::program ? &detail::sleeps_on_a_cell : &second_runtime::sleeps_on_a_cell;
}

Lazy<int> deferred_through(Copy copy, std::function<int()> computation) {
  return copy == Copy::program ? Lazy<int>::deferred(std::move(computation))
                               : second_runtime::deferred(std::move(computation));
}

struct Roles {
  Copy computes;  // the copy that makes the cell and runs its computation
  Copy waits;     // the copy through which the other thread forces it meanwhile
};

std::string name(const Roles& roles) {
  const auto copy = [](Copy c) { return c == Copy::program ? "Program" : "Plugin"; };
  return std::string("ComputedBy") + copy(roles.computes) + "WaitedBy" + copy(roles.waits);
}

void PrintTo(const Roles& roles, std::ostream* out) { *out << name(roles); }

class TwoRuntimes : public testing::TestWithParam<Roles> {};

// One thread computes a cell; the other forces it while it runs and must sleep until the value
// is there: never cyclic_force_error, one run in all.
TEST_P(TwoRuntimes, AThreadWaitingThroughTheOtherCopyWaitsForTheValue) {
  const Roles roles = GetParam();
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    std::latch running(1);
    Sleeper waiter;
    Counter runs;
    const Lazy<int> cell = deferred_through(roles.computes, [&] {
      runs.runs.fetch_add(1);
      running.count_down();
      kestrane_test::wait_until_asleep(waiter, {}, asleep_through(roles.waits));
      return 42;
    });
    std::optional<int> computed;
    std::optional<int> waited;
    bool cyclic = false;
    run_concurrently({
        [&] { computed = force_through(roles.computes, cell); },
        [&] {
          running.wait();
          waiter.here();
          try {
            waited = force_through(roles.waits, cell);
          } catch (const cyclic_force_error&) {
            cyclic = true;
          }
        },
    });
    ASSERT_FALSE(cyclic) << "repetition " << repetition;
    EXPECT_EQ(computed, 42);
    EXPECT_EQ(waited, 42);
    EXPECT_EQ(*runs, 1);
  }
}

// A computation that forces its own cell through the other copy closes a cycle on itself.
TEST_P(TwoRuntimes, AComputationForcingItsOwnCellThroughTheOtherCopyIsCyclic) {
  const Roles roles = GetParam();
  Counter runs;
  bool caught = false;
  std::optional<Lazy<int>> cell;
  cell = deferred_through(roles.computes, [&] {
    runs.runs.fetch_add(1);
    try {
      return force_through(roles.waits, *cell) + 1;
    } catch (const cyclic_force_error&) {
      caught = true;
      throw;
    }
  });
  run_concurrently(
      {[&] { EXPECT_THROW(force_through(roles.computes, *cell), cyclic_force_error); }});
  EXPECT_TRUE(caught);
  EXPECT_EQ(*runs, 1);
  EXPECT_FALSE(cell->is_evaluated());
}

INSTANTIATE_TEST_SUITE_P(Copies, TwoRuntimes,
                         testing::Values(Roles{Copy::program, Copy::plugin},
                                         Roles{Copy::plugin, Copy::program}),
                         [](const auto& info) { return name(info.param); });

}  // namespace
