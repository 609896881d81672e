// The memory that cells and function values are made of: blocks carved from slabs are reused
// without new memory; blocks freed on any thread come back, whether or not the thread that made
// them ever allocates again; empty slabs are kept up to the thread's limit, wait in the shared pool
// beyond it, and go back to the system after their time there or at once on trim_block_cache();
// bursts reuse their memory without system calls; with a limit of 0 every block comes from
// operator new and goes back to operator delete, nothing is kept, and large blocks always do.
#include <kestrane/PropositionalLogic.hpp>

#include "support/allocation_counter.hpp"
#include "support/sanitizers.hpp"

#include <gtest/gtest.h>

#if !KESTRANE_RUNTIME_PORTABLE
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace PropositionalLogic;
using detail::idle_slab_bytes;
using detail::mapped_slab_bytes;
using detail::slab_bytes_in_use;
using detail::slab_system_calls;
using kestrane_test::allocations_on_this_thread;
using PropositionalLogic::BlockCacheLimit;

using Big = std::array<long, 64>;

constexpr std::size_t slab_bytes = std::size_t{64} << 10;
constexpr std::size_t long_block = sizeof(detail::CellBlock<long, void>);
constexpr std::size_t slabs_on = std::size_t{1} << 20;

void add_cells(std::vector<Lazy<long>>& cells, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) cells.push_back(evaluated(static_cast<long>(i)));
}

std::vector<Lazy<long>> make_cells(std::size_t count) {
  std::vector<Lazy<long>> cells;
  cells.reserve(count);
  add_cells(cells, count);
  return cells;
}

// Where each cell's value lives: one address per block.
std::set<const void*> addresses(const std::vector<Lazy<long>>& cells) {
  std::set<const void*> where;
  for (const auto& cell : cells) where.insert(&cell.force());
  return where;
}

// Heap allocations that making `count` cells takes beyond their vector.
std::size_t blocks_allocated_making(std::size_t count) {
  std::vector<Lazy<long>> cells;
  cells.reserve(count);
  const std::size_t before = allocations_on_this_thread();
  add_cells(cells, count);
  return allocations_on_this_thread() - before;
}

// Mapped slab memory that is not kept empty for reuse: what live blocks and current slabs hold.
std::size_t busy_slab_bytes() { return mapped_slab_bytes() - idle_slab_bytes(); }

// Each test starts with no slabs on its thread beyond those that hold live blocks, an empty shared
// pool, and a limit of its own choosing; the limit the thread had is restored afterwards.
class BlockCache : public ::testing::Test {
 protected:
  BlockCacheLimit emptied_{0};
  const std::size_t trimmed_ = trim_block_cache();
};

// The pool's clock, moved by the tests alone, so that no slab outlives its time in the pool while a
// test runs slowly (under a sanitizer, on a loaded machine) unless the test says so.
std::atomic<std::int64_t> test_time{0};
std::int64_t read_test_time() noexcept { return test_time.load(); }

// Tests of what slabs do; under AddressSanitizer no block comes from a slab.
class Slabs : public BlockCache {
 protected:
  void SetUp() override {
#if KESTRANE_RUNTIME_PORTABLE
    GTEST_SKIP() << "native runtime only: the portable runtime carves no slabs, every block "
                    "comes from operator new";
#elif defined(KESTRANE_TEST_ASAN)
    GTEST_SKIP() << "no slabs under AddressSanitizer: every block comes from operator new";
#endif
    detail::set_slab_clock(&read_test_time);
  }
  void TearDown() override { detail::set_slab_clock(nullptr); }
  BlockCacheLimit on_{slabs_on};
};

TEST_F(Slabs, FreedBlocksServeTheNextBlocksOfTheirSizeWithoutNewMemory) {
  const std::set<const void*> first = addresses(make_cells(300));  // made and dropped
  const std::size_t mapped = mapped_slab_bytes();
  const std::size_t in_use = slab_bytes_in_use();

  EXPECT_EQ(blocks_allocated_making(300), 0u);
  const std::vector<Lazy<long>> again = make_cells(300);
  EXPECT_EQ(addresses(again), first);
  EXPECT_EQ(mapped_slab_bytes(), mapped);
  EXPECT_EQ(slab_bytes_in_use() - in_use, 300 * long_block);
}

