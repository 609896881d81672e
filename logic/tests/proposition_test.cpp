// The proof box: Proof puts a cell into a box, derive and example3 take the value out (forcing the
// box, then its content), and p, the axiom A → (B → A), forces its first argument only.
#include <kestrane/PropositionalLogic.hpp>

#include "support/allocation_counter.hpp"
#include "support/counting.hpp"
#include "support/tracking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <concepts>
#include <memory>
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

// --- What the compiler accepts ------------------------------------------------------------------

// A box is built by Proof alone.
static_assert(!std::is_constructible_v<Proposition<int>, Lazy<int>>);
// A box variable cannot be declared first and filled later: it has to be initialised, from Proof
// or from another box.
static_assert(!std::is_default_constructible_v<Proposition<int>>);
static_assert(std::is_same_v<std::invoke_result_t<decltype(Proof), Lazy<std::string>>,
                             Proposition<std::string>>);
// Proof boxes a cell as it is, or a plain value as a new evaluated cell, and takes one of them.
static_assert(std::is_same_v<std::invoke_result_t<decltype(Proof), int>, Proposition<int>>);
static_assert(!std::is_invocable_v<decltype(Proof)>);
static_assert(!std::is_invocable_v<decltype(Proof), Lazy<int>, Lazy<int>>);

// clang-format off
template <class Operation, class Argument, class Wanted>
concept yields = requires(const Operation& operation, const Argument& argument) {
  { operation(argument) } -> std::convertible_to<Wanted>;
};
// clang-format on

// derive gives back the very statement that was boxed, from the box or from a cell holding it.
static_assert(yields<decltype(derive), Proposition<int>, int>);
static_assert(yields<decltype(derive), Lazy<Proposition<int>>, int>);
// yields asks for convertibility alone, and an int would convert to long, so the exact type is
// pinned here. The argument is a temporary cell, hence long and not const long&.
static_assert(
    std::is_same_v<std::invoke_result_t<decltype(derive), Lazy<Proposition<long>>>, long>);
static_assert(!yields<decltype(derive), Proposition<int>, std::string>);
// As plain values int and long convert into each other, but a pair or function over them must not:
// swapping the components makes another statement.
static_assert(!yields<decltype(derive), Proposition<Pair<int, long>>, Pair<long, int>>);
static_assert(!yields<decltype(derive), Proposition<Fn<int, long>>, Fn<long, int>>);
// A cell is accepted for the box it holds, not for being a cell: one holding a plain int is
// refused just as the int itself is.
static_assert(!std::is_invocable_v<decltype(derive), const Lazy<int>&>);
static_assert(!std::is_invocable_v<decltype(derive), int>);

// example3 takes boxes of pairs only.
static_assert(yields<decltype(example3), Proposition<Pair<int, long>>, Pair<int, long>>);
static_assert(yields<decltype(example3), Lazy<Proposition<Pair<int, long>>>, Pair<int, long>>);
static_assert(!yields<decltype(example3), Proposition<Pair<int, long>>, Pair<long, int>>);
static_assert(!std::is_invocable_v<decltype(example3), const Proposition<int>&>);
static_assert(!std::is_invocable_v<decltype(example3), const Proposition<Fn<int, int>>&>);
static_assert(!std::is_invocable_v<decltype(example3), const Lazy<Pair<int, int>>&>);

// p(x) waits for any y and then yields x's statement, never y's.
using Waiting = std::invoke_result_t<decltype(p), const Lazy<int>&>;
// The type of the second argument stays open in p(x) and is settled by the conversion: std::string
// here, long in a test further down.
static_assert(std::is_convertible_v<Waiting, Fn<std::string, int>>);
static_assert(!std::is_convertible_v<Waiting, Fn<std::string, std::string>>);
// Refused although int converts to long: the result type has to be x's own, not one that its value
// could become.
static_assert(!std::is_convertible_v<Waiting, Fn<int, long>>);
static_assert(
    std::is_same_v<std::invoke_result_t<decltype(p), const Lazy<int>&, const Lazy<std::string>&>,
                   const int&>);

// --- Proof --------------------------------------------------------------------------------------

