// Lazy cells: evaluation on demand, memoisation, sharing, the life of a computation, the heap
// allocations a cell costs, failure and retry, re-entrant force, and empty handles.
#include <kestrane/PropositionalLogic.hpp>

#include "support/allocation_counter.hpp"
#include "support/counting.hpp"
#include "support/tracking.hpp"

#include <gtest/gtest.h>

#if !KESTRANE_RUNTIME_PORTABLE
#include <alloca.h>
#include <pthread.h>
#endif

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using namespace PropositionalLogic;
using kestrane_test::AllocationCounter;
using kestrane_test::counted;
using kestrane_test::Counter;
using kestrane_test::failing;
using kestrane_test::Failure;
using kestrane_test::RecordedFailure;
using kestrane_test::throw_recorded;
using kestrane_test::ThrowRecord;
using kestrane_test::throws_recorded;
using kestrane_test::Witness;

// Forcing a temporary handle copies the value out, since the cell may die with the handle; forcing
// a named one lends the stored value itself.
static_assert(std::is_same_v<decltype(std::declval<Lazy<std::string>>().force()), std::string>);
static_assert(
    std::is_same_v<decltype(std::declval<Lazy<std::string>&>().force()), const std::string&>);

// The helpers deduce the cell's type from the value or from what the computation yields.
static_assert(
    std::is_same_v<decltype(evaluated(std::declval<const std::string&>())), Lazy<std::string>>);
static_assert(std::is_same_v<decltype(deferred([] { return 1L; })), Lazy<long>>);

// Both errors can be caught as std::logic_error, so a caller that handles that type also sees
// cyclic and empty forces.
static_assert(std::is_base_of_v<std::logic_error, cyclic_force_error>);
static_assert(std::is_base_of_v<std::logic_error, empty_handle_error>);

// A thread's first force of a deferred cell registers the thread with the runtime, which allocates
// once; tests that count what a force allocates run one beforehand.
void warm_up_forcing_on_this_thread() {
  (void)Lazy<int>::deferred([] { return 0; }).force();
}

// --- Evaluation, memoisation and sharing --------------------------------------------------------

TEST(Cells, DeferredCellRunsOnceAndSharesItsValue) {
  int runs = 0;
  // The result depends on the number of runs: a second run would yield 20, so 10 from both handles
  // shows that one run served both.
  auto cell = Lazy<int>::deferred([&] { return ++runs * 10; });
  auto copy = cell;
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(cell.is_evaluated());
  // The copy is forced first, so the next check on cell shows that being evaluated is a state of
  // the shared cell and not of the handle used.
  EXPECT_EQ(copy.force(), 10);
  EXPECT_TRUE(cell.is_evaluated());
  EXPECT_EQ(cell.force(), 10);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(cell.same_cell(copy));
}

TEST(Cells, EveryForceReturnsTheOneStoredValue) {
  Counter runs;
  auto cell = counted(runs, std::string(100, 'v'));
  const auto copy = cell;
  // Addresses are compared because a second run or a copy would give an equal string at another
  // address. The handle is named, so force lends a reference that can be compared.
  const std::string* first = &cell.force();
  EXPECT_EQ(first, &cell.force());
  EXPECT_EQ(first, &copy.force());
  EXPECT_EQ(*first, std::string(100, 'v'));
  EXPECT_EQ(*runs, 1);
}

TEST(Cells, EvaluatedCellRunsNothingAndHoldsItsValue) {
  auto cell = Lazy<std::string>::evaluated("ready");
  EXPECT_TRUE(cell.is_evaluated());
  EXPECT_EQ(cell.force(), "ready");
  EXPECT_EQ(&cell.force(), &cell.force());
}

TEST(Cells, DistinctCellsAreNotTheSameCell) {
  auto a = Lazy<int>::evaluated(1);
  auto b = Lazy<int>::evaluated(1);
  EXPECT_FALSE(a.same_cell(b));
  // same_cell compares identity, not value: two cells that both hold 1 differ, while a temporary
  // copy of a handle still refers to a's cell.
  EXPECT_TRUE(a.same_cell(Lazy<int>(a)));
}

TEST(Cells, ForcingThroughOneHolderEvaluatesTheCellForEveryOther) {
  Counter runs;
  auto shared = counted(runs, 5);
  // The shared cell sits in the first slot of one pair and the second slot of the other, so its
  // value can reach other only through the cell itself.
  const Pair<int, int> one(shared, Lazy<int>::evaluated(0));
  const Pair<int, int> other(Lazy<int>::evaluated(0), shared);
  EXPECT_EQ(one.first().force(), 5);
  EXPECT_TRUE(other.second().is_evaluated());
  EXPECT_EQ(other.second().force(), 5);
  EXPECT_EQ(*runs, 1);
}

