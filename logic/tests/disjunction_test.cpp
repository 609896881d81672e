// Disjunction theorems: or-elimination (exercise6, also named exercise2), exercise4 and exercise3.
//
// Each returns at once a box whose content D is deferred; the case analysis runs at D's first
// force. For each theorem: what the call forces, what D forces and builds when it runs, how often
// the caller's functions run, out of which operation a failure comes, which input cells the
// result shares, and how many heap allocations the call and D's computation make.
#include <kestrane/PropositionalLogic.hpp>

#include "support/allocation_counter.hpp"
#include "support/trace.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace PropositionalLogic;
using kestrane_test::AllocationCounter;
using kestrane_test::failure_from;
using kestrane_test::PlantedFailure;
using kestrane_test::ProvesFrom;
using kestrane_test::Trace;
using Events = Trace::Events;

// --- Statements: a proof of the wrong premise does not compile --------------------------------

using IntOrText = Either<int, std::string>;

// The call sits inside decltype with std::declval arguments, so it is type-checked but never run.
// std::same_as pins the exact conclusion: a theorem returning Proposition<int> here would stop the
// build even though int converts to long.
static_assert(
    std::same_as<decltype(exercise6(
                     std::declval<Lazy<
                         Proposition<Triple<IntOrText, Fn<int, long>, Fn<std::string, long>>>>>())),
                 Proposition<long>>);
// The second conjunct, double, has to turn up in both alternatives of the conclusion, each time
// paired with the payload type of its own side.
static_assert(
    std::same_as<decltype(exercise4(std::declval<Lazy<Proposition<Pair<IntOrText, double>>>>())),
                 Proposition<Either<Pair<int, double>, Pair<std::string, double>>>>);
static_assert(
    std::same_as<decltype(exercise3(
                     std::declval<Lazy<Proposition<Either<Pair<int, std::string>, double>>>>())),
                 Proposition<Pair<Either<int, double>, Either<std::string, double>>>>);

// Or-elimination needs each case's function on its own side, both with the same conclusion.
static_assert(
    ProvesFrom<decltype(exercise6), Triple<IntOrText, Fn<int, long>, Fn<std::string, long>>>);
// The two functions are swapped: the one taking std::string stands in the place for the left case,
// whose payload is an int.
static_assert(
    !ProvesFrom<decltype(exercise6), Triple<IntOrText, Fn<std::string, long>, Fn<int, long>>>);
// Both functions take the right payloads, but one concludes long and the other int. There is no
// single conclusion type, and the premise is refused instead of being settled by a conversion.
static_assert(
    !ProvesFrom<decltype(exercise6), Triple<IntOrText, Fn<int, long>, Fn<std::string, int>>>);
// A premise that covers only the left case is refused. The next check keeps both functions but
// puts a plain int where the disjunction belongs.
static_assert(!ProvesFrom<decltype(exercise6), Pair<IntOrText, Fn<int, long>>>);
static_assert(!ProvesFrom<decltype(exercise2), Triple<int, Fn<int, long>, Fn<std::string, long>>>);

// The distributive laws take their premise in its own shape only.
static_assert(ProvesFrom<decltype(exercise4), Pair<IntOrText, double>>);
// Conjunction is not treated as commutative here: the disjunction has to be the first component.
// The same goes for exercise3 below, where the pair has to be on the left.
static_assert(!ProvesFrom<decltype(exercise4), Pair<double, IntOrText>>);
static_assert(!ProvesFrom<decltype(exercise4), Either<Pair<int, double>, std::string>>);
static_assert(ProvesFrom<decltype(exercise3), Either<Pair<int, std::string>, double>>);
static_assert(!ProvesFrom<decltype(exercise3), Either<double, Pair<int, std::string>>>);
static_assert(!ProvesFrom<decltype(exercise3), Pair<IntOrText, double>>);

