// Recursive types: a type may hold cells and function values of itself (a lazy stream, a tree, a
// state machine), with no indirection besides the handle, and a stream built without a cycle is
// freed cell by cell as its holders let go of it.
#include <kestrane/PropositionalLogic.hpp>

#include "support/counting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using namespace PropositionalLogic;
using kestrane_test::Counter;

// Each declares a cell or a function value of itself while it is still incomplete.
struct Stream {
  long head;
  Lazy<Stream> tail;
};

struct Tree {
  Lazy<Either<long, Pair<Tree, Tree>>> shape;
};

struct Machine {
  long output;
  Fn<long, Machine> step;
};

// The handles stay one pointer: a recursive type costs nothing beyond its own fields.
static_assert(sizeof(Lazy<Stream>) == sizeof(void*));
static_assert(sizeof(Fn<long, Machine>) == sizeof(void*));
static_assert(sizeof(Stream) == 2 * sizeof(void*));

// The stream n, n + 1, ...: each tail is computed when first forced, counted in `counter`.
Stream naturals_from(long n, Counter& counter) {
  return Stream{n, Lazy<Stream>::deferred([n, &counter] {
                  counter.runs.fetch_add(1);
                  return naturals_from(n + 1, counter);
                })};
}

std::vector<long> take(const Stream& stream, int count) {
  std::vector<long> heads;
  const Stream* node = &stream;
  for (int i = 0; i < count; ++i) {
    heads.push_back(node->head);
    if (i + 1 < count) node = &node->tail.force();
  }
  return heads;
}

TEST(RecursiveTypes, StreamComputesEachTailOnceWhenFirstNeeded) {
  Counter tails;
  const Stream stream = naturals_from(1, tails);
  EXPECT_EQ(*tails, 0);
  EXPECT_EQ(take(stream, 5), (std::vector<long>{1, 2, 3, 4, 5}));
  EXPECT_EQ(*tails, 4);
  EXPECT_EQ(take(stream, 5), (std::vector<long>{1, 2, 3, 4, 5}));
  EXPECT_EQ(*tails, 4);
  EXPECT_FALSE(stream.tail.force().tail.force().tail.force().tail.force().tail.is_evaluated());
}

TEST(RecursiveTypes, TreeOfCellsOfItselfIsBuiltAndWalked) {
  using Shape = Either<long, Pair<Tree, Tree>>;
  const auto leaf = [](long value) { return Tree{evaluated(Shape(Left(evaluated(value))))}; };
  Counter right_runs;
  const auto right = Lazy<Tree>::deferred([&] {
    right_runs.runs.fetch_add(1);
    return leaf(2);
  });
  const Tree tree{evaluated(Shape(Right(evaluated(Pair<Tree, Tree>(evaluated(leaf(1)), right)))))};
  const Shape& node = tree.shape.force();
  ASSERT_TRUE(node.is_right());
  const Pair<Tree, Tree>& children = node.right().force();
  EXPECT_EQ(children.first().force().shape.force().left().force(), 1);
  EXPECT_EQ(*right_runs, 0);
  EXPECT_EQ(children.second().force().shape.force().left().force(), 2);
  EXPECT_EQ(*right_runs, 1);
}

// A machine that adds its input to a running total and yields its next state.
Machine adder(long total) {
  return Machine{total, Fn<long, Machine>([total](const Lazy<long>& input) {
                   return adder(total + input.force());
                 })};
}

TEST(RecursiveTypes, FunctionValueYieldingItsOwnTypeRunsAsAStateMachine) {
  Machine machine = adder(0);
  for (long input : {1L, 2L, 3L}) machine = machine.step(evaluated(input));
  EXPECT_EQ(machine.output, 6);
}

// A Fibonacci stream written without a cycle: each tail is built from the two values before it,
// not from the stream itself, so every cell is owned by the one before it and nothing else.
struct Fibonacci {
  long long head;  // past 2^31: long has 32 bits on Windows
  Lazy<Fibonacci> tail;
  kestrane_test::Counter* alive;

  Fibonacci(long long value, Lazy<Fibonacci> next, Counter& counter) noexcept
      : head(value), tail(std::move(next)), alive(&counter) {
    alive->runs.fetch_add(1);
  }
  Fibonacci(Fibonacci&& other) noexcept
      : head(other.head), tail(std::move(other.tail)), alive(other.alive) {
    alive->runs.fetch_add(1);
  }
  Fibonacci(const Fibonacci&) = delete;
  ~Fibonacci() { alive->runs.fetch_sub(1); }
};

Fibonacci fibonacci(long long current, long long next, Counter& alive) {
  return Fibonacci(current, Lazy<Fibonacci>::deferred([current, next, &alive] {
                     return fibonacci(next, current + next, alive);
                   }),
                   alive);
}

TEST(RecursiveTypes, StreamBuiltFromValuesFreesEveryCellWithItsLastHolder) {
  Counter alive;
  {
    auto stream = Lazy<Fibonacci>::evaluated(fibonacci(0, 1, alive));
    const Fibonacci* node = &stream.force();
    for (int i = 0; i < 50; ++i) node = &node->tail.force();
    EXPECT_EQ(node->head, 12586269025LL);
    EXPECT_EQ(*alive, 51);
    // Dropping the head frees every node forced so far: no node refers back to it.
    auto far = node->tail;
    stream = Lazy<Fibonacci>();
    EXPECT_EQ(*alive, 0);
    EXPECT_EQ(far.force().head, 20365011074LL);
    EXPECT_EQ(*alive, 1);
  }
  EXPECT_EQ(*alive, 0);
}

}  // namespace
