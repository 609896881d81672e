// show and operator<<: the text of every kind of evidence in every state of its cells, without
// forcing, waiting or calling anything; the depth limit; a chain of a million cells; and cells
// that other threads force while they are shown.
#include <kestrane/PropositionalLogic.hpp>

#include "support/counting.hpp"
#include "support/latch.hpp"
#include "support/thread_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace show_fixture {

// A caller's type without operator<<, shown by its name.
struct Opaque {
  int x;
};

// A caller's type with operator<<.
struct Celsius {
  int degrees;
  friend std::ostream& operator<<(std::ostream& out, const Celsius& c) {
    return out << c.degrees << " C";
  }
};

// A caller's linked chain of cells, written by its own operator<<, which writes the next cell
// with the library's operator<<.
struct Link {
  int value;
  std::shared_ptr<const PropositionalLogic::Lazy<Link>> next;
  friend std::ostream& operator<<(std::ostream& out, const Link& link) {
    out << "Link(" << link.value;
    if (link.next) out << ", " << *link.next;
    return out << ')';
  }
};

}  // namespace show_fixture

namespace {

using namespace PropositionalLogic;
using kestrane_test::counted;
using kestrane_test::Counter;
using kestrane_test::failing;
using show_fixture::Celsius;
using show_fixture::Link;
using show_fixture::Opaque;

struct Case {
  const char* expected;
  std::function<std::string()> shown;
  std::function<std::string()> streamed;
};

template <class T>
Case text_of(const char* expected, T value) {
  auto held = std::make_shared<const T>(std::move(value));
  return {expected, [held] { return show(*held); },
          [held] {
            std::ostringstream out;
            out << *held;
            return out.str();
          }};
}

TEST(Show, EveryKindOfEvidenceInEveryStateWithoutForcingAnything) {
  Counter runs;
  const auto deferred_int = counted(runs, 7);
  const auto failed = failing<int>(runs, "fails");
  EXPECT_THROW((void)failed.force(), kestrane_test::Failure);  // stays deferred
  const Fn<int, int> built([](const Lazy<int>& x) { return x.force(); });
  const Fn<Either<Not<int>, long>, Fn<int, long>> constant = exercise11;
  const Fn<Proposition<Pair<int, int>>, Pair<int, int>> unpack = example3;
  Fn<int, int> moved_from = built;
  const Fn<int, int> taker = std::move(moved_from);

  const std::vector<Case> cases = {
      text_of("_", deferred_int),
      text_of("_", failed),
      text_of("42", evaluated(42)),
      text_of("<empty>", Lazy<int>()),
      text_of("\"two words\"", evaluated(std::string("two words"))),
      text_of("true", evaluated(true)),
      text_of("20 C", evaluated(Celsius{20})),
      text_of("<show_fixture::Opaque>", evaluated(Opaque{1})),
      text_of("Pair(1, _)", Pair<int, int>(evaluated(1), deferred_int)),
      text_of("Triple(_, 2, <empty>)", Triple<int, int, int>(deferred_int, evaluated(2), {})),
      text_of("Left(_)", Left(deferred_int)),
      text_of("Right(3)", Right(evaluated(3))),
      text_of("Left(_)", Either<int, long>(Left(deferred_int))),
      text_of("Right(4)", Either<int, long>(Right(evaluated(4L)))),
      text_of("Proof(_)", Proof(deferred_int)),
      text_of("Proof(Proof(Pair(_, 5)))",
              evaluated(
                  Proof(evaluated(Proof(evaluated(Pair<int, int>(deferred_int, evaluated(5)))))))),
      text_of("Decidable(Left(_))",
              Decidable<int>{evaluated(Either<int, Not<int>>(Left(deferred_int)))}),
      text_of("<function>", built),
      text_of("exercise11", constant),
      text_of("example3", evaluated(unpack)),
      text_of("<empty>", moved_from),
      text_of("p(_)", p(deferred_int)),
      text_of("exercise11(Right(_))", exercise11(evaluated(Either<Not<int>, long>(
                                          Right(Lazy<long>::deferred([] { return 1L; })))))),
  };
  for (const auto& row : cases) {
    EXPECT_EQ(row.shown(), row.expected);
    EXPECT_EQ(row.streamed(), row.expected);
  }
  EXPECT_EQ(*runs, 1);  // only the failed cell's own force ran
}

TEST(Show, CellBeingComputedShowsAsDeferred) {
  std::optional<Lazy<Pair<int, int>>> cell;
  std::string seen_from_inside;
  cell.emplace(Lazy<Pair<int, int>>::deferred([&] {
    seen_from_inside = show(*cell);
    return Pair<int, int>(evaluated(1), evaluated(2));
  }));
  EXPECT_EQ(show(*cell), "_");
  (void)cell->force();
  EXPECT_EQ(seen_from_inside, "_");
  EXPECT_EQ(show(*cell), "Pair(1, 2)");
}

TEST(Show, ElidesWhatLiesBeyondTheDepthLimit) {
  const auto nested = Proof(evaluated(
      Pair<Either<int, int>, int>(evaluated(Either<int, int>(Left(evaluated(1)))), evaluated(2))));
  EXPECT_EQ(show(nested, 0), "Proof(...)");
  EXPECT_EQ(show(nested, 1), "Proof(Pair(..., ...))");
  EXPECT_EQ(show(nested, 2), "Proof(Pair(Left(...), 2))");
  EXPECT_EQ(show(nested, 3), "Proof(Pair(Left(1), 2))");
  EXPECT_EQ(show(nested), "Proof(Pair(Left(1), 2))");
}

// A chain of a million cells that recurses through the caller's own operator<<: the depth limit
// holds through it, and without a limit the whole chain is shown without running out of stack.
TEST(Show, ChainOfAMillionCellsThroughTheCallersOperator) {
#if KESTRANE_RUNTIME_PORTABLE
  GTEST_SKIP() << "native runtime only: a million nested shows need stack segments";
#endif
  constexpr int length = 1'000'000;
  auto chain = Lazy<Link>::evaluated(Link{0, nullptr});
  for (int i = 1; i < length; ++i) {
    chain = Lazy<Link>::evaluated(Link{i, std::make_shared<const Lazy<Link>>(chain)});
  }
  EXPECT_EQ(show(chain, 2), "Link(999999, Link(999998, Link(999997, ...)))");

  std::ostringstream streamed;
  streamed << chain;  // at the default depth, 64
  const std::string& text = streamed.str();
  const std::string deepest_shown = "Link(999935, ...)" + std::string(64, ')');
  ASSERT_GT(text.size(), deepest_shown.size());
  EXPECT_EQ(text.substr(text.size() - deepest_shown.size()), deepest_shown);

  const std::string whole = show(chain, length);
  EXPECT_EQ(whole.substr(0, 26), "Link(999999, Link(999998, ");
  const std::size_t last = whole.find("Link(0)");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(whole.substr(last), "Link(0)" + std::string(length - 1, ')'));
}

// Shows never wait: a cell that another thread is computing shows as `_` while that thread is
// held inside the computation until the show has returned.
TEST(Show, NeverWaitsForACellAnotherThreadIsComputing) {
  kestrane_test::Latch started(1);
  kestrane_test::Latch shown(1);
  const auto cell = Lazy<int>::deferred([&] {
    started.count_down();
    shown.wait();
    return 9;
  });
  const auto pair = Pair<int, int>(cell, evaluated(1));
  std::string while_running;
  kestrane_test::run_concurrently({
      [&] { (void)cell.force(); },
      [&] {
        started.wait();
        while_running = show(pair);
        shown.count_down();
      },
  });
  EXPECT_EQ(while_running, "Pair(_, 1)");
  EXPECT_EQ(show(pair), "Pair(9, 1)");
}

// Threads force the cells of one structure while others show it: every text is one of the states
// the structure passes through, and once every force has returned, the shows see every value.
TEST(Show, ShowsWhileOtherThreadsForceTheSameCells) {
  constexpr int width = 64;
  std::vector<Lazy<int>> cells;
  for (int i = 0; i < width; ++i) cells.push_back(Lazy<int>::deferred([i] { return i; }));
  std::atomic<int> forcers_done{0};
  std::atomic<int> malformed{0};
  kestrane_test::Latch go(4);
  auto force_all = [&](bool backwards) {
    go.arrive_and_wait();
    for (int k = 0; k < width; ++k) {
      (void)cells[static_cast<std::size_t>(backwards ? width - 1 - k : k)].force();
    }
    forcers_done.fetch_add(1);
  };
  auto watch = [&] {
    go.arrive_and_wait();
    bool last_round = false;
    while (!last_round) {
      last_round = forcers_done.load() == 2;
      for (int i = 0; i < width; ++i) {
        const std::string text = show(cells[static_cast<std::size_t>(i)]);
        if (text != "_" && text != std::to_string(i)) malformed.fetch_add(1);
        if (last_round && text != std::to_string(i)) malformed.fetch_add(1);
      }
    }
  };
  kestrane_test::run_concurrently(
      {[&] { force_all(false); }, [&] { force_all(true); }, watch, watch});
  EXPECT_EQ(malformed.load(), 0);
}

}  // namespace
