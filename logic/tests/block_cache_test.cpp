// The per-thread cache of free blocks that cells and function values are made of: a block freed on
// a thread serves that thread's next block of the same size without operator new, up to the
// thread's limit; blocks beyond the limit, or too large to cache, go back to operator delete; a
// lowered limit and the end of a thread give cached blocks back.
#include <kestrane/PropositionalLogic.hpp>

#include "support/allocation_counter.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <array>
#include <cstddef>
#include <thread>
#include <vector>

namespace {

using namespace PropositionalLogic;
using PropositionalLogic::BlockCacheLimit;
using kestrane_test::allocations_on_this_thread;

using Big = std::array<long, 64>;

// The block of an evaluated cell of a long, which every test here makes and drops.
constexpr std::size_t long_block = sizeof(detail::CellBlock<long, void>);

void add_cells(std::vector<Lazy<long>>& cells, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) cells.push_back(evaluated(static_cast<long>(i)));
}

std::vector<Lazy<long>> make_cells(std::size_t count) {
  std::vector<Lazy<long>> cells;
  cells.reserve(count);
  add_cells(cells, count);
  return cells;
}

// Heap allocations that making `count` cells takes beyond their vector.
std::size_t blocks_allocated_making(std::size_t count) {
  std::vector<Lazy<long>> cells;
  cells.reserve(count);
  const std::size_t before = allocations_on_this_thread();
  add_cells(cells, count);
  return allocations_on_this_thread() - before;
}

// Each test starts with an empty cache on its thread and a limit of its own choosing; the limit
// the thread had is restored afterwards.
class BlockCache : public ::testing::Test {
 protected:
  BlockCacheLimit emptied_{0};
};

TEST_F(BlockCache, FreedBlockServesTheNextBlockOfItsSize) {
  const BlockCacheLimit limit(4096);
  (void)make_cells(3);  // made and dropped: three blocks now cached

  EXPECT_EQ(blocks_allocated_making(3), 0u);
  EXPECT_EQ(blocks_allocated_making(4), 1u);  // the fourth block is not in the cache
}

TEST_F(BlockCache, FunctionValuesShareTheCache) {
  const BlockCacheLimit limit(4096);
  auto make = [](long offset) {
    return Fn<long, long>([offset](const Lazy<long>& x) { return x.force() + offset; });
  };
  (void)make(1);

  const std::size_t before = allocations_on_this_thread();
  const Fn<long, long> add = make(7);
  EXPECT_EQ(allocations_on_this_thread() - before, 0u);
  EXPECT_EQ(add(evaluated(35L)), 42);
}

TEST_F(BlockCache, BlockOfAnotherSizeIsNotHandedOut) {
  const BlockCacheLimit limit(4096);
  (void)make_cells(1);

  const std::size_t before = allocations_on_this_thread();
  const auto pair = evaluated(std::array<long, 4>{1, 2, 3, 4});
  EXPECT_EQ(allocations_on_this_thread() - before, 1u);
  EXPECT_EQ(pair.force()[3], 4);
}

TEST_F(BlockCache, LimitBoundsTheBytesKept) {
  const BlockCacheLimit limit(3 * long_block);
  (void)make_cells(5);  // three kept, two given back

  EXPECT_EQ(blocks_allocated_making(5), 2u);
}

TEST_F(BlockCache, LoweringTheLimitGivesCachedBlocksBack) {
  {
    const BlockCacheLimit limit(4096);
    (void)make_cells(3);
  }  // back to the fixture's limit of 0: the cache is emptied

  EXPECT_EQ(blocks_allocated_making(3), 3u);
}

TEST_F(BlockCache, BlocksTooLargeToCacheGoBackToTheAllocator) {
  static_assert(sizeof(detail::CellBlock<Big, void>) > 256);
  const BlockCacheLimit limit(1 << 20);
  (void)evaluated(Big{});

  const std::size_t before = allocations_on_this_thread();
  const auto big = evaluated(Big{{5}});
  EXPECT_EQ(allocations_on_this_thread() - before, 1u);
  EXPECT_EQ(big.force()[0], 5);
}

TEST_F(BlockCache, BlockFreedOnAnotherThreadServesThatThread) {
  auto cells = make_cells(2);
  std::size_t allocated_there = 99;
  std::thread([&] {
    const BlockCacheLimit limit(4096);
    cells.clear();  // the last handles go here: the blocks join this thread's cache
    allocated_there = blocks_allocated_making(2);
  }).join();
  EXPECT_EQ(allocated_there, 0u);
}

// Evaluated and deferred cells, some forced: blocks of two sizes, freed in every order.
TEST_F(BlockCache, EndingThreadGivesItsBlocksBack) {
  const std::size_t in_use_before = ::mallinfo2().uordblks;
  std::thread([] {
    const BlockCacheLimit limit(1 << 20);
    for (int round = 0; round < 2; ++round) {
      std::vector<Lazy<long>> cells = make_cells(2000);
      for (std::size_t i = 0; i < 2000; ++i) {
        const Lazy<long> below = cells[i];
        cells.push_back(deferred([below] { return below.force() + 1; }));
        if (i % 2 == 0) (void)cells.back().force();
      }
    }
  }).join();
  // The thread's cache held some 100 KiB when it ended; its arena's own bookkeeping stays.
  EXPECT_LT(::mallinfo2().uordblks, in_use_before + 16 * 1024);
}

}  // namespace
