// Decidability and material implication: Decidable with lem, exercise11 and exercise7.
//
// For each operation: what it forces and in which order, what stays deferred, how often the
// caller's functions run, out of which operation a failure comes, which cells the results share,
// and how many heap allocations a call (and a call of the forward function) makes.
#include <kestrane/PropositionalLogic.hpp>

#include "support/allocation_counter.hpp"
#include "support/trace.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace PropositionalLogic;
using kestrane_test::AllocationCounter;
using kestrane_test::failure_from;
using kestrane_test::PlantedFailure;
using kestrane_test::Trace;
using Events = Trace::Events;

// A is int, B is std::string throughout.
using Evidence = Either<int, Not<int>>;
using Material = Either<Not<int>, std::string>;
using Forward = Fn<Fn<int, std::string>, Material>;
using Backward = Fn<Material, Fn<int, std::string>>;
using Equivalence = Pair<Forward, Backward>;

// --- Statements: a proof of the wrong statement does not compile ------------------------------

// clang-format off
template <class Disjunction, class Premise>
concept Exercise11Accepts = requires(const Lazy<Disjunction>& e, const Lazy<Premise>& a) {
  // Only the well-formedness of the call is tested, so nothing is forced. A call that does not fit
  // the statement makes the concept false instead of stopping compilation, which is what lets the
  // negated asserts below state what must be rejected.
  exercise11(e, a);
};
// clang-format on

// The forward direction that exercise7 builds from a capability, called with an implication.
// clang-format off
template <class Capability, class Implication>
concept ForwardAccepts = requires(const Capability& capability, const Lazy<Implication>& y) {
  // Only B is given explicitly; A comes from the capability. A mismatch in A therefore shows up at
  // the last step, where the forward function is applied to a cell holding an implication from
  // another type.
  derive(exercise7<std::string>(capability)).first().force()(y);
};
// clang-format on

static_assert(
    std::same_as<decltype(exercise11(std::declval<Lazy<Material>>(), std::declval<Lazy<int>>())),
                 std::string>);
static_assert(std::same_as<decltype(lem(std::declval<Decidable<int>>())), Evidence>);
static_assert(std::same_as<decltype(exercise7<std::string>(std::declval<Decidable<int>>())),
                           Proposition<Equivalence>>);

// exercise11 takes ¬A ∨ B, with a premise of that very A.
static_assert(Exercise11Accepts<Material, int>);
// Three ways to be wrong: the left side is plain evidence instead of a refutation, the two sides
// are swapped, and the premise is of a type the refutation does not speak about.
static_assert(!Exercise11Accepts<Either<int, std::string>, int>);
static_assert(!Exercise11Accepts<Either<std::string, Not<int>>, int>);
static_assert(!Exercise11Accepts<Material, long>);

// A capability for A decides A and nothing else.
static_assert(ForwardAccepts<Decidable<int>, Fn<int, std::string>>);
static_assert(!ForwardAccepts<Decidable<int>, Fn<long, std::string>>);
// int converts to long implicitly in C++, so these asserts guard against that conversion leaking
// through the wrappers, whether on the evidence, on the capability or on an operation turned into
// a function value.
static_assert(
    !std::convertible_to<decltype(lem(std::declval<Decidable<int>>())), Either<long, Not<long>>>);
static_assert(!std::convertible_to<Decidable<int>, Decidable<long>>);
static_assert(!std::convertible_to<decltype(lem), Fn<Decidable<int>, Either<long, Not<long>>>>);
static_assert(!std::convertible_to<
              decltype(exercise7<std::string>),
              Fn<Decidable<int>,
                 Proposition<Pair<Fn<Fn<long, std::string>, Either<Not<long>, std::string>>,
                                  Fn<Either<Not<long>, std::string>, Fn<long, std::string>>>>>>);
