// Proof search: a derivation in G4ip with lemmas (proof.hpp) of a sequent known to be provable,
// found without ever backtracking into an unprovable branch.
//
// The search applies the invertible rules eagerly (their premises are provable whenever the
// conclusion is), and at the two kinds of non-invertible choice (which side of a disjunctive
// goal; which (C → D) → B hypothesis to use) asks an oracle whether the candidate premise is
// provable, and takes the first that is. Where only one choice exists it needs no oracle. Every
// sequent is proved once: a sequent met again refers to its first proof, so the result is a DAG.
//
// Lemmas: before taking a sequent apart, the search asks the oracle whether its compound goal
// follows from one compound hypothesis alone; if so it proves that small sequent (once, for
// every context that holds the hypothesis) and concludes by weakening. A compound hypothesis
// that is the goal closes the sequent (hypothesis), and an implication whose antecedent is held
// is used whole (modus_ponens), before G4ip would curry or split it. Chains of equivalences,
// whose cut-free proofs are exponential, so get proofs that grow linearly.
//
// Forgetting atoms: where the goal G is built from atoms, ∧ and ∨ and an atom a held serves
// only to make G's disjuncts a ∧ C true, the search cuts in C → G for each (lemmas a ⇒ C → G,
// proved once) and weakens a away, with the implications no hypothesis can fire any more (the
// argument that this keeps the sequent provable is in the source). Sequents reached by
// different case splits then coincide: the pigeon-hole formulas' proofs grow about twofold a
// size (which holes are taken), not with the number of ways to fill them. A disjunctive goal
// one of whose sides holds on its face (built by ∧ and ∨ from hypotheses) takes that side
// without a question.
//
// The oracle is any decision procedure for sequents (the SAT-based decider, or the reference
// decider of reference_decider.hpp); the search trusts its "yes" only as far as it goes: a wrong
// answer ends in UnprovableSequent, never in a wrong proof (and the checker judges every proof
// anyway).
//
// Thread safety: a search builds formulas in its store (the premises' new hypotheses), so it needs
// the store to itself while it runs, the oracle's calls included.
#pragma once

#include <kestrane/prover/decide.hpp>
#include <kestrane/prover/proof.hpp>

#include <chrono>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <stop_token>

namespace kestrane::prover {

// Whether a sequent (in the calculus's form, see core_sequent) is provable in intuitionistic
// logic. It may build formulas in the search's store.
using ProvabilityOracle = std::function<bool(const Sequent&)>;

struct SearchLimits {
  // The most steps the proof may have; a larger one ends the search with ProofTooLarge.
  std::size_t max_steps = 4'000'000;
  // Stops the search from another thread (SearchStopped), checked at every step and passed on
  // to the SAT oracle.
  std::stop_token stop;
  // Past it, the search stops as if asked to (SearchStopped).
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// The proof would exceed SearchLimits::max_steps: the search gives up (no proof, no wrong proof).
class ProofTooLarge : public std::runtime_error {
 public:
  ProofTooLarge() : std::runtime_error("kestrane::prover: the proof exceeds its size budget") {}
};

// The stop token of SearchLimits was triggered, or its deadline passed.
class SearchStopped : public std::runtime_error {
 public:
  SearchStopped() : std::runtime_error("kestrane::prover: the proof search was stopped") {}
};

// A sequent the search had to prove has no provable premise for any rule: the sequent given was
// not provable, or the oracle answered wrongly.
class UnprovableSequent : public std::logic_error {
 public:
  UnprovableSequent()
      : std::logic_error("kestrane::prover: the proof search met a sequent it cannot prove") {}
};

// How a search went.
struct SearchStatistics {
  std::size_t oracle_calls = 0;  // questions that reached the oracle (not answered from memory)
  std::size_t reused_steps = 0;  // premises found proved already (the DAG's shared edges)
};

// A proof of `sequent` (its notations unfolded first: the proof's root is core_sequent of it),
// building the formulas its premises need in `store`. Throws ProofTooLarge, SearchStopped or
// UnprovableSequent as above; whatever the oracle throws passes through.
Proof find_proof(FormulaStore& store, const Sequent& sequent, const ProvabilityOracle& oracle,
                 const SearchLimits& limits = {}, SearchStatistics* statistics = nullptr);

// The search with the SAT-based decider as its oracle: what a Theorem verdict's evidence is made
// from (kestrane-prove --proof and --cpp), with a Prover of its own on `store`. (A Prover that
// has decided the sequent already answers the search's many small questions several times more
// slowly than a new one: what it learned while deciding is no help to them.)
Proof find_proof(FormulaStore& store, const Sequent& sequent, const SearchLimits& limits = {},
                 SearchStatistics* statistics = nullptr);

// The same with a given Prover, which must read `store`; the search builds formulas in the store
// between the prover's calls, which the prover allows. The lemmas' questions (is a goal provable
// from one hypothesis alone?) go to a second Prover that the search makes for them: they are
// many and small, and the clauses the large questions leave in `prover` slow them down.
Proof find_proof(FormulaStore& store, Prover& prover, const Sequent& sequent,
                 const SearchLimits& limits = {}, SearchStatistics* statistics = nullptr);

}  // namespace kestrane::prover