class Disjunction : public ::testing::Test {
 protected:
  // GoogleTest calls this before each test body, so whatever the registration does is over before
  // a test creates its first AllocationCounter.
  void SetUp() override { kestrane_test::register_this_thread_with_runtime(); }

  // Every test gets a new fixture and so starts with no events. Within a test the list only grows,
  // which is why later expectations repeat the earlier events as a prefix. An unchanged list after
  // a force shows that no traced cell or function ran.
  Trace trace;
};

// --- Or-elimination, under both of its names ---------------------------------------------------

struct NamedExercise6 {
  // Typed tests are parameterised by types, so each name of the theorem is wrapped in a struct.
  // The member is a reference, so TypeParam::theorem is the library's own constant and not a copy.
  static constexpr const auto& theorem = exercise6;
};
struct NamedExercise2 {
  static constexpr const auto& theorem = exercise2;
};

// The base class depends on no template parameter, but the test classes GoogleTest derives from
// this one do have a dependent base. That is why the test bodies reach members through this-> and
// write trace.template before explicit template arguments.
template <class Name>
class OrElimination : public Disjunction {
 protected:
  using Cases = Triple<IntOrText, Fn<int, long>, Fn<std::string, long>>;

  static Lazy<Proposition<Cases>> proof(Lazy<IntOrText> disjunction, Lazy<Fn<int, long>> on_left,
                                        Lazy<Fn<std::string, long>> on_right) {
    // The box and the triple are already evaluated and carry no trace label, so in tests using
    // this helper the events come only from the three components and what they hold.
    return evaluated(Proof(evaluated(Cases(disjunction, on_left, on_right))));
  }

  // The call is logged before the body forces its argument, so a traced payload appears after
  // "call on left". Since the theorem hands over the cell itself, it is this function that decides
  // whether the payload runs.
  Fn<int, long> doubling() {
    return trace.function<int, long>("call on left",
                                     [](const Lazy<int>& a) { return a.force() * 2L; });
  }
  Fn<std::string, long> measuring() {
    return trace.function<std::string, long>("call on right", [](const Lazy<std::string>& b) {
      return static_cast<long>(b.force().size());
    });
  }
};

using TheoremNames = ::testing::Types<NamedExercise6, NamedExercise2>;
TYPED_TEST_SUITE(OrElimination, TheoremNames);

// The right function's cell is one that fails when forced, so touching it would both throw and
// leave an "on right" event. With payload 4 the left function gives 4 * 2 = 8.
TYPED_TEST(OrElimination, ForcesBoxAndTripleThenOnLeftCallsOnlyTheLeftFunctionOnce) {
  Trace& trace = this->trace;
  PlantedFailure untouched("on right");
  auto payload = trace.cell("payload", 4);
  auto disjunction = trace.cell("disjunction", IntOrText(Left(payload)));
  auto on_left = trace.cell("on left", this->doubling());
  auto box =
      trace.box("box", trace.cell("triple", typename TestFixture::Cases(
                                                disjunction, on_left,
                                                trace.template failing_cell<Fn<std::string, long>>(
                                                    "on right", untouched))));

  // The counter is created after the inputs are built, so the expected count covers the theorem
  // call alone. A second counter below does the same for forcing the content.
  AllocationCounter allocations;
  Proposition<long> result = TypeParam::theorem(box);
  EXPECT_EQ(allocations.count(), 1u);  // D
  EXPECT_EQ(trace.events(), (Events{"box", "triple"}));
  EXPECT_FALSE(result.content().is_evaluated());

  AllocationCounter forcing;
  const long value = result.content().force();
  EXPECT_EQ(forcing.count(), 0u);  // the caller's result becomes D's value as it is
  EXPECT_EQ(value, 8L);
  // The order matters: the disjunction is forced first because it decides which function cell is
  // needed, then that function is called, and the payload comes last because the function asks for
  // it.
  EXPECT_EQ(trace.events(),
            (Events{"box", "triple", "disjunction", "on left", "call on left", "payload"}));

  // Deriving again reads the stored value of D: the result is still 8 and the call count stays at
  // 1.
  EXPECT_EQ(derive(result), 8L);
  EXPECT_EQ(trace.count("call on left"), 1);
  EXPECT_TRUE(disjunction.is_evaluated() && on_left.is_evaluated() && payload.is_evaluated());
}

