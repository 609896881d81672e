// The SAT-based decider against the reference decider (plain G4ip search) on random sequents,
// seeded and so reproducible: the same answer every time, every theorem a classical tautology,
// every theorem's proof (found with the SAT decider as the oracle) accepted by the proof checker,
// and every counter-model accepted by the model checker.
#include "support/laws.hpp"

#include <kestrane/prover/decide.hpp>
#include <kestrane/prover/model_check.hpp>
#include <kestrane/prover/proof_checker.hpp>
#include <kestrane/prover/proof_search.hpp>
#include <kestrane/prover/reference_decider.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace kestrane::prover {
namespace {

struct Shape {
  const char* name;
  int atoms;
  int depth;
  int hypotheses;  // at most this many, each as deep as the goal
  int count;
};

class Differential : public ::testing::TestWithParam<Shape> {};

TEST_P(Differential, BothDecidersAgreeAndEveryAnswerIsChecked) {
  const Shape shape = GetParam();
  std::mt19937 random(20261217);
  // A store and a prover serve a batch of sequents, so that the prover's incremental use (one
  // solver kept across decisions) is tested, while its clauses stay few enough to be quick.
  constexpr int kBatch = 20;
  std::optional<FormulaStore> batch_store;
  std::optional<Prover> batch_prover;
  int theorems = 0;
  for (int round = 0; round < shape.count; ++round) {
    if (round % kBatch == 0) {
      batch_prover.reset();
      batch_store.emplace();
      batch_prover.emplace(*batch_store);
    }
    FormulaStore& store = *batch_store;
    Prover& prover = *batch_prover;
    Sequent sequent;
    const int hypotheses = std::uniform_int_distribution<int>(0, shape.hypotheses)(random);
    for (int i = 0; i < hypotheses; ++i) {
      sequent.hypotheses.push_back(
          testing::random_formula(store, random, shape.atoms, shape.depth));
    }
    sequent.goal = testing::random_formula(store, random, shape.atoms, shape.depth);
    const std::string text = to_string(sequent);

    const bool reference = reference_provable(store, sequent);
    const Decision decision = prover.decide(sequent);
    ASSERT_NE(decision.verdict, Verdict::stopped) << text;
    ASSERT_EQ(reference, decision.verdict == Verdict::theorem) << "round " << round << ": " << text;
    if (reference) {
      ++theorems;
      ASSERT_TRUE(classically_valid(sequent)) << text;
      const Proof proof = find_proof(store, prover, sequent);
      const ProofVerdict verdict = check_proof(proof, sequent);
      ASSERT_TRUE(verdict.accepted) << text << ": step " << verdict.step << ", " << verdict.reason;
    } else {
      ASSERT_TRUE(decision.model.has_value()) << text;
      const ModelCheck check = check_counter_model(*decision.model, sequent);
      ASSERT_TRUE(check.ok) << text << ": " << check.reason;
    }
  }
  // The generator's shapes must give both answers often enough to test both.
  EXPECT_GT(theorems, shape.count / 10);
  EXPECT_LT(theorems, shape.count - shape.count / 10);
}

INSTANTIATE_TEST_SUITE_P(RandomSequents, Differential,
                         ::testing::Values(Shape{"two_atoms_shallow", 2, 3, 0, 1500},
                                           Shape{"three_atoms", 3, 4, 0, 1500},
                                           Shape{"three_atoms_with_hypotheses", 3, 3, 3, 1500},
                                           Shape{"four_atoms_deep", 4, 5, 2, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane::prover