TEST(ProofBox, HoldsTheVeryCellUnforcedEvenWhenItWouldFail) {
  Counter runs;
  // A cell that throws when forced makes early forcing visible: had Proof or content() run it, the
  // test would fail before derive is reached. The failing run is counted too, so the count goes
  // from 0 to 1.
  const auto doomed = failing<int>(runs, "content");
  const Proposition<int> box = Proof(doomed);
  EXPECT_TRUE(box.content().same_cell(doomed));
  EXPECT_EQ(*runs, 0);
  EXPECT_THROW((void)derive(box), kestrane_test::Failure);
  EXPECT_EQ(*runs, 1);
}

TEST(ProofBox, BoxesOfOneCellShareItsValue) {
  Counter runs;
  const auto content = counted(runs, std::string("shared"));
  const auto one = Proof(content);
  const auto other = Proof(content);
  EXPECT_EQ(derive(one), "shared");
  // Nothing has been derived from other yet; its content is evaluated because both boxes hold the
  // same cell and the extraction from one filled it.
  EXPECT_TRUE(other.content().is_evaluated());
  EXPECT_EQ(derive(other), "shared");
  EXPECT_EQ(*runs, 1);
}

TEST(ProofBox, BoxAndExtractionBuildNothingOnTheHeap) {
  // The cells are made before the counter starts, so that what they cost is not charged to boxing
  // and extraction.
  const auto number = Lazy<int>::evaluated(1);
  const auto pair = Lazy<Pair<int, int>>::evaluated(Pair<int, int>(number, number));
  const auto boxed_pair = Lazy<Proposition<Pair<int, int>>>::evaluated(Proof(pair));
  std::size_t allocations = 0;
  {
    // The checks in this scope are counted as well, so they too must pass without allocating. The
    // total is copied out, and compared once the counter is gone.
    AllocationCounter counter;
    const Proposition<int> box = Proof(number);
    EXPECT_EQ(derive(box), 1);
    EXPECT_TRUE(derive(boxed_pair).first().same_cell(number));
    EXPECT_TRUE(example3(boxed_pair).second().same_cell(number));
    EXPECT_EQ(p(number, pair), 1);
    EXPECT_TRUE(p(number).first().same_cell(number));
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0u);
}

// --- derive and example3: one contract, two operations ------------------------------------------

struct ThroughDerive {
  template <class Box>
  static auto extract(const Box& box) {
    // The plain auto result drops the reference that derive lends for a named box, so the tests
    // hold a copy of the pair. Lending itself is checked by the Extraction tests. The copied pair
    // still refers to the same component cells, which is why same_cell can be asked of it.
    return derive(box);
  }
};
struct ThroughExample3 {
  template <class Box>
  static auto extract(const Box& box) {
    return example3(box);
  }
};

// A deferred box of a pair, each of whose parts logs its computation and may be made to fail.
template <class Extraction>
class Extract : public ::testing::Test {
 protected:
  using Content = Pair<int, std::string>;

  // The deferred bodies use members declared further down, such as events_ and the failure counts.
  // That works because a body runs when it is forced, in a test, after the whole fixture has been
  // built; forcing a cell during construction would break it.
  Lazy<int> first_ = Lazy<int>::deferred([this] {
    log("first");
    return 1;
  });
  Lazy<std::string> second_ = Lazy<std::string>::deferred([this] {
    log("second");
    return std::string("two");
  });
  Lazy<Content> content_ = Lazy<Content>::deferred([this] {
    // The event is logged before the possible failure, so failed runs appear in the log too. The
    // count drops before the throw: with content_failures_ at 1, the first run logs and throws,
    // and the second logs and builds the pair.
    log("content");
    if (content_failures_ > 0) {
      --content_failures_;
      throw_recorded(record_);
    }
    return Content(first_, second_);
  });
  Lazy<Proposition<Content>> box_ = Lazy<Proposition<Content>>::deferred([this] {
    log("box");
    if (box_failures_ > 0) {
      --box_failures_;
      throw_recorded(record_);
    }
    // content_ goes into the box unforced, so "box" in the log without "content" means that the
    // box was opened and nothing more.
    return Proof(content_);
  });

  void log(const char* event) { events_.emplace_back(event); }

  std::vector<std::string> events_;
  int box_failures_ = 0;
  int content_failures_ = 0;
  ThrowRecord record_;
};

using Extractions = ::testing::Types<ThroughDerive, ThroughExample3>;
// Each TYPED_TEST below runs once with derive and once with example3. The fixture is then a
// dependent base class, so its members have to be reached through this->.
TYPED_TEST_SUITE(Extract, Extractions);

