// Deep chains: a million nested forces, calls and theorem applications, and the release of a
// million linked values, on the main thread and on a thread with a 256 KiB stack. A failure or a
// re-entrant force at the bottom comes out at the top unchanged and leaves every cell on the way
// deferred, so that a later force computes the whole chain.
#include <kestrane/PropositionalLogic.hpp>

#include "support/counting.hpp"
#include "support/sanitizers.hpp"
#include "support/thread_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace PropositionalLogic;
using kestrane_test::Counter;
using kestrane_test::Failure;

#if defined(KESTRANE_TEST_SANITIZED) || defined(KESTRANE_TEST_EMULATED)
constexpr bool slowed_down = true;
#else
constexpr bool slowed_down = false;
#endif

// The depth of every chain. Under a sanitizer each frame is several times larger and slower, and
// under user-mode emulation (a cross build's tests) every instruction is, and an exception's unwind
// most of all; so the chains are ten times shorter there: still a hundred thousand levels, dozens
// of stack segments deep, which is what the tests are about.
constexpr int depth = slowed_down ? 100'000 : 1'000'000;

using Function = Fn<int, int>;

// Throws Failure("bottom") and notes where the thrown object lives, so that a test can check that
// the very object comes out at the top of the chain.
[[noreturn]] void throw_noting_address(const Failure*& thrown) {
  try {
    throw Failure("bottom");
  } catch (const Failure& failure) {
    thrown = &failure;
    throw;
  }
}

// Counts the objects alive that the chains' computations and function values hold, so that a
// test can tell that releasing the top of a chain released all of it.
struct Alive {
  static inline std::atomic<long> count{0};
  Alive() noexcept { count.fetch_add(1); }
  Alive(const Alive&) noexcept { count.fetch_add(1); }
  Alive& operator=(const Alive&) noexcept = default;
  ~Alive() { count.fetch_sub(1); }
};

enum class Where { main_thread, small_stack_thread };

class Depth : public testing::TestWithParam<Where> {
 protected:
  // Runs body where the test's parameter says.
  static void run(const std::function<void()>& body) {
    if (GetParam() == Where::main_thread) {
      body();
    } else {
      kestrane_test::run_on_small_stack(body);
    }
  }

  void TearDown() override { EXPECT_EQ(Alive::count.load(), 0) << "a chain was not released"; }
};

// A chain of cells: cells[0] yields 0, or throws while `bottom_fails` is set; cells[i] forces
// cells[i - 1] and adds one. Every handle is kept, so that the state of each cell can be checked.
struct CellChain {
  explicit CellChain(int length) {
    cells.reserve(static_cast<std::size_t>(length) + 1);
    cells.push_back(Lazy<int>::deferred([this, alive = Alive()]() -> int {
      runs.runs.fetch_add(1);
      if (bottom_fails) throw_noting_address(thrown);
      return 0;
    }));
    for (int i = 1; i <= length; ++i) {
      cells.push_back(Lazy<int>::deferred([this, below = cells.back(), alive = Alive()] {
        runs.runs.fetch_add(1);
        return below.force() + 1;
      }));
    }
  }

  const Lazy<int>& top() const { return cells.back(); }
  std::size_t evaluated_count() const {
    std::size_t evaluated = 0;
    for (const auto& cell : cells) evaluated += cell.is_evaluated() ? 1 : 0;
    return evaluated;
  }

  bool bottom_fails = false;
  const Failure* thrown = nullptr;
  Counter runs;
  std::vector<Lazy<int>> cells;
};

TEST_P(Depth, ForceChainOfCells) {
  run([] {
    CellChain chain(depth);
    EXPECT_EQ(chain.top().force(), depth);
    EXPECT_EQ(*chain.runs, depth + 1);
    EXPECT_EQ(chain.evaluated_count(), chain.cells.size());
    EXPECT_EQ(chain.top().force(), depth);
    EXPECT_EQ(*chain.runs, depth + 1);
  });
}

TEST_P(Depth, FailureAtTheBottomOfACellChainComesOutAtTheTopAndTheChainRetries) {
  run([] {
    CellChain chain(depth);
    chain.bottom_fails = true;
    bool same_object = false;
    try {
      (void)chain.top().force();
      ADD_FAILURE() << "the bottom's failure did not come out";
    } catch (const Failure& failure) {
      same_object = &failure == chain.thrown;
    }
    EXPECT_TRUE(same_object) << "the exception was copied or replaced on its way up";
    EXPECT_EQ(chain.evaluated_count(), 0u);
    EXPECT_EQ(*chain.runs, depth + 1);

    chain.bottom_fails = false;
    EXPECT_EQ(chain.top().force(), depth);
    EXPECT_EQ(*chain.runs, 2 * (depth + 1));
    EXPECT_EQ(chain.evaluated_count(), chain.cells.size());
  });
}

