// Conjunction and implication theorems: example1, example2, exercise5, exercise1.
//
// For each theorem: which cells it forces before it returns and in which order, what it leaves
// deferred, how often the caller's functions run, out of which operation a failure comes, which
// cells of the input its result shares, and how many heap allocations a call makes.
#include <kestrane/PropositionalLogic.hpp>

#include "support/allocation_counter.hpp"
#include "support/trace.hpp"

#include <gtest/gtest.h>

#include <memory>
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

// clang-format off
template <class First, class Second>
concept Example1Accepts = requires(const Lazy<First>& first, const Lazy<Second>& second) {
  // Checked through a requires-expression, so a refused pair of arguments makes the concept false
  // instead of stopping the build. This form passes both boxes at once; later tests give the first
  // box alone.
  example1(first, second);
};
// clang-format on

// Every proposition variable is free: distinct types everywhere.
static_assert(std::same_as<decltype(example1(std::declval<Lazy<Proposition<int>>>(),
                                             std::declval<Lazy<Proposition<long>>>())),
                           Proposition<Pair<int, long>>>);
// The premise's int is used up by the application: only the implication's right-hand side, long,
// is left in the result type.
static_assert(
    std::same_as<decltype(example2(std::declval<Lazy<Proposition<Pair<Fn<int, long>, int>>>>())),
                 Proposition<long>>);
static_assert(
    std::same_as<decltype(exercise5(std::declval<Lazy<Proposition<Pair<int, Fn<int, long>>>>>())),
                 Proposition<long>>);
// The middle type long links the two halves and does not appear in the conclusion.
static_assert(std::same_as<
              decltype(exercise1(
                  std::declval<Lazy<Proposition<Pair<Fn<int, long>, Fn<long, std::string>>>>>())),
              Proposition<Fn<int, std::string>>>);

// Modus ponens takes the implication on its own side of the pair, with a matching premise.
static_assert(ProvesFrom<decltype(exercise5), Pair<int, Fn<int, long>>>);
// The same two propositions with the implication first, which is the order example2 takes.
static_assert(!ProvesFrom<decltype(exercise5), Pair<Fn<int, long>, int>>);
// The order is right, but the premise long does not match the implication's int. C++ would convert
// long to int implicitly; the theorem does not accept that as a proof.
static_assert(!ProvesFrom<decltype(exercise5), Pair<long, Fn<int, long>>>);
static_assert(ProvesFrom<decltype(example2), Pair<Fn<int, long>, int>>);
static_assert(!ProvesFrom<decltype(example2), Pair<int, Fn<int, long>>>);
static_assert(!ProvesFrom<decltype(example2), Pair<Fn<int, long>, long>>);

// Chaining needs the middle proposition to match, in order.
static_assert(ProvesFrom<decltype(exercise1), Pair<Fn<int, long>, Fn<long, std::string>>>);
// The first implication ends in long and the second starts from int, so there is no common middle
// proposition to chain through.
static_assert(!ProvesFrom<decltype(exercise1), Pair<Fn<int, long>, Fn<int, std::string>>>);
// These are the two implications accepted above, swapped: string would have to serve as int.
static_assert(!ProvesFrom<decltype(exercise1), Pair<Fn<long, std::string>, Fn<int, long>>>);

// Theorems take proofs, not bare evidence.
static_assert(Example1Accepts<Proposition<int>, Proposition<long>>);
static_assert(!Example1Accepts<int, long>);
static_assert(!ProvesFrom<decltype(exercise5), int>);

// As function values they have exactly their statement's types.
static_assert(std::convertible_to<decltype(exercise5),
                                  Fn<Proposition<Pair<int, Fn<int, long>>>, Proposition<long>>>);
// The premise is right and the conclusion is wrong: int in place of long, although the two convert
// to each other as plain values.
static_assert(!std::convertible_to<decltype(exercise5),
                                   Fn<Proposition<Pair<int, Fn<int, long>>>, Proposition<int>>>);
// Here the conclusion is right and the premise is not: it has exercise5's component order, so the
// two theorems are not interchangeable as function values.
static_assert(!std::convertible_to<decltype(example2),
                                   Fn<Proposition<Pair<int, Fn<int, long>>>, Proposition<long>>>);

