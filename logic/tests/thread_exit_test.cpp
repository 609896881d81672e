// Threads that force cells while they end: a thread_local destructor that runs after the
// runtime's own cleanup of the thread can still force chains of any depth, and what it takes is
// given back when the thread is gone, so that a thousand such threads leave the process the
// size it was.
#include <kestrane/PropositionalLogic.hpp>

#include "support/sanitizers.hpp"
#include "support/thread_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <ostream>
#include <string>

namespace {

using namespace PropositionalLogic;

#if defined(KESTRANE_TEST_SANITIZED)
// Threads are many times slower to start, end and force under a sanitizer: fewer of them, still
// enough that what each one kept would add up well past the bound.
constexpr int thread_count = 250;
#else
constexpr int thread_count = 1000;
#endif

// Builds a chain of `depth` deferred cells, each forcing the one below it, and forces its top:
// `depth` nested forces, which yield depth.
int force_chain(int depth) {
  Lazy<int> top = Lazy<int>::deferred([] { return 0; });
  for (int level = 1; level < depth; ++level) {
    top = Lazy<int>::deferred([below = top] { return below.force() + 1; });
  }
  return top.force() + 1;
}

std::atomic<int> exit_forces_done{0};
std::atomic<int> exit_forces_wrong{0};

// Forces a chain when its thread ends. The thread constructs it before anything else, so that it
// is destroyed after every thread_local that the runtime sets up for the thread.
struct ForceAtThreadExit {
  int depth = 0;
  ~ForceAtThreadExit() {
    if (force_chain(depth) != depth) exit_forces_wrong.fetch_add(1);
    exit_forces_done.fetch_add(1);
  }
};

void thread_forcing_at_exit(int depth) {
  kestrane_test::run_on_small_stack([depth] {
    static thread_local ForceAtThreadExit at_exit;
    at_exit.depth = depth;
    // The runtime now sets the thread up: it learns its stack and caches the blocks it frees.
    ASSERT_EQ(force_chain(depth), depth);
  });
}

// The process's virtual size, in KiB, from /proc/self/status.
long virtual_size_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  ADD_FAILURE() << "no VmSize in /proc/self/status";
  return 0;
}

struct ExitCase {
  const char* name;
  int depth;  // of the chain forced while the thread ends
};

void PrintTo(const ExitCase& exit_case, std::ostream* out) { *out << exit_case.name; }

class ThreadExit : public testing::TestWithParam<ExitCase> {};

// A thousand threads (250 under a sanitizer), one after another. Anything a thread's exit-time
// force kept after the thread ended (a stack segment is 1 MiB) would add up to hundreds of MiB;
// the bound leaves room for the allocator's and the sanitizers' own growth.
TEST_P(ThreadExit, ForcesInThreadLocalDestructorsAfterTheRuntimesCleanupLeaveNothingBehind) {
#if defined(KESTRANE_TEST_EMULATED)
  GTEST_SKIP() << "under user-mode emulation the process's virtual size is the emulator's, which "
                  "maps memory of its own for every thread";
#endif
  constexpr int threads = thread_count;
  constexpr long bound_kib = 96 * 1024;
  const int depth = GetParam().depth;
  for (int warm_up = 0; warm_up < 20; ++warm_up) thread_forcing_at_exit(depth);
  exit_forces_done = 0;
  exit_forces_wrong = 0;

  const long before = virtual_size_kib();
  for (int thread = 0; thread < threads; ++thread) thread_forcing_at_exit(depth);
  const long growth = virtual_size_kib() - before;

  EXPECT_EQ(exit_forces_done.load(), threads);
  EXPECT_EQ(exit_forces_wrong.load(), 0);
  EXPECT_LT(growth, bound_kib) << "the process grew by " << growth << " KiB over " << threads
                               << " threads";
}

INSTANTIATE_TEST_SUITE_P(Depths, ThreadExit,
                         testing::Values(ExitCase{"OnTheThreadsStack", 100},
                                         ExitCase{"AcrossStackSegments", 4'000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
