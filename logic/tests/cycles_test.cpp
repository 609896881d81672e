// Threads that wait on each other's cells: a cycle of waits ends in cyclic_force_error for the
// thread that closes it (and, where the computations force the same cells again when retried, for
// every thread of the cycle), never in a deadlock; a wait without a cycle just waits; a failure of
// the computing thread wakes its waiters, and one of them runs the computation again.
//
// Every scenario forces its interleaving with latches, and by waiting until a waiter really
// sleeps on its cell before that cell's computation ends; it runs its threads under a deadline,
// so that a deadlock fails the test instead of hanging it.
#include <kestrane/PropositionalLogic.hpp>

#include "support/counting.hpp"
#include "support/sanitizers.hpp"
#include "support/latch.hpp"
#include "support/sleepers.hpp"
#include "support/thread_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(KESTRANE_TEST_TSAN)
// A signal handler here forces a cell while its thread waits inside a force, where the runtime
// lets it allocate (the cyclic_force_error it may get is allocated); ThreadSanitizer reports any
// allocation in a handler, whatever the signal interrupted.
extern "C" const char* __tsan_default_options() { return "report_signal_unsafe=0"; }
#endif

namespace {

using namespace PropositionalLogic;
using kestrane_test::Counter;
using kestrane_test::Failure;
using kestrane_test::run_concurrently;
using kestrane_test::Sleeper;
using kestrane_test::wait_until_asleep;

// How many times each multi-threaded scenario is repeated: interleavings differ from run to run.
constexpr int repetitions = 200;

// What one thread's force ended with: a value, or cyclic_force_error naming a cell's value type.
struct Outcome {
  std::optional<int> value;
  bool cyclic = false;
  std::string cyclic_type;
};

Outcome force_and_record(const Lazy<int>& cell) {
  Outcome outcome;
  try {
    outcome.value = cell.force();
  } catch (const cyclic_force_error& error) {
    outcome.cyclic = true;
    outcome.cyclic_type = error.value_type();
  }
  return outcome;
}

// A ring of n cells: cell i's computation forces cell i + 1 (mod n), and thread i forces cell i.
// Each computation, on its first run, waits until every cell of the ring is running on its own
// thread, so that the n threads are bound to wait on each other in a cycle.
//
// With `catch_cycle`, a computation whose force of the next cell throws cyclic_force_error
// yields -1 instead; otherwise the error passes out of it. Once `open` is set, the last cell
// yields 0 instead of forcing the first, and the ring is an ordinary chain.
class Ring {
 public:
  Ring(int size, bool catch_cycle)
      : size_(size), catch_cycle_(catch_cycle), all_running_(size), runs_(size) {
    for (int i = 0; i < size; ++i) {
      cells_.push_back(Lazy<int>::deferred([this, i] { return compute(i); }));
    }
  }

  const Lazy<int>& cell(int i) const { return cells_[static_cast<std::size_t>(i)]; }
  int runs(int i) const { return *runs_[static_cast<std::size_t>(i)]; }
  int next(int i) const { return (i + 1) % size_; }
  int previous(int i) const { return (i + size_ - 1) % size_; }
  void open() { open_ = true; }

  // The cells, in the order their computations caught cyclic_force_error; the first is the cell
  // whose thread closed the cycle.
  std::vector<int> caught() const {
    std::lock_guard lock(mutex_);
    return caught_;
  }

  std::vector<std::function<void()>> threads(std::vector<Outcome>& outcomes) const {
    outcomes.assign(static_cast<std::size_t>(size_), Outcome{});
    std::vector<std::function<void()>> bodies;
    for (int i = 0; i < size_; ++i) {
      bodies.push_back([this, i, &outcomes] {
        outcomes[static_cast<std::size_t>(i)] = force_and_record(cell(i));
      });
    }
    return bodies;
  }

 private:
  int compute(int i) {
    if (runs_[static_cast<std::size_t>(i)].runs.fetch_add(1) == 0) all_running_.arrive_and_wait();
    if (open_ && i == size_ - 1) return 0;
    try {
      return cell(next(i)).force() + 1;
    } catch (const cyclic_force_error&) {
      {
        std::lock_guard lock(mutex_);
        caught_.push_back(i);
      }
      if (catch_cycle_) return -1;
      throw;
    }
  }