// Common fixture for the plain tests and, through ModusPonens, the typed ones. Tests label cells
// and functions in the trace, run a theorem, then compare the recorded labels with the expected
// order.
class Conjunction : public ::testing::Test {
 protected:
  // GoogleTest runs this before each test body, so the registration is finished before a body
  // opens its first AllocationCounter and cannot add to a count.
  void SetUp() override { kestrane_test::register_this_thread_with_runtime(); }

  // GoogleTest builds a new fixture object for each test, so the event list starts empty and the
  // expected lists need not allow for other tests.
  Trace trace;
};

// --- example1 ---------------------------------------------------------------------------------

TEST_F(Conjunction, Example1ForcesTheFirstBoxThenTheSecondAndNeitherContent) {
  // There are two layers of laziness here: the content cell yields the int, and the box is a
  // separate cell yielding the proof that wraps that content. Separate labels show which layer a
  // theorem forces.
  auto first_content = trace.cell("first content", 1);
  auto second_content = trace.cell("second content", std::string("two"));
  auto first = trace.box("first box", first_content);
  auto second = trace.box("second box", second_content);

  // Opened after the inputs are built and read straight after the call, so the count covers the
  // theorem alone and not the cells of the test's own setup.
  AllocationCounter allocations;
  Proposition<Pair<int, std::string>> result = example1(first, second);
  EXPECT_EQ(allocations.count(), 1u);  // the evaluated pair cell

  EXPECT_EQ(trace.events(), (Events{"first box", "second box"}));
  ASSERT_TRUE(result.content().is_evaluated());
  const Pair<int, std::string>& pair = result.content().force();
  // Compares the identity of the cells, not their values, so the check forces nothing. Sharing
  // matters because a content forced through the pair is then computed for the input's holders
  // too.
  EXPECT_TRUE(pair.first().same_cell(first_content));
  EXPECT_TRUE(pair.second().same_cell(second_content));
  EXPECT_FALSE(first_content.is_evaluated());
  EXPECT_FALSE(second_content.is_evaluated());
}

// The second box is a working one, so its label missing from the events shows that the call
// stopped at the first.
TEST_F(Conjunction, Example1FailingFirstBoxFailsTheCallBeforeTheSecondBoxIsForced) {
  PlantedFailure failure("first box");
  auto first = trace.failing_cell<Proposition<int>>("first box", failure);
  auto second = trace.box("second box", trace.cell("second content", 2));

  // Comparing addresses shows that the very exception that was planted comes out, not a copy or a
  // replacement of it.
  EXPECT_EQ(failure_from([&] { (void)example1(first, second); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"first box"}));
}

TEST_F(Conjunction, Example1FailingContentsFailOnlyWhenTheirComponentIsForced) {
  PlantedFailure first_failure("first content");
  PlantedFailure second_failure("second content");
  // Both boxes are already evaluated, so they record no events, and only the failing contents
  // could appear in the trace.
  auto result =
      example1(evaluated(Proof(trace.failing_cell<int>("first content", first_failure))),
               evaluated(Proof(trace.failing_cell<int>("second content", second_failure))));
  EXPECT_TRUE(trace.events().empty());

  const Pair<int, int> pair = derive(result);
  // The second component is forced before the first on purpose: the events then follow the order
  // of the forces, not the order in the pair, so neither component depends on the other.
  EXPECT_EQ(failure_from([&] { (void)pair.second().force(); }), second_failure.address());
  EXPECT_EQ(failure_from([&] { (void)pair.first().force(); }), first_failure.address());
  EXPECT_EQ(trace.events(), (Events{"second content", "first content"}));
}

TEST_F(Conjunction, Example1GivenTheFirstBoxAloneForcesNothingUntilTheSecondArrives) {
  PlantedFailure failure("first box");
  auto failing_first = trace.failing_cell<Proposition<int>>("first box", failure);
  auto second = trace.box("second box", trace.cell("second content", 2L));

  AllocationCounter allocations;
  // With auto the partial application keeps its own type and needs no heap. Converting it to an
  // Fn, as the next test does, costs one allocation.
  auto waiting = example1(failing_first);
  EXPECT_EQ(allocations.count(), 0u);
  EXPECT_TRUE(trace.events().empty());
  // The planted failure waits until the second argument is supplied, and it still comes before the
  // second box is forced, as in the two-argument call.
  EXPECT_EQ(failure_from([&] { (void)waiting(second); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"first box"}));
}

