// The accessors of every evidence type follow derive's rule: on a named object they lend a
// reference to the component cell; on a temporary they return the cell (a handle of its own), so
// that nothing read through them dies with the temporary at the end of the statement.
#include <kestrane/PropositionalLogic.hpp>

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

namespace {

using namespace PropositionalLogic;

// A value that knows how many of its kind are alive, so that a test sees a cell die under it.
struct Live {
  static inline int alive = 0;
  int value;
  explicit Live(int v) noexcept : value(v) { ++alive; }
  Live(const Live& other) noexcept : value(other.value) { ++alive; }
  Live(Live&& other) noexcept : value(other.value) { ++alive; }
  Live& operator=(const Live&) = delete;
  ~Live() {
    --alive;
    value = -1;
  }
};

// The accessor's type on a named (const) object, on a temporary and on a const temporary.
template <class OnNamed, class OnTemporary, class OnConstTemporary, class Cell>
void expect_the_rule(const char* accessor) {
  EXPECT_TRUE((std::is_same_v<OnNamed, const Cell&>)) << accessor << " lends on a named object";
  EXPECT_TRUE((std::is_same_v<OnTemporary, Cell>)) << accessor << " returns a cell on a temporary";
  EXPECT_TRUE((std::is_same_v<OnConstTemporary, Cell>))
      << accessor << " returns a cell on a const temporary";
}

#define KESTRANE_EXPECT_RULE(Type, accessor, Cell)                  \
  expect_the_rule<decltype(std::declval<const Type&>().accessor()), \
                  decltype(std::declval<Type>().accessor()),        \
                  decltype(std::declval<const Type>().accessor()), Cell>(#Type "::" #accessor)

TEST(Accessors, LendOnANamedObjectAndReturnACellOnATemporary) {
  using P = Pair<int, long>;
  using T = Triple<int, long, char>;
  using E = Either<int, long>;
  using B = Proposition<int>;
  using K = PartialApplication<decltype(p), int>;
  KESTRANE_EXPECT_RULE(P, first, Lazy<int>);
  KESTRANE_EXPECT_RULE(P, second, Lazy<long>);
  KESTRANE_EXPECT_RULE(T, first, Lazy<int>);
  KESTRANE_EXPECT_RULE(T, second, Lazy<long>);
  KESTRANE_EXPECT_RULE(T, third, Lazy<char>);
  KESTRANE_EXPECT_RULE(E, left, Lazy<int>);
  KESTRANE_EXPECT_RULE(E, right, Lazy<long>);
  KESTRANE_EXPECT_RULE(B, content, Lazy<int>);
  KESTRANE_EXPECT_RULE(K, first, Lazy<int>);
  KESTRANE_EXPECT_RULE(Left<int>, payload, Lazy<int>);
  KESTRANE_EXPECT_RULE(Right<int>, payload, Lazy<int>);
}

#undef KESTRANE_EXPECT_RULE

// The cell a temporary's accessor returns is the component's very cell.
TEST(Accessors, OnATemporaryReturnTheComponentsVeryCell) {
  const auto a = evaluated(1);
  const auto b = evaluated(2L);
  const auto c = evaluated('c');
  EXPECT_TRUE((Pair<int, long>(a, b).first().same_cell(a)));
  EXPECT_TRUE((Pair<int, long>(a, b).second().same_cell(b)));
  EXPECT_TRUE((Triple<int, long, char>(a, b, c).first().same_cell(a)));
  EXPECT_TRUE((Triple<int, long, char>(a, b, c).second().same_cell(b)));
  EXPECT_TRUE((Triple<int, long, char>(a, b, c).third().same_cell(c)));
  EXPECT_TRUE((Either<int, long>(Left(a)).left().same_cell(a)));
  EXPECT_TRUE((Either<int, long>(Right(b)).right().same_cell(b)));
  EXPECT_TRUE(Proof(a).content().same_cell(a));
  EXPECT_TRUE(p(a).first().same_cell(a));
  const Pair<int, long> named(a, b);
  EXPECT_TRUE(std::move(named).first().same_cell(a));  // a const temporary: copied, not moved
  EXPECT_TRUE(named.first().same_cell(a));
  using E = Either<int, long>;
  EXPECT_THROW((void)E(Left(a)).right(), std::logic_error);
}

Proposition<Live> make_box() { return Proof(evaluated(Live(42))); }

Proposition<Pair<std::vector<Live>, int>> make_pair_box() {
  std::vector<Live> values;
  for (int i = 1; i <= 3; ++i) values.emplace_back(i);
  return Proof(evaluated(Pair<std::vector<Live>, int>(evaluated(std::move(values)), evaluated(0))));
}

// The content of a temporary box, kept by a reference: the cell lives as long as the reference.
TEST(Accessors, ContentOfATemporaryBoxOutlivesTheBox) {
  Live::alive = 0;
  {
    const auto& content = make_box().content();
    EXPECT_EQ(Live::alive, 1);
    EXPECT_EQ(content.force().value, 42);
  }
  EXPECT_EQ(Live::alive, 0);
}

// A range over a component of a temporary pair: the range lives through the loop.
TEST(Accessors, RangeOverAComponentOfATemporaryPairLivesThroughTheLoop) {
  Live::alive = 0;
  std::vector<int> seen;
  for (const Live& x : example3(make_pair_box()).first().force()) {
    EXPECT_GE(Live::alive, 3);
    seen.push_back(x.value);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Live::alive, 0);
}

}  // namespace
