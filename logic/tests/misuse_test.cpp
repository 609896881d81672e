// Documented misuse that the runtime turns into a clear diagnostic instead of undefined
// behaviour: a computation that destroys the last handle of its own cell stops the process with
// a message that names the misuse, wherever the computation runs.
#include <kestrane/PropositionalLogic.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace PropositionalLogic;

// Forces the cell in `slot`, whose computation empties the slot: the handle forced is the cell's
// last one.
void force_cell_that_drops_its_last_handle() {
  std::optional<Lazy<int>> slot;
  slot = Lazy<int>::deferred([&slot] {
    slot.reset();
    return 1;
  });
  (void)slot->force();
}

// The same, `depth` forces deep, where the computation runs on one of the runtime's stack
// segments.
void force_at_depth(int depth) {
  Lazy<int> top = Lazy<int>::deferred([] {
    force_cell_that_drops_its_last_handle();
    return 0;
  });
  for (int level = 1; level < depth; ++level) {
    top = Lazy<int>::deferred([below = top] { return below.force() + 1; });
  }
  (void)top.force();
}

struct Depth {
  const char* name;
  int depth;
};

void PrintTo(const Depth& depth, std::ostream* out) { *out << depth.name; }

class MisuseDeathTest : public testing::TestWithParam<Depth> {};

TEST_P(MisuseDeathTest, AComputationDestroyingTheLastHandleOfItsOwnCellStopsTheProcess) {
  const int depth = GetParam().depth;
#if KESTRANE_RUNTIME_PORTABLE
  if (depth > 1) GTEST_SKIP() << "native runtime only: the portable runtime has no stack segments";
#endif
  EXPECT_DEATH(force_at_depth(depth),
               "PropositionalLogic: misuse: the last handle of a cell was destroyed while its "
               "computation was running");
}

INSTANTIATE_TEST_SUITE_P(Depths, MisuseDeathTest,
                         testing::Values(Depth{"Shallow", 1}, Depth{"OnAStackSegment", 100'000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
