// Evidence from plain values: wherever a component cell is wanted, a plain value becomes a cell
// already evaluated and a cell is taken as it is, so that premises are stated in one step. The
// laziness guarantees stay: a value given runs nothing, a deferred cell given stays deferred.
#include <kestrane/PropositionalLogic.hpp>

#include "support/counting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

using namespace PropositionalLogic;
using kestrane_test::counted;
using kestrane_test::Counter;

// Deduction takes a cell for its value type and a plain value for its own type.
static_assert(std::is_same_v<decltype(Pair(1, 2L)), Pair<int, long>>);
static_assert(std::is_same_v<decltype(Pair(std::declval<Lazy<int>>(), std::string())),
                             Pair<int, std::string>>);
static_assert(std::is_same_v<decltype(Triple(1, evaluated(2L), 'c')), Triple<int, long, char>>);
static_assert(std::is_same_v<decltype(Left(1)), Left<int>>);
static_assert(std::is_same_v<decltype(Right(evaluated(1L))), Right<long>>);
static_assert(std::is_same_v<decltype(Proof(1L)), Proposition<long>>);
static_assert(std::is_same_v<decltype(Proof(std::declval<Lazy<long>>())), Proposition<long>>);

// A computation is not a value of its result: it is refused, not run and not deferred silently.
inline constexpr auto computation = [] { return 1L; };
static_assert(!std::is_constructible_v<Pair<long, long>, decltype(computation), long>);
static_assert(!std::is_constructible_v<Left<long>, decltype(computation)>);
// A cell is never taken for a value of another type, even one it would convert to.
static_assert(!std::is_constructible_v<Pair<long, long>, Lazy<int>, long>);
static_assert(!std::is_constructible_v<Pair<std::string, long>, Lazy<const char*>, long>);
// Where the component is itself a cell type, a cell given is its value.
static_assert(std::is_constructible_v<Pair<Lazy<int>, long>, Lazy<int>, long>);

TEST(Premises, ValuesBecomeEvaluatedCellsAndCellsAreKeptAsTheyAre) {
  Counter runs;
  const auto deferred_first = counted(runs, 40L);
  const Pair<long, std::string> pair(deferred_first, "two");
  EXPECT_TRUE(pair.first().same_cell(deferred_first));
  EXPECT_FALSE(pair.first().is_evaluated());
  EXPECT_TRUE(pair.second().is_evaluated());
  EXPECT_EQ(pair.second().force(), "two");
  EXPECT_EQ(*runs, 0);

  const Pair<int, long> values(1, 2L);
  EXPECT_TRUE(values.first().is_evaluated());
  EXPECT_EQ(values.first().force() + values.second().force(), 3);

  const Triple<int, long, std::string> triple(1, deferred_first, std::string("three"));
  EXPECT_TRUE(triple.second().same_cell(deferred_first));
  EXPECT_EQ(triple.third().force(), "three");
  EXPECT_EQ(*runs, 0);

  const Either<int, long> left = Left(7);
  const Either<int, long> right = Right(deferred_first);
  EXPECT_EQ(left.left().force(), 7);
  EXPECT_TRUE(right.right().same_cell(deferred_first));
  EXPECT_EQ(*runs, 0);
}

TEST(Premises, CallableValueIsStoredAsAValueAndNeverCalled) {
  Counter calls;
  const Fn<int, int> twice([&calls](const Lazy<int>& x) {
    calls.runs.fetch_add(1);
    return 2 * x.force();
  });
  const Pair<int, Fn<int, int>> premises(21, twice);
  EXPECT_TRUE(premises.second().is_evaluated());
  EXPECT_TRUE(premises.second().force().same_function(twice));
  EXPECT_EQ(*calls, 0);
  // A library operation is a value of the function type it converts to.
  const Pair<Proposition<int>, Fn<Proposition<int>, int>> boxed(Proof(5), derive);
  EXPECT_EQ(boxed.second().force().constant_name(), "derive");
}

TEST(Premises, ATheoremTakesPremisesStatedInOneStepAndStaysLazy) {
  Counter premise_runs;
  Counter calls;
  const Fn<long, long> step([&calls](const Lazy<long>& x) {
    calls.runs.fetch_add(1);
    return x.force() + 1;
  });
  const Proposition<long> b =
      exercise5(Proof(Pair<long, Fn<long, long>>(counted(premise_runs, 41L), step)));
  EXPECT_EQ(*premise_runs, 0);
  EXPECT_EQ(*calls, 0);
  EXPECT_EQ(derive(b), 42);
  EXPECT_EQ(*premise_runs, 1);
  EXPECT_EQ(*calls, 1);

  const Proposition<long> box = Proof(41L);
  EXPECT_TRUE(box.content().is_evaluated());
  EXPECT_EQ(derive(example1(evaluated(box), evaluated(Proof(std::string("b"))))).second().force(),
            "b");
}

}  // namespace