TEST_F(Slabs, FunctionValuesComeFromSlabsToo) {
  auto make = [](long offset) {
    return Fn<long, long>([offset](const Lazy<long>& x) { return x.force() + offset; });
  };
  const std::size_t in_use = slab_bytes_in_use();
  const std::size_t allocations = allocations_on_this_thread();
  const Fn<long, long> add = make(7);
  EXPECT_EQ(allocations_on_this_thread() - allocations, 0u);
  EXPECT_GT(slab_bytes_in_use(), in_use);
  EXPECT_EQ(add(evaluated(35L)), 42);
}

TEST_F(Slabs, BlocksOfAnotherSizeComeFromAnotherSlab) {
  const auto slab_of = [](const void* block) {
    return reinterpret_cast<std::uintptr_t>(block) / slab_bytes;
  };
  const auto one = evaluated(1L);
  const auto four = evaluated(std::array<long, 4>{1, 2, 3, 4});
  EXPECT_NE(slab_of(&one.force()), slab_of(&four.force()));
  EXPECT_EQ(four.force()[3], 4);
}

TEST_F(Slabs, EmptySlabsAreKeptUpToTheLimitAndPooledBeyond) {
  const BlockCacheLimit two_slabs(2 * slab_bytes);
  const std::size_t mapped = mapped_slab_bytes();
  std::vector<Lazy<long>> cells = make_cells(6 * slab_bytes / long_block);  // six slabs or so
  EXPECT_GE(mapped_slab_bytes() - mapped, 6 * slab_bytes);

  cells.clear();  // the slab that allocates stays, two more are kept, the others wait in the pool
  trim_block_cache();
  EXPECT_EQ(mapped_slab_bytes() - mapped, 3 * slab_bytes);

  const std::size_t calls = slab_system_calls();
  const std::set<const void*> reused = addresses(make_cells(2 * slab_bytes / long_block));
  EXPECT_EQ(mapped_slab_bytes() - mapped, 3 * slab_bytes);  // served by the slabs kept
  EXPECT_EQ(slab_system_calls(), calls);
  EXPECT_EQ(reused.size(), 2 * slab_bytes / long_block);

  limit_block_cache(0);  // nothing stays: not even in the pool
  EXPECT_EQ(mapped_slab_bytes(), mapped);
}

TEST_F(Slabs, BlockFreedOnAnotherThreadGoesBackToItsOwner) {
  std::vector<Lazy<long>> cells = make_cells(100);
  const std::set<const void*> freed = addresses(cells);

  std::set<const void*> made_there;
  std::thread([&] {
    const BlockCacheLimit limit(slabs_on);
    cells.clear();
    made_there = addresses(make_cells(3000));
  }).join();
  for (const void* block : made_there) EXPECT_EQ(freed.count(block), 0u) << block;

  // More than a slab's worth: the owner takes the blocks back once its local ones run out.
  const std::set<const void*> made_here = addresses(make_cells(3000));
  EXPECT_TRUE(std::includes(made_here.begin(), made_here.end(), freed.begin(), freed.end()));
}

// Evaluated and deferred cells, some forced: blocks of two sizes, freed in every order.
std::vector<Lazy<long>> make_mixed_cells(std::size_t count) {
  std::vector<Lazy<long>> cells = make_cells(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Lazy<long> below = cells[i];
    cells.push_back(deferred([below] { return below.force() + 1; }));
    if (i % 2 == 0) (void)cells.back().force();
  }
  return cells;
}

TEST_F(Slabs, EndingThreadGivesBackItsSlabs) {
  const std::size_t mapped = mapped_slab_bytes();
  std::thread([] {
    const BlockCacheLimit limit(slabs_on);
    for (int round = 0; round < 2; ++round) (void)make_mixed_cells(5000);
  }).join();
  EXPECT_EQ(busy_slab_bytes(), mapped);  // all pooled
  trim_block_cache();
  EXPECT_EQ(mapped_slab_bytes(), mapped);
}

TEST_F(Slabs, SlabsOfAnEndedThreadGoBackWithTheirLastBlock) {
  const std::size_t mapped = mapped_slab_bytes();
  std::vector<Lazy<long>> survivors;
  std::thread([&] {
    const BlockCacheLimit limit(slabs_on);
    survivors = make_mixed_cells(5000);
  }).join();
  EXPECT_GE(mapped_slab_bytes() - mapped, 2 * slab_bytes);  // the live blocks keep their slabs

  long sum = 0;
  for (const auto& cell : survivors) sum += cell.force();
  EXPECT_EQ(sum, 2 * (4999L * 5000 / 2) + 5000);
  survivors.clear();
  EXPECT_EQ(busy_slab_bytes(), mapped);
  trim_block_cache();
  EXPECT_EQ(mapped_slab_bytes(), mapped);
}

