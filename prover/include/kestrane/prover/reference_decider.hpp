// A deliberately simple decision procedure, for testing the fast one: plain backward search in
// G4ip (proof.hpp), trying every choice at the non-invertible rules, with a table of the sequents
// already decided. It terminates because every G4ip premise is smaller than its conclusion; it is
// exponential in the worst case and meant for small formulas.
//
// Beside it, the classical truth table: every intuitionistic theorem is a classical tautology, so
// a falsifying row proves a formula is no theorem (a sanity check, never a decision).
//
// Thread safety: reference_provable builds formulas in the store, so it needs the store to
// itself; classically_valid only reads.
#pragma once

#include <kestrane/prover/formula.hpp>

namespace kestrane::prover {

// Whether the sequent is provable in intuitionistic propositional logic.
bool reference_provable(FormulaStore& store, const Sequent& sequent);

// Whether the sequent holds classically: every valuation of its atoms that makes every hypothesis
// true makes the goal true. Throws std::length_error beyond 24 distinct atoms.
bool classically_valid(const Sequent& sequent);

}  // namespace kestrane::prover
