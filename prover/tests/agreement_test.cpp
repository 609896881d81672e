// The runtime prover against the table of statements that prove<> is tested on
// (logic/tests/support/statement_table.hpp): the same answer for every statement, each answer with
// evidence that its checker accepts. A procedure that proves a non-theorem is as wrong as one that
// misses a theorem, so both directions count.
#include "support/statement_table.hpp"

#include <kestrane/prover/decide.hpp>
#include <kestrane/prover/model_check.hpp>
#include <kestrane/prover/parse.hpp>
#include <kestrane/prover/proof_checker.hpp>
#include <kestrane/prover/proof_search.hpp>

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

using namespace kestrane::prover;
using kestrane_test::statements::Expected;
using kestrane_test::statements::table;

template <class Entry>
void expect_agreement(const Entry& entry) {
  SCOPED_TRACE(std::string(entry.name) + ": " + std::string(entry.text));
  FormulaStore store;
  const Sequent sequent{{}, parse_plain(store, entry.text)};
  Prover prover(store);
  const Decision decision = prover.decide(sequent);
  if (entry.expected == Expected::provable) {
    ASSERT_EQ(decision.verdict, Verdict::theorem);
    const Proof proof = find_proof(store, sequent);
    const ProofVerdict verdict = check_proof(proof, sequent);
    EXPECT_TRUE(verdict.accepted) << "step " << verdict.step << ": " << verdict.reason;
  } else {
    ASSERT_EQ(decision.verdict, Verdict::counter_satisfiable);
    ASSERT_TRUE(decision.model.has_value());
    const ModelCheck check = check_counter_model(*decision.model, sequent);
    EXPECT_TRUE(check.ok) << check.reason;
  }
}

TEST(AgreementWithCompileTimeProofs, EveryStatementOfTheSharedTable) {
  std::apply([](const auto&... entry) { (expect_agreement(entry), ...); }, table);
}

}  // namespace
