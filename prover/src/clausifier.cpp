/*
 * Translates formulas into clauses for a solver, giving each distinct formula id one integer
 * variable. The walk in `variable` numbers operands before the formula that uses them, then
 * `define` adds clauses tying the new variable to theirs. Implications are only partly expressible
 * as clauses, so they are also recorded in a list. `relevant_implications` later picks out the
 * entries a sequent depends on, and needs the sequent's formulas to have gone through `variable`
 * first.
 */
#include "clausifier.hpp"

#include <algorithm>

namespace kestrane::prover::detail {

int Clausifier::fresh(Formula atom) {
  atom_of_variable_.push_back(atom);
  int v = variables();
  solver_.reserve(v);
  return v;
}

// Literals are signed variables, and the closing 0 ends the clause, so 0 can never be a variable
// and serves elsewhere as "not made yet".
void Clausifier::clause(std::initializer_list<int> literals) {
  for (int literal : literals) solver_.add(literal);
  solver_.add(0);
}

int Clausifier::constant(bool value) {
  int& v = value ? top_ : bottom_;
  if (v == 0) {
    v = fresh();
    clause({value ? v : -v});
  }
  return v;
}

// p ↔ (a → b): p ∧ a → b and b → p flat, (a → b) → p kept for the search.
int Clausifier::implication(int antecedent, int consequent) {
  // Keyed by operand variables, not by formula: ¬A and A → ⊥ both arrive as the pair (A's
  // variable, bottom's) and share one variable and one list entry.
  auto [slot, inserted] = implication_variables_.try_emplace({antecedent, consequent}, 0);
  if (inserted) {
    int p = fresh();
    slot->second = p;
    clause({-p, -antecedent, consequent});
    clause({-consequent, p});
    implication_of_variable_[p] = static_cast<std::uint32_t>(implications_.size());
    implications_.push_back({antecedent, consequent, p});
  }
  // Runs for a reused implication too, since the formula being defined depends on it even when
  // another formula created it.
  if (defining_ != nullptr) defining_->push_back(implication_of_variable_.at(slot->second));
  return slot->second;
}

std::vector<std::uint32_t> Clausifier::relevant_implications(const Sequent& sequent) const {
  std::vector<std::uint32_t> relevant;
  std::vector<char> seen(variable_of_id_.size(), 0);
  std::vector<Formula> stack(sequent.hypotheses.begin(), sequent.hypotheses.end());
  stack.push_back(sequent.goal);
  while (!stack.empty()) {
    Formula f = stack.back();
    stack.pop_back();
    if (seen[f.id()]) continue;
    seen[f.id()] = 1;
    const std::vector<std::uint32_t>& own = implications_of_id_[f.id()];
    relevant.insert(relevant.end(), own.begin(), own.end());
    if (f.arity() >= 1) stack.push_back(f.left());
    if (f.arity() == 2) stack.push_back(f.right());
  }
  std::sort(relevant.begin(), relevant.end());
  // Formulas can share an entry, and A ↔ A records the same one twice.
  relevant.erase(std::unique(relevant.begin(), relevant.end()), relevant.end());
  return relevant;
}

int Clausifier::define(Kind kind, int a, int b) {
  switch (kind) {
    case Kind::conjunction: {
      auto [slot, inserted] = conjunction_variables_.try_emplace({a, b}, 0);
      if (!inserted) return slot->second;
      int p = fresh();
      slot->second = p;
      clause({-p, a});
      clause({-p, b});
      clause({-a, -b, p});
      return p;
    }
    case Kind::disjunction: {
      int p = fresh();
      clause({-p, a, b});
      clause({-a, p});
      clause({-b, p});
      return p;
    }
    case Kind::implication:
      return implication(a, b);
    case Kind::negation:
      return implication(a, constant(false));
    case Kind::equivalence:
      return define(Kind::conjunction, implication(a, b), implication(b, a));
    default:
      return 0;
  }
}

int Clausifier::variable(Formula root) {
  if (root.id() < variable_of_id_.size() && variable_of_id_[root.id()] != 0)
    return variable_of_id_[root.id()];
  std::vector<Formula> stack{root};
  while (!stack.empty()) {
    Formula f = stack.back();
    if (f.id() >= variable_of_id_.size()) {
      variable_of_id_.resize(f.id() + 1, 0);
      implications_of_id_.resize(f.id() + 1);
    }
    // A formula can be stacked more than once: ¬a pushes a twice, the first copy gets the variable
    // and the second is dropped here.
    if (variable_of_id_[f.id()] != 0) {
      stack.pop_back();
      continue;
    }
    int v = 0;
    switch (f.kind()) {
      case Kind::atom:
        v = fresh(f);
        break;
      case Kind::top:
        v = constant(true);
        break;
      case Kind::bottom:
        v = constant(false);
        break;
      default: {
        // Operands first: ids below f's, so the table already reaches them once resized.
        bool ready = true;
        for (Formula operand : {f.left(), f.arity() == 2 ? f.right() : f.left()}) {
          if (operand.id() >= variable_of_id_.size() || variable_of_id_[operand.id()] == 0) {
            stack.push_back(operand);
            ready = false;
          }
        }
        // f stays on the stack beneath its operands and is met again once they have variables.
        if (!ready) continue;
        int a = variable_of_id_[f.left().id()];
        int b = f.arity() == 2 ? variable_of_id_[f.right().id()] : 0;
        // Set only around `define`, when the operands are finished, so f's list holds its own
        // implications and not those of its subformulas.
        defining_ = &implications_of_id_[f.id()];
        v = define(f.kind(), a, b);
        defining_ = nullptr;
      }
    }
    variable_of_id_[f.id()] = v;
    stack.pop_back();
  }
  return variable_of_id_[root.id()];
}

}  // namespace kestrane::prover::detail
