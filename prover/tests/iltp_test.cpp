// Every ILTP problem up to size 20, generated, decided as the answer key says, with every
// counter-model accepted by the checker and every theorem classically valid. SYJ202 (the
// pigeon-hole formulas, valid) stops at size 10: past it no published prover decides them.
// KESTRANE_ILTP_FAMILIES lists the families this executable runs (the slow ones, SYJ202 and
// SYJ212, run in an executable labelled prover-slow).
#include <kestrane/prover/benchmark_families.hpp>
#include <kestrane/prover/decide.hpp>
#include <kestrane/prover/model_check.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "classical.hpp"
#include "iltp_files.hpp"

namespace {

using namespace kestrane::prover;

class IltpFamily : public testing::TestWithParam<int> {};

TEST_P(IltpFamily, DecidedAsTheAnswerKeySaysWithCheckedEvidence) {
  const int family = GetParam();
  std::map<std::string, std::string> answers;
  if (std::filesystem::is_directory(iltp_directory())) answers = iltp_answers();
  const int last = family == 202 ? 10 : 20;
  for (int size = 1; size <= last; ++size) {
    FormulaStore store;
    Problem problem = benchmark_problem(store, family, size);
    Sequent sequent = problem.sequent(store);
    std::string expected = benchmark_family_valid(family) ? "Theorem" : "CounterSatisfiable";
    if (auto key = answers.find(problem.name + ".p"); key != answers.end()) {
      EXPECT_EQ(key->second, expected) << problem.name;
      expected = key->second;
    }
    Prover prover(store);
    // Only a guard against a hang: the benchmark measures the time.
    Limits limits;
    limits.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    Decision decision = prover.decide(sequent, limits);
    ASSERT_NE(decision.verdict, Verdict::stopped) << problem.name << " not decided";
    if (expected == "Theorem") {
      EXPECT_EQ(decision.verdict, Verdict::theorem) << problem.name;
      EXPECT_TRUE(classical::valid(sequent)) << problem.name;
    } else {
      ASSERT_EQ(decision.verdict, Verdict::counter_satisfiable) << problem.name;
      ASSERT_TRUE(decision.model.has_value());
      ModelCheck check = check_counter_model(*decision.model, sequent);
      EXPECT_TRUE(check.ok) << problem.name << ": " << check.reason;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, IltpFamily, testing::Values(KESTRANE_ILTP_FAMILIES),
                         [](const testing::TestParamInfo<int>& info) {
                           return "SYJ" + std::to_string(info.param);
                         });

}  // namespace
