// Proofs of the ILTP theorems (the shared benchmark folder, sizes 1 to 20, where present): every
// proof the search returns is accepted by the checker, and where a proof would exceed the step
// budget the search says so (ProofTooLarge, which kestrane-prove reports as GaveUp) instead of
// answering. Which problems exceed it is pinned below, so that a search that grows its proofs
// fails here.
#include <kestrane/prover/decide.hpp>
#include <kestrane/prover/parse.hpp>
#include <kestrane/prover/proof_checker.hpp>
#include <kestrane/prover/proof_search.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrane::prover {
namespace {

constexpr std::size_t kBudget = 100'000;

struct Family {
  const char* name;
  int largest_size;         // the sizes tried: 1 to this
  int first_beyond_budget;  // the first size whose proof exceeds the budget (0: none)
  std::size_t budget = kBudget;
};

// SYJ202 (pigeon-hole) has only exponential proofs in resolution; with lemmas that forget which
// pigeon took a hole (only which holes are taken matters), its proofs grow about twofold a size,
// where the cut-free search's grew twentyfold. SYJ206 (chains of equivalences) has only
// exponential cut-free proofs; with lemmas (each side's equivalence proved once from the other's,
// used by weakening) its proofs grow by about 40 steps a size. The budgets hold them to that.
const Family families[] = {
    {"SYJ201", 20, 0}, {"SYJ202", 10, 0, 250'000}, {"SYJ203", 20, 0},
    {"SYJ204", 20, 0}, {"SYJ205", 20, 0},          {"SYJ206", 20, 0, 1'000},
};

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class IltpProofs : public ::testing::TestWithParam<Family> {};

TEST_P(IltpProofs, EveryProofIsCheckedAndTheBudgetIsKept) {
  const Family family = GetParam();
  const std::string folder = KESTRANE_ILTP_DIR;
  if (!std::ifstream(folder + "/STATUS")) GTEST_SKIP() << "no ILTP folder at " << folder;
  for (int size = 1; size <= family.largest_size; ++size) {
    char file[32];
    std::snprintf(file, sizeof file, "%s+1.%03d.p", family.name, size);
    FormulaStore store;
    const Sequent sequent = parse_tptp(store, read(folder + "/" + file), file).sequent(store);
    SearchLimits limits;
    limits.max_steps = family.budget;
    const bool beyond = family.first_beyond_budget != 0 && size >= family.first_beyond_budget;
    try {
      const Proof proof = find_proof(store, sequent, limits);
      EXPECT_FALSE(beyond) << file << " was expected to exceed the budget";
      const ProofVerdict verdict = check_proof(proof, sequent);
      EXPECT_TRUE(verdict.accepted) << file << ": step " << verdict.step << ", " << verdict.reason;
    } catch (const ProofTooLarge&) {
      EXPECT_TRUE(beyond) << file << " exceeds the budget of " << family.budget << " steps";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Theorems, IltpProofs, ::testing::ValuesIn(families),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane::prover
