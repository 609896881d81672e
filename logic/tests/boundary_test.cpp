// Handles that cross shared-object boundaries. Empty handles, their sentinels and the library's
// constants must behave the same whichever object made them: the program, a plugin built with
// hidden visibility on libkestrane, or a plugin carrying the static kernel (each with its own
// copies of the headers' inline variables). Every pair of sides is tried: one makes the handles,
// the other uses, moves, assigns and releases them.
#include "boundary/side.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace PropositionalLogic;
using kestrane_boundary::Constant;
using kestrane_boundary::Side;

struct Sides {
  Side maker;
  Side user;
};

std::vector<Sides> every_pair() {
  const Side sides[] = {kestrane_boundary::program_side(), kestrane_boundary::shared_plugin_side(),
                        kestrane_boundary::static_plugin_side()};
  std::vector<Sides> pairs;
  for (const Side& maker : sides) {
    for (const Side& user : sides) pairs.push_back({maker, user});
  }
  return pairs;
}

void PrintTo(const Sides& sides, std::ostream* out) {
  *out << sides.maker.name << " to " << sides.user.name;
}

class Boundary : public testing::TestWithParam<Sides> {};

TEST_P(Boundary, EveryEmptyHandleIsEmptyOnTheOtherSide) {
  const auto& [maker, user] = GetParam();
  EXPECT_TRUE(user.function_is_empty(maker.empty_function()));
  EXPECT_TRUE(user.function_is_empty(maker.moved_from_function()));
  EXPECT_TRUE(user.cell_is_empty(maker.empty_cell()));
  EXPECT_TRUE(user.cell_is_empty(maker.moved_from_cell()));
  int destroyed = 0;
  EXPECT_FALSE(user.function_is_empty(maker.counted_function(&destroyed)));
  EXPECT_FALSE(user.cell_is_empty(maker.counted_cell(1, &destroyed)));
  EXPECT_EQ(destroyed, 2);
}

// Moving out of the other side's empty handles, and dropping what was moved, many times over: no
// sentinel is counted or destroyed, and the handles stay empty.
TEST_P(Boundary, MovingOutOfTheOtherSidesEmptyHandlesLeavesThemEmpty) {
  const auto& [maker, user] = GetParam();
  for (int i = 0; i < 1000; ++i) {
    Fn<int, int> empty_function = maker.empty_function();
    Fn<int, int> moved_function = maker.moved_from_function();
    Lazy<int> empty_cell = maker.empty_cell();
    Lazy<int> moved_cell = maker.moved_from_cell();
    user.move_out_and_drop_function(empty_function);
    user.move_out_and_drop_function(moved_function);
    user.move_out_and_drop_cell(empty_cell);
    user.move_out_and_drop_cell(moved_cell);
    ASSERT_TRUE(maker.function_is_empty(empty_function));
    ASSERT_TRUE(maker.function_is_empty(moved_function));
    ASSERT_TRUE(maker.cell_is_empty(empty_cell));
    ASSERT_TRUE(maker.cell_is_empty(moved_cell));
    Fn<int, int> copy = empty_function;
    Lazy<int> cell_copy = moved_cell;
  }
}

// `*out = Fn<int, int>();` on the other side: the function the out-parameter held is released
// once, and the empty handle left there is released by its holder without harm.
TEST_P(Boundary, AssigningAnEmptyHandleIntoAnOutParameter) {
  const auto& [maker, user] = GetParam();
  int functions_destroyed = 0;
  int cells_destroyed = 0;
  {
    Fn<int, int> f = maker.counted_function(&functions_destroyed);
    Lazy<int> cell = maker.counted_cell(5, &cells_destroyed);
    EXPECT_EQ(f(cell), 5);
    user.assign_empty_function(&f);
    user.assign_empty_cell(&cell);
    EXPECT_EQ(functions_destroyed, 1);
    EXPECT_EQ(cells_destroyed, 1);
    EXPECT_TRUE(maker.function_is_empty(f));
    EXPECT_TRUE(maker.cell_is_empty(cell));
    user.assign_empty_function(&f);
    user.assign_empty_cell(&cell);
  }
  EXPECT_EQ(functions_destroyed, 1);
  EXPECT_EQ(cells_destroyed, 1);
}

// Using the other side's empty handle throws empty_handle_error naming the kind of handle, its
// types, and how it became empty.
TEST_P(Boundary, UsingAnEmptyHandleSaysWhichHandleItWas) {
  const auto& [maker, user] = GetParam();
  EXPECT_EQ(user.call_error(maker.empty_function()),
            "PropositionalLogic: called an empty Fn<int, int> handle (default-constructed: "
            "assign a function value to it before use)");
  EXPECT_EQ(user.call_error(maker.moved_from_function()),
            "PropositionalLogic: called an empty Fn<int, int> handle (moved from)");
  EXPECT_EQ(user.force_error(maker.empty_cell()),
            "PropositionalLogic: forced an empty Lazy<int> handle (default-constructed: assign a "
            "cell to it before use)");
  EXPECT_EQ(user.force_error(maker.moved_from_cell()),
            "PropositionalLogic: forced an empty Lazy<int> handle (moved from)");
}

// A library constant made on one side, copied and dropped on the other, stays what it was.
TEST_P(Boundary, ALibraryConstantStaysImmortalOnTheOtherSide) {
  const auto& [maker, user] = GetParam();
  Constant constant = maker.constant();
  user.copy_and_drop_constant(constant, 1000);
  EXPECT_EQ(constant.constant_name(), "derive");
  EXPECT_FALSE(constant.empty());
  EXPECT_EQ(constant(evaluated(Proof(evaluated(7)))), 7);
  Constant moved = std::move(constant);
  EXPECT_EQ(moved(evaluated(Proof(evaluated(8)))), 8);
}

INSTANTIATE_TEST_SUITE_P(Sides, Boundary, testing::ValuesIn(every_pair()), [](const auto& info) {
  return std::string(info.param.maker.name) + "To" + info.param.user.name;
});

}  // namespace