// The bottom forces the top, which is running on the same thread a million frames up: the
// re-entrant force raises cyclic_force_error, which comes out at the top; nothing crashes and
// every cell stays deferred until the bottom stops forcing the top.
TEST_P(Depth, ReentrantForceAtTheBottomRaisesCyclicForceError) {
  run([] {
    bool reenter = true;
    const Lazy<int>* top = nullptr;
    const cyclic_force_error* raised = nullptr;
    std::vector<Lazy<int>> cells;
    cells.reserve(static_cast<std::size_t>(depth) + 1);
    cells.push_back(Lazy<int>::deferred([&]() -> int {
      if (!reenter) return 0;
      try {
        return top->force();
      } catch (const cyclic_force_error& error) {
        raised = &error;
        throw;
      }
    }));
    for (int i = 1; i <= depth; ++i) {
      cells.push_back(Lazy<int>::deferred([below = cells.back()] { return below.force() + 1; }));
    }
    top = &cells.back();

    bool same_object = false;
    try {
      (void)top->force();
      ADD_FAILURE() << "the re-entrant force did not raise";
    } catch (const cyclic_force_error& error) {
      same_object = &error == raised;
    }
    EXPECT_TRUE(same_object);
    for (const auto& cell : cells) ASSERT_FALSE(cell.is_evaluated());

    reenter = false;
    EXPECT_EQ(top->force(), depth);
  });
}

TEST_P(Depth, ReleaseUnforcedChainOfCells) {
  run([] {
    CellChain chain(depth);
    Lazy<int> top = chain.top();
    chain.cells.clear();
    EXPECT_EQ(Alive::count.load(), depth + 1);
    top = Lazy<int>::evaluated(0);
    EXPECT_EQ(Alive::count.load(), 0);
  });
}

// A chain of function values: each calls the one below it; the bottom forces the argument, or
// throws while `bottom_fails` is set.
TEST_P(Depth, CallChainOfFunctions) {
  run([] {
    bool bottom_fails = false;
    const Failure* thrown = nullptr;
    Counter calls;
    Function chain([&, alive = Alive()](const Lazy<int>& x) -> int {
      calls.runs.fetch_add(1);
      if (bottom_fails) throw_noting_address(thrown);
      return x.force();
    });
    for (int i = 1; i <= depth; ++i) {
      chain = Function([&, below = chain, alive = Alive()](const Lazy<int>& x) {
        calls.runs.fetch_add(1);
        return below(x) + 1;
      });
    }
    Counter argument_runs;
    auto argument = kestrane_test::counted(argument_runs, 7);
    EXPECT_EQ(chain(argument), depth + 7);
    EXPECT_EQ(*calls, depth + 1);
    EXPECT_EQ(*argument_runs, 1);

    bottom_fails = true;
    bool same_object = false;
    try {
      (void)chain(argument);
      ADD_FAILURE() << "the bottom's failure did not come out";
    } catch (const Failure& failure) {
      same_object = &failure == thrown;
    }
    EXPECT_TRUE(same_object);
    EXPECT_EQ(*calls, 2 * (depth + 1));
  });
}

// exercise5 applied a million times, each result's content the premise of the next: deriving
// the last box forces a million deferred applications, each calling `increment` once.
TEST_P(Depth, Exercise5ChainThenDerive) {
  run([] {
    bool bottom_fails = true;
    const Failure* thrown = nullptr;
    Counter increments;
    const auto increment = evaluated(Function([&](const Lazy<int>& x) {
      increments.runs.fetch_add(1);
      return x.force() + 1;
    }));
    auto bottom = Lazy<int>::deferred([&, alive = Alive()]() -> int {
      if (bottom_fails) throw_noting_address(thrown);
      return 0;
    });
    std::vector<Lazy<int>> contents{bottom};
    contents.reserve(static_cast<std::size_t>(depth) + 1);
    Proposition<int> box = Proof(bottom);
    for (int i = 1; i <= depth; ++i) {
      box = exercise5(Proof(evaluated(Pair<int, Function>(box.content(), increment))));
      contents.push_back(box.content());
    }
    EXPECT_EQ(*increments, 0);

    bool same_object = false;
    try {
      (void)derive(box);
      ADD_FAILURE() << "the bottom's failure did not come out";
    } catch (const Failure& failure) {
      same_object = &failure == thrown;
    }
    EXPECT_TRUE(same_object);
    EXPECT_EQ(*increments, depth);
    for (const auto& content : contents) ASSERT_FALSE(content.is_evaluated());

    bottom_fails = false;
    EXPECT_EQ(derive(box), depth);
    EXPECT_EQ(*increments, 2 * depth);
    EXPECT_EQ(derive(box), depth);
    EXPECT_EQ(*increments, 2 * depth);
  });
}

