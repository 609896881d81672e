// Function values: calls that are never remembered, arguments passed as unforced cells, shared
// and identifiable handles, deferred application, the library's constant function values, and
// the empty type Bottom with absurd.
#include <kestrane/PropositionalLogic.hpp>

#include "support/allocation_counter.hpp"
#include "support/counting.hpp"
#include "support/other_translation_unit.hpp"
#include "support/tracking.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using namespace PropositionalLogic;
using kestrane_test::AllocationCounter;
using kestrane_test::counted;
using kestrane_test::Counter;
using kestrane_test::failing;
using kestrane_test::throw_recorded;
using kestrane_test::ThrowRecord;
using kestrane_test::throws_recorded;
using kestrane_test::Witness;

// --- What the compiler accepts as a function value ----------------------------------------------

static_assert(sizeof(Fn<int, int>) == sizeof(void*));
// Not<A> is Fn<A, Bottom>, so a refutation is the same single pointer as any other function value.
static_assert(sizeof(Not<std::string>) == sizeof(void*));

inline constexpr auto forcing_body = [](const Lazy<int>& x) { return x.force(); };
// Takes a cell of another type. An int would convert to long, but a Lazy<int> is not accepted as a
// Lazy<long>.
inline constexpr auto wrong_argument_body = [](const Lazy<long>& x) { return x.force(); };
// The argument is right and only the result is wrong: a std::string does not convert to int.
inline constexpr auto wrong_result_body = [](const Lazy<int>&) { return std::string(); };
// Fits Fn<int, int> in argument and result, so the one thing that can disqualify it is that
// operator() is not const.
struct MutableBody {
  int operator()(const Lazy<int>&) { return ++calls; }
  int calls = 0;
};

// A body becomes a function value only by explicit construction, only if it takes the argument
// cell and yields the result type, and only if calling it changes nothing (function values are
// shared and may be called from any thread).
static_assert(std::is_constructible_v<Fn<int, int>, decltype(forcing_body)>);
static_assert(!std::is_convertible_v<decltype(forcing_body), Fn<int, int>>);
static_assert(!std::is_constructible_v<Fn<int, int>, decltype(wrong_argument_body)>);
static_assert(!std::is_constructible_v<Fn<int, int>, decltype(wrong_result_body)>);
static_assert(!std::is_constructible_v<Fn<int, int>, MutableBody>);
// An int result would convert to long, yet the handle does not: the result type is part of the
// statement, and no wrapping function is made silently.
static_assert(!std::is_convertible_v<Fn<int, int>, Fn<int, long>>);

// Regression: a refutation could not be built at all, since Bottom cannot be moved and the body
// concept asked for a conversion to the result type. A body declared to yield Bottom, which can
// only end by throwing, is what a refutation is made of.
inline constexpr auto refuting_body = [](const Lazy<int>&) -> Bottom {
  // Throwing is the only way out of this body, so no Bottom ever has to be constructed for the
  // declared result.
  throw std::runtime_error("refuted");
};
static_assert(std::is_constructible_v<Not<int>, decltype(refuting_body)>);

// --- Bottom and absurd --------------------------------------------------------------------------

static_assert(!std::is_default_constructible_v<Bottom>);
// The check above covers Bottom() only. An aggregate could still be made with empty braces, so
// that way in is closed separately.
static_assert(!std::is_aggregate_v<Bottom>);
// A trivially copyable type could be conjured from plain bytes, for instance with std::bit_cast,
// which would amount to a value of the empty type.
static_assert(!std::is_trivially_copyable_v<Bottom>);
static_assert(!std::is_copy_constructible_v<Bottom>);
static_assert(!std::is_move_constructible_v<Bottom>);
static_assert(!std::is_constructible_v<Bottom, int>);

// absurd yields whatever is wanted, and it never returns: this function has no return statement
// and still compiles under -Werror=return-type.
static_assert(std::is_convertible_v<std::invoke_result_t<decltype(absurd), const Bottom&>,
                                    Pair<int, std::string>>);