TYPED_TEST(Extract, ForcesTheBoxThenTheContentAndLeavesThePartsDeferred) {
  const auto pair = TypeParam::extract(this->box_);
  // The box has to come first, since its value is what leads to the content. The absence of
  // "first" and "second" shows that neither part ran.
  EXPECT_EQ(this->events_, (std::vector<std::string>{"box", "content"}));
  EXPECT_TRUE(pair.first().same_cell(this->first_));
  EXPECT_TRUE(pair.second().same_cell(this->second_));
  EXPECT_FALSE(this->first_.is_evaluated());
  EXPECT_FALSE(this->second_.is_evaluated());
}

TYPED_TEST(Extract, SecondExtractionRunsNothing) {
  (void)TypeParam::extract(this->box_);
  const auto again = TypeParam::extract(this->box_);
  // This goes through the box's value and not its cell, and still reaches the content evaluated by
  // the first extraction: three extractions, one run of each step.
  const auto from_the_value = TypeParam::extract(this->box_.force());
  EXPECT_EQ(this->events_, (std::vector<std::string>{"box", "content"}));
  EXPECT_TRUE(again.first().same_cell(from_the_value.first()));
}

TYPED_TEST(Extract, FailingBoxComesOutUnchangedAndTheContentNeverRuns) {
  this->box_failures_ = 1;
  EXPECT_TRUE(throws_recorded(this->record_, [&] { (void)TypeParam::extract(this->box_); }));
  EXPECT_EQ(this->events_, (std::vector<std::string>{"box"}));
  // A failure is not kept as a result: the cell stays deferred, so the next extraction runs it
  // again and, with box_failures_ now 0, goes on to the content.
  EXPECT_FALSE(this->box_.is_evaluated());
  (void)TypeParam::extract(this->box_);
  EXPECT_EQ(this->events_, (std::vector<std::string>{"box", "box", "content"}));
}

TYPED_TEST(Extract, FailingContentComesOutUnchangedAndTheNextExtractionRetriesIt) {
  this->content_failures_ = 1;
  EXPECT_TRUE(throws_recorded(this->record_, [&] { (void)TypeParam::extract(this->box_); }));
  // The box succeeded before the content failed, so it keeps its value. The retry starts at the
  // content, and the log shows one "box" against two "content".
  EXPECT_TRUE(this->box_.is_evaluated());
  EXPECT_FALSE(this->content_.is_evaluated());
  const auto pair = TypeParam::extract(this->box_);
  EXPECT_TRUE(pair.first().same_cell(this->first_));
  EXPECT_EQ(this->events_, (std::vector<std::string>{"box", "content", "content"}));
}

TYPED_TEST(Extract, BoxGivenAsAValueForcesOnlyItsContent) {
  // This box is made directly from content_, so the deferred box_ plays no part and "box" must not
  // appear in the log.
  const Proposition<Pair<int, std::string>> box = Proof(this->content_);
  (void)TypeParam::extract(box);
  EXPECT_EQ(this->events_, (std::vector<std::string>{"content"}));
}

TEST(Derive, ContentThatIsAFunctionComesBackUncalled) {
  int calls = 0;
  const Fn<int, int> function([&calls](const Lazy<int>& x) {
    ++calls;
    return x.force();
  });
  const auto box = Proof(Lazy<Fn<int, int>>::evaluated(function));
  // A function value is itself callable, so this guards against derive taking the content for a
  // computation still to be run.
  const Fn<int, int> derived = derive(box);
  EXPECT_TRUE(derived.same_function(function));
  EXPECT_EQ(calls, 0);
}

// --- What derive, example3 and p return: the stored value, or a value of its own ----------------

// A caller's own evidence that counts its copies (moves are not counted).
class Tally {
 public:
  explicit Tally(std::atomic<int>& copies) noexcept : copies_(&copies) {}
  // Copies share one counter through the pointer, so a copy made anywhere inside the library shows
  // up in the test's variable, which has to outlive them all.
  Tally(const Tally& other) noexcept : copies_(other.copies_) { copies_->fetch_add(1); }
  Tally(Tally&&) noexcept = default;
  // Declaring this one deleted also keeps the compiler from supplying a move assignment, so a
  // Tally can be duplicated by the copy constructor alone, and counting there is enough.
  Tally& operator=(const Tally&) = delete;

 private:
  std::atomic<int>* copies_;
};

// Given what outlives the call (a named box, a named cell), each lends the stored value: nothing
// is copied. Given a temporary, each returns a value of its own, since the cell may die with it.
static_assert(std::is_same_v<decltype(derive(std::declval<const Lazy<Proposition<Tally>>&>())),
                             const Tally&>);