  int size_;
  bool catch_cycle_;
  std::atomic<bool> open_{false};
  kestrane_test::Latch all_running_;
  std::vector<Counter> runs_;
  std::vector<Lazy<int>> cells_;
  mutable std::mutex mutex_;
  std::vector<int> caught_;
};

class CycleAcrossThreads : public testing::TestWithParam<int> {};

// The closer's computation catches the error and yields -1; the thread it closed the cycle on
// then finds the closer's cell evaluated and goes on, and so on around the ring. Every
// computation runs exactly once, and the values are consistent around the ring.
TEST_P(CycleAcrossThreads, CloserGetsTheErrorAndEveryOtherThreadItsValue) {
  const int size = GetParam();
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    Ring ring(size, /*catch_cycle=*/true);
    std::vector<Outcome> outcomes;
    run_concurrently(ring.threads(outcomes));

    const std::vector<int> caught = ring.caught();
    ASSERT_EQ(caught.size(), 1u) << "repetition " << repetition;
    const int closer = caught.front();
    for (int i = 0; i < size; ++i) {
      const auto& outcome = outcomes[static_cast<std::size_t>(i)];
      ASSERT_FALSE(outcome.cyclic) << "repetition " << repetition << ", thread " << i;
      ASSERT_TRUE(outcome.value.has_value());
      EXPECT_EQ(ring.runs(i), 1) << "repetition " << repetition << ", cell " << i;
      ASSERT_TRUE(ring.cell(i).is_evaluated());
      const int expected =
          i == closer ? -1 : *outcomes[static_cast<std::size_t>(ring.next(i))].value + 1;
      EXPECT_EQ(*outcome.value, expected) << "repetition " << repetition << ", cell " << i;
    }
  }
}

// The error passes out of every computation. The closer's cell returns to deferred, and the
// thread waiting on it claims it and meets the cycle again, on its own (through the threads
// still waiting) or as a re-entrant force; so cell closer - k runs size - k times, every thread
// ends with cyclic_force_error, and every cell is deferred. Once the ring is opened, a force
// computes every cell once more.
void expect_error_reaches_every_thread(Ring& ring, const std::vector<Outcome>& outcomes,
                                       int repetition) {
  const int size = static_cast<int>(outcomes.size());
  const std::vector<int> caught = ring.caught();
  ASSERT_FALSE(caught.empty()) << "repetition " << repetition;
  const int closer = caught.front();
  for (int k = 0; k < size; ++k) {
    const int i = (closer + size - k) % size;
    EXPECT_TRUE(outcomes[static_cast<std::size_t>(i)].cyclic)
        << "repetition " << repetition << ", thread " << i;
    EXPECT_EQ(outcomes[static_cast<std::size_t>(i)].cyclic_type, "int")
        << "repetition " << repetition << ", thread " << i;
    EXPECT_EQ(ring.runs(i), size - k) << "repetition " << repetition << ", cell " << i;
    EXPECT_FALSE(ring.cell(i).is_evaluated());
  }

  ring.open();
  EXPECT_EQ(ring.cell(0).force(), size - 1);
  for (int k = 0; k < size; ++k) {
    const int i = (closer + size - k) % size;
    EXPECT_EQ(ring.runs(i), size - k + 1) << "repetition " << repetition << ", cell " << i;
    EXPECT_EQ(ring.cell(i).force(), size - 1 - i);
  }
}

TEST_P(CycleAcrossThreads, ErrorReachesEveryThreadAndTheCellsCanBeForcedLater) {
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    Ring ring(GetParam(), /*catch_cycle=*/false);
    std::vector<Outcome> outcomes;
    run_concurrently(ring.threads(outcomes));
    expect_error_reaches_every_thread(ring, outcomes, repetition);
  }
}

#if !defined(_WIN32)
// Interrupts the sleeps of registered threads with a signal whose handler does nothing and does
// not ask for system calls to restart, again and again, until destroyed: each interrupted sleep
// returns with the thread's cell unchanged.
class SleepInterrupter {
 public:
  SleepInterrupter() {
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGUSR2, &action, &previous_);
    pest_ = std::thread([this] {
      while (!done_.load()) {
        {
          std::lock_guard lock(mutex_);
          for (const pthread_t thread : threads_) pthread_kill(thread, SIGUSR2);
        }
        std::this_thread::yield();
      }
    });
  }
  ~SleepInterrupter() {
    done_ = true;
    pest_.join();
    sigaction(SIGUSR2, &previous_, nullptr);
  }
  SleepInterrupter(const SleepInterrupter&) = delete;
  SleepInterrupter& operator=(const SleepInterrupter&) = delete;

  // Runs body on the calling thread, interrupted until it returns.
  template <class Body>
  void interrupt_while(Body&& body) {
    {
      std::lock_guard lock(mutex_);
      threads_.push_back(pthread_self());
    }
    struct Leave {
      SleepInterrupter& self;
      ~Leave() {
        std::lock_guard lock(self.mutex_);
        std::erase(self.threads_, pthread_self());
      }
    } leave{*this};
    body();
  }

 private:
  struct sigaction previous_ = {};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<pthread_t> threads_;
  std::thread pest_;
};
#endif