// Calling the waiting function twice separates what is shared from what is repeated: the first box
// is computed once for both calls, while each call forces its own second box and builds its own
// pair.
TEST_F(Conjunction, Example1WaitingFunctionRunsTheStepsAtEachCallOnTheSameFirstCell) {
  auto first_content = trace.cell("first content", 1);
  auto first = trace.box("first box", first_content);

  AllocationCounter allocations;
  Fn<Proposition<long>, Proposition<Pair<int, long>>> waiting = example1(first);
  EXPECT_EQ(allocations.count(), 1u);  // the function value holding the first box's cell
  EXPECT_TRUE(trace.events().empty());

  auto one = waiting(trace.box("second box", trace.cell("second content", 2L)));
  auto two = waiting(trace.box("another second box", trace.cell("another content", 3L)));
  // The label "first box" appears once because the first call leaves that cell evaluated and the
  // second call reads the stored proof.
  EXPECT_EQ(trace.events(), (Events{"first box", "second box", "another second box"}));
  EXPECT_FALSE(one.content().same_cell(two.content()));
  EXPECT_TRUE(derive(one).first().same_cell(first_content));
  EXPECT_TRUE(derive(two).first().same_cell(first_content));
}

// Passing one box on both sides is the case where the two components alias. Forcing the first to 5
// therefore evaluates the second as well, and the content's label is recorded once.
TEST_F(Conjunction, Example1GivenOneBoxTwiceHoldsItsContentAsBothComponents) {
  auto content = trace.cell("content", 5);
  auto box = evaluated(Proof(content));
  auto result = example1(box, box);

  const Pair<int, int> pair = derive(result);
  EXPECT_TRUE(pair.first().same_cell(pair.second()));
  EXPECT_EQ(pair.first().force(), 5);
  EXPECT_TRUE(pair.second().is_evaluated());
  EXPECT_EQ(derive(box), 5);  // computed in place through the result: nothing runs again
  EXPECT_EQ(trace.events(), (Events{"content"}));
}

// --- example2 and exercise5: modus ponens, the implication first or second -------------------

struct ImplicationFirst {
  // Each policy exposes its theorem under the same name, so the typed tests can write
  // TypeParam::theorem(box) for both. The type is deduced because the two theorems are different
  // objects.
  static constexpr const auto& theorem = example2;
  // The parameters come in the same order in both policies, implication then argument. Only the
  // returned pair differs, so a test body never has to know which side the implication is on.
  template <class A, class B>
  static Pair<Fn<A, B>, A> premise(Lazy<Fn<A, B>> implication, Lazy<A> argument) {
    return {std::move(implication), std::move(argument)};
  }
};

// The mirror of ImplicationFirst: the same parameters go into the pair with the argument first, as
// exercise5 requires.
struct ImplicationSecond {
  static constexpr const auto& theorem = exercise5;
  template <class A, class B>
  static Pair<A, Fn<A, B>> premise(Lazy<Fn<A, B>> implication, Lazy<A> argument) {
    return {std::move(argument), std::move(implication)};
  }
};

// Runs each typed test once per premise order. Expected events are the same for both, so the
// component order in the pair must not affect what is forced or when.
template <class Order>
class ModusPonens : public Conjunction {
 protected:
  template <class A, class B>
  static auto proof(Lazy<Fn<A, B>> implication, Lazy<A> argument) {
    // Box and pair are both built already evaluated, so neither records an event. Tests that use
    // this helper see events from the components and the calls alone.
    return evaluated(Proof(evaluated(Order::premise(std::move(implication), std::move(argument)))));
  }
};

using PremiseOrders = ::testing::Types<ImplicationFirst, ImplicationSecond>;
// Binds the fixture to both policies; each TYPED_TEST below is compiled and run once for each.
TYPED_TEST_SUITE(ModusPonens, PremiseOrders);

