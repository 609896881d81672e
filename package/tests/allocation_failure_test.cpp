// An allocation failure while an operation builds its result is not an
// input/output error: it must pass out unchanged, not turn into the default.
// This program replaces the global operator new so that a test can make the
// next allocation, and only that one, fail with an exception of its own type.
#include "support.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> fail_next_allocation{false};

struct InjectedAllocationFailure : std::bad_alloc {
  const char* what() const noexcept override { return "injected allocation failure"; }
};

}  // namespace

// The replacements are a matching pair, kept out of line. Were either inlined,
// GCC would see malloc() meet operator delete, or operator new meet free(), at
// some new and delete expression and report a mismatch that is not there. The
// array and nothrow forms forward to these two by default.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (fail_next_allocation.exchange(false)) {
    throw InjectedAllocationFailure{};
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc{};
}

[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using kestrane_test::CleanEnvironment;
using kestrane_test::directories;
using kestrane_test::set_variable;

struct Operation {
  const char* name;
  std::string (*call)();
};

void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

std::string data_file() { return Paths_Kestrane::getDataFileName("file"); }

class AllocationFailureTest : public ::testing::TestWithParam<Operation> {
  CleanEnvironment environment_;
};

TEST_P(AllocationFailureTest, PassesOutUnchangedInsteadOfTheDefault) {
  // Longer than any short-string buffer, so that copying a value allocates.
  const std::string long_value(200, 'v');
  for (const auto& directory : directories()) {
    set_variable(directory.variable, long_value);
  }
  bool caught = false;
  fail_next_allocation = true;
  try {
    const std::string result = GetParam().call();
    ADD_FAILURE() << "returned \"" << result << "\" instead of failing";
  } catch (const InjectedAllocationFailure&) {
    caught = true;
  }
  EXPECT_TRUE(caught);
  EXPECT_FALSE(fail_next_allocation) << "the operation allocated nothing";
  fail_next_allocation = false;
}

INSTANTIATE_TEST_SUITE_P(
    Paths_Kestrane, AllocationFailureTest,
    ::testing::Values(Operation{"getBinDir", Paths_Kestrane::getBinDir},
                      Operation{"getLibDir", Paths_Kestrane::getLibDir},
                      Operation{"getDynLibDir", Paths_Kestrane::getDynLibDir},
                      Operation{"getDataDir", Paths_Kestrane::getDataDir},
                      Operation{"getLibexecDir", Paths_Kestrane::getLibexecDir},
                      Operation{"getSysconfDir", Paths_Kestrane::getSysconfDir},
                      Operation{"getDataFileName", data_file}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