// A sleep may end with the cell unchanged (a signal; with the portable runtime, a wake-up of
// another cell that shares the place to sleep). The thread then sleeps on, still in the wait-for
// graph: had it left the graph and come back, a thread that meanwhile met it there would not
// have seen the cycle, and the cycle would have ended elsewhere than this file describes.
TEST_P(CycleAcrossThreads, SleepsThatEndWithTheCellUnchangedChangeNothing) {
#if defined(_WIN32)
  GTEST_SKIP() << "no signals to interrupt a sleep with";
#else
  SleepInterrupter interrupter;
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    Ring ring(GetParam(), /*catch_cycle=*/false);
    std::vector<Outcome> outcomes;
    std::vector<std::function<void()>> bodies = ring.threads(outcomes);
    for (auto& body : bodies) {
      body = [&interrupter, body] { interrupter.interrupt_while(body); };
    }
    run_concurrently(bodies);
    expect_error_reaches_every_thread(ring, outcomes, repetition);
  }
#endif
}

#if !defined(_WIN32)
// A signal handler that forces a cell while its thread sleeps inside a force. Thread t computes
// cell c, whose computation waits for cell a (computed by thread u); asleep on a, t runs a handler
// that forces cell b (computed by thread v), and waits for it inside its own wait. The handler's
// wait is t's innermost in the wait-for graph, and once it ends t still waits for a in the graph:
// a thread w that forces c afterwards walks through t and waits, and every force ends with its
// value. When v's computation itself waits for c, the handler's wait would close the cycle
// handler -> b -> v -> c -> t: the handler's force gets cyclic_force_error, and t's own wait is
// left as it was.
enum class HandlerWait { ends, closes_cycle };

class SignalHandlerInsideAWait : public testing::TestWithParam<HandlerWait> {};

struct HandlerForce {
  static inline const Lazy<int>* cell = nullptr;
  static inline std::atomic<int> value{-1};
  static inline std::atomic<bool> cyclic{false};
  static inline std::atomic<bool> started{false};
  static void handle(int) {
    started = true;
    try {
      value = cell->force();
    } catch (const cyclic_force_error&) {
      cyclic = true;
    }
  }
};

