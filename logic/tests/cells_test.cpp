// Lazy cells: evaluation on demand, memoisation, sharing, failure and retry, re-entrant force.
#include <kestrane/PropositionalLogic.hpp>

#include <gtest/gtest.h>

namespace {

using namespace PropositionalLogic;

TEST(Cells, DeferredCellRunsOnceAndSharesItsValue) {
  int runs = 0;
  auto cell = Lazy<int>::deferred([&] { return ++runs * 10; });
  auto copy = cell;
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(copy.force(), 10);
  EXPECT_EQ(cell.force(), 10);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(cell.same_cell(copy));
}

}  // namespace