TYPED_TEST(ModusPonens, ForcesTheBoxThenThePairAndCallsTheImplicationAtTheFirstDerive) {
  // The fixture's base class depends on the template parameter, so its members are not found by
  // plain name. This reference lets the body use the short name again.
  Trace& trace = this->trace;
  auto implication = trace.cell("implication", trace.template identity<int>("call"));
  auto argument = trace.cell("argument", 7);
  auto box = trace.box("box", trace.cell("pair", TypeParam::premise(implication, argument)));

  AllocationCounter allocations;
  Proposition<int> result = TypeParam::theorem(box);
  EXPECT_EQ(allocations.count(), 1u);  // the deferred application D
  EXPECT_EQ(trace.events(), (Events{"box", "pair"}));
  // The theorem has to open the box and the pair to reach the components, but the application
  // itself waits. No component has been forced yet.
  EXPECT_FALSE(result.content().is_evaluated());

  AllocationCounter forcing;
  const int value = result.content().force();
  EXPECT_EQ(forcing.count(), 0u);
  EXPECT_EQ(value, 7);
  // "call" comes before "argument" because the implication receives the argument as an unforced
  // cell and forces it from inside its body.
  EXPECT_EQ(trace.events(), (Events{"box", "pair", "implication", "call", "argument"}));

  EXPECT_EQ(derive(result), 7);
  // The derive above reads the 7 stored by the earlier force, so the implication has run once in
  // total.
  EXPECT_EQ(trace.count("call"), 1);
  // The components D used are the input's own cells.
  EXPECT_TRUE(implication.is_evaluated());
  EXPECT_TRUE(argument.is_evaluated());
}

TYPED_TEST(ModusPonens, TwoCallsOnOneBoxBuildTwoApplicationsButComputeTheBoxOnce) {
  Trace& trace = this->trace;
  // Already evaluated, so this cell adds no label of its own; the trace keeps to the box, the
  // pair, the calls and the argument.
  auto implication = evaluated(trace.template identity<int>("call"));
  auto premise = TypeParam::premise(implication, trace.cell("argument", 3));
  auto box = trace.box("box", trace.cell("pair", premise));

  auto one = TypeParam::theorem(box);
  auto two = TypeParam::theorem(box);
  EXPECT_FALSE(one.content().same_cell(two.content()));
  EXPECT_EQ(derive(one), 3);
  EXPECT_EQ(derive(two), 3);
  // Each deferred application runs the implication for itself, hence two calls. Box, pair and
  // argument are shared cells and are computed once: the second call reads the stored 3.
  EXPECT_EQ(trace.events(), (Events{"box", "pair", "call", "argument", "call"}));
}

// The argument cell is planted to fail, so a stray force would surface as an exception and as an
// extra event. Getting 9 shows that the argument was passed on unopened.
TYPED_TEST(ModusPonens, AnImplicationThatIgnoresItsArgumentNeverForcesIt) {
  Trace& trace = this->trace;
  PlantedFailure failure("argument");
  auto result =
      TypeParam::theorem(this->proof(evaluated(trace.template constant<int>("call", 9L)),
                                     trace.template failing_cell<int>("argument", failure)));

  EXPECT_EQ(derive(result), 9L);
  EXPECT_EQ(trace.events(), (Events{"call"}));
}

// The pair must be opened before the theorem can return, so its failure belongs to the theorem
// call and no result comes back to derive from.
TYPED_TEST(ModusPonens, AFailingPairFailsTheTheoremCall) {
  Trace& trace = this->trace;
  PlantedFailure failure("pair");
  using Premise =
      decltype(TypeParam::premise(std::declval<Lazy<Fn<int, int>>>(), std::declval<Lazy<int>>()));
  auto box = trace.box("box", trace.template failing_cell<Premise>("pair", failure));

  EXPECT_EQ(failure_from([&] { (void)TypeParam::theorem(box); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"box", "pair"}));
}

// The component cells are first forced inside the deferred application, so the theorem call
// succeeds here, in contrast to a failing pair.
TYPED_TEST(ModusPonens, AFailingImplicationCellFailsTheDeriveNotTheTheoremCall) {
  Trace& trace = this->trace;
  PlantedFailure failure("implication");
  auto argument = trace.cell("argument", 1);
  Proposition<int> result = TypeParam::theorem(
      this->proof(trace.template failing_cell<Fn<int, int>>("implication", failure), argument));
  EXPECT_TRUE(trace.events().empty());

  EXPECT_EQ(failure_from([&] { (void)derive(result); }), failure.address());
  EXPECT_FALSE(result.content().is_evaluated());
  // The application is still deferred: the next derive runs it again.
  EXPECT_EQ(failure_from([&] { (void)derive(result); }), failure.address());
  // The label appears twice because a failed computation is not stored: the implication's cell
  // runs again on the second derive, unlike a cell that has produced a value.
  EXPECT_EQ(trace.events(), (Events{"implication", "implication"}));
  EXPECT_FALSE(argument.is_evaluated());
}