TYPED_TEST(OrElimination, OnRightCallsOnlyTheRightFunctionOnce) {
  Trace& trace = this->trace;
  PlantedFailure untouched("on left");
  auto result = TypeParam::theorem(this->proof(
      trace.cell("disjunction", IntOrText(Right(trace.cell("payload", std::string("three"))))),
      trace.template failing_cell<Fn<int, long>>("on left", untouched),
      trace.cell("on right", this->measuring())));

  // "three" has five characters, so measuring gives 5. The second derive adds no event, and the
  // failing left function is never forced.
  EXPECT_EQ(derive(result), 5L);
  EXPECT_EQ(derive(result), 5L);
  EXPECT_EQ(trace.events(), (Events{"disjunction", "on right", "call on right", "payload"}));
}

TYPED_TEST(OrElimination, PassesThePayloadOnUnforced) {
  Trace& trace = this->trace;
  PlantedFailure failure("payload");
  // The constant function ignores its argument, so the failing payload stays untouched. If the
  // theorem forced the payload before the call, derive would throw instead of returning 7.
  auto result = TypeParam::theorem(this->proof(
      evaluated(IntOrText(Left(trace.template failing_cell<int>("payload", failure)))),
      evaluated(trace.template constant<int>("call on left", 7L)), evaluated(this->measuring())));

  EXPECT_EQ(derive(result), 7L);
  EXPECT_EQ(trace.events(), (Events{"call on left"}));
}

TYPED_TEST(OrElimination, AFailingTripleFailsTheTheoremCall) {
  Trace& trace = this->trace;
  PlantedFailure failure("triple");
  auto box =
      trace.box("box", trace.template failing_cell<typename TestFixture::Cases>("triple", failure));

  // The box and the triple are forced during the call itself, so the failure surfaces there and no
  // result exists. Comparing addresses checks that the very same exception object arrives, not
  // merely one of the same type.
  EXPECT_EQ(failure_from([&] { (void)TypeParam::theorem(box); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"box", "triple"}));
}

TYPED_TEST(OrElimination, AFailingDisjunctionFailsTheFirstDeriveNotTheTheoremCall) {
  Trace& trace = this->trace;
  PlantedFailure failure("disjunction");
  auto result =
      TypeParam::theorem(this->proof(trace.template failing_cell<IntOrText>("disjunction", failure),
                                     evaluated(this->doubling()), evaluated(this->measuring())));
  // The helper's box and triple are untraced, so an empty list here means that the call left the
  // disjunction alone.
  EXPECT_TRUE(trace.events().empty());

  EXPECT_EQ(failure_from([&] { (void)derive(result); }), failure.address());
  EXPECT_FALSE(result.content().is_evaluated());
  // D is still deferred: the next derive runs the case analysis again.
  EXPECT_EQ(failure_from([&] { (void)derive(result); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"disjunction", "disjunction"}));
}

TYPED_TEST(OrElimination, AFailureRaisedByTheCaseFunctionComesOutOfDerive) {
  Trace& trace = this->trace;
  PlantedFailure failure("call on right");
  // The lambda declares long but only raises, and it captures the failure by reference, so the
  // failure must outlive each derive. The call is logged before the body runs, hence one event
  // even though no value comes back.
  auto raising = trace.template function<std::string, long>(
      "call on right", [&failure](const Lazy<std::string>&) -> long { failure.raise(); });
  auto result =
      TypeParam::theorem(this->proof(evaluated(IntOrText(Right(evaluated(std::string("x"))))),
                                     evaluated(this->doubling()), evaluated(raising)));

  EXPECT_EQ(failure_from([&] { (void)derive(result); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"call on right"}));
}