TEST_P(SignalHandlerInsideAWait, TheThreadStaysSoundInTheWaitForGraph) {
  const bool closes_cycle = GetParam() == HandlerWait::closes_cycle;
  std::atomic<bool> release_a{false};
  std::atomic<bool> release_b{false};
  kestrane_test::Latch a_running(2);
  kestrane_test::Latch b_running(2);
  Sleeper t_sleeper;
  Sleeper v_sleeper;
  Sleeper w_sleeper;
  const Lazy<int> a = Lazy<int>::deferred([&] {
    a_running.arrive_and_wait();
    while (!release_a) std::this_thread::yield();
    return 1;
  });
  const Lazy<int> c = Lazy<int>::deferred([&] { return a.force() + 10; });
  const Lazy<int> b = Lazy<int>::deferred([&] {
    b_running.arrive_and_wait();
    if (closes_cycle) {
      wait_until_asleep(t_sleeper);  // t has claimed c and sleeps on a
      return c.force() + 100;
    }
    while (!release_b) std::this_thread::yield();
    return 2;
  });
  HandlerForce::cell = &b;
  HandlerForce::value = -1;
  HandlerForce::cyclic = false;
  HandlerForce::started = false;
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = &HandlerForce::handle;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  std::thread u([&] { EXPECT_EQ(a.force(), 1); });
  a_running.arrive_and_wait();
  std::thread v([&] {
    v_sleeper.here();
    EXPECT_EQ(b.force(), closes_cycle ? 111 : 2);
  });
  b_running.arrive_and_wait();
  pthread_t t_handle{};
  std::thread t([&] {
    t_sleeper.here();
    EXPECT_EQ(c.force(), 11);
  });
  t_handle = t.native_handle();
  wait_until_asleep(t_sleeper);
  if (closes_cycle) wait_until_asleep(v_sleeper);
  ASSERT_EQ(pthread_kill(t_handle, SIGUSR1), 0);
  while (!HandlerForce::started) std::this_thread::yield();
  if (closes_cycle) {
    while (!HandlerForce::cyclic) std::this_thread::yield();
  } else {
    // The handler spins briefly, then sleeps on b; nothing here depends on when, but the wait
    // covered is the one that sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release_b = true;
    while (HandlerForce::value != 2) std::this_thread::yield();
  }
  std::thread w([&] {
    w_sleeper.here();
    EXPECT_EQ(c.force(), 11);
  });
  wait_until_asleep(w_sleeper);
  release_a = true;
  u.join();
  t.join();
  v.join();
  w.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(HandlerForce::cyclic, closes_cycle);
  EXPECT_EQ(HandlerForce::value, closes_cycle ? -1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Handler, SignalHandlerInsideAWait,
                         testing::Values(HandlerWait::ends, HandlerWait::closes_cycle),
                         [](const auto& info) {
                           return info.param == HandlerWait::ends ? "WaitEnds" : "WaitClosesACycle";
                         });
#endif

INSTANTIATE_TEST_SUITE_P(Threads, CycleAcrossThreads, testing::Values(2, 3),
                         [](const auto& info) { return std::to_string(info.param) + "Threads"; });

// A cycle through function values and a theorem's deferred application: thread 1 derives the
// result of exercise5, whose function forces a cell that thread 2 computes; thread 2's
// computation derives that same result. The closer's error comes out of its derive.
TEST(CycleAcrossThreads, ThroughATheoremResult) {
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    kestrane_test::Latch both_running(2);
    Counter function_calls;
    Counter cell_runs;
    std::optional<Proposition<int>> result;
    auto other = Lazy<int>::deferred([&]() -> int {
      if (cell_runs.runs.fetch_add(1) == 0) both_running.arrive_and_wait();
      return derive(*result) + 1;
    });
    Fn<int, int> forces_other([&](const Lazy<int>& x) {
      if (function_calls.runs.fetch_add(1) == 0) both_running.arrive_and_wait();
      return x.force() + other.force();
    });
    result =
        exercise5(Proof(evaluated(Pair<int, Fn<int, int>>(evaluated(1), evaluated(forces_other)))));

    std::vector<Outcome> outcomes(2);
    run_concurrently({
        [&] {
          try {
            outcomes[0].value = derive(*result);
          } catch (const cyclic_force_error&) {
            outcomes[0].cyclic = true;
          }
        },
        [&] { outcomes[1] = force_and_record(other); },
    });
    EXPECT_TRUE(outcomes[0].cyclic) << "repetition " << repetition;
    EXPECT_TRUE(outcomes[1].cyclic) << "repetition " << repetition;
    EXPECT_FALSE(result->content().is_evaluated());
    EXPECT_FALSE(other.is_evaluated());
    // Whichever thread closed the cycle, the other one met it again as a re-entrant force after
    // claiming the cell the closer gave back: three runs in all between the two computations.
    EXPECT_EQ(*function_calls + *cell_runs, 3) << "repetition " << repetition;
  }
}

// A thread that forces a cell another thread is computing sleeps until the value is there, and
// the computation runs once.
TEST(WaitAcrossThreads, WaiterGetsTheOwnersValue) {
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    kestrane_test::Latch running(1);
    Sleeper waiter;
    Counter runs;
    auto cell = Lazy<int>::deferred([&] {
      runs.runs.fetch_add(1);
      running.count_down();
      wait_until_asleep(waiter);
      return 42;
    });
    std::vector<Outcome> outcomes(2);
    run_concurrently({
        [&] { outcomes[0] = force_and_record(cell); },
        [&] {
          running.wait();
          waiter.here();
          outcomes[1] = force_and_record(cell);
        },
    });
    EXPECT_EQ(outcomes[0].value, 42);
    EXPECT_EQ(outcomes[1].value, 42);
    EXPECT_EQ(*runs, 1);
  }
}