static_assert(
    std::is_same_v<decltype(derive(std::declval<const Proposition<Tally>&>())), const Tally&>);
// declval of a type without & gives an rvalue, which stands for a temporary; the const & forms
// above stand for named objects.
static_assert(std::is_same_v<decltype(derive(std::declval<Lazy<Proposition<Tally>>>())), Tally>);
static_assert(std::is_same_v<decltype(derive(std::declval<Proposition<Tally>>())), Tally>);
static_assert(std::is_same_v<decltype(example3(std::declval<const Proposition<Pair<int, int>>&>())),
                             const Pair<int, int>&>);
static_assert(std::is_same_v<decltype(example3(std::declval<Proposition<Pair<int, int>>>())),
                             Pair<int, int>>);
// The second argument is a temporary here, yet a reference is returned: the lifetime that matters
// is that of the first cell, which holds the result.
static_assert(
    std::is_same_v<decltype(p(std::declval<const Lazy<Tally>&>(), Lazy<int>())), const Tally&>);
static_assert(std::is_same_v<decltype(p(std::declval<Lazy<Tally>>(), Lazy<int>())), Tally>);
// p(x) is a function value: its calls return a value of their own, like every function value's.
static_assert(std::is_same_v<decltype(p(std::declval<const Lazy<Tally>&>())(Lazy<int>())), Tally>);

// Regression: each returned the caller's evidence by value, copying it at every call.
TEST(Extraction, LendsTheStoredValueOfWhatOutlivesTheCall) {
  std::atomic<int> copies{0};
  const auto content = Lazy<Tally>::evaluated(Tally(copies));
  // The address of the value inside the cell. A const reference would also bind to a returned copy
  // and keep it alive, so comparing addresses is what tells lending from copying.
  const Tally* stored = &content.force();
  const auto box_cell = Lazy<Proposition<Tally>>::evaluated(Proof(content));
  const Proposition<Tally> box = Proof(content);
  const auto pair = Lazy<Pair<int, int>>::evaluated(Pair<int, int>(evaluated(1), evaluated(2)));
  const auto pair_box = Lazy<Proposition<Pair<int, int>>>::evaluated(Proof(pair));

  const Tally& from_cell = derive(box_cell);
  const Tally& from_box = derive(box);
  // Lazy<int>() is an empty handle, which throws when forced, so this call also shows that p
  // leaves its second argument alone. The reference outlives that temporary because it points into
  // content.
  const Tally& from_p = p(content, Lazy<int>());
  const Pair<int, int>& from_example3 = example3(pair_box);
  EXPECT_EQ(&from_cell, stored);
  EXPECT_EQ(&from_box, stored);
  EXPECT_EQ(&from_p, stored);
  EXPECT_EQ(&from_example3, &pair.force());
  EXPECT_EQ(copies.load(), 0);
}

TEST(Extraction, GivenATemporaryReturnsAValueOfItsOwn) {
  std::atomic<int> copies{0};
  const auto content = Lazy<Tally>::evaluated(Tally(copies));
  // Boxing shares the cell and moves are not counted, so the one copy counted is the Tally that
  // derive returns.
  [[maybe_unused]] const Tally from_temporary_cell =
      derive(Lazy<Proposition<Tally>>::evaluated(Proof(content)));
  EXPECT_EQ(copies.load(), 1);
  [[maybe_unused]] const Tally from_temporary_box = derive(Proof(content));
  EXPECT_EQ(copies.load(), 2);
  // Lazy<Tally>(content) copies the handle and not the Tally in the cell; the count goes from 2 to
  // 3 for the returned value.
  [[maybe_unused]] const Tally from_p = p(Lazy<Tally>(content), Lazy<int>());
  EXPECT_EQ(copies.load(), 3);
  // The named cell makes no difference here: the call goes through the waiting function value,
  // which returns a value of its own.
  [[maybe_unused]] const Tally from_waiting = p(content)(Lazy<int>());
  EXPECT_EQ(copies.load(), 4);
}