// exercise7 takes the capability itself, not a box of excluded middle.
static_assert(!std::invocable<decltype(exercise7<std::string>), Proposition<Evidence>>);

// Each test gets a fresh fixture and so starts with an empty event list. Traced cells add their
// name when their computation runs, and traced functions when they are called, so one exact list
// checks the order of forcing and the absence of repeats.
class Decidability : public ::testing::Test {
 protected:
  // Runs before the test body, so whatever this registration does for the thread happens before
  // any AllocationCounter starts.
  void SetUp() override { kestrane_test::register_this_thread_with_runtime(); }

  // A refutation that records its call and raises failure.
  Not<int> refutation(std::string_view name, const PlantedFailure& failure) {
    // The failure is captured by reference and must outlive every call of the refutation. The
    // lambda has no return statement, so it relies on raise() leaving by an exception.
    return trace.function<int, Bottom>(name,
                                       [&failure](const Lazy<int>&) -> Bottom { failure.raise(); });
  }
  // The premise is forced inside the call, so "call y" is recorded before the premise's own name:
  // a cell "a" holding 4 gives the events "call y", "a" and the result "4".
  Fn<int, std::string> describing() {
    return trace.function<int, std::string>(
        "call y", [](const Lazy<int>& a) { return std::to_string(a.force()); });
  }
  // Returns the function by value, so callers may pass the temporary that exercise7 returns and
  // keep the forward function after that temporary is gone. Nothing in the capability is forced on
  // the way.
  static Forward forward_of(const Proposition<Equivalence>& equivalence) {
    return derive(equivalence).first().force();
  }

  Trace trace;
};

// --- lem
// ------------------------------------------------------------------------------------------

TEST_F(Decidability, LemForcesTheEvidenceOnceForEveryCopyOfTheCapability) {
  // Left(a) stores the cell, not its value, so the evidence can be computed while a stays
  // deferred.
  auto a = trace.cell("a", 3);
  const Decidable<int> capability{trace.cell("evidence", Evidence(Left(a)))};
  const Decidable<int> copy = capability;
  EXPECT_TRUE(trace.events().empty());

  // Started after the cells and the capability's copy exist, so it measures the two lem calls and
  // the copying of their results into first and second.
  AllocationCounter allocations;
  const Evidence first = lem(capability);
  const Evidence second = lem(copy);
  EXPECT_EQ(allocations.count(), 0u);
  // Two calls leave one event because the capability's copy shares the evidence cell: the second
  // lem finds it evaluated.
  EXPECT_EQ(trace.events(), (Events{"evidence"}));
  EXPECT_TRUE(first.left().same_cell(a));
  EXPECT_TRUE(second.left().same_cell(a));
  EXPECT_FALSE(a.is_evaluated());
}

TEST_F(Decidability, LemPassesTheEvidencesFailureOutAndForcesAgainNextTime) {
  // Comparing addresses, not messages, shows that the very object raised comes out. A cell whose
  // computation fails is deferred again, so the second lem runs it anew and the list holds
  // "evidence" twice.
  PlantedFailure failure("evidence");
  const Decidable<int> capability{trace.failing_cell<Evidence>("evidence", failure)};

  EXPECT_EQ(failure_from([&] { (void)lem(capability); }), failure.address());
  EXPECT_EQ(failure_from([&] { (void)lem(capability); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"evidence", "evidence"}));
}

// --- exercise11: (¬A ∨ B) → (A → B)
// -----------------------------------------------------------------

TEST_F(Decidability, Exercise11OnRightForcesTheDisjunctionThenThePayloadAndNeverThePremise) {
  // The premise is planted to fail, so forcing it by mistake would both throw out of exercise11
  // and add "premise" to the events.
  PlantedFailure failure("premise");
  auto disjunction = trace.cell("disjunction", Material(Right(trace.cell("b", std::string("b")))));
  auto premise = trace.failing_cell<int>("premise", failure);

  AllocationCounter allocations;
  // The lent string is copied here. One character fits in the string's inline storage, so the copy
  // adds nothing to the count; a long payload could add an allocation that is not exercise11's.
  const std::string value = exercise11(disjunction, premise);
  EXPECT_EQ(allocations.count(), 0u);
  EXPECT_EQ(value, "b");
  EXPECT_EQ(trace.events(), (Events{"disjunction", "b"}));
}