TYPED_TEST(OrElimination, TwoCallsOnOneBoxAreIndependentButShareTheInputsCells) {
  Trace& trace = this->trace;
  auto disjunction = trace.cell("disjunction", IntOrText(Left(evaluated(1))));
  auto box = trace.box("box", trace.cell("triple", typename TestFixture::Cases(
                                                       disjunction, evaluated(this->doubling()),
                                                       evaluated(this->measuring()))));

  auto one = TypeParam::theorem(box);
  auto two = TypeParam::theorem(box);
  // Each call makes its own deferred content, so the case analysis runs once per result. The
  // events below show it: box, triple and disjunction are forced once and shared, while the left
  // function is called twice, giving 1 * 2 = 2 each time.
  EXPECT_FALSE(one.content().same_cell(two.content()));
  EXPECT_EQ(derive(one), 2L);
  EXPECT_EQ(derive(two), 2L);
  EXPECT_EQ(trace.events(),
            (Events{"box", "triple", "disjunction", "call on left", "call on left"}));
}

// The three theorems are constants: one immortal function value per set of types, which both
// names of or-elimination share.
TEST_F(Disjunction, EachTheoremIsOneImmortalFunctionValuePerSetOfTypes) {
  using OrEliminationFn =
      Fn<Proposition<Triple<IntOrText, Fn<int, long>, Fn<std::string, long>>>, Proposition<long>>;
  using Exercise4Fn = Fn<Proposition<Pair<IntOrText, double>>,
                         Proposition<Either<Pair<int, double>, Pair<std::string, double>>>>;
  using Exercise3Fn = Fn<Proposition<Either<Pair<int, std::string>, double>>,
                         Proposition<Pair<Either<int, double>, Either<std::string, double>>>>;

  // This counter covers the six conversions to function values, and the count of zero is what
  // shows that none of them allocates. It is read before the traced box is built, which would add
  // allocations of its own.
  AllocationCounter allocations;
  OrEliminationFn first_name = exercise6;
  OrEliminationFn second_name = exercise2;
  Exercise4Fn exercise4_value = exercise4, exercise4_again = exercise4;
  Exercise3Fn exercise3_value = exercise3, exercise3_again = exercise3;
  EXPECT_EQ(allocations.count(), 0u);
  EXPECT_TRUE(first_name.same_function(second_name));
  EXPECT_TRUE(exercise4_value.same_function(exercise4_again));
  EXPECT_TRUE(exercise3_value.same_function(exercise3_again));

  // Called as a function value, exercise4 forces and builds what the theorem does.
  auto box = trace.box(
      "box", trace.cell("pair", Pair(trace.cell("disjunction", IntOrText(Left(evaluated(1)))),
                                     evaluated(0.5))));
  AllocationCounter calling;
  auto result = exercise4_value(box);
  EXPECT_EQ(calling.count(), 1u);
  EXPECT_EQ(trace.events(), (Events{"box", "pair"}));
  EXPECT_TRUE(derive(result).is_left());
}

// --- exercise4: (A ∨ B) ∧ C ⊢ (A ∧ C) ∨ (B ∧ C) --------------------------------------------------

enum class Side { left, right };

// Disjunction already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class Exercise4 : public Disjunction, public ::testing::WithParamInterface<Side> {};