TYPED_TEST(ModusPonens, AFailureRaisedByTheImplicationComesOutOfDerive) {
  Trace& trace = this->trace;
  PlantedFailure failure("call");
  // The lambda refers to failure by reference, so failure is declared ahead of the function and of
  // the result whose derive will run it.
  auto raising = trace.template function<int, int>(
      "call", [&failure](const Lazy<int>&) -> int { failure.raise(); });
  Proposition<int> result = TypeParam::theorem(this->proof(evaluated(raising), evaluated(1)));

  EXPECT_EQ(failure_from([&] { (void)derive(result); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"call"}));
}

TYPED_TEST(ModusPonens, TheResultLetsGoOfTheInputsCellsOnceEvaluated) {
  Trace& trace = this->trace;
  // The token is moved, not copied, into the argument cell. A copy kept here would hold the int
  // alive and the final expired check could not succeed.
  auto token = std::make_shared<int>(4);
  std::weak_ptr<int> watch = token;
  // The lambda is called at once so that the implication, the pair and the box built inside it are
  // gone before the checks. What still keeps the token alive must then be reachable from the
  // result.
  Proposition<long> result = [&] {
    auto ignoring = trace.template constant<std::shared_ptr<int>>("call", 9L);
    return TypeParam::theorem(this->proof(evaluated(ignoring), evaluated(std::move(token))));
  }();

  EXPECT_FALSE(watch.expired());  // D holds the argument cell, and nothing else holds it
  EXPECT_EQ(derive(result), 9L);
  EXPECT_TRUE(watch.expired());  // once evaluated, D let go of it
}

// --- exercise1: chaining two implications ------------------------------------------------------

// A ∧ ¬A ⊢ ⊥: modus ponens into Bottom builds a cell that can only ever fail, with the
// refutation's own exception, each time it is forced.
TEST_F(Conjunction, ModusPonensFromAContradictionConcludesBottomWhoseForceFails) {
  PlantedFailure failure("refutation");
  // Counts runs of the refutation directly: zero after the theorem call, then one more for each
  // derive, since a failed application leaves no value to reuse.
  int calls = 0;
  Not<int> refutation([&](const Lazy<int>&) -> Bottom {
    ++calls;
    failure.raise();
  });
  Proposition<Bottom> falsity =
      exercise5(Proof(evaluated(Pair<int, Not<int>>(evaluated(1), evaluated(refutation)))));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(falsity.content().is_evaluated());

  EXPECT_EQ(failure_from([&] { (void)derive(falsity); }), failure.address());
  EXPECT_EQ(failure_from([&] { (void)derive(falsity); }), failure.address());
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(falsity.content().is_evaluated());
}

TEST_F(Conjunction, Exercise1ForcesTheBoxThenThePairAndReturnsAnEvaluatedFunction) {
  // Traced with the argument 3: this implication gives 30 as a long, and the second turns it into
  // the string "30".
  auto first = trace.cell(
      "first implication",
      trace.function<int, long>("call first", [](const Lazy<int>& z) { return z.force() * 10L; }));
  auto second =
      trace.cell("second implication",
                 trace.function<long, std::string>(
                     "call second", [](const Lazy<long>& e) { return std::to_string(e.force()); }));
  // The box and the pair each have a label, so the events can show that exercise1 opens both
  // before it returns while the two implications stay unforced.
  auto box = trace.box("box", trace.cell("pair", Pair(first, second)));

  AllocationCounter allocations;
  Proposition<Fn<int, std::string>> result = exercise1(box);
  EXPECT_EQ(allocations.count(), 2u);  // the function value H and its evaluated cell
  EXPECT_EQ(trace.events(), (Events{"box", "pair"}));
  // Unlike modus ponens, the result cell is evaluated at once. It holds a function, and building
  // that function needs neither implication's value.
  ASSERT_TRUE(result.content().is_evaluated());

  Fn<int, std::string> chained = derive(result);
  EXPECT_EQ(trace.events(), (Events{"box", "pair"}));

  auto argument = trace.cell("argument", 3);
  AllocationCounter call;
  const std::string value = chained(argument);
  EXPECT_EQ(call.count(), 1u);  // the call's own cell E
  EXPECT_EQ(value, "30");
  // The chain runs from the outside in: the second implication is forced and called with the
  // unforced E. Forcing E then forces and calls the first implication, which in turn forces the
  // argument.
  EXPECT_EQ(trace.events(), (Events{"box", "pair", "second implication", "call second",
                                    "first implication", "call first", "argument"}));
  // H holds the input's own component cells.
  EXPECT_TRUE(first.is_evaluated());
  EXPECT_TRUE(second.is_evaluated());
}

