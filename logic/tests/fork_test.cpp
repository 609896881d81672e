// fork() while cells are being computed. In the child only the forking thread exists: a cell
// that another thread was computing has no one left to finish it, so the first force in the child
// computes it afresh, as after a failure; a cell that the forking thread itself was computing
// stays its own, so forcing it from inside its computation is still a cyclic force.
//
// Each child runs under an alarm, so that a child that hangs is killed and the test fails.
#include <kestrane/PropositionalLogic.hpp>

#include "support/counting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace PropositionalLogic;
using kestrane_test::Counter;

// Long enough for a thread that has passed its latch to reach its force and go to sleep on it.
constexpr auto settle = std::chrono::milliseconds(2);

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
  if (GetParam().sleeper) {
    sleeper = std::thread([&] { EXPECT_EQ(cell.force(), 1); });
    std::this_thread::sleep_for(settle);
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

}  // namespace
