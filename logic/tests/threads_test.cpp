// Cells and function values shared between threads: every computation runs exactly once however
// many threads force its cell, waiting threads read the one stored value, a failure wakes the
// waiters and one of them retries, and handles are copied and dropped safely from any thread.
#include <kestrane/PropositionalLogic.hpp>

#include "support/counting.hpp"
#include "support/latch.hpp"
#include "support/sleepers.hpp"
#include "support/tracking.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace PropositionalLogic;
using kestrane_test::RecordedFailure;
using kestrane_test::Sleeper;
using kestrane_test::throw_recorded;
using kestrane_test::ThrowRecord;
using kestrane_test::wait_until_asleep;
using kestrane_test::Witness;

constexpr int thread_count = 4;

// Runs body(thread_index) on `thread_count` threads released at the same moment, and waits for
// all of them. An exception escaping a body fails the test instead of ending the process.
template <class Body>
void run_together(const Body& body) {
  kestrane_test::Latch start(thread_count);
  std::atomic<int> escaped{0};
  std::vector<std::thread> threads;
  threads.reserve(thread_count);
  for (int index = 0; index < thread_count; ++index) {
    threads.emplace_back([&start, &body, &escaped, index] {
      start.arrive_and_wait();
      try {
        body(index);
      } catch (...) {
        escaped.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(escaped.load(), 0) << "exceptions escaped from the threads";
}

// The order in which one thread visits n items: each thread starts at its own offset, and every
// other thread walks backwards, so that threads meet on the same cells from different sides.
std::size_t visit(int thread, std::size_t step, std::size_t n) {
  const std::size_t start = static_cast<std::size_t>(thread) * n / thread_count;
  const std::size_t offset = (thread % 2 == 0) ? step : n - 1 - step;
  return (start + offset) % n;
}

// --- Exactly once -------------------------------------------------------------------------------

// Makes 2,000 deferred cells, cell i yielding i and counting its runs, and has every thread read
// every cell through read(thread, cell), each thread in its own order. Then every computation must
// have run once, and every thread must have read the value i at the one address where it is stored.
template <class Read>
void expect_each_cell_computed_once_and_read_alike(const Read& read) {
  constexpr std::size_t cell_count = 2000;
  std::vector<std::atomic<int>> runs(cell_count);
  std::vector<Lazy<std::size_t>> cells;
  cells.reserve(cell_count);
  for (std::size_t i = 0; i < cell_count; ++i) {
    cells.push_back(Lazy<std::size_t>::deferred([&runs, i] {
      runs[i].fetch_add(1);
      return i;
    }));
  }

  std::array<std::vector<const std::size_t*>, thread_count> seen;
  std::atomic<int> wrong_values{0};
  run_together([&](int thread) {
    auto& addresses = seen[static_cast<std::size_t>(thread)];
    addresses.assign(cell_count, nullptr);
    for (std::size_t step = 0; step < cell_count; ++step) {
      const std::size_t i = visit(thread, step, cell_count);
      const std::size_t& value = read(thread, cells[i]);
      if (value != i) wrong_values.fetch_add(1);
      addresses[i] = &value;
    }
  });

  EXPECT_EQ(wrong_values.load(), 0);
  for (std::size_t i = 0; i < cell_count; ++i) {
    ASSERT_EQ(runs[i].load(), 1) << "cell " << i;
    for (int thread = 1; thread < thread_count; ++thread) {
      ASSERT_EQ(seen[static_cast<std::size_t>(thread)][i], seen[0][i]) << "cell " << i;
    }
  }
}

TEST(SharedCells, EveryComputationRunsOnceAndEveryThreadReadsTheOneStoredValue) {
  expect_each_cell_computed_once_and_read_alike(
      [](int, const Lazy<std::size_t>& cell) -> const std::size_t& { return cell.force(); });
}

TEST(SharedCells, ChainsForcedFromEveryLinkComputeEachLinkOnce) {
  constexpr std::size_t chain_count = 8;
  constexpr std::size_t length = 250;
  std::vector<std::atomic<int>> runs(chain_count * length);
  std::vector<std::vector<Lazy<int>>> chains(chain_count);
  for (std::size_t c = 0; c < chain_count; ++c) {
    auto& chain = chains[c];
    chain.reserve(length);
    chain.push_back(Lazy<int>::deferred([&runs, c] {
      runs[c * length].fetch_add(1);
      return 0;
    }));
    for (std::size_t k = 1; k < length; ++k) {
      chain.push_back(Lazy<int>::deferred([&runs, c, k, previous = chain.back()] {
        runs[c * length + k].fetch_add(1);
        return previous.force() + 1;
      }));
    }
  }

  // Thread t forces, in every chain, the links whose index is t modulo the thread count, from the
  // far end down, so that threads enter each chain at many points and wait on each other inside.
  std::atomic<int> wrong_values{0};
  run_together([&](int thread) {
    for (std::size_t step = 0; step < chain_count; ++step) {
      const auto& chain = chains[visit(thread, step, chain_count)];
      for (std::size_t k = length - 1 - static_cast<std::size_t>(thread); k < length;
           k -= thread_count) {
        if (chain[k].force() != static_cast<int>(k)) wrong_values.fetch_add(1);
      }
    }
  });

  EXPECT_EQ(wrong_values.load(), 0);
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "link " << i;
}

thread_local std::size_t this_thread_index = 0;

// Every dependent forces the base, so while the base runs, each of the other threads ends up
// asleep: on the base, or on a dependent whose computation waits for it. The base's computation
// waits until they all are, so that they meet on it every time.
TEST(SharedCells, ManyCellsOverOneSharedCellRunItOnce) {
  constexpr std::size_t dependent_count = 1000;
  std::array<Sleeper, thread_count> threads;
  std::atomic<int> base_runs{0};
  std::atomic<int> dependent_runs{0};
  const auto base = Lazy<int>::deferred([&] {
    base_runs.fetch_add(1);
    for (std::size_t other = 0; other < threads.size(); ++other) {
      if (other != this_thread_index) wait_until_asleep(threads[other]);
    }
    return 5;
  });
  std::vector<Lazy<int>> dependents;
  dependents.reserve(dependent_count);
  for (std::size_t i = 0; i < dependent_count; ++i) {
    dependents.push_back(Lazy<int>::deferred([&dependent_runs, base, i] {
      dependent_runs.fetch_add(1);
      return base.force() + static_cast<int>(i);
    }));
  }

  std::atomic<int> wrong_values{0};
  run_together([&](int thread) {
    this_thread_index = static_cast<std::size_t>(thread);
    threads[this_thread_index].here();
    for (std::size_t step = 0; step < dependent_count; ++step) {
      const std::size_t i = visit(thread, step, dependent_count);
      if (dependents[i].force() != 5 + static_cast<int>(i)) wrong_values.fetch_add(1);
    }
  });

  EXPECT_EQ(wrong_values.load(), 0);
  EXPECT_EQ(base_runs.load(), 1);
  EXPECT_EQ(dependent_runs.load(), static_cast<int>(dependent_count));
}

// --- Waiting ------------------------------------------------------------------------------------

TEST(WaitingThreads, SleepUntilTheRunningComputationStoresItsValue) {
  kestrane_test::Latch started(1);
  kestrane_test::Latch release(1);
  std::atomic<int> runs{0};
  const auto cell = Lazy<std::vector<int>>::deferred([&] {
    runs.fetch_add(1);
    started.count_down();
    release.wait();
    return std::vector<int>{1, 2, 3};
  });

  const std::vector<int>* owner_value = nullptr;
  std::thread owner([&] { owner_value = &cell.force(); });
  started.wait();

  constexpr int waiter_count = 3;
  std::atomic<int> returned{0};
  std::array<const std::vector<int>*, waiter_count> waiter_values{};
  std::array<Sleeper, waiter_count> asleep;
  std::vector<std::thread> waiters;
  for (int i = 0; i < waiter_count; ++i) {
    waiters.emplace_back([&, i] {
      asleep[static_cast<std::size_t>(i)].here();
      waiter_values[static_cast<std::size_t>(i)] = &cell.force();
      returned.fetch_add(1);
    });
  }
  // A waiter that did not wait would return, with no value to return, instead of falling asleep.
  for (const Sleeper& waiter : asleep) {
    EXPECT_TRUE(wait_until_asleep(waiter, [&] { return returned.load() != 0; }));
  }
  EXPECT_EQ(returned.load(), 0);
  release.count_down();
  owner.join();
  for (auto& waiter : waiters) waiter.join();

  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(*owner_value, (std::vector<int>{1, 2, 3}));
  for (const auto* value : waiter_values) EXPECT_EQ(value, owner_value);
}

// The computation fails its first k runs. Every thread forces the cell once; each run belongs to
// a different thread, since a thread whose run failed leaves with its failure. So, however the
// threads interleave, min(k, threads) threads fail, each with the very exception its own run
// threw, and the others read the value of the one successful run.
//
// Each run waits until every thread that has not had a run of its own sleeps on the cell (a
// thread whose run failed has left), so that each failure wakes sleepers and each retry is made
// by a thread that was woken.
class FailureWhileOthersWait : public ::testing::TestWithParam<int> {};

TEST_P(FailureWhileOthersWait, WaitersWakeAndOneRetriesUntilARunSucceeds) {
  const int failing_runs = GetParam();
  std::array<ThrowRecord, thread_count> records;
  std::array<Sleeper, thread_count> threads;
  std::array<std::atomic<bool>, thread_count> had_a_run{};
  std::atomic<int> runs{0};
  const auto cell = Lazy<int>::deferred([&] {
    const int run = runs.fetch_add(1) + 1;
    had_a_run[this_thread_index] = true;
    for (std::size_t other = 0; other < threads.size(); ++other) {
      if (!had_a_run[other]) wait_until_asleep(threads[other]);
    }
    if (run <= failing_runs) throw_recorded(records[this_thread_index]);
    return 42;
  });

  std::atomic<int> failures{0};
  std::atomic<int> successes{0};
  std::atomic<int> wrong_outcomes{0};
  run_together([&](int thread) {
    this_thread_index = static_cast<std::size_t>(thread);
    threads[this_thread_index].here();
    try {
      if (cell.force() == 42) {
        successes.fetch_add(1);
      } else {
        wrong_outcomes.fetch_add(1);
      }
    } catch (const RecordedFailure& failure) {
      const auto& mine = records[this_thread_index];
      const bool unchanged =
          &failure.record() == &mine && &failure == mine.address.load() && mine.copies.load() == 0;
      (unchanged ? failures : wrong_outcomes).fetch_add(1);
    } catch (...) {
      wrong_outcomes.fetch_add(1);
    }
  });

  const int expected_failures = std::min(failing_runs, thread_count);
  EXPECT_EQ(wrong_outcomes.load(), 0);
  EXPECT_EQ(failures.load(), expected_failures);
  EXPECT_EQ(successes.load(), thread_count - expected_failures);
  EXPECT_EQ(runs.load(), std::min(failing_runs + 1, thread_count));
  EXPECT_EQ(cell.is_evaluated(), failing_runs < thread_count);
}

INSTANTIATE_TEST_SUITE_P(FailingRuns, FailureWhileOthersWait, ::testing::Values(0, 1, 3, 4, 6));

// --- Handles and function values across threads -------------------------------------------------

TEST(SharedHandles, CopiesMadeAndDroppedOnManyThreadsReleaseTheValueOnceAfterTheLast) {
  std::atomic<int> destroyed{0};
  std::optional<Lazy<Witness>> cell(Lazy<Witness>::evaluated(Witness(destroyed)));
  const Witness* stored = &cell->force();
  std::atomic<int> wrong_values{0};
  run_together([&](int) {
    for (int i = 0; i < 2000; ++i) {
      const Lazy<Witness> copy = *cell;
      const Pair<Witness, Witness> pair(copy, copy);
      if (&pair.second().force() != stored) wrong_values.fetch_add(1);
    }
  });
  EXPECT_EQ(wrong_values.load(), 0);
  EXPECT_EQ(destroyed.load(), 0);
  cell.reset();
  EXPECT_EQ(destroyed.load(), 1);
}

// Copies made while other threads force the cell, some before its value is stored and some after:
// every copy reads the one stored value, and the computation runs once.
TEST(SharedHandles, HandlesCopiedWhileOtherThreadsForceThemReadTheOneStoredValue) {
  std::atomic<int> wrong_copies{0};
  expect_each_cell_computed_once_and_read_alike(
      [&](int thread, const Lazy<std::size_t>& handle) -> const std::size_t& {
        const Lazy<std::size_t> copy = handle;
        const std::size_t& value = thread % 2 == 0 ? handle.force() : copy.force();
        if (&copy.force() != &value) wrong_copies.fetch_add(1);
        return value;
      });
  EXPECT_EQ(wrong_copies.load(), 0);
}

TEST(SharedHandles, CellForcedAndReleasedOnlyByOtherThreadsIsDestroyedOnce) {
  std::atomic<int> computation_destroyed{0};
  std::atomic<int> value_destroyed{0};
  std::atomic<int> runs{0};
  std::optional<Lazy<Witness>> cell(
      Lazy<Witness>::deferred([&, witness = Witness(computation_destroyed)] {
        runs.fetch_add(1);
        return Witness(value_destroyed);
      }));
  std::vector<std::thread> threads;
  for (int i = 0; i < thread_count; ++i) {
    threads.emplace_back([copy = *cell] { (void)copy.force(); });
  }
  cell.reset();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(computation_destroyed.load(), 1);
  EXPECT_EQ(value_destroyed.load(), 1);
}

TEST(SharedFunctions, CallsFromManyThreadsAreNeverRememberedButApplicationsAre) {
  constexpr int calls_per_thread = 500;
  std::atomic<int> calls{0};
  std::atomic<int> argument_runs{0};
  const Fn<int, int> twice([&calls](const Lazy<int>& x) {
    calls.fetch_add(1);
    return 2 * x.force();
  });
  const auto argument = Lazy<int>::deferred([&argument_runs] {
    argument_runs.fetch_add(1);
    return 21;
  });
  const auto application = deferred_application(Lazy<Fn<int, int>>::evaluated(twice), argument);

  std::atomic<int> wrong_values{0};
  run_together([&](int) {
    if (application.force() != 42) wrong_values.fetch_add(1);
    for (int i = 0; i < calls_per_thread; ++i) {
      if (twice(argument) != 42) wrong_values.fetch_add(1);
    }
  });

  EXPECT_EQ(wrong_values.load(), 0);
  EXPECT_EQ(calls.load(), thread_count * calls_per_thread + 1);
  EXPECT_EQ(argument_runs.load(), 1);
}

}  // namespace