// exercise11 and lem lend the stored value of a cell that outlives the call, and return a value
// of their own for a temporary one.
static_assert(std::same_as<decltype(exercise11(std::declval<const Lazy<Material>&>(), Lazy<int>())),
                           const std::string&>);
static_assert(std::same_as<decltype(lem(std::declval<const Decidable<int>&>())), const Evidence&>);
static_assert(
    std::same_as<decltype(lem(std::declval<const Lazy<Decidable<int>>&>())), const Evidence&>);
// A temporary cell may be the last owner of the evidence, so a reference into it could dangle once
// the full expression ends.
static_assert(std::same_as<decltype(lem(std::declval<Lazy<Decidable<int>>>())), Evidence>);

// Regression: exercise11's Right case returned the payload's value by value, copying the
// caller's evidence, and could not return a move-only one at all.
TEST_F(Decidability, Exercise11OnRightLendsThePayloadsStoredValue) {
  // A unique_ptr cannot be copied, so an exercise11 that returned this payload by value would not
  // compile here. The payload cell keeps a name so that its stored value's address can be
  // compared.
  const auto payload = evaluated(std::make_unique<std::string>("b"));
  const auto disjunction =
      evaluated(Either<Not<int>, std::unique_ptr<std::string>>(Right(payload)));
  // The premise is a temporary that dies with this statement. The reference stays valid because it
  // points into the payload's cell, which payload and disjunction both keep alive.
  const std::unique_ptr<std::string>& value = exercise11(disjunction, evaluated(1));
  EXPECT_EQ(&value, &payload.force());

  const Decidable<int> capability{evaluated(Evidence(Left(evaluated(1))))};
  // capability.lem is the evidence cell inside the capability; equal addresses show that lem lends
  // what is stored there.
  EXPECT_EQ(&lem(capability), &capability.lem.force());
}

TEST_F(Decidability, Exercise11OnLeftCallsTheRefutationWithThePremiseUnforced) {
  // The refutation raises without looking at its argument, so if the premise were evaluated
  // afterwards, exercise11 itself would have forced it.
  PlantedFailure failure("refuted");
  auto premise = trace.cell("premise", 1);
  auto disjunction =
      trace.cell("disjunction",
                 Material(Left(trace.cell("refutation", refutation("call refutation", failure)))));

  // The counted region includes raising and catching the failure, so the zero covers the whole
  // failing path and not just the steps up to the call.
  AllocationCounter allocations;
  const auto* raised = failure_from([&] { (void)exercise11(disjunction, premise); });
  EXPECT_EQ(allocations.count(), 0u);
  EXPECT_EQ(raised, failure.address());
  EXPECT_EQ(trace.events(), (Events{"disjunction", "refutation", "call refutation"}));
  EXPECT_FALSE(premise.is_evaluated());
}