TEST_P(Exercise4, KeepsTheSideAndPairsThePayloadWithTheSharedSecondCell) {
  using Result = Either<Pair<int, double>, Pair<std::string, double>>;
  auto left_payload = trace.cell("left payload", 1);
  auto right_payload = trace.cell("right payload", std::string("b"));
  auto second = trace.cell("second", 2.5);
  // Both payload cells exist in each run, but only the one for the chosen side is put into the
  // disjunction. Which side it is must not change the events or the allocation counts.
  auto disjunction =
      trace.cell("disjunction", GetParam() == Side::left ? IntOrText(Left(left_payload))
                                                         : IntOrText(Right(right_payload)));
  auto box = trace.box("box", trace.cell("pair", Pair(disjunction, second)));

  AllocationCounter allocations;
  Proposition<Result> result = exercise4(box);
  EXPECT_EQ(allocations.count(), 1u);  // D
  EXPECT_EQ(trace.events(), (Events{"box", "pair"}));
  EXPECT_FALSE(result.content().is_evaluated());

  AllocationCounter forcing;
  const Result& cases = result.content().force();
  EXPECT_EQ(forcing.count(), 1u);  // the evaluated cell of the new pair
  EXPECT_EQ(trace.events(), (Events{"box", "pair", "disjunction"}));

  if (GetParam() == Side::left) {
    ASSERT_TRUE(cases.is_left());
    // The new pair's cell is already evaluated, so forcing it here runs nothing. same_cell then
    // shows that the pair holds the caller's own cells and not copies of their values.
    const Pair<int, double>& pair = cases.left().force();
    EXPECT_TRUE(pair.first().same_cell(left_payload));
    EXPECT_TRUE(pair.second().same_cell(second));
  } else {
    ASSERT_TRUE(cases.is_right());
    const Pair<std::string, double>& pair = cases.right().force();
    EXPECT_TRUE(pair.first().same_cell(right_payload));
    EXPECT_TRUE(pair.second().same_cell(second));
  }
  // Still the same three events: neither the payload nor the second component was forced by
  // building or inspecting the result.
  EXPECT_EQ(trace.events(), (Events{"box", "pair", "disjunction"}));
}

INSTANTIATE_TEST_SUITE_P(BothSides, Exercise4, ::testing::Values(Side::left, Side::right),
                         [](const ::testing::TestParamInfo<Side>& side) {
                           return side.param == Side::left ? "Left" : "Right";
                         });

// Two separate premises share one trace. The pair fails inside the theorem call, whereas the
// disjunction fails only at derive, giving "pair" and then "disjunction". The traced second cell
// never shows up, as the case analysis fails before anything could need it.
TEST_F(Disjunction, Exercise4FailingPairFailsTheCallAndFailingDisjunctionFailsTheDerive) {
  PlantedFailure pair_failure("pair");
  auto failing_pair =
      evaluated(Proof(trace.failing_cell<Pair<IntOrText, double>>("pair", pair_failure)));
  EXPECT_EQ(failure_from([&] { (void)exercise4(failing_pair); }), pair_failure.address());

  PlantedFailure disjunction_failure("disjunction");
  auto second = trace.cell("second", 1.0);
  auto result = exercise4(evaluated(Proof(
      evaluated(Pair(trace.failing_cell<IntOrText>("disjunction", disjunction_failure), second)))));
  EXPECT_EQ(failure_from([&] { (void)derive(result); }), disjunction_failure.address());
  EXPECT_EQ(trace.events(), (Events{"pair", "disjunction"}));
}

// --- exercise3: (A ∧ B) ∨ C ⊢ (A ∨ C) ∧ (B ∨ C) --------------------------------------------------

using PairOrReal = Either<Pair<int, std::string>, double>;
using Distributed = Pair<Either<int, double>, Either<std::string, double>>;

TEST_F(Disjunction, Exercise3ForcesOnlyTheBoxSoAFailingContentFailsTheDerive) {
  PlantedFailure failure("content");
  auto box = trace.box("box", trace.failing_cell<PairOrReal>("content", failure));

  AllocationCounter allocations;
  Proposition<Distributed> result = exercise3(box);
  EXPECT_EQ(allocations.count(), 1u);  // D
  // Unlike exercise4, which forces its pair during the call, exercise3 leaves the content for
  // derive, so even a failing content still yields a result.
  EXPECT_EQ(trace.events(), (Events{"box"}));

  EXPECT_EQ(failure_from([&] { (void)derive(result); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"box", "content"}));
}

