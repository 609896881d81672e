// The defaults under concurrent first use: several threads make the process's
// first calls at the same moment and all see the complete defaults. Run under
// ThreadSanitizer this also shows that the first use builds nothing racily.
#include "support.hpp"

#include <latch>
#include <thread>
#include <vector>

namespace {

using kestrane_test::CleanEnvironment;
using kestrane_test::data_directory;
using kestrane_test::directories;

class FirstUseTest : public ::testing::Test {
  CleanEnvironment environment_;
};

TEST_F(FirstUseTest, ConcurrentFirstCallsAllSeeTheDefaults) {
  constexpr int thread_count = 8;
  std::latch start(thread_count);
  std::vector<std::vector<std::string>> seen(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (const auto& directory : directories()) {
        seen[t].push_back(directory.get());
      }
      seen[t].push_back(Paths_Kestrane::getDataFileName("f"));
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }

  std::vector<std::string> expected;
  for (const auto& directory : directories()) {
    expected.push_back(directory.expected_default);
  }
  expected.push_back(data_directory().expected_default + "/f");
  for (const auto& results : seen) {
    EXPECT_EQ(results, expected);
  }
}

}  // namespace
