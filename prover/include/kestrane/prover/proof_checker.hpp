// The proof checker: decides whether a Proof is a derivation of a given sequent in G4ip with
// lemmas (the calculus of proof.hpp: G4ip's rules, hypothesis, modus_ponens, weakening and cut).
//
// It is written from the rules listed in proof.hpp alone and shares no code with the search (the
// LCF discipline: however a proof was found, only what this checker accepts counts). For each
// step it checks that the rule applies to the conclusion (the goal or the principal hypothesis
// has the rule's shape, an axiom's atom is a hypothesis, ...) and that the premises' conclusions
// are exactly the sequents the rule asks for; premises must be earlier steps, so no proof leans
// on itself; the root must be the sequent claimed, read with ¬A as A → ⊥, A ↔ B as
// (A → B) ∧ (B → A) and ⊤ as ⊥ → ⊥, its hypotheses as a set.
//
// Thread safety: it only reads the proof and the formulas, and builds none; any number of checks
// may run at once while nobody builds formulas in the store.
#pragma once

#include <kestrane/prover/proof.hpp>

#include <cstddef>
#include <string>

namespace kestrane::prover {

// The checker's verdict: accepted, or the first step found wrong and why.
struct ProofVerdict {
  bool accepted = false;
  std::size_t step = 0;  // the offending step's index, when rejected
  std::string reason;    // empty when accepted

  explicit operator bool() const noexcept { return accepted; }
};

// Whether `proof` is a derivation of `claim` in the calculus of proof.hpp.
ProofVerdict check_proof(const Proof& proof, const Sequent& claim);

}  // namespace kestrane::prover