TEST_F(Decidability, Exercise11PassesOutTheFailureOfWhateverItForces) {
  // All the cases below write to one trace that is checked once at the end. The first three add
  // one event each, the cell that fails, and the last adds two: the refutation's call and then the
  // premise it forces.
  PlantedFailure disjunction_failure("disjunction");
  EXPECT_EQ(failure_from([&] {
              (void)exercise11(trace.failing_cell<Material>("disjunction", disjunction_failure),
                               evaluated(1));
            }),
            disjunction_failure.address());

  PlantedFailure refutation_failure("refutation");
  EXPECT_EQ(failure_from([&] {
              (void)exercise11(evaluated(Material(Left(trace.failing_cell<Not<int>>(
                                   "refutation", refutation_failure)))),
                               evaluated(1));
            }),
            refutation_failure.address());

  PlantedFailure payload_failure("b");
  EXPECT_EQ(failure_from([&] {
              (void)exercise11(
                  evaluated(Material(Right(trace.failing_cell<std::string>("b", payload_failure)))),
                  evaluated(1));
            }),
            payload_failure.address());

  // A refutation that forces its premise passes the premise's failure on.
  PlantedFailure premise_failure("premise");
  auto forcing = trace.function<int, Bottom>("call refutation", [](const Lazy<int>& a) -> Bottom {
    (void)a.force();
    // Reached only if the premise yields a value. A function returning Bottom has nothing to
    // return, so this path must end in a throw too; the address check below would then fail, since
    // another object was raised.
    throw std::logic_error("a refutation of a premise that has evidence");
  });
  EXPECT_EQ(failure_from([&] {
              (void)exercise11(evaluated(Material(Left(evaluated(forcing)))),
                               trace.failing_cell<int>("premise", premise_failure));
            }),
            premise_failure.address());
  EXPECT_EQ(trace.events(),
            (Events{"disjunction", "refutation", "b", "call refutation", "premise"}));
}

TEST_F(Decidability, Exercise11GivenTheDisjunctionAloneForcesNothing) {
  PlantedFailure failure("disjunction");
  auto disjunction = trace.failing_cell<Material>("disjunction", failure);

  AllocationCounter allocations;
  // With the premise left out, the result only waits for it. Turning that into an Fn is a separate
  // step with its own cost, hence the second counter.
  auto waiting = exercise11(disjunction);
  EXPECT_EQ(allocations.count(), 0u);
  AllocationCounter as_function;
  Fn<int, std::string> implication = waiting;
  EXPECT_EQ(as_function.count(), 1u);  // the function value holding the disjunction's cell
  EXPECT_TRUE(trace.events().empty());

  // The disjunction is forced when the premise arrives, not when it was supplied, so its failure
  // comes out of this call.
  EXPECT_EQ(failure_from([&] { (void)implication(evaluated(1)); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"disjunction"}));
}

// --- exercise7: for a decidable A, (A → B) ⟺ (¬A ∨ B) -------------------------------------------

TEST_F(Decidability, Exercise7ForcesNothingAndItsResultIsBuiltAlready) {
  // Evidence that fails when forced turns any early forcing in exercise7 or derive into an
  // exception as well as an unexpected event.
  PlantedFailure failure("evidence");
  const Decidable<int> capability{trace.failing_cell<Evidence>("evidence", failure)};

  AllocationCounter allocations;
  Proposition<Equivalence> result = exercise7<std::string>(capability);
  EXPECT_EQ(allocations.count(),
            4u);  // forward function, its cell, the cell of exercise11, pair cell

  // The proposition already holds its pair, so derive only reads it, and copying the pair shares
  // its two cells instead of building new ones.
  AllocationCounter unwrapping;
  const Equivalence pair = derive(result);
  EXPECT_EQ(unwrapping.count(), 0u);
  EXPECT_TRUE(pair.first().is_evaluated());
  EXPECT_TRUE(pair.second().is_evaluated());
  EXPECT_TRUE(trace.events().empty());

  // The evidence's failure comes out of the forward function's call.
  auto y = trace.cell("y", describing());
  // The evidence decides which side to build, so it is forced first. When it fails, y has not been
  // touched, and the event list therefore has no "y".
  EXPECT_EQ(failure_from([&] { (void)pair.first().force()(y); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"evidence"}));
}