// A move-only value cannot be copied out of its cell; from what outlives the call it is lent.
TEST(Extraction, MoveOnlyEvidenceIsLentFromWhatOutlivesTheCall) {
  const auto content = evaluated(std::make_unique<int>(5));
  const auto box_cell = evaluated(Proof(content));
  const Proposition<std::unique_ptr<int>> box = Proof(content);
  // That these lines compile is part of the test: returning by value would need a copy of the
  // unique_ptr, which does not exist.
  const std::unique_ptr<int>& from_cell = derive(box_cell);
  const std::unique_ptr<int>& from_box = derive(box);
  const std::unique_ptr<int>& from_p = p(content, Lazy<int>());
  EXPECT_EQ(&from_cell, &content.force());
  EXPECT_EQ(&from_box, &content.force());
  EXPECT_EQ(&from_p, &content.force());
  EXPECT_EQ(*from_cell, 5);
}

// --- p: A → (B → A) -----------------------------------------------------------------------------

TEST(AxiomP, ForcesTheFirstArgumentAndNeverTheSecond) {
  Counter x_runs;
  Counter y_runs;
  const auto x = counted(x_runs, std::string("kept"));
  const auto y = failing<int>(y_runs, "never forced");
  EXPECT_EQ(p(x, y), "kept");
  EXPECT_EQ(*x_runs, 1);
  EXPECT_EQ(*y_runs, 0);
  const auto other_holder = Pair<std::string, int>(x, y);
  // The pair was built after the call and did not force x: p left the value in the shared cell,
  // where other holders find it.
  EXPECT_TRUE(other_holder.first().is_evaluated());
}

TEST(AxiomP, FailureOfTheFirstArgumentComesOutUnchanged) {
  ThrowRecord record;
  Counter y_runs;
  int x_runs = 0;
  // The result type has to be written out: the body has no return statement, so it would otherwise
  // be deduced as void.
  const auto x = Lazy<int>::deferred([&]() -> int {
    ++x_runs;
    throw_recorded(record);
  });
  // Unlike the failing cells used elsewhere, y would succeed if forced, so the exception that
  // comes out can be x's alone, and the count shows whether y ran.
  const auto y = counted(y_runs, 0);
  EXPECT_TRUE(throws_recorded(record, [&] { (void)p(x, y); }));
  EXPECT_FALSE(x.is_evaluated());
  EXPECT_EQ(x_runs, 1);
  EXPECT_EQ(*y_runs, 0);
}

TEST(AxiomP, FirstArgumentAloneForcesNothing) {
  ThrowRecord record;
  int x_runs = 0;
  const auto doomed = Lazy<int>::deferred([&]() -> int {
    ++x_runs;
    throw_recorded(record);
  });
  const auto waiting = p(doomed);
  EXPECT_EQ(x_runs, 0);
  // The waiting value exposes the cell it holds; being the very same one, it leaves the
  // computation and its failure to the later calls.
  EXPECT_TRUE(waiting.first().same_cell(doomed));

  Counter y_runs;
  const auto y = failing<std::string>(y_runs, "never forced");
  EXPECT_TRUE(throws_recorded(record, [&] { (void)waiting(y); }));
  EXPECT_TRUE(throws_recorded(record, [&] { (void)waiting(y); }));
  EXPECT_EQ(x_runs, 2);  // each call runs the steps anew, and a failed cell runs again
  EXPECT_EQ(*y_runs, 0);
}

TEST(AxiomP, WaitingFunctionForcesTheHeldCellOnceOverManyCalls) {
  Counter x_runs;
  const auto x = counted(x_runs, 3);
  // The conversion settles the second argument's type as long and forces nothing. Both calls then
  // give 3 whatever number they are passed, the second from the value that the first left in x.
  const Fn<long, int> waiting = p(x);
  EXPECT_EQ(*x_runs, 0);
  EXPECT_EQ(waiting(Lazy<long>::evaluated(1)), 3);
  EXPECT_EQ(waiting(Lazy<long>::evaluated(2)), 3);
  EXPECT_EQ(*x_runs, 1);
}

TEST(AxiomP, FunctionValuedFirstArgumentComesBackUncalled) {
  int calls = 0;
  const Fn<int, int> function([&calls](const Lazy<int>& x) {
    ++calls;
    return x.force();
  });
  // The first cell is a temporary, so p returns a function value of its own, which may be kept
  // after the cell is gone. same_function shows that it is still the same function and not a
  // wrapper around it.
  const Fn<int, int> returned = p(Lazy<Fn<int, int>>::evaluated(function), Lazy<int>::evaluated(0));
  EXPECT_TRUE(returned.same_function(function));
  EXPECT_EQ(calls, 0);
}

}  // namespace