// Nothing calls this function; that it compiles is the whole test.
[[maybe_unused]] int evidence_from_falsity(const Bottom& nothing) { absurd(nothing); }

// --- Library constants: stateless, and converting only to function values of their statement ----

template <class... Constants>
constexpr bool all_stateless(const Constants&...) {
  // The parameters serve only to deduce the types, so constants can be listed by name; the fold
  // demands that each type is empty.
  return (std::is_empty_v<Constants> && ...);
}
static_assert(all_stateless(Proof, derive, example3, p, example1, example2, exercise5, exercise1,
                            exercise6, exercise2, exercise4, exercise3, exercise11, lem,
                            exercise7<int>));

// The accepted and refused conversions come in groups: a refused line changes one part of a
// statement that holds, so a constant that converted to just anything would fail here.
static_assert(std::is_convertible_v<decltype(Proof), Fn<int, Proposition<int>>>);
static_assert(!std::is_convertible_v<decltype(Proof), Fn<int, Proposition<long>>>);
static_assert(std::is_convertible_v<decltype(derive), Fn<Proposition<int>, int>>);
static_assert(!std::is_convertible_v<decltype(derive), Fn<Proposition<int>, long>>);
static_assert(!std::is_convertible_v<decltype(derive), Fn<int, int>>);
static_assert(
    std::is_convertible_v<decltype(example3), Fn<Proposition<Pair<int, long>>, Pair<int, long>>>);
// Same two components in the other order: unpacking a Pair<int, long> cannot yield a Pair<long,
// int>.
static_assert(
    !std::is_convertible_v<decltype(example3), Fn<Proposition<Pair<int, long>>, Pair<long, int>>>);
// derive accepts a Proposition<int>, but example3 insists that the proposition is about a Pair.
static_assert(!std::is_convertible_v<decltype(example3), Fn<Proposition<int>, int>>);
static_assert(std::is_convertible_v<decltype(p), Fn<int, Fn<long, int>>>);
// The inner function must give back the first argument's type, int here, and not that of the
// second argument.
static_assert(!std::is_convertible_v<decltype(p), Fn<int, Fn<long, long>>>);
static_assert(!std::is_convertible_v<decltype(p), Fn<int, int>>);
static_assert(std::is_convertible_v<decltype(exercise5),
                                    Fn<Proposition<Pair<int, Fn<int, long>>>, Proposition<long>>>);
// The order inside the pair matters: the premise comes first and the implication second, and the
// swapped pair is refused.
static_assert(!std::is_convertible_v<decltype(exercise5),
                                     Fn<Proposition<Pair<Fn<int, long>, int>>, Proposition<long>>>);

// --- Calls --------------------------------------------------------------------------------------

TEST(Functions, EveryCallRunsTheStepsAgainButForcesTheArgumentOnce) {
  // Counts runs of the body, while argument_runs below counts runs of the argument's computation.
  // The two must differ after two calls.
  int calls = 0;
  const Fn<int, int> successor([&calls](const Lazy<int>& x) {
    ++calls;
    return x.force() + 1;
  });
  Counter argument_runs;
  const auto x = counted(argument_runs, 4);
  EXPECT_EQ(successor(x), 5);
  EXPECT_EQ(successor(x), 5);
  // Both calls ran the body, but the cell kept its 4 after the first force, so the second call
  // only read it.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(*argument_runs, 1);
}

TEST(Functions, ArgumentArrivesAsTheVeryCellUnforced) {
  Counter argument_runs;
  const auto x = counted(argument_runs, std::string("unforced"));
  bool same_cell = false;
  bool evaluated_at_call = true;
  const Fn<std::string, int> inspect([&](const Lazy<std::string>& argument) {
    // Both facts are recorded inside the body, since only there can it be seen whether the call
    // forced the argument beforehand.
    same_cell = argument.same_cell(x);
    evaluated_at_call = argument.is_evaluated();
    return 0;
  });
  EXPECT_EQ(inspect(x), 0);
  EXPECT_TRUE(same_cell);
  EXPECT_FALSE(evaluated_at_call);
  EXPECT_EQ(*argument_runs, 0);
}