// Regression: given its capability as a cell, exercise7 forced that cell, so a capability that
// fails made exercise7 itself throw. The cell is the forward function's to force, at its call.
TEST_F(Decidability, Exercise7GivenACapabilityCellLeavesItToTheForwardFunction) {
  using Exercise7Fn = Fn<Decidable<int>, Proposition<Equivalence>>;
  const Exercise7Fn as_function = exercise7<std::string>;
  // Both ways of calling are erased to one signature and run through the same checks. The second
  // lambda captures as_function by reference, which is enough because the array does not outlive
  // it.
  const struct {
    const char* name;
    std::function<Proposition<Equivalence>(const Lazy<Decidable<int>>&)> build;
  } ways[] = {
      {"the operation", [](const auto& cell) { return exercise7<std::string>(cell); }},
      {"its function value", [&](const auto& cell) { return as_function(cell); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    // A trace per way keeps the first way's events out of the exact lists expected of the second.
    Trace local;
    PlantedFailure failure("capability");
    const auto capability = local.failing_cell<Decidable<int>>("capability", failure);

    // Filled inside the lambda, so that a throw from build is reported by failure_from and leaves
    // the optional empty. A nullptr from failure_from means that nothing was raised.
    std::optional<Proposition<Equivalence>> result;
    EXPECT_EQ(failure_from([&] { result.emplace(way.build(capability)); }), nullptr);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(local.events().empty());
    const Forward forward = derive(*result).first().force();
    EXPECT_TRUE(local.events().empty());

    const auto y = evaluated(describing());
    // Forced at each call because a failed cell does not stay evaluated: two calls give two
    // "capability" events. The implication is not called, as "call y" would show.
    EXPECT_EQ(failure_from([&] { (void)forward(y); }), failure.address());
    EXPECT_EQ(failure_from([&] { (void)forward(y); }), failure.address());
    EXPECT_EQ(local.events(), (Events{"capability", "capability"}));
  }
}

TEST_F(Decidability, ForwardForcesTheCapabilityCellThenItsEvidenceOnceForAllCalls) {
  auto capability = trace.cell(
      "capability", Decidable<int>{trace.cell("evidence", Evidence(Left(trace.cell("a", 4))))});
  const Forward forward = forward_of(exercise7<std::string>(capability));
  EXPECT_TRUE(trace.events().empty());

  // The first call forces the capability and its evidence, and forcing the payload then runs y,
  // which forces a. The second call finds all three cells evaluated but defers a new application
  // of y, so only "call y" is added.
  const auto y = evaluated(describing());
  EXPECT_EQ(forward(y).right().force(), "4");
  EXPECT_EQ(forward(y).right().force(), "4");
  EXPECT_EQ(trace.events(), (Events{"capability", "evidence", "call y", "a", "call y"}));
}

TEST_F(Decidability, Exercise7ResultsShareExercise11ItselfAndNothingElse) {
  // The same capability is used twice on purpose: what differs between the two results is then
  // made by each call of exercise7, not brought in by its argument.
  const Decidable<int> capability{evaluated(Evidence(Left(evaluated(1))))};
  const Proposition<Equivalence> one = exercise7<std::string>(capability);
  const Proposition<Equivalence> two = exercise7<std::string>(capability);
  const Backward library_constant = exercise11;

  EXPECT_FALSE(one.content().same_cell(two.content()));
  // References are enough here because one and two are named and outlive them.
  const Equivalence& first = derive(one);
  const Equivalence& second = derive(two);
  EXPECT_FALSE(first.first().force().same_function(second.first().force()));
  EXPECT_TRUE(first.second().force().same_function(second.second().force()));
  EXPECT_TRUE(first.second().force().same_function(library_constant));
}

TEST_F(Decidability, ForwardOnEvidenceOfADefersTheCallOfTheImplication) {
  auto a = trace.cell("a", 6);
  const Decidable<int> capability{trace.cell("evidence", Evidence(Left(a)))};
  const Forward forward = forward_of(exercise7<std::string>(capability));
  auto y = trace.cell("y", describing());
  EXPECT_TRUE(trace.events().empty());

  AllocationCounter allocations;
  // The side is chosen from the evidence alone, so is_right can be answered while y and its result
  // are still deferred.
  const Material first_result = forward(y);
  EXPECT_EQ(allocations.count(), 1u);  // D, the deferred application of y to a
  EXPECT_EQ(trace.events(), (Events{"evidence"}));
  ASSERT_TRUE(first_result.is_right());
  EXPECT_FALSE(first_result.right().is_evaluated());
  EXPECT_FALSE(y.is_evaluated());

  // The first force forces y, calls it and lets it force a; the second reads the stored string, so
  // "call y" appears once in the list below.
  EXPECT_EQ(first_result.right().force(), "6");
  EXPECT_EQ(first_result.right().force(), "6");
  EXPECT_EQ(trace.events(), (Events{"evidence", "y", "call y", "a"}));

  // Each call builds its own D: the implication runs again for the second.
  const Material second_result = forward(y);
  EXPECT_FALSE(second_result.right().same_cell(first_result.right()));
  EXPECT_EQ(second_result.right().force(), "6");
  EXPECT_EQ(trace.events(), (Events{"evidence", "y", "call y", "a", "call y"}));
}

TEST_F(Decidability, ForwardOnARefutationReturnsTheVeryRefutationCellAndLeavesYAlone) {
  PlantedFailure never("y");
  PlantedFailure refuted("refuted");
  auto refutation_cell = trace.cell("refutation", refutation("call refutation", refuted));
  // The refutation is the right side of the evidence but the left side of the material
  // implication. Its cell moves across unforced, and so the call needs no allocation.
  const Decidable<int> capability{trace.cell("evidence", Evidence(Right(refutation_cell)))};
  const Forward forward = forward_of(exercise7<std::string>(capability));

  // Planted to fail, so that any use of y on this branch would surface.
  auto y = trace.failing_cell<Fn<int, std::string>>("y", never);
  AllocationCounter allocations;
  const Material result = forward(y);
  EXPECT_EQ(allocations.count(), 0u);
  ASSERT_TRUE(result.is_left());
  EXPECT_TRUE(result.left().same_cell(refutation_cell));
  EXPECT_FALSE(refutation_cell.is_evaluated());
  EXPECT_EQ(trace.events(), (Events{"evidence"}));
}

TEST_F(Decidability, ForwardPassesTheImplicationsFailureOutOfThePayloadNotTheCall) {
  PlantedFailure failure("y");
  const Decidable<int> capability{evaluated(Evidence(Left(evaluated(1))))};
  const Forward forward = forward_of(exercise7<std::string>(capability));

  // A placeholder, so that the lambda below has something to assign to.
  Material result = Right(evaluated(std::string()));
  // The cell of y is a temporary here and is gone when the payload is forced later. The deferred
  // application must therefore hold on to that cell itself.
  EXPECT_EQ(failure_from(
                [&] { result = forward(trace.failing_cell<Fn<int, std::string>>("y", failure)); }),
            nullptr);
  EXPECT_TRUE(trace.events().empty());
  EXPECT_EQ(failure_from([&] { (void)result.right().force(); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"y"}));
}

// The two forward functions come from different copies of the capability, yet both copies lead to
// one evidence cell. The payloads built by the forward calls are dropped unforced, so no "call y"
// is recorded.
TEST_F(Decidability, EvidenceIsComputedOnceAcrossLemForwardCallsAndCopies) {
  const Decidable<int> capability{trace.cell("evidence", Evidence(Left(evaluated(2))))};
  const Decidable<int> copy = capability;
  const Forward forward = forward_of(exercise7<std::string>(capability));
  const Forward forward_of_copy = forward_of(exercise7<std::string>(copy));
  auto y = evaluated(describing());

  (void)forward(y);
  (void)lem(copy);
  (void)forward_of_copy(y);
  (void)forward(y);
  (void)lem(capability);
  EXPECT_EQ(trace.events(), (Events{"evidence"}));
}

// Backward after forward: y's result for the capability's own evidence, whatever the premise.
TEST_F(Decidability, BackwardOfForwardYieldsTheImplicationAtTheCapabilitysEvidence) {
  // The failing premise backs the claim that backward ignores it: the material implication is on
  // the right, so exercise11 takes the payload and leaves the premise alone.
  PlantedFailure failure("premise");
  auto a = trace.cell("a", 5);
  const Decidable<int> capability{evaluated(Evidence(Left(a)))};
  const Equivalence equivalence = derive(exercise7<std::string>(capability));
  const Forward forward = equivalence.first().force();
  const Backward backward = equivalence.second().force();

  // evaluated covers only the outer cell. The payload inside is still the deferred application of
  // y to a, which is why no event is recorded until the implication is called.
  auto material = evaluated(forward(evaluated(describing())));
  auto premise = trace.failing_cell<int>("premise", failure);
  AllocationCounter supplying;
  const Fn<int, std::string> implication = backward(material);
  EXPECT_EQ(supplying.count(), 1u);  // the function value holding the disjunction's cell
  EXPECT_TRUE(trace.events().empty());

  // This call runs y for the first time, including its std::to_string. The count can stay at zero
  // because the result "5" fits in the string's inline storage.
  AllocationCounter calling;
  const std::string value = implication(premise);
  EXPECT_EQ(calling.count(), 0u);
  EXPECT_EQ(value, "5");
  // Reads the payload computed by the call above, so the events still show y called once.
  EXPECT_EQ(exercise11(material, premise), "5");
  EXPECT_EQ(trace.events(), (Events{"call y", "a"}));
}

TEST_F(Decidability, EachOperationIsOneImmortalFunctionValuePerSetOfTypes) {
  using LemFn = Fn<Decidable<int>, Evidence>;
  using Exercise7Fn = Fn<Decidable<int>, Proposition<Equivalence>>;
  using Exercise11Fn = Fn<Material, Fn<int, std::string>>;

  // Covers six conversions from an operation to a function value. Zero means that each one refers
  // to a function value that already exists, which the same_function checks then confirm pair by
  // pair.
  AllocationCounter allocations;
  LemFn lem_value = lem, lem_again = lem;
  // exercise7 is the only one that needs a type argument: B does not occur in its capability,
  // while lem and exercise11 get their types from the function type they are converted to.
  Exercise7Fn exercise7_value = exercise7<std::string>, exercise7_again = exercise7<std::string>;
  Exercise11Fn exercise11_value = exercise11, exercise11_again = exercise11;
  EXPECT_EQ(allocations.count(), 0u);
  EXPECT_TRUE(lem_value.same_function(lem_again));
  EXPECT_TRUE(exercise7_value.same_function(exercise7_again));
  EXPECT_TRUE(exercise11_value.same_function(exercise11_again));

  // As function values they take the capability as a cell: exercise7 leaves it unforced, lem
  // forces it and then the evidence inside it.
  PlantedFailure failure("evidence");
  // The cell around the capability succeeds and the evidence inside it fails, so the events tell
  // how deep each operation reaches.
  auto capability =
      trace.cell("capability", Decidable<int>{trace.failing_cell<Evidence>("evidence", failure)});
  AllocationCounter calling;
  const Proposition<Equivalence> result = exercise7_value(capability);
  // The same four allocations as a direct call of exercise7 with a capability: going through the
  // function value adds none.
  EXPECT_EQ(calling.count(), 4u);
  EXPECT_TRUE(trace.events().empty());
  // lem must pass through both layers, so "capability" is recorded before "evidence" and the inner
  // failure is the one that comes out.
  EXPECT_EQ(failure_from([&] { (void)lem_value(capability); }), failure.address());
  EXPECT_EQ(trace.events(), (Events{"capability", "evidence"}));
}

}  // namespace