// A thread_local built before the thread's first block is destroyed after the thread's exit
// cleanup: its blocks are freed into slabs that already belong to no thread, as are the blocks
// that outlive the thread.
struct LateHolder {
  std::vector<Lazy<long>> cells;
};

TEST_F(Slabs, BlocksFreedAfterTheThreadsExitCleanupGoBack) {
  const std::size_t mapped = mapped_slab_bytes();
  std::vector<Lazy<long>> survivors;
  std::thread([&] {
    static thread_local LateHolder holder;
    const BlockCacheLimit limit(slabs_on);
    holder.cells = make_mixed_cells(3000);
    survivors.assign(holder.cells.begin() + 3000, holder.cells.end());
    holder.cells.erase(holder.cells.begin() + 3000, holder.cells.end());
  }).join();
  EXPECT_GT(mapped_slab_bytes(), mapped);
  survivors.clear();
  trim_block_cache();
  EXPECT_EQ(mapped_slab_bytes(), mapped);
}

TEST_F(BlockCache, LimitZeroTakesEveryBlockFromOperatorNew) {
  std::vector<Lazy<long>> live;
  {
    const BlockCacheLimit limit(slabs_on);
    live = make_cells(10);  // a slab with free blocks stays, held by these
    (void)make_cells(10);
  }
  const std::size_t mapped = mapped_slab_bytes();
  EXPECT_EQ(blocks_allocated_making(3), 3u);
  EXPECT_EQ(mapped_slab_bytes(), mapped);
}

#if !KESTRANE_RUNTIME_PORTABLE
TEST_F(BlockCache, BlocksGoBackWhereTheyCameFromWhateverTheLimitIsThen) {
  std::vector<Lazy<long>> from_heap;
  std::vector<Lazy<long>> from_slabs;
  from_heap.reserve(50);
  from_slabs.reserve(50);
  const std::size_t heap = ::mallinfo2().uordblks;
  const std::size_t mapped = mapped_slab_bytes();
  add_cells(from_heap, 50);
  {
    const BlockCacheLimit limit(slabs_on);
    add_cells(from_slabs, 50);
    from_heap.clear();  // operator delete, though this thread now uses slabs
    EXPECT_LT(::mallinfo2().uordblks, heap + 50 * long_block);  // the allocator's caches aside
  }
  from_slabs.clear();  // into their slab, which then goes back: the limit is 0 again
  trim_block_cache();  // the other slabs mapped with it
  EXPECT_EQ(mapped_slab_bytes(), mapped);
}
#else
TEST_F(BlockCache, BlocksGoBackWhereTheyCameFromWhateverTheLimitIsThen) {
  GTEST_SKIP() << "native runtime only: the portable runtime carves no slabs";
}
#endif

TEST_F(BlockCache, LargeBlocksComeFromOperatorNewWhateverTheLimit) {
  static_assert(sizeof(detail::CellBlock<Big, void>) > 256);
  const BlockCacheLimit limit(slabs_on);
  (void)evaluated(Big{});

  const std::size_t before = allocations_on_this_thread();
  const auto big = evaluated(Big{{5}});
  EXPECT_EQ(allocations_on_this_thread() - before, 1u);
  EXPECT_EQ(big.force()[0], 5);
}

