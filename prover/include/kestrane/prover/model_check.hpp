// The counter-model checker: does a finite Kripke model refute a sequent?
//
// Written from Kripke semantics alone, sharing nothing with the search: the order is the
// reflexive-transitive closure of the successor lists, which must be acyclic; the valuation must
// be monotone along it; forcing is the textbook relation (an implication, negation or
// equivalence is forced at w when it holds classically-at-w at every world above w, ⊤ always,
// ⊥ never); the root (world 0) must force every hypothesis and not the goal.
//
// Thread safety: reads the model and the formulas only; any number of checks may run at once.
#pragma once

#include <kestrane/prover/decide.hpp>
#include <kestrane/prover/formula.hpp>

#include <string>

namespace kestrane::prover {

struct ModelCheck {
  bool ok = false;
  std::string reason;  // why the model is rejected; empty when ok
};

ModelCheck check_counter_model(const KripkeModel& model, const Sequent& sequent);

}  // namespace kestrane::prover
