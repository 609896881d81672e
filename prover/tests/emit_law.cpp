// Writes the Kestrane program that proves one of the test laws (support/laws.hpp), found with the
// reference decider as the oracle and accepted by the proof checker first:
//   kestrane-prover-emit-law NAME OUTPUT.cpp
// The emitted-program tests compile and run what it writes.
#include "support/laws.hpp"

#include <kestrane/prover/proof_checker.hpp>
#include <kestrane/prover/proof_output.hpp>
#include <kestrane/prover/proof_search.hpp>
#include <kestrane/prover/reference_decider.hpp>

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  using namespace kestrane::prover;
  if (argc != 3) {
    std::cerr << "usage: kestrane-prover-emit-law NAME OUTPUT.cpp\n";
    return 2;
  }
  const std::string wanted = argv[1];
  for (const testing::Law& law : testing::theorems()) {
    if (law.name != wanted) continue;
    FormulaStore store;
    const Sequent problem{{}, testing::plain(store, law.formula)};
    const Proof proof = find_proof(store, problem, [&store](const Sequent& sequent) {
      return reference_provable(store, sequent);
    });
    if (const ProofVerdict verdict = check_proof(proof, problem); !verdict) {
      std::cerr << "the checker rejects the proof of " << wanted << ": " << verdict.reason << '\n';
      return 1;
    }
    std::ofstream out(argv[2]);
    out << proof_cpp(proof, problem, wanted);
    return out ? 0 : 1;
  }
  std::cerr << "no law named " << wanted << '\n';
  return 2;
}