// Producers make batches of cells and end while a consumer still forces and drops their cells:
// remote frees race with the producers' own frees and with the end of their threads.
TEST_F(BlockCache, CellsDroppedOnOtherThreadsWhileTheirMakersEnd) {
  constexpr int rounds = 8;
  constexpr int producers = 2;
  constexpr int batches = 6;
  constexpr long batch_size = 200;

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::vector<Lazy<long>>> mailbox;
  int producers_left = rounds * producers;
  const std::size_t mapped = mapped_slab_bytes();

  long consumed = 0;
  std::thread consumer([&] {
    const BlockCacheLimit limit(slabs_on);
    for (;;) {
      std::vector<Lazy<long>> batch;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !mailbox.empty() || producers_left == 0; });
        if (mailbox.empty()) return;
        batch = std::move(mailbox.front());
        mailbox.pop_front();
      }
      for (const auto& cell : batch) consumed += cell.force();
    }
  });
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::thread> makers;
    for (int p = 0; p < producers; ++p) {
      makers.emplace_back([&] {
        const BlockCacheLimit limit(slabs_on);
        for (int b = 0; b < batches; ++b) {
          std::vector<Lazy<long>> batch = make_cells(batch_size);
          for (long i = 0; i < batch_size; ++i) {
            const Lazy<long> below = batch[static_cast<std::size_t>(i)];
            batch.push_back(deferred([below] { return below.force() + 1; }));
          }
          (void)make_cells(batch_size);  // dropped here, on the maker's thread
          const std::lock_guard lock(mutex);
          mailbox.push_back(std::move(batch));
          ready.notify_one();
        }
        const std::lock_guard lock(mutex);
        --producers_left;
        ready.notify_one();
      });
    }
    for (auto& maker : makers) maker.join();
  }
  consumer.join();

  const long per_batch = 2 * (batch_size - 1) * batch_size / 2 + batch_size;
  EXPECT_EQ(consumed, rounds * producers * batches * per_batch);
  trim_block_cache();
  EXPECT_EQ(mapped_slab_bytes(), mapped);
}

// --- Memory that comes back, whoever frees it --------------------------------------------------

// A thread that makes cells, hands them over, and then only waits until it is let go: it never
// allocates again while the test looks at what its slabs hold.
class IdleMaker {
 public:
  // Makes `count` cells with the given limit, then sets the limit to `limit_after`.
  IdleMaker(std::size_t count, std::size_t limit_after)
      : thread_([this, count, limit_after] {
          const BlockCacheLimit limit(slabs_on);
          std::vector<Lazy<long>> made = make_cells(count);
          limit_block_cache(limit_after);
          {
            const std::lock_guard lock(mutex_);
            cells_ = std::move(made);
            made_ = true;
          }
          changed_.notify_all();
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [this] { return let_go_; });
        }) {}
  IdleMaker(const IdleMaker&) = delete;
  IdleMaker& operator=(const IdleMaker&) = delete;
  ~IdleMaker() {
    {
      const std::lock_guard lock(mutex_);
      let_go_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  std::vector<Lazy<long>> take_cells() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return made_; });
    return std::move(cells_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Lazy<long>> cells_;
  bool made_ = false;
  bool let_go_ = false;
  std::thread thread_;
};

void drop_on_another_thread(std::vector<Lazy<long>>& cells, std::size_t limit_there = slabs_on) {
  std::thread([&cells, limit_there] {
    const BlockCacheLimit limit(limit_there);
    cells.clear();
    cells.shrink_to_fit();
  }).join();
}