TEST_F(Disjunction, Exercise3OnLeftForcesTheInnerPairButNotItsComponents) {
  auto first = trace.cell("first", 1);
  auto second = trace.cell("second", std::string("two"));
  auto inner = trace.cell("inner pair", Pair(first, second));
  auto content = trace.cell("content", PairOrReal(Left(inner)));
  auto box = evaluated(Proof(content));
  Proposition<Distributed> result = exercise3(box);
  EXPECT_TRUE(trace.events().empty());

  AllocationCounter forcing;
  const Distributed& pair = result.content().force();
  EXPECT_EQ(forcing.count(), 2u);  // the evaluated cells of the two new Left values
  // The inner pair has to be forced because its two component cells go into the two new Left
  // values. The components themselves are only passed along, which the checks below confirm.
  EXPECT_EQ(trace.events(), (Events{"content", "inner pair"}));

  // ASSERT stops the test here if either component is still deferred, since the forces that follow
  // would then do work of their own and blur what the test shows.
  ASSERT_TRUE(pair.first().is_evaluated() && pair.second().is_evaluated());
  EXPECT_TRUE(pair.first().force().left().same_cell(first));
  EXPECT_TRUE(pair.second().force().left().same_cell(second));
  EXPECT_FALSE(first.is_evaluated());
  EXPECT_FALSE(second.is_evaluated());

  // The argument's content was forced in place: unwrapping the argument runs nothing.
  (void)derive(box);
  EXPECT_EQ(trace.events(), (Events{"content", "inner pair"}));
}

TEST_F(Disjunction, Exercise3OnLeftAFailingInnerPairFailsTheDerive) {
  PlantedFailure failure("inner pair");
  // The box and the content are evaluated, so the inner pair is the only step that can fail, and
  // it is the only event.
  auto result = exercise3(evaluated(Proof(evaluated(
      PairOrReal(Left(trace.failing_cell<Pair<int, std::string>>("inner pair", failure)))))));

  EXPECT_EQ(failure_from([&] { (void)derive(result); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"inner pair"}));
}

// A cell has one type, so on a Right the components are new Right values holding the argument's
// own payload cell.
TEST_F(Disjunction, Exercise3OnRightHoldsTheArgumentsPayloadCellUnforcedInBothComponents) {
  auto payload = trace.cell("payload", 0.5);
  auto content = trace.cell("content", PairOrReal(Right(payload)));
  auto box = evaluated(Proof(content));
  Proposition<Distributed> result = exercise3(box);

  AllocationCounter forcing;
  const Distributed& pair = result.content().force();
  EXPECT_EQ(forcing.count(), 2u);  // one evaluated Right cell per component type
  EXPECT_EQ(trace.events(), (Events{"content"}));

  ASSERT_TRUE(pair.first().force().is_right() && pair.second().force().is_right());
  // Two distinct Right values refer to one payload cell, so a later force through either component
  // would serve both.
  EXPECT_TRUE(pair.first().force().right().same_cell(payload));
  EXPECT_TRUE(pair.second().force().right().same_cell(payload));
  EXPECT_FALSE(payload.is_evaluated());
  EXPECT_TRUE(content.is_evaluated());
}

// Where both components have one type they are one and the same cell.
TEST_F(Disjunction, Exercise3OnRightWithEqualComponentTypesUsesOneCellForBoth) {
  using Same = Pair<Either<int, double>, Either<int, double>>;
  auto payload = trace.cell("payload", 0.5);
  // With int on both sides of the inner pair, both components have type Either<int, double>. One
  // Right cell then fits both places, so the force allocates once where the previous test counted
  // two.
  auto result = exercise3(Proof(evaluated(Either<Pair<int, int>, double>(Right(payload)))));

  AllocationCounter forcing;
  const Same& pair = result.content().force();
  EXPECT_EQ(forcing.count(), 1u);
  EXPECT_TRUE(pair.first().same_cell(pair.second()));
  EXPECT_TRUE(pair.first().force().right().same_cell(payload));
  EXPECT_FALSE(payload.is_evaluated());
}

}  // namespace
