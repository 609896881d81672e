// Writes the Kestrane program proving a test law (support/laws.hpp) or a TPTP problem, after the
// proof checker has accepted the proof:
//   kestrane-prover-emit-proof law NAME OUTPUT.cpp
//   kestrane-prover-emit-proof tptp FILE.p OUTPUT.cpp
// The emitted-program tests compile and run what it writes.
#include "support/laws.hpp"

#include <kestrane/prover/decide.hpp>
#include <kestrane/prover/parse.hpp>
#include <kestrane/prover/proof_checker.hpp>
#include <kestrane/prover/proof_output.hpp>
#include <kestrane/prover/proof_search.hpp>

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace kestrane::prover;

std::optional<Sequent> problem_of(FormulaStore& store, const std::string& kind,
                                  const std::string& what) {
  if (kind == "law") {
    for (const testing::Law& law : testing::theorems()) {
      if (law.name == what) return testing::sequent_of(store, law.formula);
    }
    return std::nullopt;
  }
  std::ifstream in(what);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse_tptp(store, text.str(), what).sequent(store);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "law" && std::string(argv[1]) != "tptp")) {
    std::cerr << "usage: kestrane-prover-emit-proof law NAME OUTPUT.cpp\n"
                 "       kestrane-prover-emit-proof tptp FILE.p OUTPUT.cpp\n";
    return 2;
  }
  FormulaStore store;
  const std::optional<Sequent> problem = problem_of(store, argv[1], argv[2]);
  if (!problem) {
    std::cerr << "no " << argv[1] << ' ' << argv[2] << '\n';
    return 2;
  }
  const Proof proof = find_proof(store, *problem);
  if (const ProofVerdict verdict = check_proof(proof, *problem); !verdict) {
    std::cerr << "the checker rejects the proof of " << argv[2] << ": " << verdict.reason << '\n';
    return 1;
  }
  std::string title = argv[2];
  title = title.substr(title.find_last_of('/') + 1);
  std::ofstream out(argv[3]);
  out << proof_cpp(proof, *problem, title);
  return out ? 0 : 1;
}