// The maker's current slab stays busy, and so do the filled slabs it keeps within its limit (the
// newest ones, whose blocks it would have reused); the others wait in the pool, and go at a trim.
TEST_F(Slabs, CellsDroppedByAnotherThreadFreeTheSlabsOfAMakerThatNeverAllocatesAgain) {
  for (const std::size_t maker_limit : {slabs_on, 4 * slab_bytes, slab_bytes / 2}) {
    SCOPED_TRACE(maker_limit);
    trim_block_cache();
    const std::size_t busy = busy_slab_bytes();
    const std::size_t mapped = mapped_slab_bytes();
    IdleMaker maker(400'000, maker_limit);
    std::vector<Lazy<long>> cells = maker.take_cells();
    EXPECT_GT(busy_slab_bytes() - busy, 400'000 * long_block);

    drop_on_another_thread(cells);
    const std::size_t held = slab_bytes + maker_limit / slab_bytes * slab_bytes;
    EXPECT_EQ(busy_slab_bytes() - busy, held);
    trim_block_cache();
    EXPECT_EQ(mapped_slab_bytes() - mapped, held);
  }
}

// A thread that builds and drops a structure again and again frees into slabs it still owns, and
// finds them again: dropping it leaves no slab idle, and no slab is mapped anew.
TEST_F(Slabs, SlabsAThreadFilledAndItselfEmptiedStayItsOwn) {
  const auto slabs_holding = [](const std::vector<Lazy<long>>& cells) {
    std::set<std::uintptr_t> slabs;
    for (const void* block : addresses(cells)) {
      slabs.insert(reinterpret_cast<std::uintptr_t>(block) / slab_bytes);
    }
    return slabs;
  };
  const std::size_t count = 4 * slab_bytes / long_block;  // four slabs or so
  const std::set<std::uintptr_t> first = slabs_holding(make_cells(count));
  const std::size_t calls = slab_system_calls();

  std::vector<Lazy<long>> cells = make_cells(count);
  const std::set<std::uintptr_t> again = slabs_holding(cells);
  EXPECT_TRUE(std::includes(first.begin(), first.end(), again.begin(), again.end()));
  const std::size_t idle = idle_slab_bytes();
  cells.clear();
  EXPECT_EQ(idle_slab_bytes(), idle);
  EXPECT_EQ(slab_system_calls(), calls);
}

// A limit of 0 keeps nothing: the slab the maker allocated from goes back as soon as others empty
// it, and every slab that a thread with a limit of 0 empties goes straight back, never to the pool.
TEST_F(Slabs, WithALimitOfZeroNothingIsKept) {
  for (const bool maker_limit_zero : {false, true}) {
    SCOPED_TRACE(maker_limit_zero ? "maker's limit 0" : "dropper's limit 0");
    trim_block_cache();
    const std::size_t busy = busy_slab_bytes();
    IdleMaker maker(400'000, maker_limit_zero ? 0 : slabs_on);
    std::vector<Lazy<long>> cells = maker.take_cells();
    const std::size_t idle = idle_slab_bytes();

    drop_on_another_thread(cells, 0);
    // A maker with a limit keeps its current slab and its limit's worth of the slabs it filled.
    EXPECT_EQ(busy_slab_bytes(), busy + (maker_limit_zero ? 0 : slab_bytes + slabs_on));
    // None of them went to the pool; a run they complete goes back whole, its pooled slabs with it.
    EXPECT_LE(idle_slab_bytes(), idle);
  }
}

TEST_F(Slabs, SlabsThatOthersFreedMostOfServeTheMakersNextCells) {
  std::vector<Lazy<long>> kept;
  std::vector<Lazy<long>> dropped;
  for (long i = 0; i < 200'000; ++i) (i % 8 == 0 ? kept : dropped).push_back(evaluated(i));
  drop_on_another_thread(dropped);
  trim_block_cache();
  const std::size_t mapped = mapped_slab_bytes();

  const std::vector<Lazy<long>> more = make_cells(150'000);  // fits in what the others freed
  EXPECT_LE(mapped_slab_bytes(), mapped + 16 * slab_bytes);  // a run of slabs at most
}

// The free that brings back the last block of a slab listed in the depot gives the slab away: from
// then on another thread may adopt it, empty it and unmap it. The hook holds that free at its last
// moment while another thread does exactly that; the free must then touch nothing of the slab
// that it no longer holds, and the slab still goes back to the system once, whoever empties it.
namespace last_listed_free {
constexpr std::size_t block_size = 200;  // a size class that nothing else in this program uses
std::atomic<int> hook_calls{0};
std::atomic<std::uintptr_t> listed_slab{0};
std::atomic<bool> adopted_listed_slab{false};

std::uintptr_t slab_address(const void* block) {
  return reinterpret_cast<std::uintptr_t>(block) & ~(slab_bytes - 1);
}

// Another thread adopts the listed slab, takes a block and frees it, and lets go of every slab with
// a limit of 0, which gives back a slab that is empty at once.
void adopt_and_release() noexcept {
  if (hook_calls.fetch_add(1) != 0) return;
  std::thread([] {
    const BlockCacheLimit on(slabs_on);
    void* block = detail::allocate_block(block_size);
    adopted_listed_slab = slab_address(block) == listed_slab.load();
    detail::free_block(block, block_size);
    limit_block_cache(0);
  }).join();
}
}  // namespace last_listed_free

TEST_F(Slabs, TheLastFreeOfAListedSlabLeavesItToWhoeverEmptiesItFirst) {
  using namespace last_listed_free;
  const std::size_t mapped = mapped_slab_bytes();
  std::vector<void*> blocks;  // the blocks of the maker's first slab, which it fills
  void* other = nullptr;      // the first block of its second slab
  std::thread([&] {
    const BlockCacheLimit on(slabs_on);
    blocks.push_back(detail::allocate_block(block_size));
    while (true) {
      void* block = detail::allocate_block(block_size);
      if (slab_address(block) != slab_address(blocks.front())) {
        other = block;
        break;
      }
      blocks.push_back(block);
    }
  }).join();  // the maker's exit lets go of both slabs
  ASSERT_GT(blocks.size(), 100u);
  detail::free_block(other, block_size);
  listed_slab = slab_address(blocks.front());

  detail::set_last_listed_free_hook(&adopt_and_release);
  for (void* block : blocks) detail::free_block(block, block_size);  // listed a quarter of the way
  detail::set_last_listed_free_hook(nullptr);

  EXPECT_EQ(hook_calls.load(), 1);
  EXPECT_TRUE(adopted_listed_slab.load());
  trim_block_cache();
  EXPECT_EQ(mapped_slab_bytes(), mapped);
}

// The same race left to the scheduler, for the sanitizers: makers hand cells to a thread that
// drops them, while another thread trims the pool and turns its slabs off and on again.
TEST_F(BlockCache, CellsDroppedElsewhereWhileAnotherThreadTrimsAndLetsGo) {
  constexpr int makers = 2;
  constexpr int batches = 150;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::vector<Lazy<long>>> mailbox;
  int makers_left = makers;
  std::atomic<bool> done{false};
  const std::size_t mapped = mapped_slab_bytes();

  long consumed = 0;
  std::thread dropper([&] {
    for (;;) {
      std::vector<Lazy<long>> batch;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !mailbox.empty() || makers_left == 0; });
        if (mailbox.empty()) return;
        batch = std::move(mailbox.front());
        mailbox.pop_front();
      }
      for (const auto& cell : batch) consumed += cell.force();
    }
  });
  std::thread trimmer([&] {
    while (!done.load()) {
      const BlockCacheLimit on(slabs_on);
      (void)make_cells(300);
      limit_block_cache(0);
      trim_block_cache();
    }
  });
  std::vector<std::thread> threads;
  for (int m = 0; m < makers; ++m) {
    threads.emplace_back([&] {
      const BlockCacheLimit on(slabs_on);
      for (int b = 0; b < batches; ++b) {
        std::vector<Lazy<long>> batch = make_mixed_cells(400);
        const std::lock_guard lock(mutex);
        mailbox.push_back(std::move(batch));
        ready.notify_one();
      }
      const std::lock_guard lock(mutex);
      --makers_left;
      ready.notify_one();
    });
  }
  for (auto& thread : threads) thread.join();
  dropper.join();
  done = true;
  trimmer.join();

  EXPECT_EQ(consumed, makers * batches * (2 * (399L * 400 / 2) + 400));
  trim_block_cache();
  EXPECT_EQ(mapped_slab_bytes(), mapped);
}

#if !KESTRANE_RUNTIME_PORTABLE
// The mappings of the process, as the system lists them.
std::size_t process_mappings() {
  std::ifstream maps("/proc/self/maps");
  std::size_t lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

// Slabs given back while their neighbours hold survivors: were each unmapped on its own, each
// would split its run's mapping in two, and a process with enough of them reaches the system's
// limit on mappings, past which nothing more can be mapped (not even a thread's stack).
TEST_F(Slabs, SlabsGivenBackBesideSurvivorsSplitNoMapping) {
  const std::size_t mapped = mapped_slab_bytes();
  std::vector<Lazy<long>> cells = make_cells(64 * slab_bytes / long_block);
  std::map<std::uintptr_t, const Lazy<long>*> first_in_slab;
  for (const auto& cell : cells) {
    first_in_slab.emplace(reinterpret_cast<std::uintptr_t>(&cell.force()) & ~(slab_bytes - 1),
                          &cell);
  }
  std::vector<Lazy<long>> survivors;  // one cell in every other slab
  bool keep = true;
  for (const auto& [slab, cell] : first_in_slab) {
    if (std::exchange(keep, !keep)) survivors.push_back(*cell);
  }
  ASSERT_GE(survivors.size(), 30u);
  const std::size_t mappings = process_mappings();

  cells.clear();
  limit_block_cache(0);
  trim_block_cache();
  EXPECT_LE(process_mappings(), mappings);
  EXPECT_LE(mapped_slab_bytes() - mapped, survivors.size() * slab_bytes);
}
#endif

// A pipeline: the producer keeps cells for good, then makes cells that a worker drops, a few
// thousand in flight. The slabs the worker empties serve the producer again, round after round.
TEST_F(Slabs, APipelineWithLongLivedCellsStaysFlat) {
  constexpr std::size_t rounds = 200;
  constexpr std::size_t per_round = 4096;
  const std::vector<Lazy<long>> kept = make_cells(100'000);

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<Lazy<long>>> queue;
  bool done = false;
  std::thread worker([&] {
    const BlockCacheLimit limit(slabs_on);
    for (;;) {
      std::vector<Lazy<long>> batch;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !queue.empty() || done; });
        if (queue.empty()) return;
        batch = std::move(queue.front());
        queue.pop_front();
      }
      batch.clear();
      changed.notify_all();
    }
  });
  std::size_t mapped_after_warm_up = 0;
  for (std::size_t round = 0; round < rounds; ++round) {
    std::vector<Lazy<long>> batch = make_cells(per_round);
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return queue.size() < 2; });
    queue.push_back(std::move(batch));
    changed.notify_all();
    if (round == rounds / 10) mapped_after_warm_up = mapped_slab_bytes();
  }
  {
    const std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  worker.join();
  EXPECT_LE(mapped_slab_bytes(), mapped_after_warm_up + 32 * slab_bytes);
}

