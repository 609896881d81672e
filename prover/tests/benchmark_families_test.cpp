// The family generators against the library's own files: each of the 240 files, parsed into the
// store where the generator builds the same problem, must give the very same formulas, and the
// answer key must agree with the family's validity.
#include <kestrane/prover/benchmark_families.hpp>
#include <kestrane/prover/parse.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "iltp_files.hpp"

namespace {

using namespace kestrane::prover;

TEST(BenchmarkFamilies, MatchTheLibrarysFiles) {
  if (!std::filesystem::is_directory(iltp_directory()))
    GTEST_SKIP() << "no ILTP files at " << iltp_directory();
  std::map<std::string, std::string> answers = iltp_answers();
  int files = 0;
  for (int family = 201; family <= 212; ++family)
    for (int size = 1; size <= 20; ++size) {
      FormulaStore store;
      Problem generated = benchmark_problem(store, family, size);
      std::filesystem::path file = iltp_directory() / (generated.name + ".p");
      if (!std::filesystem::exists(file)) continue;
      ++files;
      Problem read = parse_tptp(store, read_file(file), generated.name);
      EXPECT_EQ(read.axioms, generated.axioms) << generated.name;
      ASSERT_TRUE(read.conjecture.has_value()) << generated.name;
      EXPECT_EQ(*read.conjecture, *generated.conjecture) << generated.name;
      EXPECT_EQ(answers[generated.name + ".p"],
                benchmark_family_valid(family) ? "Theorem" : "CounterSatisfiable")
          << generated.name;
    }
  EXPECT_EQ(files, 240);
}

TEST(BenchmarkFamilies, NamesAndBounds) {
  FormulaStore store;
  EXPECT_EQ(benchmark_problem(store, 207, 3).name, "SYJ207+1.003");
  EXPECT_EQ(benchmark_problem(store, 212, 50).name, "SYJ212+1.050");
  EXPECT_THROW(benchmark_problem(store, 200, 1), std::invalid_argument);
  EXPECT_THROW(benchmark_problem(store, 213, 1), std::invalid_argument);
  EXPECT_THROW(benchmark_problem(store, 201, 0), std::invalid_argument);
  EXPECT_TRUE(benchmark_family_valid(206));
  EXPECT_FALSE(benchmark_family_valid(207));
}

}  // namespace