// A chain of waits through three threads with no cycle in it: thread 3 waits on b, which thread
// 2 computes while waiting on a, which thread 1 computes. Nobody gets an error.
TEST(WaitAcrossThreads, ChainOfWaitsWithoutACycleJustWaits) {
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    kestrane_test::Latch a_running(1);
    kestrane_test::Latch b_running(1);
    Sleeper on_a;  // thread 2, inside b's computation
    Sleeper on_b;  // thread 3
    Counter a_runs;
    Counter b_runs;
    auto a = Lazy<int>::deferred([&] {
      a_runs.runs.fetch_add(1);
      a_running.count_down();
      wait_until_asleep(on_a);
      wait_until_asleep(on_b);
      return 1;
    });
    auto b = Lazy<int>::deferred([&] {
      b_runs.runs.fetch_add(1);
      b_running.count_down();
      return a.force() + 10;
    });
    std::vector<Outcome> outcomes(3);
    run_concurrently({
        [&] { outcomes[0] = force_and_record(a); },
        [&] {
          a_running.wait();
          on_a.here();
          outcomes[1] = force_and_record(b);
        },
        [&] {
          b_running.wait();
          on_b.here();
          outcomes[2] = force_and_record(b);
        },
    });
    EXPECT_EQ(outcomes[0].value, 1);
    EXPECT_EQ(outcomes[1].value, 11);
    EXPECT_EQ(outcomes[2].value, 11);
    EXPECT_EQ(*a_runs, 1);
    EXPECT_EQ(*b_runs, 1);
  }
}

// Two threads whose computations both wait on a third cell, computed by a third thread: they
// wait on the same thread, not on each other, so there is no cycle.
TEST(WaitAcrossThreads, TwoComputationsWaitingOnOneCellIsNoCycle) {
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    kestrane_test::Latch shared_running(1);
    Sleeper in_left;
    Sleeper in_right;
    Counter shared_runs;
    auto shared = Lazy<int>::deferred([&] {
      shared_runs.runs.fetch_add(1);
      shared_running.count_down();
      wait_until_asleep(in_left);
      wait_until_asleep(in_right);
      return 5;
    });
    auto left = Lazy<int>::deferred([&] { return shared.force() + 1; });
    auto right = Lazy<int>::deferred([&] { return shared.force() + 2; });
    std::vector<Outcome> outcomes(3);
    run_concurrently({
        [&] { outcomes[0] = force_and_record(shared); },
        [&] {
          shared_running.wait();
          in_left.here();
          outcomes[1] = force_and_record(left);
        },
        [&] {
          shared_running.wait();
          in_right.here();
          outcomes[2] = force_and_record(right);
        },
    });
    EXPECT_EQ(outcomes[0].value, 5);
    EXPECT_EQ(outcomes[1].value, 6);
    EXPECT_EQ(outcomes[2].value, 7);
    EXPECT_EQ(*shared_runs, 1);
  }
}

// The computing thread fails: its exception comes out of its own force unchanged, the cell goes
// back to deferred, and the waiters wake; one of them runs the computation again, which now
// succeeds, and every waiter gets that value. Two runs in all, whatever the interleaving.
TEST(WaitAcrossThreads, FailureOfTheOwnerWakesTheWaitersAndOneRetries) {
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    kestrane_test::Latch running(1);
    std::vector<Sleeper> waiters(3);  // slots 1 and 2
    Counter runs;
    const Failure* thrown = nullptr;
    auto cell = Lazy<int>::deferred([&]() -> int {
      if (runs.runs.fetch_add(1) == 0) {
        running.count_down();
        wait_until_asleep(waiters[1]);
        wait_until_asleep(waiters[2]);
        try {
          throw Failure("first run");
        } catch (const Failure& failure) {
          thrown = &failure;
          throw;
        }
      }
      return 9;
    });
    bool caught_the_thrown_object = false;
    std::vector<Outcome> outcomes(3);
    auto waiter = [&](std::size_t slot) {
      return [&, slot] {
        running.wait();
        waiters[slot].here();
        outcomes[slot] = force_and_record(cell);
      };
    };
    run_concurrently({
        [&] {
          try {
            (void)cell.force();
          } catch (const Failure& failure) {
            caught_the_thrown_object = &failure == thrown;
          }
        },
        waiter(1),
        waiter(2),
    });
    EXPECT_TRUE(caught_the_thrown_object) << "repetition " << repetition;
    EXPECT_EQ(outcomes[1].value, 9);
    EXPECT_EQ(outcomes[2].value, 9);
    EXPECT_EQ(*runs, 2);
  }
}

}  // namespace