TEST(Functions, CopiesShareOneFunctionValue) {
  const Fn<int, int> original(forcing_body);
  // Built from the same body but separately, so it is a different function: identity belongs to
  // the function value, not to the code it runs.
  const Fn<int, int> built_alike(forcing_body);
  std::size_t allocations = 0;
  {
    AllocationCounter counter;
    const Fn<int, int> copy = original;
    Fn<int, int> assigned = built_alike;
    // assigned lets go of built_alike's function and shares original's; built_alike itself keeps
    // its own, as the last check confirms.
    assigned = copy;
    // The count is read before the expectations, so whatever they allocate cannot disturb it.
    allocations = counter.count();
    EXPECT_TRUE(copy.same_function(original));
    EXPECT_TRUE(assigned.same_function(original));
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_FALSE(built_alike.same_function(original));
}

TEST(Functions, FunctionValueIsOneAllocationAndACallAllocatesNothing) {
  // The capture is far larger than the handle's one pointer, so it must live on the heap, and the
  // count shows that it shares the function value's single allocation.
  std::array<char, 64> captured{};
  captured[0] = 'k';
  // Created before the counter starts, so the cell's own storage is not charged to the call.
  const auto argument = Lazy<int>::evaluated(1);
  std::size_t to_build = 0;
  std::size_t to_call = 0;
  {
    AllocationCounter counter;
    const Fn<int, int> function([captured](const Lazy<int>& x) { return x.force() + captured[0]; });
    to_build = counter.count();
    EXPECT_EQ(function(argument), 1 + 'k');
    // Subtracting what building took leaves only the call's share: a total still at 1 gives 1 - 1
    // = 0.
    to_call = counter.count() - to_build;
  }
  EXPECT_EQ(to_build, 1u);
  EXPECT_EQ(to_call, 0u);
}

TEST(Functions, StepsLiveUntilTheLastHandleIsGone) {
  std::atomic<int> destroyed{0};
  std::optional<Fn<int, int>> function;
  // The witness lives inside the body's captures, so its destruction marks the moment the body
  // itself is destroyed.
  function.emplace([witness = Witness(destroyed)](const Lazy<int>& x) { return x.force(); });
  std::optional<Fn<int, int>> copy(*function);
  EXPECT_EQ((*copy)(Lazy<int>::evaluated(2)), 2);
  // The copy still holds the function, so dropping the first handle must leave the count at 0.
  function.reset();
  EXPECT_EQ(destroyed.load(), 0);
  copy.reset();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(Functions, CallingAMovedFromFunctionThrowsEmptyHandleError) {
  Fn<int, int> function(forcing_body);
  // Taken before the move, as a reference point to show that moved_to received the original
  // function and not a rebuilt one.
  const Fn<int, int> copy = function;
  const Fn<int, int> moved_to = std::move(function);
  EXPECT_TRUE(function.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(moved_to.empty());
  EXPECT_TRUE(moved_to.same_function(copy));
  EXPECT_THROW((void)function(Lazy<int>::evaluated(1)), empty_handle_error);
  EXPECT_EQ(moved_to(Lazy<int>::evaluated(1)), 1);

  // A handle made from a library constant must become empty on a move as well, although the
  // constant behind it goes on existing.
  Fn<Proposition<int>, int> constant = derive;
  const Fn<Proposition<int>, int> kept = std::move(constant);
  EXPECT_TRUE(constant.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_THROW((void)constant(Lazy<Proposition<int>>::evaluated(Proof(Lazy<int>::evaluated(1)))),
               empty_handle_error);
  EXPECT_EQ(kept(Lazy<Proposition<int>>::evaluated(Proof(Lazy<int>::evaluated(1)))), 1);

  // A refutation throws even when it works, so the kind of exception tells the two apart:
  // empty_handle_error from the moved-from handle, the body's own runtime_error from the kept one.
  Not<int> refutation(refuting_body);
  const Not<int> refutation_kept = std::move(refutation);
  EXPECT_THROW((void)refutation(Lazy<int>::evaluated(1)),
               empty_handle_error);  // NOLINT(bugprone-use-after-move)
  EXPECT_THROW((void)refutation_kept(Lazy<int>::evaluated(1)), std::runtime_error);
}

// The message of the empty_handle_error that use() throws.
template <class Use>
std::string empty_handle_message(Use use) {
  try {
    use();
  } catch (const empty_handle_error& error) {
    return error.what();
  }
  // Matches none of the expected messages, so a call that throws nothing shows up as a readable
  // mismatch. An exception of another type passes through to the test.
  return "no empty_handle_error";
}

TEST(Functions, TheEmptyHandleErrorNamesTheHandleItsTypesAndHowItBecameEmpty) {
  Not<int> refutation(refuting_body);
  const Not<int> refutation_kept = std::move(refutation);
  // The message spells the type out as Fn<int, Bottom>, the type that Not<int> stands for.
  EXPECT_EQ(empty_handle_message([&] { (void)refutation(evaluated(1)); }),
            "PropositionalLogic: called an empty Fn<int, PropositionalLogic::Bottom> handle "
            "(moved from)");
  std::map<int, Not<int>> refutations;
  // Subscripting a missing key inserts a default-constructed handle, so this empty handle was
  // never assigned, and the message gives that cause instead of a move.
  EXPECT_EQ(empty_handle_message([&] { (void)refutations[0](evaluated(1)); }),
            "PropositionalLogic: called an empty Fn<int, PropositionalLogic::Bottom> handle "
            "(default-constructed: assign a function value to it before use)");
  Fn<Proposition<int>, int> constant = derive;
  const Fn<Proposition<int>, int> constant_kept = std::move(constant);
  EXPECT_EQ(empty_handle_message([&] { (void)constant(evaluated(Proof(evaluated(1)))); }),
            "PropositionalLogic: called an empty Fn<PropositionalLogic::Proposition<int>, int> "
            "handle (moved from)");
  // A vector built with a size holds default-constructed cells. For a cell the message says
  // "forced an empty Lazy" where a function handle says "called an empty Fn".
  const std::vector<Lazy<Pair<int, int>>> cells(1);
  EXPECT_EQ(empty_handle_message([&] { (void)cells[0].force(); }),
            "PropositionalLogic: forced an empty Lazy<PropositionalLogic::Pair<int, int>> handle "
            "(default-constructed: assign a cell to it before use)");
}

static_assert(std::is_nothrow_default_constructible_v<Fn<int, int>>);

TEST(Functions, DefaultConstructedFunctionsAreEmptyUntilAssigned) {
  // Sizing a vector and subscripting a map both need a default constructor, which is why an empty
  // state has to exist.
  std::vector<Fn<int, int>> functions(2);
  std::map<std::string, Not<int>> refutations;
  for (const auto& function : functions) {
    EXPECT_TRUE(function.empty());
    EXPECT_THROW((void)function(Lazy<int>::evaluated(1)), empty_handle_error);
  }
  // The failed call leaves the entry "none" in the map; the assignment further down fills that
  // same entry.
  EXPECT_THROW((void)refutations["none"](Lazy<int>::evaluated(1)), empty_handle_error);

  functions[1] = Fn<int, int>(forcing_body);
  // Growing may move the handles to new storage. The assigned one must survive that, and the added
  // third one starts empty.
  functions.resize(3);
  EXPECT_FALSE(functions[1].empty());
  EXPECT_EQ(functions[1](Lazy<int>::evaluated(4)), 4);
  EXPECT_TRUE(functions[2].empty());
  refutations["none"] = Not<int>(refuting_body);
  EXPECT_THROW((void)refutations["none"](Lazy<int>::evaluated(1)), std::runtime_error);
}

TEST(Functions, CallOfARefutationEndsWithTheVeryFailureItThrew) {
  ThrowRecord record;
  Counter argument_runs;
  const Not<int> refutation([&record](const Lazy<int>& x) -> Bottom {
    (void)x.force();
    // Comes after the force, so the argument is already evaluated when the call fails.
    throw_recorded(record);
  });
  const auto x = counted(argument_runs, 3);
  EXPECT_TRUE(throws_recorded(record, [&] { (void)refutation(x); }));
  // A failure is not remembered either: the second call runs the body again and throws anew, while
  // the argument's single run carries over from the first call.
  EXPECT_TRUE(throws_recorded(record, [&] { (void)refutation(x); }));
  EXPECT_EQ(*argument_runs, 1);
}

// --- Deferred application -----------------------------------------------------------------------

TEST(DeferredApplication, ForcesTheFunctionCellThenCallsItOnceWithTheArgumentUnforced) {
  std::vector<std::string> events;
  bool argument_unforced_at_call = false;
  const auto x = Lazy<int>::deferred([&events] {
    events.push_back("argument");
    return 20;
  });
  const auto f = Lazy<Fn<int, int>>::deferred([&] {
    events.push_back("function cell");
    return Fn<int, int>([&](const Lazy<int>& argument) {
      events.push_back("call");
      // Must come before the force on the next line, after which the cell would count as
      // evaluated.
      argument_unforced_at_call = argument.same_cell(x) && !argument.is_evaluated();
      return argument.force() + 1;
    });
  });

  std::optional<Lazy<int>> application;
  std::size_t to_build = 0;
  {
    AllocationCounter counter;
    // The optional stores the result in place, so the one allocation expected below is the
    // application's own cell.
    application.emplace(deferred_application(f, x));
    to_build = counter.count();
  }
  EXPECT_EQ(to_build, 1u);
  EXPECT_TRUE(events.empty());

  // The function cell yields the function, the call starts, and only the body forces x: 20 + 1 =
  // 21. The second force reads the stored 21 and adds no events.
  EXPECT_EQ(application->force(), 21);
  EXPECT_EQ(application->force(), 21);
  EXPECT_EQ(events, (std::vector<std::string>{"function cell", "call", "argument"}));
  EXPECT_TRUE(argument_unforced_at_call);
}

TEST(DeferredApplication, PlainFunctionValuesAndArgumentsStandForEvaluatedCells) {
  int calls = 0;
  const Fn<long, long> twice([&calls](const Lazy<long>& x) {
    ++calls;
    return 2 * x.force();
  });
  // The literal is an int. It is converted to the argument type long and put into an evaluated
  // cell, giving 2 * 21 = 42 once forced.
  const auto from_values = deferred_application(twice, 21);
  const auto from_cell = deferred_application(evaluated(twice), 4L);
  Counter argument_runs;
  const auto deferred_argument = counted(argument_runs, 5L);
  const auto from_function_value = deferred_application(twice, deferred_argument);
  // Building three applications has called nothing yet; each one calls the function once when it
  // is forced, which makes 3 in the end.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(from_values.force(), 42);
  EXPECT_EQ(from_cell.force(), 8);
  EXPECT_EQ(*argument_runs, 0);
  EXPECT_EQ(from_function_value.force(), 10);
  EXPECT_EQ(*argument_runs, 1);
  EXPECT_EQ(calls, 3);
  // A plain int is converted, but a Lazy<int> is not: that would need a new cell to force the old
  // one.
  static_assert(!std::invocable<decltype(deferred_application), Fn<long, long>, Lazy<int>>);
}

TEST(DeferredApplication, FunctionIgnoringItsArgumentNeverForcesIt) {
  Counter argument_runs;
  const auto doomed = failing<int>(argument_runs, "never needed");
  const auto constant = Lazy<Fn<int, std::string>>::evaluated(
      Fn<int, std::string>([](const Lazy<int>&) { return std::string("ignored"); }));
  const auto application = deferred_application(constant, doomed);
  // The application's cell type follows from the function's result type; the const comes from the
  // variable's declaration.
  static_assert(std::is_same_v<decltype(application), const Lazy<std::string>>);
  EXPECT_EQ(application.force(), "ignored");
  EXPECT_EQ(*argument_runs, 0);
}

TEST(DeferredApplication, FailureOfTheFunctionCellComesOutBeforeAnyCall) {
  ThrowRecord record;
  int cell_runs = 0;
  int calls = 0;
  const auto f = Lazy<Fn<int, int>>::deferred([&] {
    // Fails on the first run only, so the second force of the application can show that the
    // function cell is tried again.
    if (++cell_runs == 1) throw_recorded(record);
    return Fn<int, int>([&calls](const Lazy<int>& x) {
      ++calls;
      return x.force();
    });
  });
  const auto application = deferred_application(f, Lazy<int>::evaluated(8));
  EXPECT_TRUE(throws_recorded(record, [&] { (void)application.force(); }));
  EXPECT_EQ(calls, 0);
  // A failed force stores nothing in the application or in the function cell. The next force
  // therefore starts over: two runs of the cell, but just one call.
  EXPECT_FALSE(application.is_evaluated());
  EXPECT_EQ(application.force(), 8);
  EXPECT_EQ(cell_runs, 2);
  EXPECT_EQ(calls, 1);
}

TEST(DeferredApplication, FailedCallLeavesTheApplicationDeferredAndTheNextForceCallsAgain) {
  ThrowRecord record;
  int calls = 0;
  Counter cell_runs;
  const auto f = counted(cell_runs, Fn<int, int>([&](const Lazy<int>& x) {
                           // The first call fails before it touches the argument, and the second
                           // goes on to 5 * 2 = 10.
                           if (++calls == 1) throw_recorded(record);
                           return x.force() * 2;
                         }));
  const auto application = deferred_application(f, Lazy<int>::evaluated(5));
  EXPECT_TRUE(throws_recorded(record, [&] { (void)application.force(); }));
  EXPECT_FALSE(application.is_evaluated());
  EXPECT_EQ(application.force(), 10);
  EXPECT_EQ(calls, 2);
  // Unlike in the previous test the function cell succeeded, so it keeps its function, and the
  // retry repeats the call alone.
  EXPECT_EQ(*cell_runs, 1);
}

// --- Library constants --------------------------------------------------------------------------

TEST(LibraryConstants, ConvertingAConstantYieldsTheSameFunctionEveryTimeWithoutAllocating) {
  std::size_t allocations = 0;
  {
    AllocationCounter counter;
    const Fn<Proposition<int>, int> first = derive;
    const Fn<Proposition<int>, int> second = derive;
    const Fn<Proposition<int>, int> copy = first;
    const Fn<int, Fn<long, int>> k = p;
    const Fn<int, Fn<long, int>> k_again = p;
    allocations = counter.count();
    EXPECT_TRUE(first.same_function(second));
    EXPECT_TRUE(copy.same_function(second));
    EXPECT_TRUE(k.same_function(k_again));
  }
  EXPECT_EQ(allocations, 0u);
  const Fn<Proposition<int>, int> here = derive;
  // The other handle is converted in a different translation unit, so this fails if each unit had
  // its own copy of the constant's function.
  EXPECT_TRUE(here.same_function(kestrane_test::derive_from_another_unit()));
}

TEST(LibraryConstants, OneTheoremUnderTwoNamesIsOneFunctionAndTwoTheoremsAreTwo) {
  using Cases = Triple<Either<int, long>, Fn<int, short>, Fn<long, short>>;
  const Fn<Proposition<Cases>, Proposition<short>> six = exercise6;
  const Fn<Proposition<Cases>, Proposition<short>> two = exercise2;
  // Handles can be compared only when their types agree, so both names are converted to the same
  // statement first.
  EXPECT_TRUE(six.same_function(two));

  using Both = Pair<int, long>;
  // For a proposition about a pair, derive and example3 fit the very same type, so only identity
  // can tell them apart.
  const Fn<Proposition<Both>, Both> derived = derive;
  const Fn<Proposition<Both>, Both> unpacked = example3;
  EXPECT_FALSE(derived.same_function(unpacked));
}

TEST(LibraryConstants, ConvertedConstantForcesWhatTheOperationForces) {
  std::vector<std::string> events;
  const auto content = Lazy<int>::deferred([&events] {
    events.push_back("content");
    return 6;
  });
  // Captures the content cell itself, so opening the box wraps that cell without forcing it. This
  // is why "box" and "content" appear as separate events in that order.
  const auto box = Lazy<Proposition<int>>::deferred([&events, content] {
    events.push_back("box");
    return Proof(content);
  });
  const Fn<Proposition<int>, int> derive_function = derive;
  EXPECT_EQ(derive_function(box), 6);
  EXPECT_EQ(events, (std::vector<std::string>{"box", "content"}));
}

// A plain value stands for a new evaluated cell wherever a call wants a Lazy<A>, as it does in
// evidence; a cell of another type is refused rather than taken for a value.
static_assert(std::invocable<const Fn<long, long>&, int>);
static_assert(std::invocable<const Fn<std::string, int>&, const char*>);
static_assert(!std::invocable<const Fn<long, long>&, const Lazy<int>&>);
static_assert(!std::invocable<const Fn<long, long>&, std::string>);
// Here the argument type is itself Lazy<int>, so the cell counts as a plain value and is wrapped
// in an outer cell.
static_assert(std::invocable<const Fn<Lazy<int>, int>&, const Lazy<int>&>);

TEST(Functions, APlainArgumentArrivesAsANewEvaluatedCell) {
  std::vector<std::string> seen;
  const Fn<std::string, std::size_t> inspect([&](const Lazy<std::string>& argument) {
    seen.push_back(argument.is_evaluated() ? "evaluated" : "deferred");
    return argument.force().size();
  });
  EXPECT_EQ(inspect("four"), 4U);
  const std::string named = "eleven char";
  EXPECT_EQ(inspect(named), 11U);
  // A named string is copied into the new cell, so the caller's variable keeps its content.
  EXPECT_EQ(named, "eleven char");
  EXPECT_EQ(inspect(std::string("moved")), 5U);
  EXPECT_EQ(seen, (std::vector<std::string>{"evaluated", "evaluated", "evaluated"}));

  // A cell given as a value of a cell type is the value, not the argument cell.
  const auto inner = deferred([] { return 7; });
  const Fn<Lazy<int>, bool> holds_inner(
      [&](const Lazy<Lazy<int>>& argument) { return argument.force().same_cell(inner); });
  // Forcing the outer cell hands back inner itself, still deferred: wrapping a cell does not force
  // it.
  EXPECT_TRUE(holds_inner(inner));
  EXPECT_FALSE(inner.is_evaluated());
}

TEST(Functions, APlainArgumentThatFailsToConvertCallsNothing) {
  struct Refused {
    explicit Refused(int) {}
    // The conversion to long happens while the argument cell is being made, before the body runs,
    // so a throw here must leave calls at 0.
    operator long() const { throw std::runtime_error("no conversion"); }
  };
  int calls = 0;
  const Fn<long, long> count([&calls](const Lazy<long>& x) {
    ++calls;
    return x.force();
  });
  EXPECT_THROW(count(Refused(1)), std::runtime_error);
  EXPECT_EQ(calls, 0);
}

// Supplying the first argument alone yields a type users can name: the operation's constant's type
// and the first argument's.
static_assert(std::is_same_v<decltype(p(std::declval<const Lazy<int>&>())),
                             PartialApplication<decltype(p), int>>);
static_assert(std::is_same_v<decltype(example1(std::declval<const Lazy<Proposition<int>>&>())),
                             PartialApplication<decltype(example1), Proposition<int>>>);
static_assert(
    std::is_same_v<decltype(exercise11(std::declval<const Lazy<Either<Not<int>, long>>&>())),
                   PartialApplication<decltype(exercise11), Either<Not<int>, long>>>);

TEST(LibraryConstants, PartialApplicationIsNamedStoredAndCalledLater) {
  struct Pending {
    // A member needs a type that can be written down, which a lambda's type would not allow.
    PartialApplication<decltype(p), int> waiting;
  };
  Counter runs;
  const auto x = counted(runs, 3);
  std::vector<Pending> pending;
  pending.push_back({p(x)});
  pending.push_back({p(x)});
  EXPECT_EQ(*runs, 0);
  EXPECT_TRUE(pending[0].waiting.first().same_cell(x));
  // p never forces its second argument, so even an empty cell will do.
  EXPECT_EQ(pending[0].waiting(Lazy<std::string>()), 3);
  EXPECT_EQ(pending[1].waiting(Lazy<long>()), 3);
  // Both pending applications hold the same cell x, so forcing either one serves both.
  EXPECT_EQ(*runs, 1);
  // A stored partial application also converts to a function value once the second argument's type
  // is fixed.
  const Fn<std::string, int> as_function = pending[1].waiting;
  EXPECT_EQ(as_function(Lazy<std::string>()), 3);
  // The second argument as a plain value: a new evaluated cell of its own type.
  EXPECT_EQ(pending[0].waiting(2L), 3);
  EXPECT_EQ(pending[0].waiting(std::string("ignored")), 3);
  EXPECT_EQ(*runs, 1);
}

TEST(LibraryConstants, ConvertedBinaryConstantForcesNothingUntilItsSecondArgument) {
  ThrowRecord record;
  int first_runs = 0;
  Counter second_runs;
  // The result type is written out because the body has no return statement from which int could
  // be deduced.
  const auto doomed = Lazy<int>::deferred([&]() -> int {
    ++first_runs;
    throw_recorded(record);
  });
  const Fn<int, Fn<std::string, int>> k = p;
  const Fn<std::string, int> waiting = k(doomed);
  EXPECT_EQ(first_runs, 0);
  // Both arguments would fail, but only the first one's recorded failure may come out, since p
  // leaves the second alone.
  EXPECT_TRUE(throws_recorded(
      record, [&] { (void)waiting(failing<std::string>(second_runs, "never forced")); }));
  EXPECT_EQ(first_runs, 1);
  EXPECT_EQ(*second_runs, 0);
}

// Regression: direct initialisation took an operation for a function body and built a new
// function value on the heap, so that show printed <function> and same_function was false.
TEST(LibraryConstants, EveryFormOfInitialisationYieldsTheOneConstant) {
  using Chain = Pair<Fn<int, long>, Fn<long, short>>;
  using Chaining = Fn<Proposition<Chain>, Proposition<Fn<int, short>>>;
  const Chaining copied = exercise1;
  std::size_t allocations = 0;
  std::vector<Chaining> stored;
  std::map<int, Chaining> named;
  // Room is made before counting starts, so that emplace_back does not charge the vector's own
  // storage to the conversion.
  stored.reserve(2);
  {
    AllocationCounter counter;
    const Chaining direct(exercise1);
    const Chaining braced{exercise1};
    stored.emplace_back(exercise1);
    allocations = counter.count();
    // The cast gives all three pointers the type const Chaining*, since a braced list in a loop
    // needs a single element type.
    for (const Chaining* function : {&direct, &braced, static_cast<const Chaining*>(&stored[0])}) {
      EXPECT_TRUE(function->same_function(copied));
      EXPECT_EQ(show(*function), "exercise1");
    }
  }
  EXPECT_EQ(allocations, 0u);
  // emplace and try_emplace construct the element in place by direct initialisation. They stay
  // outside the counter because map nodes allocate.
  named.emplace(1, exercise1);
  named.try_emplace(2, exercise1);
  EXPECT_TRUE(named.at(1).same_function(copied));
  EXPECT_TRUE(named.at(2).same_function(copied));
  EXPECT_EQ(named.at(1).constant_name(), "exercise1");

  // Operations of two arguments and exercise7 as well.
  const Fn<int, Fn<long, int>> k(p);
  const Fn<int, Fn<long, int>> k_copied = p;
  EXPECT_TRUE(k.same_function(k_copied));
  using Material = Either<Not<int>, long>;
  using Equivalence = Pair<Fn<Fn<int, long>, Material>, Fn<Material, Fn<int, long>>>;
  const Fn<Decidable<int>, Proposition<Equivalence>> seven{exercise7<long>};
  EXPECT_EQ(seven.constant_name(), "exercise7");
}

}  // namespace
