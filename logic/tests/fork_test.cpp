// fork() while cells are being computed. In the child only the forking thread exists: a cell
// that another thread was computing has no one left to finish it, so the first force in the child
// computes it afresh, as after a failure; a cell that the forking thread itself was computing
// stays its own, so forcing it from inside its computation is still a cyclic force.
//
// A child may also let go of such a cell without forcing it: drop its last handle, clear a
// container that holds it, or exit and leave it to static destructors. The computation is then
// left as it was at the fork: never run again, never destroyed.
//
// Each child runs under an alarm, so that a child that hangs is killed and the test fails.
#include <kestrane/PropositionalLogic.hpp>

#include "support/counting.hpp"
#include "support/sleepers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// A child that exits through std::exit meets LeakSanitizer's check at exit, which reports what
// glibc allocated for the threads that do not exist in the child (their thread_local destructor
// lists): not the runtime's, and beyond any program's reach. Children that exit so turn it off.
bool leak_check_off = false;

extern "C" int __lsan_is_turned_off() { return leak_check_off ? 1 : 0; }

namespace {

using namespace PropositionalLogic;
using kestrane_test::Counter;

// The longest a child may take before its alarm kills it.
constexpr unsigned child_seconds = 10;

// What a child reports through its exit status.
enum ChildStatus { child_ok = 0, child_wrong_value = 10, child_wrong_runs, child_not_cyclic };

// Waits for the child and expects it to have exited with child_ok.
void expect_child_ok(pid_t child) {
  ASSERT_GT(child, 0) << "fork failed";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), child_ok);
}

// Whether another thread sleeps on the cell, beside the one computing it, when the process forks.
struct Waiters {
  const char* name;
  bool sleeper;
};

void PrintTo(const Waiters& waiters, std::ostream* out) { *out << waiters.name; }

class ForkWhileAnotherThreadComputes : public testing::TestWithParam<Waiters> {};

// Thread A computes the cell and stays inside its computation until the parent lets it go after
// the fork. The child forces the cell: its computation runs a second time (the first run, in the
// child, belongs to a thread that does not exist there) and yields its second-run value, which a
// second force reads back.
TEST_P(ForkWhileAnotherThreadComputes, TheChildComputesTheCellAfresh) {
  std::latch running(1);
  std::atomic<bool> finish{false};
  Counter runs;
  const auto cell = Lazy<int>::deferred([&] {
    if (runs.runs.fetch_add(1) == 0) {
      running.count_down();
      finish.wait(false);
      return 1;
    }
    return 2;
  });
  std::thread owner([&] { EXPECT_EQ(cell.force(), 1); });
  running.wait();
  std::thread sleeper;
  kestrane_test::Sleeper asleep;
  if (GetParam().sleeper) {
    sleeper = std::thread([&] {
      asleep.here();
      EXPECT_EQ(cell.force(), 1);
    });
    kestrane_test::wait_until_asleep(asleep);
  }

  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(child_seconds);
    if (cell.force() != 2 || cell.force() != 2) std::_Exit(child_wrong_value);
    std::_Exit(*runs == 2 ? child_ok : child_wrong_runs);
  }
  finish = true;
  finish.notify_all();
  owner.join();
  if (sleeper.joinable()) sleeper.join();
  expect_child_ok(child);
  EXPECT_EQ(*runs, 1);
}