// exercise1 applied a million times, chaining each result with `increment`: calling the last
// function calls every function below it once, through a million deferred applications.
TEST_P(Depth, Exercise1ChainThenDeriveAndCall) {
  run([] {
    Counter increments;
    const auto increment = evaluated(Function([&](const Lazy<int>& x) {
      increments.runs.fetch_add(1);
      return x.force() + 1;
    }));
    auto chained = evaluated(Function([alive = Alive()](const Lazy<int>& x) { return x.force(); }));
    for (int i = 1; i <= depth; ++i) {
      chained = evaluated(
          derive(exercise1(Proof(evaluated(Pair<Function, Function>(chained, increment))))));
    }
    EXPECT_EQ(*increments, 0);
    EXPECT_EQ(chained.force()(evaluated(3)), depth + 3);
    EXPECT_EQ(*increments, depth);
  });
}

INSTANTIATE_TEST_SUITE_P(Threads, Depth,
                         testing::Values(Where::main_thread, Where::small_stack_thread),
                         [](const auto& info) {
                           return info.param == Where::main_thread ? "MainThread"
                                                                   : "SmallStackThread";
                         });

// Release of chains whose links are held through each kind of holder. Link i is a cell holding
// a function value that calls link i - 1 and adds one; link i - 1 is held inside a value of the
// holder kind, which link i's computation holds (unforced chains) or its function value holds
// (forced chains).
template <class Held, class Reach>
Lazy<Function> link(Held held, Reach reach) {
  return Lazy<Function>::deferred([held = std::move(held), reach, alive = Alive()] {
    return Function([held, reach, alive](const Lazy<int>& x) { return reach(held)(x) + 1; });
  });
}

// A kind of holder: its name, and how to make a link over the link below with it.
struct Holder {
  const char* name;
  Lazy<Function> (*link_over)(const Lazy<Function>& below);
};

const Holder holders[] = {
    {"Computation",
     [](const Lazy<Function>& below) {
       return link(below, [](const Lazy<Function>& held) { return held.force(); });
     }},
    {"Pair",
     [](const Lazy<Function>& below) {
       return link(Pair<Function, int>(below, evaluated(0)),
                   [](const Pair<Function, int>& held) { return held.first().force(); });
     }},
    {"Triple",
     [](const Lazy<Function>& below) {
       return link(Triple<int, int, Function>(evaluated(0), evaluated(0), below),
                   [](const Triple<int, int, Function>& held) { return held.third().force(); });
     }},
    {"Left",
     [](const Lazy<Function>& below) {
       return link(Either<Function, int>(Left(below)),
                   [](const Either<Function, int>& held) { return held.left().force(); });
     }},
    {"Right",
     [](const Lazy<Function>& below) {
       return link(Either<int, Function>(Right(below)),
                   [](const Either<int, Function>& held) { return held.right().force(); });
     }},
    {"Proposition",
     [](const Lazy<Function>& below) {
       return link(Proof(below), [](const Proposition<Function>& held) { return derive(held); });
     }},
    {"Function",
     [](const Lazy<Function>& below) {
       return link(Fn<int, Function>([below](const Lazy<int>&) { return below.force(); }),
                   [](const Fn<int, Function>& held) { return held(evaluated(0)); });
     }},
};

struct ReleaseCase {
  const Holder* holder;
  bool forced;
};

std::string name(const ReleaseCase& param) {
  return std::string(param.holder->name) + (param.forced ? "Forced" : "Unforced");
}

void PrintTo(const ReleaseCase& param, std::ostream* out) { *out << name(param); }

class Release : public testing::TestWithParam<ReleaseCase> {
 protected:
  void TearDown() override { EXPECT_EQ(Alive::count.load(), 0) << "a chain was not released"; }
};

TEST_P(Release, ChainOfAMillionLinks) {
  const ReleaseCase param = GetParam();
  auto top = evaluated(Function([alive = Alive()](const Lazy<int>& x) { return x.force(); }));
  for (int i = 1; i <= depth; ++i) {
    top = param.holder->link_over(top);
    if (param.forced) (void)top.force();
  }
  EXPECT_EQ(Alive::count.load(), depth + 1);
  top = evaluated(Function([](const Lazy<int>& x) { return x.force(); }));
  EXPECT_EQ(Alive::count.load(), 0);
}

std::vector<ReleaseCase> release_cases() {
  std::vector<ReleaseCase> cases;
  for (const Holder& holder : holders) {
    cases.push_back({&holder, false});
    cases.push_back({&holder, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Holders, Release, testing::ValuesIn(release_cases()),
                         [](const auto& info) { return name(info.param); });

}  // namespace