// The second implication hands its argument back unforced, so each call's E can be inspected.
TEST_F(Conjunction, Exercise1EachCallOfTheChainCallsTheSecondOnceWithItsOwnApplication) {
  auto first = trace.cell(
      "first implication",
      trace.function<int, long>("call first", [](const Lazy<int>& z) { return z.force() * 10L; }));
  auto passing_on = trace.cell("second implication",
                               trace.function<long, Pair<long, long>>(
                                   "call second", [](const Lazy<long>& e) { return Pair(e, e); }));
  auto chained = derive(exercise1(evaluated(Proof(evaluated(Pair(first, passing_on))))));
  auto argument = trace.cell("argument", 3);

  const Pair<long, long> one = chained(argument);
  const Pair<long, long> two = chained(argument);
  // Two calls of the chain force the second implication's cell once but call the function twice.
  // Nothing of the first implication shows, because neither E has been forced.
  EXPECT_EQ(trace.events(), (Events{"second implication", "call second", "call second"}));
  EXPECT_TRUE(one.first().same_cell(one.second()));
  // Each call of the chain makes its own E, so the result of one call is not carried over to the
  // other, even for the same argument cell.
  EXPECT_FALSE(one.first().same_cell(two.first()));

  EXPECT_EQ(one.first().force(), 30L);
  EXPECT_EQ(one.second().force(), 30L);
  EXPECT_EQ(two.first().force(), 30L);
  // The three forces add two runs of "call first": one and two have an E each, and one's second
  // component reads the stored 30. The implication cell and the argument were left evaluated by
  // the first run.
  EXPECT_EQ(trace.events(), (Events{"second implication", "call second", "call second",
                                    "first implication", "call first", "argument", "call first"}));
}

// Both the first implication and the argument are planted to fail, so the result "fixed" is
// reachable only if neither is forced.
TEST_F(Conjunction, Exercise1SecondImplicationIgnoringItsArgumentLeavesFirstAndArgumentAlone) {
  PlantedFailure first_failure("first implication");
  PlantedFailure argument_failure("argument");
  auto chained = derive(exercise1(evaluated(Proof(
      evaluated(Pair(trace.failing_cell<Fn<int, long>>("first implication", first_failure),
                     evaluated(trace.constant<long>("call second", std::string("fixed")))))))));

  EXPECT_EQ(chained(trace.failing_cell<int>("argument", argument_failure)), "fixed");
  EXPECT_EQ(trace.events(), (Events{"call second"}));
}

TEST_F(Conjunction, Exercise1FailingPairFailsTheTheoremCall) {
  PlantedFailure failure("pair");
  auto box =
      trace.box("box", trace.failing_cell<Pair<Fn<int, int>, Fn<int, int>>>("pair", failure));

  EXPECT_EQ(failure_from([&] { (void)exercise1(box); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"box", "pair"}));
}

// The second implication is a component of the pair, so its failure passes by both the theorem and
// the derive and appears when the chain is called.
TEST_F(Conjunction, Exercise1FailingSecondImplicationFailsTheCallOfTheChain) {
  PlantedFailure failure("second implication");
  auto chained = derive(exercise1(evaluated(
      Proof(evaluated(Pair(evaluated(trace.identity<int>("call first")),
                           trace.failing_cell<Fn<int, int>>("second implication", failure)))))));
  EXPECT_TRUE(trace.events().empty());

  EXPECT_EQ(failure_from([&] { (void)chained(evaluated(1)); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"second implication"}));
}