// Builds, forces and drops `count` deferred cells.
void burst(std::size_t count) {
  std::vector<Lazy<long>> cells;
  cells.reserve(count);
  const Lazy<long> one = evaluated(1L);
  for (std::size_t i = 0; i < count; ++i) {
    cells.push_back(deferred([one] { return one.force() + 1; }));
  }
  long sum = 0;
  for (const auto& cell : cells) sum += cell.force();
  EXPECT_EQ(sum, 2 * static_cast<long>(count));
}

TEST_F(Slabs, BurstsAfterTheFirstMakeNoSystemCall) {
  burst(100'000);
  const std::size_t calls = slab_system_calls();
  const std::size_t mapped = mapped_slab_bytes();
  for (int round = 0; round < 4; ++round) burst(100'000);
  EXPECT_EQ(slab_system_calls(), calls);
  EXPECT_EQ(mapped_slab_bytes(), mapped);
}

TEST_F(Slabs, BurstsMapSlabsManyAtATime) {
  const std::size_t calls = slab_system_calls();
  burst(100'000);  // about 50 slabs
  EXPECT_LE(slab_system_calls() - calls, 20u);
}

TEST_F(Slabs, PooledSlabsGoBackAtTheFirstVisitAfterTheirTime) {
  const std::size_t mapped = mapped_slab_bytes();
  std::vector<Lazy<long>> cells = make_cells(100'000);
  drop_on_another_thread(cells);
  const std::size_t pooled = mapped_slab_bytes();
  EXPECT_GT(pooled - mapped, 40 * slab_bytes);

  test_time += 999'000'000;  // not quite a second: a visit keeps them
  std::thread([] { (void)make_cells(1); }).join();
  EXPECT_EQ(mapped_slab_bytes(), pooled);

  test_time += 2'000'000;  // past it: the next visit to the pool gives them back
  std::thread([] { (void)make_cells(1); }).join();
  // What stays: the slabs this thread allocates from and keeps within its limit, and one more.
  EXPECT_LE(mapped_slab_bytes(), mapped + slabs_on + 2 * slab_bytes);
}

// Once the pool's slabs have waited their time, any allocation gives them back, also one that no
// slab serves: a thread with a limit of 0, or a large block.
struct ServedElsewhere {
  const char* name;
  void (*allocate)();
};

void PrintTo(const ServedElsewhere& way, std::ostream* out) { *out << way.name; }

class PooledSlabsGoBackAfterTheirTime : public Slabs,
                                        public testing::WithParamInterface<ServedElsewhere> {};

TEST_P(PooledSlabsGoBackAfterTheirTime, AtAnAllocationThatNoSlabServes) {
  const std::size_t mapped = mapped_slab_bytes();
  std::vector<Lazy<long>> cells = make_cells(100'000);
  drop_on_another_thread(cells);
  EXPECT_GT(mapped_slab_bytes() - mapped, 40 * slab_bytes);

  test_time += 1'001'000'000;
  std::thread(GetParam().allocate).join();
  EXPECT_LE(mapped_slab_bytes(), mapped + slabs_on + 2 * slab_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PooledSlabsGoBackAfterTheirTime,
    testing::Values(ServedElsewhere{"LimitZero",
                                    [] {
                                      const BlockCacheLimit none(0);
                                      (void)make_cells(1);
                                    }},
                    ServedElsewhere{"LargeBlock", [] { (void)Lazy<Big>::evaluated(Big{}); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