TEST(Cells, ForcingACellOfAPairLeavesItsComponentsDeferred) {
  Counter first_runs;
  Counter second_runs;
  auto first = counted(first_runs, 1);
  auto second = counted(second_runs, 2);
  // The capture copies the two handles, not their values, so the pair built inside refers to the
  // very cells declared above. The same_cell checks below rest on this.
  auto cell = Lazy<Pair<int, int>>::deferred([=] { return Pair<int, int>(first, second); });
  const Pair<int, int>& pair = cell.force();
  EXPECT_TRUE(pair.first().same_cell(first));
  EXPECT_TRUE(pair.second().same_cell(second));
  EXPECT_FALSE(first.is_evaluated());
  EXPECT_FALSE(second.is_evaluated());
  EXPECT_EQ(*first_runs + *second_runs, 0);
}

TEST(Cells, ForcingACellThatHoldsAFunctionCallsNothing) {
  int calls = 0;
  Counter runs;
  // Two counts keep two events apart: runs rises when the function value is made, calls rises when
  // it is applied. Forcing the cell may change only the first.
  auto cell = Lazy<Fn<int, int>>::deferred([&] {
    runs.runs.fetch_add(1);
    return Fn<int, int>([&calls](const Lazy<int>& x) {
      ++calls;
      return x.force();
    });
  });
  const Fn<int, int>& function = cell.force();
  EXPECT_EQ(*runs, 1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(function(Lazy<int>::evaluated(3)), 3);
  EXPECT_EQ(calls, 1);
}

TEST(Cells, CopyingAValueInOutermostFormCopiesHandlesOnly) {
  Counter runs;
  auto a = counted(runs, 1);
  auto b = counted(runs, 2);
  auto c = counted(runs, 3);
  const Pair<int, int> pair(a, b);
  const Triple<int, int, int> triple(a, b, c);
  const Either<int, int> either = Right(c);
  const Proposition<int> box = Proof(a);

  std::size_t allocations = 0;
  {
    AllocationCounter counter;
    const auto pair_copy = pair;
    const auto triple_copy = triple;
    const auto either_copy = either;
    const auto box_copy = box;
    // The count is read before the expectations, so that whatever they allocate themselves stays
    // out of it.
    allocations = counter.count();
    EXPECT_TRUE(pair_copy.first().same_cell(a));
    EXPECT_TRUE(pair_copy.second().same_cell(b));
    EXPECT_TRUE(triple_copy.first().same_cell(a));
    EXPECT_TRUE(triple_copy.second().same_cell(b));
    EXPECT_TRUE(triple_copy.third().same_cell(c));
    EXPECT_TRUE(either_copy.right().same_cell(c));
    EXPECT_TRUE(box_copy.content().same_cell(a));
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(*runs, 0);
}

TEST(Cells, ForcingATemporaryHandleCopiesTheValueOutOfTheDyingCell) {
  // The temporary is the only handle, and it dies at the end of this statement. A reference into
  // its cell would dangle by the next line, so the string has to be a copy.
  const std::string value =
      Lazy<std::string>::deferred([] { return std::string(200, 'x'); }).force();
  EXPECT_EQ(value, std::string(200, 'x'));
}

TEST(Cells, BuildingValuesOfFailingCellsFailsNothing) {
  Counter runs;
  // One failing cell fills every slot of the five values below, so a single force of it while they
  // are built would show in runs.
  auto doomed = failing<int>(runs, "doomed");
  const Pair<int, int> pair(doomed, doomed);
  const Triple<int, int, int> triple(doomed, doomed, doomed);
  const Either<int, int> left = Left(doomed);
  const Either<int, int> right = Right(doomed);
  const Proposition<int> box = Proof(doomed);
  EXPECT_EQ(*runs, 0);
  EXPECT_THROW((void)triple.third().force(), Failure);
  EXPECT_EQ(*runs, 1);
  // The failed force went through triple, but the other values hold the same cell, so they show
  // that it is still deferred.
  EXPECT_FALSE(pair.first().is_evaluated());
  EXPECT_FALSE(box.content().is_evaluated());
  EXPECT_TRUE(left.left().same_cell(right.right()));
}

// --- The life of a computation ------------------------------------------------------------------

// --- Values whose move may throw
// ------------------------------------------------------------------

// libstdc++'s std::deque allocates in its move constructor, which may therefore throw.
static_assert(!std::is_nothrow_move_constructible_v<std::deque<int>>);

// A value whose move throws on demand, counting how often it was moved.
struct MoveMayThrow {
  // These statics are shared by all tests that use the type. A test that sets fail_moves must
  // clear it before it ends, and one that reads moves must zero it first.
  static inline int moves = 0;
  static inline bool fail_moves = false;
  explicit MoveMayThrow(int v) : value(v) {}
  // Declaring a move constructor deletes the implicit copy constructor, so copying has to be asked
  // for. It neither counts nor throws, which leaves moves as the only source of both.
  MoveMayThrow(const MoveMayThrow&) = default;
  MoveMayThrow(MoveMayThrow&& other) noexcept(false) : value(other.value) {
    // The count rises before the throw, so a move that fails is counted too.
    ++moves;
    if (fail_moves) throw std::runtime_error("move failed");
  }
  int value;
};

// A value built from an int, whose construction throws on demand and whose move may throw.
struct Built {
  // The implicit conversion lets a computation that returns an int fill a Lazy<Built>. The failure
  // then happens while the value is built, after the computation itself has returned.
  explicit(false) Built(int v) : value(v) {
    if (fail) throw std::runtime_error("construction failed");
  }
  // With only a move constructor declared, Built cannot be copied.
  Built(Built&& other) noexcept(false) : value(other.value) {}
  static inline bool fail = false;
  int value;
};

TEST(ValuesWhoseMoveMayThrow, DequeCellsAreMadeForcedAndSharedAsAnyOther) {
  Counter runs;
  const auto numbers = counted(runs, std::deque<int>{1, 2, 3});
  const Lazy<std::deque<int>> copy = numbers;
  EXPECT_EQ(*runs, 0);
  EXPECT_EQ(numbers.force(), (std::deque<int>{1, 2, 3}));
  EXPECT_EQ(&copy.force(), &numbers.force());
  EXPECT_EQ(*runs, 1);
  const auto given = evaluated(std::deque<int>(1000, 7));
  EXPECT_EQ(given.force().size(), 1000U);
  const auto bigger = deferred([&numbers] {
    // force lends a const reference, so this makes a copy of the deque. The push_front below
    // changes the copy and leaves the value stored in numbers as it was.
    std::deque<int> more = numbers.force();
    more.push_front(0);
    return more;
  });
  EXPECT_EQ(bigger.force(), (std::deque<int>{0, 1, 2, 3}));
}

TEST(ValuesWhoseMoveMayThrow, ADeferredCellBuildsTheValueInPlaceAndNeverMovesIt) {
  MoveMayThrow::moves = 0;
  // While the flag is set each move throws, so a stray one would show twice: as an exception out
  // of force and in the count.
  MoveMayThrow::fail_moves = true;
  const auto cell = deferred([] { return MoveMayThrow(42); });
  EXPECT_EQ(cell.force().value, 42);
  EXPECT_EQ(MoveMayThrow::moves, 0);
  MoveMayThrow::fail_moves = false;
}

TEST(ValuesWhoseMoveMayThrow, AFailingConstructionLeavesTheCellDeferredWithItsComputation) {
  static_assert(!std::is_nothrow_move_constructible_v<Built>);
  Built::fail = true;
  int runs = 0;
  const auto cell = Lazy<Built>::deferred([&runs] { return ++runs; });
  EXPECT_THROW(cell.force(), std::runtime_error);
  EXPECT_FALSE(cell.is_evaluated());
  Built::fail = false;
  // The first force runs the computation, gets 1, and fails while building Built(1). This one runs
  // it again and gets 2, so a value of 2 shows that the first result was not kept for reuse.
  EXPECT_EQ(cell.force().value, 2);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(cell.is_evaluated());
}

// The failed cell's block goes back at once (LeakSanitizer, in the asan preset, sees a leak).
TEST(ValuesWhoseMoveMayThrow, AFailingMoveIntoAnEvaluatedCellPassesOutAndMakesNoCell) {
  const MoveMayThrow value(1);
  MoveMayThrow::fail_moves = true;
  // Since value is const it can only be copied on the way in, and the copy constructor ignores
  // fail_moves. The exception therefore comes from a later move.
  EXPECT_THROW((void)Lazy<MoveMayThrow>::evaluated(value), std::runtime_error);
  MoveMayThrow::fail_moves = false;
  EXPECT_EQ(Lazy<MoveMayThrow>::evaluated(value).force().value, 1);
}

TEST(CellLifetime, ComputationIsDestroyedWhenItsValueIsStored) {
  std::atomic<int> destroyed{0};
  // No count can be -1, so reading 0 afterwards proves both that the computation ran and that its
  // captures were alive while it did.
  int destroyed_while_running = -1;
  auto cell =
      Lazy<int>::deferred([&destroyed_while_running, &destroyed, witness = Witness(destroyed)] {
        destroyed_while_running = destroyed.load();
        return 1;
      });
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(cell.force(), 1);
  EXPECT_EQ(destroyed_while_running, 0);
  EXPECT_EQ(destroyed.load(), 1);  // the handle still lives; only the computation is gone
}

TEST(CellLifetime, CellsHeldOnlyByTheComputationAreReleasedWhenItsValueIsStored) {
  std::atomic<int> destroyed{0};
  auto inner = Lazy<Witness>::deferred([&destroyed] { return Witness(destroyed); });
  // Moving the handle in leaves the computation as the sole owner of the inner cell. The Witness
  // stored there can go only when outer drops its computation, although outer itself lives on.
  auto outer = Lazy<int>::deferred([inner = std::move(inner)] {
    (void)inner.force();
    return 2;
  });
  EXPECT_EQ(outer.force(), 2);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(CellLifetime, FailedComputationKeepsWhatItHoldsForTheNextForce) {
  std::atomic<int> destroyed{0};
  int runs = 0;
  auto cell = Lazy<int>::deferred([&runs, witness = Witness(destroyed)] {
    // Run 1 throws and run 2 returns 2. Had the failure destroyed the captures, the second run
    // would have nothing valid to work with, hence the check for 0 between the two forces.
    if (++runs == 1) throw Failure("first run");
    return runs;
  });
  EXPECT_THROW((void)cell.force(), Failure);
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(cell.force(), 2);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(CellLifetime, ValueLivesUntilTheLastHandleIsGone) {
  std::atomic<int> destroyed{0};
  // The optionals let each handle be dropped at a chosen point with reset, so the count can be
  // read between the first release and the last.
  std::optional<Lazy<Witness>> first(Lazy<Witness>::evaluated(Witness(destroyed)));
  std::optional<Lazy<Witness>> second(*first);
  first.reset();
  EXPECT_EQ(destroyed.load(), 0);
  second.reset();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(CellLifetime, UnforcedComputationIsDestroyedWithTheLastHandle) {
  std::atomic<int> destroyed{0};
  // This cell is never forced, so its captured Witness can only be destroyed along with the cell,
  // when the second of the two handles goes.
  std::optional<Lazy<int>> cell(Lazy<int>::deferred([witness = Witness(destroyed)] { return 0; }));
  std::optional<Lazy<int>> copy(*cell);
  cell.reset();
  EXPECT_EQ(destroyed.load(), 0);
  copy.reset();
  EXPECT_EQ(destroyed.load(), 1);
}

// --- Heap allocations, for every kind of value a cell may hold ----------------------------------

template <class T>
struct Sample;
// The primary template has no definition, so a type added to CellValueTypes without its own Sample
// fails to compile.
template <>
struct Sample<int> {
  static int make() { return 42; }
};
template <>
struct Sample<std::string> {
  // A hundred characters do not fit in a string's inline buffer, so the value owns heap memory.
  // Copying it where a move is expected would then show in the allocation counts.
  static std::string make() { return std::string(100, 's'); }
};
template <>
struct Sample<Pair<int, std::string>> {
  static Pair<int, std::string> make() {
    // These two cells are allocated here, so make has to be called before a test starts counting.
    return {Lazy<int>::evaluated(1), Lazy<std::string>::evaluated("two")};
  }
};
template <>
struct Sample<Fn<int, int>> {
  static Fn<int, int> make() {
    return Fn<int, int>([](const Lazy<int>& x) { return x.force(); });
  }
};
template <>
struct Sample<Proposition<int>> {
  static Proposition<int> make() { return Proof(Lazy<int>::evaluated(7)); }
};

template <class T>
class CellAllocations : public ::testing::Test {};
using CellValueTypes =
    ::testing::Types<int, std::string, Pair<int, std::string>, Fn<int, int>, Proposition<int>>;
TYPED_TEST_SUITE(CellAllocations, CellValueTypes);

TYPED_TEST(CellAllocations, HandleIsOnePointer) {
  // This is checked at compile time, once for each type in the list; the test does nothing when it
  // runs.
  static_assert(sizeof(Lazy<TypeParam>) == sizeof(void*));
}

TYPED_TEST(CellAllocations, DeferredCellIsOneAllocationAndItsValueIsStoredInPlace) {
  // This must come before the counter exists, or the registration of the thread would be charged
  // to to_force when this test is the first on its thread to force a deferred cell.
  warm_up_forcing_on_this_thread();
  auto value = Sample<TypeParam>::make();
  std::size_t to_build = 0;
  std::size_t to_force = 0;
  std::size_t to_copy_and_force_again = 0;
  {
    AllocationCounter counter;
    // Without mutable, v would be const inside the lambda and std::move would copy it, so the long
    // string would allocate during the force.
    auto cell =
        Lazy<TypeParam>::deferred([v = std::move(value)]() mutable { return std::move(v); });
    to_build = counter.count();
    (void)cell.force();
    // Each phase is the running count less the phases before it. Running counts of 1, 1 and 1 give
    // 1 to build, 0 to force, and 0 to copy and force again.
    to_force = counter.count() - to_build;
    const auto copy = cell;
    (void)copy.force();
    to_copy_and_force_again = counter.count() - to_build - to_force;
  }
  EXPECT_EQ(to_build, 1u);
  EXPECT_EQ(to_force, 0u);
  EXPECT_EQ(to_copy_and_force_again, 0u);
}

// No warm-up is needed here, because forcing an evaluated cell does not register the thread.
TYPED_TEST(CellAllocations, EvaluatedCellIsOneAllocationAndForcingItAllocatesNothing) {
  auto value = Sample<TypeParam>::make();
  std::size_t to_build = 0;
  std::size_t to_force = 0;
  {
    AllocationCounter counter;
    auto cell = Lazy<TypeParam>::evaluated(std::move(value));
    to_build = counter.count();
    (void)cell.force();
    (void)cell.force();
    to_force = counter.count() - to_build;
  }
  EXPECT_EQ(to_build, 1u);
  EXPECT_EQ(to_force, 0u);
}

// --- Failure and retry --------------------------------------------------------------------------

TEST(CellFailure, FailurePassesOutUnchangedAndTheNextForceRunsTheComputationAgain) {
  ThrowRecord record;
  int runs = 0;
  auto cell = Lazy<int>::deferred([&] {
    // Runs 1 and 2 throw and run 3 returns 7. The second force after that finds the value stored,
    // so runs stays at 3.
    if (++runs <= 2) throw_recorded(record);
    return 7;
  });
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_TRUE(throws_recorded(record, [&] { (void)cell.force(); }));
    EXPECT_FALSE(cell.is_evaluated());
    EXPECT_EQ(runs, attempt);
  }
  EXPECT_EQ(cell.force(), 7);
  EXPECT_EQ(cell.force(), 7);
  EXPECT_EQ(runs, 3);
}

TEST(CellFailure, NestedFailureComesOutOfTheOuterForceAndLeavesBothCellsDeferred) {
  ThrowRecord record;
  int inner_runs = 0;
  int outer_runs = 0;
  // The return type is written out because the body has no return statement to deduce int from.
  auto inner = Lazy<int>::deferred([&]() -> int {
    ++inner_runs;
    throw_recorded(record);
  });
  auto outer = Lazy<int>::deferred([&] {
    ++outer_runs;
    return inner.force() + 1;
  });
  EXPECT_TRUE(throws_recorded(record, [&] { (void)outer.force(); }));
  EXPECT_FALSE(outer.is_evaluated());
  EXPECT_FALSE(inner.is_evaluated());
  // Both counts reach 2 because neither cell remembers its failure: the second force runs outer
  // again, which runs inner again.
  EXPECT_TRUE(throws_recorded(record, [&] { (void)outer.force(); }));
  EXPECT_EQ(outer_runs, 2);
  EXPECT_EQ(inner_runs, 2);
}

TEST(CellFailure, FailureAfterANestedForceKeepsTheInnerCellsValue) {
  Counter inner_runs;
  auto inner = counted(inner_runs, 10);
  int outer_runs = 0;
  auto outer = Lazy<int>::deferred([&] {
    // The inner force comes before the throw, so inner already holds 10 when outer fails. The
    // retry reads that 10 without another run and yields 11.
    const int value = inner.force();
    if (++outer_runs == 1) throw Failure("after the inner force");
    return value + 1;
  });
  EXPECT_THROW((void)outer.force(), Failure);
  EXPECT_TRUE(inner.is_evaluated());
  EXPECT_FALSE(outer.is_evaluated());
  EXPECT_EQ(outer.force(), 11);
  EXPECT_EQ(*inner_runs, 1);
  EXPECT_EQ(outer_runs, 2);
}

#if !KESTRANE_RUNTIME_PORTABLE
// A thread whose stack is nearly used up when it forces: the computation then runs on a fresh
// stack segment, and its failure must still come out as the very object it threw.
struct ShortStackForce {
  ThrowRecord record;
  // The computation sets this before it throws, so the answer survives the failure.
  bool ran_off_the_thread_stack = false;
  ::testing::AssertionResult failure_unchanged = ::testing::AssertionFailure() << "never forced";
  // The bounds of the thread's own stack, low end included and high end excluded. run fills them
  // in before it calls force_now, since the computation compares against them.
  std::uintptr_t stack_low = 0;
  std::uintptr_t stack_high = 0;

  // Kept out of line so that its frame is made after run has used up the stack, rather than being
  // merged into run's own frame.
  [[gnu::noinline]] void force_now() {
    auto cell = Lazy<int>::deferred([this]() -> int {
      // The address of a local shows which stack the computation runs on: inside the bounds it is
      // the thread's own, outside them it is another segment.
      char probe = 0;
      const auto here = reinterpret_cast<std::uintptr_t>(&probe);
      ran_off_the_thread_stack = here < stack_low || here >= stack_high;
      throw_recorded(record);
    });
    failure_unchanged = throws_recorded(record, [&] { (void)cell.force(); });
  }

  // pthread_create takes a plain function with a void* argument, so the scenario travels as a
  // pointer. It has to outlive the thread, which the join in the test ensures.
  static void* run(void* self_pointer) {
    auto& self = *static_cast<ShortStackForce*>(self_pointer);
    pthread_attr_t attributes;
    void* low = nullptr;
    std::size_t size = 0;
    // Leaving early keeps the initial values of both results, and those fail the test, so a
    // scenario that never ran cannot pass.
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return nullptr;
    ::pthread_attr_getstack(&attributes, &low, &size);
    ::pthread_attr_destroy(&attributes);
    self.stack_low = reinterpret_cast<std::uintptr_t>(low);
    self.stack_high = self.stack_low + size;
    // Leave 64 KiB of this thread's stack, less than the runtime's reserve for a computation.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // The stack grows down, so here minus stack_low is what remains. With about 1000 KiB
    // remaining, roughly 936 KiB are taken. The space is held until run returns, so the force has
    // to be called from this frame, and more than 64 KiB must remain or the unsigned subtraction
    // wraps.
    volatile char* used = static_cast<char*>(alloca(here - self.stack_low - 64 * 1024));
    // The write through a volatile pointer keeps the compiler from dropping the allocation as
    // unused.
    used[0] = 1;
    self.force_now();
    return nullptr;
  }
};

TEST(CellFailure, FailureOnAFreshStackSegmentIsTheVeryObjectThrown) {
  ShortStackForce scenario;
  pthread_attr_t attributes;
  ASSERT_EQ(::pthread_attr_init(&attributes), 0);
  // A fixed size of 1 MiB leaves run well over the 64 KiB it keeps, and bounds how much it has to
  // use up.
  ASSERT_EQ(::pthread_attr_setstacksize(&attributes, 1024 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(::pthread_create(&thread, &attributes, &ShortStackForce::run, &scenario), 0);
  ::pthread_attr_destroy(&attributes);
  // The thread writes its results into scenario, so they may be read only after the join.
  ASSERT_EQ(::pthread_join(thread, nullptr), 0);
  EXPECT_TRUE(scenario.ran_off_the_thread_stack);
  EXPECT_TRUE(scenario.failure_unchanged);
}
#else
TEST(CellFailure, FailureOnAFreshStackSegmentIsTheVeryObjectThrown) {
  // The test has the same name under both runtimes, so here it is reported as skipped instead of
  // being absent.
  GTEST_SKIP() << "native runtime only: the portable runtime has no stack segments";
}
#endif

// --- Re-entrant force ---------------------------------------------------------------------------

// A ring of n cells, each forcing the next while the ring is closed; the last one, once the ring
// is opened, yields 0 instead, so cell i then yields n - 1 - i.
class CyclicForce : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const int n = GetParam();
    runs_.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      // i and n are captured by value because they are gone by the time a cell is forced. The next
      // cell is looked up in cells_ at that time too, so a cell can refer to one that is not yet
      // pushed.
      cells_.push_back(Lazy<int>::deferred([this, i, n] {
        // Counted on entry, so a run that ends in an exception counts as well.
        ++runs_[static_cast<std::size_t>(i)];
        if (i == n - 1 && !closed_) return 0;
        // The remainder closes the ring: with n = 5, cell 4 forces cell 0. With n = 1, cell 0
        // forces itself.
        return cells_[static_cast<std::size_t>((i + 1) % n)].force() + 1;
      }));
    }
  }

  std::vector<Lazy<int>> cells_;
  std::vector<int> runs_;
  bool closed_ = true;
};

TEST_P(CyclicForce, ForcingTheRingThrowsAndLeavesEveryCellDeferred) {
  try {
    (void)cells_[0].force();
    FAIL() << "a cyclic force returned";
  } catch (const cyclic_force_error& error) {
    EXPECT_NE(std::string(error.what()).find("cyclic force"), std::string::npos) << error.what();
  }
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    EXPECT_FALSE(cells_[i].is_evaluated()) << "cell " << i;
    // With two cells, cell 0 forces cell 1, which forces cell 0 again, and that third force
    // throws. One run each shows that the re-entrant force threw without starting the computation
    // a second time.
    EXPECT_EQ(runs_[i], 1) << "cell " << i;
  }
}

TEST_P(CyclicForce, OpenedRingEvaluatesOnTheNextForce) {
  EXPECT_THROW((void)cells_[0].force(), cyclic_force_error);
  closed_ = false;
  // With n = 5, cell 4 yields 0 and each cell before it adds 1, so cell 0 yields 4.
  EXPECT_EQ(cells_[0].force(), GetParam() - 1);
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    EXPECT_TRUE(cells_[i].is_evaluated()) << "cell " << i;
    // One run failed while the ring was closed and one succeeded after it was opened.
    EXPECT_EQ(runs_[i], 2) << "cell " << i;
  }
}

// Length 1 is a cell that forces itself, and 2 is the shortest cycle that passes through another
// cell.
INSTANTIATE_TEST_SUITE_P(RingLengths, CyclicForce, ::testing::Values(1, 2, 5));

TEST(CyclicForceRecovery, ComputationMayCatchTheCyclicForceAndYieldAValue) {
  // The optional is declared empty first, so that the computation can refer to the handle that
  // will hold it.
  std::optional<Lazy<int>> cell;
  cell.emplace(Lazy<int>::deferred([&cell] {
    try {
      // This inner force throws inside the running computation. Caught there, the failure ends,
      // and -1 is stored as an ordinary value.
      return cell->force();
    } catch (const cyclic_force_error&) {
      return -1;
    }
  }));
  EXPECT_EQ(cell->force(), -1);
  EXPECT_TRUE(cell->is_evaluated());
}

// The error names the value type of the cell whose force closed the cycle, however many forces of
// other types it passes out of, and the message says it.
TEST(CyclicForceRecovery, TheErrorNamesTheTypeOfTheCellWhoseForceClosedTheCycle) {
  std::optional<Lazy<double>> outer;
  // outer is still empty here. Capturing it by reference is enough because it is filled on the
  // next line, before anything is forced.
  const auto middle = Lazy<int>::deferred([&outer] { return static_cast<int>(outer->force()); });
  outer.emplace(Lazy<double>::deferred([&middle] { return middle.force() * 1.0; }));
  std::optional<cyclic_force_error> caught;
  try {
    (void)outer->force();
  } catch (const cyclic_force_error& error) {
    // The error is copied out of the handler so that it can be examined after the handler has
    // ended.
    caught = error;
  }
  ASSERT_TRUE(caught.has_value());
  // The forces go outer, middle, outer. The last one closes the cycle from inside an int
  // computation, yet the type named is that of the cell being forced.
  EXPECT_EQ(caught->value_type(), "double");
  EXPECT_EQ(std::string_view(caught->what()),
            "PropositionalLogic: cyclic force of a Lazy<double>: a cell was forced while its own "
            "computation was running on the forcing thread, or on threads waiting on each other "
            "in a cycle");
  EXPECT_FALSE(outer->is_evaluated());
  EXPECT_FALSE(middle.is_evaluated());
  EXPECT_EQ(cyclic_force_error().value_type(), "");
}

// --- Empty handles ------------------------------------------------------------------------------

TEST(EmptyHandle, ForcingAMovedFromCellThrowsEmptyHandleError) {
  auto cell = Lazy<int>::evaluated(3);
  auto moved_to = std::move(cell);
  EXPECT_TRUE(cell.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(moved_to.empty());
  // Asking an empty handle whether it is evaluated gives false and does not throw; only a force
  // does.
  EXPECT_FALSE(cell.is_evaluated());
  try {
    (void)cell.force();
    FAIL() << "forcing an empty handle returned";
  } catch (const empty_handle_error& error) {
    EXPECT_NE(std::string(error.what()).find("empty"), std::string::npos) << error.what();
  }
  // Forcing a temporary is a separate overload from forcing a named handle, so it is checked on
  // its own. std::move is only a cast here and takes nothing from cell.
  EXPECT_THROW((void)std::move(cell).force(), empty_handle_error);
  EXPECT_EQ(moved_to.force(), 3);

  // A moved-from handle can be assigned again, and from then on it shares the cell it was given.
  cell = moved_to;
  EXPECT_TRUE(cell.same_cell(moved_to));
  EXPECT_EQ(cell.force(), 3);
}

// A handle default-constructs to the empty handle, without allocating, so that handles fill
// containers and default member initialisers; a cell assigned later is forced as usual.
static_assert(std::is_nothrow_default_constructible_v<Lazy<std::string>>);

// One member has no initialiser and the other has empty braces; both forms have to give an empty
// handle.
struct Record {
  Lazy<int> cell;
  Lazy<std::string> name{};
};

TEST(EmptyHandle, DefaultConstructedHandlesFillContainersAndAllocateNothing) {
  std::size_t allocations = 0;
  std::vector<Lazy<std::string>> cells;
  std::map<int, Lazy<int>> by_key;
  {
    // The vector allocates its buffer here, before the counter starts, so the count covers only
    // the handles built after it.
    std::vector<Lazy<std::string>> sized(3);
    AllocationCounter counter;
    const Lazy<int> alone;
    const Record record;
    EXPECT_TRUE(alone.empty());
    EXPECT_TRUE(record.cell.empty());
    EXPECT_TRUE(record.name.empty());
    EXPECT_FALSE(alone.is_evaluated());
    allocations = counter.count();
    cells = std::move(sized);
  }
  EXPECT_EQ(allocations, 0u);
  // Growing from 3 to 5 relocates the existing handles and adds two new ones; all five have to be
  // empty.
  cells.resize(5);
  for (const auto& cell : cells) {
    EXPECT_TRUE(cell.empty());
    EXPECT_THROW((void)cell.force(), empty_handle_error);
  }
  // operator[] inserts a default-constructed handle for a key that is missing, so this entry is
  // made by the lookup itself.
  EXPECT_TRUE(by_key[7].empty());
  EXPECT_THROW((void)by_key[7].force(), empty_handle_error);

  Counter runs;
  cells[4] = counted(runs, std::string("filled"));
  by_key[7] = Lazy<int>::evaluated(7);
  EXPECT_FALSE(cells[4].empty());
  EXPECT_EQ(cells[4].force(), "filled");
  // at never inserts, so it finds only the entry that was assigned above.
  EXPECT_EQ(by_key.at(7).force(), 7);
  EXPECT_EQ(*runs, 1);
  EXPECT_TRUE(cells[0].empty());
}

TEST(EmptyHandle, ComputationForcingAnEmptyHandleFailsAndStaysDeferred) {
  auto source = Lazy<int>::evaluated(1);
  auto taken = std::move(source);
  // source is captured by reference, so the retry sees the cell assigned to it later. The first
  // force finds it empty and fails like any other computation.
  auto cell = Lazy<int>::deferred([&source] { return source.force(); });
  EXPECT_THROW((void)cell.force(), empty_handle_error);
  EXPECT_FALSE(cell.is_evaluated());
  source = taken;
  EXPECT_EQ(cell.force(), 1);
}

// A computation that points the very handle it is forced through at another cell leaves the
// handle on the other cell, unforced; the force still yields the value of the cell it began on.
TEST(Cells, HandleRepointedByTheComputationItForcesKeepsItsNewCell) {
  int replacement_runs = 0;
  const auto replacement = Lazy<int>::deferred([&] { return ++replacement_runs * 20; });
  // The handle has to exist before first, whose computation refers to it. The value 0 is never
  // read, since handle is pointed at first before any force.
  auto handle = Lazy<int>::evaluated(0);
  const auto first = Lazy<int>::deferred([&] {
    // This releases handle's hold on the cell whose computation is running. The named handle first
    // still holds that cell, so the value that force lends stays alive.
    handle = replacement;
    return 1;
  });
  handle = first;

  EXPECT_EQ(handle.force(), 1);
  EXPECT_TRUE(handle.same_cell(replacement));
  // Repointing forces nothing: replacement runs only at the next force, where its first run yields
  // 20.
  EXPECT_FALSE(handle.is_evaluated());
  EXPECT_EQ(handle.force(), 20);
  EXPECT_EQ(replacement_runs, 1);
  EXPECT_EQ(first.force(), 1);
}

TEST(EmptyHandle, AssigningAHandleToItselfKeepsItsCell) {
  auto cell = Lazy<int>::evaluated(9);
  // A second handle on the same cell gives something to compare with after each assignment.
  const auto witness = cell;
  Lazy<int>& alias = cell;
  cell = alias;
  EXPECT_TRUE(cell.same_cell(witness));
  // Move assignment normally leaves its source empty. Here the source is also the target, so the
  // cell must survive the move.
  cell = std::move(alias);
  EXPECT_TRUE(cell.same_cell(witness));
  EXPECT_EQ(cell.force(), 9);
}

}  // namespace