// One failing first implication is paired with two different second ones, to show that the failure
// surfaces where E is forced and not at a fixed point of the chain.
TEST_F(Conjunction, Exercise1FailureOfTheFirstComesOutOfWhateverForcesItsApplication) {
  PlantedFailure failure("call first");
  auto raising = evaluated(trace.function<int, long>(
      "call first", [&failure](const Lazy<int>&) -> long { failure.raise(); }));
  auto forcing = evaluated(trace.identity<long>("call second"));
  auto passing_on = evaluated(trace.function<long, Pair<long, long>>(
      "call second", [](const Lazy<long>& e) { return Pair(e, e); }));

  // The second implication forces E: the failure comes out of the chain's call.
  auto chained = derive(exercise1(evaluated(Proof(evaluated(Pair(raising, forcing))))));
  EXPECT_EQ(failure_from([&] { (void)chained(evaluated(1)); }), failure.address());

  // The second implication passes E on: the chain's call succeeds, and the failure comes out of
  // the later force of E.
  auto handing_on = derive(exercise1(evaluated(Proof(evaluated(Pair(raising, passing_on))))));
  Pair<long, long> result = handing_on(evaluated(1));
  EXPECT_EQ(failure_from([&] { (void)result.first().force(); }), failure.address());
  // The first two events belong to the chain whose second implication forces E at once. In the
  // other chain "call first" is recorded only by the later force of the component.
  EXPECT_EQ(trace.events(), (Events{"call second", "call first", "call second", "call first"}));
}

// --- The theorems as function values -----------------------------------------------------------

TEST_F(Conjunction, EachTheoremIsOneImmortalFunctionValuePerSetOfTypes) {
  using Example1 = Fn<Proposition<int>, Fn<Proposition<long>, Proposition<Pair<int, long>>>>;
  using Example2 = Fn<Proposition<Pair<Fn<int, long>, int>>, Proposition<long>>;
  using Exercise5 = Fn<Proposition<Pair<int, Fn<int, long>>>, Proposition<long>>;
  using Exercise1 = Fn<Proposition<Pair<Fn<int, long>, Fn<long, int>>>, Proposition<Fn<int, int>>>;

  // Covers all eight conversions below, two for each theorem. Both copies must name the same
  // function, so turning a theorem into a function value builds nothing on the heap.
  AllocationCounter allocations;
  Example1 example1_value = example1, example1_again = example1;
  Example2 example2_value = example2, example2_again = example2;
  Exercise5 exercise5_value = exercise5, exercise5_again = exercise5;
  Exercise1 exercise1_value = exercise1, exercise1_again = exercise1;
  EXPECT_EQ(allocations.count(), 0u);
  EXPECT_TRUE(example1_value.same_function(example1_again));
  EXPECT_TRUE(example2_value.same_function(example2_again));
  EXPECT_TRUE(exercise5_value.same_function(exercise5_again));
  EXPECT_TRUE(exercise1_value.same_function(exercise1_again));

  // Called as function values they behave as the theorems do.
  auto first = trace.box("first box", trace.cell("first content", 1));
  AllocationCounter supplying;
  // The first box is only stored at this point; it is forced, together with the second, when the
  // waiting function gets its last argument.
  Fn<Proposition<long>, Proposition<Pair<int, long>>> waiting = example1_value(first);
  EXPECT_EQ(supplying.count(), 1u);  // the waiting function value
  EXPECT_TRUE(trace.events().empty());
  (void)waiting(trace.box("second box", trace.cell("second content", 2L)));
  EXPECT_EQ(trace.events(), (Events{"first box", "second box"}));

  auto implication = evaluated(
      trace.function<int, long>("call", [](const Lazy<int>& x) { return x.force() + 1L; }));
  auto box = trace.box("box", evaluated(Pair(evaluated(41), implication)));
  AllocationCounter applying;
  Proposition<long> result = exercise5_value(box);
  EXPECT_EQ(applying.count(), 1u);
  // Supplying the box only builds the deferred application. The derive below runs the implication:
  // 41 + 1 gives 42.
  EXPECT_EQ(trace.count("call"), 0);
  EXPECT_EQ(derive(result), 42L);
}

}  // namespace