INSTANTIATE_TEST_SUITE_P(Waiters, ForkWhileAnotherThreadComputes,
                         testing::Values(Waiters{"OwnerOnly", false},
                                         Waiters{"OwnerAndASleeper", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The forking thread is inside the cell's computation: in the child, the cell is still running on
// the one thread there, so forcing it again is a cyclic force, and the computation then completes
// the cell as it does in the parent.
TEST(ForkInsideAComputation, TheCellStaysTheForkingThreadsOwnInTheChild) {
  const pid_t parent = ::getpid();
  Counter runs;
  pid_t child = -1;
  bool cyclic_in_child = false;
  std::optional<Lazy<int>> cell;
  cell = Lazy<int>::deferred([&] {
    runs.runs.fetch_add(1);
    if (::getpid() != parent) return 6;  // a run that should not be: never fork again from it
    child = ::fork();
    if (child == 0) {
      ::alarm(child_seconds);
      try {
        (void)cell->force();
      } catch (const cyclic_force_error&) {
        cyclic_in_child = true;
      }
    }
    return 5;
  });
  const int value = cell->force();
  if (::getpid() != parent) {
    if (!cyclic_in_child) std::_Exit(child_not_cyclic);
    if (value != 5 || cell->force() != 5) std::_Exit(child_wrong_value);
    std::_Exit(*runs == 1 ? child_ok : child_wrong_runs);
  }
  EXPECT_EQ(value, 5);
  expect_child_ok(child);
}

// The misuse stays a misuse in a child: the forking thread's own computation destroys the last
// handle of its cell there, while it runs on the one thread of the child, and the child stops.
TEST(ForkInsideAComputation, DestroyingTheLastHandleOfTheForkingThreadsOwnCellStillStopsTheChild) {
  const pid_t parent = ::getpid();
  pid_t child = -1;
  std::optional<Lazy<int>> cell;
  cell = Lazy<int>::deferred([&] {
    if (::getpid() != parent) return 6;
    child = ::fork();
    if (child == 0) {
      ::alarm(child_seconds);
      ::close(STDERR_FILENO);  // the message is the misuse test's to check
      cell.reset();
      std::_Exit(child_ok);
    }
    return 5;
  });
  EXPECT_EQ(cell->force(), 5);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
}

// How a child lets go of a cell that another thread of the parent was computing at the fork.
struct LetGo {
  const char* name;
  void (*child)(std::optional<Lazy<int>>& global, std::map<int, Lazy<int>>& cache);
};

void PrintTo(const LetGo& let_go, std::ostream* out) { *out << let_go.name; }

// The cell that the ExitsNormally child leaves to static destructors.
std::optional<Lazy<int>> global_cell;

class ForkChildLetsGoOfAnotherThreadsCell : public testing::TestWithParam<LetGo> {};

// The parent holds the cell in a global and in a cache; the child lets go of every handle it has
// and must then carry on and exit with its own status, not be stopped. The computation, still
// inside its first run in the parent, is neither run again nor destroyed in the child.
TEST_P(ForkChildLetsGoOfAnotherThreadsCell, TheChildCarriesOnAndExitsNormally) {
  std::latch running(1);
  std::atomic<bool> finish{false};
  Counter runs;
  Counter destroyed;
  struct CountsDestruction {
    explicit CountsDestruction(Counter& counter) : destroyed(counter) {}
    CountsDestruction(const CountsDestruction&) = delete;
    CountsDestruction& operator=(const CountsDestruction&) = delete;
    ~CountsDestruction() { destroyed.runs.fetch_add(1); }
    Counter& destroyed;
  };
  global_cell = Lazy<int>::deferred([&, witness = std::make_shared<CountsDestruction>(destroyed)] {
    (void)witness;
    runs.runs.fetch_add(1);
    running.count_down();
    finish.wait(false);
    return 1;
  });
  std::map<int, Lazy<int>> cache{{7, *global_cell}};
  std::thread owner([] { EXPECT_EQ(global_cell->force(), 1); });
  running.wait();

  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(child_seconds);
    GetParam().child(global_cell, cache);
    if (*runs != 1 || *destroyed != 0) std::_Exit(child_wrong_runs);
    if (Lazy<int>::deferred([] { return 3; }).force() != 3) std::_Exit(child_wrong_value);
    leak_check_off = true;
    std::exit(child_ok);  // runs the static destructors, global_cell's among them
  }
  finish = true;
  finish.notify_all();
  owner.join();
  expect_child_ok(child);
  EXPECT_EQ(*runs, 1);
  cache.clear();
  global_cell.reset();
  EXPECT_EQ(*destroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, ForkChildLetsGoOfAnotherThreadsCell,
                         testing::Values(LetGo{"ExitsNormally",
                                               [](auto&, auto& cache) { cache.clear(); }},
                                         LetGo{"ClearsACacheHoldingTheLastHandle",
                                               [](auto& global, auto& cache) {
                                                 global.reset();
                                                 cache.clear();
                                               }},
                                         LetGo{"DropsTheLastHandle",
                                               [](auto& global, auto& cache) {
                                                 cache.clear();
                                                 global.reset();
                                               }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program's own fork handlers, registered before any test runs and so before the runtime
// had taken any lock, make and drop cells in every phase of the fork while armed. A thread with a
// limit of one slab visits the depot for every few thousand cells it makes.
std::atomic<bool> handlers_armed{false};

void make_and_drop_cells_now() {
  std::vector<Lazy<long>> cells;
  for (long i = 0; i < 10'000; ++i) cells.push_back(Lazy<long>::evaluated(i));
  long sum = 0;
  for (const auto& cell : cells) sum += cell.force();
  if (sum != 9'999L * 10'000 / 2) std::_Exit(child_wrong_value);
}

void make_and_drop_cells() {
  if (handlers_armed.load()) make_and_drop_cells_now();
}

const bool handlers_registered =
    ::pthread_atfork(&make_and_drop_cells, &make_and_drop_cells, &make_and_drop_cells) == 0;

// The fork runs in a child of the test, under an alarm, so that a fork that hangs fails the test.
TEST(ForkHandlersOfTheProgram, MakeAndDropCellsBeforeAndAfterTheFork) {
  ASSERT_TRUE(handlers_registered);
  const pid_t tester = ::fork();
  if (tester == 0) {
    ::alarm(child_seconds);
    const BlockCacheLimit one_slab(std::size_t{64} << 10);
    make_and_drop_cells_now();  // the program uses cells, then forks
    handlers_armed = true;
    const pid_t child = ::fork();
    if (child == 0) std::_Exit(child_ok);
    handlers_armed = false;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) std::_Exit(child_wrong_runs);
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : child_wrong_runs);
  }
  expect_child_ok(tester);
}

}  // namespace
